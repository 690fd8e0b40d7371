/*
 * Serves the player as one object with two interfaces on the session bus. The main thread posts
 * metadata and status records, which mark what differs in changed_ and seeked_ and then wake the
 * bus thread; run() answers waiting calls through the Calls callbacks and turns the marks into
 * signals. The callbacks queue the user's requests, and the main thread takes them out. The
 * connection is used by one thread at a time: open() sets it up before starting the thread, and
 * the destructor touches it again only after the join.
 */
#include "kwz-host-desktop/src/mpris.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include <systemd/sd-bus.h>

#include "kwz-core/src/num.h"
#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/install_env.h"
#include "kwz-host-desktop/src/instance_lock.h"

namespace kwz::host {
namespace {

constexpr const char* object_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
constexpr const char* no_track = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr std::string_view name_prefix = "org.mpris.MediaPlayer2.";
constexpr double minimum_rate = 0.25, maximum_rate = 4.0;
// A caller flooding the bus while the main thread stalls cannot grow the queues without end.
constexpr size_t max_waiting = 1024;
// A position further than this from where the last one was heading is a jump, announced
// with the Seeked signal; the application republishes at the same distance.
constexpr int64_t jump_us = 500'000;

// Takes an errno value of either sign, since sd-bus returns it negated while errno holds it
// positive. Only the first letter is lowered, so that the text can follow a colon.
std::string error_text(int r) {
    std::string text = std::strerror(r < 0 ? -r : r);
    if (!text.empty()) text[0] = core::ascii_lower(text.substr(0, 1))[0];
    return text;
}

// Stopped leaves the switch for the final return, so a value outside the enum reads as "Stopped"
// too.
const char* status_text(MediaStatusCode code) {
    switch (code) {
    case MediaStatusCode::Playing: return "Playing";
    case MediaStatusCode::Paused: return "Paused";
    case MediaStatusCode::Stopped: break;
    }
    return "Stopped";
}

// One "{sv}" entry of a metadata dictionary.
template <typename... T>
int append_entry(sd_bus_message* reply, const char* key, const char* type, T... values) {
    // The containers must nest as entry, then key, then variant. The type string serves twice, as
    // the variant's signature and as the format of the values. Each step runs only while r is not
    // negative, so the first failure is what the caller gets.
    int r = sd_bus_message_open_container(reply, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(reply, "s", key);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'v', type);
    if (r >= 0) r = sd_bus_message_append(reply, type, values...);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}

// The track id and title are written for every item; an empty artist, album or picture address and
// an unknown length are left out rather than sent as blank values.
int append_metadata(sd_bus_message* reply, const MprisMetadata& m, const std::string& track_id) {
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (r >= 0) r = append_entry(reply, "mpris:trackid", "o", track_id.c_str());
    if (r >= 0) r = append_entry(reply, "xesam:title", "s", m.title.c_str());
    // An "as" append takes the number of strings first, so the 1 announces the single artist text
    // that follows.
    if (r >= 0 && !m.artist.empty()) r = append_entry(reply, "xesam:artist", "as", 1, m.artist.c_str());
    if (r >= 0 && !m.album.empty()) r = append_entry(reply, "xesam:album", "s", m.album.c_str());
    if (r >= 0 && !m.art_url.empty()) r = append_entry(reply, "mpris:artUrl", "s", m.art_url.c_str());
    if (r >= 0 && m.length) r = append_entry(reply, "mpris:length", "x", int64_t{*m.length});
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}

}  // namespace

// Nested in MprisBus so that these static callbacks reach its private members. The userdata is the
// pointer open() registered with each vtable, so the object must stay at its address while the
// slots exist.
struct MprisBus::Calls {
    static MprisBus& self(void* userdata) { return *static_cast<MprisBus*>(userdata); }

    // Takes the mutex itself, so a caller must not hold it already: std::mutex is not recursive.
    // When the queue is full the new request is dropped and the older ones stay.
    static void request(MprisBus& bus, MediaRequest r) {
        std::lock_guard lock(bus.mutex_);
        if (bus.requests_.size() < max_waiting) bus.requests_.push_back(r);
    }

