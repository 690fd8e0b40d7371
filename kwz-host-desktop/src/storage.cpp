#include "kwz-host-desktop/src/storage.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kwz-core/src/regular_file.h"
#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/fd.h"
#include "kwz-host-desktop/src/file_edits.h"
#include "kwz-host-desktop/src/file_identity.h"
#include "kwz-host-desktop/src/folder_owner.h"
#include "kwz-host-desktop/src/install_env.h"
#include "kwz-host-desktop/src/kept_copies.h"
#include "kwz-host-desktop/src/source.h"
#include "kwz-host-desktop/src/temp_files.h"

namespace kwz::host::storage {
namespace fs = std::filesystem;
namespace {

constexpr size_t max_whole_name = 120;
constexpr std::string_view not_owner_text = "another Sonderquay window owns the data folder";
constexpr size_t hashed_prefix = 100;
constexpr std::string_view bin_suffix = ".bin";

uint64_t fnv1a64(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char ch : bytes) {
        hash ^= static_cast<uint8_t>(ch);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

void append_hex(std::string& out, uint64_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0xF]);
}

std::string error_text(int errnum) { return io_error_text(std::error_code(errnum, std::generic_category())); }

std::string pid_text() { return std::to_string(::getpid()); }

constexpr std::string_view temp_suffix = ".tmp";
constexpr size_t temp_random = 6;  // the characters mkostemps puts in place of "XXXXXX"

// A temporary beside `stem` under a fresh name made exclusively, so nothing left or planted
// under a name of its own (a link, a pipe) is opened or written through.
std::expected<std::pair<Fd, fs::path>, std::string> exclusive_temporary(const fs::path& stem, mode_t mode) {
    std::string name = stem.string() + "." + std::string(temp_random, 'X') + std::string(temp_suffix);
    Fd fd(::mkostemps(name.data(), static_cast<int>(temp_suffix.size()), O_CLOEXEC));
    if (!fd) return std::unexpected(error_text(errno));
    if (::fchmod(fd.get(), mode) != 0) {
        const int failure = errno;
        ::unlink(name.c_str());
        return std::unexpected(error_text(failure));
    }
    return std::pair{std::move(fd), fs::path(std::move(name))};
}

std::optional<fs::path> data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".local/share";
    return std::nullopt;
}

// A folder only this user can enter: a real directory (not a link), owned by us, closed to
// everyone else. A folder of ours with wider rights is closed.
bool make_private(const fs::path& dir) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

fs::path temp_base() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : base;
}

std::string per_user_name() { return "sonderquay-" + std::to_string(::geteuid()); }

// The per-user temporary folder, or, when another user took its name first, a fresh one.
fs::path own_temp_folder() {
    if (auto dir = private_temp_folder()) return *dir;
    std::string fresh = (temp_base() / (per_user_name() + "-XXXXXX")).string();
    if (::mkdtemp(fresh.data())) return fresh;
    return temp_base() / per_user_name();
}

// Whether a resolved folder is the folder a path was given in, or lies below it. A link in
// a user's folder may point anywhere; only files that really lie in that folder are
// rewritten.
bool lies_in(const fs::path& resolved_folder, const fs::path& given_folder) {
    std::error_code ec;
    const fs::path base = fs::canonical(given_folder.empty() ? fs::path(".") : given_folder, ec);
    if (ec) return false;
    return std::mismatch(base.begin(), base.end(), resolved_folder.begin(), resolved_folder.end()).first == base.end();
}

fs::path key_path(const Storage& storage, std::string_view key) { return storage.dir() / key_file_name(key); }

