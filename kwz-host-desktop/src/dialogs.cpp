/*
 * Shows file dialogs by running zenity or kdialog as a child process on a worker thread. The
 * public calls fill a Job and pass it to start, which claims busy_ and launches run_job. That
 * picks the starting folder, has show run the programs, and lets take_choice turn the chosen paths
 * into results. Results cross threads through results_ under mutex_, and the caller collects them
 * one by one with poll. The functions in the dialog namespace keep no state: they build arguments,
 * read output and choose folders. Once end has been called, start opens nothing more.
 */
#include "kwz-host-desktop/src/dialogs.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/child.h"
#include "kwz-host-desktop/src/fd.h"
#include "kwz-host-desktop/src/source.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::host {
namespace {

// 8 * 1024 * 1024 bytes, the 8 MB named in the message of take_choice; change both together.
constexpr uint64_t cover_limit = 8'388'608;

using Filters = std::vector<std::pair<std::string, std::vector<std::string>>>;

const Filters media_filters = {
    {"Media, subtitles and playlists",
     {"mp4", "m4v", "mkv", "webm", "mka", "mp3", "mp2", "flac", "ogg", "oga", "opus", "wav", "m4a", "m4b", "aac", "srt",
      "vtt", "m3u", "m3u8", "pls"}},
    {"All files", {"*"}},
};

std::string patterns(const std::vector<std::string>& extensions) {
    std::string out;
    for (const auto& e : extensions) {
        if (!out.empty()) out += ' ';
        // {"m3u", "pls"} becomes "*.m3u *.pls". A lone "*" stays as it is, since "*.*" would hide
        // names without a dot.
        out += e == "*" ? "*" : "*." + e;
    }
    return out;
}

std::string file_name_text(const std::filesystem::path& path) {
    return path.has_filename() ? core::utf8_lossy(path.filename().native()) : std::string();
}

// A new file is made exclusively (never through a link or into something else that took the
// name); an existing one is replaced whole through a temporary file, so a failed save leaves
// it as it was. The error is the text shown in the status line.
std::optional<std::string> save_to(const std::filesystem::path& path, const std::vector<uint8_t>& content) {
    struct stat info {};
    // stat follows links, so a link to a regular file counts as an existing file, while a folder
    // or device is refused. A link that leads nowhere fails here, and the exclusive open below
    // then refuses it.
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return std::string("it is not a file");
        if (auto replaced = storage::replace_file(path, content); !replaced) return replaced.error();
        return std::nullopt;
    }
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return std::strerror(errno);
    // The data is flushed before the close, and a failed close counts as a failed save, because
    // some file systems report a write error only then.
    if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0 || !fd.reset()) {
        // Copied before unlink, which may change errno. The partly written file is then removed.
        const std::string error = std::strerror(errno);
        ::unlink(path.c_str());
        return error;
    }
    // The fsync above covers the file's content; its new name in the folder needs a flush of its
    // own.
    sync_folder(path.parent_path());
    return std::nullopt;
}

}  // namespace

namespace dialog {

std::vector<std::string> zenity_args(const DialogSpec& spec) {
    std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + spec.title};
    switch (spec.kind) {
    // chosen_paths splits at newlines, so zenity is told to use one instead of its default "|",
    // which can occur in file names.
    case DialogSpec::Kind::OpenMany: args.insert(args.end(), {"--multiple", "--separator=\n"}); break;
    case DialogSpec::Kind::Folder: args.push_back("--directory"); break;
    case DialogSpec::Kind::OpenOne: break;
    case DialogSpec::Kind::Save:
        // Joining folder and name preselects both; with no folder the bare file name remains.
        args.insert(args.end(), {"--save", "--confirm-overwrite", "--filename=" + (spec.folder / spec.file_name).string()});
        break;
    }
    // A trailing slash makes zenity open the folder rather than select it.
    if (spec.kind != DialogSpec::Kind::Save && !spec.folder.empty()) args.push_back("--filename=" + (spec.folder / "").string());
    for (const auto& [name, extensions] : spec.filters) args.push_back("--file-filter=" + name + " | " + patterns(extensions));
    return args;
}

std::vector<std::string> kdialog_args(const DialogSpec& spec) {
    std::string filter;
    for (const auto& [name, extensions] : spec.filters) {
        if (!filter.empty()) filter += '\n';
        // kdialog wants the patterns first: "*.m3u *.pls|Playlists", with a newline between
        // filters.
        filter += patterns(extensions) + "|" + name;
    }
    // Every path starts with "/" or ".": a file name such as "--help" never reads as an option.
    const std::filesystem::path folder = spec.folder.empty() ? "." : spec.folder;
    std::vector<std::string> args = {"kdialog", "--title", spec.title};
    switch (spec.kind) {
    case DialogSpec::Kind::OpenMany:
        args.insert(args.end(), {"--multiple", "--separate-output", "--getopenfilename", folder.string(), filter});
        break;
    case DialogSpec::Kind::Folder: args.insert(args.end(), {"--getexistingdirectory", folder.string()}); break;
    case DialogSpec::Kind::OpenOne: args.insert(args.end(), {"--getopenfilename", folder.string(), filter}); break;
    case DialogSpec::Kind::Save:
        args.insert(args.end(), {"--getsavefilename", (folder / spec.file_name).string(), filter});
        break;
    }
    return args;
}

