#pragma once
// What the running process can tell about how it was installed.
#include <string_view>

#include "kwz-update/src/lib/install_env.h"

namespace kwz::host {

// The program's reverse-domain identifier: it names the desktop entry, the media-controls
// bus name and the Flatpak application.
inline constexpr std::string_view app_id = "org.sonderquay.Sonderquay";

using update::HostOs;
using update::InstallEnv;
using update::probe_environment;

}  // namespace kwz::host