// "NAME." + six letters or digits + ".tmp": the names exclusive_temporary makes.
bool is_left_temporary(std::string_view name) {
    if (!name.ends_with(temp_suffix)) return false;
    name.remove_suffix(temp_suffix.size());
    if (name.size() < temp_random + 2 || name[name.size() - temp_random - 1] != '.') return false;
    const std::string_view random = name.substr(name.size() - temp_random);
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

// The open does not wait, so that a pipe in the folder cannot hang the program.
std::optional<std::vector<uint8_t>> read_whole(const fs::path& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

namespace {

// Where a damaged value of the key is copied: a copy of the same bytes kept earlier (then
// `kept`), else the first free numbered name, else the last one, which is replaced.
struct CopyPlace {
    fs::path path;
    bool kept = false;
};

CopyPlace copy_place(const fs::path& dir, std::string_view key, std::span<const uint8_t> bytes) {
    const std::string base = key_file_name(key) + ".bad";
    std::optional<fs::path> free;
    fs::path place;
    for (int n = 1; n <= max_kept_copies; ++n) {
        place = dir / (n == 1 ? base : base + std::to_string(n));
        struct stat st;
        if (::lstat(place.c_str(), &st) != 0) {
            if (!free) free = place;
            continue;
        }
        if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != bytes.size()) continue;
        const auto held = read_whole(place);
        if (held && std::ranges::equal(*held, bytes)) return {place, true};
    }
    return {free.value_or(place)};
}

FileStamp stamp_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_size), int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

fs::path data_dir(const CliOptions& options) {
    if (options.data_dir) return *options.data_dir;
    if (auto home = data_home()) return *home / "sonderquay" / "data";
    return own_temp_folder();
}

// The shared temporary folder is writable by everyone, so a fixed name there could be
// created first by another user: it is used only when proven private.
std::expected<fs::path, std::string> private_temp_folder() {
    const fs::path dir = temp_base() / per_user_name();
    if ((::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && make_private(dir)) return dir;
    return std::unexpected(dir.string() + " is not a private folder of this user");
}

std::string key_file_name(std::string_view key) {
    std::string name;
    for (const char ch : key) {
        const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                           ch == '-' || ch == '_';
        if (plain) {
            name.push_back(ch);
        } else {
            name.push_back('%');
            append_hex(name, static_cast<uint8_t>(ch), 2);
        }
    }
    if (name.size() > max_whole_name) {
        name.resize(hashed_prefix);
        name.push_back('-');
        append_hex(name, fnv1a64(key), 16);
    }
    return name + std::string(bin_suffix);
}

std::optional<std::string> file_key(std::string_view file_name) {
    if (!file_name.ends_with(bin_suffix)) return std::nullopt;
    file_name.remove_suffix(bin_suffix.size());
    std::string key;
    for (size_t i = 0; i < file_name.size(); ++i) {
        if (file_name[i] != '%') {
            key.push_back(file_name[i]);
            continue;
        }
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(file_name.data() + i + 1,
                                               file_name.data() + std::min(i + 3, file_name.size()), value, 16);
        if (ec != std::errc() || end != file_name.data() + i + 3) return std::nullopt;
        key.push_back(static_cast<char>(value));
        i += 2;
    }
    // A hashed name decodes to a prefix of its key, which is named otherwise.
    if (key_file_name(key) != std::string(file_name) + std::string(bin_suffix)) return std::nullopt;
    return key;
}

std::optional<std::vector<uint8_t>> read_key(const Storage& storage, std::string_view key) {
    return read_whole(key_path(storage, key));
}

std::expected<void, std::string> write_key(const Storage& storage, std::string_view key,
                                           std::span<const uint8_t> bytes) {
    if (auto written = write_key_file(storage, key_file_name(key), bytes); !written)
        return std::unexpected(std::move(written.error()));
    return {};
}

namespace {

// The flush makes sure the rename never publishes bytes that are not on the disk yet; the
// caller flushes the folder, so that the rename lasts. With a storage, its owner is asked once
// more just before the rename, as the flush may take seconds: a window that lost the folder
// meanwhile leaves the file as the folder's new owner wrote it (gives false). Without one the
// file is the owner's own record.
std::expected<bool, std::string> replace_unflushed(const fs::path& file, std::span<const uint8_t> bytes,
                                                   const Storage* owned = nullptr) {
    auto opened = exclusive_temporary(fs::path(file).replace_extension(), 0644);
    if (!opened) return std::unexpected(opened.error());
    auto& [fd, temp] = *opened;
    const bool written = write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    const int failure = errno;
    const bool closed = fd.reset();
    if (closed && written && owned && !owned->writable()) {
        ::unlink(temp.c_str());
        return false;
    }
    if (!closed || !written || ::rename(temp.c_str(), file.c_str()) != 0) {
        const int reason = written ? errno : failure;
        ::unlink(temp.c_str());
        return std::unexpected(error_text(reason));
    }
    return true;
}

// What a write of one key did to the folder.
enum class KeyWrite : uint8_t { Changed, Unchanged, Withheld };

// write_key_file but for the folder's flush.
std::expected<KeyWrite, std::string> write_key_unflushed(const Storage& storage, std::string_view file_name,
                                                         std::span<const uint8_t> bytes) {
    if (!storage.writable()) return KeyWrite::Withheld;
    const fs::path path = storage.dir() / file_name;
    if (bytes.empty()) {
        if (::unlink(path.c_str()) == 0) return KeyWrite::Changed;
        if (errno == ENOENT) return KeyWrite::Unchanged;
        return std::unexpected(error_text(errno));
    }
    std::error_code ec;
    if (!storage.dir().empty()) fs::create_directories(storage.dir(), ec);
    if (ec) return std::unexpected(io_error_text(ec));
    const auto replaced = replace_unflushed(path, bytes, &storage);
    if (!replaced) return std::unexpected(replaced.error());
    return *replaced ? KeyWrite::Changed : KeyWrite::Withheld;
}

}  // namespace

std::expected<KeyWritten, std::string> write_key_file(const Storage& storage, std::string_view file_name,
                                                      std::span<const uint8_t> bytes) {
    const auto written = write_key_unflushed(storage, file_name, bytes);
    if (!written) return std::unexpected(written.error());
    if (*written == KeyWrite::Changed) sync_folder(storage.dir());
    return *written == KeyWrite::Withheld ? KeyWritten::Withheld : KeyWritten::Written;
}

std::vector<std::string> write_key_files(const Storage& storage,
                                         const std::map<std::string, std::vector<uint8_t>>& values, std::string* why) {
    std::vector<std::string> failed;
    bool changed = false, withheld = false;
    for (const auto& [name, bytes] : values) {
        if (!bytes.empty() && read_whole(storage.dir() / name) == bytes) continue;
        // Once the folder is not this instance's, the others wait with it: asking again for
        // each of thousands would try to take the lock again as often.
        const auto written = withheld ? KeyWrite::Withheld : write_key_unflushed(storage, name, bytes);
        if (written && *written != KeyWrite::Withheld) {
            changed = changed || *written == KeyWrite::Changed;
            continue;
        }
        failed.push_back(name);
        withheld = written.has_value();
        if (why) *why = withheld ? std::string(withheld_text) : written.error();
    }
    if (changed) sync_folder(storage.dir());
    return failed;
}

std::expected<void, std::string> replace_whole(const fs::path& file, std::span<const uint8_t> bytes) {
    if (auto replaced = replace_unflushed(file, bytes); !replaced) return std::unexpected(replaced.error());
    sync_folder(file.parent_path());
    return {};
}

std::expected<void, std::string> write_key(const Storage& storage, std::string_view key, std::string_view bytes) {
    return write_key(storage, key, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::map<std::string, std::vector<uint8_t>> read_key_files(const Storage& storage, std::string_view prefix,
                                                           uint64_t limit) {
    std::string start = key_file_name(prefix);
    start.resize(start.size() - bin_suffix.size());
    std::map<std::string, std::vector<uint8_t>> values;
    DIR* dir = ::opendir(storage.dir().c_str());
    if (!dir) return values;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(start) || !name.ends_with(bin_suffix)) continue;
        if (auto bytes = core::read_regular_file(storage.dir() / name, limit)) values.emplace(name, std::move(*bytes));
    }
    ::closedir(dir);
    return values;
}

std::expected<fs::path, std::string> keep_rejected(const Storage& storage, std::string_view key,
                                                  std::span<const uint8_t> bytes) {
    if (!storage.writable()) return std::unexpected(std::string(not_owner_text));
    const auto [copy, kept] = copy_place(storage.dir(), key, bytes);
    if (kept) return copy;
    auto opened = exclusive_temporary(copy, 0600);
    if (!opened) return std::unexpected(opened.error());
    auto& [fd, temp] = *opened;
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.reset() ||
        ::rename(temp.c_str(), copy.c_str()) != 0) {
        const int failure = errno;
        ::unlink(temp.c_str());
        return std::unexpected(error_text(failure));
    }
    sync_folder(storage.dir());
    return copy;
}

void remove_left_temporaries(const fs::path& data_dir) {
    DIR* dir = ::opendir(data_dir.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st;
        if (is_left_temporary(entry->d_name) && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stamp_of(st);
}

constexpr std::string_view read_only_text =
    "the folder or the file is read-only (change its permissions, or copy it somewhere you can write)";

namespace {

constexpr std::string_view changed_text = "the file changed while it was being edited, so it was left alone";
constexpr std::string_view put_back_text =
    "an earlier edit of the file had been cut short: it was put back as it was before, and this edit was not written";

std::string write_failure(int failure) {
    if (failure == EACCES || failure == EPERM) return std::string(read_only_text);
    if (failure == EEXIST) return "another program is saving this file right now";
    return "writing failed (" + error_text(failure) + "); check that the drive is connected and has room";
}

constexpr std::string_view other_owner_text =
    "the file belongs to another user: it could only be rewritten in place, and an edit of it cut short there could "
    "not be put back";

bool changed_since(const fs::path& file, const std::optional<FileStamp>& seen) {
    return seen && file_stamp(file) != seen;
}

std::expected<void, std::string> rewrite_in_place(const HeldFile& file, std::span<const uint8_t> bytes) {
    // A copy of another user's file is never trusted to put it back.
    if (file.st.st_uid != ::geteuid()) return std::unexpected(std::string(other_owner_text));
    // Through the file that was locked and checked: one another program put under its name
    // since is left alone.
    const auto fd = open_held_for_writing(file);
    if (!fd) return std::unexpected(fd.error() != 0 ? write_failure(fd.error()) : std::string(changed_text));
    if (auto written = write_in_place(fd->get(), file.path, bytes); !written)
        return std::unexpected(write_failure(written.error()));
    return {};
}

// The caller's lock on the file, or one had here without waiting.
std::expected<const EditLock*, std::string> edit_lock(const fs::path& resolved, const EditLock* held,
                                                      std::optional<EditLock>& own) {
    if (held && (held->path() != resolved || !held->still_names())) return std::unexpected(std::string(changed_text));
    if (held) return held;
    auto lock = lock_for_edit(resolved, std::chrono::milliseconds(0));
    if (!lock) return std::unexpected(lock.error().busy ? lock.error().text : "the file cannot be found (" + lock.error().text + ")");
    return &own.emplace(std::move(*lock));
}

}  // namespace

std::expected<void, std::string> replace_file(const fs::path& path, std::span<const uint8_t> bytes,
                                              const std::optional<FileStamp>& seen, const EditLock* held) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::unexpected("the file cannot be found (" + io_error_text(ec) + ")");
    struct stat st;
    if (::stat(resolved.c_str(), &st) != 0) return std::unexpected("the file cannot be found (" + error_text(errno) + ")");
    if (!S_ISREG(st.st_mode)) return std::unexpected("it is not a file");
    // The rename below ignores the file's own permissions: a file this user may not write
    // stays as it is, even in a folder they may write (and one nobody may write, even for root).
    if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0)
        return std::unexpected(std::string(read_only_text));
    const fs::path folder = resolved.parent_path();
    if (folder.empty() || folder == resolved) return std::unexpected("the file has no folder");
    if (!lies_in(folder, path.parent_path())) return std::unexpected("the file links to a place outside its folder");

    std::optional<EditLock> own;
    const auto lock = edit_lock(resolved, held, own);
    if (!lock) return std::unexpected(lock.error());
    if (::fstat((*lock)->fd(), &st) != 0) return std::unexpected(write_failure(errno));
    remove_stale_temporaries(folder);
    if (changed_since(resolved, seen)) return std::unexpected(std::string(changed_text));
    // The bytes were made from what a rewrite cut short had left, unless the caller readied
    // the file first: the file is put back, and they are not written.
    const HeldFile file{resolved, (*lock)->fd(), st};
    const auto met = settle_copies_of(file);
    if (auto refusal = refusal_of(met)) return std::unexpected(std::move(*refusal));
    if (std::ranges::any_of(met, [](const SettledCopy& c) { return c.outcome == Settled::PutBack; }))
        return std::unexpected(std::string(put_back_text));
    // A new file would part this name from the file's other names.
    if (st.st_nlink > 1) return rewrite_in_place(file, bytes);
    const std::string name = core::utf8_lossy(resolved.filename().native());
    auto fd = create_temporary(folder, name);
    if (!fd) return std::unexpected(write_failure(fd.error()));
    const fs::path temp = folder / temp_name_for(name);
    // A new file without the old one's owner, ACLs or attributes would change who may use it.
    if (!copy_identity(resolved, st, fd->get())) {
        ::unlink(temp.c_str());
        return rewrite_in_place(file, bytes);
    }
    const bool written = write_all(fd->get(), bytes) && ::fsync(fd->get()) == 0;
    if (written && changed_since(resolved, seen)) {
        ::unlink(temp.c_str());
        return std::unexpected(std::string(changed_text));
    }
    if (written && ::rename(temp.c_str(), resolved.c_str()) == 0) {
        sync_folder(folder);
        return {};
    }
    const int failure = errno;
    ::unlink(temp.c_str());
    return std::unexpected(write_failure(failure));
}

std::expected<void, std::string> check_writable(const fs::path& folder) {
    const fs::path test = folder / (".sonderquay-write-test-" + pid_text());
    Fd fd(::open(test.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) {
        fd.reset();
        ::unlink(test.c_str());
        return {};
    }
    std::string message = errno == EACCES || errno == EPERM || errno == EROFS
                              ? "Sonderquay may only read this folder"
                              : "this folder cannot be written (" + error_text(errno) + ")";
    if (probe_environment().flatpak) {
        message += ". The Flatpak has read access only here: grant write access with flatpak override --user "
                   "--filesystem=" + folder.string() + " " + std::string(app_id);
    } else {
        message += ".";
    }
    return std::unexpected(message);
}

}  // namespace kwz::host::storage

namespace kwz::host {

bool Storage::writable() const { return !owner_ || owner_->may_write(); }

std::optional<std::string> Storage::read_only_notice() const { return owner_ ? owner_->notice() : std::nullopt; }

uint32_t Storage::losses() const {
    if (!owner_) return 0;
    owner_->keep_up();
    return owner_->losses();
}

}  // namespace kwz::host
