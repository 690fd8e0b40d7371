#include "kwz-host-desktop/src/kept_copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "kwz-core/src/regular_file.h"
#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/file_ranges.h"
#include "kwz-host-desktop/src/temp_files.h"

namespace kwz::host::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view copy_gone = "the copy of its old bytes is gone";

std::string errno_text(int error) { return std::generic_category().message(error); }

// A name for a kept copy that no file in the folder has yet.
std::optional<fs::path> free_copy_name(const fs::path& folder, const std::string& name) {
    constexpr int max_copies = 100;
    for (int n = 1; n <= max_copies; ++n) {
        std::string candidate = "." + name + ".kwz-" + std::to_string(::getpid());
        if (n > 1) candidate += '.' + std::to_string(n);
        candidate += ".orig";
        const fs::path path = folder / candidate;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
    }
    return std::nullopt;
}

// Writes the hash of every block of the new file to the copy, where the hashes start.
bool write_hashes(int copy_fd, const CopyHeader& h, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> out;
    out.reserve(kPieceSize);
    uint64_t written = kCopyHeaderSize;
    for (uint64_t at = 0; at < h.new_size;) {
        const uint64_t end = h.block_end(at);
        const uint64_t hash = block_hash(bytes.subspan(at, end - at));
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(hash >> (8 * i)));
        at = end;
        if (out.size() + 8 > kPieceSize || at == h.new_size) {
            if (!write_at(copy_fd, out, written)) return false;
            written += out.size();
            out.clear();
        }
    }
    return true;
}

// The block hashes of a copy, read in order.
class HashReader {
public:
    explicit HashReader(int copy_fd) : fd_(copy_fd) {}
    std::optional<uint64_t> next() {
        if (pos_ == buffer_.size()) {
            buffer_.resize(64 * 1024);
            ssize_t got;
            do got = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(at_));
            while (got < 0 && errno == EINTR);
            if (got < 8) return std::nullopt;
            buffer_.resize(static_cast<size_t>(got) / 8 * 8);
            at_ += buffer_.size();
            pos_ = 0;
        }
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | buffer_[pos_ + static_cast<size_t>(i)];
        pos_ += 8;
        return value;
    }

private:
    int fd_;
    uint64_t at_ = kCopyHeaderSize;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
};

// What the file is now, next to the rewrite its copy records.
enum class FileState : uint8_t { Untouched, Finished, CutShort, Other };

// Lengths the file can have had at any moment of the rewrite or of a put-back: the old and
// the new one, and while a file grew, a page boundary between them.
bool possible_length(const CopyHeader& h, uint64_t size) {
    if (size == h.old_size || size == h.new_size) return true;
    return h.new_size > h.old_size && size > h.old_size && size < h.new_size && size % kBlockSize == 0;
}

// Judges the file block by block: each must hold its new bytes (by its hash) or its old ones
// (the copy's, or outside the range the rewrite covers, the new ones again).
class Judge {
public:
    Judge(int copy_fd, const CopyHeader& h, uint64_t size)
        : copy_fd_(copy_fd), h_(h), hashes_(copy_fd), all_new_(size == h.new_size), all_old_(size == h.old_size) {}

    // Takes the next block, starting at `at`; false once the file is no state the rewrite
    // could have left, or a read failed.
    bool block(std::span<const uint8_t> bytes, uint64_t at) {
        bool is_new = false;
        if (at < h_.new_size) {
            const auto hash = hashes_.next();
            if (!hash) return fail();
            is_new = block_hash(bytes) == *hash;
        }
        bool is_old = false;
        if (at >= h_.first && at < h_.old_end()) {
            // A new block is compared only while the file may still be the old one.
            if (!is_new || all_old_) {
                kept_.resize(bytes.size());
                if (!read_at(copy_fd_, kept_, h_.old_bytes_at() + at - h_.first)) return fail();
                is_old = std::ranges::equal(kept_, bytes);
            }
        } else {
            is_old = is_new && at < h_.old_size;
        }
        all_new_ &= is_new;
        all_old_ &= is_old;
        return is_new || is_old || !(other_ = true);
    }

    std::expected<FileState, std::string> state(bool read) const {
        if (other_) return FileState::Other;
        if (!read) return std::unexpected(errno_text(error_ ? error_ : errno));
        if (all_new_) return FileState::Finished;
        return all_old_ ? FileState::Untouched : FileState::CutShort;
    }

private:
    bool fail() {
        error_ = errno ? errno : EIO;
        return false;
    }

