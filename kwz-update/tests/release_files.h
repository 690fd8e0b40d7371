#pragma once
// A release as the update server publishes it: files with their signatures in a folder that
// a loopback HTTPS server serves, and the manifest entries that name them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "kwz-update/src/fetch/http_fetcher.h"
#include "kwz-update/src/lib/check.h"
#include "kwz-update/src/lib/digest.h"
#include "kwz-update/tests/signing_fixtures.h"

namespace kwz::update::release_files {

namespace fs = std::filesystem;

inline std::string sha256_hex(const std::string& bytes) {
    Digest digest(DigestKind::Sha256);
    digest.update(bytes);
    return to_hex_lower(digest.finish());
}

inline void write_file(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

// A small ELF-looking file with the AppImage type-2 mark at offset 8.
inline std::string appimage_bytes(const std::string& body) {
    return std::string("\x7f" "ELF\x02\x01\x01\x00" "AI\x02", 11) + std::string(5, '\0') + body;
}

class Release {
public:
    Release() : ca_(testkit::make_test_ca(dir_.path(), "release")), server_(ca_, dir_.path()) {}

    // Publishes the bytes under `name`, signed; the entry names them exactly.
    FileEntry publish(const std::string& name, const std::string& bytes) {
        write_file(dir_.path() / name, bytes);
        signer_.sign(dir_.path() / name);
        FileEntry entry;
        entry.name = name;
        entry.url = server_.url("/files/" + name);
        entry.size = bytes.size();
        entry.sha256 = sha256_hex(bytes);
        entry.signature_url = server_.url("/files/" + name + ".asc");
        return entry;
    }

    // A signed manifest offering `version` with the entries, published as `file`; gives its address.
    std::string manifest(const std::string& version, const std::map<std::string, FileEntry>& files,
                         const std::string& file = "latest.json") {
        std::string list;
        for (const auto& [key, e] : files) {
            list += (list.empty() ? "" : ", ") + ("\"" + key + "\": {\"name\": \"" + e.name + "\", \"url\": \"" +
                                                  e.url + "\", \"size\": " + std::to_string(e.size) +
                                                  ", \"sha256\": \"" + e.sha256 + "\", \"signature_url\": \"" +
                                                  e.signature_url + "\"}");
        }
        const std::string text = R"({"schema": 1, "version": ")" + version +
                                 R"(", "released": "2026-12-01", "key_fingerprint": ")" +
                                 testkit::read_file(signed_fixtures::fixtures() / "release-fingerprint.txt") +
                                 R"(", "files": {)" + list + "}}";
        write_file(dir_.path() / file, text);
        signer_.sign(dir_.path() / file);
        return server_.url("/files/" + file);
    }

    // The server's address of `path`, for its other answers (a trickle, a stall).
    std::string url(const std::string& path) const { return server_.url(path); }

    std::shared_ptr<Fetcher> fetcher() const {
        HttpAgentOptions options;
        options.roots = testkit::read_file(ca_.ca);
        return build_http_agent(options);
    }

    UpdaterConfig config(InstallKind kind, const fs::path& download_dir) const {
        UpdaterConfig config;
        config.install_kind = std::move(kind);
        config.current_version = *parse_version("1.0.0-rc9.1");
        config.download_dir = download_dir;
        config.release_key = std::make_shared<const ReleaseKey>(signed_fixtures::fixture_key("release-key.asc"));
        config.fetcher = fetcher();
        return config;
    }

    const fs::path& dir() const { return dir_.path(); }
    const testkit::TestCa& ca() const { return ca_; }

private:
    testkit::TempDir dir_;
    testkit::TestCa ca_;
    testkit::HttpsServer server_;
    signed_fixtures::ReleaseSigner signer_;
};

}  // namespace kwz::update::release_files
