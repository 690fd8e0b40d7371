#include "kwz-update/src/fetch/http_fetcher.h"
#include "kwz-update/src/lib/embed.h"

KWZ_EMBED_FILE(kwz_ca_bundle, KWZ_CA_BUNDLE);

namespace kwz::update {

std::string builtin_roots() {
    if (auto roots = test_override("KWZ_TEST_CA")) return *roots;
    return std::string(kwz_ca_bundle, kwz_ca_bundle_end);
}

}  // namespace kwz::update
