/*
 * Drives an Updater through its phases against a loopback HTTPS release and compares each phase as
 * one line of text. The calls that start work return at once, so the tests poll the snapshot
 * through settle() until no busy phase is left. Where a test must look at or cancel work halfway,
 * a GateFetcher in the config holds the fetches until it is opened. The fixture's release is
 * shared by the whole suite, and each config() call publishes its manifest anew, which also
 * changes what an updater built earlier will find. The failure sentences and the progress
 * publisher are tested directly, without an updater.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "kwz-update/src/lib/service.h"
#include "kwz-update/tests/release_files.h"

namespace kwz::update {
namespace {

namespace fs = std::filesystem;
using K = InstallKind::Kind;

// The phase in one line, for comparisons.
std::string describe(const UpdatePhase& p) {
    // std::visit needs an overload for each alternative, so a phase added to UpdatePhase stops
    // this from compiling until it gets its line here.
    struct {
        std::string operator()(const phase::Idle&) { return "idle"; }
        std::string operator()(const phase::Checking&) { return "checking"; }
        std::string operator()(const phase::UpToDate& u) { return "up to date " + format_version(u.version); }
        std::string operator()(const phase::Available& a) {
            // The offer is a variant too; the generic lambda works as long as each of its
            // alternatives has a version.
            return std::visit([](const auto& o) { return "available " + format_version(o.version); }, a.offer);
        }
        std::string operator()(const phase::Downloading& d) {
            return "downloading " + std::to_string(d.done) + "/" + std::to_string(d.total);
        }
        std::string operator()(const phase::Installing&) { return "installing"; }
        std::string operator()(const phase::Installed& i) { return "installed " + format_version(i.version); }
        std::string operator()(const phase::Failed& f) { return "failed: " + f.text; }
    } text;
    return std::visit(text, p);
}

// A fetcher whose fetches wait until released, counting them; then it asks the real one.
class GateFetcher final : public Fetcher {
public:
    explicit GateFetcher(std::shared_ptr<Fetcher> inner) : inner_(std::move(inner)) {}
    std::expected<FetchResponse, UpdateError> fetch(std::string_view address, const FetchLimits& limits) override {
        std::unique_lock lock(mutex_);
        // Counted before the wait, so await_calls() can see a fetch that is still held at the
        // gate.
        ++calls_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        // The real fetch runs without the lock; otherwise open(), close() and calls() would block
        // for as long as the transfer takes.
        lock.unlock();
        return inner_->fetch(address, limits);
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        // No notification is needed: closing can't fulfil what any waiter waits for. Fetches
        // already past the gate carry on.
        open_ = false;
    }
    void await_calls(int n) {
        std::unique_lock lock(mutex_);
        // Compares with the total since construction, not since the last call: after a check that
        // took two fetches, the next one is number 3.
        changed_.wait(lock, [&] { return calls_ >= n; });
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::shared_ptr<Fetcher> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool open_ = false;
};

// Waits (generously) until the updater leaves the busy phases.
std::string settle(const Updater& updater) {
    // 3000 rounds of 10 ms give about 30 seconds before the answer is "still busy".
    for (int i = 0; i < 3000; ++i) {
        // One copy is both tested and described, so the phase can't change between the two.
        const UpdatePhase p = updater.snapshot();
        if (!std::holds_alternative<phase::Checking>(p) && !std::holds_alternative<phase::Downloading>(p) &&
            !std::holds_alternative<phase::Installing>(p)) {
            return describe(p);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "still busy";
}

// The release lives as long as the suite, while dir_ is new for each test, so downloads don't
// carry over from one test to the next but published files do.
class Service : public ::testing::Test {
protected:
    static void SetUpTestSuite() { release_ = new release_files::Release; }
    static void TearDownTestSuite() { delete release_; }

    UpdaterConfig config(const std::string& version, K kind = K::WindowsInstaller) {
        // The version passed in is the one on offer; the installed one stays at the release's
        // 1.0.0-rc9.1, so "2.0.0" is an update and "1.0.0-rc9.1" is not.
        UpdaterConfig config = release_->config({kind, {}}, dir_.path() / "dl");
        const FileEntry setup = release_->publish("setup.exe", std::string(200'000, 's'));
        config.manifest_url = release_->manifest(version, {{"windows-installer", setup}});
        return config;
    }

    static release_files::Release* release_;
    testkit::TempDir dir_;
};

release_files::Release* Service::release_ = nullptr;

TEST_F(Service, OneThreadAtATimeAndSettling) {
    UpdaterConfig c = config("2.0.0");
    auto gate = std::make_shared<GateFetcher>(c.fetcher);
    c.fetcher = gate;
    Updater updater(c);
    EXPECT_EQ(describe(updater.snapshot()), "idle");
    updater.start_check();
    updater.start_check();
    updater.start_install();  // nothing to install, and busy
    EXPECT_EQ(describe(updater.snapshot()), "checking");
    // The first fetch is now waiting at the gate, so the calls above were all made while the check
    // was under way.
    gate->await_calls(1);
    gate->open();
    EXPECT_EQ(settle(updater), "available 2.0.0");
    EXPECT_EQ(gate->calls(), 2) << "one manifest and one signature: a second check ran";
    EXPECT_EQ(updater.start_installed_version().error(), UpdateError::io("there is no installed update to start"));

    // A failed check keeps the offer, which settling brings back.
    updater.start_check();
    fs::remove(release_->dir() / "latest.json.asc");
    // The first 38 characters end just after "updates: th"; the whole sentence is compared next,
    // which also shows that reading the snapshot leaves the failure in place.
    EXPECT_EQ(settle(updater).substr(0, 38), "failed: Couldn't check for updates: th");
    EXPECT_EQ(describe(updater.snapshot()),
              "failed: Couldn't check for updates: the update server answered 404; try again in a little while. "
              "Check your internet connection and try again.");
    updater.refresh_snapshot();
    EXPECT_EQ(describe(updater.snapshot()), "available 2.0.0");
    // Nothing newer clears the offer: settling gives idle.
    UpdaterConfig same = config("1.0.0-rc9.1");
    // Building this config published and signed latest.json again, so the signature removed above
    // is back. The gate is still open, and its count no longer matters.
    same.fetcher = gate;
    Updater current(same);
    current.start_check();
    EXPECT_EQ(settle(current), "up to date 1.0.0-rc9.1");
    current.refresh_snapshot();
    EXPECT_EQ(describe(current.snapshot()), "idle");
}

TEST_F(Service, CancelInstallAndInstallAgain) {
    UpdaterConfig c = config("2.0.0");
    auto gate = std::make_shared<GateFetcher>(c.fetcher);
    c.fetcher = gate;
    gate->open();
    Updater updater(c);
    updater.cancel();  // before any install: never stops the next one
    updater.start_check();
    ASSERT_EQ(settle(updater), "available 2.0.0");
    // Closed only after the check has settled, so that the download is what gets held.
    gate->close();
    updater.start_install();
    EXPECT_EQ(describe(updater.snapshot()), "downloading 0/200000");
    // The check took fetches 1 and 2; the third is the installer's, so the cancel arrives while
    // the download is waiting.
    gate->await_calls(3);
    updater.cancel();
    gate->open();
    EXPECT_EQ(settle(updater), "available 2.0.0");
    updater.start_install();
    EXPECT_EQ(settle(updater), "installed 2.0.0");
    updater.start_check();  // the phase moves on; the plan stays
    EXPECT_EQ(settle(updater), "available 2.0.0");
    // The installer is a plain data file here: starting it fails, which proves the plan ran.
    EXPECT_EQ(update_error_text(updater.start_installed_version().error()),
              "cannot start the installer: Permission denied");
}

// Partial downloads beside the AppImage.
size_t partial_files(const fs::path& dir) {
    size_t n = 0;
    // The comparison adds 1 or 0. Subfolders are not searched.
    for (const auto& entry : fs::directory_iterator(dir)) n += entry.path().extension() == ".part";
    return n;
}

// A server that answers the head and a few bytes, then nothing: Cancel returns to the offer at
// once rather than after the 30 s the transfer grants a stalled body, and quitting during the
// download takes the partial file with it.
TEST_F(Service, CancelOnAStalledServerReturnsToTheOfferAtOnce) {
    const fs::path app = dir_.path() / "Sonderquay.AppImage";
    release_files::write_file(app, release_files::appimage_bytes("1"), 0755);
    UpdaterConfig c = release_->config({K::AppImage, app}, {});
    FileEntry stalled = release_->publish("sq.AppImage", release_files::appimage_bytes("2"));
    // Only the address is swapped: size, digest and signature still describe the published file,
    // so the check succeeds and the trouble starts with the download.
    stalled.url = release_->url("/stall/10");
    c.manifest_url = release_->manifest("2.0.0", {{"linux-appimage", stalled}}, "stalled.json");
    // Held by pointer so that the test can destroy it in the middle of a download.
    auto updater = std::make_unique<Updater>(c);
    updater->start_check();
    ASSERT_EQ(settle(*updater), "available 2.0.0");
    // The delays place the cancel right at the start, and then at two later moments of the stalled
    // transfer.
    for (int delay_ms : {0, 300, 1000}) {
        updater->start_install();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        const auto asked = std::chrono::steady_clock::now();
        updater->cancel();
        EXPECT_EQ(settle(*updater), "available 2.0.0") << delay_ms;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << delay_ms;
        EXPECT_EQ(partial_files(dir_.path()), 0u) << delay_ms;
    }
    updater->start_install();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    updater.reset();
    // Counted straight after the destructor returns, so the partial file must be gone by then, not
    // some time later.
    EXPECT_EQ(partial_files(dir_.path()), 0u) << "quitting during the download left it";
    EXPECT_EQ(testkit::read_file(app), release_files::appimage_bytes("1"));
}

TEST_F(Service, FailureSentences) {
    const std::string page = "Try again later; if it keeps happening, download Sonderquay from "
                             "updates.sonderquay.org/sonderquay/latest/.";
    EXPECT_EQ(check_failure_text(UpdateError::http_status(503)),
              "Couldn't check for updates: the update server answered 503; try again in a little while. Check your "
              "internet connection and try again.");
    // A key that isn't trusted gets the advice to download by hand in place of the one about the
    // internet connection.
    EXPECT_TRUE(check_failure_text(UpdateError::untrusted_key()).ends_with(". " + page));
    // What the window shows of a text from outside: no control byte gets through.
    EXPECT_EQ(check_failure_text(UpdateError::io("cannot reach x: \x1b[2J\n")),
              "Couldn't check for updates: cannot reach x: \\x1b[2J\\x0a. Check your internet connection and try "
              "again.");
    // Said once, whether the error's own sentence says it or not.
    const std::string tail = ". Nothing was changed; you can try again, or download the new version from "
                             "updates.sonderquay.org/sonderquay/latest/.";
    EXPECT_EQ(install_failure_text(UpdateError::damaged("x")), "The update wasn't installed: the download is damaged (x)" + tail);
    EXPECT_EQ(install_failure_text(UpdateError::signature({VerifyError::Kind::Mismatch, ""})),
              "The update wasn't installed: the signature does not match the file" + tail);
    EXPECT_EQ(install_failure_text(UpdateError::io("disk full")), "The update wasn't installed: disk full" + tail);
}

TEST(UpdateProgress, PublishesEvery64KibAndInstallingAtTheTotal) {
    auto lock = std::make_shared<std::mutex>();
    auto state = std::make_shared<UpdateState>();
    state->phase = phase::Downloading{0, 1'000'000};
    ProgressPublisher publish(lock, state);
    std::vector<uint64_t> seen;
    // Steps of 8192 bytes make every eighth report reach 64 KiB. The last one is 999,424, short of
    // the total, so the phase is still Downloading and std::get doesn't throw.
    for (uint64_t done = 0; done < 1'000'000; done += 8192) {
        publish(done, 1'000'000);
        const auto& d = std::get<phase::Downloading>(state->phase);
        if (seen.empty() || seen.back() != d.done) seen.push_back(d.done);
    }
    EXPECT_EQ(std::vector<uint64_t>(seen.begin(), seen.begin() + 3), (std::vector<uint64_t>{0, 65536, 131072}));
    publish(1'000'000, 1'000'000);
    EXPECT_TRUE(std::holds_alternative<phase::Installing>(state->phase));

    // A total of 0 means the size is unknown: 0 of 0 must not pass for a finished download, and
    // later counts are still published.
    state->phase = phase::Downloading{0, 0};
    ProgressPublisher unknown(lock, state);
    unknown(0, 0);
    unknown(500'000, 0);
    EXPECT_EQ(std::get<phase::Downloading>(state->phase), (phase::Downloading{500'000, 0}));
    state->phase = phase::Failed{"x"};
    // A report that comes after the phase has left Downloading must not overwrite it, or the
    // failure would vanish from view.
    unknown(900'000, 0);
    EXPECT_EQ(std::get<phase::Failed>(state->phase).text, "x");
}

}  // namespace
}  // namespace kwz::update
