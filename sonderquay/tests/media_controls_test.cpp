// The instance lock, the cover cache and the controls on a private session bus, driven the
// way a desktop drives them: with playerctl and dbus-send.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "kwz-host-desktop/src/child.h"
#include "kwz-host-desktop/src/folder_owner.h"
#include "kwz-host-desktop/src/install_env.h"
#include "kwz-host-desktop/src/instance_lock.h"
#include "kwz-host-desktop/src/mpris.h"
#include "kwz-host-desktop/tests/bus_support.h"
#include "sonderquay/tests/fake_window.h"
#include "kwz-host-desktop/tests/test_support.h"

namespace kwz::sonderquay {
namespace {

using host::test::eventually;
using host::test::playerctl;

// Builds a cover of the given size in which every byte but the last is 0x5a, so two covers of one
// size can differ in their final byte alone. The size must be at least 1, since back() on an empty
// vector is undefined.
demux::CoverArt picture(std::string mime, size_t size, uint8_t last) {
    demux::CoverArt cover{std::move(mime), std::vector<uint8_t>(size, 0x5a)};
    cover.data.back() = last;
    return cover;
}

TEST(MediaControls, CoverFileNames) {
    // A picture without bytes still gets a name. The whole name is spelled out, so a change in how
    // names are derived from the content shows here.
    EXPECT_EQ(host::media_controls::cover_file_name({"image/png", {}}), "cover-cbf29ce484222325.png");
    EXPECT_TRUE(host::media_controls::cover_file_name(picture("image/jpeg", 10, 1)).ends_with(".jpg"));
    // An empty MIME type gets the JPEG extension instead of a name without one.
    EXPECT_TRUE(host::media_controls::cover_file_name(picture("", 10, 1)).ends_with(".jpg"));
    // Two pictures behind one 4 KiB header are two files.
    EXPECT_NE(host::media_controls::cover_file_name(picture("image/jpeg", 6000, 1)),
              host::media_controls::cover_file_name(picture("image/jpeg", 6000, 2)));
}

// Slashes stay as separators, and escaping works on bytes, not characters: é is the two bytes C3
// A9 and becomes %C3%A9. The percent sign must itself be escaped, or a folder called "a%25b" would
// read back as "a%b"; a bare # or ? would end the path part of the URI.
TEST(MediaControls, FileUrisEscapeEverythingButUnreservedBytes) {
    EXPECT_EQ(host::media_controls::file_uri("/data/Mus ic/\xc3\xa9/cover-1.png"), "file:///data/Mus%20ic/%C3%A9/cover-1.png");
    EXPECT_EQ(host::media_controls::file_uri("/a%b#c?d/e~f_g-h.i"), "file:///a%25b%23c%3Fd/e~f_g-h.i");
}

// Turns a taken lock into nullopt and a refusal into its kind, so a single EXPECT_EQ tells
// success, Busy and Unusable apart.
std::optional<host::LockFailure> failure(const std::expected<host::InstanceLock, host::LockRefusal>& taken) {
    return taken ? std::nullopt : std::optional(taken.error().kind);
}

TEST(InstanceLock, OneHolderAtATime) {
    host::test::TempDir dir;
    // Neither folder exists yet, so taking the lock has to make both.
    const auto data = dir / "new" / "data";
    auto first = host::InstanceLock::take(data);
    ASSERT_TRUE(first);
    // The second take comes from the same process and must still be refused. Locks that count per
    // process, as fcntl's record locks do, would let it through.
    EXPECT_EQ(failure(host::InstanceLock::take(data)), host::LockFailure::Busy);
    EXPECT_FALSE(host::test::lock_free((data / "instance.lock").string()));
    *first = host::InstanceLock();
    // Assigning an empty lock over the held one released it, although the variable itself lives
    // on.
    EXPECT_TRUE(host::InstanceLock::take(data));

    // A regular file stands where a parent folder is needed, so the data folder cannot be made.
    // That is reported apart from Busy, since no other holder is involved.
    host::test::write_text(dir / "file", "x");
    EXPECT_EQ(failure(host::InstanceLock::take(dir / "file" / "data")), host::LockFailure::Unusable);

    EXPECT_EQ(host::controls_name(false, 4242), std::string(host::app_id));
    EXPECT_EQ(host::controls_name(true, 4242), std::string(host::app_id) + ".instance4242");
}

// The helper outlives the lock on purpose: it sleeps for 300 seconds while the parent lets go at
// once. Had it inherited the lock's open descriptor, the file could stay locked until the helper
// ended. It is killed and reaped at the end so that no process is left behind.
TEST(InstanceLock, HelperProgramsDoNotInheritIt) {
    host::test::TempDir dir;
    auto lock = host::InstanceLock::take(dir.path());
    ASSERT_TRUE(lock);
    const auto helper = host::child::start_detached({"sleep", "300"});
    ASSERT_TRUE(helper);
    *lock = host::InstanceLock();
    EXPECT_TRUE(host::test::lock_free((dir / "instance.lock").string()));
    ::kill(*helper, SIGKILL);
    ::waitpid(*helper, nullptr, 0);
}

TEST(MediaControls, NoBusIsAnError) {
    host::test::TempDir dir;
    // The socket path lies in a fresh folder where nothing listens, so connecting fails whatever
    // bus the desktop running the tests has.
    const std::string address = "unix:path=" + (dir / "no-bus").string();
    host::test::EnvVar bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    const auto controls = host::HostMediaControls::create("org.sonderquay.NoBus", host::Storage(dir.path()));
    ASSERT_FALSE(controls);
    // Only the prefix is compared, because the reason after it comes from below and may differ
    // between systems.
    EXPECT_TRUE(controls.error().starts_with("cannot connect to the session bus: ")) << controls.error();
}

// A stub that delivers window requests and nothing else. Taking them swaps in an empty list, so
// each request is handed over once; were the list kept, the next tick would raise the window for
// the same requests again.
struct WindowRequestsOnly final : host::MediaControls {
    std::vector<host::WindowRequest> waiting;
    void update_metadata(const host::MediaMetadata&) override {}
    void update_status(const host::MediaStatus&) override {}
    std::vector<host::MediaRequest> take_requests() override { return {}; }
    std::vector<host::WindowRequest> take_window_requests() override { return std::exchange(waiting, {}); }
};

TEST(MediaControls, WindowRequestsRaiseAndQuit) {
    test::HostRun run({"--report", "{dir}/r.json"});
    run.handler->resumed(run.loop);
    auto controls = std::make_unique<WindowRequestsOnly>();
    controls->waiting = {host::WindowRequest::Raise, host::WindowRequest::Raise};
    // This pointer reaches into the stub after the host has become its owner, so it is good only
    // while the host keeps these controls.
    auto* waiting = &controls->waiting;
    run.host().media_controls = std::move(controls);
    run.handler->tick(run.loop);
    EXPECT_EQ(run.loop.window->raises, 2);
    EXPECT_EQ(run.loop.exits, 0);

    // Quit takes the quit path, which writes the report.
    *waiting = {host::WindowRequest::Quit, host::WindowRequest::Raise};
    // The run's clock moves only when told, so the second tick is made to come 20 ms after the
    // first.
    run.advance(std::chrono::milliseconds(20));
    run.handler->tick(run.loop);
    EXPECT_EQ(run.loop.exits, 1);
    EXPECT_TRUE(run.handler->exiting);
    // The Raise queued behind Quit is still carried out: two from the first tick and one from this
    // one make three.
    EXPECT_EQ(run.loop.window->raises, 3);
    EXPECT_NE(host::test::read_text(run.data / "r.json").find("\"media_controls\": true"), std::string::npos);
}

// Tests in this fixture share one private bus, started before the first and stopped after the
// last, while dir_ is new for each test. The bus outlives a single test, so each one claims its
// own player name.
class MediaControlsBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() { started_ = bus_.start(); }
    static void TearDownTestSuite() { bus_.stop(); }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so a missing bus gives this
        // one message instead of a string of failed calls.
        if (!started_) GTEST_FAIL() << "no private session bus (dbus-run-session is missing or failed)";
    }
    // Controls under a name of the test's own, so no test waits for another's to go. They
    // show a paused item: playerctl asks nothing of a stopped player's metadata.
    std::unique_ptr<host::HostMediaControls> open(const std::string& name, host::Storage storage) {
        auto controls = host::HostMediaControls::create(name, std::move(storage));
        // The error is read only on failure, because error() on an expected that holds a value is
        // undefined. Callers get nullptr then and must check before use.
        EXPECT_TRUE(controls) << (controls ? "" : controls.error());
        if (!controls) return nullptr;
        (*controls)->update_status(paused);
        return std::move(*controls);
    }

