#pragma once
// The data folder: one small file per storage key, each replaced whole. Also the two file
// operations used when the program writes into the user's own folders.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-host-desktop/src/cli.h"

namespace kwz::host {

class FolderOwner;

// The handle to the data folder. It holds no open files and no cache: every call goes to
// the file system, and the folder is created by the first write.
class Storage {
public:
    explicit Storage(std::filesystem::path dir) : dir_(std::move(dir)) {}
    const std::filesystem::path& dir() const { return dir_; }
    // Whether this instance may write the folder now: always, unless its owner says otherwise.
    // While another instance owns the folder, this one writes nothing there: its writes
    // succeed without touching the disk, so it never overwrites that instance's files.
    bool writable() const;
    // Why this instance writes nothing to the folder, for the window; none while it writes.
    std::optional<std::string> read_only_notice() const;
    // How many times this instance began to write the folder again after writing nothing there
    // (its files gone with the lock file, or the whole folder, and the folder taken again; or
    // saves held back until the record of its take was written); a new count means that what
    // it held is to be written anew. Looks at the folder first, as each frame does. 0 without
    // an owner.
    uint32_t losses() const;
    // Who decides the three above; copies of this storage share it.
    void set_owner(std::shared_ptr<FolderOwner> owner) { owner_ = std::move(owner); }

private:
    std::filesystem::path dir_;
    std::shared_ptr<FolderOwner> owner_;
};

namespace storage {

// "--data-dir" when given, else $XDG_DATA_HOME (or ~/.local/share) joined with
// "sonderquay/data"; without a home, a private per-user folder in the temporary folder.
std::filesystem::path data_dir(const CliOptions& options);

// A per-user folder in the temporary folder that only this user can enter, created when
// missing; an error when the name is taken by anything else.
std::expected<std::filesystem::path, std::string> private_temp_folder();

// Escapes every byte outside A-Z, a-z, 0-9, "-" and "_" as %xx; escaped keys longer than
// 120 bytes keep 100 bytes plus "-" and a hash of the whole key. Ends in ".bin".
std::string key_file_name(std::string_view key);

// The stored bytes, or nothing when the key is absent or cannot be read.
std::optional<std::vector<uint8_t>> read_key(const Storage& storage, std::string_view key);

// Replaces the stored bytes through a temporary file and a rename, then makes the rename
// durable; a failed write keeps the old value and says why. Empty bytes delete the key (a
// key that is not there counts as deleted). A read-only storage writes nothing; its owner is
// asked again just before the rename, so a write under way when another instance took the
// folder leaves that instance's file as it is.
std::expected<void, std::string> write_key(const Storage& storage, std::string_view key,
                                           std::span<const uint8_t> bytes);
std::expected<void, std::string> write_key(const Storage& storage, std::string_view key, std::string_view bytes);
// The same for the key whose file name (see key_file_name) is given, saying whether the bytes
// were written or held back, this storage being read-only now: a writer that must not lose
// them keeps them for when it may write again.
enum class KeyWritten : uint8_t { Written, Withheld };
std::expected<KeyWritten, std::string> write_key_file(const Storage& storage, std::string_view file_name,
                                                      std::span<const uint8_t> bytes);
// The same for many keys, each value by its key's file name: each file is flushed before its
// rename as above, and the folder once after the last. A key whose file holds its bytes
// already is left as it is. Gives the file names of the keys that could not be written, those
// a read-only storage held back among them, and `why` the last of them was not (withheld_text
// for one held back).
std::vector<std::string> write_key_files(const Storage& storage,
                                         const std::map<std::string, std::vector<uint8_t>>& values,
                                         std::string* why = nullptr);
inline constexpr std::string_view withheld_text = "this window may not write the data folder";

// The key a file of the data folder holds (see key_file_name); none for a name shortened with
// a hash, or one no key has.
std::optional<std::string> file_key(std::string_view file_name);

// The values of the keys that begin with `prefix`, each by its key's file name, those longer
// than `limit` bytes left out: for keys of which the program holds no other copy, to be
// written back through write_key_file into a folder that lost its files.
std::map<std::string, std::vector<uint8_t>> read_key_files(const Storage& storage, std::string_view prefix,
                                                           uint64_t limit);

// The same replacing, for a file of the data folder that is not a key, without asking the
// folder's owner: the owner's own record, written while it decides who writes.
std::expected<void, std::string> replace_whole(const std::filesystem::path& file, std::span<const uint8_t> bytes);

// The whole of a regular file, read without waiting; nothing for anything else or when it
// cannot be read.
std::optional<std::vector<uint8_t>> read_whole(const std::filesystem::path& file);

// Copies a stored value that its reader refused beside the key's file as "<file>.bad", so
// the next write of the key loses nothing. A later damage of the key is copied to
// "<file>.bad2" and so on up to `max_kept_copies`, the first copies never replaced: past
// that, the newest copy makes room. A copy of the very same bytes serves again. Gives the
// copy's path; a storage that may not write the folder makes no copy and says so.
inline constexpr int max_kept_copies = 5;
std::expected<std::filesystem::path, std::string> keep_rejected(const Storage& storage, std::string_view key,
                                                               std::span<const uint8_t> bytes);

// Removes the temporaries ("NAME." + six letters or digits + ".tmp") that writes of keys and
// copies cut short (a kill between the write and the rename) left in a folder of the data
// folder. Only for the folder's owner, the one instance that writes there, before it writes.
void remove_left_temporaries(const std::filesystem::path& data_dir);

// What a file was when it was read. A replace given one refuses when the file no longer
// matches it, so that a change another program made meanwhile is not lost.
struct FileStamp {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// The stamp of the file a path names (links followed); nothing when it cannot be looked at.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

class EditLock;

// Replaces an existing file's contents through a temporary file and a rename, never leaving
// it half written, and the new file keeps the old one's owner, group, mode, ACLs and extended
// attributes. A file with other names, or one whose owner or attributes a new file could not
// get, is rewritten in place instead (see write_in_place), unless it belongs to another user.
// A file this user may not write is refused even where the folder allows the rename. The
// write holds the file locked against our other writers: the caller's lock (see
// ready_for_edit), else one had at once. An in-place rewrite of the file that was cut short
// is put back first and the bytes are refused, having been made from what it left. The error
// is a sentence for the user.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                              const std::optional<FileStamp>& seen = std::nullopt,
                                              const EditLock* held = nullptr);

// Whether a new file can be created in the folder; the error is a sentence for the user.
std::expected<void, std::string> check_writable(const std::filesystem::path& folder);

}  // namespace storage
}  // namespace kwz::host
