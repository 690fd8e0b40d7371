// The theme import end to end: pages and sheets fetched from a loopback HTTPS server that
// only a CA made for the test vouches for.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "kwz-app/src/theme_ui.h"
#include "kwz-app/tests/app_support.h"
#include "kwz-ui/src/gfx.h"
#include "testkit/env_var.h"
#include "testkit/loopback_https.h"

namespace kwz::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const std::string couldnt_open = "Open it in your browser, copy the style sheet's text and paste it here instead.";
const std::string answered_404 = "the update server answered 404; try again in a little while";

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    const fs::path part = path.string() + ".part";
    std::ofstream(part, std::ios::binary) << text;
    fs::rename(part, path);  // a gated request never sees half a file
}

class ThemeImport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir;
        ca_ = new testkit::TestCa(testkit::make_test_ca(dir_->path(), "themes"));
        server_ = new testkit::HttpsServer(*ca_, dir_->path() / "www", dir_->path() / "requests.log");
        write(www("docs/kit/index.html"),
              "<html><head><style>:root { --primary: #ff0000 }</style>\n"
              "<link rel=\"stylesheet\" href=\"../base.css?v=3\"><link rel=stylesheet href='../base.css'>\n"
              "<style>.x { color: var(--primary) }</style></head></html>");
        write(www("docs/base.css"),
              "@import url(\"deeper/two.css\");\n:root { --background: #101820; --primary: #00ff00 }");
        write(www("docs/deeper/two.css"), "@import \"three.css\";\n:root { --foreground: #f0f0f0 }");
        write(www("docs/deeper/three.css"), ":root { --background: #ffffff }");
        std::string many = "<html>";
        for (int i = 1; i <= 12; ++i) {
            many += "<link rel=stylesheet href=\"s" + std::to_string(i) + ".css\">";
            write(www("many/s" + std::to_string(i) + ".css"), ":root { --primary: #3366ff; --background: #111 }");
        }
        write(www("many/index.html"), many + "</html>");
        write(www("gated/index.html"),
              "<link rel=stylesheet href=missing.css><link rel=stylesheet href=/gate/gated/late.css>");
        write(www("latin1.html"),
              "<html><title>Caf\xe9 \xa9</title><style>:root { --background: #223344; --foreground: #fafafa;"
              " --primary: #ee8800 }</style></html>");
        write(www("plain.html"), "<html><body>No style here.</body></html>");
    }
    static void TearDownTestSuite() {
        delete server_;
        delete ca_;
        delete dir_;
    }
    void TearDown() override { theme_ui::show_theme(std::nullopt); }

    static fs::path www(const std::string& path) { return dir_->path() / "www" / path; }
    static std::string url(const std::string& path) { return server_->url(path); }
    static std::string host() { return "127.0.0.1:" + std::to_string(server_->port()); }
    // How many requests asked for a path ending so.
    static int requested(std::string_view tail) {
        std::istringstream log(testkit::read_file(dir_->path() / "requests.log"));
        int n = 0;
        for (std::string line; std::getline(log, line);) n += line.ends_with(tail);
        return n;
    }

    // Presses Preview with the text pasted and runs frames until every download answered;
    // gives every note line shown on the way.
    std::set<std::string> preview(const std::string& pasted, const std::function<void()>& on_frame = {}) {
        app.theme_paste = pasted;
        app.start_theme_preview(*fx.host);
        std::set<std::string> seen(app.theme_notes.begin(), app.theme_notes.end());
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!app.theme_fetches.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            fx.frame(app);
            seen.insert(app.theme_notes.begin(), app.theme_notes.end());
            if (on_frame) on_frame();
        }
        EXPECT_TRUE(app.theme_fetches.empty()) << pasted << ": downloads still in flight";
        return seen;
    }

    static testkit::TempDir* dir_;
    static testkit::TestCa* ca_;
    static testkit::HttpsServer* server_;
    testkit::EnvVar roots{"KWZ_TEST_CA", ca_->ca.c_str()};  // the host's own client trusts only it
    Fixture fx;
    App app = make_app();
};

testkit::TempDir* ThemeImport::dir_ = nullptr;
testkit::TestCa* ThemeImport::ca_ = nullptr;
testkit::HttpsServer* ThemeImport::server_ = nullptr;

