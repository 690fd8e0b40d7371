// Keeping the system media controls in step with the player: the open item's metadata and
// the playback status go out when they change, and the controls' requests come in as
// commands.
#include <cmath>

#include "kwz-app/src/lib.h"

namespace kwz::app {
namespace {

using host::MediaKind;
using host::MediaStatusCode;

// How far a playing position may drift from where the controls extrapolate it. A paused one
// does not move, so any change there is a seek and goes out, however small.
constexpr double max_drift_us = 500'001.0;

bool running(PlaybackState state) { return state == PlaybackState::Buffering || state == PlaybackState::Playing; }

MediaStatusCode status_code(PlaybackState state) {
    if (running(state)) return MediaStatusCode::Playing;
    if (state == PlaybackState::Paused || state == PlaybackState::Ended) return MediaStatusCode::Paused;
    return MediaStatusCode::Stopped;
}

// Seek offsets come from other programs: a sum beyond the range stops at its end.
int64_t saturating_add(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// True when the controls, extrapolating what they were sent, still show the status.
bool still_shown(const SentStatus& sent, const host::MediaStatus& now_status, int64_t now) {
    const host::MediaStatus& s = sent.status;
    if (s.code != now_status.code || s.rate != now_status.rate || s.volume != now_status.volume ||
        s.can_go_next != now_status.can_go_next || s.item_present != now_status.item_present ||
        s.duration_known != now_status.duration_known)
        return false;
    if (s.code != MediaStatusCode::Playing) return s.position == now_status.position;
    const double heading = static_cast<double>(s.position) + static_cast<double>(now - sent.at) * s.rate;
    return std::fabs(heading - static_cast<double>(now_status.position)) < max_drift_us;
}

}  // namespace

std::string title_from_file_name(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 > 5) return std::string(name);
    return std::string(name.substr(0, dot));
}

void App::sync_media_controls(host::DesktopHost& host, int64_t now) {
    if (!host.media_controls) return;
    host::MediaControls& controls = *host.media_controls;
    publish_media_metadata(controls);
    publish_media_status(controls, now);
    const auto requests = controls.take_requests();
    for (const host::MediaRequest& request : requests) carry_out_media_request(host, request, now);
}

void App::publish_media_metadata(host::MediaControls& controls) {
    if (!session) {
        sent_metadata.reset();
        return;
    }
    {
        const auto shared = session->item()->borrow();
        const demux::Tags& tags = shared->tags;
        std::string title = tags.title ? *tags.title : title_from_file_name(open_name);
        std::string artist = tags.artist.value_or(""), album = tags.album.value_or("");
        const bool has_video = shared->has_video_track();
        const auto& sent = sent_metadata;
        if (sent && sent->title == title && sent->artist == artist && sent->album == album &&
            sent->duration == shared->duration && sent->cover == tags.cover && sent->has_video == has_video)
            return;
        sent_metadata = host::MediaMetadata{std::move(title), std::move(artist), std::move(album), shared->duration,
                                            tags.cover, has_video};
    }
    controls.update_metadata(*sent_metadata);
}

void App::publish_media_status(host::MediaControls& controls, int64_t now) {
    const auto current = current_entry_id();
    const bool can_go_next =
        current && (queue.entries().back().id != *current || queue.repeat() == player::RepeatMode::All);
    const host::MediaStatus status{.position = std::max<int64_t>(view.position, 0),
                                   .rate = speed,
                                   .volume = volume,
                                   .code = status_code(view.state),
                                   .can_go_next = can_go_next,
                                   .item_present = view.state != PlaybackState::Idle,
                                   .duration_known = view.duration.has_value()};
    if (sent_status && still_shown(*sent_status, status, now)) return;
    sent_status = SentStatus{status, now};
    controls.update_status(status);
}

void App::carry_out_media_request(host::DesktopHost& host, const host::MediaRequest& request, int64_t now) {
    const bool plays = running(view.state);
    auto command = [&](UiCommand c) { run_command(host, c, now); };
    auto seek_to = [&](int64_t target) { command(UiCommand::with_time(Command::SeekTo, target)); };
    switch (request.kind) {
    case MediaKind::Play:
        if (!plays) command(UiCommand::of(Command::PlayPause));
        break;
    case MediaKind::Pause:
        if (plays) command(UiCommand::of(Command::PlayPause));
        break;
    case MediaKind::PlayPause: command(UiCommand::of(Command::PlayPause)); break;
    case MediaKind::Stop:
        if (plays) command(UiCommand::of(Command::PlayPause));
        seek_to(0);
        break;
    case MediaKind::Next: command(UiCommand::of(Command::Next)); break;
    case MediaKind::Previous: command(UiCommand::of(Command::Previous)); break;
    case MediaKind::SetPosition: seek_to(request.time_us); break;
    case MediaKind::SeekBy:
        if (session) seek_to(saturating_add(position_at(now), request.time_us));
        break;
    // Values from other programs: a rate or volume that is not a number changes nothing.
    case MediaKind::SetRate:
        if (std::isfinite(request.value)) set_speed(request.value, now);
        break;
    case MediaKind::SetVolume:
        if (std::isfinite(request.value)) command(UiCommand::with_float(Command::SetVolume, request.value));
        break;
    }
    build_view(now);
}

}  // namespace kwz::app
