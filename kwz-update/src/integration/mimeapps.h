#pragma once
// Makes the program the default application for media types in the user's mimeapps.list,
// keeping every other line and every other application behind ours.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kwz-update/src/integration/files.h"

namespace kwz::update {

// The "[Default Applications]" section of `existing` with our desktop id first for each type.
std::string merge_default_applications(std::string_view existing, std::string_view desktop_id,
                                       std::span<const std::string> mime_types);

// Merges into <folder>/mimeapps.list through a temporary file and a rename.
IntegrationResult write_mimeapps_list(const std::filesystem::path& folder, std::string_view desktop_id,
                                      std::span<const std::string> mime_types);

// `existing` without our desktop id in its "[Default Applications]" section; a line left
// with no application goes. Lines without our id stay as they were.
std::string forget_default_applications(std::string_view existing, std::string_view desktop_id);

// Takes our desktop id out of <folder>/mimeapps.list, when it is there.
IntegrationResult forget_in_mimeapps_list(const std::filesystem::path& folder, std::string_view desktop_id);

// Inside Flatpak only an existing mimeapps.list can be changed, and only in place.
IntegrationResult write_mimeapps_list_direct(const std::filesystem::path& folder, std::string_view desktop_id,
                                             std::span<const std::string> mime_types);

}  // namespace kwz::update
