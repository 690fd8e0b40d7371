/*
 * Exercises the fetcher against a loopback HTTPS server, a local proxy and local files. Two paths
 * are covered: http_get_capped returns a body in memory under a size cap, and download_to_file
 * writes to disk with progress, a hash and a cancel flag. The request path selects how the server
 * behaves, from a plain body to a redirect, a stall or silence. Folder, CAs and server are shared
 * by the whole suite, so tests keep to their own file names, while the proxy variables are cleared
 * before each test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kwz-update/src/fetch/http_fetcher.h"
#include "testkit/loopback_https.h"

namespace kwz::update {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;

// Environment names are case-sensitive here, so both spellings are listed. One left set on the
// developer's machine could send the loopback requests elsewhere.
constexpr const char* proxy_variables[] = {"ALL_PROXY",  "all_proxy", "HTTPS_PROXY", "https_proxy",
                                           "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

class Fetch : public ::testing::Test {
protected:
    // Runs once, before the first test. The folder comes first because the CAs and the server are
    // given its path.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir;
        ca_ = new testkit::TestCa(testkit::make_test_ca(dir_->path(), "loop"));
        other_ca_ = new testkit::TestCa(testkit::make_test_ca(dir_->path(), "other"));
        server_ = new testkit::HttpsServer(*ca_, dir_->path());
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the server ends before the CA and the folder it was built
        // from go away.
        delete server_;
        delete other_ca_;
        delete ca_;
        delete dir_;
    }
    // The environment belongs to the process, so a proxy set by one test would reach the next.
    // Tests may therefore leave these variables set.
    void SetUp() override {
        for (const char* name : proxy_variables) ::unsetenv(name);
    }

    // A base that trusts the suite's CA and gives up after ten seconds, so an unexpected hang
    // becomes a failure. Tests copy it and change the field they are about.
    static HttpAgentOptions options() {
        HttpAgentOptions options;
        options.user_agent = "Sonderquay/test";
        options.roots = read_file(ca_->ca);
        options.head_time = std::chrono::seconds(10);
        options.body_time = std::chrono::seconds(10);
        return options;
    }
    static std::string url(const std::string& path) { return server_->url(path); }
    static fs::path temp(const std::string& name) { return dir_->path() / name; }

    // Static, because the suite's set-up runs without a test object. They are valid between
    // SetUpTestSuite and TearDownTestSuite.
    static testkit::TempDir* dir_;
    static testkit::TestCa* ca_;
    static testkit::TestCa* other_ca_;
    static testkit::HttpsServer* server_;
};

testkit::TempDir* Fetch::dir_ = nullptr;
testkit::TestCa* Fetch::ca_ = nullptr;
testkit::TestCa* Fetch::other_ca_ = nullptr;
testkit::HttpsServer* Fetch::server_ = nullptr;

// The body that the server sends for /bytes/n. The period of 251 does not divide the usual block
// sizes, so a lost or repeated block shows: byte 4096 is 80, not 0 again.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

TEST_F(Fetch, CappedGetsKeepTheirLimitsAndReportFailures) {
    struct Case {
        std::string path;
        uint64_t cap;
        // When set, the case must succeed and the fields below are not looked at.
        std::optional<size_t> bytes;                 // the body's size on success
        UpdateError::Kind kind = UpdateError::Kind::Io;  // else the failure
        uint32_t status = 0;
    };
    using K = UpdateError::Kind;
    // The cap is inclusive: 65536 bytes pass under a cap of 65536 and one more fails. A chunked
    // body announces no length, so it has to be counted as it arrives. The redirect limit lies
    // between /redirect/4 and /redirect/5, and a redirect to plain http fails although the first
    // address was https.
    const Case cases[] = {
        {"/bytes/65536", 65536, 65536},
        {"/bytes/65536?chunked", 65536, 65536},
        {"/bytes/65537?chunked", 65536, std::nullopt, K::TooLarge},
        {"/bytes/0", 0, 0},
        // Announced over the cap: refused before the body, which never comes.
        {"/announce/65537", 65536, std::nullopt, K::TooLarge},
        {"/status/404", 100, std::nullopt, K::HttpStatus, 404},
        {"/status/500", 100, std::nullopt, K::HttpStatus, 500},
        {"/redirect/4", 100, 4},
        {"/redirect/5", 100, std::nullopt, K::Io},
        {"/redirect-http", 100, std::nullopt, K::Io},
    };
    auto fetcher = build_http_agent(options());
    for (const Case& c : cases) {
        auto body = http_get_capped(*fetcher, url(c.path), c.cap);
        if (c.bytes) {
            // An ASSERT, since the next line reads the body and a failed result has none.
            ASSERT_TRUE(body) << c.path << ": " << update_error_text(body.error());
            EXPECT_EQ(*body, pattern(*c.bytes)) << c.path;
            continue;
        }
        ASSERT_FALSE(body) << c.path;
        EXPECT_EQ(body.error().kind, c.kind) << c.path << ": " << update_error_text(body.error());
        // The error's value is compared for HTTP failures alone, where it carries the status code.
        if (c.kind == K::HttpStatus) {
            EXPECT_EQ(body.error().value, c.status);
        }
        if (c.kind == K::Io) {
            // The message names the address that was asked for, also when a later redirect is what
            // failed.
            EXPECT_TRUE(body.error().text.starts_with("cannot reach " + url(c.path) + ": ")) << body.error().text;
        }
    }
}

TEST_F(Fetch, RefusesOtherSchemesWithoutConnecting) {
    auto fetcher = build_http_agent(options());
    for (std::string address : {"http://127.0.0.1:1/x", "HTTPS://127.0.0.1:1/x", "ftp://127.0.0.1:1/x"}) {
        auto body = http_get_capped(*fetcher, address, 100);
        ASSERT_FALSE(body);
        EXPECT_EQ(update_error_text(body.error()), "refusing to fetch " + address + ": only https:// is allowed");
    }
}

TEST_F(Fetch, TrustsOnlyTheGivenRoots) {
    HttpAgentOptions other = options();
    // The other CA is just as well formed but did not issue the server's certificate. The given
    // roots must be the whole trust, with nothing added to them.
    other.roots = read_file(other_ca_->ca);
    auto body = http_get_capped(*build_http_agent(other), url("/bytes/4"), 100);
    ASSERT_FALSE(body);
    EXPECT_TRUE(body.error().text.starts_with("cannot reach ")) << body.error().text;
}

TEST_F(Fetch, BuiltInRootsCanBeReplacedInTestBuilds) {
    ::setenv("KWZ_TEST_CA", ca_->ca.c_str(), 1);
    // The variable has to be set while the agent is built. It is gone again before the request,
    // which still works, so the roots are taken at build time.
    auto fetcher = build_http_agent("Sonderquay/test");
    ::unsetenv("KWZ_TEST_CA");
    EXPECT_TRUE(http_get_capped(*fetcher, url("/bytes/4"), 100));
    // With the variable unset, the built-in list must still hold PEM certificates.
    EXPECT_NE(builtin_roots().find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST_F(Fetch, GoesThroughTheEnvironmentsProxyUnlessTheHostIsExempt) {
    const fs::path log = temp("proxy.log");
    testkit::ConnectProxy proxy(log);
    ::setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);  // later in the order: not taken
    // Taking http_proxy would lead to a closed port and fail the fetch, so success also confirms
    // the order of the variables.
    HttpAgentOptions through = options();
    through.proxy = proxy_from_environment();
    EXPECT_EQ(through.proxy.proxy, proxy.url());
    ASSERT_TRUE(http_get_capped(*build_http_agent(through), url("/bytes/4"), 100));
    // The proxy sees one CONNECT with host and port; the request itself travels inside the tunnel.
    EXPECT_EQ(proxy.log(), "CONNECT 127.0.0.1:" + std::to_string(server_->port()) + "\n");

    ::setenv("NO_PROXY", "127.0.0.1", 1);
    // The environment is read again for this agent, now with the exemption. The log must keep its
    // single earlier line, which shows that the second fetch went direct.
    HttpAgentOptions exempt = options();
    exempt.proxy = proxy_from_environment();
    ASSERT_TRUE(http_get_capped(*build_http_agent(exempt), url("/bytes/4"), 100));
    EXPECT_EQ(proxy.log(), "CONNECT 127.0.0.1:" + std::to_string(server_->port()) + "\n");
}

TEST_F(Fetch, SendsTheUserAgent) {
    struct Case {
        const char* prefix;  // nullptr: unset
        const char* agent;
    };
    // The prefix is trimmed and joined with one blank: "  Acme/2 " and a tab give "Acme/2 " before
    // the product. The ideographic space U+3000 counts as blank, so nothing is left of that prefix
    // and no separator is added. A byte that is not valid UTF-8 drops the prefix.
    const Case cases[] = {
        {nullptr, "Sonderquay/1.0.0-rc9.1"},
        {"  Acme/2 \t", "Acme/2 Sonderquay/1.0.0-rc9.1"},
        {" \u3000 ", "Sonderquay/1.0.0-rc9.1"},
        {"\xff", "Sonderquay/1.0.0-rc9.1"},
    };
    for (const Case& c : cases) {
        // setenv needs a real string, so a null prefix means removing the variable, including one
        // inherited from outside.
        if (c.prefix) {
            ::setenv("KWZ_UPDATE_UA_PREFIX", c.prefix, 1);
        } else {
            ::unsetenv("KWZ_UPDATE_UA_PREFIX");
        }
        EXPECT_EQ(build_user_agent("1.0.0-rc9.1"), c.agent);
    }
    ::unsetenv("KWZ_UPDATE_UA_PREFIX");
    // The second half checks the wire: /ua answers with the header it received.
    HttpAgentOptions agent = options();
    agent.user_agent = "Acme/2 Sonderquay/1.0.0-rc9.1";
    auto echoed = http_get_capped(*build_http_agent(agent), url("/ua"), 100);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(std::string(echoed->begin(), echoed->end()), agent.user_agent);
}

TEST_F(Fetch, ReadsLocalFiles) {
    const fs::path file = temp("local.json");
    std::ofstream(file) << "{}";
    auto fetcher = build_http_agent(options());
    for (const std::string& address : {"file://" + file.string(), file.string()}) {
        auto body = http_get_capped(*fetcher, address, 100);
        ASSERT_TRUE(body) << address;
        EXPECT_EQ(std::string(body->begin(), body->end()), "{}");
    }
    // Local files keep the cap too: two bytes against a limit of one.
    EXPECT_EQ(http_get_capped(*fetcher, file.string(), 1).error().kind, UpdateError::Kind::TooLarge);
    const std::pair<std::string, std::string> missing[] = {
        {"file://" + temp("none").string(), temp("none").string()},
        {"file:///C:/none", "C:/none"},  // a drive path loses its leading "/"
        {"relative/none", "relative/none"},
    };
    for (const auto& [address, path] : missing) {
        auto body = http_get_capped(*fetcher, address, 100);
        ASSERT_FALSE(body);
        EXPECT_EQ(update_error_text(body.error()), path + ": No such file or directory");
    }
    // A named pipe would hold the reader until something writes to it: refused at once.
    const fs::path pipe = temp("pipe.json");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto body = http_get_capped(*fetcher, pipe.string(), 100);
    ASSERT_FALSE(body);
    EXPECT_EQ(update_error_text(body.error()), pipe.string() + ": it is a named pipe, not a file");
}

// Records each report as a pair of bytes done and expected total, in order of arrival. The
// callback keeps a pointer to this object, so it must outlive the transfer and not be moved
// meanwhile.
struct Progress {
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    DownloadProgress callback() {
        return [this](uint64_t done, uint64_t total) { calls.emplace_back(done, total); };
    }
};

TEST_F(Fetch, DownloadsReportProgressAndTheirHash) {
    auto fetcher = build_http_agent(options());
    const std::atomic<bool> cancel = false;
    struct Case {
        std::string path;
        uint64_t total;
    };
    // With an announced length the total is that length. A chunked answer has none, so the cap of
    // 300000 is reported as the total even though 200000 bytes arrive.
    for (const Case& c : {Case{"/bytes/200000", 200000}, Case{"/bytes/200000?chunked", 300000}}) {
        const fs::path file = temp("download.bin");
        Progress progress;
        auto done = download_to_file(*fetcher, url(c.path), file, 300000, cancel, progress.callback());
        ASSERT_TRUE(done) << update_error_text(done.error());
        EXPECT_EQ(done->bytes, 200000u);
        EXPECT_EQ(read_file(file), std::string(reinterpret_cast<const char*>(pattern(200000).data()), 200000));
        // sha256sum prints the hash, two blanks and the path, so the whole line is rebuilt to
        // compare with an independent tool.
        EXPECT_EQ(done->sha256 + "  " + file.string() + "\n", testkit::run("sha256sum '" + file.string() + "'"));
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The download is private to its owner, whatever the umask of the test run.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_GE(progress.calls.size(), 2u);
        // The first report comes with zero bytes done and the last with the full count. In between
        // the count may repeat but must not fall.
        EXPECT_EQ(progress.calls.front(), std::make_pair(uint64_t{0}, c.total)) << c.path;
        EXPECT_EQ(progress.calls.back(), std::make_pair(uint64_t{200000}, c.total)) << c.path;
        for (size_t i = 1; i < progress.calls.size(); ++i) {
            EXPECT_GE(progress.calls[i].first, progress.calls[i - 1].first);
        }
    }
}

TEST_F(Fetch, DownloadOfAnEmptyBody) {
    const std::atomic<bool> cancel = false;
    Progress progress;
    auto done = download_to_file(*build_http_agent(options()), url("/bytes/0"), temp("empty.bin"), 100, cancel,
                                 progress.callback());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->bytes, 0u);
    EXPECT_EQ(done->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Start and end fall together, so there is a single report. Its total is the announced zero,
    // not the cap of 100.
    EXPECT_EQ(progress.calls, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
    EXPECT_TRUE(fs::exists(temp("empty.bin")));
}

TEST_F(Fetch, FailedDownloadsLeaveNoFile) {
    auto fetcher = build_http_agent(options());
    const fs::path file = temp("failed.bin");
    struct Case {
        std::string path;
        bool cancelled;
        UpdateError::Kind kind;
    };
    using K = UpdateError::Kind;
    // The cancelled case fits the cap, so the flag alone can end it. The chunked one passes the
    // limit while bytes are arriving, and the other two are refused from their head.
    for (const Case& c : {Case{"/bytes/1000", true, K::Cancelled}, Case{"/bytes/1001?chunked", false, K::TooLarge},
                          Case{"/announce/1001", false, K::TooLarge}, Case{"/status/404", false, K::HttpStatus}}) {
        // An older file at the destination must go as well, or a caller could take it for the
        // result of the failed download.
        std::ofstream(file) << "stale";
        const std::atomic<bool> cancel = c.cancelled;
        Progress progress;
        auto done = download_to_file(*fetcher, url(c.path), file, 1000, cancel, progress.callback());
        ASSERT_FALSE(done) << c.path;
        EXPECT_EQ(done.error().kind, c.kind) << c.path << ": " << update_error_text(done.error());
        EXPECT_FALSE(fs::exists(file)) << c.path;
        // A flag set beforehand ends the transfer before its head: nothing is reported.
        if (c.cancelled) {
            EXPECT_TRUE(progress.calls.empty());
        }
    }
}

// A server that sends the head, or nothing at all, and then stalls: the transfer watches the
// cancel flag while it waits, far sooner than its 30 s stall limit.
TEST_F(Fetch, CancelEndsAWaitingDownloadAtOnce) {
    auto fetcher = build_http_agent(options());
    for (const char* path : {"/stall/10", "/silent"}) {
        const fs::path file = temp("cancelled.bin");
        // The canceller thread holds a reference to this flag, so it has to be joined before the
        // loop body ends.
        std::atomic<bool> cancel = false;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel = true;
        });
        const auto start = std::chrono::steady_clock::now();
        auto done = download_to_file(*fetcher, url(path), file, 5000, cancel, [](auto, auto) {});
        const auto took = std::chrono::steady_clock::now() - start;
        // Joined before the first ASSERT: a failing one returns from the test, and destroying a
        // thread that is still joinable ends the process.
        canceller.join();
        ASSERT_FALSE(done) << path;
        EXPECT_EQ(done.error().kind, UpdateError::Kind::Cancelled) << path << ": " << update_error_text(done.error());
        // The flag is set after 0.3 s. Five seconds leaves room for a slow machine and is still
        // below the ten-second head limit.
        EXPECT_LT(took, std::chrono::seconds(5)) << path;
        EXPECT_FALSE(fs::exists(file)) << path;
    }
}

TEST_F(Fetch, DownloadReplacesALinkInsteadOfWritingThroughIt) {
    const fs::path target = temp("elsewhere.txt");
    const fs::path file = temp("linked.bin");
    std::ofstream(target) << "keep";
    // Opening the path for writing would follow the link and overwrite its target. The link itself
    // has to be replaced by a regular file.
    fs::create_symlink(target, file);
    const std::atomic<bool> cancel = false;
    ASSERT_TRUE(download_to_file(*build_http_agent(options()), url("/bytes/10"), file, 100, cancel, [](auto, auto) {}));
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(fs::file_size(file), 10u);
}

TEST_F(Fetch, ShortenedTimeLimits) {
    // The limits are told apart by size: 300 ms for head and body, and one second below 100 bytes
    // a second for a stall.
    HttpAgentOptions slow = options();
    slow.head_time = std::chrono::milliseconds(300);
    slow.body_time = std::chrono::milliseconds(300);
    slow.stall_time = std::chrono::seconds(1);
    slow.stall_rate = 100;
    auto fetcher = build_http_agent(slow);
    const std::atomic<bool> cancel = false;
    // About 2 KB/s for a second: longer than the body time, far above the stall rate.
    const std::string trickle = url("/trickle/2000?piece=200&ms=100");
    auto capped = http_get_capped(*fetcher, trickle, 5000);
    ASSERT_FALSE(capped);
    EXPECT_TRUE(capped.error().text.starts_with("cannot reach " + trickle + ": ")) << capped.error().text;
    auto done = download_to_file(*fetcher, trickle, temp("trickle.bin"), 5000, cancel, [](auto, auto) {});
    ASSERT_TRUE(done) << update_error_text(done.error());
    EXPECT_EQ(done->bytes, 2000u);

    auto silent = http_get_capped(*fetcher, url("/silent"), 100);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().text, "cannot reach " + url("/silent") + ": no answer within 1 s");

    // Nothing more arrives, so the rate falls below 100 bytes a second and the stall rule ends the
    // transfer. It counts as an I/O failure, not a cancellation, and the partial file is removed.
    auto stalled = download_to_file(*fetcher, url("/stall/10"), temp("stalled.bin"), 5000, cancel, [](auto, auto) {});
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, UpdateError::Kind::Io);
    EXPECT_FALSE(fs::exists(temp("stalled.bin")));
}

}  // namespace
}  // namespace kwz::update