    // Also the base that SeekedOnlyForJumps varies, which is why its position starts at 0.
    static constexpr host::MediaStatus paused{.position = 0, .rate = 1.0, .volume = 1.0f, .code = host::MediaStatusCode::Paused,
                                        .can_go_next = true, .item_present = true, .duration_known = true};

    host::test::TempDir dir_;
    static inline host::test::PrivateBus bus_;
    static inline bool started_ = false;
};

// Both controls live in this one process and ask for the same name. The first gets it plain; the
// second finds it taken and falls back to the name with the process id. The first must stay alive
// until then, or the plain name would be free again.
TEST_F(MediaControlsBus, PlainNameTakenElsewhereGivesTheInstanceName) {
    auto first = open(std::string(host::app_id), host::Storage(dir_ / "a"));
    auto second = open(std::string(host::app_id), host::Storage(dir_ / "b"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->bus_name(), "org.mpris.MediaPlayer2." + std::string(host::app_id));
    EXPECT_EQ(second->bus_name(), "org.mpris.MediaPlayer2." + host::controls_name(true, ::getpid()));
}

TEST_F(MediaControlsBus, MetadataAndTheCoverCache) {
    // The space and the é in the data folder make the cover's URI wrong unless it is escaped.
    auto controls = open("org.sonderquay.Covers", host::Storage(dir_ / "Mus ic" / "\xc3\xa9"));
    ASSERT_TRUE(controls);
    const std::string player = "org.sonderquay.Covers";
    const auto cache = dir_ / "Mus ic" / "\xc3\xa9" / "cache";
    // Reads the folder anew on each call, so the counts below also catch temporary files and old
    // covers left behind.
    auto files = [&] {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(cache)) out.push_back(e.path());
        return out;
    };
    const auto png = picture("image/png", 300, 7), jpeg = picture("image/jpeg", 5000, 9);

    // The length is in microseconds: 83'500'000 is 83.5 seconds, and mpris:length carries the same
    // unit.
    controls->update_metadata({"Song", "Band", "Record", 83'500'000, png, false});
    EXPECT_EQ(playerctl(player, "metadata --format '{{title}}|{{artist}}|{{album}}|{{mpris:length}}'"),
              "Song|Band|Record|83500000");
    const std::string png_uri = playerctl(player, "metadata mpris:artUrl");
    EXPECT_NE(png_uri.find("/Mus%20ic/%C3%A9/cache/cover-"), std::string::npos) << png_uri;
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(png_uri, host::media_controls::file_uri(files()[0]));

    // The new picture replaces the old file, so the cache stays at one entry, now a .jpg. Sending
    // the same picture twice must neither add a second file nor remove the one in use.
    controls->update_metadata({"Song", "Band", "Record", 83'500'000, jpeg, false});
    controls->update_metadata({"Song", "Band", "Record", 83'500'000, jpeg, false});
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(files()[0].extension(), ".jpg");
    const std::string bytes = host::test::read_text(files()[0]);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), jpeg.data);
    EXPECT_EQ(playerctl(player, "metadata mpris:artUrl"), host::media_controls::file_uri(files()[0]));

    // A title alone; without a cover the cache is left as it is.
    controls->update_metadata({"Only", "", "", std::nullopt, std::nullopt, false});
    // Fields that are empty or absent print as nothing between the bars, so values of the previous
    // song would show here if they lingered.
    EXPECT_EQ(playerctl(player, "metadata --format '{{title}}|{{artist}}|{{album}}|{{mpris:length}}|{{mpris:artUrl}}'"),
              "Only||||");
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(MediaControlsBus, CoverThatCannotBeStoredIsLeftOut) {
    // A cache folder that cannot be made, and a data folder another window owns, which this
    // one writes nothing into.
    host::test::write_text(dir_ / "file", "x");
    host::Storage not_owned(dir_ / "owned");
    not_owned.set_owner(std::make_shared<host::FolderOwner>("another window owns it"));
    // The first storage has a regular file as its root, so no cache folder can be made under it;
    // the second refuses writes because of its owner.
    const std::pair<std::string, host::Storage> cases[] = {{"org.sonderquay.NoCache", host::Storage(dir_ / "file")},
                                                            {"org.sonderquay.NotOwned", not_owned}};
    for (const auto& [name, storage] : cases) {
        auto controls = open(name, storage);
        ASSERT_TRUE(controls);
        controls->update_metadata({"Song", "", "", 1'000'000, picture("image/png", 10, 1), false});
        // The title still arrives: a cover that cannot be stored costs the art URL and not the
        // rest of the metadata.
        EXPECT_EQ(playerctl(name, "metadata --format '{{title}}|{{mpris:artUrl}}'"), "Song|") << name;
    }
    // Not even the empty folder may be made when another window owns it.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "owned"));
}

