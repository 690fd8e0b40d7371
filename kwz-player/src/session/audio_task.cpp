// The audio decode task: packets of the chosen audio stream become PCM blocks while less
// than 800 ms is decoded ahead, at most 16 packets per poll.
#include <algorithm>

#include "kwz-player/src/session/tasks.h"

namespace kwz::player {
namespace {

// The test in decode_one is `>`, so 799,999 µs buffered still lets one more packet in and 800,000
// does not. A packet's whole output is then added, so the buffer can pass the limit by one
// packet's worth.
constexpr int64_t kDecodeAheadLimit = 799'999;
constexpr int kPacketsPerPoll = 16;

// Drops `trim_us` of decoded audio from the end of a packet's blocks.
void trim_end(std::vector<audio::PcmBlock>& blocks, int64_t trim_us) {
    if (trim_us <= 0 || blocks.empty()) return;
    // Rounds to the nearest frame at the last block's rate: 1,000 µs at 44,100 Hz is 44.1, so 44
    // frames. The product is taken in 128 bits so that a long trim cannot overflow.
    auto k = uint64_t((static_cast<unsigned __int128>(trim_us) * blocks.back().rate + 500'000) / 1'000'000);
    // With two blocks of 1,024 frames and k = 1,500, the last block goes, k becomes 476 and the
    // first is cut to 548 frames. A block of exactly k frames is removed, not left empty.
    while (k > 0 && !blocks.empty()) {
        audio::PcmBlock& last = blocks.back();
        const uint64_t c = std::max<uint16_t>(last.channels, 1);
        const uint64_t frames = last.samples.size() / c;
        if (frames > k) {
            last.samples.resize((frames - k) * c);
            return;
        }
        k -= frames;
        blocks.pop_back();
    }
}

class AudioDecodeTask final : public core::Task {
public:
    // The flag is set here, not at the first poll, so that select_audio_track sees at once that a
    // task exists and doesn't push a second one. The caller must hold no borrow of the shared
    // state.
    AudioDecodeTask(SharedItem shared, FactoryHandle factory) : shared_(std::move(shared)), factory_(std::move(factory)) {
        shared_->borrow_mut()->audio_task_running = true;
    }

    // Ready comes only after give_up. At the end of the stream the task stays Pending, since a
    // seek may bring more packets.
    core::Poll poll() override {
        if (!decoder_) return start();
        if (!follow_stream_switch()) return core::Poll::Ready;
        for (int i = 0; i < kPacketsPerPoll; ++i)
            if (!decode_one()) break;
        return core::Poll::Pending;
    }

private:
    core::Poll start() {
        std::optional<core::StreamInfo> stream;
        {
            // This borrow must end before open, which borrows for writing when it fails; the
            // overlap would stop the program.
            auto s = shared_->borrow();
            if (!s->loaded) return core::Poll::Pending;
            stream_generation_ = s->stream_generation;
            stream = s->audio_stream;
        }
        if (!stream || !open(*stream)) return give_up();
        reset_generation_ = shared_->borrow()->reset_generation;
        return core::Poll::Pending;
    }

    // Opens a decoder for the stream in place of the current one; false when it cannot be opened
    // (the sound is then off for good).
    bool open(const core::StreamInfo& stream) {
        auto opened = factory_->open_audio(stream);
        if (!opened) {
            const core::DecodeError& error = opened.error();
            auto s = shared_->borrow_mut();
            s->refused_tracks.push_back(stream.track_id);
            disable_stream(*s, core::TrackKind::Audio, "audio disabled (" + stream.codec + "): " + error.display(), error);
            return false;
        }
        decoder_ = std::move(*opened);
        return true;
    }

    // False when the task gave up.
    bool follow_stream_switch() {
        std::optional<core::StreamInfo> stream;
        {
            auto s = shared_->borrow();
            // seek leaves this counter alone; select_audio_track raises it, and only then is the
            // decoder replaced.
            if (s->stream_generation == stream_generation_) return true;
            stream_generation_ = s->stream_generation;
            stream = s->audio_stream;
        }
        if (!stream || !open(*stream)) {
            decoder_.reset();
            give_up();
            return false;
        }
        return true;
    }

    // Clearing the running flag lets a later select_audio_track start a new task. Without an audio
    // stream, seek also restarts exactly at its target, with no preroll.
    core::Poll give_up() {
        auto s = shared_->borrow_mut();
        s->audio_stream.reset();
        s->audio_ended = true;
        s->audio_task_running = false;
        return core::Poll::Ready;
    }

    // Decodes the front packet; false when this poll has nothing more to do.
    bool decode_one() {
        core::Packet packet;
        {
            auto s = shared_->borrow_mut();
            // Checked under the same borrow that takes the packet, so the first packet after a
            // seek never meets decoder state from the old position.
            if (s->reset_generation != reset_generation_) {
                reset_generation_ = s->reset_generation;
                decoder_->reset();
            }
            if (s->buffered_us > kDecodeAheadLimit) return false;
            if (s->audio_packets.empty()) {
                // While a seek is pending, an empty queue doesn't mean the end of the sound.
                if (s->input_ended && !s->seek_pending) s->audio_ended = true;
                return false;
            }
            packet = s->audio_packets.take_front();
        }
        std::vector<audio::PcmBlock> blocks;
        // A packet that fails to decode is dropped and adds no blocks, but it still counts as
        // progress below.
        if (decoder_->decode(packet)) {
            while (true) {
                auto block = decoder_->next_block();
                if (!block || !*block) break;
                blocks.push_back(std::move(**block));
            }
        }
        // The trim waits until every block of the packet is out, because it counts back from the
        // last one and may span several.
        trim_end(blocks, packet.trim_end);
        auto s = shared_->borrow_mut();
        for (audio::PcmBlock& block : blocks) {
            // The length is measured before the move, which takes the samples away.
            s->buffered_us += block_micros(block);
            s->audio_blocks.push_back(std::move(block));
        }
        ++s->progress;
        return true;
    }

    SharedItem shared_;
    FactoryHandle factory_;
    std::unique_ptr<audio::AudioDecoder> decoder_;
    uint32_t stream_generation_ = 0;
    uint32_t reset_generation_ = 0;
};

}  // namespace

std::unique_ptr<core::Task> audio_decode_task(SharedItem shared, FactoryHandle factory) {
    return std::make_unique<AudioDecodeTask>(std::move(shared), std::move(factory));
}

}  // namespace kwz::player
