#include "kwz-host-desktop/src/kept_copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "kwz-core/src/regular_file.h"
#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/file_ranges.h"
#include "kwz-host-desktop/src/temp_files.h"

namespace kwz::host::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view marker = ".kwz-";
constexpr std::string_view suffix = ".orig";
constexpr std::array<uint8_t, 8> magic = {'K', 'W', 'Z', 'C', 1, 0, 0, 0};  // and the version
static_assert(kCopyHeaderSize == magic.size() + 6 * 8);

// How long after its copy was written a rewrite may still have been writing the file: a
// minute, and a second for every MiB of the copy and of the bytes written, as on the slowest
// drives. A file changed later than that was changed by someone else since.
int64_t allowance_ns(const CopyHeader& h) {
    const uint64_t mib = ((h.old_end() - h.first) >> 20) + ((h.end - h.first) >> 20);
    return (60 + static_cast<int64_t>(std::min<uint64_t>(mib, uint64_t{1} << 24))) * 1'000'000'000;
}

int64_t mtime_ns(const struct stat& st) { return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec; }

// A quick 64-bit hash of bytes given in pieces whose lengths, but the last one's, are
// multiples of 8; each piece goes on from the hash of those before.
uint64_t hash_piece(std::span<const uint8_t> bytes, uint64_t hash = 0x6b777a2d636f7079ULL) {
    constexpr uint64_t k1 = 0x9E3779B97F4A7C15ULL, k2 = 0xC2B2AE3D27D4EB4FULL;
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        hash = std::rotl(hash ^ (word * k1), 31) * k2;
    }
    for (; at < bytes.size(); ++at) hash = std::rotl(hash ^ bytes[at], 31) * k2;
    return hash;
}

std::array<uint8_t, kCopyHeaderSize> header_bytes(const CopyHeader& h) {
    std::array<uint8_t, kCopyHeaderSize> out{};
    std::copy(magic.begin(), magic.end(), out.begin());
    size_t at = magic.size();
    for (const uint64_t value : {h.inode, h.old_size, h.first, h.end, h.new_size, h.new_hash})
        for (int i = 0; i < 8; ++i) out[at++] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

// The header of an open copy of `size` bytes, as parse_copy_header gives it.
std::optional<CopyHeader> read_header(int fd, uint64_t size) {
    std::array<uint8_t, kCopyHeaderSize> head{};
    if (size < head.size() || !read_at(fd, head, 0)) return std::nullopt;
    return parse_copy_header(head, size);
}

// A name for a kept copy that no file in the folder has yet.
std::optional<fs::path> free_copy_name(const fs::path& folder, const std::string& name) {
    constexpr int max_copies = 100;
    for (int n = 1; n <= max_copies; ++n) {
        std::string candidate = "." + name + std::string(marker) + std::to_string(::getpid());
        if (n > 1) candidate += '.' + std::to_string(n);
        candidate += suffix;
        const fs::path path = folder / candidate;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
    }
    return std::nullopt;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// What the file is now, next to what the rewrite its copy records would have made of it.
enum class FileState : uint8_t { Replaced, Finished, Untouched, ChangedSince, CutShort };

bool hashes_as_new(int fd, const CopyHeader& h) {
    uint64_t hash = hash_piece({});
    const bool read = for_each_piece(fd, h.first, h.end, [&](std::span<const uint8_t> piece, uint64_t) {
        hash = hash_piece(piece, hash);
        return true;
    });
    return read && hash == h.new_hash;
}

bool holds_copy(int fd, int copy_fd, const CopyHeader& h) {
    std::vector<uint8_t> kept;
    return for_each_piece(fd, h.first, h.old_end(), [&](std::span<const uint8_t> piece, uint64_t at) {
        kept.resize(piece.size());
        return read_at(copy_fd, kept, at - h.first + kCopyHeaderSize) && std::ranges::equal(piece, kept);
    });
}

FileState state_of(int fd, const struct stat& st, int copy_fd, const struct stat& copy_st, const CopyHeader& h) {
    if (st.st_ino != h.inode || st.st_dev != copy_st.st_dev) return FileState::Replaced;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size == h.new_size && hashes_as_new(fd, h)) return FileState::Finished;
    if (size == h.old_size && holds_copy(fd, copy_fd, h)) return FileState::Untouched;
    if (mtime_ns(st) > mtime_ns(copy_st) + allowance_ns(h)) return FileState::ChangedSince;
    return FileState::CutShort;
}

// Puts the old bytes back over the file that the copy is of; why not, on failure.
std::optional<std::string> restore(const KeptCopy& copy, int copy_fd, const fs::path& file) {
    // Stamped again first, so that a put-back cut short in its turn still reads as one.
    ::futimens(copy_fd, nullptr);
    ::fsync(copy_fd);
    const auto opened = core::open_regular_file(file, O_RDWR | O_NOFOLLOW);
    if (!opened) return opened.error().text();
    const Fd fd(*opened);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || st.st_ino != copy.header().inode) return std::string("the file was replaced meanwhile");
    if (!copy.put_back(fd.get())) return errno_text(errno);
    return std::nullopt;
}

