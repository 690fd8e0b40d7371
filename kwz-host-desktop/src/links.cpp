#include "kwz-host-desktop/src/links.h"

#include <sys/wait.h>

#include <algorithm>
#include <string>

#include "kwz-host-desktop/src/child.h"
#include "kwz-ui/src/text.h"

namespace kwz::host {

bool is_openable_link(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    if (address.size() <= 8 || !address.starts_with(scheme) || address[scheme.size()] == '/') return false;
    for (size_t pos = 0; pos < address.size();) {
        const char32_t c = ui::text::next_char(address, pos);
        if (ui::text::is_white_space(c) || ui::text::is_control(c)) return false;
    }
    return true;
}

LinkOpener::~LinkOpener() {
    // The handlers outlive the program when they must; only the finished ones are collected.
    reap();
}

void LinkOpener::open(std::string_view address) {
    if (!is_openable_link(address)) return;
    if (const auto pid = child::start_detached({"xdg-open", std::string(address)})) children_.push_back(*pid);
}

void LinkOpener::reap() {
    std::erase_if(children_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

}  // namespace kwz::host