// A link planted where the cover's temporary file once had a fixed name is not written through.
TEST_F(MediaControlsBus, ALinkAtTheOldTemporaryNameIsNotFollowed) {
    const auto cache = dir_ / "cache";
    const auto cover = picture("image/png", 300, 7);
    std::filesystem::create_directories(cache);
    host::test::write_text(dir_ / "victim", "precious");
    // The link sits at the cover's final name plus ".tmp". Opening that name for writing would
    // follow the link and overwrite the file it points to.
    std::filesystem::create_symlink(dir_ / "victim", cache / (host::media_controls::cover_file_name(cover) + ".tmp"));
    auto controls = open("org.sonderquay.Planted", host::Storage(dir_.path()));
    ASSERT_TRUE(controls);
    controls->update_metadata({"Song", "", "", 1'000'000, cover, false});
    EXPECT_EQ(host::test::read_text(dir_ / "victim"), "precious");
    // The cover must also arrive whole under its final name, so giving up on the write would not
    // pass.
    EXPECT_EQ(host::test::read_text(cache / host::media_controls::cover_file_name(cover)),
              std::string(cover.data.begin(), cover.data.end()));
}

TEST_F(MediaControlsBus, StatusAsPropertiesAndExtrapolatedPosition) {
    auto controls = open("org.sonderquay.Status", host::Storage(dir_.path()));
    ASSERT_TRUE(controls);
    const std::string player = "org.sonderquay.Status";
    // A default status has no item present and reads as Stopped.
    controls->update_status({});
    EXPECT_EQ(playerctl(player, "status"), "Stopped");
    controls->update_status({.position = 5'000'000, .rate = 1.0, .volume = 0.5f, .code = host::MediaStatusCode::Paused,
                             .can_go_next = true, .item_present = true, .duration_known = true});
    EXPECT_EQ(playerctl(player, "status"), "Paused");
    // Positions go in as microseconds and playerctl prints seconds, so 5'000'000 reads 5.000000.
    // The volume 0.5 is exact in both float and double, so its text is exact too.
    EXPECT_EQ(playerctl(player, "position"), "5.000000");
    EXPECT_EQ(playerctl(player, "volume"), "0.500000");
    controls->update_status({.position = 1'000'000, .rate = 2.0, .volume = 0.5f, .code = host::MediaStatusCode::Playing,
                             .can_go_next = true, .item_present = true, .duration_known = true});
    EXPECT_EQ(playerctl(player, "status"), "Playing");
    // No further update is sent, so the position has to be worked out from the time passed: from
    // 1.0 s at rate 2.0 it passes 1.2 s after a tenth of a second. The leading "0" keeps stod from
    // throwing when playerctl prints nothing.
    EXPECT_TRUE(eventually([&] { return std::stod("0" + playerctl(player, "position")) > 1.2; }));
}

