// One walk of a library root: depth first, entries in byte order of their names.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <utility>

#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/kept_copies.h"
#include "kwz-host-desktop/src/roots.h"
#include "kwz-host-desktop/src/temp_files.h"

namespace kwz::host {

std::optional<CutShortEdit::Outcome> told_outcome(storage::Settled settled) {
    using Outcome = CutShortEdit::Outcome;
    switch (settled) {
        case storage::Settled::PutBack: return Outcome::PutBack;
        case storage::Settled::LeftAsItIs: return Outcome::LeftAsItIs;
        case storage::Settled::Failed: return Outcome::Failed;
        default: return std::nullopt;
    }
}

namespace roots {
namespace {

constexpr std::array<std::string_view, 9> skipped_folders = {
    "node_modules", "target", "__pycache__", "lost+found", "$recycle.bin", "system volume information",
    "site-packages", "venv", "vendor"};

constexpr std::array<std::string_view, 21> listed_extensions = {
    "mp3", "mp2", "ogg", "oga", "wav", "m4a", "m4b", "aac", "mka", "mp4", "m4v",
    "mkv", "flac", "opus", "webm", "jpg", "jpeg", "png", "m3u", "m3u8", "pls"};

bool is_skipped_folder(std::string_view name) {
    if (name.starts_with('.')) return true;
    return std::ranges::find(skipped_folders, core::ascii_lower(name)) != skipped_folders.end();
}

bool is_listed_file(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
    return std::ranges::find(listed_extensions, core::ascii_lower(name.substr(dot + 1))) != listed_extensions.end();
}

uint64_t mtime_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return uint64_t(st.st_mtim.tv_sec) * 1000 + uint64_t(st.st_mtim.tv_nsec) / 1'000'000;
}

enum class Kind { Folder, File, Other };

Kind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return Kind::Folder;
    if (S_ISREG(mode)) return Kind::File;
    return Kind::Other;
}

// The kind as the listing gives it; links (and file systems that do not say) cost a stat
// of what they lead to.
Kind entry_kind(const dirent& entry, const std::string& path) {
    if (entry.d_type == DT_DIR) return Kind::Folder;
    if (entry.d_type == DT_REG) return Kind::File;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return Kind::Other;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return Kind::Other;
    return kind_of(st.st_mode);
}

std::string join(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (!out.ends_with('/')) out += '/';
    return out.append(name);
}

struct Entry {
    std::string name;
    Kind kind;
};

// The entries of an open folder, or none when it cannot be opened.
std::optional<std::vector<Entry>> list_folder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<Entry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), entry_kind(*entry, join(folder, name))});
    }
    ::closedir(dir);
    // std::string compares as unsigned bytes, shorter first on a common prefix.
    std::ranges::sort(entries, {}, &Entry::name);
    return entries;
}

class Walk {
public:
    explicit Walk(const WalkLimits& limits) : limits_(limits) {}

    // Gives whether the folder could be read.
    bool folder(const std::string& path, const std::string& rel, uint32_t depth) {
        if (depth > limits_.max_depth || folders_read_ >= limits_.max_folders || full()) return false;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        // A link back to an ancestor would list the same files again at every level.
        const std::pair id{st.st_dev, st.st_ino};
        if (std::ranges::find(ancestors_, id) != ancestors_.end()) return false;
        ++folders_read_;
        const auto entries = list_folder(path);
        if (!entries) return false;
        ancestors_.push_back(id);
        tidy(path, rel, *entries);
        for (const auto& entry : *entries) {
            if (full()) break;
            const std::string child = join(path, entry.name);
            if (entry.kind == Kind::Folder && !is_skipped_folder(entry.name))
                folder(child, rel + entry.name + "/", depth + 1);
            else if (entry.kind == Kind::File && is_listed_file(entry.name))
                file(child, rel, entry.name, st);
        }
        ancestors_.pop_back();
        return true;
    }

    std::vector<ListedFile> take_files() { return std::move(files_); }
    std::vector<CutShortEdit> take_cut_short() { return std::move(cut_short_); }

private:
    bool full() const { return files_.size() >= limits_.max_files; }

    void file(const std::string& path, const std::string& rel, const std::string& name, const struct stat& folder_st) {
        struct stat st;
        // Only regular files: a pipe or device with a media name would block whoever opens it.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        // Another name of the file may have been edited in another folder, its copy kept there.
        if (st.st_nlink > 1)
            if (auto settled = storage::settle_marked_file(path, st, folder_st)) {
                tell(rel, std::move(*settled));
                if (::stat(path.c_str(), &st) != 0) return;
            }
        files_.push_back({core::utf8_lossy(path), core::utf8_lossy(rel + name), uint64_t(st.st_size), mtime_ms(st)});
    }

    // Before the folder's files are listed, so that they are listed as they are put back:
    // the copies of rewrites cut short are settled, the temporaries of killed writes removed.
    void tidy(const std::string& folder, const std::string& rel, const std::vector<Entry>& entries) {
        bool temporaries = false;
        for (const auto& entry : entries) {
            if (entry.kind != Kind::File) continue;
            if (storage::kept_copy_of(entry.name)) tell(rel, storage::settle_kept_copy(folder, entry.name));
            temporaries |= storage::is_temp_name(entry.name);
        }
        if (temporaries) storage::remove_stale_temporaries(folder);
    }

    void tell(const std::string& rel, storage::SettledCopy settled) {
        if (const auto outcome = told_outcome(settled.outcome))
            cut_short_.push_back({core::utf8_lossy(rel + settled.file_name), *outcome, std::move(settled.failure)});
    }

    const WalkLimits& limits_;
    std::vector<ListedFile> files_;
    std::vector<CutShortEdit> cut_short_;
    uint64_t folders_read_ = 0;
    std::vector<std::pair<dev_t, ino_t>> ancestors_;
};

std::string root_name(const std::filesystem::path& folder) {
    std::filesystem::path trimmed = folder;
    while (!trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
    return core::utf8_lossy((trimmed.has_filename() ? trimmed.filename() : folder).native());
}

}  // namespace

RootListing scan_root(const std::filesystem::path& folder, const WalkLimits& limits) {
    Walk walk(limits);
    std::string base = folder.native();
    while (base.size() > 1 && base.ends_with('/')) base.pop_back();
    const bool readable = walk.folder(base, "", 0);
    return {root_key(folder), root_name(folder), walk.take_files(), readable, walk.take_cut_short()};
}

}  // namespace roots
}  // namespace kwz::host
