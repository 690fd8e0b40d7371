/*
 * Runs external programs, either on the calling thread or queued behind it, and notes those that
 * overrun their time limit. BackgroundCommands::run only appends to a queue; its worker thread
 * takes the entries in order and hands each to its SystemCommands, which spawns the program and
 * waits. One mutex guards the queue and its flags, another the notes, and neither is held while a
 * program runs.
 */
#include "kwz-update/src/integration/commands.h"

#include "kwz-core/src/process.h"

namespace kwz::update {

void SystemCommands::run(std::string_view program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{std::string(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto pid = core::process::spawn(argv);
    if (!pid) return;
    if (!core::process::wait_for(*pid, limit_, &stop_).timed_out) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit_).count();
    std::lock_guard lock(mutex_);
    notes_.push_back("the desktop's " + argv[0] + " did not finish within " + std::to_string(seconds) +
                     " s and was stopped, so the app menu may take a while to show the change");
}

std::vector<std::string> SystemCommands::take_notes() {
    std::lock_guard lock(mutex_);
    return std::exchange(notes_, {});
}

BackgroundCommands::~BackgroundCommands() {
    {
        std::lock_guard lock(mutex_);
        // Set before stop(), so that the worker, once its current program ends, finds the flag and
        // returns, which lets join() finish.
        ending_ = true;
        waiting_.clear();
    }
    commands_.stop();
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BackgroundCommands::run(std::string_view program, const std::vector<std::string>& arguments) {
    std::lock_guard lock(mutex_);
    waiting_.emplace_back(std::string(program), arguments);
    // The thread starts with the first program, so an unused object has none.
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    wake_.notify_all();
}

bool BackgroundCommands::busy() {
    std::lock_guard lock(mutex_);
    return running_ || !waiting_.empty();
}

void BackgroundCommands::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
        if (ending_) return;
        auto [program, arguments] = std::move(waiting_.front());
        waiting_.pop_front();
        // Set under the same lock as the pop, so busy() sees no idle gap between them.
        running_ = true;
        lock.unlock();
        commands_.run(program, arguments);
        lock.lock();
        running_ = false;
    }
}

void refresh_desktop_caches(const std::filesystem::path& data_home, CommandRunner& runner) {
    runner.run("update-desktop-database", {"-q", (data_home / "applications").string()});
    runner.run("gtk-update-icon-cache", {"-q", "-f", "-t", (data_home / "icons/hicolor").string()});
}

}  // namespace kwz::update
