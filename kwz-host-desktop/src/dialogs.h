#pragma once
// The file dialogs of the host: one at a time, each on a thread of its own that runs the
// desktop's dialog program (zenity, else kdialog) as a child, its result coming back to the
// per-frame tick through a queue. Without either program the status line says so.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace kwz::host {

namespace dialog {
struct PickedFiles {
    std::vector<std::filesystem::path> paths;
    bool add = false;
    bool import = false;  // chosen in the import-playlist dialog
};
struct PickedFolder {
    std::filesystem::path path;
};
struct StatusText {
    std::string text;
};
struct PickedCover {
    std::string name;
    std::vector<uint8_t> bytes;
};
}  // namespace dialog

using DialogResult = std::variant<dialog::PickedFiles, dialog::PickedFolder, dialog::StatusText, dialog::PickedCover>;

// What one dialog asks: its kind, title, filters (name and extensions without the dot), for
// saving the file name filled in, and the folder it starts in (none: the program's own choice,
// which is the working folder).
struct DialogSpec {
    enum class Kind : uint8_t { OpenMany, Folder, OpenOne, Save };
    Kind kind = Kind::OpenMany;
    std::string title;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;
    std::string file_name;
    std::filesystem::path folder;
};

namespace dialog {
// The argument vectors of the two dialog programs.
std::vector<std::string> zenity_args(const DialogSpec& spec);
std::vector<std::string> kdialog_args(const DialogSpec& spec);
// The chosen paths in a program's output: one per line, empty lines skipped.
std::vector<std::string> chosen_paths(std::string_view out);
// The status line when neither dialog program could be started.
inline constexpr std::string_view missing_programs_text =
    "Choosing files needs zenity or kdialog. Install one of them, then try again.";
// The status line when a dialog got no answer within its limit and was closed.
std::string timed_out_text(std::chrono::milliseconds limit);
// The extension the save dialog offers for a file name ("m3u8" when it has no dot).
std::string save_extension(std::string_view file_name);
// The folder a dialog starts in: the one last used for its kind, else the home folder, else
// none. Each must be an absolute path to an existing folder; it is handed to the dialog
// program as an argument, never through a shell.
std::filesystem::path start_folder(const std::filesystem::path& last_used);
// The folder a choice leaves the dialog in: the one holding the chosen file or folder.
std::filesystem::path folder_of(const std::filesystem::path& chosen);
}  // namespace dialog

// The bytes of a file to save, made for the path the user chose: a play list writes its
// entries relative to its own folder.
using SaveContent = std::function<std::vector<uint8_t>(const std::filesystem::path& chosen)>;

// How long a dialog may stay open: one left unanswered that long, or whose program hangs,
// is closed so that the next one can open.
inline constexpr std::chrono::milliseconds dialog_time_limit = std::chrono::minutes(30);

class FileDialogs {
public:
    explicit FileDialogs(std::chrono::milliseconds limit = dialog_time_limit) : limit_(limit) {}
    FileDialogs(const FileDialogs&) = delete;
    FileDialogs& operator=(const FileDialogs&) = delete;
    // Ends a dialog still showing and waits for its thread.
    ~FileDialogs();

    // Each starts its dialog and returns at once; dropped while another dialog is open.
    void open_files(bool add);
    void add_folder();
    void import_playlist();
    void choose_cover();
    void save_file(std::string file_name, SaveContent content);

    // The next waiting result, or none.
    std::optional<DialogResult> poll();
    bool busy() const { return busy_.load(); }
    // Ends the dialog program of an open dialog (the quit path); its thread then finishes.
    void end();

private:
    struct Job;
    void start(Job job);
    void run_job(Job job);
    // Sends what the chosen paths give for the dialog's kind.
    void take_choice(const Job& job, const std::vector<std::string>& chosen);
    // What a dialog gave: the chosen paths (none when cancelled) and a status line to show.
    struct Shown {
        std::vector<std::string> paths;
        std::optional<std::string> status;
    };
    Shown show(const DialogSpec& spec);
    void send(DialogResult result);

    std::chrono::milliseconds limit_;
    // The folder each kind of dialog was last left in, for this run (guarded by the mutex).
    std::array<std::filesystem::path, 4> last_folders_;
    std::atomic<bool> busy_{false};
    std::atomic<pid_t> child_{0};
    std::atomic<bool> ending_{false};
    std::mutex mutex_;
    std::deque<DialogResult> results_;
    std::thread thread_;
};

}  // namespace kwz::host
