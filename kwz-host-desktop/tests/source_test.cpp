#include "kwz-host-desktop/src/source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <numeric>

namespace kwz::host {
namespace {

class FileSourceTest : public ::testing::Test {
protected:
    std::filesystem::path write_file(const std::string& name, size_t size) {
        const auto path = dir_ / name;
        std::vector<char> bytes(size);
        std::iota(bytes.begin(), bytes.end(), char{0});
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    void SetUp() override {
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
    for (uint64_t offset : {0, 100, 50, 50}) {
        ASSERT_EQ(source->read_at(offset, buffer), 100u);
        EXPECT_EQ(buffer[0], uint8_t(offset)) << offset;
        EXPECT_EQ(buffer[99], uint8_t(offset + 99)) << offset;
    }
    EXPECT_EQ(source->read_at(250, buffer), 50u);
    EXPECT_EQ(source->read_at(300, buffer), 0u);
    EXPECT_EQ(source->read_at(UINT64_MAX, buffer), 0u);
}

TEST_F(FileSourceTest, ReportsOpenAndReadFailuresAsTexts) {
    const auto missing = dir_ / "missing.mp4";
    auto failed = FileSource::open(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), missing.string() + ": No such file or directory");

    auto directory = FileSource::open(dir_);  // opens, but cannot be read as a file
    ASSERT_TRUE(directory);
    std::vector<uint8_t> buffer(4);
    EXPECT_EQ(directory->read_at(0, buffer), std::unexpected(std::string("Is a directory")));
    EXPECT_EQ(directory->read_at(0, buffer), std::unexpected(std::string("Is a directory")));
}

TEST_F(FileSourceTest, ReadsWholeFilesUpToTheLimit) {
    const uint64_t limit = 8'388'608;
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
    std::filesystem::resize_file(path, 600);
    auto bytes = source::read_whole_file(std::move(*source), 4096);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 600u);
}

}  // namespace
}  // namespace kwz::host
