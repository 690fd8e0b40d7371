#pragma once
// Opening web addresses in the user's browser through the desktop's URL handler (xdg-open).
#include <sys/types.h>

#include <string_view>
#include <vector>

namespace kwz::host {

// "https://" (exactly), a host part right after it, no white space and no control characters.
bool is_openable_link(std::string_view address);

// Starts xdg-open for allowed addresses and never waits for it: the children are reaped on
// later ticks.
class LinkOpener {
public:
    LinkOpener() = default;
    LinkOpener(const LinkOpener&) = delete;
    LinkOpener& operator=(const LinkOpener&) = delete;
    ~LinkOpener();

    void open(std::string_view address);
    // Collects the handlers that have ended.
    void reap();
    size_t running() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

}  // namespace kwz::host
