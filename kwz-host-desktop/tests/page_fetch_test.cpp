/*
 * Runs PageFetcher against an HTTPS server on the loopback address and checks the page or the
 * exact error text each fetch ends with. A test starts fetches, keeps the id each start returns
 * and hands it to wait_for, which polls until that fetch has an answer. The fixture makes one
 * folder, certificate authority and server for the whole suite, while each test builds its own
 * fetcher, so limits changed in one do not reach another. The server's request log is the second
 * witness, showing which paths arrived.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kwz-host-desktop/src/cli.h"
#include "kwz-host-desktop/src/fetches.h"
#include "kwz-update/src/fetch/http_fetcher.h"
#include "testkit/env_var.h"
#include "testkit/loopback_https.h"

namespace kwz::host {
namespace {

using namespace std::chrono_literals;
using PageResult = std::expected<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// Polls every 2 ms for at most 60 s. An empty poll means the fetch is still running; a failed
// fetch is an answer too and ends the wait like a page does.
PageResult wait_for(PageFetcher& fetcher, uint32_t id) {
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        if (auto result = fetcher.poll(id)) return *result;
        std::this_thread::sleep_for(2ms);
    }
    // A fetch that hangs comes back as an error whose text no test expects, so the comparison
    // fails instead of the run blocking.
    return std::unexpected("no result in time");
}

class PageFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order matters: the authority's files go into the folder, and the server needs both.
        // Teardown deletes them in reverse.
        dir_ = new testkit::TempDir;
        ca_ = new testkit::TestCa(testkit::make_test_ca(dir_->path(), "pages"));
        server_ = new testkit::HttpsServer(*ca_, dir_->path(), dir_->path() / "requests.log");
    }
    static void TearDownTestSuite() {
        delete server_;
        delete ca_;
        delete dir_;
    }
    // Trusts the test authority through the contents of its certificate file. Each call returns a
    // fresh copy, which a test may alter before building its client.
    static update::HttpAgentOptions options() {
        auto options = update::default_agent_options("Sonderquay/test");
        options.roots = testkit::read_file(ca_->ca);
        return options;
    }
    static std::string url(const std::string& path) { return server_->url(path); }
    // Read anew on each call, so a test can watch the log grow.
    static std::string requests() { return testkit::read_file(dir_->path() / "requests.log"); }

    static testkit::TempDir* dir_;
    static testkit::TestCa* ca_;
    static testkit::HttpsServer* server_;
};

testkit::TempDir* PageFetch::dir_ = nullptr;
testkit::TestCa* PageFetch::ca_ = nullptr;
testkit::HttpsServer* PageFetch::server_ = nullptr;

// The cap holds whether or not the server announces the length.
TEST_F(PageFetch, CapWithAndWithoutContentLength) {
    PageFetcher fetcher(update::build_http_agent(options()));
    const std::string too_large = "the download is larger than expected, so it was stopped; try again later";
    for (const char* query : {"", "?chunked"}) {
        // The cap is inclusive: exactly page_cap bytes is a page, and one byte more is an error.
        const uint32_t at_cap = fetcher.start(url("/bytes/" + std::to_string(page_cap) + query));
        const uint32_t over = fetcher.start(url("/bytes/" + std::to_string(page_cap + 1) + query));
        const auto page = wait_for(fetcher, at_cap);
        EXPECT_TRUE(page) << query << ": " << page.error();
        EXPECT_EQ(wait_for(fetcher, over), PageResult(std::unexpected(too_large))) << query;
    }
}

// Only an exact lower-case "https://" reaches the network; a redirect to http is refused.
TEST_F(PageFetch, OtherSchemesConnectNowhere) {
    PageFetcher fetcher(update::build_http_agent(options()));
    const std::string port = std::to_string(server_->port());
    for (const std::string& address :
         {"http://127.0.0.1:" + port + "/files/plain", "HTTPS://127.0.0.1:" + port + "/files/upper"})
        EXPECT_EQ(wait_for(fetcher, fetcher.start(address)), PageResult(std::unexpected("only https links are fetched")));
    const auto redirected = wait_for(fetcher, fetcher.start(url("/redirect-http")));
    ASSERT_FALSE(redirected);
    // Only the start is compared: the error names the address that was asked for, not the
    // redirect's target.
    EXPECT_TRUE(redirected.error().starts_with("cannot reach " + url("/redirect-http"))) << redirected.error();
    const std::string log = requests();
    EXPECT_EQ(log.find("/files/plain"), std::string::npos) << log;
    EXPECT_EQ(log.find("/files/upper"), std::string::npos) << log;
}

// The client the fetcher makes itself: the built-in roots (a test CA here) and the program's
// User-Agent, after the trimmed prefix when one is set.
TEST_F(PageFetch, OwnClientSendsTheProgramsUserAgent) {
    testkit::EnvVar roots("KWZ_TEST_CA", ca_->ca.c_str());
    const std::string agent = "Sonderquay/" + std::string(version_text);
    // With no prefix the agent stands alone; "  Store/2 " loses its outer spaces and is joined to
    // it by a single space.
    const std::pair<const char*, std::string> cases[] = {{nullptr, agent}, {"  Store/2 ", "Store/2 " + agent}};
    for (const auto& [prefix, want] : cases) {
        testkit::EnvVar variable("KWZ_UPDATE_UA_PREFIX", prefix);
        // Built inside the loop, after both variables are set, so that each case gets a client
        // made under its own prefix.
        PageFetcher fetcher;
        EXPECT_EQ(wait_for(fetcher, fetcher.start(url("/ua"))), PageResult(want));
    }
}

// A server that stops answering still gets an answer: the client's error within its limits.
TEST_F(PageFetch, StalledServersAnswerWithinTheLimits) {
    auto short_limits = options();
    // The two limits give different errors: head_time ends the wait for an answer to begin,
    // body_time one that began but does not finish.
    short_limits.head_time = 1s;
    short_limits.body_time = 1s;
    PageFetcher fetcher(update::build_http_agent(short_limits));
    const uint32_t silent = fetcher.start(url("/silent"));
    const uint32_t stalled = fetcher.start(url("/stall/100"));
    const uint32_t announced = fetcher.start(url("/announce/100"));
    EXPECT_EQ(wait_for(fetcher, silent), PageResult(std::unexpected("cannot reach " + url("/silent") + ": no answer within 1 s")));
    for (const uint32_t id : {stalled, announced}) {
        const auto page = wait_for(fetcher, id);
        ASSERT_FALSE(page);
        EXPECT_NE(page.error().find("the answer took longer than 1 s"), std::string::npos) << page.error();
    }
}

// Quitting cancels fetches that would otherwise wait a minute for the server, and leaves no
// thread behind; their answers say so.
TEST_F(PageFetch, StopEndsFetchesInFlight) {
    auto patient = options();
    // With limits of 600 s, only stop() can end these fetches inside the 30 s allowed below.
    patient.head_time = 600s;
    patient.body_time = 600s;
    PageFetcher fetcher(update::build_http_agent(patient));
    const uint32_t silent = fetcher.start(url("/silent"));
    const uint32_t stalled = fetcher.start(url("/stall/100"));
    // Both requests have reached the server before quitting.
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline && requests().find("/stall/100") == std::string::npos) std::this_thread::sleep_for(2ms);
    const auto started = Clock::now();
    fetcher.stop();
    EXPECT_LT(Clock::now() - started, 30s);  // far below the limits the fetches would wait for
    // Polled once without waiting: the answers must already be there when stop() returns.
    EXPECT_EQ(fetcher.poll(silent), PageResult(std::unexpected("cancelled")));
    EXPECT_EQ(fetcher.poll(stalled), PageResult(std::unexpected("cancelled")));
    // A fetch started after stop() still gets an id and an answer, so a late caller is not left
    // polling forever.
    EXPECT_EQ(wait_for(fetcher, fetcher.start(url("/bytes/4"))), PageResult(std::unexpected("cancelled")));
}

}  // namespace
}  // namespace kwz::host
