/*
 * Passes file paths from a new start of the program to the instance that holds the data folder,
 * over a Unix stream socket. On the sending side, split packs the paths into requests and send
 * delivers one per connection, closing its writing half to mark the end and then waiting for a
 * one-byte answer. On the owning side, each poll continues the unfinished connections before
 * accepting new ones, and a request is parsed only once its stream has ended. The sockets there
 * are non-blocking, so partial requests are kept between polls.
 */
#include "kwz-host-desktop/src/handover.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "kwz-host-desktop/src/fd.h"
#include "kwz-host-desktop/src/storage.h"

namespace kwz::host::handover {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view magic = "KWZO";
constexpr uint8_t open_kind = 1, queue_kind = 2;
// Clients served at once, each for at most `connection_time`; a newcomer past the bound takes
// the place of the one that has waited longest, so stalled clients cannot turn a start away.
constexpr size_t max_connections = 16;
constexpr auto connection_time = std::chrono::seconds(5);
// Connections waiting to be accepted, and how many one poll accepts: the rest wait for the
// next frame rather than hold this one.
constexpr int backlog = 64;
constexpr size_t accepts_per_poll = 64;
constexpr uint8_t taken_answer = 'y', refused_answer = 'n';

// The comparison leaves room for the terminating zero, which the zeroed struct already supplies.
// With Linux's 108-byte sun_path, the longest accepted path is 107 bytes.
std::optional<sockaddr_un> address_of(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size());
    return address;
}

// The kernel supplies these credentials, so the answer does not rest on anything the peer sends. A
// failed query counts as another user.
bool same_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// $XDG_RUNTIME_DIR when it is a private folder of ours; a link or a shared folder is not used.
std::optional<fs::path> runtime_dir() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || *dir != '/') return std::nullopt;
    struct stat st;
    // lstat does not follow a link, so a link fails the directory test. Any group or other
    // permission rules the folder out: 0700 passes, 0750 does not.
    if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return std::nullopt;
    return fs::path(dir);
}

// 1500 ms becomes 1 s and 500000 µs, as tv_usec must stay below a million. Zero would mean no
// limit at all. On Linux the send timeout also bounds connect.
bool set_timeout(int fd, std::chrono::milliseconds timeout) {
    const timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// send may accept only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
// vanished peer into an error instead of a SIGPIPE that would end the process.
bool send_all(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

// The result is ignored: a client that has already left misses its answer, but its request still
// stands.
void answer(int fd, uint8_t byte) { (void)::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT); }

}  // namespace

// Playing "/a" gives 8 bytes: the magic, the kind 1, the two path bytes and a zero. Bounds are not
// checked here; split keeps to them.
std::vector<uint8_t> encode(const Request& request) {
    std::vector<uint8_t> bytes(magic.begin(), magic.end());
    bytes.push_back(request.play ? open_kind : queue_kind);
    for (const auto& path : request.paths) {
        bytes.insert(bytes.end(), path.native().begin(), path.native().end());
        bytes.push_back(0);
    }
    return bytes;
}

std::expected<Request, std::string> parse(std::span<const uint8_t> bytes) {
    if (bytes.size() > max_request_bytes) return std::unexpected("the request is too long");
    // The size test comes first, so that the kind byte is known to exist before it is read.
    if (bytes.size() <= magic.size() || !std::equal(magic.begin(), magic.end(), bytes.begin()) ||
        (bytes[magic.size()] != open_kind && bytes[magic.size()] != queue_kind))
        return std::unexpected("not a request to open files");
    Request request{{}, bytes[magic.size()] == open_kind};
    bytes = bytes.subspan(magic.size() + 1);
    while (!bytes.empty()) {
        // One bad path refuses the whole request. Two zeros in a row make an empty path, which
        // path_refusal turns down as not absolute.
        const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
        if (end == bytes.end()) return std::unexpected("the request ends inside a path");
        fs::path path(std::string(bytes.begin(), end));
        if (auto refused = path_refusal(path)) return std::unexpected(std::move(*refused));
        // The path's size is needed to step over it and its zero, so this must precede the move
        // below.
        bytes = bytes.subspan(path.native().size() + 1);
        request.paths.push_back(std::move(path));
    }
    if (request.paths.empty()) return std::unexpected("the request names no file");
    return request;
}

std::optional<std::string> path_refusal(const fs::path& path) {
    if (!path.native().starts_with('/')) return "the path is not absolute";
    if (path.native().size() > max_path_bytes) return too_long_refusal();
    return std::nullopt;
}

std::string too_long_refusal() { return "the path is longer than " + std::to_string(max_path_bytes) + " bytes"; }

// Fills each request in turn, counting 5 bytes of header and one zero per path. Paths of 4096
// bytes cost 4097 each, so 255 fit in a request and 300 of them make two, of 255 and 45. No paths
// give no requests.
std::vector<Request> split(Paths paths) {
    std::vector<Request> requests;
    size_t size = 0;
    for (auto& path : paths) {
        const size_t bytes = path.native().size() + 1;
        if (requests.empty() || size + bytes > max_request_bytes) {
            // The argument is evaluated before the push, so only the first request sees an empty
            // list and plays.
            requests.push_back({{}, requests.empty()});
            size = magic.size() + 1;
        }
        requests.back().paths.push_back(std::move(path));
        size += bytes;
    }
    return requests;
}

