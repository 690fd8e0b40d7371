#pragma once
// Subcommands of kwz-inspect register themselves at start-up, one source file each.
#include <span>
#include <string_view>

namespace kwz::inspect {

struct Command {
    std::string_view name;
    std::string_view usage;  // arguments after the name, for the help text
    int (*run)(std::span<char* const> args);  // args excludes the program and command names
};

bool register_command(const Command& command);

}  // namespace kwz::inspect
