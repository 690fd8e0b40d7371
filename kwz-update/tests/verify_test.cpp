/*
 * Checks how release keys are loaded and how detached signatures are judged, using fixture files
 * made beforehand. Helpers read a fixture as text or bytes and load keys, and the tables then pair
 * a key, a signature and a data file with the expected outcome. verify_detached_signature is given
 * the time to judge at, so expiry can be tested to the second. One test runs gpg on the same files
 * and compares its verdict with ours. Failures are compared by kind and, in many places, by the
 * exact sentence.
 */
#include <gtest/gtest.h>

#include "kwz-update/src/verify/release_key.h"
#include "kwz-update/tests/signing_fixtures.h"

namespace kwz::update {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using K = VerifyError::Kind;
using signed_fixtures::fixtures;

// The expiry rows below count their seconds from here, so this must equal the creation time that
// the script gives its keys; another value would shift the edges those rows test.
constexpr uint64_t t0 = 1767225600;  // 2026-01-01, when the fixtures' keys were made

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<uint8_t> fixture(const std::string& name) { return bytes_of(read_file(fixtures() / name)); }

// A key that does not load records a test failure but still returns an empty ReleaseKey, so the
// calling test runs on and may report follow-on errors.
ReleaseKey key(const std::string& name) { return signed_fixtures::fixture_key(name); }

TEST(ReleaseKey, TheBuiltInKeyLoads) {
    auto key = load_release_key(builtin_release_key());
    ASSERT_TRUE(key) << verify_error_text(key.error());
    testkit::TempDir home;
    // gpg reads the key file on its own in an empty home, which gives a second opinion on the
    // fingerprint. In its colon format the fpr record holds the fingerprint in the tenth field,
    // hence the nine colons.
    const std::string listing =
        testkit::run("gpg --homedir '" + home.path().string() + "' --batch --with-colons --show-keys '" KWZ_RELEASE_KEY_FILE "' 2>/dev/null");
    EXPECT_NE(listing.find("fpr:::::::::" + key->fingerprint_hex() + ":"), std::string::npos) << listing;
    // A version 4 fingerprint is 20 bytes, so 40 hex digits.
    EXPECT_EQ(key->fingerprint_hex().size(), 40u);
    EXPECT_EQ(key->user_ids.size(), 2u);
    ASSERT_EQ(key->subkeys.size(), 1u);
    EXPECT_FALSE(primary_key_expiry(*key));

    ::setenv("KWZ_TEST_RELEASE_KEY", (fixtures() / "release-key.asc").c_str(), 1);
    // While the variable is set, the built-in key is replaced by the file it names. It is unset
    // again before the next assertion, because a failed ASSERT leaves the test at once and would
    // otherwise leave the variable set for later tests.
    auto replaced = load_release_key(builtin_release_key());
    ::unsetenv("KWZ_TEST_RELEASE_KEY");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->fingerprint_hex(), read_file(fixtures() / "release-fingerprint.txt"));
}

TEST(ReleaseKey, RefusesRevokedAndBrokenKeys) {
    std::string good = read_file(fixtures() / "release-key.asc");
    std::string bad_checksum = good;
    // The checksum line of the armour begins with an equals sign. The match starts at the line
    // break, so adding 2 lands on the first checksum character, and the key data itself stays
    // intact.
    bad_checksum[bad_checksum.find("\n=") + 2] ^= 1;
    // Besides the revoked key, the rows give a signature in place of a key, a wrong checksum, a
    // key cut in half, an empty text and a block that has armour lines but no key data.
    const std::pair<std::string, K> cases[] = {
        {read_file(fixtures() / "revoked-key.asc"), K::Revoked},
        {read_file(fixtures() / "sub.asc"), K::BadKey},
        {bad_checksum, K::BadKey},
        {good.substr(0, good.size() / 2), K::BadKey},
        {"", K::BadKey},
        {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n=AAAA\n-----END PGP PUBLIC KEY BLOCK-----\n", K::BadKey},
    };
    for (const auto& [text, kind] : cases) {
        auto loaded = load_release_key(text);
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().kind, kind) << verify_error_text(loaded.error());
    }
    // This relies on the revoked key staying the first row of the table.
    EXPECT_EQ(verify_error_text(load_release_key(cases[0].first).error()), "the release key has been revoked");
}

struct Case {
    const char* key;
    const char* signature;
    const char* data;
    uint64_t now;
    std::optional<K> error;  // none: verified
    const char* text = nullptr;  // the sentence, where it matters
};

