// Reading a response whole under a cap, or streaming it into a file.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kwz-core/src/regular_file.h"
#include "kwz-update/src/fetch/fetcher.h"
#include "kwz-update/src/lib/digest.h"

namespace kwz::update {
namespace {

// The most bytes asked for in one read, and the size of the download buffer.
constexpr size_t chunk_size = 65536;

class FileStream final : public ByteStream {
public:
    // Takes over the descriptor, which the destructor closes.
    explicit FileStream(int fd) : fd_(fd) {}
    ~FileStream() override { ::close(fd_); }

    std::expected<size_t, UpdateError> read(std::span<uint8_t> buffer) override {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n >= 0) return static_cast<size_t>(n);
            // A read interrupted by a signal is tried again; it is neither an error nor the end of
            // the file.
            if (errno != EINTR) return std::unexpected(UpdateError::from_errno(errno));
        }
    }

private:
    int fd_;
};

// The destination file of a download, removed again unless the download succeeds.
class Destination {
public:
    explicit Destination(const std::filesystem::path& path) : path_(path) {}
    // A copy would close the descriptor and unlink the path a second time.
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;
    // Unlinks even when create never ran, so a file that was at the path before is also gone after
    // a failed fetch.
    ~Destination() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }

    // A fresh file, so a planted link or a file of another owner is never written through.
    std::optional<UpdateError> create() {
        auto fd = create_fresh_file(path_, 0600);
        if (!fd) return UpdateError::from_errno(fd.error());
        fd_ = *fd;
        return std::nullopt;
    }

    // write may accept only part: if 40000 of 65536 bytes go out, the loop continues with the
    // other 25536.
    std::optional<UpdateError> write(std::span<const uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 sets no errno, so it is reported as EIO instead of looping forever.
            if (n <= 0) return UpdateError::from_errno(n < 0 ? errno : EIO);
            bytes = bytes.subspan(static_cast<size_t>(n));
        }
        return std::nullopt;
    }

    // To be called only after the last write. The descriptor stays open until the destructor
    // closes it.
    void keep() {
        ::fsync(fd_);  // a failed flush is not reported: the bytes are written
        kept_ = true;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

}  // namespace

std::expected<FetchResponse, UpdateError> open_local_file(const std::filesystem::path& path) {
    // Opened without waiting: a named pipe or a device in the file's place must not hold us.
    const auto fd = core::open_regular_file(path, O_RDONLY);
    if (!fd) {
        const core::OpenFailure& failure = fd.error();
        // A failure without an error number was not a system error, so its own text gives the
        // cause.
        const std::string cause = failure.error ? UpdateError::from_errno(failure.error).text : failure.text();
        return std::unexpected(UpdateError::io(path.string() + ": " + cause));
    }
    struct stat info {};
    ::fstat(*fd, &info);
    // The stream now owns the descriptor. The length is the size at opening; a file that grows can
    // yield more, which is why callers also count what they read.
    return FetchResponse{std::make_unique<FileStream>(*fd), static_cast<uint64_t>(info.st_size)};
}

std::expected<int, int> create_fresh_file(const std::filesystem::path& path, mode_t mode) {
    ::unlink(path.c_str());
    // The result of unlink is not checked: a missing name is fine, and a name that is still there
    // makes O_EXCL fail with EEXIST. The caller has to close the descriptor.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

// `cap` must be below the largest uint64_t, or cap + 1 wraps to 0. With a cap of 10 the first read
// has room for 11 bytes: 10 bytes and then the end succeed, while an 11th leaves no room and gives
// TooLarge.
std::expected<std::vector<uint8_t>, UpdateError> http_get_capped(Fetcher& fetcher, std::string_view address,
                                                                  uint64_t cap, const std::atomic<bool>* cancel) {
    auto response = fetcher.fetch(address, {cap, BodyPace::Whole, cancel});
    if (!response) return std::unexpected(response.error());
    // Refuses early when the length is announced; the loop still counts, because the length may be
    // absent.
    if (response->length && *response->length > cap) return std::unexpected(UpdateError::too_large());
    std::vector<uint8_t> bytes;
    for (;;) {
        // Never more than cap + 1 bytes: one past the cap proves the body too large.
        const size_t room = static_cast<size_t>(std::min<uint64_t>(cap + 1 - bytes.size(), chunk_size));
        if (room == 0) return std::unexpected(UpdateError::too_large());
        const size_t old_size = bytes.size();
        bytes.resize(old_size + room);
        auto n = response->body->read(std::span(bytes).subspan(old_size));
        if (!n) return std::unexpected(n.error());
        // Cuts off the part that a short read left unfilled, so `bytes` holds only received data.
        bytes.resize(old_size + *n);
        if (*n == 0) return bytes;
    }
}

std::expected<DownloadedFile, UpdateError> download_to_file(Fetcher& fetcher, std::string_view address,
                                                            const std::filesystem::path& destination, uint64_t cap,
                                                            const std::atomic<bool>& cancel,
                                                            const DownloadProgress& progress) {
    // Declared before the fetch, so that every return before keep removes the file.
    Destination file(destination);
    // The transfer watches the flag too: a stalled server never holds a cancelled download.
    auto response = fetcher.fetch(address, {cap, BodyPace::Steady, &cancel});
    if (!response) return std::unexpected(response.error());
    if (response->length && *response->length > cap) return std::unexpected(UpdateError::too_large());
    // Without a length the cap stands in as the expected total.
    const uint64_t total = response->length.value_or(cap);
    if (auto error = file.create()) return std::unexpected(*error);
    Digest sha256(DigestKind::Sha256);
    std::vector<uint8_t> buffer(chunk_size);
    uint64_t done = 0;
    progress(0, total);
    for (;;) {
        // Needed for local files too, as their stream does not look at the flag.
        if (cancel.load()) return std::unexpected(UpdateError::cancelled());
        auto n = response->body->read(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        done += *n;
        // Checked before hashing and writing, so the file never holds more than `cap` bytes.
        if (done > cap) return std::unexpected(UpdateError::too_large());
        const auto chunk = std::span<const uint8_t>(buffer).first(*n);
        sha256.update(chunk);
        if (auto error = file.write(chunk)) return std::unexpected(*error);
        // A body longer than announced raises the total with it, so progress never passes 100
        // percent.
        progress(done, std::max(total, done));
    }
    // Reached only after the end of the body with every chunk written.
    file.keep();
    return DownloadedFile{to_hex_lower(sha256.finish()), done};
}

// Two digits per byte, high half first, leading zero kept: 10 gives "0a", 175 gives "af".
std::string to_hex_lower(std::span<const uint8_t> bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

}  // namespace kwz::update