std::vector<std::string> chosen_paths(std::string_view out) {
    std::vector<std::string> paths;
    while (!out.empty()) {
        // Without a final newline find gives npos, and min turns that into the end of the text, so
        // the last line is still read.
        const size_t end = std::min(out.find('\n'), out.size());
        std::string_view line = out.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) paths.emplace_back(line);
        // Skips the newline too, but never past the end. For "/a\n/b" it removes 3 characters,
        // then min(3, 2) = 2.
        out.remove_prefix(std::min(end + 1, out.size()));
    }
    return paths;
}

std::string timed_out_text(std::chrono::milliseconds limit) {
    return "The file dialog got no answer for " +
           std::to_string(std::chrono::duration_cast<std::chrono::minutes>(limit).count()) +
           " minutes and was closed.";
}

std::string save_extension(std::string_view file_name) {
    const size_t dot = file_name.rfind('.');
    // Only the part after the last dot counts: "mix.old.pls" gives "pls".
    return dot == std::string_view::npos ? "m3u8" : std::string(file_name.substr(dot + 1));
}

std::filesystem::path start_folder(const std::filesystem::path& last_used) {
    const char* home = std::getenv("HOME");
    // An unset HOME becomes an empty path, which is not absolute and so is passed over.
    for (const std::filesystem::path& folder : {last_used, std::filesystem::path(home ? home : "")}) {
        struct stat info {};
        if (folder.is_absolute() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return folder;
    }
    return {};
}

std::filesystem::path folder_of(const std::filesystem::path& chosen) {
    std::filesystem::path path = chosen.lexically_normal();
    // "/home/ann/Music/" first becomes "/home/ann/Music", so that the result is "/home/ann" and
    // not the chosen folder itself.
    if (!path.has_filename()) path = path.parent_path();  // a folder given with a trailing slash
    return path.parent_path();
}

}  // namespace dialog

// All that one dialog needs, moved into its thread so that nothing there refers to the caller's
// arguments. After selects what take_choice does with the paths. Place is an index into
// last_folders_, so a new value needs a larger array.
struct FileDialogs::Job {
    enum class After : uint8_t { Files, Folder, Cover, Save, Import };
    // Which remembered folder the dialog starts in: opening and adding media share one, and
    // importing and exporting play lists another.
    enum class Place : uint8_t { Media, Folder, Playlists, Cover };
    DialogSpec spec;
    After after = After::Files;
    Place place = Place::Media;
    bool add = false;
    SaveContent content;
};

FileDialogs::~FileDialogs() {
    // Must come before the join, which could otherwise wait for the user until the time limit.
    end();
    if (thread_.joinable()) thread_.join();
}

void FileDialogs::open_files(bool add) {
    start({{DialogSpec::Kind::OpenMany, add ? "Add to the queue" : "Open", media_filters, {}, {}}, Job::After::Files,
           Job::Place::Media, add, {}});
}

void FileDialogs::add_folder() {
    start({{DialogSpec::Kind::Folder, "Add a folder to the library", {}, {}, {}}, Job::After::Folder, Job::Place::Folder,
           true, {}});
}

void FileDialogs::import_playlist() {
    start({{DialogSpec::Kind::OpenMany, "Import a playlist", {{"Playlists", {"m3u", "m3u8", "pls"}}}, {}, {}},
           Job::After::Import, Job::Place::Playlists, true, {}});
}

void FileDialogs::choose_cover() {
    start({{DialogSpec::Kind::OpenOne, "Choose a cover picture", {{"Pictures", {"jpg", "jpeg", "png"}}}, {}, {}},
           Job::After::Cover, Job::Place::Cover, false, {}});
}

void FileDialogs::save_file(std::string file_name, SaveContent content) {
    // Taken before file_name is moved into the spec below.
    const std::string extension = dialog::save_extension(file_name);
    start({{DialogSpec::Kind::Save, "Save", {{"Playlist", {extension}}}, std::move(file_name), {}}, Job::After::Save,
           Job::Place::Playlists, false, std::move(content)});
}

// Gives one result per call in the order sent, so a caller empties the queue by calling until it
// gets none. It waits for the mutex but not for a dialog.
std::optional<DialogResult> FileDialogs::poll() {
    std::lock_guard lock(mutex_);
    if (results_.empty()) return std::nullopt;
    DialogResult result = std::move(results_.front());
    results_.pop_front();
    return result;
}

