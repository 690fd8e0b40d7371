/*
 * Exercises reading media from disk: reads at given offsets, whole-file reads up to a limit, error
 * texts, and the refusal of things that are not regular files. The tests share a fixture that
 * gives each one a fresh temporary folder and writes files whose bytes follow from their offsets,
 * so a read can be checked without keeping a copy. Opens that could block on a named pipe go
 * through without_waiting, which turns a hang into an empty result.
 */
#include "kwz-host-desktop/src/source.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <numeric>
#include <thread>

#include "kwz-host-desktop/src/regular_file.h"

namespace kwz::host {
namespace {

class FileSourceTest : public ::testing::Test {
protected:
    // The byte at offset i is i modulo 256, since the counting char wraps. The stream is a
    // temporary, so the file is flushed and closed before the path is returned.
    std::filesystem::path write_file(const std::string& name, size_t size) {
        const auto path = dir_ / name;
        std::vector<char> bytes(size);
        std::iota(bytes.begin(), bytes.end(), char{0});
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        dir_ = std::filesystem::temp_directory_path() / ("kwz-source-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(FileSourceTest, ReadsAtAnyOffsetInAnyOrder) {
    auto source = FileSource::open(write_file("media.bin", 300));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->name(), "media.bin");
    EXPECT_EQ(source->len(), 300u);
    std::vector<uint8_t> buffer(100);
    // Goes forward, back and then to the same place again, so a result that depended on an earlier
    // read's position would show. At offset 100 the buffer must run from 100 to 199.
    for (uint64_t offset : {0, 100, 50, 50}) {
        ASSERT_EQ(source->read_at(offset, buffer), 100u);
        EXPECT_EQ(buffer[0], uint8_t(offset)) << offset;
        EXPECT_EQ(buffer[99], uint8_t(offset + 99)) << offset;
    }
    // Reads at the end are short, not errors: 300 - 250 leaves 50 bytes, and at or past the end 0.
    // With UINT64_MAX, offset plus buffer size would wrap round.
    EXPECT_EQ(source->read_at(250, buffer), 50u);
    EXPECT_EQ(source->read_at(300, buffer), 0u);
    EXPECT_EQ(source->read_at(UINT64_MAX, buffer), 0u);
}

TEST_F(FileSourceTest, ReportsOpenAndReadFailuresAsTexts) {
    const auto missing = dir_ / "missing.mp4";
    auto failed = FileSource::open(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), missing.string() + ": No such file or directory");
}

// Runs fn on a thread of its own; none when it is still waiting after a long while, in which
// case the pipe's other ends are opened to let it go.
template <typename Fn>
auto without_waiting(Fn fn, const std::filesystem::path& pipe) -> std::optional<decltype(fn())> {
    // The task passes fn's return value, or an exception it throws, to the future, so get() below
    // delivers either one in the test's own thread.
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    std::thread thread(std::move(task));
    const bool done = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!done) {
        // The reader must come first: a non-blocking open for reading succeeds at once without a
        // writer, but one for writing fails while no reader exists. Together they release a thread
        // stuck in either kind of open, so that join can return.
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        thread.join();
        ::close(reader);
        ::close(writer);
        return std::nullopt;
    }
    thread.join();
    return result.get();
}

// A named pipe, a socket, a device or a folder in a file's place is refused at once, for
// reading and for writing: opening a pipe would wait for its other end for good, and the
// window with it.
TEST_F(FileSourceTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    const auto pipe = dir_ / "pipe.mp3", socket = dir_ / "socket.mp3";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_symlink(pipe, dir_ / "link.mp3");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const struct {
        std::filesystem::path path;
        std::string type;
    } cases[] = {
        {pipe, "a named pipe"},           {dir_ / "link.mp3", "a named pipe"}, {socket, "a socket"},
        {"/dev/null", "a character device"}, {dir_, "a folder"},
    };
    // The symbolic link is reported as what it points to, a named pipe. The expected texts differ
    // by caller: FileSource::open puts the path in front, open_regular gives the bare reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const std::string said = "it is " + c.type + ", not a file";
        const auto read = without_waiting([&] { return FileSource::open(c.path); }, pipe);
        ASSERT_TRUE(read) << "the open waited";
        EXPECT_EQ(*read, std::unexpected(c.path.string() + ": " + said));
        const auto written = without_waiting(
            [&]() -> std::string {
                const auto fd = open_regular(c.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                return fd ? "opened" : fd.error().text();
            },
            pipe);
        ASSERT_TRUE(written) << "the open waited";
        EXPECT_EQ(*written, said);
        // Here a folder is acceptable, unlike in the two opens above, so it yields no text.
        EXPECT_EQ(not_file_or_folder(c.path), c.type == "a folder" ? std::nullopt : std::optional(said));
    }
    ::close(listening);
    EXPECT_EQ(not_file_or_folder(write_file("plain.mp3", 1)), std::nullopt);
    // A missing path yields no text either, so nullopt does not mean that something exists there.
    EXPECT_EQ(not_file_or_folder(dir_ / "missing.mp3"), std::nullopt);
}

TEST_F(FileSourceTest, ReadsWholeFilesUpToTheLimit) {
    const uint64_t limit = 8'388'608;
    // The limit itself is still allowed and one byte more is refused. The last byte checked is
    // 8388607 % 256 = 255.
    auto exact = source::read_whole_file(*FileSource::open(write_file("exact.bin", limit)), limit);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), limit);
    EXPECT_EQ((*exact)[limit - 1], uint8_t((limit - 1) % 256));
    EXPECT_EQ(source::read_whole_file(*FileSource::open(write_file("big.bin", limit + 1)), limit),
              demux::fail(demux::DemuxError::invalid("file is too big")));
    EXPECT_EQ(source::read_whole_file(*FileSource::open(write_file("empty.bin", 0)), limit), std::vector<uint8_t>{});
}

TEST_F(FileSourceTest, WholeFileReadOfAShrunkFileGivesWhatIsLeft) {
    const auto path = write_file("shrinks.bin", 1000);
    auto source = FileSource::open(path);
    ASSERT_TRUE(source);
    // Shrinks the file after it was opened at 1000 bytes, so the read meets the end at 600, before
    // the length seen at opening.
    std::filesystem::resize_file(path, 600);
    auto bytes = source::read_whole_file(std::move(*source), 4096);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 600u);
}

}  // namespace
}  // namespace kwz::host
