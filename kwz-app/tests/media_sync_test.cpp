// The media controls kept in step with the player, on a recording stand-in for the host's
// controls: what is published and when, and what the controls' requests do.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kwz-app/tests/app_support.h"

namespace kwz::app {
namespace {

using namespace std::chrono_literals;
using host::MediaKind;
using host::MediaRequest;
using host::MediaStatusCode;

// Keeps each update in the order it arrives, so a test can count what was sent as well as read the
// latest. Requests go the other way: a test fills the waiting list and the app drains it during a
// frame.
struct RecordingControls final : host::MediaControls {
    std::vector<host::MediaMetadata> metadata;
    std::vector<host::MediaStatus> statuses;
    std::vector<MediaRequest> waiting;
    void update_metadata(const host::MediaMetadata& m) override { metadata.push_back(m); }
    void update_status(const host::MediaStatus& s) override { statuses.push_back(s); }
    // The exchange leaves the list empty, so a request is handed over once. Otherwise a single
    // PlayPause would toggle again on each later frame.
    std::vector<MediaRequest> take_requests() override { return std::exchange(waiting, {}); }
    std::vector<host::WindowRequest> take_window_requests() override { return {}; }
};

struct Synced {
    Fixture f;
    App app = make_app();
    // Not an owner: the host holds the object through its media_controls, so this pointer is good
    // only while the fixture's host keeps it.
    RecordingControls* controls = nullptr;

