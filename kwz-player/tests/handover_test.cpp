// Preloading, the gapless and the crossfaded hand-over, failed preloads, and external
// subtitle files joining the playing item.
#include <gtest/gtest.h>

#include <cmath>

#include "kwz-player/tests/session_support.h"

namespace kwz::player {
namespace {

using namespace test;
using core::TrackKind;

demux::Tags album_tags(std::string album, std::optional<uint32_t> track, std::optional<uint32_t> disc, bool gapless = true) {
    demux::Tags t;
    t.album = std::move(album);
    t.track_no = track;
    t.disc_no = disc;
    t.gapless = gapless;
    return t;
}

TEST(GaplessAlbumPair, Table) {
    const struct {
        demux::Tags a, b;
        bool pair;
    } cases[] = {
        {album_tags("Album", 3, 1), album_tags("Album", 4, 1), true},
        {album_tags("Album", 12, 1), album_tags("Album", 1, 2), true},
        {album_tags("Album", 12, std::nullopt), album_tags("Album", 1, 2), true},  // no disc counts as 1
        {album_tags("  album ", 3, 1), album_tags("ALBUM", 4, 1), true},
        {album_tags("Album", std::nullopt, 1), album_tags("Album", 9, 1), true},
        {album_tags("Album", 3, 1), album_tags("Album", 5, 1), false},
        {album_tags("Album", 3, 1), album_tags("Album", 4, 2), false},
        {album_tags("Album", 3, 1), album_tags("Other", 4, 1), false},
        {album_tags(" ", 3, 1), album_tags(" ", 4, 1), false},
        {album_tags("Album", 3, 1, false), album_tags("Album", 4, 1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_gapless_album_pair(c.a, c.b), c.pair) << *c.a.album << *c.b.track_no;
}

struct Pair {
    std::shared_ptr<FakeFactory> factory = fake_factory();
    Harness h;
    std::optional<Session> s;

    Pair(std::shared_ptr<FakeInputState> first, std::shared_ptr<FakeInputState> second, bool crossfade,
         uint32_t next_entry = 2) {
        s.emplace(Session::open(fake_item(std::move(first)), factory));
        s->entry_id = 1;
        s->crossfade_on = crossfade;
        s->preload_next(fake_item(std::move(second)), next_entry, std::nullopt);
    }
};

TEST(SessionCrossfade, LengthAndTheCasesWithout) {
    auto video = audio_item(60'000'000, 2);
    video->tracks.push_back(stream(TrackKind::Video, 1, "fake-video"));
    auto tagged = [](int64_t duration, demux::Tags tags) {
        auto in = audio_item(duration);
        in->tags = std::move(tags);
        return in;
    };
    const struct {
        std::shared_ptr<FakeInputState> a, b;
        uint32_t next_entry;
        std::optional<int64_t> start;
    } cases[] = {
        {audio_item(9'000'000), audio_item(60'000'000), 2, 6'000'000},  // a third of the shorter: 3 s
        {audio_item(60'000'000), audio_item(60'000'000), 2, 55'000'000},
        {audio_item(600'000), audio_item(60'000'000), 2, std::nullopt},  // 0.2 s is too short
        {audio_item(60'000'000), audio_item(60'000'000), 1, std::nullopt},  // the same entry again
        {audio_item(60'000'000), video, 2, std::nullopt},
        {tagged(60'000'000, album_tags("A", 3, 1)), tagged(60'000'000, album_tags("A", 4, 1)), 2, std::nullopt},
    };
    for (const auto& c : cases) {
        Pair p(c.a, c.b, true, c.next_entry);
        p.h.pump(*p.s);
        EXPECT_EQ(p.s->crossfade_length(), c.start);
    }
    Pair off(audio_item(60'000'000), audio_item(60'000'000), false);
    off.h.pump(*off.s);
    EXPECT_FALSE(off.s->crossfade_length());
}

TEST(Gapless, HandsOverWhereTheSecondItemIsHeard) {
    // 1.01 s then 0.5 s; the first item's last packet is cut so that the join is at an odd frame.
    auto first = audio_item(1'010'000);
    first->tracks[0].duration = 1'009'979;  // 48,479 frames, in whole microseconds
    auto second = audio_item(500'000, 2);
    Pair p(first, second, false);
    p.factory->wave = [](const core::Packet& pk, uint64_t f, uint16_t) {
        return pk.track_id == 1 ? 0.25f : float(frame_time(pk, f)) * 1e-7f + 0.5f;
    };
    p.s->play();
    std::optional<uint64_t> moved_at;  // frames heard before the pump that moved on
    for (int i = 0; i < 200 && !moved_at; ++i) {
        const uint64_t heard = p.h.sink.played;
        p.h.frame(*p.s);
        for (const SessionEvent& e : p.s->events)
            if (event_kind(e) == 5) moved_at = p.h.sink.played;
        if (!moved_at) {
            ASSERT_LT(heard, 48'479u);
        }
    }
    ASSERT_TRUE(moved_at);
    EXPECT_GE(*moved_at, 48'479u);
    EXPECT_EQ(std::get<MovedOn>(p.s->events.back()).entry_id, 2u);
    EXPECT_EQ(p.s->entry_id, 2u);
    EXPECT_TRUE(p.s->running);
    // The output joins the two without a gap: item 1's level, then item 2 from its first frame.
    const auto& out = p.h.sink.written;
    ASSERT_GT(out.size(), 2u * 48'480);
    EXPECT_EQ(out[2 * 48'478], 0.25f);
    EXPECT_EQ(out[2 * 48'479], 0.5f);
    EXPECT_NEAR(double(p.s->clock.at(p.h.now)), double(*played_position(*p.s->audio_path, p.h.sink.buffered_frames(), 0)),
                20'000);
}

// After a hand-over the window never shows the earlier item's picture for the next one: an
// item without a picture of its own takes it down, a film replaces it with its own.
TEST(Gapless, TheEarlierPictureLeavesWithItsItem) {
    auto film = [](int64_t duration, std::string video_codec) {
        auto in = audio_item(duration);
        in->tracks.push_back(stream(TrackKind::Video, 2, std::move(video_codec)));
        in->script = merged(packets(1, 0, duration, 20'000), packets(2, 0, duration, 40'000));
        return in;
    };
    const struct {
        const char* next;
        std::shared_ptr<FakeInputState> item;
        bool picture;
    } cases[] = {
        {"a song", audio_item(1'000'000), false},
        {"a film whose picture is refused", film(1'000'000, "mpeg2"), false},
        {"a film", film(1'000'000, "fake-video"), true},
    };
    for (const auto& c : cases) {
        Pair p(film(600'000, "fake-video"), c.item, false);
        p.factory->video->luma = [](int64_t pts) { return uint8_t(pts < 500'000 ? 40 : 200); };
        p.s->play();
        for (int i = 0; i < 300 && p.s->entry_id != 2; ++i) p.h.frame(*p.s);
        ASSERT_EQ(p.s->entry_id, 2u) << c.next;
        for (int i = 0; i < 30; ++i) p.h.frame(*p.s);
        // The first item's last pictures are bright; the film's first ones dark.
        ASSERT_EQ(p.h.picture.width != 0, c.picture) << c.next;
        if (c.picture) {
            EXPECT_EQ(p.h.picture.frame.planes[0][0], 40) << c.next;
        }
    }
}

TEST(Gapless, ASeekAfterArmingWaitsForTheRealEndBeforeTheNextHandOver) {
    Pair p(audio_item(3'000'000), audio_item(1'000'000, 2), false);
    p.s->play();
    for (int i = 0; i < 300 && !p.s->next_armed; ++i) p.h.frame(*p.s);
    ASSERT_TRUE(p.s->next_armed);
    // The seek drops the armed successor; another one is queued after it.
    p.s->seek(1'000'000);
    EXPECT_FALSE(p.s->preloaded);
    p.s->preload_next(fake_item(audio_item(1'000'000, 3)), 3, std::nullopt);
    p.h.pump(*p.s);  // empties the output of what was queued before the seek
    const uint64_t from = p.h.sink.played;
    std::optional<uint64_t> moved_at;
    for (int i = 0; i < 400 && !moved_at; ++i) {
        p.h.frame(*p.s);
        for (const SessionEvent& e : p.s->events)
            if (event_kind(e) == 5) moved_at = p.h.sink.played;
    }
    ASSERT_TRUE(moved_at);
    EXPECT_EQ(p.s->entry_id, 3u);
    // The 2 s from the seek target to the end, 96,000 frames, are heard before the switch,
    // and the clock then counts from the new item's start.
    EXPECT_GE(*moved_at - from, 96'000u);
    EXPECT_LT(*moved_at - from, 96'000u + 2'000);
    EXPECT_LT(p.s->clock.at(p.h.now), 50'000);
}

TEST(SessionCrossfade, FiveSecondsOfNoiseAtEvenPower) {
    Pair p(audio_item(20'000'000), audio_item(20'000'000, 2), true);
    p.factory->wave = noise;
    p.h.sink.capacity = 9'600;
    p.s->play();
    uint64_t length = 0;
    for (int i = 0; i < 3000 && p.s->entry_id != 2; ++i) {
        p.h.frame(*p.s, 20'000);
        if (p.s->audio_path && p.s->audio_path->crossfade_mix) length = p.s->audio_path->crossfade_mix->length;
    }
    ASSERT_EQ(p.s->entry_id, 2u);
    p.s->preloaded.reset();
    for (int i = 0; i < 300; ++i) p.h.frame(*p.s, 20'000);
    EXPECT_EQ(length, 240'000u);
    // RMS over 100 ms windows from 13 s to 23 s of output: the fade runs from 15 s to 20 s.
    const auto& out = p.h.sink.written;
    ASSERT_GE(out.size(), 2u * 48'000 * 23);
    double lo = 1e9, hi = -1e9;
    for (size_t w = 13 * 10; w < 23 * 10; ++w) {
        double sum = 0;
        for (size_t i = w * 9'600; i < (w + 1) * 9'600; ++i) sum += double(out[i]) * out[i];
        const double db = 10 * std::log10(sum / 9'600);
        lo = std::min(lo, db);
        hi = std::max(hi, db);
    }
    EXPECT_LT(hi - lo, 1.0);
}

TEST(Preload, FailedPreloadIsReportedAndDropped) {
    Session s = Session::open(fake_item(audio_item(1'000'000)), fake_factory());
    s.preload_next(failing_item(demux::DemuxError::invalid("bad header")), 7, std::nullopt);
    Harness h;
    h.pump(s);
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(event_kind(s.events[0]), 1);
    EXPECT_EQ(std::get<PreloadFailed>(s.events[0]).entry_id, 7u);
    EXPECT_EQ(std::get<PreloadFailed>(s.events[0]).error.text, "bad header");
    EXPECT_FALSE(s.preloaded);
}

TEST(Preload, APreloadWithNothingToPlayIsReportedAndDroppedAsItLoads) {
    auto refused = std::make_shared<FakeInputState>();
    refused->tracks = {stream(TrackKind::Audio, 1, "ac3")};
    refused->script = packets(1, 0, 1'000'000, 20'000);
    auto words = std::make_shared<FakeInputState>();
    words->tracks = {stream(TrackKind::Subtitle, 1, "subrip")};
    for (const auto& [next, text] : {std::pair{refused, "audio codec `ac3`"}, std::pair{words, "no audio or video stream"}}) {
        Session s = Session::open(fake_item(audio_item(1'000'000)), fake_factory());
        s.preload_next(fake_item(next), 7, std::nullopt);
        Harness h;
        h.pump(s);
        ASSERT_EQ(s.events.size(), 1u) << text;
        EXPECT_EQ(std::get<PreloadFailed>(s.events[0]).error, core::DecodeError::unsupported(text));
        EXPECT_EQ(std::get<PreloadFailed>(s.events[0]).entry_id, 7u);
        EXPECT_FALSE(s.preloaded);
    }
}

TEST(Preload, VideoItemSwitchesAtItsEndAndTheNextStartsFromZero) {
    // A picture-only item: nothing to hand over through.
    auto first = std::make_shared<FakeInputState>();
    first->tracks = {stream(TrackKind::Video, 1, "fake-video")};
    first->script = packets(1, 0, 300'000, 40'000);
    Pair p(first, audio_item(1'000'000), true);
    p.s->play();
    for (int i = 0; i < 200 && p.s->entry_id != 2; ++i) p.h.frame(*p.s);
    ASSERT_EQ(p.s->entry_id, 2u);
    EXPECT_FALSE(p.s->running);
    EXPECT_TRUE(p.s->play_requested);
    EXPECT_EQ(p.s->clock.at(p.h.now), 0);
    for (int i = 0; i < 50 && !p.s->running; ++i) p.h.frame(*p.s);
    EXPECT_TRUE(p.s->running);
    EXPECT_EQ(p.s->audio_path->positions.front().item_id, p.s->item_serial);
}

// A subtitle file in memory.
std::unique_ptr<demux::ByteSource> text_file(const std::string& text) {
    return std::make_unique<demux::MemorySource>(std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(ExternalSubtitles, JoinThePlayingItemAndGetSelected) {
    Session s = Session::open(fake_item(audio_item(5'000'000)), fake_factory());
    Harness h;
    h.pump(s);
    s.add_subtitle_file(text_file("1\n00:00:01,000 --> 00:00:02,500\nHello <i>there</i>\n"), "movie.srt");
    s.add_subtitle_file(text_file(""), "empty.srt");
    auto tracks = s.subtitle_tracks();
    ASSERT_EQ(tracks.size(), 2u);  // listed at once, before their loads finish
    EXPECT_EQ(tracks[0].track_id, 268'435'456u);
    EXPECT_EQ(tracks[1].track_id, 268'435'457u);
    EXPECT_TRUE(tracks[0].external);
    h.pump(s);
    tracks = s.subtitle_tracks();
    EXPECT_EQ(tracks[0].label, "movie.srt");
    EXPECT_EQ(tracks[1].label, "empty.srt (no cues)");
    EXPECT_EQ(s.selected_subtitle(), 268'435'456u);  // the load that finished last: two reads
    s.select_subtitle(268'435'456u);
    EXPECT_TRUE(s.subtitle_cues_at(500'000).empty());
    ASSERT_EQ(s.subtitle_cues_at(1'500'000).size(), 1u);
    // Shown by the pump when the clock reaches it, with an event.
    s.seek(1'200'000);
    s.events.clear();
    h.pump(s);
    ASSERT_FALSE(s.events.empty());
    const auto& shown = std::get<SubtitlesChanged>(s.events.back());
    EXPECT_EQ(shown.text, "Hello there");
    EXPECT_EQ(shown.clock_us, 1'200'000);
    EXPECT_EQ(s.subtitle_text, "Hello there");
    s.events.clear();
    h.pump(s);
    EXPECT_TRUE(s.events.empty());  // no change, no event
}

TEST(ExternalSubtitles, ReadingStopsAfterEightMebibytes) {
    std::string text = "1\n00:00:01,000 --> 00:00:02,000\nfirst\n\n";
    text.resize(8'388'608 - 2, ' ');
    text += "\xC3\xA9\n\n2\n00:00:03,000 --> 00:00:04,000\nlate\n";  // past the limit
    Session s = Session::open(fake_item(audio_item(5'000'000)), fake_factory());
    Harness h;
    h.pump(s);
    s.add_subtitle_file(text_file(text), "big.srt");
    for (int i = 0; i < 140; ++i) h.pump(s);
    const auto& track = s.item()->borrow()->subtitle_tracks[0];
    ASSERT_EQ(track.cues.size(), 1u);
    EXPECT_EQ(track.cues.cues()[0].text, "first");
}

}  // namespace
}  // namespace kwz::player
