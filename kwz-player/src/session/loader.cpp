// The media loader: opens the container, publishes what it lists, then reads one packet
// per poll into the item's queues while they have room, and carries out the session's seeks.
#include <algorithm>
#include <optional>

#include "kwz-core/src/num.h"
#include "kwz-player/src/language.h"
#include "kwz-player/src/session/tasks.h"

namespace kwz::player {
namespace {

using demux::DemuxError;

constexpr size_t kAudioQueueLimit = 128;
constexpr size_t kVideoQueueLimit = 128;
constexpr size_t kVideoQueueLimitShort = 128 + 256;  // while the pump wants more audio
constexpr uint64_t kQueueByteLimit = 96ull << 20;
constexpr int64_t kRetryDelay = 250'000;
constexpr int64_t kTruncationGiveUp = 1'500'000;
constexpr int64_t kSubtitleLookBack = 20'000'000;

// A stream the clock needs has nothing queued: its next packets may lie further on in the file,
// behind the other stream's. The other stream is then read past its count, as far as files store
// one track behind the other (fragments and chunks of up to ten seconds or so) and within a
// budget of queued bytes like other players' read-ahead, before the missing one is taken for out
// of reach. Where the missing stream simply has nothing (a seek past the sound's end, into a gap,
// before a late start) that is a few frames' reading, not the whole budget's.
constexpr uint64_t kReadOnBudget = 48ull << 20;
constexpr int64_t kReadOnSpan = 20'000'000;

bool sound_wanted(const SessionShared& s) { return s.audio_stream && !s.audio_ended && s.audio_packets.empty(); }

bool picture_wanted(const SessionShared& s) { return s.video_stream && !s.video_ended && s.video_packets.empty(); }

// Whether a queue of `count` packets at most has no room, or, while the other stream is wanted,
// has been read on as far as the loader reads on.
bool queue_full(const PacketQueue& q, const PacketQueue& other, size_t count, bool read_on, int64_t clock) {
    if (q.bytes() >= kQueueByteLimit) return true;
    if (!read_on) return q.size() >= count;
    if (q.bytes() + other.bytes() >= kReadOnBudget) return true;
    return q.size() >= count && q.read_to() && core::sat_sub(*q.read_to(), clock) >= kReadOnSpan;
}

// Any test that holds keeps the loader from reading this poll; it tells when a stream the
// clock needs is out of reach.
bool held_back(SessionShared& s) {
    const size_t picture_count = s.wants_more ? kVideoQueueLimitShort : kVideoQueueLimit;
    const bool pictures_full = queue_full(s.video_packets, s.audio_packets, picture_count, sound_wanted(s), s.clock_us);
    const bool sound_full = queue_full(s.audio_packets, s.video_packets, kAudioQueueLimit, picture_wanted(s), s.clock_us);
    s.sound_beyond_reach = !s.input_ended && pictures_full && sound_wanted(s);
    s.picture_beyond_reach = !s.input_ended && sound_full && picture_wanted(s);
    return s.input_ended || pictures_full || sound_full || s.now_us < s.retry_at;
}

void publish(SessionShared& s, const MediaInput& demuxer) {
    s.streams = demuxer.tracks();
    s.duration = s.stated_duration = demuxer.duration();
    s.tags = demuxer.tags();
    const bool has_chapters = demuxer.kind() == demux::ContainerKind::Mp4 || demuxer.kind() == demux::ContainerKind::Matroska;
    s.chapters = has_chapters ? demuxer.chapters() : std::vector<demux::Chapter>{};
    auto first_of = [&](core::TrackKind kind) -> std::optional<core::StreamInfo> {
        const auto it = std::ranges::find(s.streams, kind, &core::StreamInfo::kind);
        return it == s.streams.end() ? std::nullopt : std::optional(*it);
    };
    s.audio_stream = first_of(core::TrackKind::Audio);
    s.video_stream = first_of(core::TrackKind::Video);
    // Neither sound nor picture (subtitles or data alone): the item fails rather than ending at
    // once with nothing played.
    if (!s.audio_stream && !s.video_stream) s.error = SessionError::unsupported("no audio or video stream");
    uint32_t ordinal = 0;
    for (const core::StreamInfo& stream : s.streams) {
        if (stream.kind != core::TrackKind::Subtitle) continue;
        auto track = subs::SubtitleTrack::from_stream(stream, ++ordinal, language_name);
        if (track) s.subtitle_tracks.push_back(std::move(*track));
        else s.notes.push_back(std::move(track.error()));
    }
    s.loaded = true;
    ++s.progress;
}

void push_subtitle_packet(SessionShared& s, const core::Packet& packet) {
    const auto track = std::ranges::find(s.subtitle_tracks, packet.track_id, &subs::SubtitleTrack::track_id);
    if (track != s.subtitle_tracks.end()) track->push_packet(packet);
}

void route(SessionShared& s, core::Packet packet) {
    if (s.audio_stream && s.audio_stream->track_id == packet.track_id) {
        s.audio_packets.push_back(std::move(packet));
    } else if (s.video_stream && s.video_stream->track_id == packet.track_id) {
        s.pictures_from = std::min(s.pictures_from.value_or(packet.pts), packet.pts);
        s.video_packets.push_back(std::move(packet));
    } else {
        push_subtitle_packet(s, packet);
    }
}

// Gives whether the input is given up: the data has stopped for too long to be still coming.
bool note_truncation(SessionShared& s) {
    if (!s.truncated_since) s.truncated_since = s.now_us;
    if (s.now_us - *s.truncated_since >= kTruncationGiveUp) {
        // Said once, however often a seek brings the reading back to where the data stops.
        if (std::ranges::find(s.notes, kEndsEarlyNote) == s.notes.end()) s.notes.emplace_back(kEndsEarlyNote);
        s.error = SessionError::unexpected_end();
        s.input_ended = true;
        return true;
    }
    s.retry_at = s.now_us + kRetryDelay;
    return false;
}

void clear_after_seek(SessionShared& s) {
    s.audio_packets.clear();
    s.audio_blocks.clear();
    s.video_packets.clear();
    s.video_frames.clear();
    s.buffered_us = 0;
    s.pictures_from.reset();
    s.sound_beyond_reach = false;
    s.picture_beyond_reach = false;
    s.video_ended = false;
    s.input_ended = false;
    s.audio_ended = false;
}

class MediaLoader final : public core::Task {
public:
    MediaLoader(MediaItem item, SharedItem shared) : open_(std::move(item.open)), shared_(std::move(shared)) {}