    // Handles the methods of both interfaces, told apart by member name. A negative return, which
    // comes from arguments that cannot be read, makes sd-bus answer with an error; a request
    // dropped as stale or over the limit still gets the empty success reply.
    static int method(sd_bus_message* m, void* userdata, sd_bus_error*) {
        MprisBus& bus = self(userdata);
        const std::string_view member = sd_bus_message_get_member(m);
        static constexpr std::pair<std::string_view, MediaKind> plain[] = {
            {"Play", MediaKind::Play}, {"Pause", MediaKind::Pause},   {"PlayPause", MediaKind::PlayPause},
            {"Stop", MediaKind::Stop}, {"Next", MediaKind::Next},     {"Previous", MediaKind::Previous},
        };
        int r = 0;
        if (const auto* it = std::ranges::find(plain, member, &std::pair<std::string_view, MediaKind>::first);
            it != std::end(plain)) {
            request(bus, {it->second});
        } else if (member == "Seek") {
            int64_t offset = 0;
            r = sd_bus_message_read(m, "x", &offset);
            if (r >= 0) request(bus, {MediaKind::SeekBy, 0, offset});
        } else if (member == "SetPosition") {
            const char* track = nullptr;
            int64_t position = 0;
            r = sd_bus_message_read(m, "ox", &track, &position);
            // A position for a track that is no longer the current one is ignored.
            bool current = false;
            // The lock ends with this block because request() takes the same mutex; holding it
            // over that call would deadlock.
            if (r >= 0) {
                std::lock_guard lock(bus.mutex_);
                current = bus.track_id_ == track;
            }
            if (current) request(bus, {MediaKind::SetPosition, 0, position});
        } else if (member == "Raise" || member == "Quit") {
            std::lock_guard lock(bus.mutex_);
            if (bus.window_requests_.size() < max_waiting)
                bus.window_requests_.push_back(member == "Raise" ? WindowRequest::Raise : WindowRequest::Quit);
        }
        // OpenUri: this player opens no addresses it is given; the call does nothing.
        if (r < 0) return r;
        return sd_bus_reply_method_return(m, "");
    }

    // Only queues the wish: get() goes on answering the old volume until the main thread posts a
    // status with a new one, which also marks Volume for announcement. A volume of 1.4 is queued
    // as 1; NaN and infinities are dropped here, as clamp would let a NaN through.
    static int set_volume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                          sd_bus_error*) {
        double volume = 0;
        const int r = sd_bus_message_read(value, "d", &volume);
        if (r < 0) return r;
        if (std::isfinite(volume))
            request(self(userdata), {MediaKind::SetVolume, static_cast<float>(std::clamp(volume, 0.0, 1.0))});
        return 0;
    }

    // Reads the properties of both interfaces. The mutex is held throughout, so a value never
    // mixes two posts, and position_now() relies on it. A name not matched above falls to the last
    // line, so a new property needs its own test before that.
    static int get(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                   sd_bus_error*) {
        // A list holding just its terminator, for the two properties that are empty string arrays.
        static const char* const nothing[] = {nullptr};
        const std::string_view name = property;
        MprisBus& bus = self(userdata);
        std::lock_guard lock(bus.mutex_);
        const MediaStatus& s = bus.status_;
        // sd-bus reads a "b" argument as an int, hence the conversion.
        auto flag = [&](bool b) { return sd_bus_message_append(reply, "b", int{b}); };
        if (name == "CanQuit" || name == "CanRaise" || name == "CanControl") return flag(true);
        if (name == "HasTrackList") return flag(false);
        if (name == "Identity") return sd_bus_message_append(reply, "s", "Sonderquay");
        if (name == "DesktopEntry") return sd_bus_message_append(reply, "s", std::string(app_id).c_str());
        if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes")
            return sd_bus_message_append_strv(reply, const_cast<char**>(nothing));
        if (name == "PlaybackStatus") return sd_bus_message_append(reply, "s", status_text(s.code));
        if (name == "Rate") return sd_bus_message_append(reply, "d", s.rate);
        if (name == "MinimumRate") return sd_bus_message_append(reply, "d", minimum_rate);
        if (name == "MaximumRate") return sd_bus_message_append(reply, "d", maximum_rate);
        if (name == "Volume") return sd_bus_message_append(reply, "d", double{s.volume});
        if (name == "Position") return sd_bus_message_append(reply, "x", bus.position_now());
        if (name == "Metadata") return append_metadata(reply, bus.metadata_, bus.track_id_);
        if (name == "CanGoNext") return flag(s.can_go_next);
        if (name == "CanSeek") return flag(s.duration_known);
        return flag(s.item_present);  // CanGoPrevious, CanPlay, CanPause
    }
};

