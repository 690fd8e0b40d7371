/*
 * Runs the subcommand named by the first argument, from a list the command files fill during
 * static initialization, before main starts.
 */
#include <algorithm>
#include <cstdio>
#include <vector>

#include "command.h"

namespace kwz::inspect {

static std::vector<Command>& commands() {
    // Built on first use, so a registration works whichever file's initializers run first.
    static std::vector<Command> list;
    return list;
}

bool register_command(const Command& command) {
    commands().push_back(command);
    return true;
}

}  // namespace kwz::inspect

int main(int argc, char** argv) {
    using namespace kwz::inspect;
    auto& list = commands();
    // Registration order across files is unspecified; sorting keeps the usage listing stable.
    std::sort(list.begin(), list.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    if (argc >= 2) {
        std::string_view name = argv[1];
        // With argc 2 the command gets an empty span.
        for (const auto& c : list)
            if (c.name == name) return c.run(std::span<char* const>(argv + 2, argc - 2));
        std::fprintf(stderr, "kwz-inspect: unknown command %s\n", argv[1]);
    }
    std::fprintf(stderr, "usage: kwz-inspect COMMAND ARGS...\n");
    for (const auto& c : list)
        std::fprintf(stderr, "  %.*s %.*s\n", int(c.name.size()), c.name.data(), int(c.usage.size()), c.usage.data());
    return 2;
}