    core::Poll poll() override {
        if (!demuxer_) return open();
        if (auto target = take_seek_request()) seek(*target);
        if (held_back(*shared_->borrow_mut())) return core::Poll::Pending;
        handle(demuxer_->next_packet());
        return core::Poll::Pending;
    }

private:
    core::Poll open() {
        auto opened = open_();
        open_ = nullptr;
        auto s = shared_->borrow_mut();
        if (!opened) {
            s->error = session_error(opened.error());
            s->input_ended = true;
            return core::Poll::Ready;
        }
        demuxer_ = std::move(*opened);
        publish(*s, *demuxer_);
        return core::Poll::Pending;
    }

    std::optional<int64_t> take_seek_request() {
        auto s = shared_->borrow_mut();
        return std::exchange(s->seek_request, std::nullopt);
    }

    void handle(demux::Result<std::optional<core::Packet>> result) {
        auto s = shared_->borrow_mut();
        if (s->seek_request || s->seek_pending) return;  // the coming seek empties the queues anyway
        if (!result) {
            if (result.error().kind == DemuxError::Kind::UnexpectedEnd) {
                cut_short_ = note_truncation(*s) || cut_short_;
            } else {
                s->error = session_error(result.error());
                s->input_ended = true;
            }
        } else if (!*result) {
            s->input_ended = true;
        } else {
            s->truncated_since.reset();
            note_read_end(*s, **result);
            route(*s, std::move(**result));
            ++s->progress;
        }
        // A file whose data stops early is as long as what was read of it, not the length it
        // states (and longer again where a file still being written has grown since).
        if (cut_short_ && read_end_) s->duration = read_end_;
    }

    void note_read_end(const SessionShared& s, const core::Packet& p) {
        auto plays = [&](const std::optional<core::StreamInfo>& stream) { return stream && stream->track_id == p.track_id; };
        if (!plays(s.audio_stream) && !plays(s.video_stream)) return;
        const int64_t end = core::sat_add(p.pts, std::max<int64_t>(p.duration, 0));
        read_end_ = std::max(read_end_.value_or(end), end);
    }

    void seek(int64_t target) {
        auto landed = demuxer_->seek(target);
        std::vector<core::Packet> window;
        if (landed) window = subtitle_window(target, *landed);
        auto s = shared_->borrow_mut();
        for (const core::Packet& packet : window) push_subtitle_packet(*s, packet);
        clear_after_seek(*s);
        if (landed) s->seek_landed = *landed;
        else s->error = session_error(landed.error());
        s->seek_pending = false;
        ++s->progress;
    }

    // Packets of the embedded subtitle tracks from 20 s before the earlier of target and
    // landing point, so that a cue already showing there comes back; empty on any failure.
    std::vector<core::Packet> subtitle_window(int64_t target, int64_t landed) {
        std::vector<uint32_t> ids;
        for (const subs::SubtitleTrack& t : shared_->borrow()->subtitle_tracks)
            if (!t.external && subs::codec_kind(t.codec) != subs::SubtitleCodecKind::External) ids.push_back(t.track_id);
        if (ids.empty()) return {};
        const int64_t from = core::sat_sub(std::min(target, landed), kSubtitleLookBack);
        return demuxer_->read_track_window(ids, from, std::max(target, landed)).value_or(std::vector<core::Packet>{});
    }

    MediaOpener open_;  // run once, by the first poll
    std::unique_ptr<MediaInput> demuxer_;
    SharedItem shared_;
    std::optional<int64_t> read_end_;  // where the sound and picture read so far end
    bool cut_short_ = false;           // the data was found to stop before the end of the file
};

}  // namespace

std::unique_ptr<core::Task> media_loader_task(MediaItem item, SharedItem shared) {
    return std::make_unique<MediaLoader>(std::move(item), std::move(shared));
}

}  // namespace kwz::player