namespace {

using Calls = MprisBus::Calls;
// A fixed property is declared constant, so clients may cache it; an announced one is sent with
// its new value when it changes.
constexpr uint64_t fixed = SD_BUS_VTABLE_PROPERTY_CONST;
constexpr uint64_t announced = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

const sd_bus_vtable root_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", Calls::method, 0),
    SD_BUS_METHOD("Quit", "", "", Calls::method, 0),
    SD_BUS_PROPERTY("CanQuit", "b", Calls::get, 0, fixed),
    SD_BUS_PROPERTY("CanRaise", "b", Calls::get, 0, fixed),
    SD_BUS_PROPERTY("HasTrackList", "b", Calls::get, 0, fixed),
    SD_BUS_PROPERTY("Identity", "s", Calls::get, 0, fixed),
    SD_BUS_PROPERTY("DesktopEntry", "s", Calls::get, 0, fixed),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", Calls::get, 0, fixed),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", Calls::get, 0, fixed),
    SD_BUS_VTABLE_END,
};

// The announced properties are the ones post_metadata() and post_status() put in changed_; keep
// the two in step, as sd-bus refuses to announce a property without such a flag. Position has no
// flag because it moves all the time during playback: clients read it when they need it and learn
// of jumps from Seeked.
const sd_bus_vtable player_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", Calls::method, 0),
    SD_BUS_METHOD("Previous", "", "", Calls::method, 0),
    SD_BUS_METHOD("Pause", "", "", Calls::method, 0),
    SD_BUS_METHOD("PlayPause", "", "", Calls::method, 0),
    SD_BUS_METHOD("Stop", "", "", Calls::method, 0),
    SD_BUS_METHOD("Play", "", "", Calls::method, 0),
    SD_BUS_METHOD("Seek", "x", "", Calls::method, 0),
    SD_BUS_METHOD("SetPosition", "ox", "", Calls::method, 0),
    SD_BUS_METHOD("OpenUri", "s", "", Calls::method, 0),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", Calls::get, 0, announced),
    SD_BUS_PROPERTY("Rate", "d", Calls::get, 0, announced),
    SD_BUS_PROPERTY("Metadata", "a{sv}", Calls::get, 0, announced),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", Calls::get, Calls::set_volume, 0, announced),
    SD_BUS_PROPERTY("Position", "x", Calls::get, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", Calls::get, 0, fixed),
    SD_BUS_PROPERTY("MaximumRate", "d", Calls::get, 0, fixed),
    SD_BUS_PROPERTY("CanGoNext", "b", Calls::get, 0, announced),
    SD_BUS_PROPERTY("CanGoPrevious", "b", Calls::get, 0, announced),
    SD_BUS_PROPERTY("CanPlay", "b", Calls::get, 0, announced),
    SD_BUS_PROPERTY("CanPause", "b", Calls::get, 0, announced),
    SD_BUS_PROPERTY("CanSeek", "b", Calls::get, 0, announced),
    SD_BUS_PROPERTY("CanControl", "b", Calls::get, 0, fixed),
    SD_BUS_VTABLE_END,
};

