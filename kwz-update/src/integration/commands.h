#pragma once
// Runs the desktop's cache tools; an interface so that tests can record the calls.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kwz::update {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs the program (looked up on PATH) with the arguments.
    virtual void run(std::string_view program, const std::vector<std::string>& arguments) = 0;
    // What the runs since the last call have to tell the user: programs ended at their time
    // limit. Lower-case texts without a final full stop.
    virtual std::vector<std::string> take_notes() { return {}; }
};

// How long a cache tool may run. They take well under a second; one that takes this long is
// stuck (a named pipe among the entries holds update-desktop-database for ever).
inline constexpr std::chrono::milliseconds command_time_limit = std::chrono::seconds(5);

// Starts each program by argument vector (no shell) in a process group of its own, its
// standard streams on /dev/null, and waits for it at most `limit`: past that its whole group
// is killed and a note says so. A program that ends by itself takes its group with it, so
// nothing it started stays behind. Every other failure is ignored: the tools only refresh
// caches.
class SystemCommands final : public CommandRunner {
public:
    explicit SystemCommands(std::chrono::milliseconds limit = command_time_limit) : limit_(limit) {}
    void run(std::string_view program, const std::vector<std::string>& arguments) override;
    std::vector<std::string> take_notes() override;
    // Ends the program running now, from any thread; later runs end at once.
    void stop() { stop_.store(true); }

private:
    std::chrono::milliseconds limit_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> notes_;
};

// Runs the programs one after another on a thread of its own, so that the caller never waits
// for them (the window). Dropping it ends the program running and drops those waiting.
class BackgroundCommands final : public CommandRunner {
public:
    explicit BackgroundCommands(std::chrono::milliseconds limit = command_time_limit) : commands_(limit) {}
    ~BackgroundCommands() override;
    void run(std::string_view program, const std::vector<std::string>& arguments) override;
    std::vector<std::string> take_notes() override { return commands_.take_notes(); }
    // Whether programs are waiting or running.
    bool busy();

private:
    void work();

    SystemCommands commands_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::string, std::vector<std::string>>> waiting_;
    bool running_ = false;
    bool ending_ = false;
    std::thread thread_;
};

// Asks the desktop to re-read the menu entries and icons under the data home.
void refresh_desktop_caches(const std::filesystem::path& data_home, CommandRunner& runner);

}  // namespace kwz::update
