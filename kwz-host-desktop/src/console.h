#pragma once
// The console actions: updating and the app-menu entry without a window, with exit codes
// that scripts can test.
#include <ostream>
#include <string>
#include <vector>

#include "kwz-host-desktop/src/cli.h"

namespace kwz::host::console {

// 0 installed (in place, or the installer started), 10 up to date, 11 not by this
// installation, 1 failed. `args` are the program's arguments after its name.
int run_update_now(const CliOptions& options, const std::vector<std::string>& args, std::ostream& out,
                   std::ostream& err);
// "status": 0 in the app menu, 10 not, 11 not applicable; "add"/"remove": 0 done, 11 not
// applicable, 1 failed.
int run_integration(const CliOptions& options, const std::string& action, std::ostream& out, std::ostream& err);

}  // namespace kwz::host::console