    int copy_fd_;
    const CopyHeader& h_;
    HashReader hashes_;
    bool all_new_, all_old_, other_ = false;
    int error_ = 0;
    std::vector<uint8_t> kept_;
};

std::expected<FileState, std::string> judge(int fd, uint64_t size, int copy_fd, const CopyHeader& h) {
    if (!possible_length(h, size)) return FileState::Other;
    Judge judge(copy_fd, h, size);
    const bool read = for_each_piece(fd, 0, size, [&](std::span<const uint8_t> piece, uint64_t piece_at) {
        for (uint64_t at = piece_at, end; at < piece_at + piece.size(); at = end) {
            end = h.block_end(at);
            if (!judge.block(piece.subspan(at - piece_at, end - at), at)) return false;
        }
        return true;
    });
    return judge.state(read);
}

std::optional<FileMark> read_mark(int fd) {
    std::array<char, 4200> value{};
    const ssize_t got = ::fgetxattr(fd, kMarkAttribute, value.data(), value.size());
    if (got <= 0) return std::nullopt;
    return parse_mark(std::string_view(value.data(), static_cast<size_t>(got)));
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

FileId id_of(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

// Removes the mark when it names this copy (of status `copy_st`): by the identity it records,
// or in a mark of an older build, by what its path names.
void unmark_for(int fd, const struct stat& copy_st) {
    const auto mark = read_mark(fd);
    if (!mark) return;
    struct stat named;
    const bool names_it = mark->copy_id ? *mark->copy_id == id_of(copy_st)
                                        : ::lstat(mark->copy.c_str(), &named) == 0 && same_file(named, copy_st);
    if (names_it) unmark(fd);
}

// A copy opened, trusted and locked; or what became of it otherwise.
struct OpenCopy {
    Fd fd;
    struct stat st {};
    CopyHeader header;
};

std::optional<CopyHeader> header_of(int copy_fd, const struct stat& st) {
    std::array<uint8_t, kCopyHeaderSize> head{};
    if (!read_at(copy_fd, head, 0)) return std::nullopt;
    return parse_copy_header(head, static_cast<uint64_t>(st.st_size));
}

// Only a copy this user made can be put back: a regular file with one name, owned by us,
// that no one else may write. Given the file it must be of, a copy of another is Foreign
// before its lock is tried. A copy is named only once whole, so its header can be read
// unlocked; it is read again under the lock, which its writer may have marked finished.
std::expected<OpenCopy, Settled> open_copy(int dir_fd, const std::string& name, const struct stat* of_file = nullptr) {
    OpenCopy copy;
    copy.fd = Fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!copy.fd) return std::unexpected(errno == ENOENT ? Settled::Dropped : Settled::Foreign);
    struct stat& st = copy.st;
    if (::fstat(copy.fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
        (st.st_mode & 022) != 0)
        return std::unexpected(Settled::Foreign);
    if (of_file) {
        const auto header = header_of(copy.fd.get(), st);
        if (!header || header->inode != static_cast<uint64_t>(of_file->st_ino) || st.st_dev != of_file->st_dev)
            return std::unexpected(Settled::Foreign);
    }
    if (::flock(copy.fd.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(Settled::Busy);
    if (!still_named(dir_fd, name.c_str(), copy.fd.get())) return std::unexpected(Settled::Dropped);
    const auto header = header_of(copy.fd.get(), st);
    if (!header) return std::unexpected(Settled::Foreign);
    copy.header = *header;
    return copy;
}

// The name in the folder of the regular file with this inode: the one given when it is,
// else any.
std::optional<std::string> name_of_inode(int dir_fd, const std::string& named, const struct stat& copy_st,
                                         uint64_t inode) {
    const auto is_it = [&](const char* name) {
        struct stat st;
        return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
               st.st_dev == copy_st.st_dev && st.st_ino == inode;
    };
    if (!named.empty() && is_it(named.c_str())) return named;
    const int listed = ::dup(dir_fd);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0) ::close(listed);
        return std::nullopt;
    }
    ::rewinddir(dir);
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_ino == inode && is_it(entry->d_name)) {
            found = entry->d_name;
            break;
        }
    ::closedir(dir);
    return found;
}

// Settles the open copy against the held file.
SettledCopy settle_with(OpenCopy copy, const fs::path& copy_path, const HeldFile& file, std::string file_name) {
    SettledCopy out{std::move(file_name), Settled::Foreign, {}};
    // The copy must be this user's and the file's owner's alike.
    if (file.st.st_uid != copy.st.st_uid) return out;
    const int copy_fd = copy.fd.get();
    KeptCopy kept(std::move(copy.fd), copy_path, copy.header);
    // A finished rewrite's file is the user's to change: only its copy goes.
    const auto state = copy.header.finished ? std::expected<FileState, std::string>(FileState::Finished)
                                            : judge(file.fd, static_cast<uint64_t>(file.st.st_size), copy_fd, copy.header);
    if (!state) {
        out.outcome = Settled::Failed;
        out.failure = state.error();
        return out;
    }
    if (*state == FileState::CutShort) {
        const auto writable = open_held_for_writing(file);
        if (!writable || !kept.put_back(writable->get())) {
            out.outcome = Settled::Failed;
            const int error = writable ? errno : writable.error();
            out.failure = error != 0 ? errno_text(error) : "the file was replaced meanwhile";
            return out;
        }
    }
    unmark_for(file.fd, copy.st);
    kept.discard();
    out.outcome = *state == FileState::CutShort ? Settled::PutBack
                  : *state == FileState::Other  ? Settled::LeftAsItIs
                                                : Settled::Dropped;
    return out;
}

// Settles the copy of that name in the open folder against the held file; Foreign when it is
// not the held file's copy.
SettledCopy settle_held(int dir_fd, const fs::path& folder, const std::string& name, const HeldFile& file) {
    auto copy = open_copy(dir_fd, name, &file.st);
    const std::string file_name = core::utf8_lossy(file.path.filename().native());
    if (!copy) return {file_name, copy.error(), {}};
    return settle_with(std::move(*copy), folder / name, file, file_name);
}

Fd open_folder(const fs::path& folder) { return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

std::vector<std::string> copy_names(const fs::path& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (kept_copy_of(entry->d_name)) names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// Settles the copy the held file's mark names in a folder other than `except` (its own,
// whose copies were met already). A mark whose copy is gone is said once: the file may have
// been cut short, and nothing is left to put it back.
std::optional<SettledCopy> settle_mark(const HeldFile& file, const struct stat& except) {
    const auto mark = read_mark(file.fd);
    if (!mark || mark->inode != static_cast<uint64_t>(file.st.st_ino)) return std::nullopt;
    const fs::path copy(mark->copy);
    const Fd dir = open_folder(copy.parent_path());
    struct stat dir_st;
    const bool there = dir && ::fstat(dir.get(), &dir_st) == 0;
    struct stat copy_st;
    if (there && ::fstatat(dir.get(), copy.filename().c_str(), &copy_st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (same_file(dir_st, except)) return std::nullopt;
        SettledCopy settled = settle_held(dir.get(), copy.parent_path(), copy.filename().native(), file);
        if (settled.outcome == Settled::Foreign) return std::nullopt;
        return settled;
    }
    unmark(file.fd);
    return SettledCopy{core::utf8_lossy(file.path.filename().native()), Settled::Failed, std::string(copy_gone)};
}

}  // namespace

std::expected<Fd, int> open_held_for_writing(const HeldFile& file) {
    const auto opened = core::open_regular_file(file.path, O_RDWR);
    if (!opened) return std::unexpected(opened.error().error);
    Fd fd(*opened);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (!same_file(st, file.st)) return std::unexpected(0);
    return fd;
}

bool KeptCopy::put_back(int file_fd) const {
    const uint64_t kept = header_.old_end() - header_.first;
    struct stat st;
    // A file that grew loses what lies past its old end first, so no block is ever half old.
    if (::fstat(file_fd, &st) != 0) return false;
    if (static_cast<uint64_t>(st.st_size) > header_.old_size && ::ftruncate(file_fd, static_cast<off_t>(header_.old_size)) != 0)
        return false;
    const uint64_t from = header_.old_bytes_at();
    return copy_range(fd_.get(), file_fd, from, from + kept, header_.first) &&
           ::ftruncate(file_fd, static_cast<off_t>(header_.old_size)) == 0 && ::fsync(file_fd) == 0;
}

void KeptCopy::mark(int file_fd) const {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return;
    const std::string text = mark_text({header_.inode, path_.native(), id_of(st)});
    if (::fsetxattr(file_fd, kMarkAttribute, text.data(), text.size(), 0) == 0) ::fsync(file_fd);
}

bool KeptCopy::finish() {
    const std::array<uint8_t, 1> flag{1};
    if (!write_at(fd_.get(), flag, kFinishedAt) || ::fsync(fd_.get()) != 0) return false;
    header_.finished = true;
    return true;
}

void KeptCopy::discard() {
    ::unlink(path_.c_str());
    sync_folder(path_.parent_path());
    fd_.reset();
}

void unmark(int file_fd) {
    if (::fremovexattr(file_fd, kMarkAttribute) == 0) ::fsync(file_fd);
}

std::expected<KeptCopy, int> keep_copy(int fd, const struct stat& st, const fs::path& path, const InPlaceRewrite& rewrite) {
    const fs::path folder = path.parent_path();
    const std::string temp_for = core::utf8_lossy(path.filename().native());
    auto temp = create_temporary(folder, temp_for);
    if (!temp) return std::unexpected(temp.error());
    const fs::path temp_path = folder / temp_name_for(temp_for);
    const CopyHeader header{static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size), rewrite.first,
                            rewrite.end, rewrite.bytes.size()};
    // The copy is named after the file's own bytes, so that it leads back to that name.
    const auto kept = free_copy_name(folder, path.filename().native());
    if (!kept) errno = EEXIST;
    const uint64_t old_at = header.old_bytes_at();
    if (!kept || !write_at(temp->get(), header_bytes(header), 0) || !write_hashes(temp->get(), header, rewrite.bytes) ||
        !copy_range(fd, temp->get(), header.first, header.old_end(), old_at) || ::fsync(temp->get()) != 0 ||
        ::rename(temp_path.c_str(), kept->c_str()) != 0) {
        const int error = errno;
        ::unlink(temp_path.c_str());
        return std::unexpected(error);
    }
    sync_folder(folder);
    return KeptCopy(std::move(*temp), *kept, header);
}

SettledCopy settle_kept_copy(const fs::path& folder, std::string_view copy_name) {
    const std::string name(copy_name);
    SettledCopy out{std::string(kept_copy_of(copy_name).value_or("")), Settled::Foreign, {}};
    const Fd dir = open_folder(folder);
    if (out.file_name.empty() || !dir) return out;
    auto copy = open_copy(dir.get(), name);
    if (!copy) {
        out.outcome = copy.error();
        return out;
    }
    const auto file_name = name_of_inode(dir.get(), out.file_name, copy->st, copy->header.inode);
    if (!file_name) {
        // No name of the file is left here: a name elsewhere still carries its mark.
        KeptCopy(std::move(copy->fd), folder / name, copy->header).discard();
        out.outcome = Settled::Dropped;
        return out;
    }
    const fs::path file = folder / *file_name;
    const auto opened = core::open_regular_file(file, O_RDONLY | O_NOFOLLOW);
    if (!opened) {
        out.outcome = Settled::Failed;
        out.failure = opened.error().text();
        return out;
    }
    const Fd fd(*opened);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || st.st_ino != copy->header.inode) {
        out.outcome = Settled::Busy;  // replaced meanwhile: the next walk meets it again
        return out;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        out.outcome = Settled::Busy;
        return out;
    }
    return settle_with(std::move(*copy), folder / name, HeldFile{file, fd.get(), st}, core::utf8_lossy(*file_name));
}

std::vector<SettledCopy> settle_copies_of(const HeldFile& file) {
    const fs::path folder = file.path.parent_path();
    std::vector<SettledCopy> met;
    const Fd dir = open_folder(folder);
    struct stat dir_st{};
    if (!dir || ::fstat(dir.get(), &dir_st) != 0) return met;
    for (const std::string& name : copy_names(folder)) {
        SettledCopy settled = settle_held(dir.get(), folder, name, file);
        if (settled.outcome != Settled::Foreign) met.push_back(std::move(settled));
    }
    if (auto marked = settle_mark(file, dir_st)) met.push_back(std::move(*marked));
    return met;
}

std::optional<SettledCopy> settle_marked_file(const fs::path& path, const struct stat& st, const struct stat& folder_st) {
    std::array<char, 1> probe{};
    if (::getxattr(path.c_str(), kMarkAttribute, probe.data(), 0) < 0) return std::nullopt;
    const auto opened = core::open_regular_file(path, O_RDONLY);
    if (!opened) return std::nullopt;
    const Fd fd(*opened);
    struct stat now;
    if (::fstat(fd.get(), &now) != 0 || !same_file(now, st) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return std::nullopt;
    return settle_mark(HeldFile{path, fd.get(), now}, folder_st);
}

}  // namespace kwz::host::storage
