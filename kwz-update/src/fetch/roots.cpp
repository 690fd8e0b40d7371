/*
 * Embeds the root certificate bundle and returns its text, or a test file's, for HttpAgentOptions.
 */
#include "kwz-update/src/fetch/http_fetcher.h"
#include "kwz-update/src/lib/embed.h"

KWZ_EMBED_FILE(kwz_ca_bundle, KWZ_CA_BUNDLE);

namespace kwz::update {

std::string builtin_roots() { return embedded_or_test_file(kwz_ca_bundle, kwz_ca_bundle_end, Trusted::Roots); }

}  // namespace kwz::update