    Synced() {
        auto owned = std::make_unique<RecordingControls>();
        // The raw pointer has to be taken before the move, which leaves the unique_ptr null.
        controls = owned.get();
        f.host->media_controls = std::move(owned);
    }
    // Plays a 10 s tone until it is heard.
    void play_tone() {
        write_sine_wav(f.file("tone.wav"), 10);
        f.play(app, f.file("tone.wav"));
        // An ASSERT needs a function returning void, and a failure leaves only this helper, not
        // the test that called it.
        ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
    }
    // Queues one request and runs the single frame that takes it. Changes to the app's own state
    // can be checked straight after, but the status that reports them may need a further frame.
    void request(MediaRequest r) {
        controls->waiting.push_back(r);
        f.frame(app);
    }
    // The status the controls would get now from a view in the given state, published from
    // the sync step alone (no session).
    const host::MediaStatus& status_for(PlaybackState state, int64_t position = 0) {
        app.view.state = state;
        app.view.position = position;
        app.sync_media_controls(*f.host, f.us());
        // When the sync step found nothing to publish, this is still the earlier status. The
        // reference lasts only until another update grows the vector.
        return controls->statuses.back();
    }
};

TEST(MediaSync, TitleFromFileName) {
    // Only the part after the last dot can go, and only if it has at most five characters and
    // something stands before the dot. So "tone.abcde" loses its ending, "tone.abcdef" with six
    // keeps it, and a bare dot at the end is dropped.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Concert.2021.flac", "Concert.2021"}, {".hidden", ".hidden"}, {"tone.abcdef", "tone.abcdef"},
        {"tone.abcde", "tone"},                {"noextension", "noextension"}, {"trailing.", "trailing"},
    };
    for (const auto& [name, title] : cases) EXPECT_EQ(title_from_file_name(name), title) << name;
}

TEST(MediaSync, PublishesOnChangeOnly) {
    Synced s;
    s.play_tone();
    ASSERT_FALSE(s.controls->metadata.empty());
    // A reference into the vector, so it is read only before more frames run and could add to it.
    const host::MediaMetadata& m = s.controls->metadata.back();
    EXPECT_EQ(m.title, "tone");
    EXPECT_EQ(m.duration, 10'000'000);
    EXPECT_TRUE(m.artist.empty());
    EXPECT_FALSE(m.cover);
    EXPECT_FALSE(m.has_video);
    EXPECT_EQ(s.controls->statuses.back().code, MediaStatusCode::Playing);

    // Steady playback sends nothing.
    s.f.run(s.app, 500ms);
    // The counts are taken after half a second of playing, so updates belonging to the start are
    // not held against the steady stretch that follows.
    const size_t metadata_sent = s.controls->metadata.size(), statuses_sent = s.controls->statuses.size();
    s.f.run(s.app, 3s);
    EXPECT_EQ(s.controls->metadata.size(), metadata_sent);
    EXPECT_EQ(s.controls->statuses.size(), statuses_sent);

    // A seek goes out with the next frame.
    const int64_t before = s.app.view.position;
    s.request({MediaKind::SeekBy, 0, 4'000'000});
    // The frame that takes the request sends no status yet; the next one does, and exactly one.
    EXPECT_EQ(s.controls->statuses.size(), statuses_sent);
    s.f.frame(s.app);
    ASSERT_EQ(s.controls->statuses.size(), statuses_sent + 1);
    // The tolerance of 100 ms covers what is played between reading the position and publishing
    // the seek.
    EXPECT_NEAR(double(s.controls->statuses.back().position), double(before + 4'000'000), 100'000);

    // Pausing goes out with the position it holds.
    s.request({MediaKind::Pause});
    ASSERT_TRUE(s.f.run_until(s.app, PlaybackState::Paused, 5));
    s.f.frame(s.app);
    EXPECT_EQ(s.controls->statuses.back().code, MediaStatusCode::Paused);
    EXPECT_EQ(s.controls->statuses.back().position, s.app.view.position);

    // Without an item the metadata is forgotten, so the next item is always published.
    s.app.run_command(*s.f.host, UiCommand::with_value(Command::RemoveEntry, s.app.queue.entries()[0].id), s.f.us());
    s.f.frame(s.app);
    EXPECT_FALSE(s.app.sent_metadata);
    EXPECT_EQ(s.controls->statuses.back().code, MediaStatusCode::Stopped);
    EXPECT_FALSE(s.controls->statuses.back().item_present);
}

TEST(MediaSync, StatusCodes) {
    Synced s;
    // Buffering counts as playing and Ended as paused, while Opening and Failed report Stopped yet
    // still have an item. Idle alone has none.
    const std::pair<PlaybackState, MediaStatusCode> cases[] = {
        {PlaybackState::Idle, MediaStatusCode::Stopped},    {PlaybackState::Opening, MediaStatusCode::Stopped},
        {PlaybackState::Failed, MediaStatusCode::Stopped},  {PlaybackState::Paused, MediaStatusCode::Paused},
        {PlaybackState::Ended, MediaStatusCode::Paused},    {PlaybackState::Buffering, MediaStatusCode::Playing},
        {PlaybackState::Playing, MediaStatusCode::Playing},
    };
    for (const auto& [state, code] : cases) {
        // One fixture serves all the rows, so where neighbours agree, as Opening and Failed do,
        // the status checked can be the one already held.
        const host::MediaStatus& status = s.status_for(state, 2'000'000);
        EXPECT_EQ(status.code, code) << int(state);
        EXPECT_EQ(status.item_present, state != PlaybackState::Idle) << int(state);
    }
    // A position below zero is raised to zero before it is published.
    EXPECT_EQ(s.status_for(PlaybackState::Paused, -5).position, 0);
}

TEST(MediaSync, DriftBoundaryFollowsTheRate) {
    // Sent while playing at 2x from 1 s; one second later the controls expect 3 s.
    struct Case {
        PlaybackState state;
        int64_t position;
        bool published;
    };
    // The expected position is 1 s + 1 s * 2.0 = 3 s. A difference of exactly 500,000 us either
    // way is tolerated, and one microsecond more is published.
    const Case cases[] = {
        {PlaybackState::Playing, 3'500'000, false}, {PlaybackState::Playing, 3'500'001, true},
        {PlaybackState::Playing, 2'500'000, false}, {PlaybackState::Playing, 2'499'999, true},
        {PlaybackState::Paused, 1'000'000, true},  // the status code changed
    };
    for (const Case& c : cases) {
        // A new fixture for each row, since a status published by one row would become the base
        // from which the next is measured.
        Synced s;
        s.app.speed = 2.0;
        s.status_for(PlaybackState::Playing, 1'000'000);
        const size_t sent = s.controls->statuses.size();
        // Moves the clock without running a frame, so the sync step is the only thing that can
        // publish.
        s.f.now += 1s;
        s.status_for(c.state, c.position);
        EXPECT_EQ(s.controls->statuses.size(), sent + (c.published ? 1 : 0)) << c.position;
    }
    // Paused, the position stays where it was: time passing sends nothing, and a seek of
    // under half a second goes out all the same, or the controls would show it stale.
    Synced s;
    s.status_for(PlaybackState::Paused, 1'000'000);
    s.f.now += 10s;
    s.status_for(PlaybackState::Paused, 1'000'000);
    EXPECT_EQ(s.controls->statuses.size(), 1u);
    // 463 ms ahead would be within the tolerance while playing, but a paused position is not
    // expected to move at all.
    s.status_for(PlaybackState::Paused, 1'463'000);
    EXPECT_EQ(s.controls->statuses.size(), 2u);
    // The rate goes out on its own, with state and position unchanged.
    s.app.speed = 1.5;
    s.status_for(PlaybackState::Paused, 1'463'000);
    EXPECT_EQ(s.controls->statuses.size(), 3u);
}

TEST(MediaSync, CanGoNextFollowsListOrderAndRepeatAll) {
    Synced s;
    EXPECT_FALSE(s.status_for(PlaybackState::Idle).can_go_next);
    const uint32_t first = s.app.queue.push("a", "a", std::nullopt);
    s.app.queue.push("b", "b", std::nullopt);
    const uint32_t last = s.app.queue.push("c", "c", std::nullopt);
    s.app.queue.jump_to(first);
    EXPECT_TRUE(s.status_for(PlaybackState::Paused).can_go_next);
    s.app.queue.jump_to(last);
    // Only the ability to go on differs from the status before, so that flag alone has to cause an
    // update, or the last status would still say true.
    EXPECT_FALSE(s.status_for(PlaybackState::Paused).can_go_next);
    // With the whole list repeating, the first entry follows the last.
    s.app.queue.set_repeat(player::RepeatMode::All);
    EXPECT_TRUE(s.status_for(PlaybackState::Paused).can_go_next);
}

TEST(MediaSync, PlayPauseAndStopRequests) {
    Synced s;
    s.play_tone();
    s.request({MediaKind::Play});  // already playing: not a toggle
    s.f.run(s.app, 100ms);
    EXPECT_EQ(s.app.view.state, PlaybackState::Playing);
    s.request({MediaKind::Pause});
    ASSERT_TRUE(s.f.run_until(s.app, PlaybackState::Paused, 5));
    // Pausing twice must leave the player paused, which a request treated as a toggle would not.
    s.request({MediaKind::Pause});
    s.f.run(s.app, 100ms);
    EXPECT_EQ(s.app.view.state, PlaybackState::Paused);
    s.request({MediaKind::Play});
    ASSERT_TRUE(s.f.run_until(s.app, PlaybackState::Playing));
    s.request({MediaKind::PlayPause});
    ASSERT_TRUE(s.f.run_until(s.app, PlaybackState::Paused, 5));
    s.request({MediaKind::PlayPause});
    ASSERT_TRUE(s.f.run_until(s.app, PlaybackState::Playing));

    // Stop while playing pauses and returns to the start; while paused it only returns.
    s.f.run(s.app, 1s);
    s.request({MediaKind::Stop});
    // The session notes the seek target within the same frame, so this can be checked before the
    // pause has come through.
    EXPECT_EQ(s.app.session->last_seek, 0);
    ASSERT_TRUE(s.f.run_until(s.app, PlaybackState::Paused, 5));
    // Moves last_seek off the zero left by the first Stop, so the zero checked below can come only
    // from the second.
    s.app.session->seek(3'000'000);
    s.f.frame(s.app);
    s.request({MediaKind::Stop});
    EXPECT_EQ(s.app.session->last_seek, 0);
    s.f.run(s.app, 100ms);
    EXPECT_EQ(s.app.view.state, PlaybackState::Paused);
}

TEST(MediaSync, SeekRequestsStayInsideTheItem) {
    Synced s;
    s.play_tone();
    // The extreme steps would overflow if simply added to the position, so the sum has to be
    // limited without wrapping round.
    constexpr int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
    // The latest landing point is 1 ms before the end: 10,000,000 - 1,000 = 9,999,000 us. Anything
    // before the start lands on 0.
    const std::pair<MediaRequest, int64_t> cases[] = {
        {{MediaKind::SetPosition, 0, 4'000'000}, 4'000'000}, {{MediaKind::SetPosition, 0, 99'000'000}, 9'999'000},
        {{MediaKind::SetPosition, 0, -5}, 0},                {{MediaKind::SeekBy, 0, max}, 9'999'000},
        {{MediaKind::SeekBy, 0, min}, 0},                    {{MediaKind::SeekBy, 0, -1'000'000}, 0},
    };
    for (const auto& [request, landed] : cases) {
        s.request(request);
        EXPECT_EQ(s.app.session->last_seek, landed) << request.time_us;
    }
    s.request({MediaKind::SetPosition, 0, 5'000'000});
    // Comes one frame after the jump to 5 s and has to count from there: 5 + 2 = 7 s, give or take
    // 50 ms.
    s.request({MediaKind::SeekBy, 0, 2'000'000});
    EXPECT_NEAR(double(*s.app.session->last_seek), 7'000'000.0, 50'000.0);
}

TEST(MediaSync, VolumeRateAndQueueRequests) {
    Synced s;
    s.play_tone();
    write_sine_wav(s.f.file("second.wav"), 10);
    const uint32_t second = s.app.queue.push(s.f.file("second.wav").string(), "second.wav", std::nullopt);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    s.request({MediaKind::SetVolume, 0.25f});
    EXPECT_EQ(s.app.volume, 0.25f);
    // NaN compares false with any bound, so a plain range check can let it through. Values that
    // are not finite are ignored, leaving the volume and the speed as they were.
    for (const float bad : {nan, inf, -inf}) {
        s.request({MediaKind::SetVolume, bad});
        s.request({MediaKind::SetRate, bad});
    }
    EXPECT_EQ(s.app.volume, 0.25f);
    EXPECT_EQ(s.app.speed, 1.0);
    s.request({MediaKind::SetRate, 2.0f});
    EXPECT_EQ(s.app.speed, 2.0);
    s.f.frame(s.app);
    EXPECT_EQ(s.controls->statuses.back().rate, 2.0);
    EXPECT_EQ(s.controls->statuses.back().volume, 0.25f);

    EXPECT_TRUE(s.controls->statuses.back().can_go_next);
    s.request({MediaKind::Next});
    EXPECT_EQ(s.app.current_entry_id(), second);
    ASSERT_TRUE(s.f.run_until(s.app, PlaybackState::Playing));
    // The entry was queued as "second.wav"; the published title has lost the extension.
    EXPECT_EQ(s.controls->metadata.back().title, "second");
    EXPECT_FALSE(s.controls->statuses.back().can_go_next);
    s.request({MediaKind::Previous});
    EXPECT_NE(s.app.current_entry_id(), second);
}

}  // namespace
}  // namespace kwz::app