// Seeked tells the desktop about a jump: a resume that starts a few milliseconds off the paused
// position (where the sound was last heard) is none, a move of the paused position is one.
TEST_F(MediaControlsBus, SeekedOnlyForJumps) {
    const auto log = dir_ / "monitor.log";
    const pid_t monitor = ::fork();
    if (monitor == 0) {
        // The child only redirects its output and becomes dbus-monitor. If that program cannot be
        // started, _exit ends the child at once, so it never goes on to run the tests a second
        // time.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::execlp("dbus-monitor", "dbus-monitor", "--session", "type='signal',member='Seeked'", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto seeked = [&] {
        const std::string text = host::test::read_text(log);
        size_t n = 0;
        // Moving one character past each match lets the search go on to the next.
        for (size_t at = 0; (at = text.find("member=Seeked", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // Waits for the monitor's first output before any status is sent, since a signal sent before
    // it listens would be missed.
    ASSERT_TRUE(eventually([&] { return !host::test::read_text(log).empty(); }));
    auto controls = open("org.sonderquay.Seeks", host::Storage(dir_.path()));
    ASSERT_TRUE(controls);
    const auto status = [&](int64_t position, host::MediaStatusCode code) {
        host::MediaStatus s = paused;
        s.position = position;
        s.code = code;
        controls->update_status(s);
    };
    using enum host::MediaStatusCode;
    // The fixture's paused status stood at 0, so this moves the paused position by ten seconds.
    status(10'000'000, Paused);  // sought while paused
    EXPECT_TRUE(eventually([&] { return seeked() == 1; }));
    status(10'030'000, Playing);  // resumed
    // A signal that must not come cannot be waited for, so a late one gets 300 ms to show up. The
    // resume is only 30 ms off the paused position, and the count has to stay at one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(seeked(), 1u) << host::test::read_text(log);
    ::kill(monitor, SIGTERM);
    ::waitpid(monitor, nullptr, 0);
}

TEST_F(MediaControlsBus, CallsBecomeRequests) {
    auto controls = open("org.sonderquay.Calls", host::Storage(dir_.path()));
    ASSERT_TRUE(controls);
    const std::string player = "org.sonderquay.Calls";
    controls->update_metadata({"Song", "", "", 60'000'000, std::nullopt, false});
    // SetPosition names the track it is meant for, so playerctl needs this id for the absolute
    // "position 5" below.
    const std::string track = playerctl(player, "metadata mpris:trackid");
    ASSERT_FALSE(track.empty());

    constexpr int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
    const auto set_volume = [&](const std::string& value) {
        return host::test::bus_call(player, "org.freedesktop.DBus.Properties.Set",
                              "string:org.mpris.MediaPlayer2.Player string:Volume variant:double:" + value);
    };
    // "position 5" arrives as SetPosition to 5'000'000, "position 2+" as SeekBy of 2'000'000.
    for (const char* command : {"play", "pause", "play-pause", "stop", "next", "previous", "position 5", "position 2+"})
        playerctl(player, command);
    const std::string player_interface = "org.mpris.MediaPlayer2.Player.";
    // A position for an earlier track is ignored; offsets pass whole, to be added with care.
    EXPECT_TRUE(host::test::bus_call(player, player_interface + "SetPosition", "objpath:/org/mpris/MediaPlayer2/Gone int64:1"));
    EXPECT_TRUE(host::test::bus_call(player, player_interface + "Seek", "int64:" + std::to_string(max)));
    EXPECT_TRUE(host::test::bus_call(player, player_interface + "Seek", "int64:" + std::to_string(min)));
    // The call is answered, but it has no entry in the expected list: nothing is opened on request
    // from the bus.
    EXPECT_TRUE(host::test::bus_call(player, player_interface + "OpenUri", "string:file:///etc/passwd"));
    // Whether the call itself succeeds is left open here; what counts is that a volume that is not
    // finite makes no request.
    for (const char* ignored : {"nan", "inf", "-inf"}) set_volume(ignored);
    // Finite values are held to 0 through 1: 2.5 becomes 1.0, -1 becomes 0.0 and 0.25 stays.
    for (const char* kept : {"2.5", "-1", "0.25"}) EXPECT_TRUE(set_volume(kept));
    EXPECT_TRUE(host::test::bus_call(player, "org.mpris.MediaPlayer2.Raise"));
    EXPECT_TRUE(host::test::bus_call(player, "org.mpris.MediaPlayer2.Quit"));
    playerctl(player, "play");  // the last one

    std::vector<host::MediaRequest> got;
    // Taking empties the queue, so the pieces of several polls are gathered until 14 are there:
    // eight playerctl commands, two seeks, three volumes and the closing play. As that play was
    // sent last, a request wrongly made from an ignored call would have come before it and spoil
    // the comparison.
    EXPECT_TRUE(eventually([&] {
        for (const auto& r : controls->take_requests()) got.push_back(r);
        return got.size() >= 14;
    }));
    const std::vector<host::MediaRequest> expected = {
        {host::MediaKind::Play},
        {host::MediaKind::Pause},
        {host::MediaKind::PlayPause},
        {host::MediaKind::Stop},
        {host::MediaKind::Next},
        {host::MediaKind::Previous},
        {host::MediaKind::SetPosition, 0, 5'000'000},
        {host::MediaKind::SeekBy, 0, 2'000'000},
        {host::MediaKind::SeekBy, 0, max},
        {host::MediaKind::SeekBy, 0, min},
        {host::MediaKind::SetVolume, 1.0f},
        {host::MediaKind::SetVolume, 0.0f},
        {host::MediaKind::SetVolume, 0.25f},
        {host::MediaKind::Play},
    };
    EXPECT_EQ(got, expected);
    // Raise and Quit wait in a queue of their own and do not count among the 14.
    EXPECT_EQ(controls->take_window_requests(), (std::vector{host::WindowRequest::Raise, host::WindowRequest::Quit}));
}

}  // namespace
}  // namespace kwz::sonderquay
