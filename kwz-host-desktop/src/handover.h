#pragma once
// Handing files to the instance that owns a data folder: the owner listens on a Unix socket
// in the user's private runtime folder; a later start sends its files there and ends.
//
// A request is the magic "KWZO", a kind byte, then each absolute path followed by a zero
// byte; the sender then closes its side. The answer is one byte: 'y' taken, 'n' refused.
// Kind 1 opens the files, the first playing at once; kind 2 only queues them: it carries the
// rest of one start's files when they do not fit in one request.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kwz::host::handover {

using Paths = std::vector<std::filesystem::path>;
using Clock = std::chrono::steady_clock;

// Bounds of a request: what a command line could hold, and no more.
inline constexpr size_t max_request_bytes = 1 << 20;
inline constexpr size_t max_path_bytes = 4096;

struct Request {
    Paths paths;
    bool play = true;  // kind 1; false for kind 2
    friend bool operator==(const Request&, const Request&) = default;
};

std::vector<uint8_t> encode(const Request& request);
// A whole request; refused unless every path is one the listener takes.
std::expected<Request, std::string> parse(std::span<const uint8_t> bytes);

// Why the listener would refuse the path: "the path is not absolute", "the path is longer
// than 4096 bytes"; none when it takes it.
std::optional<std::string> path_refusal(const std::filesystem::path& path);
// The second of those, also for a path known to be too long before it is made.
std::string too_long_refusal();

// The paths, each one the listener takes, in as few requests within the bounds as keep
// their order: the first plays, the others queue.
std::vector<Request> split(Paths paths);

// The socket of the instance that holds the data folder's lock: named after the lock file
// (so every spelling of the folder's path meets at one name), in $XDG_RUNTIME_DIR or, when
// that is not a private folder of ours, in a private per-user folder in /tmp.
std::expected<std::filesystem::path, std::string> socket_path(const std::filesystem::path& data_dir);

enum class SendFailure : uint8_t {
    NoListener,  // nothing listens there (yet)
    Failed,      // the listener did not take the files: refused, ended or too slow
};

// Sends the request and waits up to `timeout` for each step (connect, send, answer). The
// listener must run as this user.
std::expected<void, SendFailure> send(const std::filesystem::path& socket, const Request& request,
                                      std::chrono::milliseconds timeout);

// The owner's side. Main thread only; nothing it does ever waits.
class Listener {
public:
    // Binds the socket, replacing a stale one: only the lock's holder may call this.
    static std::expected<Listener, std::string> open(const std::filesystem::path& socket);
    Listener(Listener&& other) noexcept { *this = std::move(other); }
    Listener& operator=(Listener&& other) noexcept;
    // Closes the socket and removes its name.
    ~Listener();

    // The requests that arrived whole since the last call, each answered. Connections from
    // other users are closed at once; one that stays incomplete for long is dropped, and so is
    // the oldest when too many wait at once.
    std::vector<Request> poll(Clock::time_point now);

private:
    struct Connection {
        int fd;
        Clock::time_point deadline;
        std::vector<uint8_t> bytes;
    };
    Listener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void close();
    void accept_new(Clock::time_point now, std::vector<Request>& taken);
    // Reads what is there; true when the connection is finished with.
    bool read_from(Connection& c, std::vector<Request>& taken);

    int fd_ = -1;
    std::filesystem::path path_;
    std::vector<Connection> connections_;
};

}  // namespace kwz::host::handover
