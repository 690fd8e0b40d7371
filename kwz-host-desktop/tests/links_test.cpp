/*
 * Runs LinkOpener against a shell script named xdg-open in a temporary folder at the head of PATH,
 * so no real handler is started. The script leaves its evidence in files, which the tests read
 * once running() has dropped to zero. That count falls as reap() is called, so the tests poll it
 * or call it after a known wait.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kwz-host-desktop/src/links.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "testkit/processes.h"

namespace kwz::host {
namespace {

namespace fs = std::filesystem;

// A stand-in for the desktop's URL handler: records its arguments, then lists the
// descriptors it was started with (ls's own listing descriptor is the lowest free one).
constexpr const char* fake_xdg_open = R"(#!/bin/sh
out="$FAKE_OPEN_DIR/$$"
printf '%s\n' "$#" "$1" > "$out.args"
exec ls /proc/self/fd > "$out.fds"
)";

TEST(Links, HandlerGetsTheAddressAloneAndNoDescriptorsOfOurs) {
    test::TempDir bin, out;
    test::write_text(bin / "xdg-open", fake_xdg_open);
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    test::EnvVar path("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
    test::EnvVar dir("FAKE_OPEN_DIR", out.path().c_str());
    // A descriptor left inheritable, as a library might leave one.
    const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 100);
    // dup2 clears close-on-exec on the copy, so descriptor 100 would show in the handler's listing
    // if it were passed on.
    ASSERT_EQ(leaked, 100);

    LinkOpener links;
    // Plain http, a space, an empty host and a file address: none may start a process, so the
    // count stays at 0.
    for (const char* refused : {"http://example.org", "https://a b", "https:///x", "file:///etc/passwd"}) links.open(refused);
    EXPECT_EQ(links.running(), 0u);
    // Characters a shell would act on, such as $(id), a semicolon and quotes, must arrive
    // unchanged within one argument.
    const std::vector<std::string> addresses = {"https://example.org/a?b=1&c=$(id);x", "https://example.org/'\"`"};
    for (const auto& address : addresses) links.open(address);
    EXPECT_EQ(links.running(), 2u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (links.running() > 0 && std::chrono::steady_clock::now() < deadline) {
        links.reap();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(leaked);
    ASSERT_EQ(links.running(), 0u);

    std::vector<std::string> seen;
    for (const auto& entry : fs::directory_iterator(out.path())) {
        if (entry.path().extension() == ".fds") EXPECT_EQ(test::read_text(entry.path()), "0\n1\n2\n3\n");
        else seen.push_back(test::read_text(entry.path()));
    }
    // Files are named by process id and directory order is unspecified, so both lists are sorted
    // before they are compared.
    std::ranges::sort(seen);
    std::vector<std::string> expected;
    for (const auto& address : addresses) expected.push_back("1\n" + address + "\n");
    std::ranges::sort(expected);
    EXPECT_EQ(seen, expected);
}

// A handler past its limit is ended; what it started (the browser it waits for, or one left
// running as it exits) lives on.
TEST(Links, WhatAHandlerStartedOutlivesIt) {
    // With "wait" the script lives as long as its 34.5 s sleep, far past the 300 ms limit; with
    // "exit 0" it ends at once and leaves the sleep behind.
    for (const std::string end : {"wait", "exit 0"}) {
        SCOPED_TRACE(end);
        test::TempDir bin, out;
        const fs::path browser = out / "browser.pid";
        test::write_text(bin / "xdg-open",
                         "#!/bin/sh\nsleep 34.5 & echo $! > '" + browser.string() + "'\n" + end + "\n");
        fs::permissions(bin / "xdg-open", fs::perms(0755));
        test::EnvVar path("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
        {
            LinkOpener links(std::chrono::milliseconds(300));
            links.open("https://example.org/");
            for (int i = 0; i < 2000 && test::read_text(browser).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The pid file proves the handler had started, so 400 ms more puts it past its 300 ms
            // limit and a single reap() must clear both cases.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            links.reap();
            EXPECT_EQ(links.running(), 0u);
        }
        // Read after the block, so the sleep must have survived the LinkOpener's destruction as
        // well.
        const std::string started_text = test::read_text(browser);
        ASSERT_FALSE(started_text.empty());
        const pid_t started = std::stoi(started_text);
        EXPECT_TRUE(testkit::keeps_running(started)) << "what the handler started was ended too";
        ::kill(started, SIGKILL);
    }
}

}  // namespace
}  // namespace kwz::host