void FileDialogs::end() {
    // Set before the signal, so that show does not go on to the second program when the first one
    // ends. The test for a positive pid matters: kill with 0 would signal the host's own process
    // group.
    ending_.store(true);
    // The whole group: a dialog script's own children would otherwise keep its output open.
    if (const pid_t pid = child_.load(); pid > 0) ::kill(-pid, SIGTERM);
}

void FileDialogs::start(Job job) {
    // The exchange tests and claims the flag in one step, so two callers cannot both pass. ending_
    // is tested first, which leaves busy_ untouched after end.
    if (ending_.load() || busy_.exchange(true)) return;
    // The thread of the last dialog has finished (the flag was clear); collect it.
    if (thread_.joinable()) thread_.join();
    try {
        thread_ = std::thread([this, job = std::move(job)]() mutable { run_job(std::move(job)); });
    } catch (const std::system_error&) {
        // No thread will run to clear the flag, so it is released here; otherwise every later
        // dialog would be dropped.
        busy_.store(false);
    }
}

void FileDialogs::send(DialogResult result) {
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(result));
}

// Runs on the dialog thread and blocks until the program ends. kdialog is tried only if zenity
// could not be started; a cancelled zenity does not lead to a second dialog.
FileDialogs::Shown FileDialogs::show(const DialogSpec& spec) {
    bool started = false;
    for (auto args : {dialog::zenity_args(spec), dialog::kdialog_args(spec)}) {
        if (ending_.load()) return {};
        const auto finished = child::run(args, child_, &ending_, limit_);
        // Not installed (no start, or the shell's "command not found" code): the next program.
        if (!finished || finished->exit_code == 127) continue;
        started = true;
        // Tested before the exit code, so that a timeout gives its message and does not pass for a
        // cancel.
        if (finished->timed_out) return {{}, dialog::timed_out_text(limit_)};
        // A non-zero exit code is taken as a cancel: no paths and no message.
        if (finished->exit_code != 0 || ending_.load()) return {};
        return {dialog::chosen_paths(finished->out), std::nullopt};
    }
    if (!started) return {{}, std::string(dialog::missing_programs_text)};
    return {};
}

void FileDialogs::run_job(Job job) {
    ::pthread_setname_np(::pthread_self(), "kwz-dialog");
    auto& last_folder = last_folders_[static_cast<size_t>(job.place)];
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock, so that the folder check below can be slow without holding up
        // poll.
        job.spec.folder = last_folder;
    }
    // Checked here, off the main thread: the remembered folder may sit on a slow or gone disk.
    job.spec.folder = dialog::start_folder(job.spec.folder);
    Shown shown = show(job.spec);
    if (shown.status) send(dialog::StatusText{std::move(*shown.status)});
    if (!shown.paths.empty()) {
        // The first path stands for the whole choice: after "/home/ann/Music/a.mp3" the next
        // dialog of this place starts in "/home/ann/Music". A relative path leaves the remembered
        // folder unchanged.
        if (const std::filesystem::path chosen = shown.paths.front(); chosen.is_absolute()) {
            std::lock_guard lock(mutex_);
            last_folder = dialog::folder_of(chosen);
        }
        take_choice(job, shown.paths);
    }
    // Cleared last, once the results are queued: a caller that sees busy() turn false finds them
    // with poll, and the join in start waits only for the thread to exit.
    busy_.store(false);
}

// chosen must not be empty, since front is used throughout; run_job checks this before the call.
void FileDialogs::take_choice(const Job& job, const std::vector<std::string>& chosen) {
    switch (job.after) {
    case Job::After::Files:
    case Job::After::Import: {
        std::vector<std::filesystem::path> paths(chosen.begin(), chosen.end());
        send(dialog::PickedFiles{std::move(paths), job.add, job.after == Job::After::Import});
        break;
    }
    case Job::After::Folder:
        send(dialog::PickedFolder{chosen.front()});
        break;
    case Job::After::Cover: {
        const std::filesystem::path path = chosen.front();
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        // Tested before reading so that the user gets a reason. The same limit goes to the read
        // below, which covers a size that could not be found or a file that has grown since.
        if (!ec && size > cover_limit) {
            send(dialog::StatusText{"That picture is bigger than 8 MB. Pick a smaller one, or shrink it first."});
            break;
        }
        auto source = FileSource::open(path);
        if (!source) break;
        if (auto bytes = source::read_whole_file(std::move(*source), cover_limit))
            send(dialog::PickedCover{file_name_text(path), std::move(*bytes)});
        break;
    }
    case Job::After::Save:
        // The content is made only now, because it may depend on the chosen path. The callback
        // runs on the dialog thread, so whatever it captures must be usable there.
        if (const auto failure = save_to(chosen.front(), job.content(chosen.front())))
            send(dialog::StatusText{"Couldn't save the file (" + *failure +
                                    "). Check that the folder is still there and that you can write to it, then "
                                    "try again."});
        else
            send(dialog::StatusText{"Saved " + file_name_text(chosen.front())});
        break;
    }
}

}  // namespace kwz::host
