#pragma once
// A whole input file for the decoding commands.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// The file's bytes mapped read-only rather than read: copying the hundreds of megabytes of a
// high-rate stream into fresh pages cost more than its Annex B splitting, and whole-process
// timings count it. The mapping is populated at once, so the splitter takes no page faults.
class FileBytes {
public:
    std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(map_.get()), size_}; }
    operator std::span<const uint8_t>() const { return bytes(); }

    // Null when the file cannot be opened or mapped, or is not a regular file.
    static std::optional<FileBytes> open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct stat st {};
        FileBytes f;
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (ok && st.st_size > 0) {
            f.size_ = static_cast<size_t>(st.st_size);
            void* p = ::mmap(nullptr, f.size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            ok = p != MAP_FAILED;
            if (ok) f.map_ = {p, Unmap{f.size_}};
        }
        ::close(fd);
        if (!ok) return std::nullopt;
        return f;
    }

private:
    struct Unmap {
        size_t size;
        void operator()(void* p) const { ::munmap(p, size); }
    };
    std::unique_ptr<void, Unmap> map_{nullptr, Unmap{0}};
    size_t size_ = 0;
};
