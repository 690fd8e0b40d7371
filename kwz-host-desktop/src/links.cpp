/*
 * Checks a web address, hands it to xdg-open as a detached child and keeps that child's pid and
 * start time. No timer runs here: reap() must be called regularly to collect finished children and
 * kill overdue ones.
 */
#include "kwz-host-desktop/src/links.h"

#include <signal.h>

#include <algorithm>
#include <string>

#include "kwz-core/src/process.h"
#include "kwz-host-desktop/src/child.h"
#include "kwz-ui/src/text.h"

namespace kwz::host {

bool is_openable_link(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    // The length check comes first, so the character after the eight of the scheme exists when it
    // is read.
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
    if (const auto pid = child::start_detached({"xdg-open", std::string(address)}))
        children_.push_back({*pid, std::chrono::steady_clock::now()});
}

void LinkOpener::reap() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(children_, [&](const Running& child) {
        if (core::process::has_ended(child.pid)) {
            core::process::collect(child.pid);
            return true;
        }
        // Only a child that has not ended gets here; one exactly at the limit is killed.
        if (now - child.started < limit_) return false;
        ::kill(child.pid, SIGKILL);
        core::process::collect(child.pid);
        return true;
    });
}

}  // namespace kwz::host
