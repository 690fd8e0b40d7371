/*
 * Embeds the release key file in the program and returns its text as a string.
 */
#include "kwz-update/src/lib/embed.h"
#include "kwz-update/src/verify/release_key.h"

KWZ_EMBED_FILE(kwz_release_key, KWZ_RELEASE_KEY_FILE);

namespace kwz::update {

std::string builtin_release_key() {
    return embedded_or_test_file(kwz_release_key, kwz_release_key_end, Trusted::ReleaseKey);
}

}  // namespace kwz::update
