/*
 * Decodes one picture near the start of a video and posts it, shrunk, as the video's poster, or
 * posts an empty result when none can be had. PosterTask runs in slices: the first poll opens the
 * file, seeks and opens the decoder, and later polls carry on from the members. Its loop feeds one
 * packet, then asks the decoder for a picture until one comes, the wait runs out or the decoder
 * has nothing in flight. The endings go through finish, which releases the sources and posts a
 * single result.
 */
#include "kwz-library/src/scanner/video.h"

#include <algorithm>
#include <utility>

namespace kwz::library {
namespace {

constexpr int64_t kSecond = 1'000'000;
constexpr uint64_t kPacketsPerYield = 16;

class PosterTask final : public core::Task {
public:
    PosterTask(std::unique_ptr<demux::ByteSource> file, Decoders decoders, uint32_t video_id,
               Inbox<PosterResult> inbox)
        : file_(std::move(file)), decoders_(std::move(decoders)), inbox_(std::move(inbox)), video_id_(video_id) {}

    // An empty demuxer_ means the task has not started yet. Whatever fails on the way, the poll
    // still ends in finish, so the inbox hears about the video even without a poster.
    core::Poll poll() override {
        if (!demuxer_ && !start()) return finish(std::nullopt);
        for (;;) {
            if (waiting_) {
                const Answer answer = ask();
                if (answer.picture) return finish(std::move(answer.picture));
                if (answer.yield) return core::Poll::Pending;
            }
            // A packet held over from the last yield goes first. It was counted when it was read,
            // so it skips the limit and the yield test below.
            std::optional<core::Packet> packet = std::exchange(held_, std::nullopt);
            if (!packet) {
                auto next = demuxer_->next_packet();
                if (!next) return finish(std::nullopt);
                if (!*next) return end_of_stream();
                if ((*next)->track_id != track_id_) continue;
                // Packet 600 is still fed; reading the 601st ends the task without a poster.
                if (++packets_ > kPosterPacketLimit) return finish(std::nullopt);
                if (packets_ % kPacketsPerYield == 0) {
                    held_ = std::move(**next);
                    return core::Poll::Pending;
                }
                packet = std::move(**next);
            }
            // A packet the decoder refuses is dropped.
            if (!decoder_->send_packet(*packet)) continue;
            waits_ = 0;
            waiting_ = true;
        }
    }

private:
    // What asking the decoder for a picture gave: a picture, a wait for pictures still in
    // flight, or neither (the next packet is read).
    struct Answer {
        std::optional<core::VideoFrame> picture;
        bool yield = false;
    };

    bool start() {
        auto demuxer = demux::Demuxer::open_for_playback(std::move(file_));
        if (!demuxer || !decoders_) return false;
        const core::StreamInfo* stream = first_stream(*demuxer, core::TrackKind::Video);
        if (!stream) return false;
        // A copy, so the stream's description does not depend on the pointer staying valid through
        // the seek.
        const core::StreamInfo info = *stream;
        if (const auto target = poster_seek_target(media_duration(*demuxer, info)); target && !demuxer->seek(*target))
            return false;
        auto decoder = decoders_->open_video_inline(info);
        if (!decoder) return false;
        // The members are set only after the last step that can fail, so a set demuxer_ implies a
        // ready decoder and track for poll.
        track_id_ = info.track_id;
        decoder_ = std::move(*decoder);
        demuxer_ = std::move(*demuxer);
        return true;
    }

    Answer ask() {
        auto frame = decoder_->receive_frame();
        if (frame && *frame) return {std::move(*frame), false};
        // After 2,000 waits on one packet the next ask falls through and lets another packet in.
        // So does an error from receive_frame, which ends the waiting but not the task.
        if (frame && decoder_->in_flight() != 0 && waits_ < kPosterWaitLimit) {
            ++waits_;
            return {std::nullopt, true};
        }
        waiting_ = false;
        return {};
    }

    core::Poll end_of_stream() {
        (void)decoder_->drain();  // what it could not finish is simply not a poster
        auto frame = decoder_->receive_frame();
        return finish(frame && *frame ? std::optional(std::move(**frame)) : std::nullopt);
    }

    core::Poll finish(std::optional<core::VideoFrame> picture) {
        std::optional<Thumbnail> poster;
        if (picture) poster = poster_from_frame(*picture);
        decoder_.reset();
        demuxer_.reset();
        file_.reset();
        decoders_.reset();
        // Posted after the decoder, demuxer and file are released, so the receiver does not find
        // them still held by this task.
        post(inbox_, PosterResult{video_id_, std::move(poster)});
        inbox_.reset();
        return core::Poll::Ready;
    }

    std::unique_ptr<demux::ByteSource> file_;  // until the demuxer takes it
    Decoders decoders_;
    Inbox<PosterResult> inbox_;
    std::optional<demux::Demuxer> demuxer_;
    std::unique_ptr<core::VideoDecoder> decoder_;
    std::optional<core::Packet> held_;  // counted, waiting past a yield to be fed
    uint64_t packets_ = 0;              // video packets read
    uint64_t waits_ = 0;                // polls spent waiting since the last packet fed
    uint32_t video_id_;
    uint32_t track_id_ = 0;
    bool waiting_ = false;  // the decoder is to be asked for a picture before the next packet
};

}  // namespace

std::optional<int64_t> poster_seek_target(int64_t duration) {
    // In microseconds: 5 s gives 1 s, since a tenth would be only 0.5 s; 30 s gives 3 s; 20
    // minutes gives 60 s instead of 120 s. A 3 s video takes the branch below and starts at 1.5 s.
    if (duration >= 4 * kSecond)
        return std::min({std::max(duration / 10, kSecond), duration - kSecond, 60 * kSecond});
    if (duration >= 2) return duration / 2;
    return std::nullopt;
}

std::unique_ptr<core::Task> video_poster_task(std::unique_ptr<demux::ByteSource> file, Decoders decoders,
                                              uint32_t video_id, Inbox<PosterResult> inbox) {
    return std::make_unique<PosterTask>(std::move(file), std::move(decoders), video_id, std::move(inbox));
}

}  // namespace kwz::library
