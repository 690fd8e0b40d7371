#pragma once
// A folder deeper than the longest path the system opens (PATH_MAX). Its whole path is
// refused, so it is made, filled, entered and removed a step at a time through descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kwz::host::test {

class DeepFolder {
public:
    // Folders of 200-byte names under `base` until the whole path is over PATH_MAX.
    explicit DeepFolder(const std::filesystem::path& base) : path_(base) {
        fds_.push_back(::open(base.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
        while (path_.native().size() < PATH_MAX + 100) {
            ::mkdirat(fds_.back(), step.c_str(), 0755);
            fds_.push_back(::openat(fds_.back(), step.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
            path_ /= step;
        }
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;
    ~DeepFolder() {
        for (size_t i = 1; i < fds_.size(); ++i) ::close(fds_[i]);
        remove_in(fds_[0], step);
        ::close(fds_[0]);
    }

    // Its whole path, which a shell reaches a folder at a time ("cd -P" for each part).
    const std::filesystem::path& path() const { return path_; }
    // Copies the file at `from` into it as `name`, "folder/file" making the folder; false
    // when it could not.
    bool put(const std::string& name, const std::filesystem::path& from) const {
        int at = fds_.back();
        std::string file = name;
        if (const size_t slash = name.find('/'); slash != std::string::npos) {
            ::mkdirat(at, name.substr(0, slash).c_str(), 0755);
            file = name.substr(slash + 1);
            at = ::openat(at, name.substr(0, slash).c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        }
        std::ifstream in(from, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int fd = ::openat(at, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        if (fd >= 0) ::close(fd);
        if (at != fds_.back()) ::close(at);
        return written;
    }
    // Makes it this process's working folder.
    bool enter() const { return ::fchdir(fds_.back()) == 0; }

private:
    static void remove_in(int parent, const std::string& name) {
        if (::unlinkat(parent, name.c_str(), 0) == 0) return;
        const int fd = ::openat(parent, name.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        std::vector<std::string> names;
        if (DIR* dir = ::fdopendir(::dup(fd))) {
            while (const dirent* e = ::readdir(dir))
                if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.push_back(e->d_name);
            ::closedir(dir);
        }
        for (const auto& n : names) remove_in(fd, n);
        ::close(fd);
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }

    inline static const std::string step = std::string(200, 'd');
    std::filesystem::path path_;
    std::vector<int> fds_;  // from `base` down to the deepest folder
};

}  // namespace kwz::host::test
