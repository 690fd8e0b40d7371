// Stretches of a film's time that have no sound or no picture, whatever the viewer does there:
// the one that is there runs at its own pace, at once, the position moves, and the other joins
// at its own time. A table of file shapes and actions, each pump checking position, picture and
// sound together, and each action as quick as in the same film with sound and picture
// throughout. Reading costs time, as it does from a disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "kwz-player/tests/session_support.h"

namespace kwz::player {
namespace {

using namespace test;
using core::TrackKind;

constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kSoundStep = 20'000;
constexpr int64_t kMargin = 100'000;   // near the edge of a stretch either may be heard or seen
constexpr int64_t kFrame = 40'000;     // one pump of the application
constexpr int64_t kWatch = 2 * kSecond;  // how long each action is watched
constexpr int64_t kReadCost = 20;        // of a packet read
constexpr int64_t kQuickAs = 100'000;    // an action waits no longer than this beyond the same in a whole film
constexpr uint32_t kPictures = 1, kSound = 2, kOtherSound = 3;

struct Span {
    int64_t from = 0, to = 0;
    bool holds(int64_t t, int64_t margin = 0) const { return t >= from + margin && t < to - margin; }
};

// A film: pictures at `fps` over `pictures`, sound in 20 ms packets over `sound` but for `gap`.
// Each packet is stored at its time, the sound `sound_lag` later; with `chunk` the file stores
// them in chunks of that length, a chunk's pictures before its sound. A second sound track,
// when `other_chunk` is set, is stored in chunks of that length. A seek restarts the sound at its
// last packet at or before the target (before a gap, that packet's), the pictures at the key
// frame (one a second) at or before it.
struct Shape {
    const char* name;
    Span pictures, sound;
    int64_t inside;  // a time in the stretch without one of them, or any time
    Span gap = {};
    int fps = 25;
    size_t picture_bytes = 4;
    int64_t sound_lag = 0;
    int64_t chunk = 0;
    int64_t other_chunk = 0;
    // Sound stored too far from its picture to be heard before this time: the window says so
    // whenever some of it could not be heard.
    std::optional<int64_t> heard_from = {};

    int64_t step() const { return kSecond / fps; }
    int64_t end() const { return std::max(pictures.to, sound.to); }
    bool audible(int64_t t) const { return sound.holds(t, kMargin) && !Span{gap.from - kMargin, gap.to + kMargin}.holds(t); }
    bool is_whole() const { return pictures.from == sound.from && pictures.to == sound.to && gap.from == gap.to; }
    // The same film with sound and picture throughout, stored the same way.
    Shape whole() const {
        Shape w = *this;
        w.pictures = w.sound = {std::min(pictures.from, sound.from), end()};
        w.gap = {};
        w.heard_from.reset();
        return w;
    }
};

std::deque<ReadResult> stored_from(const Shape& f, int64_t target) {
    struct Stored {
        int64_t chunk;
        uint32_t order;
        int64_t at;
        core::Packet packet;
    };
    std::vector<Stored> file;
    auto store = [&](uint32_t track, int64_t t, int64_t length, size_t bytes, int64_t at, int64_t chunk) {
        file.push_back({chunk ? at / chunk * chunk : at, track, at, packet(track, t, length, bytes)});
    };
    const int64_t last_picture = f.pictures.to - f.step();
    const int64_t key = std::min(target, last_picture) / kSecond * kSecond;
    for (int64_t k = 0, t = f.pictures.from; t < f.pictures.to; t = f.pictures.from + ++k * kSecond / f.fps)
        if (t >= key) store(kPictures, t, f.step(), f.picture_bytes, t, f.chunk);
    auto in_gap = [&](int64_t t) { return t >= f.gap.from && t < f.gap.to; };
    int64_t restart = INT64_MIN;  // the last packet at or before the target, before a gap too
    for (int64_t t = f.sound.from; t < f.sound.to && t <= target; t += kSoundStep)
        if (!in_gap(t)) restart = t;
    for (int64_t t = f.sound.from; t < f.sound.to; t += kSoundStep) {
        if (t < restart || in_gap(t)) continue;
        store(kSound, t, kSoundStep, 4, t + f.sound_lag, f.chunk);
        if (f.other_chunk) store(kOtherSound, t, kSoundStep, 4, t, f.other_chunk);
    }
    std::ranges::sort(file, {}, [](const Stored& s) { return std::tie(s.chunk, s.order, s.at); });
    std::deque<ReadResult> script;
    for (Stored& s : file) script.push_back(std::optional(std::move(s.packet)));
    return script;
}

std::shared_ptr<FakeInputState> film(const Shape& f) {
    auto in = std::make_shared<FakeInputState>();
    in->tracks = {stream(TrackKind::Video, kPictures, "fake-video"), stream(TrackKind::Audio, kSound, "fake-audio")};
    if (f.other_chunk) in->tracks.push_back(stream(TrackKind::Audio, kOtherSound, "fake-audio"));
    in->duration = f.end();
    in->script = stored_from(f, 0);
    in->on_seek = [f](int64_t t) { return stored_from(f, t); };
    return in;
}

enum class Action { PlayThrough, SeekInto, SeekOutOf, Click, Home, PauseAndResume, SwitchSound };

const char* name_of(Action a) {
    constexpr const char* names[] = {"play through", "l into it", "j out of it", "a click into it", "Home",
                                     "pause and resume", "switch the sound track"};
    return names[size_t(a)];
}

// Watches every pump: never long in Buffering; while the clock runs, the picture shown is the
// one of the position (the last one once the pictures have ended) and the sound heard is there
// exactly where the film has sound.
struct Watch {
    const Shape f;
    std::shared_ptr<FakeFactory> factory = fake_factory();
    Harness h;
    std::optional<Session> s;
    int64_t buffering = 0, most_buffering = 0;
    int wrong_pictures = 0;
    uint64_t wrong_sound = 0, lost_sound = 0;  // milliseconds
    uint64_t played = 0, flushes = 0;
    int64_t reading = 0;  // how long the last pump's reads took
    int64_t waited = 0;   // from the last seek or play until the clock ran
    bool was_running = false;

