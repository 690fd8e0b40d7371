// Detached signatures checked against a key made for fuzzing (its seeds in the corpus are
// real signatures by it); the first input byte tells how much of the rest is the signed data.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kwz-update/src/verify/release_key.h"

namespace {

// A throw-away key (primary and signing subkey); corpus/key_block/fuzz.asc.
constexpr const char* fuzz_key = R"(-----BEGIN PGP PUBLIC KEY BLOCK-----

mDMEax8QrhYJKwYBBAHaRw8BAQdAJIYUwE4Jno2xEeOsokMXJe21S2cuy107rwwE
L4QZ7kK0F0Z1enogPGZ1enpAZXhhbXBsZS5vcmc+iJAEExYKADgWIQREpFFHDtZa
I913vXfwQD2Xs5HXFgUCax8QrgIbAwULCQgHAgYVCgkICwIEFgIDAQIeAQIXgAAK
CRDwQD2Xs5HXFousAQCOnN1itnHiiJCofiUkvZq7OFEdTDuHVHps/FeayAxPFgEA
g0rf9ZzYcn2k9cDF6HyLI6dmHTV5aOs/Dgo/SnQ+gQq4MwRrHxCvFgkrBgEEAdpH
DwEBB0DofRGuP/ZS/tU1QQ0QhNlaRqa3m4JH92Jojd6Pt6gagojvBBgWCgAgFiEE
RKRRRw7WWiPdd7138EA9l7OR1xYFAmsfEK8CGwIAgQkQ8EA9l7OR1xZ2IAQZFgoA
HRYhBCHKs/8wSjMrfIBR57cWX3zYIYrbBQJrHxCvAAoJELcWX3zYIYrbwwwA/2yl
hHuOfD/ZL9RWwIUolwt3RlUVHvWG9nQyTj9cAEblAQDSosv5VC4+s9ocZ7qD8x+Z
IHFffwsoQwQMJkq847OmDw8PAP9RtPJ1VAnAsdmHZ44KW6RlveUHkUame/+6HUOm
RNfGrAD9ESpb6jRPgI2tJ8reQYkPK5DIHPSWOaMXJ821KqF6hQw=
=6WeV
-----END PGP PUBLIC KEY BLOCK-----
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwz::update;
    static const ReleaseKey key = *load_release_key(fuzz_key);
    if (size == 0) return 0;
    const std::span<const uint8_t> input(data + 1, size - 1);
    const size_t split = std::min<size_t>(data[0], input.size());
    (void)verify_detached_signature(key, input.first(split), input.subspan(split), 1'800'000'000);
    return 0;
}
