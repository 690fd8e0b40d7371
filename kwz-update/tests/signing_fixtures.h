#pragma once
// The keys and signatures that make_signatures.py makes with gpg and python3-cryptography:
// made once per version of the script and shared by the test processes (the first one
// makes them under a lock).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "kwz-update/src/verify/release_key.h"
#include "testkit/loopback_https.h"

namespace kwz::update::signed_fixtures {

inline const std::filesystem::path& fixtures() {
    namespace fs = std::filesystem;
    static const fs::path dir = [] {
        const fs::path script = fs::path(KWZ_SOURCE_DIR) / "kwz-update/tests/make_signatures.py";
        const std::string version = std::to_string(std::hash<std::string>{}(testkit::read_file(script)));
        const fs::path made = fs::temp_directory_path() / ("kwz-update-signatures-" + version);
        const int lock = ::open((made.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::flock(lock, LOCK_EX);
        if (!fs::exists(made / "done")) {
            fs::remove_all(made);
            testkit::run("/usr/bin/python3 '" + script.string() + "' '" + made.string() + "'");
            std::ofstream(made / "done") << "";
        }
        ::close(lock);
        return made;
    }();
    return dir;
}

inline ReleaseKey fixture_key(const std::string& name) {
    auto loaded = load_release_key(testkit::read_file(fixtures() / name));
    EXPECT_TRUE(loaded) << name << ": " << (loaded ? "" : verify_error_text(loaded.error()));
    return loaded ? std::move(*loaded) : ReleaseKey{};
}

// Signs files with the fixtures' release key, from a private copy of its gpg home (so that
// test processes running at once do not share an agent).
class ReleaseSigner {
public:
    ReleaseSigner() {
        std::filesystem::copy(fixtures() / "release-home", home_.path(), std::filesystem::copy_options::recursive);
        fingerprint_ = testkit::read_file(fixtures() / "release-fingerprint.txt");
    }
    ~ReleaseSigner() { testkit::run_command("gpgconf --homedir '" + home_.path().string() + "' --kill gpg-agent"); }

    // Writes the armoured detached signature of `file` to `file` + ".asc".
    void sign(const std::filesystem::path& file) const {
        testkit::run("gpg --homedir '" + home_.path().string() +
                     "' --batch --yes --pinentry-mode loopback --passphrase '' --armor --local-user " + fingerprint_ +
                     " --output '" + file.string() + ".asc' --detach-sign '" + file.string() + "' 2>&1");
    }

private:
    testkit::TempDir home_;
    std::string fingerprint_;
};

}  // namespace kwz::update::signed_fixtures
