/*
 * Checks how the manifest address is picked from an option, an environment variable and a built-in
 * value, and how pages are fetched in the background. The fetch test serves files from a temporary
 * folder over a local HTTPS server, starts its requests one after another, and only then collects
 * their results by id through wait_for_page. Results are either the page text or an error text, so
 * both are compared as PageResult.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kwz-host-desktop/src/fetches.h"
#include "kwz-host-desktop/src/services.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "kwz-update/src/fetch/http_fetcher.h"
#include "testkit/loopback_https.h"

namespace kwz::host {
namespace {

TEST(Services, ManifestAddressPrecedence) {
    const std::string built_in(services::built_in_manifest);
    const struct {
        std::optional<std::string> option;
        const char* variable;
        std::string address;
    } cases[] = {
        {std::nullopt, nullptr, built_in},
        {std::nullopt, "", built_in},
        {std::nullopt, "https://example.org/m.json", "https://example.org/m.json"},
        {std::nullopt, "https://example.org/\xff", built_in},
        {"", "https://example.org/m.json", ""},
        {"file:///m.json", "https://example.org/m.json", "file:///m.json"},
    };
    // A present option wins even when empty: "" with a variable set gives "". Without an option,
    // the variable counts unless it is empty or, as with the byte 0xff, not valid UTF-8; then the
    // built-in address stands.
    for (const auto& c : cases) {
        test::EnvVar variable("KWZ_UPDATE_MANIFEST_URL", c.variable);
        EXPECT_EQ(services::manifest_address(c.option), c.address) << (c.variable ? c.variable : "unset");
    }
}

using PageResult = std::expected<std::string, std::string>;

// Polling hands a result over once, so waiting twice for the same id would run into the 30 s
// deadline.
PageResult wait_for_page(PageFetcher& fetcher, uint32_t id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto result = fetcher.poll(id)) return *result;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::unexpected("no result in time");
}

TEST(PageFetches, IdsTextsAndLimits) {
    testkit::TempDir dir;
    const auto ca = testkit::make_test_ca(dir.path(), "pages");
    const std::string page = "<html>caf\xc3\xa9 \xff</html>";
    test::write_text(dir.path() / "page.html", page);
    testkit::HttpsServer server(ca, dir.path());
    auto options = update::default_agent_options("Sonderquay/test");
    // The server's certificate comes from the CA made above, so the agent must be given that CA as
    // a root.
    options.roots = testkit::read_file(ca.ca);
    PageFetcher fetcher(update::build_http_agent(options));

    const uint32_t first = fetcher.start(server.url("/files/page.html"));
    const uint32_t second = fetcher.start("http://127.0.0.1:" + std::to_string(server.port()) + "/page.html");
    const uint32_t third = fetcher.start(server.url("/bytes/" + std::to_string(page_cap + 1)));
    const uint32_t fourth = fetcher.start(server.url("/bytes/" + std::to_string(page_cap)));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    // Refused links use up an id too: this is the fifth start, after the http one took 2.
    EXPECT_EQ(fetcher.start("HTTPS://127.0.0.1/"), 5u);

    // The valid pair c3 a9 stays, while the lone ff becomes U+FFFD, written ef bf bd.
    EXPECT_EQ(wait_for_page(fetcher, first), PageResult("<html>caf\xc3\xa9 \xef\xbf\xbd</html>"));
    EXPECT_FALSE(fetcher.poll(first));  // reported once
    EXPECT_EQ(wait_for_page(fetcher, second), PageResult(std::unexpected("only https links are fetched")));
    EXPECT_EQ(wait_for_page(fetcher, 5), PageResult(std::unexpected("only https links are fetched")));
    EXPECT_EQ(wait_for_page(fetcher, third),
              PageResult(std::unexpected("the download is larger than expected, so it was stopped; try again later")));
    const auto at_cap = wait_for_page(fetcher, fourth);
    // The message after << is evaluated only on failure, so error() is not called on a result that
    // holds a page.
    EXPECT_TRUE(at_cap) << at_cap.error();
    EXPECT_FALSE(fetcher.poll(99));
}

}  // namespace
}  // namespace kwz::host
