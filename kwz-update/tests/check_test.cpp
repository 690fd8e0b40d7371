/*
 * Runs check_for_update from end to end on manifests that are written and signed in a temporary
 * folder, and compares the flattened outcome with one expected line. A case's text goes through
 * manifest and signed_manifest to disk, config points an updater at that path, and describe turns
 * the result into text. The running version is fixed at 1.0.0-rc9.1, so each expected offer is
 * relative to it. A manifest has to be complete before it is signed; the tampering case is made by
 * changing it afterwards.
 */
#include <gtest/gtest.h>

#include "kwz-core/src/text.h"
#include "kwz-update/src/fetch/http_fetcher.h"
#include "kwz-update/src/lib/check.h"
#include "kwz-update/tests/signing_fixtures.h"

namespace kwz::update {
namespace {

namespace fs = std::filesystem;
using K = InstallKind::Kind;
using signed_fixtures::fixtures;

// The outcome in one line: "up to date V", "install V NAME", "manual V MESSAGE [LINK]" or the
// error's sentence.
std::string describe(const std::expected<CheckOutcome, UpdateError>& outcome) {
    // The error goes first, because reading the value of a failed std::expected is undefined.
    if (!outcome) return update_error_text(outcome.error());
    if (auto* up = std::get_if<UpToDate>(&*outcome)) return "up to date " + format_version(up->version);
    const auto& offer = std::get<UpdateOffer>(*outcome);
    // The outcome is a variant within a variant: up to date or an offer, and an offer is either
    // installable or manual. A std::get on the wrong alternative throws, which fails the test.
    if (auto* install = std::get_if<InstallOffer>(&offer)) {
        return "install " + format_version(install->version) + " " + install->entry.name + " " + install->released;
    }
    const auto& manual = std::get<ManualOffer>(offer);
    // The blank belongs to the link, so an offer without one ends at its message with no trailing
    // space.
    return "manual " + format_version(manual.version) + " " + manual.message + (manual.link ? " " + *manual.link : "");
}

// The name is pasted in unescaped, so a backslash must arrive already escaped for JSON: the C++
// literal "a\\\\b" is a\\b in the manifest and a\b once parsed.
std::string entry(const std::string& name) {
    return R"({"name": ")" + name +
           R"(", "url": "https://example.org/)" + name + R"(", "size": 5, "sha256": "00", "signature_url": "s"})";
}

// A new instance is built for each test, so manifests and signatures of one test are not seen by
// another.
class Check : public ::testing::Test {
protected:
    // The default agent also reads plain local paths, which lets most tests pass a path as the
    // manifest's address and need no server.
    UpdaterConfig config(K kind, const std::string& manifest_url) {
        UpdaterConfig config;
        config.install_kind = {kind, {}};
        config.manifest_url = manifest_url;
        config.current_version = *parse_version("1.0.0-rc9.1");
        config.release_key = std::make_shared<const ReleaseKey>(signed_fixtures::fixture_key("release-key.asc"));
        config.fetcher = build_http_agent(HttpAgentOptions{});
        return config;
    }
    // The text is pasted into a JSON string and cut into groups by the tests, so it must come
    // without a line break.
    std::string fingerprint() { return testkit::read_file(fixtures() / "release-fingerprint.txt"); }

    // Writes and signs a manifest; gives its path.
    fs::path signed_manifest(const std::string& name, const std::string& text) {
        const fs::path path = dir_.path() / name;
        // The stream is a temporary that closes at the end of this statement, so the whole text is
        // on disk before the signer reads it.
        std::ofstream(path) << text;
        signer_.sign(path);
        return path;
    }

    testkit::TempDir dir_;
    signed_fixtures::ReleaseSigner signer_;
};

// Version and fingerprint are put between quotes, while files and schema go in as raw JSON. That
// is how a case can pass the schema as a string instead of a number.
std::string manifest(const std::string& version, const std::string& fingerprint, const std::string& files,
                     const std::string& schema = "1") {
    return R"({"schema": )" + schema + R"(, "version": ")" + version + R"(", "released": "2026-12-01", )" +
           R"("key_fingerprint": ")" + fingerprint + R"(", "files": )" + files + "}";
}