// A page two folders deep: its own style blocks win over the sheet a ".." link names, which
// imports a sheet of its own; a third level is not followed, and the link named twice (once
// with a query) is fetched once.
TEST_F(ThemeImport, PageSheetsAndImportsTwoLevelsDeep) {
    preview(url("/site/docs/kit/index.html"));
    ASSERT_TRUE(app.preview_theme) << testing::PrintToString(app.theme_notes);
    EXPECT_EQ(app.preview_theme->name, host());
    EXPECT_EQ(app.theme_notes.front(), "Previewing " + host() + ": 3 colors found, the rest worked out from them.");
    const ui::Palette& palette = app.preview_theme->palette;
    EXPECT_EQ(palette[ui::Slot::Magenta500], ui::Rgba::from_rgb_hex(0xff0000));  // the page's block
    EXPECT_EQ(palette[ui::Slot::Ink900], ui::Rgba::from_rgb_hex(0x101820));      // not three.css's
    EXPECT_EQ(ui::color(ui::Slot::Ink900), ui::Rgba::from_rgb_hex(0x101820));    // shown at once
    EXPECT_EQ(requested("/site/docs/base.css"), 1);
    EXPECT_EQ(requested("/site/docs/deeper/two.css"), 1);
    EXPECT_EQ(requested("/site/docs/deeper/three.css"), 0);
}

TEST_F(ThemeImport, AtMostTenSheets) {
    preview(url("/site/many/index.html"));
    ASSERT_TRUE(app.preview_theme) << testing::PrintToString(app.theme_notes);
    EXPECT_EQ(app.theme_notes.back(), "The page names more style sheets than were read; the first ones were used.");
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(requested("/site/many/s" + std::to_string(i) + ".css"), i <= 10) << i;
}

// A sheet that fails is skipped with a line while another is still coming.
TEST_F(ThemeImport, MissingSheetIsSkipped) {
    const std::string skipped = "Skipped " + url("/site/gated/missing.css") + ": " + answered_404;
    const auto seen = preview(url("/site/gated/index.html"), [&] {
        if (app.theme_notes.back() == skipped && !fs::exists(www("gated/late.css")))
            write(www("gated/late.css"), ":root { --background: #202020; --foreground: #eeeeee; --primary: #44aa44 }");
    });
    EXPECT_EQ(seen.count(skipped), 1u);
    ASSERT_TRUE(app.preview_theme) << testing::PrintToString(app.theme_notes);
    EXPECT_EQ(app.preview_theme->palette[ui::Slot::Ink900], ui::Rgba::from_rgb_hex(0x202020));
}

TEST_F(ThemeImport, UnreadableLinks) {
    const std::string port = std::to_string(server_->port());
    const struct {
        std::string link;
        std::string error;
    } cases[] = {
        {url("/site/nothing.html"), answered_404},
        {"http://127.0.0.1:" + port + "/site/plain.html", "only https links are fetched"},
    };
    for (const auto& c : cases) {
        preview(c.link);
        EXPECT_EQ(app.theme_notes, (Lines{"Couldn't read that link (" + c.error + ").", couldnt_open})) << c.link;
        EXPECT_FALSE(app.preview_theme);
    }
    preview(url("/redirect-http"));
    ASSERT_EQ(app.theme_notes.size(), 2u);
    EXPECT_TRUE(app.theme_notes[0].starts_with("Couldn't read that link (cannot reach " + url("/redirect-http") + ": "))
        << app.theme_notes[0];
}

TEST_F(ThemeImport, Latin1PageAndPageWithoutStyle) {
    preview(url("/site/latin1.html"));
    ASSERT_TRUE(app.preview_theme) << testing::PrintToString(app.theme_notes);
    EXPECT_EQ(app.preview_theme->palette[ui::Slot::Ink900], ui::Rgba::from_rgb_hex(0x223344));

    // Nothing to import: the notes say so instead of "Fetching…", and Preview works again.
    preview(url("/site/plain.html"));
    EXPECT_FALSE(app.preview_theme);
    EXPECT_EQ(app.theme_notes, Lines{"That has no design tokens in it (no custom properties like --background)."});
    EXPECT_EQ(ui::color(ui::Slot::Ink900), ui::Palette::builtin()[ui::Slot::Ink900]);
}

}  // namespace
}  // namespace kwz::app
