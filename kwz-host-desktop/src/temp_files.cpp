#include "kwz-host-desktop/src/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>


namespace kwz::host::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view marker = ".kwz-";
constexpr std::string_view suffix = ".tmp";

}  // namespace

bool is_temp_name(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(suffix)) return false;
    name.remove_suffix(suffix.size());
    const size_t at = name.rfind(marker);
    if (at == std::string_view::npos || at < 2) return false;
    const std::string_view pid = name.substr(at + marker.size());
    return !pid.empty() && std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// Removes the temporary when no writer holds its lock. The lock is kept while the name is
// removed, so a writer that created the file but had not locked it yet sees it is gone. Only
// this user's temporaries are removed: a file of another under such a name is theirs.
void remove_if_stale(int dir_fd, const char* name) {
    const Fd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid())
        return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    if (still_named(dir_fd, name, fd.get())) ::unlinkat(dir_fd, name, 0);
}

// Waits for the lock; a file system without locks still gets its file written.
void lock(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

}  // namespace

bool still_named(int dir_fd, const char* name, int fd) {
    struct stat named, open;
    return ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string temp_name_for(std::string_view file_name) {
    std::string name = ".";
    name += file_name;
    name += marker;
    name += std::to_string(::getpid());
    name += suffix;
    return name;
}

void remove_stale_temporaries(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir))
        if (is_temp_name(entry->d_name)) remove_if_stale(::dirfd(dir), entry->d_name);
    ::closedir(dir);
}

std::expected<Fd, int> create_temporary(const fs::path& folder, std::string_view file_name) {
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(errno);
    const std::string name = temp_name_for(file_name);
    // Two rounds: one more after a cleaner removed the file between its creation and the lock.
    for (int round = 0; round < 2; ++round) {
        Fd fd(::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST && round == 0) {
            remove_if_stale(dir.get(), name.c_str());
            continue;
        }
        if (!fd) return std::unexpected(errno);
        lock(fd.get());
        if (still_named(dir.get(), name.c_str(), fd.get())) return fd;
    }
    return std::unexpected(EEXIST);
}

}  // namespace kwz::host::storage
