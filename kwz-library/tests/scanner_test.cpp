// The scan, probe, picture and poster tasks on files ffmpeg makes at test time, with a
// decoder factory of fakes where the poster task's limits are counted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kwz-library/src/jobs/jobs.h"
#include "kwz-library/src/scanner/video.h"
#include "kwz-library/tests/scan_support.h"
#include "testkit/loopback_https.h"

namespace kwz::library {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// Reads the whole file into memory before a task sees it, so that the tasks under test never wait
// for a disk. A file that cannot be opened gives an empty source, not an error here.
std::unique_ptr<demux::ByteSource> file_source(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::make_unique<demux::MemorySource>(
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// The extension of `name` picks the container ffmpeg writes, so it matters as much as `args`. The
// output path stands between single quotes in the command, so `name` must not hold one.
fs::path ffmpeg(const TempDir& dir, const std::string& name, const std::string& args) {
    const fs::path out = dir.path() / name;
    testkit::run("ffmpeg -v error -y " + args + " '" + out.string() + "' 2>&1");
    return out;
}

// Polls a task to its end; gives the number of polls.
uint64_t run_task(core::Task& task, uint64_t limit = 1'000'000) {
    // Counting starts at 1 and takes in the poll that says Ready, so a task that ends without
    // yielding gives 1, not 0.
    for (uint64_t polls = 1; polls <= limit; ++polls)
        if (task.poll() == core::Poll::Ready) return polls;
    // A fatal assertion cannot be used in a function that returns a value, so the failure is noted
    // and the caller goes on.
    ADD_FAILURE() << "the task did not end";
    return limit;
}

// Makes the empty list that a task posts its result into and that take_all reads afterwards. The
// test and the task hold it together, so it outlives a task that has been dropped. With no
// argument to deduce T from, callers name the result type.
template <typename T>
Inbox<T> inbox() {
    return player::make_shared_cell<std::vector<T>>();
}

TEST(PosterSeekTarget, FromTheDuration) {
    // Times are in microseconds. The expected targets fit half the duration below 4 s (3,999,999
    // gives 1,999,999) and from there on a tenth, held between 1 s and 60 s: 9 s gives 1 s, 30 s
    // gives 3 s, and 1,200 s gives 60 s, not 120 s. A half that rounds to 0 gives no target, as
    // for a duration of 1.
    const std::pair<int64_t, std::optional<int64_t>> cases[] = {
        {0, std::nullopt},         {1, std::nullopt},          {2, 1},
        {3'000'000, 1'500'000},    {3'999'999, 1'999'999},     {4'000'000, 1'000'000},
        {9'000'000, 1'000'000},    {30'000'000, 3'000'000},    {1'200'000'000, 60'000'000},
    };
    for (const auto& [duration, target] : cases) EXPECT_EQ(poster_seek_target(duration), target) << duration;
}

TEST(ScanTasks, TrackTagsAndStreamComeFromTheFile) {
    TempDir dir;
    const fs::path song = ffmpeg(dir, "song.flac",
                                 "-f lavfi -i sine=f=440:r=44100:d=1.5 -ac 2 -metadata title=T -metadata artist=A "
                                 "-metadata album=B -metadata track=70000 -metadata date=1999 -metadata REPLAYGAIN_TRACK_GAIN=-3.5");
    auto box = inbox<FileScanResult>();
    const ListedFile listed{song.string(), "song.flac", 1, 2};
    auto task = scan_file_task(file_source(song), listed, 3, box);
    EXPECT_EQ(run_task(*task), 1u);  // no yield of its own
    const auto results = take_all(box);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].file, listed);
    EXPECT_EQ(results[0].root, 3);
    // The error text is printed, and the test stops here, since the lines below read the value.
    ASSERT_TRUE(results[0].outcome) << results[0].outcome.error().display();
    const TrackScan& scan = *results[0].outcome;
    EXPECT_EQ(scan.title, "T");
    EXPECT_EQ(scan.artist, "A");
    EXPECT_EQ(scan.album, "B");
    EXPECT_EQ(scan.album_artist, "");
    EXPECT_EQ(scan.codec, "flac");
    // The number is held at the largest 16-bit value; plain narrowing would have given 70,000 -
    // 65,536 = 4,464.
    EXPECT_EQ(scan.track_no, 65535);  // 70,000 does not fit
    EXPECT_EQ(scan.disc_no, 0);
    EXPECT_EQ(scan.year, 1999);
    EXPECT_EQ(scan.sample_rate, 44100u);
    EXPECT_EQ(scan.channels, 2);
    // Compared exactly: FLAC keeps the count of samples, and 66,150 samples at 44,100 a second are
    // 1.5 s to the microsecond.
    EXPECT_EQ(scan.duration, 1'500'000);
    ASSERT_TRUE(scan.track_loudness);
}

TEST(ScanTasks, WrongKindsAreUnsupported) {
    TempDir dir;
    const fs::path video = ffmpeg(dir, "v.mkv", "-f lavfi -i color=s=16x16:d=0.2 -c:v libx264");
    const fs::path audio = ffmpeg(dir, "a.mp4", "-f lavfi -i sine=d=0.2 -c:a aac");
    auto tracks = inbox<FileScanResult>();
    auto videos = inbox<VideoProbeResult>();
    // The task made in the argument lives until the end of the statement, so it has been polled to
    // its end before it is destroyed. The result stays in the inbox.
    run_task(*scan_file_task(file_source(video), {}, 0, tracks));
    run_task(*video_probe_task(file_source(audio), {}, 0, videos));
    // A hundred bytes of the value 7; braces in place of the parentheses would make a vector of
    // two bytes.
    run_task(*scan_file_task(std::make_unique<demux::MemorySource>(std::vector<uint8_t>(100, 7)), {}, 0, tracks));
    const auto t = take_all(tracks);
    const auto v = take_all(videos);
    // Both track scans post into one inbox in the order they were run, so t[0] is the video file
    // and t[1] the plain bytes. A failed scan posts a result too, with the error as its outcome.
    ASSERT_EQ(t.size(), 2u);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(t[0].outcome.error(), demux::DemuxError::unsupported("no audio stream"));
    EXPECT_EQ(v[0].outcome.error(), demux::DemuxError::unsupported("no video stream"));
    EXPECT_FALSE(t[1].outcome);  // not a media file at all
}

TEST(ScanTasks, VideoProbeListsStreams) {
    TempDir dir;
    const fs::path video = ffmpeg(dir, "v.webm",
                                  "-f lavfi -i color=s=64x48:d=1 -f lavfi -i sine=d=1 -c:v libvpx-vp9 -c:a libopus "
                                  "-metadata title=Clip -shortest");
    auto box = inbox<VideoProbeResult>();
    run_task(*video_probe_task(file_source(video), {}, 0, box));
    const auto results = take_all(box);
    // at(0) throws if nothing was posted, where [0] would read past the end of an empty vector.
    ASSERT_TRUE(results.at(0).outcome);
    const VideoScan& scan = *results[0].outcome;
    EXPECT_EQ(scan.title, "Clip");
    EXPECT_EQ(scan.video_codec, "vp9");
    EXPECT_EQ(scan.audio_codec, "opus");
    EXPECT_EQ(scan.width, 64u);
    EXPECT_EQ(scan.height, 48u);
    // Opus codes sound in whole frames, so the end need not fall on exactly 1,000,000; 30 ms
    // either way is allowed.
    EXPECT_NEAR(static_cast<double>(scan.duration), 1e6, 30'000);
}

// MP4s whose movie box lists the first of their 1 s fragments are recorded at their whole 3 s.
TEST(ScanTasks, FragmentedMp4sAtTheirWholeLength) {
    TempDir dir;
    // The fragment duration is in microseconds. The text holds an input and output options
    // together, so the film's command below can put its own picture input before it and its video
    // options after it.
    const std::string tone = "-f lavfi -i sine=d=3 -c:a aac -frag_duration 1000000";
    const fs::path song = ffmpeg(dir, "song.m4a", tone);
    const fs::path film = ffmpeg(dir, "film.mp4", "-f lavfi -i color=s=64x48:d=3 " + tone + " -c:v libx264 -g 25");
    auto songs = inbox<FileScanResult>();
    auto films = inbox<VideoProbeResult>();
    run_task(*scan_file_task(file_source(song), {}, 0, songs));
    run_task(*video_probe_task(file_source(film), {}, 0, films));
    const auto s = take_all(songs);
    const auto f = take_all(films);
    ASSERT_TRUE(s.at(0).outcome && f.at(0).outcome);
    EXPECT_NEAR(static_cast<double>(s[0].outcome->duration), 3e6, 30'000);
    // The film is allowed 100 ms, two and a half pictures at 25 a second, where the song is
    // allowed 30 ms.
    EXPECT_NEAR(static_cast<double>(f[0].outcome->duration), 3e6, 100'000);
}

// A video whose stored times start an hour in is as long as it plays: its length runs from
// its earliest time, not from the stored 0.
TEST(ScanTasks, AVideoStoredAnHourInIsAsLongAsItPlays) {
    TempDir dir;
    for (const char* name : {"late.mp4", "late.mkv"}) {
        SCOPED_TRACE(name);
        const fs::path video = ffmpeg(dir, name,
                                      "-f lavfi -i color=s=16x16:d=2 -f lavfi -i sine=d=2 -c:v libx264 -c:a aac "
                                      "-output_ts_offset 3600");
        const auto scan = probe_video(file_source(video));
        ASSERT_TRUE(scan);
        // A length counted from the stored 0 would come to about 3,602,000,000 here, far outside
        // the 100 ms allowed.
        EXPECT_NEAR(static_cast<double>(scan->duration), 2e6, 100'000);
    }
}

// A task whose work runs on a thread of its own, polled as the frames do until it ends.
void run_threaded_task(core::Task& task) {
    // The limit is a time and not a number of polls as in run_task, since how many polls are
    // needed depends on how fast the thread gets on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (task.poll() == core::Poll::Pending) {
        // ADD_FAILURE with its message is an expression of type void, which is why a void function
        // may return it. It does not stop the calling test; the check on the number of results
        // does that.
        if (std::chrono::steady_clock::now() > deadline) return ADD_FAILURE() << "the task did not end";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A folder picture comes back as its key and thumbnail, made on the task's thread: what waits
// to be merged is never the file's bytes.
TEST(ScanTasks, FolderPictureUpToSixteenMebibytesComesDecoded) {
    auto box = inbox<FolderArtResult>();
    const std::vector<uint8_t> jpeg = testing::seed_jpeg();
    // Exactly as many bytes as the limit allows, but no image, so that reading succeeds and
    // decoding fails. This tells the size check apart from the decoder's.
    const std::vector<uint8_t> at_limit(kFolderPictureLimit, 1);
    run_threaded_task(*folder_art_task(std::make_unique<demux::MemorySource>(jpeg), "Album", 2, box));
    run_threaded_task(*folder_art_task(std::make_unique<demux::MemorySource>(at_limit), "Album", 2, box));
    // One byte past the limit: the result still names its folder, but has no picture, not even a
    // key.
    const std::vector<uint8_t> over(kFolderPictureLimit + 1, 1);
    run_threaded_task(*folder_art_task(std::make_unique<demux::MemorySource>(over), "Other", 2, box));
    const auto results = take_all(box);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].folder, "Album");
    EXPECT_EQ(results[0].root, 2);
    ASSERT_TRUE(results[0].picture);
    // The key is made from the file's own bytes, not from the thumbnail, so it can be compared
    // with cover_art_key of the input.
    EXPECT_EQ(results[0].picture->key, cover_art_key(jpeg));
    ASSERT_TRUE(results[0].picture->thumbnail);
    EXPECT_EQ(results[0].picture->thumbnail->rgb, cover_thumbnail(jpeg)->rgb);
    ASSERT_TRUE(results[1].picture);  // read whole, but no picture
    EXPECT_EQ(results[1].picture->key, cover_art_key(at_limit));
    EXPECT_FALSE(results[1].picture->thumbnail);
    EXPECT_EQ(results[2].folder, "Other");
    EXPECT_FALSE(results[2].picture);
}

// A task dropped while its thread reads posts nothing and waits for the thread.
TEST(ScanTasks, AFolderPictureTaskDroppedMidReadPostsNothing) {
    auto box = inbox<FolderArtResult>();
    auto task = folder_art_task(std::make_unique<demux::MemorySource>(std::vector<uint8_t>(kFolderPictureLimit, 1)),
                                "Album", 0, box);
    task->poll();
    task.reset();
    EXPECT_TRUE(take_all(box).empty());
}

// Video decoders that never finish a picture by themselves, counting what they are given.
struct Counts {
    uint64_t sent = 0;
    uint64_t asked = 0;
    std::optional<uint64_t> picture_at_ask;  // the ask that gives a picture
    uint64_t in_flight = 0;
};

struct CountingDecoder final : core::VideoDecoder {
    explicit CountingDecoder(std::shared_ptr<Counts> c) : counts(std::move(c)) {}
    std::expected<void, core::DecodeError> send_packet(const core::Packet&) override {
        ++counts->sent;
        return {};
    }
    std::expected<std::optional<core::VideoFrame>, core::DecodeError> receive_frame() override {
        // The ask is counted before it is compared, so asks number from 1: with 40 set, the first
        // 39 give nothing. An unset picture_at_ask is unequal to any number, so no picture ever
        // comes.
        if (++counts->asked != counts->picture_at_ask) return std::nullopt;
        // The smallest picture with all three planes filled: 2 by 2 samples in the first, and a
        // single sample in each of the other two, with strides to match.
        core::VideoFrame frame;
        frame.width = frame.height = 2;
        frame.planes[0].assign(4, 235);
        frame.planes[1].assign(1, 128);
        frame.planes[2].assign(1, 128);
        frame.strides = {2, 1, 1};
        return frame;
    }
    void reset() override {}
    std::expected<void, core::DecodeError> drain() override { return {}; }
    uint64_t in_flight() const override { return counts->in_flight; }
    std::shared_ptr<Counts> counts;
};

// Both ways of opening a video decoder lead to a CountingDecoder on the same counts, so the
// numbers hold whichever of them the task uses.
struct CountingFactory final : player::DecoderFactory {
    player::AudioDecoderResult open_audio(const core::StreamInfo&) const override {
        return std::unexpected(core::DecodeError::unsupported("no audio here"));
    }
    core::VideoDecoderResult open_video(const core::StreamInfo& s) const override { return open_video_inline(s); }
    core::VideoDecoderResult open_video_inline(const core::StreamInfo&) const override {
        return std::make_unique<CountingDecoder>(counts);
    }
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

class PosterTask : public ::testing::Test {
protected:
    // The clip is encoded once for the whole suite and only read by the tests. Its 800 packets
    // exceed the limit of 600, so a task that gives up has met the limit and not the end of the
    // file.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // 800 pictures in one group of pictures: a seek lands on the first.
        clip_ = ffmpeg(*dir_, "clip.mkv", "-f lavfi -i color=s=16x16:r=100:d=8 -c:v libx264 -g 1000 -bf 0");
    }
    static void TearDownTestSuite() { delete dir_; }

    // Runs a poster task for video 9 to its end and returns what it posted. Tests that step
    // through single polls make their own task instead.
    std::vector<PosterResult> run_poster(const std::shared_ptr<CountingFactory>& factory, uint64_t* polls = nullptr) {
        auto box = inbox<PosterResult>();
        auto task = video_poster_task(file_source(clip_), factory, 9, box);
        const uint64_t n = run_task(*task);
        if (polls) *polls = n;
        return take_all(box);
    }

    static inline TempDir* dir_ = nullptr;
    static inline fs::path clip_;
};

TEST_F(PosterTask, GivesUpAfterSixHundredPackets) {
    auto factory = std::make_shared<CountingFactory>();
    uint64_t polls = 0;
    const auto results = run_poster(factory, &polls);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].video_id, 9u);
    EXPECT_FALSE(results[0].poster);
    EXPECT_EQ(factory->counts->sent, kPosterPacketLimit);
    // 600 / 16 is 37 in whole numbers, for the yields before packets 16, 32 and so on up to 592;
    // the poll that ends the task makes 38.
    EXPECT_EQ(polls, 600u / 16 + 1);  // a yield before every 16th packet
}

TEST_F(PosterTask, FirstPictureIsThePoster) {
    auto factory = std::make_shared<CountingFactory>();
    // With nothing in flight the task asks once for each packet, so the 40th ask follows the 40th
    // packet and the two counts agree.
    factory->counts->picture_at_ask = 40;
    const auto results = run_poster(factory);
    ASSERT_TRUE(results.at(0).poster);
    EXPECT_EQ(results[0].poster->width, 2);
    EXPECT_EQ(factory->counts->sent, 40u);
}

TEST_F(PosterTask, WaitsTwoThousandPollsForPicturesInFlight) {
    auto factory = std::make_shared<CountingFactory>();
    // Tells the task that a picture is still being made, so it keeps asking in later polls before
    // it sends another packet.
    factory->counts->in_flight = 1;
    auto box = inbox<PosterResult>();
    auto task = video_poster_task(file_source(clip_), factory, 1, box);
    // Each of these polls asks once, which makes 2,000 asks with only the first packet sent.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(task->poll(), core::Poll::Pending);
    EXPECT_EQ(factory->counts->sent, 1u);
    EXPECT_EQ(factory->counts->asked, 2000u);
    ASSERT_EQ(task->poll(), core::Poll::Pending);
    EXPECT_EQ(factory->counts->sent, 2u);  // the 2,001st ask gave up on the first packet
    // A picture at the last ask of a wait is still taken.
    factory->counts->picture_at_ask = 2002 + 2000;
    // The second packet had its first ask, number 2,002, in the poll above. These polls make asks
    // 2,003 to 4,001, and the poll after them makes ask 4,002, the last before the task would move
    // on.
    for (int i = 0; i < 1999; ++i) ASSERT_EQ(task->poll(), core::Poll::Pending);
    EXPECT_EQ(task->poll(), core::Poll::Ready);
    ASSERT_TRUE(take_all(box).at(0).poster);
}

TEST_F(PosterTask, DroppedBeforeItEndsPostsNothing) {
    auto factory = std::make_shared<CountingFactory>();
    auto box = inbox<PosterResult>();
    auto task = video_poster_task(file_source(clip_), factory, 1, box);
    // With no picture to be had, the first poll stops at the yield before the 16th packet, so the
    // task is dropped halfway through its work.
    EXPECT_EQ(task->poll(), core::Poll::Pending);
    task.reset();
    EXPECT_TRUE(take_all(box).empty());
    // The test's own share is the only one left, so the dropped task has let go of the inbox.
    EXPECT_EQ(box.use_count(), 1);
}

TEST(LibraryJobs, QueueingIntoBatches) {
    LibraryJobs jobs;
    jobs.queue_measurements({{3, "a"}});
    EXPECT_FALSE(jobs.measure_batch);  // nothing decodes without a factory
    EXPECT_TRUE(jobs.idle());

    jobs.decoders = std::make_shared<CountingFactory>();
    jobs.queue_posters({{3, "a"}, {3, "b"}});
    ASSERT_TRUE(jobs.poster_batch);
    EXPECT_EQ(jobs.poster_batch->queue.size(), 2u);  // a new batch takes the list as it is
    EXPECT_EQ(jobs.poster_batch->total, 2u);
    EXPECT_FALSE(jobs.idle());

    // Empties the queue as if both items had been taken, while the batch stays and its total still
    // counts them.
    jobs.poster_batch->queue.clear();
    jobs.queue_posters({{3, "a"}, {3, "b"}, {4, "c"}});
    // Items are told apart by id among those waiting. {3, "a"} goes in again because the queue is
    // empty, {3, "b"} is left out because id 3 now waits, and {4, "c"} goes in: two more on a
    // total of 2 make 4.
    EXPECT_EQ(jobs.poster_batch->queue, (std::deque<WorkItem>{{3, "a"}, {4, "c"}}));
    EXPECT_EQ(jobs.poster_batch->total, 4u);
    jobs.queue_posters({});
    EXPECT_EQ(jobs.poster_batch->total, 4u);
}

}  // namespace
}  // namespace kwz::library