// The expiry rows test both sides of the edge. A signature judged at t0 + 86400 still verifies and
// one second later it does not. For crafted-newer.asc the last good second is t0 + 110, which with
// an expiry of 100 s means counting from t0 + 10.
TEST(Signatures, EachCaseGivesItsOutcome) {
    // Read once, so that all rows using it are judged at the same moment.
    const uint64_t now = unix_now();
    const Case cases[] = {
        {"release-key.asc", "sub.asc", "data.txt", now, {}},
        {"release-key.asc", "primary.asc", "data.txt", now, {}},
        {"release-key.asc", "text.asc", "data.txt", now, {}},
        {"release-key.asc", "at-creation.asc", "data.txt", now, {}},
        {"release-key.asc", "sub.asc", "altered.txt", now, K::Mismatch, "the signature does not match the file"},
        {"release-key.asc", "primary.asc", "altered.txt", now, K::Mismatch},
        {"release-key.asc", "early.asc", "data.txt", now, K::OutOfValidity,
         "the signature is outside the release key's validity"},
        {"release-key.asc", "two.asc", "data.txt", now, K::BadSignature,
         "the signature is unreadable: it holds 2 signatures, exactly one is required"},
        {"release-key.asc", "stranger.asc", "data.txt", now, K::WrongKey,
         "the signature was not made by the release key"},
        {"release-key.asc", "anonymous.asc", "data.txt", now, K::Mismatch},
        // Only SHA-2 document signatures prove a file; the key's own binding proves nothing.
        {"release-key.asc", "sha1.asc", "data.txt", now, K::Mismatch},
        {"release-key.asc", "binding.asc", "data.txt", now, K::Mismatch},
        {"release-key.asc", "release-key.asc", "data.txt", now, K::BadSignature},
        {"expiring-key.asc", "expiring.asc", "data.txt", t0 + 60, {}},
        {"expiring-key.asc", "expiring.asc", "data.txt", t0 + 86400, {}},
        {"expiring-key.asc", "expiring.asc", "data.txt", t0 + 86401, K::OutOfValidity},
        {"revoked-sub-key.asc", "revoked-sub.asc", "data.txt", now, K::SubkeyRevoked,
         "the signature was made by a revoked subkey"},
        {"revoked-sub-key.asc", "revoked-sub-primary.asc", "data.txt", now, {}},
        {"crafted-key.asc", "crafted-good.asc", "data.txt", now, {}},
        {"crafted-key.asc", "crafted-nocreation.asc", "data.txt", now, K::BadSignature,
         "the signature is unreadable: it has no creation time"},
        {"crafted-key.asc", "crafted-noflag.asc", "data.txt", now, K::UnboundSubkey,
         "the signature was made by a subkey the release key does not vouch for"},
        {"crafted-key.asc", "crafted-badback.asc", "data.txt", now, K::UnboundSubkey},
        // Two good bindings: the newer one's 100 s expiry holds, not the older one's none.
        {"crafted-key.asc", "crafted-newer.asc", "data.txt", t0 + 110, {}},
        {"crafted-key.asc", "crafted-newer.asc", "data.txt", t0 + 111, K::OutOfValidity},
    };
    for (const Case& c : cases) {
        const ReleaseKey release = key(c.key);
        auto result = verify_detached_signature(release, fixture(c.data), fixture(c.signature), c.now);
        const std::string label = std::string(c.key) + " " + c.signature + " " + c.data;
        if (!c.error) {
            // The streamed message is evaluated only if the expectation fails, so error() is not
            // called on a verified result.
            EXPECT_TRUE(result) << label << ": " << verify_error_text(result.error());
            continue;
        }
        // This has to be an ASSERT: the lines after it call error(), which a successful result
        // does not have.
        ASSERT_FALSE(result) << label;
        EXPECT_EQ(result.error().kind, *c.error) << label << ": " << verify_error_text(result.error());
        if (c.text) {
            EXPECT_EQ(verify_error_text(result.error()), c.text) << label;
        }
    }
}

TEST(Signatures, AgreeWithGpgOnGoodAndAlteredFiles) {
    testkit::TempDir home;
    // gpg can only check signatures against keys in its own keyring, so the public key is imported
    // into the temporary home first.
    testkit::run("gpg --batch --homedir '" + home.path().string() + "' --import '" +
                 (fixtures() / "release-key.asc").string() + "' 2>&1");
    const ReleaseKey release = key("release-key.asc");
    for (const char* signature : {"sub.asc", "primary.asc", "text.asc"}) {
        for (const char* data : {"data.txt", "altered.txt"}) {
            const auto gpg = testkit::run_command("gpg --batch --homedir '" + home.path().string() + "' --verify '" +
                                                  (fixtures() / signature).string() + "' '" +
                                                  (fixtures() / data).string() + "' 2>/dev/null");
            const bool ours = verify_signature_now(release, fixture(data), fixture(signature)).has_value();
            // gpg exits with 0 for a good signature even if the key is not marked as trusted,
            // where it merely prints a warning, so the exit status can be compared directly with
            // our result.
            EXPECT_EQ(ours, gpg.status == 0) << signature << " " << data;
        }
    }
    // An agent started for this home is stopped before the temporary directory goes away.
    testkit::run_command("gpgconf --homedir '" + home.path().string() + "' --kill gpg-agent");
}

TEST(Signatures, UnreadableBlocksSayWhy) {
    const ReleaseKey release = key("release-key.asc");
    const std::string sub = read_file(fixtures() / "sub.asc");
    // The index in the UTF-8 messages is that of the lead byte, and the length counts the bytes
    // that were still well formed. In the fourth row f0 90 begins a sequence and 28 cannot
    // continue it, which gives 2 bytes from index 1. In the second row the text simply ends after
    // e2 82, so the sequence is called incomplete.
    const std::pair<std::string, std::string> cases[] = {
        {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"a\xe2\x28\xa1", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"a\xf0\x90\x28", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"no armour here", "dearmor failed to retrieve armor type"},
        {"-----BEGIN PGP SIGNATURE-----\n\n-----END PGP SIGNATURE-----\n", "it holds 0 signatures, exactly one is required"},
    };
    for (const auto& [text, why] : cases) {
        auto result = verify_detached_signature(release, fixture("data.txt"), bytes_of(text), unix_now());
        ASSERT_FALSE(result) << why;
        EXPECT_EQ(verify_error_text(result.error()), "the signature is unreadable: " + why);
    }
    // The last cut removes little more than the END line, which is 27 characters long, so even a
    // nearly whole block must be refused.
    for (size_t cut : {sub.size() / 3, sub.size() / 2, sub.size() - 30}) {
        auto result = verify_detached_signature(release, fixture("data.txt"), bytes_of(sub.substr(0, cut)), unix_now());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, K::BadSignature);
    }
}

}  // namespace
}  // namespace kwz::update