// The lock file must already exist, because its device and inode numbers form the socket's name.
std::expected<fs::path, std::string> socket_path(const fs::path& data_dir) {
    struct stat st;
    if (::stat((data_dir / "instance.lock").c_str(), &st) != 0)
        return std::unexpected(std::string("the lock file cannot be examined: ") + std::strerror(errno));
    fs::path folder;
    if (auto runtime = runtime_dir()) folder = *runtime;
    else if (auto temp = storage::private_temp_folder()) folder = *temp;
    else return std::unexpected(temp.error());
    char name[64];
    // Two 64-bit values in hexadecimal make at most 49 characters here, so the name fits the
    // buffer.
    std::snprintf(name, sizeof name, "sonderquay-%llx-%llx.sock", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    fs::path socket = folder / name;
    // Checked here for a readable message; send would only report Failed.
    if (!address_of(socket)) return std::unexpected("the socket's path is too long: " + socket.string());
    return socket;
}

std::expected<void, SendFailure> send(const fs::path& socket, const Request& request,
                                      std::chrono::milliseconds timeout) {
    const auto address = address_of(socket);
    const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!address || !fd || !set_timeout(fd.get(), timeout)) return std::unexpected(SendFailure::Failed);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        // ENOENT means the name does not exist, ECONNREFUSED that it exists but nobody listens
        // behind it.
        const bool absent = errno == ENOENT || errno == ECONNREFUSED;
        return std::unexpected(absent ? SendFailure::NoListener : SendFailure::Failed);
    }
    // Our file names go only to a program of our own user.
    if (!same_user(fd.get()) || !send_all(fd.get(), encode(request)) || ::shutdown(fd.get(), SHUT_WR) != 0)
        return std::unexpected(SendFailure::Failed);
    // The listener parses only after the shutdown above has ended the stream. A recv of 0 means it
    // closed without answering, hence the test for exactly one byte.
    uint8_t reply = 0;
    ssize_t n;
    while ((n = ::recv(fd.get(), &reply, 1, 0)) < 0 && errno == EINTR) {
    }
    if (n != 1 || reply != taken_answer) return std::unexpected(SendFailure::Failed);
    return {};
}

std::expected<Listener, std::string> Listener::open(const fs::path& socket) {
    const auto address = address_of(socket);
    if (!address) return std::unexpected("the socket's path is too long: " + socket.string());
    // Non-blocking, so that accept_new returns when no client is waiting.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(std::string(std::strerror(errno)));
    // A name left behind by a holder that died; the lock says no one else uses it.
    ::unlink(socket.c_str());
    // Connections are refused until listen, so the mode is already 0600 when the first client gets
    // in.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::chmod(socket.c_str(), 0600) != 0 || ::listen(fd.get(), backlog) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int failure = errno;
        ::unlink(socket.c_str());
        return std::unexpected(std::string(std::strerror(failure)));
    }
    return Listener(fd.release(), socket);
}

// Gives up its own socket before taking the other's. The -1 left behind keeps the moved-from
// object from removing a name it no longer owns.
Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        connections_ = std::exchange(other.connections_, {});
    }
    return *this;
}

Listener::~Listener() { close(); }

// Can be repeated, since fd_ becomes -1. Clients still waiting get no answer, and their send
// reports Failed.
void Listener::close() {
    for (const auto& c : connections_) ::close(c.fd);
    connections_.clear();
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(std::exchange(fd_, -1));
}

std::vector<Request> Listener::poll(Clock::time_point now) {
    std::vector<Request> taken;
    std::erase_if(connections_, [&](Connection& c) {
        // Reading comes before the deadline test, so a request that completes just in time is
        // still taken. Finished connections free their places before accept_new counts them.
        const bool done = read_from(c, taken) || now >= c.deadline;
        if (done) ::close(c.fd);
        return done;
    });
    accept_new(now, taken);
    return taken;
}

void Listener::accept_new(Clock::time_point now, std::vector<Request>& taken) {
    for (size_t accepted = 0; accepted < accepts_per_poll; ++accepted) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // An empty queue or any other failure ends the round; the next poll tries again.
        if (fd < 0) return;
        // Read at once: a start's request is usually whole by now and is answered before any
        // other client could take its place.
        Connection c{fd, now + connection_time, {}};
        // The user is checked first, so nothing is read from or answered to anyone else.
        if (!same_user(fd) || read_from(c, taken)) {
            ::close(fd);
            continue;
        }
        // New connections go to the back with equal allowances, so the front one is the oldest. It
        // is closed without an answer.
        if (connections_.size() >= max_connections) {
            ::close(connections_.front().fd);
            connections_.erase(connections_.begin());
        }
        connections_.push_back(std::move(c));
    }
}

bool Listener::read_from(Connection& c, std::vector<Request>& taken) {
    uint8_t buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // With nothing more to read for now, the connection stays and keeps its bytes; any other
        // error finishes it unanswered.
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        if (n == 0) break;
        // Tested before appending, so a connection never stores more than max_request_bytes.
        if (c.bytes.size() + static_cast<size_t>(n) > max_request_bytes) {
            answer(c.fd, refused_answer);
            return true;
        }
        c.bytes.insert(c.bytes.end(), buffer, buffer + n);
    }
    // The answer goes out before the caller sees the request, so 'y' means accepted, not yet
    // opened.
    auto request = parse(c.bytes);
    answer(c.fd, request ? taken_answer : refused_answer);
    if (request) taken.push_back(std::move(*request));
    return true;
}

}  // namespace kwz::host::handover