// Milliseconds from now until a CLOCK_MONOTONIC deadline in microseconds; -1 for none.
int poll_timeout(uint64_t deadline_us) {
    if (deadline_us == UINT64_MAX) return -1;
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t now_us = uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
    // Tested before the subtraction below, which is unsigned and would wrap for a deadline already
    // past.
    if (deadline_us <= now_us) return 0;
    // Rounded up so that poll does not wake just short of the deadline and spin: 1500 microseconds
    // give (1500 + 999) / 1000 = 2 ms. The cap keeps the result within int, and waking early only
    // makes run() ask for the deadline again.
    return static_cast<int>(std::min<uint64_t>((deadline_us - now_us + 999) / 1000, 60'000));
}

}  // namespace

std::expected<std::unique_ptr<MprisBus>, std::string> MprisBus::open(const std::string& controls_name) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) return std::unexpected("cannot connect to the session bus: " + error_text(r));
    // Non-blocking because run() reads it after every poll, also when the bus or a timeout ended
    // the wait; a blocking read would then hang the thread.
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        // Saved first, since closing the connection may change errno.
        const int e = errno;
        sd_bus_flush_close_unref(bus);
        return std::unexpected("cannot make a wake-up event: " + error_text(e));
    }
    // From here the object owns the connection and the descriptor. A later error return destroys
    // it, and the destructor releases both without a join, as no thread has started.
    std::unique_ptr<MprisBus> self(new MprisBus(bus, std::string(name_prefix) + controls_name, wake_fd));
    // The objects answer before the name is taken, so a client that sees the name can ask.
    for (const auto& [interface, vtable] : {std::pair{root_interface, root_vtable}, std::pair{player_interface, player_vtable}}) {
        sd_bus_slot* slot = nullptr;
        r = sd_bus_add_object_vtable(bus, &slot, object_path, interface, vtable, self.get());
        if (r < 0) return std::unexpected("cannot serve " + std::string(interface) + ": " + error_text(r));
        self->slots_.push_back(slot);
    }
    // Without flags the request neither queues nor replaces an owner, so a taken name fails at
    // once with -EEXIST.
    r = sd_bus_request_name(bus, self->bus_name_.c_str(), 0);
    // Only the plain name has a fallback; any other name that is taken makes open() fail.
    if (r == -EEXIST && controls_name == app_id) {
        // Another data folder's instance holds the plain name.
        self->bus_name_ = std::string(name_prefix) + host::controls_name(true, ::getpid());
        r = sd_bus_request_name(bus, self->bus_name_.c_str(), 0);
    }
    if (r < 0) return std::unexpected("cannot own the name " + self->bus_name_ + ": " + error_text(r));
    // Started last, once the slots and bus_name_ are final, which lets bus_name() read without the
    // mutex. The raw pointer stays valid because the destructor joins the thread first.
    self->thread_ = std::thread([raw = self.get()] { raw->run(); });
    return self;
}

MprisBus::MprisBus(sd_bus* bus, std::string bus_name, int wake_fd)
    : bus_(bus), bus_name_(std::move(bus_name)), wake_fd_(wake_fd), track_id_(no_track),
      status_at_(std::chrono::steady_clock::now()) {}

// The stop flag must be set before the wake, or the thread could go back to sleep without seeing
// it. Slots, connection and descriptor are released after the join, because run() uses them to its
// end.
MprisBus::~MprisBus() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake();
        thread_.join();
    }
    for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus_);
    ::close(wake_fd_);
}

// A wake sent before the thread reaches poll is not lost: the counter stays above zero until run()
// reads it. Several wakes may merge into one, as a single round handles everything posted.
void MprisBus::wake() {
    const uint64_t one = 1;
    // The counter only saturates, and a full counter still wakes the thread.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void MprisBus::post_metadata(MprisMetadata metadata) {
    {
        std::lock_guard lock(mutex_);
        // A new id when another item shows, so a SetPosition meant for the item before is
        // recognised; a cover or length arriving later keeps the id, or a seek sent meanwhile
        // would be dropped as stale.
        const bool same_item = tracks_ != 0 && metadata.title == metadata_.title &&
                               metadata.artist == metadata_.artist && metadata.album == metadata_.album;
        metadata_ = std::move(metadata);
        // The first post gets track 1 even when its texts are all empty, because same_item also
        // asks for tracks_ above 0.
        if (!same_item) track_id_ = "/org/sonderquay/Sonderquay/track/" + std::to_string(++tracks_);
        // Compared as text, since equal literals need not share an address. The list holds bare
        // pointers, so only strings that live as long as the program may go in.
        if (std::ranges::find(changed_, std::string_view("Metadata")) == changed_.end()) changed_.push_back("Metadata");
    }
    wake();
}

