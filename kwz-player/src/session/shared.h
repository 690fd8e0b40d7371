#pragma once
// The state one open or preloaded item shares with its cooperative tasks: what the loader
// publishes, the packet, block and picture queues between the tasks and the pump, and the
// flags and counters through which the session steers the running tasks.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kwz-codec-audio/src/decoder.h"
#include "kwz-core/src/error.h"
#include "kwz-core/src/media.h"
#include "kwz-core/src/picture.h"
#include "kwz-demux/src/error.h"
#include "kwz-demux/src/reader.h"
#include "kwz-player/src/session/cell.h"
#include "kwz-subs/src/track.h"

namespace kwz::player {

// Why an item failed: the kinds of a decoder error, in its order.
using SessionError = core::DecodeError;

SessionError session_error(const demux::DemuxError& error);

// The item's note when sound came too late to be heard: the file stores it further from its
// picture than the loader reads ahead.
inline constexpr const char* kSoundTooFarNote = "This film's sound is stored too far from its picture: parts of it play silent.";

// The item's note when its file's data stops before the end it states (a download cut short):
// it plays to where the data stops, and that is its length from then on.
inline constexpr const char* kEndsEarlyNote = "The file ends early: playing what is there.";

// Packets on their way to a decode task, with the sum of their data lengths kept as they come
// and go: the loader weighs the queue on every poll, however long it has grown.
class PacketQueue {
public:
    using Iterator = std::deque<core::Packet>::const_iterator;

    void push_back(core::Packet packet);
    core::Packet take_front();  // not empty
    void drop_front(size_t count);
    void clear();

    bool empty() const { return packets_.empty(); }
    size_t size() const { return packets_.size(); }
    uint64_t bytes() const { return bytes_; }
    // The latest time among the packets pushed since the queue was last emptied: how far the
    // loader has read the stream, whether or not its decode task took them since.
    std::optional<int64_t> read_to() const { return read_to_; }
    const core::Packet& front() const { return packets_.front(); }
    Iterator begin() const { return packets_.begin(); }
    Iterator end() const { return packets_.end(); }

private:
    std::deque<core::Packet> packets_;
    uint64_t bytes_ = 0;
    std::optional<int64_t> read_to_;
};

struct SessionShared {
    std::optional<int64_t> duration;
    // The length the file states; `duration` becomes what was read of a file cut short.
    std::optional<int64_t> stated_duration;
    std::optional<int64_t> seek_request;   // taken by the loader
    std::optional<int64_t> seek_landed;    // where the demuxer restarted after the last seek
    std::optional<int64_t> truncated_since;
    // Time of the earliest picture packet read since the file was opened or repositioned: where
    // the item's picture begins, which its sound may follow later.
    std::optional<int64_t> pictures_from;
    std::optional<core::StreamInfo> audio_stream;
    std::optional<core::StreamInfo> video_stream;
    std::optional<SessionError> error;
    std::vector<subs::SubtitleTrack> subtitle_tracks;
    std::vector<demux::Chapter> chapters;
    std::vector<core::StreamInfo> streams;  // every track, in file order
    std::vector<std::string> notes;
    std::vector<uint32_t> refused_tracks;  // ids of the streams whose decoder refused them
    PacketQueue video_packets;
    std::deque<core::VideoFrame> video_frames;  // presentation order
    PacketQueue audio_packets;
    std::deque<audio::PcmBlock> audio_blocks;
    demux::Tags tags;
    std::optional<uint32_t> selected_subtitle;
    int64_t seek_target = 0;
    int64_t buffered_us = 0;  // play time of audio_blocks
    uint64_t progress = 0;    // moved by every task poll that produced something
    int64_t now_us = 0;       // the pump's reading of the time
    int64_t clock_us = 0;
    uint64_t skipped_packets = 0;
    int64_t retry_at = 0;
    uint32_t external_subtitle_serial = 0;
    uint32_t stream_generation = 0;
    uint32_t reset_generation = 0;
    uint32_t video_error_notes = 0;  // "video packet at" notes added so far
    bool loaded = false;
    bool video_ended = false;
    bool input_ended = false;
    bool audio_ended = false;
    bool seek_pending = false;
    bool within_budget = false;
    bool wants_more = false;
    bool audio_task_running = false;  // an audio decode task is consuming audio_packets
    // The loader waits for the other stream to move: the next sound, or the picture the clock
    // waits on, lies further on in the file than it may read ahead.
    bool sound_beyond_reach = false;
    bool picture_beyond_reach = false;

    bool has_video_track() const;
    // The audio track to play in place of the last one refused: the next in file order (after
    // the last, the first) that has not been refused; none when every one has.
    std::optional<uint32_t> sound_after_refusal() const;
    // The item failed: its file could not be opened, or no stream is left to play (its decoders
    // refused every one, or the file has neither sound nor picture).
    bool failed() const { return error && (!loaded || (!audio_stream && !video_stream)); }
};

using SharedItem = Shared<SessionShared>;

// A decode task gives its stream of `kind` up for `error`. Beside the other stream, which plays
// on, or another sound track not yet refused, that is the note; with neither nothing is left
// to play, and the refusal is the item's error instead (an earlier error is kept).
void disable_stream(SessionShared& s, core::TrackKind kind, std::string note, const core::DecodeError& error);

// Length of a block in microseconds, rounded down.
int64_t block_micros(const audio::PcmBlock& block);

// The next decoded block of the item, cut at the audio stream's own duration.
std::optional<audio::PcmBlock> next_audio_chunk(SessionShared& shared);

// The item's duration for the hand-over rules: the audio stream's own, else the container's.
std::optional<int64_t> item_duration(const SessionShared& shared);

}  // namespace kwz::player
