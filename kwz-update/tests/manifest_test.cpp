/*
 * Feeds literal inputs to the update library and compares the exact results: manifests read from
 * JSON, file names, key fingerprints, the kind of installation and the sentences shown for errors.
 * Two helpers serve the parsing tests, one building a valid manifest around a files value and one
 * handing the bytes to the parser, so a case can differ from a good manifest in one place.
 * Refusals are compared by kind, text and number, which makes line and column positions part of
 * what is promised. The installation test uses made-up environments first and then changes real
 * variables of the test process.
 */
#include <gtest/gtest.h>

#include "kwz-core/src/text.h"
#include "kwz-update/src/lib/check.h"
#include "kwz-update/src/lib/manifest.h"

namespace kwz::update {
namespace {

std::expected<Manifest, UpdateError> parse(const std::string& text) {
    // The span views the string's bytes and takes its length from size(), so NUL and non-UTF-8
    // bytes reach the parser unchanged. Tests pass temporaries here and read the result after
    // those are gone, so a Manifest must own its strings rather than point into the input.
    return parse_manifest(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Leaves out arch and zsync_url, which the parser accepts: arch then reads as an empty string, as
// the end of the first test shows.
const std::string entry =
    R"({"name": "a.AppImage", "url": "https://x/a", "size": 5, "sha256": "00", "signature_url": "https://x/a.asc"})";

// extra lands between the files value and the closing brace, so it must bring its own leading
// comma. With "{}" as files, that value fills columns 69 and 70 and the closing brace is at 71,
// which is where columns such as 70 and 80 in the refusals come from.
std::string manifest(const std::string& files, const std::string& extra = "") {
    return R"({"schema": 1, "version": "2.0.0", "key_fingerprint": "AB", "files": )" + files + extra + "}";
}

// One document holds several rules at once. Unknown keys are skipped at the top level and inside a
// record, whatever is nested in them. A record may be an object or an array of its values in field
// order, and null for zsync_url means no value. When a name in files repeats, the later record
// wins; a repeated field such as schema is refused instead, as the next test shows.
TEST(Manifest, ReadsRecordsAndSkipsUnlistedKeys) {
    auto read = parse(R"({"unknown": [1, {"deep": null}], "schema": 1, "version": "2.0.0", "released": "2026-12-01",
        "key_fingerprint": "AB", "files": {
            "linux-appimage": {"arch": "x86_64", "name": "a", "url": "u", "size": 18446744073709551615,
                               "sha256": "s", "signature_url": "g", "zsync_url": null, "extra": {}},
            "windows-portable": ["x86_64", "b", "u2", 7, "s2", "g2", "z2"],
            "macos-dmg": {"name": "first", "url": "u", "size": 1, "sha256": "s", "signature_url": "g"},
            "macos-dmg": {"name": "second", "url": "u", "size": 1, "sha256": "s", "signature_url": "g"}}})");
    ASSERT_TRUE(read) << update_error_text(read.error());
    EXPECT_EQ(read->version, "2.0.0");
    EXPECT_EQ(read->released, "2026-12-01");
    const FileEntry& appimage = read->files.at("linux-appimage");
    // This is 2^64 - 1, the largest number an unsigned 64-bit field holds. Going through a double
    // would round it to 2^64, so the check fails if integers stop being read exactly.
    EXPECT_EQ(appimage.size, 18446744073709551615u);
    EXPECT_EQ(appimage.zsync_url, std::nullopt);
    EXPECT_EQ(read->files.at("windows-portable"), (FileEntry{"x86_64", "b", "u2", 7, "s2", "g2", "z2"}));
    EXPECT_EQ(read->files.at("macos-dmg").name, "second");

    // An array stands for a manifest by position: schema, version, released, key_fingerprint,
    // files. Whitespace after the value is allowed, so the refusal comes from the length: two
    // values are too few.
    auto minimal = parse(R"([1, "2.0.0"])" "\n");
    EXPECT_FALSE(minimal);
    // Position leaves no way to omit released, so it is given as an empty string. A sixth value is
    // passed over, as unknown keys are in an object.
    auto as_array = parse(R"([1, "2.0.0", "", "AB", {}, "later values are skipped"])" " \t\r\n");
    ASSERT_TRUE(as_array) << update_error_text(as_array.error());
    EXPECT_EQ(as_array->released, "");
    // In an object released may be missing. It then reads as the same empty string as in the array
    // above, so a caller cannot tell the two apart.
    auto no_released = parse(manifest("{\"k\": " + entry + "}"));
    ASSERT_TRUE(no_released);
    EXPECT_EQ(no_released->released, "");
    EXPECT_EQ(no_released->files.at("k").arch, "");
}

// The schema is judged before the other fields, so a document with schema 2 is reported as
// NewerFormat although it lacks all the rest. The text must still be well-formed JSON: schema 2
// followed by a broken array gives InvalidManifest.
TEST(Manifest, RefusalsNameTheFaultAndItsPlace) {
    using K = UpdateError::Kind;
    struct Case {
        // A std::string can hold any byte, such as the lone 0xff that is refused at column 2,
        // right after the opening quote.
        std::string text;
        // The numeric rows sit at the edges of the field types: 4294967296 is 2^32, one more than
        // a u32 holds, -1 and -5 are below zero, and 1.0 is refused although its value is whole.
        K kind;
        std::string message;  // for InvalidManifest: the text the error carries
        // The number the error carries beside its kind: the schema found, for NewerFormat. Rows
        // that leave it out check that the error carries 0. Schema 0 gives NewerFormat too, so
        // that kind does not promise a number above 1.
        uint32_t schema = 0;
    };
    // Columns count from 1, and a wrong value is reported at its last character: in {"schema":
    // "1"} the string fills columns 12 to 14, so the error says 14. A missing field is reported at
    // the closing brace of its object, and a repeated one at the closing quote of the second key.
    // The 200 open brackets are stopped at column 128, so deep nesting ends in an error and not in
    // exhausted stack.
    const Case cases[] = {
        {R"({"schema": 2, "anything": [1, 2]})", K::NewerFormat, "", 2},
        {R"({"schema": 0})", K::NewerFormat, "", 0},
        {R"({"schema": "1"})", K::InvalidManifest, "invalid value: string, expected u32 at line 1 column 14"},
        {R"({"schema": 2, "broken": [1,})", K::InvalidManifest, "expected value at line 1 column 27"},
        {R"({"schema": 1, "schema": 1})", K::InvalidManifest, "duplicate field `schema` at line 1 column 22"},
        {"{\"schema\": 1,\n \"version\": \"2.0.0\", \"key_fingerprint\": \"AB\", \"files\": {\"windows-portable\":\n"
         " {\"name\": \"b\", \"url\": \"u\", \"size\": 1, \"sha256\": \"s\"}}}",
         K::InvalidManifest, "missing field `signature_url` at line 3 column 52"},
        {R"({"schema": 1, "version": "2.0.0", "files": {}})", K::InvalidManifest,
         "missing field `key_fingerprint` at line 1 column 46"},
        {manifest("{}") + " x", K::InvalidManifest, "trailing characters at line 1 column 72"},
        {manifest("{}", R"(, "schema": 1)"), K::InvalidManifest, "duplicate field `schema` at line 1 column 80"},
        {R"({"schema": 4294967296})", K::InvalidManifest, "invalid value: number 4294967296, expected u32 at line 1 column 21"},
        {R"({"schema": 1.0})", K::InvalidManifest, "invalid value: number 1.0, expected u32 at line 1 column 14"},
        {R"({"schema": -1})", K::InvalidManifest, "invalid value: number -1, expected u32 at line 1 column 13"},
        {manifest(R"({"k": {"name": "a", "url": "u", "size": -5, "sha256": "s", "signature_url": "g"}})"),
         K::InvalidManifest, "invalid value: number -5, expected u64 at line 1 column 110"},
        {manifest("[]"), K::InvalidManifest, "invalid type: expected a map at line 1 column 70"},
        {R"([1, "2.0.0"])", K::InvalidManifest,
         "invalid length 2, expected struct Manifest with 5 elements at line 1 column 12"},
        {"[]", K::InvalidManifest, "invalid length 0, expected struct Head with 1 elements at line 1 column 2"},
        {"\"\xff\"", K::InvalidManifest, "invalid unicode code point at line 1 column 2"},
        {"", K::InvalidManifest, "EOF while parsing a value at line 1 column 0"},
        {std::string(200, '['), K::InvalidManifest, "recursion limit exceeded at line 1 column 128"},
    };
    for (const Case& c : cases) {
        auto read = parse(c.text);
        // This must stop the test when a text parses: calling error() on an expected that holds a
        // value is undefined behaviour.
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().kind, c.kind) << c.text << ": " << update_error_text(read.error());
        EXPECT_EQ(read.error().text, c.message) << c.text;
        EXPECT_EQ(read.error().value, c.schema) << c.text;
    }
}

TEST(Manifest, FileNamesMustBePlain) {
    for (std::string name : {"sonderquay-2.0.0.AppImage", "a..b", ".hidden"}) {
        // An accepted name comes back unchanged. Dots are a fault when they are the whole name, so
        // a..b and .hidden pass while . and .. do not.
        EXPECT_EQ(validate_file_name(name), name);
    }
    // A separator of either kind could lead out of the folder the name is joined to, so the
    // backslash is refused on Linux as well. The last name needs its explicit length of 3, because
    // a plain literal would end at the NUL and read as "a".
    for (std::string name : std::vector<std::string>{"", ".", "..", "a/b", "/abs", "a\\b", std::string("a\0b", 3)}) {
        auto checked = validate_file_name(name);
        ASSERT_FALSE(checked) << name;
        // The expected text also goes through printable_excerpt, so how a NUL is shown and what
        // the limit of 100 does are left to that function.
        EXPECT_EQ(update_error_text(checked.error()), "the update information is not valid (`" +
                                                          core::printable_excerpt(name, 100) +
                                                          "` is not a file name); try again later");
    }
}

TEST(Manifest, FingerprintGateIgnoresSpacesAndCase) {
    const std::string key = "67C6C5E95F56FE7089DE635867F64AAA4359A998";
    EXPECT_TRUE(names_release_key(key, key));
    // Spaces, a tab and both kinds of line ending may stand anywhere between the digits, and lower
    // case matches upper case.
    EXPECT_TRUE(names_release_key("67c6 c5e9 5f56 fe70\t89de\n6358\r\n67f6 4aaa 4359 a998", key));
    EXPECT_TRUE(names_release_key("\u00a067C6C5E95F56FE70\u300089DE635867F64AAA4359A998\u2029", key));
    // The whole fingerprint must match: the key's last 39 digits, or all 40 and one more, are not
    // enough. The case with "-" keeps the length at 40, so there the character itself decides.
    EXPECT_FALSE(names_release_key(key.substr(1), key));
    EXPECT_FALSE(names_release_key(key + "8", key));
    EXPECT_FALSE(names_release_key("67C6C5E95F56FE7089DE635867F64AAA4359A99-", key));
    EXPECT_FALSE(names_release_key("", key));
}

TEST(Manifest, InstallKindFollowsTheEnvironment) {
    using K = InstallKind::Kind;
    // Stands in for the disk, where just these two paths exist. The uninstaller is beside the
    // program in /apps/win but not in /apps/portable, and that separates an installed Windows copy
    // from a portable one.
    const auto exists = [](const std::filesystem::path& path) {
        return path == "/opt/app.AppImage" || path == "/apps/win/unins000.exe";
    };
    struct Case {
        // Filled by position: the program's own path, the AppImage file, its mount folder, the
        // Flatpak flag and the system.
        InstallEnv env;
        // Expected kind and path: the AppImage file for AppImage, the program itself for Portable,
        // and an empty path in the other rows.
        InstallKind kind;
    };
    const std::filesystem::path mount = "/tmp/.mount_app", other_mount = "/tmp/.mount_other";
    // Flatpak wins even when the AppImage variables fit; the first two rows differ in that flag
    // alone. An AppImage needs its file to exist and the program to run from below the mount.
    // Folders are compared by whole components: /tmp/.mount_application is not below
    // /tmp/.mount_app, nor /usr/binx below /usr/bin. A mount of / would contain any absolute path,
    // so it gives Other. Variables that do not fit are passed over, and /usr/bin/sonderquay still
    // counts as a system package.
    const Case cases[] = {
        {{"/tmp/.mount_app/usr/bin/sonderquay", "/opt/app.AppImage", mount, true, HostOs::Linux}, {K::Flatpak, {}}},
        {{"/tmp/.mount_app/usr/bin/sonderquay", "/opt/app.AppImage", mount, false, HostOs::Linux},
         {K::AppImage, "/opt/app.AppImage"}},
        {{"/tmp/.mount_app/usr/bin/sonderquay", "/opt/gone.AppImage", mount, false, HostOs::Linux}, {K::Other, {}}},
        // Inherited from another AppImage: this program does not run from its mount.
        {{"/usr/bin/sonderquay", "/opt/app.AppImage", other_mount, false, HostOs::Linux}, {K::SystemPackage, {}}},
        {{"/opt/sq/sonderquay", "/opt/app.AppImage", other_mount, false, HostOs::Linux}, {K::Other, {}}},
        {{"/tmp/.mount_application/sonderquay", "/opt/app.AppImage", mount, false, HostOs::Linux}, {K::Other, {}}},
        {{"/opt/sq/sonderquay", "/opt/app.AppImage", std::nullopt, false, HostOs::Linux}, {K::Other, {}}},
        {{"/opt/sq/sonderquay", "/opt/app.AppImage", "/", false, HostOs::Linux}, {K::Other, {}}},
        {{"/usr/bin/sub/sonderquay", std::nullopt, std::nullopt, false, HostOs::Linux}, {K::SystemPackage, {}}},
        {{"/usr/binx/sonderquay", std::nullopt, std::nullopt, false, HostOs::Linux}, {K::Other, {}}},
        {{"", std::nullopt, std::nullopt, false, HostOs::Linux}, {K::Other, {}}},
        {{"/apps/win/sonderquay.exe", std::nullopt, std::nullopt, false, HostOs::Windows}, {K::WindowsInstaller, {}}},
        {{"/apps/portable/sonderquay.exe", std::nullopt, std::nullopt, false, HostOs::Windows},
         {K::Portable, "/apps/portable/sonderquay.exe"}},
        {{"/Applications/x", std::nullopt, std::nullopt, false, HostOs::MacOs}, {K::MacApp, {}}},
        {{"/x", std::nullopt, std::nullopt, false, HostOs::Other}, {K::Other, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(detect_install_kind(c.env, exists, exists), c.kind) << c.env.exe;

    ::setenv("APPIMAGE", "/opt/app.AppImage", 1);
    ::setenv("APPDIR", "/tmp/.mount_none/", 1);
    ::setenv("FLATPAK_ID", "", 1);
    // The variables are read anew on each call, so the later checks see the values changed in
    // between. APPDIR is set with a trailing slash and must come back without it, since the two
    // spellings compare unequal as paths.
    const InstallEnv env = probe_environment();
    EXPECT_EQ(env.appimage, std::filesystem::path("/opt/app.AppImage"));
    EXPECT_EQ(env.appdir, std::filesystem::path("/tmp/.mount_none"));
    // The kernel's link to the running program, which ties this test to Linux.
    EXPECT_EQ(env.exe, std::filesystem::read_symlink("/proc/self/exe"));
    ::setenv("FLATPAK_ID", "org.sonderquay.Sonderquay", 1);
    ::setenv("APPIMAGE", "", 1);
    // An empty APPIMAGE counts as not set. The variables are removed afterwards because they
    // belong to the whole process and would reach tests that run later in it.
    EXPECT_TRUE(probe_environment().flatpak);
    EXPECT_FALSE(probe_environment().appimage);
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
    ::unsetenv("FLATPAK_ID");
}

TEST(Manifest, ErrorSentences) {
    using V = VerifyError;
    // Each pair is an error and its whole sentence, so new wording has to be entered here as well.
    // Details such as a status number or a folder are set into the sentence; for io the given text
    // is the whole sentence.
    const std::pair<UpdateError, std::string> update[] = {
        {UpdateError::io("cannot reach x: y"), "cannot reach x: y"},
        {UpdateError::not_https("http://x"), "refusing to fetch http://x: only https:// is allowed"},
        {UpdateError::http_status(503), "the update server answered 503; try again in a little while"},
        {UpdateError::too_large(), "the download is larger than expected, so it was stopped; try again later"},
        {UpdateError::cancelled(), "cancelled"},
        {UpdateError::invalid_manifest("t"), "the update information is not valid (t); try again later"},
        {UpdateError::newer_format(2),
         "the update information is in a newer format (2); download Sonderquay again from its site"},
        {UpdateError::untrusted_key(),
         "the update is signed by a key this version does not trust; download Sonderquay again from its site to be "
         "safe"},
        {UpdateError::damaged("t"), "the download is damaged (t); nothing was changed"},
        {UpdateError::signature(V::of(V::Kind::Mismatch)), "the signature does not match the file; nothing was changed"},
        {UpdateError::no_permission("/opt/x"),
         "Sonderquay cannot replace itself in /opt/x (no permission); run the installer again, or move the app "
         "somewhere you can write"},
        {UpdateError::package_managed(),
         "this installation is updated through its package manager (your software centre or apt, dnf or flatpak)"},
    };
    for (const auto& [error, text] : update) EXPECT_EQ(update_error_text(error), text);
    // The Mismatch sentence also stands in the table above with "; nothing was changed" after it,
    // so the two have to be kept in step. bad_key and bad_signature put their detail after the
    // colon, while the kinds made with of have none.
    const std::pair<VerifyError, std::string> verify[] = {
        {V::bad_key("k"), "the release key is unreadable: k"},
        {V::of(V::Kind::Revoked), "the release key has been revoked"},
        {V::bad_signature("s"), "the signature is unreadable: s"},
        {V::of(V::Kind::WrongKey), "the signature was not made by the release key"},
        {V::of(V::Kind::Mismatch), "the signature does not match the file"},
        {V::of(V::Kind::OutOfValidity), "the signature is outside the release key's validity"},
        {V::of(V::Kind::SubkeyRevoked), "the signature was made by a revoked subkey"},
        {V::of(V::Kind::UnboundSubkey), "the signature was made by a subkey the release key does not vouch for"},
    };
    for (const auto& [error, text] : verify) EXPECT_EQ(verify_error_text(error), text);
}

}  // namespace
}  // namespace kwz::update
