/*
 * Makes the records a library scan consumes by reading files that are already open. Audio scans
 * and video probes run whole inside one poll through a shared one-shot task, a folder picture is
 * handed to a worker thread and polled for, and a loudness measurement advances over as many polls
 * as it needs. Whichever way the work is done, the record is posted from `poll()`, because an
 * inbox belongs to one thread. After posting, a task lets go of its inbox and returns Ready, so it
 * must not be polled again.
 */
#include "kwz-library/src/scanner/scanner.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "kwz-player/src/measure.h"
#include "kwz-player/src/session/media_input.h"

namespace kwz::library {
namespace {

// Tag numbers are wider than the track's fields: 70000 becomes 65535 instead of wrapping to 4464,
// and an absent number becomes 0.
uint16_t clamp_u16(std::optional<uint32_t> value) {
    return static_cast<uint16_t>(std::min<uint32_t>(value.value_or(0), std::numeric_limits<uint16_t>::max()));
}

// A task whose whole work happens in its first poll: it computes its record and posts it.
template <typename Record, typename Work>
class OneShotTask final : public core::Task {
public:
    OneShotTask(Inbox<Record> inbox, Work work) : inbox_(std::move(inbox)), work_(std::move(work)) {}
    core::Poll poll() override {
        // The work may move its captured file and listing out, so it can run only once.
        post(inbox_, work_());
        inbox_.reset();
        return core::Poll::Ready;
    }

private:
    Inbox<Record> inbox_;
    Work work_;
};

// Exists so that `Work` is deduced: the type of a lambda cannot be written out by the factories
// below.
template <typename Record, typename Work>
std::unique_ptr<core::Task> one_shot(Inbox<Record> inbox, Work work) {
    return std::make_unique<OneShotTask<Record, Work>>(std::move(inbox), std::move(work));
}

std::optional<KeyedThumbnail> read_folder_picture(std::unique_ptr<demux::ByteSource> file) {
    // A failed read ends as an empty picture in the posted record, so the library step still hears
    // about the folder.
    auto bytes = demux::read_whole(*file, kFolderPictureLimit);
    file.reset();  // closes the picture file before the picture is decoded
    if (!bytes) return std::nullopt;
    return keyed_thumbnail(*bytes);
}

// Reads and decodes a folder picture on a thread of its own, so that a large one holds neither
// the frame nor more than its thumbnail while it waits to be merged; without a thread to be
// had, in the poll that starts it.
class FolderArtTask final : public core::Task {
public:
    FolderArtTask(std::unique_ptr<demux::ByteSource> file, std::string folder, uint16_t root,
                  Inbox<FolderArtResult> inbox)
        : file_(std::move(file)), folder_(std::move(folder)), root_(root), inbox_(std::move(inbox)) {}
    FolderArtTask(const FolderArtTask&) = delete;
    FolderArtTask& operator=(const FolderArtTask&) = delete;
    ~FolderArtTask() override {
        // The worker writes to members of this object, and destroying a joinable `std::thread`
        // ends the program. Dropping a running task therefore blocks here until its picture is
        // read and decoded.
        if (worker_.joinable()) worker_.join();
    }

    core::Poll poll() override {
        // `exchange` gives the old value, so only the first poll starts the work; a quick worker
        // or the fallback may even finish within that same poll.
        if (!std::exchange(started_, true)) start();
        // The acquire pairs with the worker's release store: once `done_` reads true, `picture_`
        // is completely written and may be moved from here.
        if (!done_.load(std::memory_order_acquire)) return core::Poll::Pending;
        // Not joinable when the work ran without a thread.
        if (worker_.joinable()) worker_.join();
        post(inbox_, FolderArtResult{std::move(folder_), root_, std::move(picture_)});
        inbox_.reset();
        return core::Poll::Ready;
    }

private:
    void start() {
        try {
            // The lambda holds `this`, so the task has to stay at one address while the worker
            // runs; copying is deleted, which also rules out an implicit move.
            worker_ = std::thread([this] {
                picture_ = read_folder_picture(std::move(file_));
                done_.store(true, std::memory_order_release);
            });
        } catch (const std::system_error&) {
            // The thread constructor threw, so the lambda never ran and `file_` is still here to
            // be read.
            picture_ = read_folder_picture(std::move(file_));
            // Relaxed is enough, as the same thread reads the flag right after `start()` returns.
            done_.store(true, std::memory_order_relaxed);
        }
    }

    std::unique_ptr<demux::ByteSource> file_;  // the worker's once started
    std::string folder_;
    uint16_t root_;
    Inbox<FolderArtResult> inbox_;
    bool started_ = false;
    std::optional<KeyedThumbnail> picture_;  // written by the worker until done_
    std::atomic<bool> done_ = false;
    std::thread worker_;
};

class LoudnessTask final : public core::Task {
public:
    LoudnessTask(std::unique_ptr<demux::ByteSource> file, Decoders decoders, uint32_t track_id,
                 Inbox<LoudnessResult> inbox)
        : measurement_(std::move(file), std::move(decoders)), inbox_(std::move(inbox)), track_id_(track_id) {}

