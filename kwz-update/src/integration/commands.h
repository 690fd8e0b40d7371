#pragma once
// Runs the desktop's cache tools; an interface so that tests can record the calls.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::update {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs the program (looked up on PATH) with the arguments and waits for it to end.
    virtual void run(std::string_view program, const std::vector<std::string>& arguments) = 0;
};

// Starts programs by posix_spawn with an argument vector (no shell), their standard streams
// on /dev/null. Every failure is ignored: the tools only refresh caches.
class SystemCommands final : public CommandRunner {
public:
    void run(std::string_view program, const std::vector<std::string>& arguments) override;
};

// Asks the desktop to re-read the menu entries and icons under the data home.
void refresh_desktop_caches(const std::filesystem::path& data_home, CommandRunner& runner);

}  // namespace kwz::update
