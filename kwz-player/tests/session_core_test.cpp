// The item's shared state, the task model, the loader and the two decode tasks, driven
// through fake containers and decoders.
#include <gtest/gtest.h>

#include "kwz-player/tests/session_support.h"

namespace kwz::player {
namespace {

using namespace test;
using core::TrackKind;

TEST(SharedCellDeathTest, ASecondWriterOrAWriterBesideAReaderStopsTheProgram) {
    auto cell = make_shared_cell<SessionShared>();
    {
        auto a = cell->borrow();
        auto b = cell->borrow();  // readers share
        EXPECT_FALSE(a->loaded || b->loaded);
    }
    EXPECT_DEATH(
        {
            auto w = cell->borrow_mut();
            auto w2 = cell->borrow_mut();
        },
        "already borrowed");
    EXPECT_DEATH(
        {
            auto r = cell->borrow();
            auto w = cell->borrow_mut();
        },
        "already borrowed");
    EXPECT_DEATH(
        {
            auto w = cell->borrow_mut();
            auto r = cell->borrow();
        },
        "borrowed for writing");
}

struct Steps final : core::Task {
    int left;
    explicit Steps(int n) : left(n) {}
    core::Poll poll() override { return --left <= 0 ? core::Poll::Ready : core::Poll::Pending; }
};

TEST(PollTasks, CountsPendingAndDropsFinished) {
    core::TaskList list;
    EXPECT_EQ(poll_tasks(list), 0u);
    list.push(std::make_unique<Steps>(1));
    list.push(std::make_unique<Steps>(3));
    list.push(std::make_unique<Steps>(1));
    EXPECT_EQ(poll_tasks(list), 1u);
    EXPECT_EQ(poll_tasks(list), 1u);
    EXPECT_EQ(poll_tasks(list), 0u);
    EXPECT_TRUE(list.empty());
}

std::shared_ptr<FakeInputState> audio_video_input() {
    auto in = std::make_shared<FakeInputState>();
    in->tracks = {stream(TrackKind::Video, 1, "fake-video"), stream(TrackKind::Audio, 2, "fake-audio", 2'000'000),
                  stream(TrackKind::Audio, 3, "fake-audio"), stream(TrackKind::Subtitle, 4, "subrip"),
                  stream(TrackKind::Subtitle, 5, "dvd_subtitle")};
    in->duration = 2'000'000;
    in->script = merged(packets(1, 0, 2'000'000, 40'000), merged(packets(2, 0, 2'000'000, 20'000), packets(3, 0, 2'000'000, 20'000)));
    return in;
}

TEST(Session, StateCodesAndPublishedContainer) {
    auto in = audio_video_input();
    in->chapters = {{"one", 0}, {"two", 1'000'000}};
    in->tags.album = "Album";
    Session s = Session::open(fake_item(in), fake_factory());
    EXPECT_EQ(s.state_code(), 0);
    Harness h;
    h.pump(s);
    EXPECT_EQ(s.state_code(), 1);
    EXPECT_EQ(s.chapters().size(), 2u);
    EXPECT_EQ(s.tags().album, "Album");
    EXPECT_EQ(s.audio_tracks().size(), 2u);
    const auto subs = s.subtitle_tracks();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].track_id, 4u);
    EXPECT_EQ(subs[0].label, "Subtitles 1");
    // The unsupported subtitle stream leaves one note, at open.
    EXPECT_EQ(s.notes(), std::vector<std::string>{"subtitle track 5 (dvd_subtitle) is not supported"});
    s.play();
    EXPECT_EQ(s.state_code(), 2);

    Session failed = Session::open(failing_item(demux::DemuxError::unsupported("unrecognised container")), fake_factory());
    h.pump(failed);
    EXPECT_EQ(failed.state_code(), 5);
    EXPECT_EQ(failed.error(), core::DecodeError::unsupported("unrecognised container"));
}

TEST(Session, ChaptersOnlyFromMp4AndMatroska) {
    auto in = audio_video_input();
    in->kind = demux::ContainerKind::Ogg;
    in->chapters = {{"one", 0}};
    Session s = Session::open(fake_item(in), fake_factory());
    Harness h;
    h.pump(s);
    EXPECT_TRUE(s.chapters().empty());
}

TEST(Session, DroppingASessionFreesTheSharedState) {
    std::weak_ptr<SharedCell<SessionShared>> weak;
    {
        Session s = Session::open(fake_item(audio_video_input()), fake_factory());
        Harness h;
        h.pump(s);
        weak = s.item();
        EXPECT_EQ(weak.use_count(), 4);  // the session's and one per task
    }
    EXPECT_TRUE(weak.expired());
}

TEST(NextAudioChunk, CutsAtTheStreamDuration) {
    auto block = [](int64_t ts, size_t frames) { return audio::PcmBlock{std::vector<float>(frames * 2, 0.5f), 48'000, 2, ts}; };
    SessionShared s;
    s.audio_stream = stream(TrackKind::Audio, 1, "fake-audio", 750'020);  // 36,001 frames, truncated to whole us
    s.audio_blocks = {block(0, 4608), block(727'000, 4608), block(750'020, 480)};
    s.buffered_us = 96'000 + 96'000 + 10'000;
    EXPECT_EQ(next_audio_chunk(s)->samples.size(), 2u * 4608);
    const auto cut = next_audio_chunk(s);  // straddles the end: keeps up to the last whole frame
    EXPECT_EQ(cut->samples.size(), 2u * 1105);
    EXPECT_FALSE(next_audio_chunk(s));  // starts at the end: dropped
    EXPECT_EQ(s.buffered_us, 0);
}

// The loader alone, polled by the test.
struct LoaderRig {
    std::shared_ptr<FakeInputState> in = std::make_shared<FakeInputState>();
    SharedItem shared = make_shared_cell<SessionShared>();
    std::unique_ptr<core::Task> task;

    void start() { task = media_loader_task(fake_item(in), shared); }
    void polls(int n, int64_t now = 0) {
        for (int i = 0; i < n; ++i) {
            shared->borrow_mut()->now_us = now;
            task->poll();
        }
    }
    SessionShared& s() { return *shared->borrow_mut(); }  // read between polls only
};

TEST(Loader, QueueLimitsByCountAndBytes) {
    struct Case {
        std::vector<core::StreamInfo> tracks;
        uint32_t track;
        size_t bytes;
        bool wants_more;
        size_t expect_queued;
    };
    const auto audio = stream(TrackKind::Audio, 1, "fake-audio");
    const auto video = stream(TrackKind::Video, 1, "fake-video");
    const size_t big = 48ull << 20;  // two of these reach 96 MiB
    for (const Case& c : {Case{{audio}, 1, 4, false, 128}, Case{{video}, 1, 4, false, 128}, Case{{video}, 1, 4, true, 384},
                          Case{{audio}, 1, big, false, 2}}) {
        LoaderRig rig;
        rig.in->tracks = c.tracks;
        const int count = c.bytes > 4 ? 2 : 400;  // then one small packet that stays unread
        for (int i = 0; i <= count; ++i)
            rig.in->script.push_back(std::optional(packet(c.track, i * 1000, 1000, i < count ? c.bytes : 4)));
        rig.start();
        rig.s().wants_more = c.wants_more;
        rig.polls(500);
        const auto& s = rig.s();
        EXPECT_EQ(s.audio_packets.size() + s.video_packets.size(), c.expect_queued) << c.bytes;
        EXPECT_EQ(rig.in->reads, c.expect_queued);
    }
}

// While one stream has nothing queued, the other is read past its count until 48 MiB of
// packets are queued; then the missing one is out of reach. With something of both queued the
// counts hold.
TEST(Loader, ReadsOnPastTheCountWhileTheOtherStreamHasNothingQueued) {
    struct Case {
        const char* name;
        uint32_t first;       // the track stored first: 600 packets of it
        size_t bytes;         // each
        bool other_queued;    // one packet of the other track is stored before them
        size_t expect_first;  // packets of the first track queued
        bool beyond;          // the other track is out of reach
    };
    const size_t big = 200'000;  // 252 of these reach 48 MiB
    for (const Case& c : {Case{"pictures before the sound", 1, 4, false, 600, false},
                          Case{"big pictures before the sound", 1, big, false, 252, true},
                          Case{"sound before the picture", 2, 4, false, 600, false},
                          Case{"big sound before the picture", 2, big, false, 252, true},
                          Case{"pictures with sound queued", 1, 4, true, 128, false},
                          Case{"sound with a picture queued", 2, 4, true, 128, false}}) {
        SCOPED_TRACE(c.name);
        LoaderRig rig;
        rig.in->tracks = {stream(TrackKind::Video, 1, "fake-video"), stream(TrackKind::Audio, 2, "fake-audio")};
        const uint32_t other = 3 - c.first;
        if (c.other_queued) rig.in->script.push_back(std::optional(packet(other, 0)));
        for (int i = 0; i < 600; ++i) rig.in->script.push_back(std::optional(packet(c.first, i * 1000, 1000, c.bytes)));
        rig.in->script.push_back(std::optional(packet(other, 600'000)));
        rig.start();
        rig.polls(700);
        const auto& s = rig.s();
        const auto& first = c.first == 1 ? s.video_packets : s.audio_packets;
        const auto& second = c.first == 1 ? s.audio_packets : s.video_packets;
        EXPECT_EQ(first.size(), c.expect_first);
        EXPECT_EQ(second.size(), size_t(c.other_queued) + size_t(c.expect_first == 600));
        EXPECT_EQ(c.first == 1 ? s.sound_beyond_reach : s.picture_beyond_reach, c.beyond);
    }
}

TEST(Loader, RoutesTheFirstAudioStreamOnly) {
    LoaderRig rig;
    rig.in->tracks = audio_video_input()->tracks;
    rig.in->script = audio_video_input()->script;
    rig.start();
    rig.polls(400);
    const auto& s = rig.s();
    EXPECT_TRUE(s.input_ended);
    EXPECT_EQ(s.audio_packets.size(), 100u);  // track 2 only; track 3's are dropped
    EXPECT_EQ(s.video_packets.size(), 50u);
    EXPECT_TRUE(std::ranges::all_of(s.audio_packets, [](const core::Packet& p) { return p.track_id == 2; }));
}

TEST(Loader, TruncatedFileRetriesThenGivesUp) {
    LoaderRig rig;
    rig.in->tracks = {stream(TrackKind::Audio, 1, "fake-audio")};
    rig.in->script.push_back(std::optional(packet(1, 0)));
    for (int i = 0; i < 20; ++i) rig.in->script.push_back(std::unexpected(demux::DemuxError::unexpected_end()));
    rig.start();
    rig.polls(3, 0);  // open, one packet, the first truncated read
    EXPECT_EQ(rig.s().retry_at, 250'000);
    EXPECT_EQ(rig.s().truncated_since, 0);
    const uint64_t reads = rig.in->reads;
    rig.polls(5, 249'999);  // held back until the retry time
    EXPECT_EQ(rig.in->reads, reads);
    for (int64_t t = 250'000; t < 1'500'000; t += 250'000) rig.polls(1, t);
    EXPECT_FALSE(rig.s().input_ended);
    EXPECT_TRUE(rig.s().notes.empty());
    rig.polls(3, 1'500'000);
    const auto& s = rig.s();
    EXPECT_TRUE(s.input_ended);
    EXPECT_EQ(s.error, core::DecodeError::unexpected_end());
    EXPECT_EQ(s.notes, std::vector<std::string>{"The file ends early: playing what is there."});
    EXPECT_EQ(s.audio_packets.size(), 1u);  // what was read still plays
}

TEST(Loader, GrowingFileContinues) {
    LoaderRig rig;
    rig.in->tracks = {stream(TrackKind::Audio, 1, "fake-audio")};
    rig.in->script = {std::unexpected(demux::DemuxError::unexpected_end()), std::optional(packet(1, 0)),
                      std::unexpected(demux::DemuxError::unexpected_end()), std::optional(packet(1, 20'000))};
    rig.start();
    rig.polls(2, 0);
    rig.polls(1, 1'400'000);  // the file grew: the run of errors ends
    EXPECT_FALSE(rig.s().truncated_since);
    rig.polls(1, 1'400'000);
    rig.polls(1, 2'900'000);  // a new run starts here, not at time 0
    rig.polls(2, 2'900'000);
    const auto& s = rig.s();
    EXPECT_EQ(s.audio_packets.size(), 2u);
    EXPECT_FALSE(s.error);
    EXPECT_TRUE(s.input_ended);  // the script's end
}

// A file whose data stops before the end it states: once the loader gives it up, the item is as
// long as the sound and picture read (to the end of the last picture, after the last sound's;
// a subtitle lasting longer does not count), not the stated 10 s. A seek in a file that has
// grown meanwhile reads on past that, and the length follows what is read.
TEST(Loader, ACutFileIsAsLongAsWhatWasRead) {
    LoaderRig rig;
    rig.in->tracks = {stream(TrackKind::Video, 1, "fake-video"), stream(TrackKind::Audio, 2, "fake-audio", 10'000'000),
                      stream(TrackKind::Subtitle, 3, "subrip")};
    rig.in->duration = 10'000'000;
    rig.in->script = merged(packets(1, 0, 400'000, 40'000), packets(2, 0, 380'000, 20'000));
    rig.in->script.push_back(std::optional(packet(3, 300'000, 5'000'000)));
    for (int i = 0; i < 8; ++i) rig.in->script.push_back(std::unexpected(demux::DemuxError::unexpected_end()));
    rig.start();
    rig.polls(40, 0);  // everything there, then the first read that runs out of data
    EXPECT_EQ(rig.s().duration, 10'000'000);  // a file still being written may go on
    for (int64_t t = 250'000; t <= 1'500'000; t += 250'000) rig.polls(1, t);
    ASSERT_TRUE(rig.s().input_ended);
    EXPECT_EQ(rig.s().duration, 400'000);

    // The file has grown, and its data stops again further on: the note is said once.
    rig.in->on_seek = [](int64_t t) {
        auto script = packets(2, t, 700'000, 20'000);
        for (int i = 0; i < 8; ++i) script.push_back(std::unexpected(demux::DemuxError::unexpected_end()));
        return script;
    };
    {
        auto& s = rig.s();
        s.seek_request = 300'000;
        s.seek_pending = true;
    }
    rig.polls(40, 2'000'000);
    for (int64_t t = 2'250'000; t <= 3'500'000; t += 250'000) rig.polls(1, t);
    EXPECT_TRUE(rig.s().input_ended);
    EXPECT_EQ(rig.s().duration, 700'000);
    EXPECT_EQ(std::ranges::count(rig.s().notes, std::string(kEndsEarlyNote)), 1);
}

TEST(Loader, ReadsDuringASeekRequestAreDropped) {
    LoaderRig rig;
    rig.in->tracks = {stream(TrackKind::Audio, 1, "fake-audio")};
    rig.start();
    rig.polls(1);
    rig.s().seek_pending = true;  // the command ran; its request is not yet there
    rig.polls(1);                 // reads the end of input, which must not count
    EXPECT_FALSE(rig.s().input_ended);
}

TEST(Loader, SeekRefillsSubtitlesFromTheWindowAndRestarts) {
    LoaderRig rig;
    rig.in->tracks = {stream(TrackKind::Audio, 1, "fake-audio"), stream(TrackKind::Subtitle, 2, "subrip")};
    // Window: 5 s to 25 s. The cue from 6 s to 26 s comes back; the one from 4 s does not.
    core::Packet early = packet(2, 6'000'000, 20'000'000), old = packet(2, 4'000'000, 30'000'000);
    early.data = {'h', 'i'};
    old.data = {'o', 'l', 'd'};
    rig.in->window = {early, old};
    rig.in->on_seek = [](int64_t t) { return packets(1, t, t + 100'000, 20'000); };
    rig.start();
    rig.polls(3);
    {
        auto& s = rig.s();
        s.seek_request = 25'000'000;
        s.seek_pending = true;
        s.audio_ended = true;
    }
    rig.polls(1);
    const auto& s = rig.s();
    ASSERT_EQ(rig.in->window_reads.size(), 1u);
    EXPECT_EQ(rig.in->window_reads[0], (std::pair<int64_t, int64_t>{5'000'000, 25'000'000}));
    EXPECT_FALSE(s.seek_pending || s.audio_ended || s.input_ended);
    EXPECT_EQ(s.seek_landed, 25'000'000);
    ASSERT_EQ(s.audio_packets.size(), 1u);  // read from the new position in the same poll
    EXPECT_EQ(s.audio_packets.front().pts, 25'000'000);
    const auto showing = s.subtitle_tracks[0].cues.active_at(25'500'000);
    ASSERT_EQ(showing.size(), 1u);
    EXPECT_EQ(showing[0]->text, "hi");
    EXPECT_EQ(s.subtitle_tracks[0].cues.size(), 1u);  // the cue from before the window stays out
}

TEST(Loader, FailedSeekEmptiesTheQueuesAndReadingGoesOn) {
    LoaderRig rig;
    rig.in->tracks = {stream(TrackKind::Audio, 1, "fake-audio")};
    rig.in->script = packets(1, 0, 200'000, 20'000);
    rig.in->seek_error = demux::DemuxError::invalid("bad cue");
    rig.start();
    rig.polls(4);
    {
        auto& s = rig.s();
        s.seek_request = 1;
        s.seek_pending = true;
    }
    rig.polls(1);
    const auto& s = rig.s();
    EXPECT_EQ(s.error, core::DecodeError::invalid("bad cue"));
    EXPECT_FALSE(s.seek_pending);
    ASSERT_EQ(s.audio_packets.size(), 1u);
    EXPECT_EQ(s.audio_packets.front().pts, 60'000);
}

// The two decode tasks with the loader, polled through the session.
struct ItemRig {
    std::shared_ptr<FakeInputState> in = std::make_shared<FakeInputState>();
    std::shared_ptr<FakeFactory> factory = fake_factory();
    std::optional<Session> session;
    Harness h;

    void open() { session.emplace(Session::open(fake_item(in), factory)); }
    void polls(int n) {
        for (int i = 0; i < n; ++i) {
            {
                auto s = session->shared->borrow_mut();
                s->within_budget = true;
                s->now_us = h.now;
            }
            poll_tasks(session->tasks);
        }
    }
    SessionShared& s() { return *session->shared->borrow_mut(); }
};

TEST(AudioDecodeTask, EndTrimCutsTheLastBlocks) {
    struct Case {
        int64_t duration, trim;
        size_t frames;
    };
    // 24 ms at 48 kHz is 1,152 frames; 20,000 us trims 960 of them.
    for (const Case& c : {Case{24'000, 20'000, 192}, Case{24'000, 30'000, 0}, Case{24'000, 0, 1152}}) {
        ItemRig rig;
        rig.in->tracks = {stream(TrackKind::Audio, 1, "fake-audio")};
        core::Packet p = packet(1, 0, c.duration);
        p.trim_end = c.trim;
        rig.in->script = {std::optional(p)};
        rig.open();
        rig.polls(4);
        const auto& s = rig.s();
        const size_t frames = s.audio_blocks.empty() ? 0 : s.audio_blocks.front().samples.size() / 2;
        EXPECT_EQ(frames, c.frames) << c.trim;
        EXPECT_EQ(s.buffered_us, int64_t(c.frames) * 1'000'000 / 48'000);
        EXPECT_TRUE(s.audio_ended);
    }
}

TEST(AudioDecodeTask, DecodesAheadBoundedAndSixteenPacketsPerPoll) {
    ItemRig rig;
    rig.in->tracks = {stream(TrackKind::Audio, 1, "fake-audio")};
    rig.open();
    rig.polls(2);  // the loader opens and meets the end; the audio task opens its decoder
    for (const auto& p : packets(1, 0, 3'000'000, 10'000)) rig.s().audio_packets.push_back(**p);
    rig.polls(1);
    EXPECT_EQ(rig.s().audio_blocks.size(), 16u);
    rig.polls(1);
    EXPECT_EQ(rig.s().audio_blocks.size(), 32u);
    rig.polls(20);
    EXPECT_EQ(rig.s().buffered_us, 800'000);  // stops once more than 799,999 us wait
}

TEST(AudioDecodeTask, UnusableStreamIsDropped) {
    ItemRig rig;
    rig.in->tracks = {stream(TrackKind::Audio, 1, "mystery")};
    rig.in->script = packets(1, 0, 100'000, 20'000);
    rig.open();
    rig.polls(3);
    const auto& s = rig.s();
    // Nothing else to play: the refusal is the item's error, not a note.
    EXPECT_TRUE(s.notes.empty());
    EXPECT_EQ(s.error, core::DecodeError::unsupported("audio codec `mystery`"));
    EXPECT_FALSE(s.audio_stream);
    EXPECT_TRUE(s.audio_ended && s.video_ended);
    EXPECT_FALSE(s.audio_task_running);
}

TEST(AudioDecodeTask, SwitchingAfterGivingUpStartsANewTask) {
    ItemRig rig;
    rig.in->tracks = {stream(TrackKind::Audio, 1, "mystery"), stream(TrackKind::Audio, 2, "fake-audio")};
    rig.in->script = merged(packets(1, 0, 200'000, 20'000), packets(2, 0, 200'000, 20'000));
    rig.in->on_seek = [](int64_t) { return packets(2, 0, 200'000, 20'000); };
    rig.open();
    rig.polls(30);
    ASSERT_FALSE(rig.s().audio_task_running);
    // Another track may play: the refusal is a note, and the item has not failed.
    EXPECT_EQ(rig.s().notes.size(), 1u);
    EXPECT_NE(rig.session->state_code(), 5);
    rig.session->select_audio_track(2, rig.h.now);
    // Neither a note nor the failure is left of the old stream: the chosen one may play.
    EXPECT_TRUE(rig.s().notes.empty());
    EXPECT_FALSE(rig.s().error);
    EXPECT_NE(rig.session->state_code(), 5);
    rig.polls(30);
    const auto& s = rig.s();
    EXPECT_TRUE(s.audio_task_running);
    EXPECT_EQ(s.buffered_us, 200'000);
    EXPECT_TRUE(s.audio_ended);
}

TEST(VideoDecodeTask, OpenAndSendFailures) {
    {
        ItemRig rig;
        rig.in->tracks = {stream(TrackKind::Video, 1, "theora"), stream(TrackKind::Audio, 2, "fake-audio")};
        rig.open();
        rig.polls(3);
        EXPECT_EQ(rig.s().notes, std::vector<std::string>{"video disabled (theora): unsupported: video codec `theora`"});
        EXPECT_TRUE(rig.s().video_ended);
        EXPECT_TRUE(rig.s().audio_stream);
        EXPECT_FALSE(rig.s().error);  // the sound plays on
    }
    {
        ItemRig rig;
        rig.in->tracks = {stream(TrackKind::Video, 1, "fake-video")};
        rig.in->script = packets(1, 0, 400'000, 40'000);
        rig.factory->video->error_at = [](int64_t pts) -> std::optional<core::DecodeError> {
            if (pts == 120'000) return core::DecodeError::unsupported("profile 5");
            return std::nullopt;
        };
        rig.open();
        rig.polls(20);
        const auto& s = rig.s();
        // Nothing else to play: the refusal is the item's error, not a note beside its sound.
        EXPECT_TRUE(s.notes.empty());
        EXPECT_EQ(s.error, core::DecodeError::unsupported("profile 5"));
        EXPECT_TRUE(s.video_packets.empty() && s.video_frames.empty() && s.video_ended && !s.video_stream);
    }
}

TEST(VideoDecodeTask, PacketErrorNotesAreCapped) {
    ItemRig rig;
    rig.in->tracks = {stream(TrackKind::Video, 1, "fake-video")};
    rig.in->script = packets(1, 0, 4'000'000, 40'000);
    rig.factory->video->error_at = [](int64_t pts) -> std::optional<core::DecodeError> {
        if (pts % 80'000 == 0) return core::DecodeError::invalid("bad slice");
        return std::nullopt;
    };
    rig.open();
    for (int i = 0; i < 300; ++i) {
        rig.polls(1);
        rig.s().video_frames.clear();
    }
    const auto& s = rig.s();
    ASSERT_EQ(s.notes.size(), 16u);
    EXPECT_EQ(s.notes[0], "video packet at 0 us failed to decode");
    EXPECT_EQ(s.notes[1], "video packet at 80000 us failed to decode");
    EXPECT_TRUE(s.video_ended);
}

TEST(VideoDecodeTask, LateSkipJumpsToTheNewestQueuedKeyFrame) {
    ItemRig rig;
    rig.in->tracks = {stream(TrackKind::Video, 1, "fake-video")};
    for (int i = 0; i < 120; ++i) {
        core::Packet p = packet(1, i * 40'000, 40'000, 4, i % 50 == 0);
        rig.in->script.push_back(std::optional(p));
    }
    rig.factory->video->in_flight = 6;  // a stalled decoder: nothing is fed
    rig.open();
    rig.polls(130);
    ASSERT_EQ(rig.s().video_packets.size(), 120u);
    rig.factory->video->in_flight = 0;
    {
        auto& s = rig.s();
        s.clock_us = 10'000'000;
    }
    rig.polls(1);
    const auto& s = rig.s();
    EXPECT_EQ(s.skipped_packets, 100u);  // to the key frame at packet 100, which is then fed
    EXPECT_EQ(s.video_packets.size(), 19u);
    EXPECT_EQ(s.video_frames.front().pts, 4'000'000);
}

TEST(VideoDecodeTask, EndsOnlyWhenNothingIsInFlight) {
    ItemRig rig;
    rig.in->tracks = {stream(TrackKind::Video, 1, "fake-video")};
    rig.in->script = packets(1, 0, 120'000, 40'000);
    rig.factory->video->in_flight = 1;
    rig.open();
    rig.polls(20);
    EXPECT_FALSE(rig.s().video_ended);
    rig.factory->video->in_flight = 0;
    rig.polls(1);
    EXPECT_TRUE(rig.s().video_ended);
    EXPECT_EQ(rig.s().video_frames.size(), 3u);
}

TEST(Session, SeekDropsStalePicturesAndResetsTheDecoders) {
    ItemRig rig;
    rig.in->tracks = {stream(TrackKind::Video, 1, "fake-video")};
    rig.in->script = packets(1, 0, 2'000'000, 40'000);
    // Seeking lands on the key frame at 1 s; the target is 1.1 s.
    rig.in->on_seek = [](int64_t) { return packets(1, 1'000'000, 2'000'000, 40'000); };
    rig.open();
    rig.polls(10);
    rig.session->seek(1'100'000);
    EXPECT_EQ(rig.session->state_code(), 1);
    rig.polls(12);
    const auto& s = rig.s();
    EXPECT_EQ(rig.factory->video->resets, 1u);
    ASSERT_FALSE(s.video_frames.empty());
    EXPECT_EQ(s.video_frames.front().pts, 1'080'000);  // the last at or before the target survives
}

}  // namespace
}  // namespace kwz::player
