#pragma once
// The host's byte source over one open file, and whole-file reads under a size limit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "kwz-demux/src/error.h"
#include "kwz-demux/src/source.h"

namespace kwz::host {

class FileSource final : public demux::ByteSource {
public:
    // Opens for reading and takes the length from the file's metadata. Only a regular file
    // is opened, and the open never waits (see open_regular). Failure texts: "<path>: <system
    // error>" or "<path>: it is a named pipe, not a file" when the file cannot be opened, the
    // system error alone when its metadata cannot be read.
    static std::expected<FileSource, std::string> open(const std::filesystem::path& path);

    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&& other) noexcept;
    ~FileSource() override;

    // The opened path's file name, or the whole path when it has none.
    const std::string& name() const { return name_; }

    // The length taken at open; it does not follow later changes of the file.
    std::optional<uint64_t> len() override { return len_; }
    // One system read at the offset; 0 at or past the end of the file.
    std::expected<size_t, std::string> read_at(uint64_t offset, std::span<uint8_t> dest) override;

private:
    FileSource(int fd, uint64_t len, std::string name) : fd_(fd), len_(len), name_(std::move(name)) {}

    int fd_ = -1;  // -1 once moved from
    uint64_t len_ = 0;
    std::string name_;
};

// The display text of a system I/O error.
std::string io_error_text(const std::error_code& error);

namespace source {

// The whole file, or "file is too big" (invalid data) when it is longer than `limit`; a
// file that shrank since it was opened gives what is left.
demux::Result<std::vector<uint8_t>> read_whole_file(FileSource source, uint64_t limit);

}  // namespace source

}  // namespace kwz::host
