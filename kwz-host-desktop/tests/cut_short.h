#pragma once
// In-place rewrites as a writer that was killed leaves them: the copy kept beside the file
// and only part of the new bytes written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "kwz-host-desktop/src/fd.h"
#include "kwz-host-desktop/src/kept_copies.h"

namespace kwz::host::test {

// The file, made to hold `old_bytes`, being rewritten in place as `new_bytes` by a writer
// that kept its copy and has written `written` of the new bytes, from the first that differs
// on (none: all of them, without the final truncation). The copy lives, and is locked, as
// long as the result.
inline storage::KeptCopy rewriting(const std::filesystem::path& file, std::string_view old_bytes,
                                   std::string_view new_bytes, std::optional<size_t> written) {
    std::ofstream(file, std::ios::binary) << old_bytes;
    const Fd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st;
    EXPECT_EQ(::fstat(fd.get(), &st), 0);
    const size_t first = static_cast<size_t>(
        std::mismatch(old_bytes.begin(), old_bytes.end(), new_bytes.begin(), new_bytes.end()).first - old_bytes.begin());
    size_t end = new_bytes.size();
    if (old_bytes.size() == new_bytes.size())
        while (end > first && old_bytes[end - 1] == new_bytes[end - 1]) --end;
    const std::span bytes(reinterpret_cast<const uint8_t*>(new_bytes.data()), new_bytes.size());
    auto copy = storage::keep_copy(fd.get(), st, file, {bytes, first, end});
    const size_t to = written ? first + *written : end;
    EXPECT_EQ(::pwrite(fd.get(), new_bytes.data() + first, to - first, off_t(first)), ssize_t(to - first));
    return std::move(copy.value());
}

// Left behind as a killed writer leaves it: the copy unlocked and still there.
inline void cut_short(const std::filesystem::path& file, std::string_view old_bytes, std::string_view new_bytes,
                      std::optional<size_t> written) {
    const storage::KeptCopy copy = rewriting(file, old_bytes, new_bytes, written);
}

// The name of the copy this process leaves beside the file.
inline std::string copy_name(const std::filesystem::path& file) {
    return "." + file.filename().string() + ".kwz-" + std::to_string(::getpid()) + ".orig";
}

}  // namespace kwz::host::test