// The copy's file, opened to be looked at: nothing when it is not there as a regular file
// (replaced), or why it cannot be read.
std::expected<std::optional<Fd>, std::string> open_copied_file(const fs::path& file) {
    const auto opened = core::open_regular_file(file, O_RDONLY | O_NOFOLLOW);
    if (opened) return Fd(*opened);
    const int error = opened.error().error;
    if (error == 0 || error == ENOENT || error == ELOOP || error == ENOTDIR) return std::nullopt;
    return std::unexpected(opened.error().text());
}

// What the file that the locked copy is of is now; why that cannot be told, when it cannot be read.
std::expected<FileState, std::string> judge(const fs::path& file, int copy_fd, const struct stat& copy_st,
                                            const CopyHeader& h) {
    const auto opened = open_copied_file(file);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return FileState::Replaced;
    struct stat st;
    if (::fstat((*opened)->get(), &st) != 0) return std::unexpected(errno_text(errno));
    return state_of((*opened)->get(), st, copy_fd, copy_st, h);
}

}  // namespace

std::optional<CopyHeader> parse_copy_header(std::span<const uint8_t> head, uint64_t copy_size) {
    if (head.size() < kCopyHeaderSize || copy_size < kCopyHeaderSize || !std::equal(magic.begin(), magic.end(), head.begin()))
        return std::nullopt;
    std::array<uint64_t, 6> values{};
    for (size_t v = 0; v < values.size(); ++v)
        for (size_t i = 8; i > 0; --i) values[v] = values[v] << 8 | head[magic.size() + v * 8 + i - 1];
    const CopyHeader h{values[0], values[1], values[2], values[3], values[4], values[5]};
    const bool sound = h.first <= h.end && h.end <= h.new_size && h.first <= h.old_size &&
                       copy_size - kCopyHeaderSize == h.old_end() - h.first;
    return sound ? std::optional(h) : std::nullopt;
}

bool KeptCopy::put_back(int file_fd) const {
    const uint64_t kept = header_.old_end() - header_.first;
    return copy_range(fd_.get(), file_fd, kCopyHeaderSize, kCopyHeaderSize + kept, header_.first) &&
           ::ftruncate(file_fd, static_cast<off_t>(header_.old_size)) == 0 && ::fsync(file_fd) == 0;
}

void KeptCopy::discard() {
    ::unlink(path_.c_str());
    sync_folder(path_.parent_path());
    fd_.reset();
}

