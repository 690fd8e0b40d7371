// Loading an external subtitle file into the track added for it: one 64 KiB read per poll,
// at most about 8 MiB, then the whole text is parsed and the track selected.
#include <algorithm>
#include <vector>

#include "kwz-player/src/session/tasks.h"
#include "kwz-subs/src/lib.h"

namespace kwz::player {
namespace {

class SubtitleLoadTask final : public core::Task {
public:
    SubtitleLoadTask(std::unique_ptr<demux::ByteSource> file, std::string name, SharedItem shared, uint32_t track_id)
        : file_(std::move(file)), name_(std::move(name)), shared_(std::move(shared)), track_id_(track_id),
          chunk_(subs::SubtitleFileBuffer::read_step) {}

    core::Poll poll() override {
        if (bytes_.wants_more() && read_chunk()) return core::Poll::Pending;
        finish();
        return core::Poll::Ready;
    }

private:
    // False at the end of the file or on a read error (what was read so far is kept).
    bool read_chunk() {
        auto n = file_->read_at(bytes_.size(), chunk_);
        if (!n || *n == 0) return false;
        bytes_.append(std::span(chunk_).first(*n));
        return true;
    }

    void finish() {
        std::vector<subs::Cue> cues = bytes_.parse();
        auto s = shared_->borrow_mut();
        const auto track = std::ranges::find(s->subtitle_tracks, track_id_, &subs::SubtitleTrack::track_id);
        if (track != s->subtitle_tracks.end()) {
            if (cues.empty()) track->label = name_ + " (no cues)";
            track->cues = subs::CueStore::from_cues(std::move(cues));
        }
        s->selected_subtitle = track_id_;
        ++s->progress;
    }

    std::unique_ptr<demux::ByteSource> file_;
    std::string name_;
    SharedItem shared_;
    uint32_t track_id_;
    subs::SubtitleFileBuffer bytes_;
    std::vector<uint8_t> chunk_;
};

}  // namespace

std::unique_ptr<core::Task> subtitle_load_task(std::unique_ptr<demux::ByteSource> file, std::string name,
                                               SharedItem shared, uint32_t track_id) {
    return std::make_unique<SubtitleLoadTask>(std::move(file), std::move(name), std::move(shared), track_id);
}

}  // namespace kwz::player
