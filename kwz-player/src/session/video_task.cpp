// The video decode task: feeds at most one packet per poll to the decoder (which works on
// a thread of its own) while fewer than six pictures are ahead, and collects what it
// finished on every poll.
#include <algorithm>
#include <string>

#include "kwz-core/src/num.h"
#include "kwz-player/src/session/tasks.h"

namespace kwz::player {
namespace {

constexpr size_t kPicturesAhead = 5;      // queued + in flight, at most
constexpr size_t kLateSkipQueue = 96;
constexpr int64_t kLateSkipLag = 1'500'000;
// One broken stream must not grow the item's notes without end.
constexpr uint32_t kMaxPacketErrorNotes = 16;

void drop_stale_pictures(SessionShared& s) {
    while (s.video_frames.size() >= 2 && s.video_frames[1].pts <= s.seek_target) s.video_frames.pop_front();
}

class VideoDecodeTask final : public core::Task {
public:
    VideoDecodeTask(SharedItem shared, FactoryHandle factory) : shared_(std::move(shared)), factory_(std::move(factory)) {}

    core::Poll poll() override {
        if (!decoder_) return start();
        std::optional<core::Packet> packet;
        bool drain_due = false;
        {
            auto s = shared_->borrow_mut();
            follow_reset(*s);
            drop_stale_pictures(*s);
            skip_if_late(*s);
            if (s->video_frames.size() + decoder_->in_flight() <= kPicturesAhead && s->within_budget) {
                if (!s->video_packets.empty()) {
                    packet = s->video_packets.take_front();
                } else {
                    drain_due = s->input_ended && !s->seek_pending && !drained_;
                }
            }
        }
        if (packet) {
            if (!send(*packet)) return core::Poll::Ready;
        } else if (drain_due) {
            (void)decoder_->drain();
            auto s = shared_->borrow_mut();
            drained_ = true;
            ++s->progress;
            if (!collect(*s)) return core::Poll::Ready;
        }
        const uint64_t in_flight = decoder_->in_flight();
        auto s = shared_->borrow_mut();
        if (!collect(*s)) return core::Poll::Ready;
        if (in_flight == 0 && drained_ && s->video_packets.empty() && s->input_ended && !s->seek_pending)
            s->video_ended = true;
        return core::Poll::Pending;
    }

private:
    core::Poll start() {
        {
            auto s = shared_->borrow();
            if (!s->loaded) return core::Poll::Pending;
            stream_ = s->video_stream;
        }
        if (!stream_) return give_up(*shared_->borrow_mut());
        auto opened = factory_->open_video(*stream_);
        if (!opened) {
            auto s = shared_->borrow_mut();
            disable(*s, opened.error(), opened.error().display());
            return give_up(*s);
        }
        decoder_ = std::move(*opened);
        reset_generation_ = shared_->borrow()->reset_generation;
        drained_ = false;
        return core::Poll::Pending;
    }

    static core::Poll give_up(SessionShared& s) {
        s.video_stream.reset();
        s.video_ended = true;
        return core::Poll::Ready;
    }

    // The picture is off for good.
    void disable(SessionShared& s, const core::DecodeError& error, const std::string& why) const {
        disable_stream(s, core::TrackKind::Video, "video disabled (" + stream_->codec + "): " + why, error);
    }

    // The decoder refused the stream.
    void refuse(SessionShared& s, const core::DecodeError& error) {
        disable(s, error, error.text);
        s.video_packets.clear();
        s.video_frames.clear();
        give_up(s);
    }

    void reset_decoder() {
        decoder_->reset();
        drained_ = false;
    }

    void follow_reset(SessionShared& s) {
        if (s.reset_generation == reset_generation_) return;
        reset_generation_ = s.reset_generation;
        reset_decoder();
    }

    // Far behind the clock: jump to the newest queued key frame. Packets before the seek
    // target are the run-up to the target's picture, not lateness: the clock waits at the
    // target for them, and a group of pictures longer than the lag would otherwise be thrown
    // away for a key frame seconds past the target, where the clock then starts with nothing
    // to show.
    void skip_if_late(SessionShared& s) {
        auto& q = s.video_packets;
        if (q.size() < kLateSkipQueue) return;
        if (std::max(q.front().pts, s.seek_target) >= core::sat_sub(s.clock_us, kLateSkipLag)) return;
        const auto rend = std::make_reverse_iterator(q.begin());
        const auto key = std::find_if(std::make_reverse_iterator(q.end()), rend, [](const core::Packet& p) { return p.key; });
        if (key == rend || key.base() - 1 == q.begin()) return;
        const auto skipped = size_t((key.base() - 1) - q.begin());
        q.drop_front(skipped);
        s.skipped_packets += skipped;
        s.video_frames.clear();
        reset_decoder();
    }

    // Moves finished pictures over; false when the decoder refused the stream meanwhile.
    bool collect(SessionShared& s) {
        while (true) {
            auto frame = decoder_->receive_frame();
            if (!frame && frame.error().kind == core::DecodeError::Kind::Unsupported) {
                refuse(s, frame.error());
                return false;
            }
            if (!frame || !*frame) return true;
            s.video_frames.push_back(std::move(**frame));
        }
    }

    // Hands one packet to the decoder; false when the stream is given up for good.
    bool send(const core::Packet& packet) {
        auto sent = decoder_->send_packet(packet);
        auto s = shared_->borrow_mut();
        ++s->progress;
        if (sent) return collect(*s);
        if (sent.error().kind == core::DecodeError::Kind::Unsupported) {
            refuse(*s, sent.error());
            return false;
        }
        if (s->video_error_notes < kMaxPacketErrorNotes) {
            ++s->video_error_notes;
            s->notes.push_back("video packet at " + std::to_string(packet.pts) + " us failed to decode");
        }
        return true;
    }

    SharedItem shared_;
    FactoryHandle factory_;
    std::optional<core::StreamInfo> stream_;
    std::unique_ptr<core::VideoDecoder> decoder_;
    uint32_t reset_generation_ = 0;
    bool drained_ = false;
};

}  // namespace

std::unique_ptr<core::Task> video_decode_task(SharedItem shared, FactoryHandle factory) {
    return std::make_unique<VideoDecodeTask>(std::move(shared), std::move(factory));
}

}  // namespace kwz::player