std::expected<KeptCopy, int> keep_copy(int fd, const struct stat& st, const fs::path& path, const InPlaceRewrite& rewrite) {
    const fs::path folder = path.parent_path();
    const std::string temp_for = core::utf8_lossy(path.filename().native());
    auto temp = create_temporary(folder, temp_for);
    if (!temp) return std::unexpected(temp.error());
    const fs::path temp_path = folder / temp_name_for(temp_for);
    const CopyHeader header{static_cast<uint64_t>(st.st_ino),
                            static_cast<uint64_t>(st.st_size),
                            rewrite.first,
                            rewrite.end,
                            rewrite.bytes.size(),
                            hash_piece(rewrite.bytes.subspan(rewrite.first, rewrite.end - rewrite.first))};
    // The copy is named after the file's own bytes, so that it leads back to that name.
    const auto kept = free_copy_name(folder, path.filename().native());
    if (!kept) errno = EEXIST;
    if (!kept || !write_at(temp->get(), header_bytes(header), 0) ||
        !copy_range(fd, temp->get(), header.first, header.old_end(), kCopyHeaderSize) || ::fsync(temp->get()) != 0 ||
        ::rename(temp_path.c_str(), kept->c_str()) != 0) {
        const int error = errno;
        ::unlink(temp_path.c_str());
        return std::unexpected(error);
    }
    sync_folder(folder);
    return KeptCopy(std::move(*temp), *kept, header);
}

std::optional<std::string_view> kept_copy_of(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(suffix)) return std::nullopt;
    name = name.substr(1, name.size() - 1 - suffix.size());
    const size_t at = name.rfind(marker);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::string_view number = name.substr(at + marker.size());
    if (const size_t dot = number.find('.'); dot != std::string_view::npos) {
        if (!all_digits(number.substr(dot + 1))) return std::nullopt;
        number = number.substr(0, dot);
    }
    if (!all_digits(number)) return std::nullopt;
    return name.substr(0, at);
}

SettledCopy settle_kept_copy(const fs::path& folder, std::string_view copy_name) {
    SettledCopy out{std::string(kept_copy_of(copy_name).value_or("")), Settled::Foreign, {}};
    const std::string name(copy_name);
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd fd(dir ? ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
    struct stat copy_st;
    if (out.file_name.empty() || !fd || ::fstat(fd.get(), &copy_st) != 0 || !S_ISREG(copy_st.st_mode) ||
        copy_st.st_nlink != 1)
        return out;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        out.outcome = Settled::Busy;
        return out;
    }
    if (!still_named(dir.get(), name.c_str(), fd.get())) {
        out.outcome = Settled::Dropped;  // settled by someone else meanwhile
        return out;
    }
    const auto header = read_header(fd.get(), static_cast<uint64_t>(copy_st.st_size));
    if (!header) return out;
    const int copy_fd = fd.get();
    KeptCopy copy(std::move(fd), folder / name, *header);
    const fs::path file = folder / out.file_name;
    const auto state = judge(file, copy_fd, copy_st, *header);
    const bool cut_short = state && *state == FileState::CutShort;
    auto failure = !state ? std::optional(state.error()) : cut_short ? restore(copy, copy_fd, file) : std::nullopt;
    if (failure) {
        out.outcome = Settled::Failed;
        out.failure = std::move(*failure);
        return out;
    }
    copy.discard();
    out.outcome = cut_short ? Settled::PutBack : Settled::Dropped;
    return out;
}

std::expected<bool, std::string> settle_copies_of(const fs::path& resolved) {
    const fs::path folder = resolved.parent_path();
    const std::string name = resolved.filename().native();
    std::vector<std::string> copies;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (kept_copy_of(entry->d_name) == name) copies.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    bool put_back = false;
    for (const std::string& copy : copies) {
        const SettledCopy settled = settle_kept_copy(folder, copy);
        if (settled.outcome == Settled::Busy) return std::unexpected(std::string("another program is saving this file right now"));
        if (settled.outcome == Settled::Failed)
            return std::unexpected("an earlier edit of it was cut short, and it could not be put back (" + settled.failure + ")");
        put_back |= settled.outcome == Settled::PutBack;
    }
    return put_back;
}

std::expected<bool, std::string> ready_for_edit(const fs::path& path) {
    if (const auto failure = core::not_a_regular_file(path)) {
        if (failure->error == 0) return std::unexpected(failure->text());
        return false;
    }
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) return false;
    return settle_copies_of(resolved);
}

}  // namespace kwz::host::storage
