#pragma once
// The update manifest: the signed JSON document that names the newest release and its files.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kwz-update/src/lib/error.h"

namespace kwz::update {

// One downloadable file.
struct FileEntry {
    std::string arch;  // carried along unchecked
    std::string name;  // checked by validate_file_name before use
    std::string url;
    uint64_t size = 0;  // exact size, and the download's cap
    std::string sha256;
    std::string signature_url;
    std::optional<std::string> zsync_url;  // read and kept, never used
    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Manifest {
    uint32_t schema = 1;
    std::string version;
    std::string released;  // carried along unchecked
    std::string key_fingerprint;
    std::map<std::string, FileEntry> files;  // a repeated key keeps its later entry
};

// The only manifest format this program reads.
inline constexpr uint32_t manifest_schema = 1;

// InvalidManifest for a document that breaks the record rules (with the reader's place),
// NewerFormat for a well-formed one of another schema.
std::expected<Manifest, UpdateError> parse_manifest(std::span<const uint8_t> bytes);

// The name back when it is a plain file name (not empty, no NUL, "/" or "\", not "." or "..").
std::expected<std::string, UpdateError> validate_file_name(std::string_view name);

}  // namespace kwz::update