    explicit Watch(const Shape& shape) : f(shape) {
        h.now = 0;
        auto in = film(f);
        in->on_read = [this] {
            h.now += kReadCost;
            reading += kReadCost;
        };
        s.emplace(Session::open(fake_item(in), factory));
    }
    int64_t position() const { return s->position(h.now); }

    void frame() {
        h.sink.play(uint64_t(std::exchange(reading, 0) * 48'000 / 1'000'000));
        h.frame(*s, kFrame);
        buffering = s->state_code() == 2 ? buffering + kFrame : 0;
        most_buffering = std::max(most_buffering, buffering);
        const int64_t p = position();
        if (s->running) check_picture(p);
        if (s->running && was_running && h.sink.flushes == flushes) check_sound(p);
        was_running = s->running;
        played = h.sink.played;
        flushes = h.sink.flushes;
    }
    void check_picture(int64_t p) {
        const int64_t shown = h.picture.width > 0 ? h.picture.pts : INT64_MIN;
        if (f.pictures.holds(p, kMargin) && std::abs(shown - p) > kMargin) ++wrong_pictures;
        if (p >= f.pictures.to + kMargin && shown < f.pictures.to - 2 * f.step()) ++wrong_pictures;
    }
    void check_sound(int64_t p) {
        for (uint64_t out = played; out < h.sink.played; out += 48) {  // every millisecond
            const int64_t t = p - int64_t((h.sink.played - out) * 1'000'000 / 48'000);
            const bool heard = h.sink.written[out * 2] != 0;
            const bool silent_there = !Span{f.sound.from - kMargin, f.sound.to + kMargin}.holds(t) ||
                                      Span{f.gap.from + kMargin, f.gap.to - kMargin}.holds(t);
            const bool may_be_lost = f.heard_from && t < *f.heard_from;
            if (f.audible(t) && !heard) ++(may_be_lost ? lost_sound : wrong_sound);
            if (heard && silent_there) ++wrong_sound;
        }
    }
    void run(int64_t length) {
        for (int64_t t = 0; t < length; t += kFrame) frame();
    }
    // Runs until the clock runs; its position then.
    int64_t until_running() {
        const int64_t from = h.now;
        for (int64_t t = 0; t < 2 * kSecond && !s->running; t += kFrame) frame();
        EXPECT_TRUE(s->running);
        waited = h.now - from;
        return position();
    }
    // Playing at `at`.
    void reach(int64_t at) {
        s->play();
        s->seek(at);
        until_running();
        run(kSecond / 2);
    }
};

void act(Watch& w, Action action) {
    const Shape& f = w.f;
    const int64_t x = f.inside;
    std::optional<int64_t> target;
    switch (action) {
    case Action::PlayThrough: {
        w.s->play();
        w.until_running();
        for (int64_t t = 0; t < f.end() + 2 * kSecond && w.s->state_code() != 4; t += kFrame) w.frame();
        EXPECT_EQ(w.s->state_code(), 4);
        return;
    }
    case Action::SeekInto:
        w.reach(std::max<int64_t>(x - 10 * kSecond, 0));
        target = w.position() + 10 * kSecond;
        break;
    case Action::SeekOutOf:
        w.reach(x);
        target = std::max<int64_t>(w.position() - 10 * kSecond, 0);
        break;
    case Action::Click:
        w.reach(0);
        target = x;
        break;
    case Action::Home:
        w.reach(x);
        target = 0;
        break;
    case Action::PauseAndResume: {
        w.reach(x);
        w.s->pause(w.h.now);
        const int64_t paused = w.position();
        w.run(kSecond);
        EXPECT_EQ(w.position(), paused);
        w.s->play();
        const int64_t resumed = w.until_running();
        EXPECT_NEAR(double(resumed), double(paused), 100'000);
        w.run(kWatch);
        EXPECT_GE(w.position() - resumed, kWatch - 200'000);
        return;
    }
    case Action::SwitchSound: {
        w.reach(x);
        w.s->select_audio_track(kOtherSound, w.h.now);
        const int64_t from = w.until_running();
        EXPECT_NEAR(double(from), double(x + kSecond / 2), 200'000);
        w.run(kWatch);
        EXPECT_GE(w.position() - from, kWatch - 200'000);
        return;
    }
    }
    // Sound lost before, which the loader never read, goes untold: the note is judged from here.
    w.lost_sound = 0;
    w.s->seek(*target);
    const int64_t landed = w.until_running();
    EXPECT_NEAR(double(landed), double(*target), double(kSecond)) << "landed at " << landed;
    w.run(kWatch);
    EXPECT_GE(w.position() - landed, kWatch - 200'000);
}

constexpr int64_t kBigPicture = 200'000;  // bytes: 48 MiB of them is 9.6 s at 25 a second
constexpr size_t kFilmPicture = 4'000;    // bytes: 800 kb/s at 25 a second

const Shape kShapes[] = {
    {"sound 3 s late", {0, 14 * kSecond}, {3 * kSecond, 14 * kSecond}, kSecond + kSecond / 2},
    {"sound 12 s late, beyond the read-ahead", {0, 16 * kSecond}, {12 * kSecond, 16 * kSecond}, 6 * kSecond, {}, 25, kBigPicture},
    {"no sound from 3 s to 23 s", {0, 26 * kSecond}, {0, 26 * kSecond}, 13 * kSecond, {3 * kSecond, 23 * kSecond}},
    {"sound ends at 4 s", {0, 14 * kSecond}, {0, 4 * kSecond}, 9 * kSecond},
    {"sound ends at 10 s of a two-minute film", {0, 120 * kSecond}, {0, 10 * kSecond}, 60 * kSecond, {}, 25, kFilmPicture},
    {"picture ends at 4 s", {0, 4 * kSecond}, {0, 14 * kSecond}, 9 * kSecond},
    {"picture 6 s late", {6 * kSecond, 14 * kSecond}, {0, 14 * kSecond}, 3 * kSecond},
    {"120 pictures a second in 4 s fragments", {0, 14 * kSecond}, {0, 14 * kSecond}, 6 * kSecond, {}, 120, 4, 0, 4 * kSecond},
    {"sound stored 12 s behind its picture", {0, 14 * kSecond}, {0, 14 * kSecond}, 6 * kSecond, {}, 25, 4, 12 * kSecond},
    // The loader, 9.6 s of pictures ahead, reaches the sound stored after the last picture from
    // 4.4 s on.
    {"sound stored too far behind its picture", {0, 14 * kSecond}, {0, 14 * kSecond}, 6 * kSecond, {}, 25, kBigPicture,
     12 * kSecond, 0, 0, 5 * kSecond},
    {"a second sound track in 10 s chunks", {0, 14 * kSecond}, {0, 14 * kSecond}, 2 * kSecond, {}, 25, 4, 0, 0, 10 * kSecond},
};

TEST(MissingStretch, OneRuleForEveryStretchWithoutSoundOrPicture) {
    for (const Shape& f : kShapes) {
        for (const Action action : {Action::PlayThrough, Action::SeekInto, Action::SeekOutOf, Action::Click, Action::Home,
                                    Action::PauseAndResume, Action::SwitchSound}) {
            if ((action == Action::SwitchSound) != (f.other_chunk > 0) && action != Action::PlayThrough) continue;
            SCOPED_TRACE(std::string(f.name) + ", " + name_of(action));
            Watch w(f);
            act(w, action);
            EXPECT_LE(w.most_buffering, kSecond);
            EXPECT_EQ(w.wrong_pictures, 0);
            EXPECT_EQ(w.wrong_sound, 0u);
            const auto notes = w.s->notes();
            EXPECT_EQ(std::ranges::count(notes, std::string(kSoundTooFarNote)), w.lost_sound > 0 ? 1 : 0)
                << w.lost_sound << " ms of sound lost";
            if (f.heard_from && action == Action::PlayThrough) {
                EXPECT_GT(w.lost_sound, 0u);
            }
            if (f.is_whole()) continue;
            Watch whole(f.whole());
            act(whole, action);
            EXPECT_LE(w.waited, whole.waited + kQuickAs) << "the whole film's took " << whole.waited;
        }
    }
}

}  // namespace
}  // namespace kwz::player
