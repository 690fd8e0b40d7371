// What the process does with its arguments: help, version, a console action or the window.
#include <iostream>

#include "kwz-host-desktop/src/console.h"
#include "sonderquay/src/handler.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::sonderquay {

int run(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
    auto parsed = host::cli::parse(args);
    if (!parsed) {
        err << "sonderquay: " << parsed.error() << '\n';
        return 2;
    }
    host::CliOptions options = std::move(*parsed);
    if (options.help) {
        out << host::cli::help_text << std::flush;
        return 0;
    }
    if (options.version) {
        out << "sonderquay " << host::version_text << '\n' << std::flush;
        return 0;
    }
    if (options.update_now) return host::console::run_update_now(options, args, out, err);
    if (options.integration) return host::console::run_integration(options, *options.integration, out, err);
    const std::filesystem::path data_dir = host::storage::data_dir(options);
    return window::run(std::move(options), data_dir, args);
}

int run(std::vector<std::string> args) { return run(std::move(args), std::cout, std::cerr); }

}  // namespace kwz::sonderquay
