/*
 * Keeps a packet queue's byte sum and read mark in step with its contents, chooses another sound
 * track after a refusal, and hands out decoded audio cut at the stream's end. Giving a stream up
 * builds on that choice: a note if something else can play, otherwise the item's error.
 */
#include "kwz-player/src/session/shared.h"

#include <algorithm>
#include <utility>

namespace kwz::player {

SessionError session_error(const demux::DemuxError& error) {
    // The cast needs both enums to number their kinds alike.
    return {static_cast<core::DecodeError::Kind>(error.kind), error.text};
}

void PacketQueue::push_back(core::Packet packet) {
    bytes_ += packet.data.size();
    // Times may step back between packets: after 0, 80, 40 the mark stays at 80.
    read_to_ = std::max(read_to_.value_or(packet.pts), packet.pts);
    packets_.push_back(std::move(packet));
}

core::Packet PacketQueue::take_front() {
    core::Packet packet = std::move(packets_.front());
    packets_.pop_front();
    // The moved-out packet still holds its data, so its size is read here; `read_to_` stays.
    bytes_ -= packet.data.size();
    return packet;
}

void PacketQueue::drop_front(size_t count) {
    for (size_t i = 0; i < count && !packets_.empty(); ++i) take_front();
}

void PacketQueue::clear() {
    packets_.clear();
    bytes_ = 0;
    read_to_.reset();
}

bool SessionShared::has_video_track() const {
    return std::ranges::any_of(streams, [](const core::StreamInfo& s) { return s.kind == core::TrackKind::Video; });
}

std::optional<uint32_t> SessionShared::sound_after_refusal() const {
    if (refused_tracks.empty()) return std::nullopt;
    const auto refused = [&](const core::StreamInfo& st) {
        return st.kind != core::TrackKind::Audio || std::ranges::find(refused_tracks, st.track_id) != refused_tracks.end();
    };
    // The search starts at the last refused track and wraps: with sound tracks 1, 2, 3 and 2, 3
    // refused, it gives 1.
    const auto last = std::ranges::find(streams, refused_tracks.back(), &core::StreamInfo::track_id);
    auto found = std::find_if_not(last, streams.end(), refused);
    if (found == streams.end()) found = std::find_if_not(streams.begin(), last, refused);
    // A wrapped search that finds nothing stops at `last`, itself refused, not at the end.
    if (found == streams.end() || refused(*found)) return std::nullopt;
    return found->track_id;
}

void disable_stream(SessionShared& s, core::TrackKind kind, std::string note, const core::DecodeError& error) {
    // Another sound track counts only once `refused_tracks` holds an id.
    const bool other = kind == core::TrackKind::Audio ? s.video_stream || s.sound_after_refusal() : s.audio_stream.has_value();
    if (other) s.notes.push_back(std::move(note));
    else if (!s.error) s.error = error;
}

int64_t block_micros(const audio::PcmBlock& block) {
    const uint64_t frames = block.samples.size() / std::max<uint16_t>(block.channels, 1);
    return int64_t(frames * 1'000'000 / std::max<uint32_t>(block.rate, 1));
}

std::optional<audio::PcmBlock> next_audio_chunk(SessionShared& shared) {
    while (!shared.audio_blocks.empty()) {
        audio::PcmBlock block = std::move(shared.audio_blocks.front());
        shared.audio_blocks.pop_front();
        // The full length leaves the total, even if the block is cut or dropped below.
        shared.buffered_us -= block_micros(block);
        if (!shared.audio_stream || !shared.audio_stream->duration) return block;
        const int64_t end = *shared.audio_stream->duration;
        if (block.timestamp >= end) continue;
        const uint64_t c = std::max<uint16_t>(block.channels, 1);
        const uint64_t frames = block.samples.size() / c;
        // Rounded to the nearest frame: durations in whole microseconds would otherwise lose
        // the last frame of most streams.
        const __int128 whole = ((static_cast<__int128>(end) - block.timestamp) * block.rate + 500'000) / 1'000'000;
        // With 21,333 us left at 48 kHz this is 1024, so a 1024-frame block stays whole.
        if (whole >= static_cast<__int128>(frames)) return block;
        const auto keep = uint64_t(whole);
        if (keep == 0) continue;
        block.samples.resize(keep * c);
        return block;
    }
    return std::nullopt;
}

std::optional<int64_t> item_duration(const SessionShared& shared) {
    if (shared.audio_stream && shared.audio_stream->duration) return shared.audio_stream->duration;
    return shared.duration;
}

}  // namespace kwz::player
