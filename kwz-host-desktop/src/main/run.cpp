// What the process does with its arguments: help, version, a console action or the window.
#include <iostream>

#include "kwz-host-desktop/src/main/handler.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::host {

namespace {

// Placeholder for a path of the program that this build does not have yet.
int not_built(std::ostream& err, std::string_view what) {
    err << "sonderquay: " << what << " is not built yet\n";
    return 1;
}

}  // namespace

int run(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
    auto parsed = cli::parse(args);
    if (!parsed) {
        err << "sonderquay: " << parsed.error() << '\n';
        return 2;
    }
    CliOptions options = std::move(*parsed);
    if (options.help) {
        out << cli::help_text << std::flush;
        return 0;
    }
    if (options.version) {
        out << "sonderquay " << version_text << '\n' << std::flush;
        return 0;
    }
    if (options.update_now) return not_built(err, "the console update action");
    if (options.integration) return not_built(err, "the console integration action");
    const std::filesystem::path data_dir = storage::data_dir(options);
    return window::run(std::move(options), data_dir);
}

int run(std::vector<std::string> args) { return run(std::move(args), std::cout, std::cerr); }

}  // namespace kwz::host