    core::Poll poll() override {
        // Each poll advances the measurement by one step, and nothing is posted until it reports
        // its end.
        if (measurement_.poll() == core::Poll::Pending) return core::Poll::Pending;
        const std::optional<float> lufs = measurement_.lufs();
        // Without a result the 0 only fills the field; `measured` tells it apart from a real
        // loudness of 0.
        post(inbox_, LoudnessResult{track_id_, lufs.has_value(), lufs.value_or(0)});
        inbox_.reset();
        return core::Poll::Ready;
    }

private:
    player::LoudnessMeasurement measurement_;
    Inbox<LoudnessResult> inbox_;
    uint32_t track_id_;
};

}  // namespace

std::expected<TrackScan, demux::DemuxError> read_track(std::unique_ptr<demux::ByteSource> file) {
    auto demuxer = demux::Demuxer::open_for_scan(std::move(file));
    if (!demuxer) return std::unexpected(std::move(demuxer.error()));
    const core::StreamInfo* stream = first_stream(*demuxer, core::TrackKind::Audio);
    if (!stream) return std::unexpected(demux::DemuxError::unsupported("no audio stream"));
    const demux::Tags& tags = demuxer->tags();
    // A stream without audio parameters is still accepted and gets the default ones.
    const core::AudioParams audio = stream->audio.value_or(core::AudioParams{});
    // The values are copied out because the demuxer, which owns the tags and the stream, ends with
    // this function. The year is capped before its cast to a signed type: 3000000000 becomes
    // 2147483647, not a negative year.
    return TrackScan{
        .title = tags.title.value_or(""),
        .artist = tags.artist.value_or(""),
        .album_artist = tags.album_artist.value_or(""),
        .album = tags.album.value_or(""),
        .genre = tags.genre.value_or(""),
        .codec = stream->codec,
        .cover = tags.cover,
        .track_loudness = tags.track_loudness,
        .album_loudness = tags.album_loudness,
        .duration = media_duration(*demuxer, *stream),
        .year = static_cast<int32_t>(std::min<uint32_t>(tags.year.value_or(0), std::numeric_limits<int32_t>::max())),
        .sample_rate = audio.sample_rate,
        .track_no = clamp_u16(tags.track_no),
        .track_total = clamp_u16(tags.track_total),
        .disc_no = clamp_u16(tags.disc_no),
        .disc_total = clamp_u16(tags.disc_total),
        .channels = audio.channels,
    };
}

std::expected<VideoScan, demux::DemuxError> probe_video(std::unique_ptr<demux::ByteSource> file) {
    // Opened as the player opens it: a file whose stored times start an hour in is as long
    // here as it plays, not an hour longer.
    auto input = player::MediaItem::from_source(std::move(file)).open();
    if (!input) return std::unexpected(std::move(input.error()));
    // Refers into `input`, as do the stream pointers below, so `input` has to live until the
    // record is built.
    const player::MediaInput& media = **input;
    const core::StreamInfo* video = first_stream(media, core::TrackKind::Video);
    if (!video) return std::unexpected(demux::DemuxError::unsupported("no video stream"));
    // May be null: a video without sound is valid and gets an empty audio codec, whereas a missing
    // video stream is an error.
    const core::StreamInfo* audio = first_stream(media, core::TrackKind::Audio);
    const core::VideoSize size = video->video.value_or(core::VideoSize{});
    return VideoScan{
        .title = media.tags().title.value_or(""),
        .video_codec = video->codec,
        .audio_codec = audio ? audio->codec : std::string(),
        .duration = media_duration(media, *video),
        .width = size.width,
        .height = size.height,
    };
}

std::unique_ptr<core::Task> scan_file_task(std::unique_ptr<demux::ByteSource> file, ListedFile listed, uint16_t root,
                                           Inbox<FileScanResult> inbox) {
    // `mutable` lets the lambda move its captures out when it runs. Until then it owns the open
    // file, so dropping an unpolled task closes it.
    return one_shot(std::move(inbox), [file = std::move(file), listed = std::move(listed), root]() mutable {
        return FileScanResult{std::move(listed), root, read_track(std::move(file))};
    });
}

std::unique_ptr<core::Task> video_probe_task(std::unique_ptr<demux::ByteSource> file, ListedFile listed,
                                             uint16_t root, Inbox<VideoProbeResult> inbox) {
    return one_shot(std::move(inbox), [file = std::move(file), listed = std::move(listed), root]() mutable {
        return VideoProbeResult{std::move(listed), root, probe_video(std::move(file))};
    });
}

std::unique_ptr<core::Task> folder_art_task(std::unique_ptr<demux::ByteSource> file, std::string folder,
                                            uint16_t root, Inbox<FolderArtResult> inbox) {
    // Only stores the arguments; the thread starts with the first poll, so a queued task costs
    // none.
    return std::make_unique<FolderArtTask>(std::move(file), std::move(folder), root, std::move(inbox));
}

std::unique_ptr<core::Task> loudness_task(std::unique_ptr<demux::ByteSource> file, Decoders decoders,
                                          uint32_t track_id, Inbox<LoudnessResult> inbox) {
    return std::make_unique<LoudnessTask>(std::move(file), std::move(decoders), track_id, std::move(inbox));
}

}  // namespace kwz::library
