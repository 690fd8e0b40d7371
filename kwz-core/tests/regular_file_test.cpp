// Opening and reading what must be a regular file: files open and block as usual afterwards;
// pipes, sockets, devices and folders are refused by name without the open ever waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kwz-core/src/regular_file.h"

namespace kwz::core {
namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string and not
        // a literal.
        std::string name = (fs::temp_directory_path() / "kwz-regular-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    // remove_all deletes symlinks without following them, so the link to /dev/null goes and the
    // device stays.
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

// A listening socket's name in the folder; the descriptor stays open with the test.
int bound_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminator. The zeroed struct and the one byte held back keep the path
    // null-terminated.
    path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

TEST(RegularFile, OpensFilesAndRefusesEverythingElseWithoutBlocking) {
    Folder folder;
    const fs::path dir = folder.path;
    {
        const int fd = ::open((dir / "song.mp3").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::write(fd, "abc", 3), 3);
        ::close(fd);
    }
    // Nothing opens the other end of this pipe, so a plain blocking open, for reading or for
    // writing, would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.mp3");
    // The table expects the pipe's message for this link: what counts is the target, not the link
    // itself.
    fs::create_symlink(dir / "pipe.mp3", dir / "link.mp3");
    fs::create_symlink("/dev/null", dir / "device.mp3");
    const int socket = bound_socket(dir / "socket.mp3");

    const struct {
        fs::path path;
        int flags;
        std::string failure;  // empty: opens
    } cases[] = {
        {dir / "song.mp3", O_RDONLY, ""},
        {dir / "song.mp3", O_RDWR, ""},
        {dir / "pipe.mp3", O_RDONLY, "it is a named pipe, not a file"},
        {dir / "pipe.mp3", O_WRONLY, "it is a named pipe, not a file"},
        {dir / "link.mp3", O_RDONLY, "it is a named pipe, not a file"},
        {dir / "folder.mp3", O_RDONLY, "it is a folder, not a file"},
        {dir / "device.mp3", O_RDWR, "it is a character device, not a file"},
        {dir / "socket.mp3", O_RDONLY, "it is a socket, not a file"},
        {dir / "missing.mp3", O_RDONLY, "No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto opened = open_regular_file(c.path, c.flags);
        // Both functions must agree: the look at the path gives the same reason as the failed
        // open, and nothing for a file that opens.
        const auto looked = not_a_regular_file(c.path);
        if (!c.failure.empty()) {
            ASSERT_FALSE(opened) << c.path;
            EXPECT_EQ(opened.error().text(), c.failure) << c.path;
            ASSERT_TRUE(looked) << c.path;
            EXPECT_EQ(looked->text(), c.failure) << c.path;
            continue;
        }
        ASSERT_TRUE(opened) << c.path << ": " << opened.error().text();
        EXPECT_FALSE(looked);
        // The caller gets a descriptor in blocking mode that is also closed on exec, so programs
        // started later do not inherit it.
        EXPECT_EQ(::fcntl(*opened, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_EQ(::fcntl(*opened, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        // One byte more than the file holds: the read stops at the end of the file after 3, and
        // the remaining zero ends the string for the comparison.
        char got[4] = {};
        EXPECT_EQ(::read(*opened, got, sizeof got), 3);
        EXPECT_STREQ(got, "abc");
        ::close(*opened);
    }
    ::close(socket);

    // The size limit is inclusive: 3 bytes fit a limit of 3, while a limit of 2 fails instead of
    // giving the first 2 bytes.
    EXPECT_EQ(read_regular_file(dir / "song.mp3", 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(read_regular_file(dir / "song.mp3", 2).error().text(), "File too large");
    EXPECT_EQ(read_regular_file(dir / "pipe.mp3", 10).error().text(), "it is a named pipe, not a file");
}

}  // namespace
}  // namespace kwz::core
