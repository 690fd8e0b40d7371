#pragma once
// In-place rewrites as a writer that was killed leaves them: the copy kept beside the file,
// the file marked with it, and only part of the new bytes written.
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
#include "kwz-host-desktop/src/file_identity.h"
#include "kwz-host-desktop/src/kept_copies.h"

namespace kwz::host::test {

// The file, made to hold `old_bytes`, being rewritten in place as `new_bytes` by a writer
// that kept its copy, marked the file and has written `written` bytes of the rewrite (a
// multiple of the block size: a killed writer stops between pages; none: all of them,
// without the final truncation). The copy lives, and is locked, as long as the result.
inline storage::KeptCopy rewriting(const std::filesystem::path& file, std::string_view old_bytes,
                                   std::string_view new_bytes, std::optional<size_t> written) {
    std::ofstream(file, std::ios::binary) << old_bytes;
    const Fd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st;
    EXPECT_EQ(::fstat(fd.get(), &st), 0);
    const std::span bytes(reinterpret_cast<const uint8_t*>(new_bytes.data()), new_bytes.size());
    const auto plan = storage::plan_rewrite(fd.get(), old_bytes.size(), bytes);
    EXPECT_TRUE(plan && *plan) << "nothing to rewrite";
    const storage::InPlaceRewrite rewrite = plan && *plan ? **plan : storage::InPlaceRewrite{bytes, 0, bytes.size()};
    auto copy = storage::keep_copy(fd.get(), st, file, rewrite);
    copy->mark(fd.get());
    const size_t to = written ? std::min<size_t>(rewrite.first + *written, rewrite.end) : rewrite.end;
    EXPECT_EQ(::pwrite(fd.get(), new_bytes.data() + rewrite.first, to - rewrite.first, off_t(rewrite.first)),
              ssize_t(to - rewrite.first));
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