TEST_F(Check, ComparesVersionsAndPicksTheOffer) {
    const std::string fpr = fingerprint();
    // Each platform key gets a different file name, so the name in the outcome shows which entry
    // the install kind picked.
    const std::string all = "{\"linux-appimage\": " + entry("a.AppImage") + ", \"windows-installer\": " +
                            entry("setup.exe") + ", \"windows-portable\": " + entry("p.exe") +
                            ", \"macos-dmg\": " + entry("m.dmg") + "}";
    const std::string store = "Update through Flatpak or your software store.";
    const std::string site = "Download the new version from the Sonderquay site.";
    struct Case {
        std::string version;
        K kind;
        std::string files;
        std::string expected;
    };
    // With rc9.1 running, rc10 counts as older: after the common "rc" the byte '1' is below '9'.
    // Plain 1.0.0 is above its own release candidates, and a leading "v" is accepted but not
    // shown. A bad file name fails the check when the entry belongs to the kind in use.
    const Case cases[] = {
        {"1.0.0-rc9.1", K::AppImage, all, "up to date 1.0.0-rc9.1"},
        {"1.0.0-rc10", K::AppImage, all, "up to date 1.0.0-rc10"},  // texts compare by bytes
        {"0.9.0", K::AppImage, all, "up to date 0.9.0"},
        {"1.0.0", K::AppImage, all, "install 1.0.0 a.AppImage 2026-12-01"},
        {"v2.0.0", K::WindowsInstaller, all, "install 2.0.0 setup.exe 2026-12-01"},
        {"2.0.0", K::Portable, all, "install 2.0.0 p.exe 2026-12-01"},
        {"2.0.0", K::Flatpak, all, "manual 2.0.0 " + store},
        {"2.0.0", K::SystemPackage, all,
         "manual 2.0.0 Update through your package manager (apt, dnf or your software centre)."},
        {"2.0.0", K::MacApp, all,
         "manual 2.0.0 Download the new version and drag it over the old one in Applications. "
         "https://example.org/m.dmg"},
        {"2.0.0", K::MacApp, "{}", "manual 2.0.0 Download the new version and drag it over the old one in Applications."},
        {"2.0.0", K::Other, all, "manual 2.0.0 " + site},
        {"2.0.0", K::AppImage, "{\"windows-portable\": " + entry("p.exe") + "}", "manual 2.0.0 " + site},
        {"2.0.0", K::Portable, "{\"windows-portable\": " + entry("..") + "}",
         "the update information is not valid (`..` is not a file name); try again later"},
        {"2.0.0", K::MacApp, "{\"macos-dmg\": " + entry("a\\\\b") + "}",
         "the update information is not valid (`a\\b` is not a file name); try again later"},
        // An unused entry with a bad name is never looked at.
        {"2.0.0", K::Flatpak, "{\"windows-portable\": " + entry("a/b") + "}", "manual 2.0.0 " + store},
        {"2.0", K::AppImage, all, "the update information is not valid (`2.0` is not a version); try again later"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const fs::path path = signed_manifest("m" + std::to_string(i) + ".json", manifest(c.version, fpr, c.files));
        EXPECT_EQ(describe(check_for_update(config(c.kind, path.string()))), c.expected) << c.version;
    }
}

TEST_F(Check, GatesComeInOrder) {
    const std::string fpr = fingerprint();
    // Groups of four in lower case, as in "ab12 cd34", must still match the key: the comparison
    // ignores blanks and case.
    std::string spaced;
    for (size_t i = 0; i < fpr.size(); i += 4) spaced += (i ? " " : "") + fpr.substr(i, 4);
    const std::string lower_spaced = core::ascii_lower(spaced);
    struct Case {
        std::string text;
        std::string expected;
    };
    // Dropping one digit shows that a matching tail is not enough. The manifest with schema 2 and
    // fingerprint "00" fails two gates, so its sentence tells which ran first. In the last one,
    // {"schema": and a blank fill columns 1 to 11 and "1" fills 12 to 14, hence column 14; schema
    // must stay the first member for that.
    const Case cases[] = {
        {manifest("2.0.0", lower_spaced, "{}"), "manual 2.0.0 Download the new version from the Sonderquay site."},
        {manifest("2.0.0", fpr.substr(1), "{}"),
         "the update is signed by a key this version does not trust; download Sonderquay again from its site to be "
         "safe"},
        // The format gate comes before the fingerprint gate, the signature before both.
        {manifest("2.0.0", "00", "{}", "2"),
         "the update information is in a newer format (2); download Sonderquay again from its site"},
        {manifest("2.0.0", "00", "{}", "\"1\""),
         "the update information is not valid (invalid value: string, expected u32 at line 1 column 14); try again "
         "later"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const fs::path path = signed_manifest("g" + std::to_string(i) + ".json", cases[i].text);
        EXPECT_EQ(describe(check_for_update(config(K::Other, path.string()))), cases[i].expected) << cases[i].text;
    }

    // Signed, then changed: nothing of it is read.
    const fs::path altered = signed_manifest("altered.json", manifest("2.0.0", fpr, "{}"));
    // The signature made for 2.0.0 stays beside the changed text. If the text were used
    // regardless, the outcome would be a manual offer of 3.0.0.
    std::ofstream(altered) << manifest("3.0.0", fpr, "{}");
    EXPECT_EQ(describe(check_for_update(config(K::Other, altered.string()))),
              "the signature does not match the file; nothing was changed");
    // The manifest itself exists, so the missing path in the error is the signature's, formed by
    // adding ".asc" to the manifest's address.
    const fs::path unsigned_manifest = dir_.path() / "unsigned.json";
    std::ofstream(unsigned_manifest) << manifest("2.0.0", fpr, "{}");
    EXPECT_EQ(describe(check_for_update(config(K::Other, unsigned_manifest.string()))),
              unsigned_manifest.string() + ".asc: No such file or directory");
}

// The text of a signature file is not proven yet: an error shows only a short excerpt of
// it with its control bytes escaped, and a huge one is not read at all.
TEST_F(Check, UnprovenSignatureTextIsShownOnlyEscapedAndShort) {
    const fs::path path = signed_manifest("m.json", manifest("2.0.0", fingerprint(), "{}"));
    // The escape sequences take 14 characters, 10 for the title and 4 for the clear-screen. With
    // 26 letters A that makes an excerpt of 40, counted before the control bytes are escaped.
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J" + std::string(30'000, 'A');
    const std::pair<std::string, std::string> cases[] = {
        {"-----BEGIN PGP " + hostile + "-----\n\n-----END PGP " + hostile + "-----\n",
         "the signature is unreadable: the armour holds a \\x1b]0;owned\\x07\\x1b[2J" + std::string(26, 'A') +
             "\u2026, not a signature; nothing was changed"},
        {std::string(1 << 20, '\x1b'), "the download is larger than expected, so it was stopped; try again later"},
    };
    // The manifest and its path stay the same throughout; just the signature beside it is
    // overwritten.
    for (const auto& [signature, expected] : cases) {
        std::ofstream(path.string() + ".asc", std::ios::binary | std::ios::trunc) << signature;
        EXPECT_EQ(describe(check_for_update(config(K::Other, path.string()))), expected);
    }
}

TEST_F(Check, FetchesOverHttps) {
    const testkit::TestCa ca = testkit::make_test_ca(dir_.path(), "check");
    testkit::HttpsServer server(ca, dir_.path());
    signed_manifest("latest.json", manifest("2.0.0", fingerprint(), "{\"linux-appimage\": " + entry("a.AppImage") + "}"));
    UpdaterConfig https = config(K::AppImage, server.url("/files/latest.json"));
    // The server's certificate comes from a CA made for this test, so the agent from config is
    // replaced by one that is given that CA as its root.
    HttpAgentOptions options;
    options.roots = testkit::read_file(ca.ca);
    https.fetcher = build_http_agent(options);
    EXPECT_EQ(describe(check_for_update(https)), "install 2.0.0 a.AppImage 2026-12-01");
    // The manifest's own request fails here, and the status reaches the user's sentence.
    https.manifest_url = server.url("/files/missing.json");
    EXPECT_EQ(describe(check_for_update(https)), "the update server answered 404; try again in a little while");
}

}  // namespace
}  // namespace kwz::update
