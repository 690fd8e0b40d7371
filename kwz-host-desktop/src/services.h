#pragma once
// The host's bridge to the updater and the desktop's integration.
#include <optional>
#include <string>
#include <string_view>

namespace kwz::host::services {

inline constexpr std::string_view built_in_manifest = "https://updates.sonderquay.org/sonderquay/latest/sonderquay-latest.json";

// "--update-manifest" as typed (even empty), else a non-empty KWZ_UPDATE_MANIFEST_URL that
// is valid UTF-8, else the built-in address. Not checked here: the fetcher refuses what it
// cannot fetch.
std::string manifest_address(const std::optional<std::string>& option);

}  // namespace kwz::host::services
