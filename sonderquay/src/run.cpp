// What the process does with its arguments: help, version, a console action or the window.
#include <iostream>

#include "kwz-host-desktop/src/console.h"
#include "sonderquay/src/handler.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::host {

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
    if (options.update_now) return console::run_update_now(options, args, out, err);
    if (options.integration) return console::run_integration(options, *options.integration, out, err);
    const std::filesystem::path data_dir = storage::data_dir(options);
    return window::run(std::move(options), data_dir, args);
}

int run(std::vector<std::string> args) { return run(std::move(args), std::cout, std::cerr); }

}  // namespace kwz::host