void MprisBus::post_status(const MediaStatus& status) {
    {
        std::lock_guard lock(mutex_);
        // A reference, not a copy: every comparison with it has to come before status_ is
        // overwritten below.
        const MediaStatus& old = status_;
        auto mark = [&](bool differs, const char* name) {
            if (differs && std::ranges::find(changed_, std::string_view(name)) == changed_.end())
                changed_.push_back(name);
        };
        mark(old.code != status.code, "PlaybackStatus");
        mark(old.rate != status.rate, "Rate");
        mark(old.volume != status.volume, "Volume");
        mark(old.can_go_next != status.can_go_next, "CanGoNext");
        // get() answers these three from item_present, so they change together.
        for (const char* name : {"CanGoPrevious", "CanPlay", "CanPause"}) mark(old.item_present != status.item_present, name);
        mark(old.duration_known != status.duration_known, "CanSeek");
        // Where the old record would be by now. If it played from 10 s at rate 1 and was posted 2
        // s ago, this is 12 s: a new position of 12.3 s is drift, 12.6 s is a jump.
        const int64_t heading = position_now();
        // A paused position stands still, so any move of it past a millisecond is a seek. A
        // resume starts from where the sound was last heard, a little off the paused clock:
        // that is no seek.
        const bool paused_both = old.code != MediaStatusCode::Playing && status.code != MediaStatusCode::Playing;
        const int64_t slack = paused_both ? 1000 : jump_us;
        if (status.item_present && (status.position > heading + slack || status.position < heading - slack))
            seeked_ = true;
        status_ = status;
        // Stored with the position it belongs to, as position_now() counts the elapsed time from
        // here.
        status_at_ = std::chrono::steady_clock::now();
    }
    wake();
}

// Carries the posted position forward while playing. From 4 s at rate 1.5, 2 s later gives 4 + 2 *
// 1.5 = 7 s, or 6.5 s if that is the item's length. When not playing, the posted position stands,
// within the same bounds.
int64_t MprisBus::position_now() const {
    double p = static_cast<double>(status_.position);
    if (status_.code == MediaStatusCode::Playing) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - status_at_);
        p += static_cast<double>(elapsed.count()) * status_.rate;
    }
    int64_t position = std::max<int64_t>(core::sat_cast<int64_t>(p), 0);
    if (metadata_.length) position = std::min(position, *metadata_.length);
    return position;
}

// The exchange leaves an empty queue behind, so each request is handed over once and the lock is
// held only briefly.
std::vector<MediaRequest> MprisBus::take_requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
}

std::vector<WindowRequest> MprisBus::take_window_requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(window_requests_, {});
}

void MprisBus::run() {
    bool lost = false;
    for (;;) {
        if (!lost) {
            int r = 0;
            // Each call handles at most one step, so it repeats until nothing is left. The
            // callbacks run in here and lock the mutex, so it must not be held.
            while ((r = sd_bus_process(bus_, nullptr)) > 0) {
            }
            // A broken connection leaves the controls silent; the player goes on.
            lost = r < 0;
        }
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
        }
        // Comes before the events are asked for below, so that signals which could not be sent at
        // once are counted as output to wait for.
        if (!lost) emit_pending();
        // poll skips an entry with descriptor -1, so after a lost connection the thread waits on
        // the eventfd alone and can still be stopped.
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (!lost) {
            fds[1] = {sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0};
            uint64_t deadline = UINT64_MAX;
            if (sd_bus_get_timeout(bus_, &deadline) >= 0) timeout = poll_timeout(deadline);
        }
        ::poll(fds, 2, timeout);
        uint64_t count = 0;
        // Resets the counter, or the next poll would return at once. Marks set before this read
        // are picked up in the next round, later ones bring a new wake.
        [[maybe_unused]] const ssize_t read = ::read(wake_fd_, &count, sizeof count);
    }
    if (!lost) sd_bus_flush(bus_);
}

// The marks are taken under the mutex but the signals sent without it: sd-bus calls get() for the
// changed values, and get() locks the same mutex. Several jumps between two rounds give one Seeked
// signal with the latest position.
void MprisBus::emit_pending() {
    std::vector<const char*> changed;
    bool seeked = false;
    int64_t position = 0;
    {
        std::lock_guard lock(mutex_);
        changed.swap(changed_);
        seeked = std::exchange(seeked_, false);
        position = position_now();
    }
    if (!changed.empty()) {
        // The call below expects a list ended by a null pointer.
        changed.push_back(nullptr);
        sd_bus_emit_properties_changed_strv(bus_, object_path, player_interface, const_cast<char**>(changed.data()));
    }
    if (seeked) sd_bus_emit_signal(bus_, object_path, player_interface, "Seeked", "x", position);
}

}  // namespace kwz::host
