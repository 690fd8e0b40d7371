#pragma once
// Everything the program fetches goes through a Fetcher: "https://" addresses over the
// network, "file://" addresses and bare paths from the local disk.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-update/src/lib/error.h"

namespace kwz::update {

// A response body; read gives 0 at its end. Dropping it closes the connection or file.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual std::expected<size_t, UpdateError> read(std::span<uint8_t> buffer) = 0;
};

struct FetchResponse {
    std::unique_ptr<ByteStream> body;
    std::optional<uint64_t> length;  // Content-Length, or the local file's size
};

// How long a body may take once its head has arrived.
enum class BodyPace : uint8_t {
    Whole,   // the whole body within the agent's body time (small capped reads)
    Steady,  // any length of time, as long as it does not stall (downloads)
};

struct FetchLimits {
    // The transfer stops once this many bytes and one more have arrived.
    uint64_t cap = std::numeric_limits<uint64_t>::max() - 1;
    BodyPace pace = BodyPace::Whole;
    // Looked at between the rounds of the transfer: once set, the transfer ends Cancelled
    // within a moment, whatever the server does.
    const std::atomic<bool>* cancel = nullptr;
};

// Shared by every thread that fetches; safe to call from several at once.
class Fetcher {
public:
    virtual ~Fetcher() = default;
    // Returns once the response head has arrived or the local file is open.
    virtual std::expected<FetchResponse, UpdateError> fetch(std::string_view address, const FetchLimits& limits) = 0;
};

// Opens a local file as a response (the rule for "file://" addresses and bare paths).
std::expected<FetchResponse, UpdateError> open_local_file(const std::filesystem::path& path);

// Makes a new file at `path` for writing: whatever held the name is unlinked first and the
// file is created exclusively, so a link or pipe planted there is never opened. Gives the
// descriptor.
std::expected<int, int> create_fresh_file(const std::filesystem::path& path, mode_t mode);

// The whole body, never more than `cap` bytes; TooLarge when the source has more.
std::expected<std::vector<uint8_t>, UpdateError> http_get_capped(Fetcher& fetcher, std::string_view address,
                                                                  uint64_t cap,
                                                                  const std::atomic<bool>* cancel = nullptr);

struct DownloadedFile {
    std::string sha256;  // 64 lower-case hex digits of every byte written
    uint64_t bytes = 0;
};

// Called with (bytes done, bytes expected) once before the first read and after each chunk.
using DownloadProgress = std::function<void(uint64_t done, uint64_t total)>;

// Streams the body into a new file at `destination`, hashing it on the way. Setting `cancel`
// ends it within a moment, also while the server keeps it waiting. On failure nothing
// remains at `destination`.
std::expected<DownloadedFile, UpdateError> download_to_file(Fetcher& fetcher, std::string_view address,
                                                            const std::filesystem::path& destination, uint64_t cap,
                                                            const std::atomic<bool>& cancel,
                                                            const DownloadProgress& progress);

std::string to_hex_lower(std::span<const uint8_t> bytes);

}  // namespace kwz::update
