#pragma once
// Opening web addresses in the user's browser through the desktop's URL handler (xdg-open).
#include <sys/types.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace kwz::host {

// "https://" (exactly), a host part right after it, no white space and no control characters.
bool is_openable_link(std::string_view address);

// How long the URL handler may run. It may start the browser and wait for it, so only the
// handler itself is ended then, never what it started. Unlike every other helper, its group
// is left alone also when it ends and at quit: a browser it started stays in that group
// (xdg-open runs it in the foreground, or through a launcher that exits at once), and it is
// the user's, meant to outlive us.
inline constexpr std::chrono::milliseconds link_time_limit = std::chrono::seconds(60);

// Starts xdg-open for allowed addresses and never waits for it: the children are collected on
// later ticks, and one still running past the limit is ended.
class LinkOpener {
public:
    explicit LinkOpener(std::chrono::milliseconds limit = link_time_limit) : limit_(limit) {}
    LinkOpener(const LinkOpener&) = delete;
    LinkOpener& operator=(const LinkOpener&) = delete;
    ~LinkOpener();

    void open(std::string_view address);
    // Collects the handlers that have ended and ends those past the limit.
    void reap();
    size_t running() const { return children_.size(); }

private:
    struct Running {
        pid_t pid;
        std::chrono::steady_clock::time_point started;
    };
    std::chrono::milliseconds limit_;
    std::vector<Running> children_;
};

}  // namespace kwz::host
