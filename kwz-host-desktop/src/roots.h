#pragma once
// The library's root folders as the host keeps them, the walks that list the media in each
// root on threads of their own, the folders proposed on a first run, and the two operations
// that touch a root's files directly (writing an edited file back, checking writability).
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-host-desktop/src/kept_copies.h"

namespace kwz::host {

namespace storage {
struct ReadyFile;
}

// "dir:" and the folder's path as text.
std::string root_key(const std::filesystem::path& folder);

struct ListedFile {
    std::string path;  // full path as text
    std::string rel;   // relative to the root, components joined with "/"
    uint64_t size = 0;
    uint64_t mtime_ms = 0;  // since 1970; 0 for earlier times
    friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

// A file the walk found with the copy an in-place rewrite cut short had left beside it, or
// marked by one in another folder.
struct CutShortEdit {
    enum class Outcome : uint8_t {
        PutBack,     // the file was put back as it was before
        LeftAsItIs,  // the file was changed since: left as it is, the copy removed
        Failed,      // it could not be put back
    };
    std::string rel;
    Outcome outcome = Outcome::PutBack;
    std::string failure;  // why, when Failed
};

// What the user is told of a copy that was met: none for one beside a whole file.
std::optional<CutShortEdit::Outcome> told_outcome(storage::Settled settled);

struct RootListing {
    std::string key;
    std::string name;  // the root's last component, or the whole path without one
    std::vector<ListedFile> files;
    // False when the root itself could not be read (unplugged, missing, no access): the
    // empty list then says nothing about what the root holds.
    bool readable = false;
    std::vector<CutShortEdit> cut_short;
};

// Bounds of one walk; tests lower them.
struct WalkLimits {
    uint32_t max_depth = 24;  // the root is depth 0
    uint64_t max_folders = 200'000;
    uint64_t max_files = 500'000;
};

namespace roots {

// Lists the media, playlist and picture files below the folder, depth first in byte order
// of the names. Never fails: what cannot be read is left out. A file whose in-place rewrite
// was cut short is put back before it is listed.
RootListing scan_root(const std::filesystem::path& folder, const WalkLimits& limits = {});

}  // namespace roots

class LibraryRoots {
public:
    LibraryRoots();

    // Stores the folder without walking it; a new key sets roots_changed.
    void insert(const std::filesystem::path& folder);
    // Stores the folder and walks it.
    void add(const std::filesystem::path& folder);
    // As add, only when the path names an existing folder (following links).
    bool add_folder(const std::filesystem::path& folder);
    // Walks a root again; an unknown "dir:" key walks the folder it names.
    void rescan(std::string_view key);
    // Removes the root; an unknown key changes nothing. A running walk still delivers.
    void forget(std::string_view key);
    // The oldest finished listing not yet taken.
    std::optional<RootListing> poll_walks();
    // Whether a walk started has not yet been taken by poll_walks: it runs, or its listing waits.
    bool walks_pending() const;
    // The folders whose walks run, once per walk, in the order they started.
    std::vector<std::filesystem::path> walks_running() const;

    // The folders in key order.
    std::vector<std::filesystem::path> folders() const;

    bool roots_changed = false;
    std::optional<std::string> note;  // from the default-folder step, kept for the user
    WalkLimits limits;

private:
    // Shared with the walker threads, which only push; outlives the roots while walks run.
    struct Channel {
        std::mutex mutex;
        std::deque<RootListing> listings;
        size_t untaken = 0;  // walks started whose listing poll_walks has not handed out
        std::vector<std::filesystem::path> running;  // folders of the walks not yet done
    };

    void walk(std::filesystem::path folder);

    std::shared_ptr<Channel> channel_;
    std::map<std::string, std::filesystem::path, std::less<>> roots_;  // ordered by the key's bytes
};

namespace roots {

struct DefaultFolder {
    std::string name;  // last component, or "Folder"
    std::string path;
    uint8_t is_video = 0;
    friend bool operator==(const DefaultFolder&, const DefaultFolder&) = default;
};

struct DefaultFolders {
    std::vector<DefaultFolder> folders;
    std::optional<std::string> note;
};

// The user's music and video folders (from $HOME and user-dirs.dirs), leaving out folders
// too broad to be a library.
DefaultFolders default_library_folders();

// The XDG_<NAME>_DIR value of a user-dirs.dirs text, with "$HOME" expanded; none when the
// entry is absent or not of the form "$HOME/..." or "/...". The last entry wins.
std::optional<std::string> user_dir(std::string_view text, std::string_view name, std::string_view home);

// Whether the folder is the home folder, one of its ancestors, a file-system root or a
// system folder.
bool is_refused_folder(const std::filesystem::path& candidate, const std::filesystem::path& home);

// Outcomes of write requests until the library takes them.
struct RootWrites {
    uint32_t last_id = 0;
    std::map<uint32_t, std::optional<std::string>> outcomes;  // none for success
};

// Replaces an existing file of the root with the bytes at once; gives the id its outcome
// is stored under. A file readied for the edit (see ready_for_edit) is written under its
// lock, and left alone when it changed since it was stamped.
uint32_t write_file_in_root(RootWrites& writes, std::string_view key, std::string_view rel,
                            std::span<const uint8_t> bytes, const storage::ReadyFile* ready = nullptr);

// The stored outcome, removed; none when nothing is stored under the id.
std::optional<std::optional<std::string>> take_write_result(RootWrites& writes, uint32_t id);

// None when a new file can be made in the root's folder, else a message for the user.
std::optional<std::string> check_root_writable(std::string_view key);

}  // namespace roots
}  // namespace kwz::host
