#pragma once
// The update check: is there a newer version, and can this copy install it itself?
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kwz-update/src/fetch/fetcher.h"
#include "kwz-update/src/lib/error.h"
#include "kwz-update/src/lib/install_env.h"
#include "kwz-update/src/lib/manifest.h"
#include "kwz-update/src/lib/version.h"
#include "kwz-update/src/verify/release_key.h"

namespace kwz::update {

// Built once by the host and only read afterwards, by several threads at once.
struct UpdaterConfig {
    InstallKind install_kind;
    std::string manifest_url;
    Version current_version;
    std::filesystem::path download_dir;
    std::vector<std::string> restart_args;
    std::shared_ptr<const ReleaseKey> release_key;
    std::shared_ptr<Fetcher> fetcher;
};

inline constexpr uint64_t manifest_cap = 262'144;
inline constexpr uint64_t signature_cap = 65'536;

// This copy can download and install the entry itself.
struct InstallOffer {
    FileEntry entry;
    Version version;
    std::string released;
};

// The user updates by other means; `link` is only given for a macOS copy.
struct ManualOffer {
    Version version;
    std::string released;
    std::string message;
    std::optional<std::string> link;
};

using UpdateOffer = std::variant<InstallOffer, ManualOffer>;

// The newest version offered, no newer than the running one.
struct UpToDate {
    Version version;
};

using CheckOutcome = std::variant<UpToDate, UpdateOffer>;

// Fetches and proves the manifest, then compares versions; blocks for the two fetches.
std::expected<CheckOutcome, UpdateError> check_for_update(const UpdaterConfig& config);

// Whether a manifest's key_fingerprint names the key: white space removed, same length,
// letters compared without regard to case.
bool names_release_key(std::string_view key_fingerprint, std::string_view fingerprint_hex);

}  // namespace kwz::update
