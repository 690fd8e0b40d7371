// A real file through the application: the session pumped by frames on a silent output,
// the playback commands and their status texts, failures, and the hand-over to the next
// queue entry.
#include <gtest/gtest.h>

#include <thread>

#include "kwz-app/src/messages.h"
#include "kwz-app/tests/app_support.h"
#include "kwz-ui/src/failure.h"
#include "testkit/shell.h"

namespace kwz::app {
namespace {

using namespace std::chrono_literals;

// A fixture of the tests' data folder.
std::filesystem::path data(const std::string& name) { return std::filesystem::path(KWZ_TEST_DATA) / name; }

struct Played {
    Fixture f;
    App app = make_app();
    uint32_t entry = 0;

    explicit Played(double seconds) {
        write_sine_wav(f.file("tone.wav"), seconds);
        entry = f.play(app, f.file("tone.wav"));
        EXPECT_TRUE(f.run_until(app, PlaybackState::Playing));
    }
    std::string command(UiCommand c) {
        app.run_command(*f.host, c, f.us());
        f.frame(app);
        return app.ui.status.value_or("");
    }
};

TEST(AppPlayback, ALoudnessMeasuredWhileTheTrackPlaysReachesTheSession) {
    Fixture f;
    App app = make_app();
    app.library.roots = {{"dir:/music", "music", true}};
    app.library.tracks.push_back({.id = 7, .root = 0, .rel_path = "a/tone.wav", .duration = 3'000'000});
    app.library.next_id = 8;
    app.library.rebuild_index();
    app.library_loaded = true;
    write_sine_wav(f.file("tone.wav"), 3);
    app.play_entry(*f.host, app.queue.push(f.file("tone.wav").string(), "tone", 7u), f.us());
    f.frame(app);
    ASSERT_TRUE(app.session);
    EXPECT_FALSE(app.session->library_loudness);
    app.library.tracks[0].track_loudness = -9.5f;
    ++app.library.change_counter;
    f.frame(app);
    ASSERT_TRUE(app.session->library_loudness);
    EXPECT_EQ(app.session->library_loudness->track_lufs, -9.5f);
}

TEST(AppPlayback, PlaysAndFollowsTheClock) {
    Played p(10);
    EXPECT_EQ(p.app.view.title, "tone.wav");
    EXPECT_EQ(p.app.view.duration, 10'000'000);
    EXPECT_FALSE(p.app.view.has_video);
    ASSERT_EQ(p.app.view.audio_tracks.size(), 1u);
    EXPECT_EQ(p.app.view.audio_tracks[0].label, "Audio 1 (pcm_s16le, stereo)");
    const int64_t start = p.app.view.position;
    p.f.run(p.app, 1s);
    EXPECT_NEAR(double(p.app.view.position - start), 1e6, 60'000);

    // A status stands 1.4 s from the first frame that shows it.
    EXPECT_EQ(p.command(UiCommand::of(Command::ToggleMute)), "Muted");
    EXPECT_EQ(p.app.ui.status_deadline, p.f.us() + 1'400'000);
    EXPECT_EQ(p.command(UiCommand::of(Command::PlayPause)), "Muted");
    EXPECT_TRUE(p.f.run_until(p.app, PlaybackState::Paused, 5));
    const int64_t held = p.app.view.position;
    p.f.run(p.app, 300ms);
    EXPECT_EQ(p.app.view.position, held);
    p.command(UiCommand::of(Command::PlayPause));
    EXPECT_TRUE(p.f.run_until(p.app, PlaybackState::Playing));
}

TEST(AppPlayback, CommandsAndTheirTexts) {
    Played p(10);
    p.f.run(p.app, 1s);
    EXPECT_EQ(p.command(UiCommand::with_ms(Command::SeekBy, -5000)), "\u2212 5 s");
    EXPECT_LT(p.app.position_at(p.f.us()), 200'000);
    EXPECT_EQ(p.command(UiCommand::with_ms(Command::SeekBy, 999)), "+ 0 s");
    EXPECT_EQ(p.command(UiCommand::with_ms(Command::SeekBy, 30000)), "+ 30 s");
    EXPECT_EQ(p.app.session->item()->borrow()->seek_target, 10'000'000 - 1000);
    p.command(UiCommand::with_float(Command::SeekToFraction, 0.5f));
    EXPECT_EQ(p.app.session->item()->borrow()->seek_target, 5'000'000);

    EXPECT_EQ(p.command(UiCommand::with_step(Command::VolumeStep, -5)), "Volume 95%");
    EXPECT_EQ(p.command(UiCommand::of(Command::ToggleMute)), "Muted");
    EXPECT_EQ(p.command(UiCommand::with_step(Command::VolumeStep, 5)), "Volume 100%");
    EXPECT_FALSE(p.app.muted);
    EXPECT_EQ(p.app.session->volume, 1.0f);

    EXPECT_EQ(p.command(UiCommand::with_step(Command::SpeedStep, 1)), "Speed 1.25\u00d7");
    EXPECT_EQ(p.command(UiCommand::with_float(Command::SetSpeed, 5.0f)), "Speed 4\u00d7");
    EXPECT_EQ(p.app.session->speed, 4.0);
    EXPECT_EQ(p.command(UiCommand::of(Command::ResetSpeed)), "Speed 1\u00d7");

    EXPECT_EQ(p.command(UiCommand::of(Command::NextAudioTrack)), "Only one audio track in this file.");
    EXPECT_EQ(p.command(UiCommand::of(Command::NextSubtitles)), "No subtitles in this file.");
    EXPECT_EQ(p.command(UiCommand::with_step(Command::ChapterStep, 1)), "No chapters in this file.");
    EXPECT_EQ(p.command(UiCommand::of(Command::Next)), "That's the end of the playlist.");
    EXPECT_EQ(p.command(UiCommand::of(Command::CycleRepeat)), "Repeat all");
    EXPECT_EQ(p.command(UiCommand::of(Command::ToggleShuffle)), "Shuffle on");
    EXPECT_EQ(p.command(UiCommand::of(Command::FavoriteCurrent)), "Only what is in your library can be a favorite");

    // Audio settings are clamped, stored and given to the session.
    EXPECT_EQ(p.command(UiCommand::with_byte(Command::SetCrossfade, 1)), "Crossfade on (5 s)");
    EXPECT_EQ(p.command(UiCommand::with_byte(Command::SetCrossfadeSecs, 30)), "Crossfade 10 s");
    EXPECT_EQ(p.command(UiCommand::with_step(Command::SetTargetLufs, -40)), "Level target -23 LUFS");
    EXPECT_EQ(p.command(UiCommand::with_byte(Command::SetLevelMode, 1)), "Leveling whole albums");
    EXPECT_TRUE(p.app.session->crossfade_on);
    EXPECT_EQ(p.app.session->crossfade_secs, 10);
    EXPECT_EQ(p.f.stored(p.app, "settings/audio"), p.app.audio_settings.text());

    // The A-B loop: start, an end too close, then a proper end.
    p.command(UiCommand::with_time(Command::SeekTo, 2'000'000));
    p.f.run_until(p.app, PlaybackState::Playing);
    const std::string start = p.command(UiCommand::of(Command::LoopMark));
    EXPECT_TRUE(start.starts_with("Loop start 0:0")) << start;
    EXPECT_EQ(p.command(UiCommand::of(Command::LoopMark)), "Loop end must come after the start.");
    p.f.run(p.app, 500ms);
    EXPECT_TRUE(p.command(UiCommand::of(Command::LoopMark)).starts_with("Looping 0:0"));
    EXPECT_TRUE(p.app.session->ab_loop);
    EXPECT_EQ(p.command(UiCommand::of(Command::LoopMark)), "Loop cleared");
    EXPECT_FALSE(p.app.session->ab_loop);
}

// A file that is not there, or not one the player reads, fails with its reason, which stays in
// view.
TEST(AppPlayback, MissingAndDamagedFiles) {
    Fixture f;
    App app = make_app();
    std::ofstream(f.file("broken.mp4"), std::ios::binary) << std::string(4096, '\x5a');
    for (const char* name : {"gone.mp3", "broken.mp4"}) {
        f.play(app, f.file(name));
        ASSERT_TRUE(f.run_until(app, PlaybackState::Failed)) << name;
        EXPECT_EQ(app.view.title, name);
        ASSERT_TRUE(app.view.error) << name;
        f.run(app, 2s);
        EXPECT_EQ(app.view.state, PlaybackState::Failed) << name;
        EXPECT_EQ(ui::shown_failure(app.ui, app.view), app.view.error) << name;
    }
    f.play(app, f.file("gone.mp3"));
    f.run_until(app, PlaybackState::Failed);
    EXPECT_TRUE(app.view.error->starts_with("This file isn't there any more (")) << *app.view.error;
}

// An item that fails while it is to play gives way to the next entry with its reason, kept over
// other texts for a while, as one failing further on does; one opened paused, as a restored
// queue's, stays failed, as does the last one left.
TEST(AppPlayback, AFailedItemMovesOnToTheNextEntry) {
    for (const char* first : {"ac3.mka", "vanished.wav"}) {
        SCOPED_TRACE(first);
        Fixture f;
        App app = make_app();
        write_sine_wav(f.file("b.wav"), 1.0);
        const auto path = std::filesystem::exists(data(first)) ? data(first) : f.file(first);
        const uint32_t id = app.queue.push(path.string(), first, std::nullopt);
        app.queue.push(f.file("b.wav").string(), "b.wav", std::nullopt);
        app.play_entry(*f.host, id, f.us());
        for (int i = 0; i < 100 && app.open_name != "b.wav"; ++i) f.frame(app);
        EXPECT_EQ(app.open_name, "b.wav");
        EXPECT_EQ(app.queue.entries().size(), 1u);
        const std::string skipped = app.ui.status.value_or("");
        EXPECT_TRUE(skipped.starts_with("Skipped " + std::string(first) + ". ")) << skipped;
        app.ui.set_status("Volume 80%", f.us());
        f.frame(app);
        EXPECT_EQ(app.ui.status, skipped);
        EXPECT_TRUE(f.run_until(app, PlaybackState::Playing));
    }
    for (bool paused_start : {false, true}) {  // "--paused" too: the restored entry is its first
        Fixture f;
        App app = make_app();
        app.pause_on_start = paused_start;
        write_sine_wav(f.file("b.wav"), 1.0);
        const uint32_t id = app.queue.push(f.file("vanished.wav").string(), "vanished.wav", std::nullopt);
        app.queue.push(f.file("b.wav").string(), "b.wav", std::nullopt);
        app.pending_open = PendingOpen{id, 0};
        f.run(app, 500ms);
        EXPECT_EQ(app.view.state, PlaybackState::Failed) << paused_start;
        EXPECT_EQ(app.queue.entries().size(), 2u) << paused_start;
    }
}

// "--paused" holds the first item before it can be heard: the output stays paused and plays
// nothing until play is pressed. A first item that fails, before it loads (gone) or once it has
// (its only sound, PCM in a MOV, refused), gives way to the next, held too, and leaves the
// queue; the items opened after the held one play.
TEST(AppPlayback, APausedStartIsHeardOnlyOncePlayIsPressed) {
    for (const char* first : {"vanished.wav", "twos.mov"}) {
        SCOPED_TRACE(first);
        Fixture f;
        App app = make_app();
        app.pause_on_start = true;
        if (first == std::string_view("twos.mov"))
            testkit::run("ffmpeg -v error -y -f lavfi -i sine=d=2 -c:a pcm_s16le '" + f.file(first).string() + "' 2>&1");
        write_sine_wav(f.file("a.wav"), 2.0);
        write_sine_wav(f.file("b.wav"), 2.0);
        const uint32_t failing = app.queue.push(f.file(first).string(), first, std::nullopt);
        app.queue.push(f.file("a.wav").string(), "a.wav", std::nullopt);
        const uint32_t b = app.queue.push(f.file("b.wav").string(), "b.wav", std::nullopt);
        app.play_entry(*f.host, failing, f.us());
        const host::OutputRing& ring = f.host->audio.ring();
        for (int i = 0; i < 200 && app.view.state != PlaybackState::Paused; ++i) {
            f.frame(app);
            ASSERT_TRUE(ring.paused.load()) << "frame " << i << ", " << app.open_name;
        }
        EXPECT_EQ(app.open_name, "a.wav");
        EXPECT_EQ(app.queue.entries().size(), 2u);
        f.run(app, 300ms);
        EXPECT_TRUE(ring.paused.load());
        EXPECT_EQ(ring.frames_played.load(), 0u);
        EXPECT_EQ(app.view.state, PlaybackState::Paused);
        EXPECT_EQ(app.view.position, 0);

        app.run_command(*f.host, UiCommand::of(Command::PlayPause), f.us());
        EXPECT_TRUE(f.run_until(app, PlaybackState::Playing));
        f.run(app, 100ms);
        EXPECT_GT(ring.frames_played.load(), 0u);
        app.play_entry(*f.host, b, f.us());
        EXPECT_TRUE(f.run_until(app, PlaybackState::Playing));
    }
    // An item opened in place of a held one that has not failed plays, play pressed or not.
    Fixture f;
    App app = make_app();
    app.pause_on_start = true;
    write_sine_wav(f.file("a.wav"), 2.0);
    write_sine_wav(f.file("b.wav"), 2.0);
    f.play(app, f.file("a.wav"));
    ASSERT_TRUE(f.run_until(app, PlaybackState::Paused));
    f.play(app, f.file("b.wav"));
    EXPECT_TRUE(f.run_until(app, PlaybackState::Playing));
}

// The window shows a note of the playing item: on the status line, or the missing sound's line
// that stays.
bool shows_a_note(const App& app) {
    if (ui::shown_sound_note(app.view)) return true;
    if (!app.ui.status) return false;
    for (const std::string& note : app.session->notes())
        if (app.ui.status == messages::no_sound_message(std::span(&note, 1)) ||
            app.ui.status == messages::no_picture_message(note))
            return true;
    return false;
}

// Frames until the view shows the state, with real time between them for the decoder threads;
// whether a note of the item showed on the way.
bool noted_until(Fixture& f, App& app, PlaybackState state) {
    bool noted = false;
    for (int i = 0; i < 3000 && app.view.state != state; ++i) {
        f.frame(app);
        noted = noted || shows_a_note(app);
        std::this_thread::sleep_for(1ms);
    }
    return noted;
}

TEST(AppPlayback, AnItemWithNothingLeftToPlayFailsWithItsReasonAndNoNote) {
    using core::DecodeError;
    const struct {
        const char* file;
        std::optional<DecodeError> error;  // none: it plays, with a note on the refused sound
    } cases[] = {
        {"ac3.mka", DecodeError::unsupported("audio codec `ac3`")},
        // The sound is refused as the file loads, the picture a little later on the decoder's
        // thread: the note on the sound would say the picture plays on.
        {"interlaced_ac3.mkv", DecodeError::unsupported("interlaced video (PAFF/MBAFF)")},
        {"subtitles.mkv", DecodeError::unsupported("no audio or video stream")},
        {"h264_ac3.mkv", std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        App app = make_app();
        f.play(app, data(c.file));
        const PlaybackState state = c.error ? PlaybackState::Failed : PlaybackState::Playing;
        const bool noted = noted_until(f, app, state);
        ASSERT_EQ(app.view.state, state) << c.file;
        EXPECT_EQ(noted, !c.error) << c.file;
        EXPECT_EQ(app.view.error, c.error ? std::optional(user_message_for_error(*c.error)) : std::nullopt) << c.file;
        if (!c.error) continue;
        f.run(app, 500ms);
        EXPECT_EQ(app.view.state, PlaybackState::Failed) << c.file;
        EXPECT_FALSE(shows_a_note(app)) << c.file;
    }
}

// Entries skipped together are each said in their turn, with their reasons: none hides
// another, and each stands its whole time however soon the next one came.
// Each status text in the order shown over `frames` frames, with the host time it was first
// and last seen.
std::vector<std::tuple<std::string, int64_t, int64_t>> status_texts(Fixture& f, App& app, int frames) {
    std::vector<std::tuple<std::string, int64_t, int64_t>> shown;
    for (int i = 0; i < frames; ++i) {
        f.frame(app);
        const std::string text = app.ui.status.value_or("");
        if (shown.empty() || std::get<0>(shown.back()) != text) shown.emplace_back(text, f.us(), f.us());
        std::get<2>(shown.back()) = f.us();
    }
    return shown;
}

TEST(AppPlayback, EntriesSkippedTogetherAreEachSaidInTurn) {
    Fixture f;
    App app = make_app();
    write_sine_wav(f.file("b.wav"), 1.0);
    const char* failing[] = {"gone.wav", "ac3.mka", "vanished.wav"};
    std::optional<uint32_t> first;
    for (const char* name : failing) {
        const auto path = std::filesystem::exists(data(name)) ? data(name) : f.file(name);
        const uint32_t id = app.queue.push(path.string(), name, std::nullopt);
        if (!first) first = id;
    }
    app.queue.push(f.file("b.wav").string(), "b.wav", std::nullopt);
    app.play_entry(*f.host, *first, f.us());
    const auto shown = status_texts(f, app, 2500);  // 40 s
    EXPECT_EQ(app.open_name, "b.wav");
    std::vector<std::string> skips;
    for (const auto& [text, from, to] : shown) {
        if (!text.starts_with("Skipped ")) continue;
        skips.push_back(text);
        EXPECT_GE(to - from, 11'900'000) << text;
    }
    // In the order they failed: the entry after the playing one is tried early, as it is prepared.
    ASSERT_EQ(skips.size(), 3u) << ::testing::PrintToString(shown);
    std::ranges::sort(skips);
    EXPECT_EQ(skips[0], "Skipped ac3.mka. " + user_message_for_error(core::DecodeError::unsupported("audio codec `ac3`")));
    for (const size_t i : {1, 2}) {
        EXPECT_TRUE(skips[i].starts_with("Skipped " + std::string(failing[i == 1 ? 0 : 2]) + ". This file isn't there")) << skips[i];
    }
}

// A burst of skips (a playlist whose files all moved) holds the status line for a few notices'
// time, not one each: those past the waiting room are folded into the last, which counts them.
TEST(AppPlayback, ABurstOfSkipsIsFoldedIntoItsLastNotice) {
    Fixture f;
    App app = make_app();
    write_sine_wav(f.file("b.wav"), 60.0);
    std::optional<uint32_t> first;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "gone" + std::to_string(i) + ".wav";
        const uint32_t id = app.queue.push(f.file(name).string(), name, std::nullopt);
        if (!first) first = id;
    }
    app.queue.push(f.file("b.wav").string(), "b.wav", std::nullopt);
    const int64_t start = f.us();
    app.play_entry(*f.host, *first, start);
    const auto shown = status_texts(f, app, 3750);  // 60 s
    std::vector<std::string> skips;
    int64_t last_seen = 0, their_time = 1'000'000;
    for (const auto& [text, from, to] : shown) {
        if (!text.starts_with("Skipped ")) continue;
        skips.push_back(text);
        last_seen = to;
        their_time += std::max<int64_t>(12'000'000, ui::status_time_us(text));  // each its reading time
    }
    ASSERT_EQ(skips.size(), 4u) << ::testing::PrintToString(shown);
    EXPECT_TRUE(skips[3].ends_with(" (and 4 more before it)")) << skips[3];
    EXPECT_EQ(app.open_name, "b.wav");
    EXPECT_LT(last_seen - start, their_time);
}

// A refused sound beside a picture that plays is said for as long as the picture plays without
// it, on a line that stays rather than a passing message, and its track is marked.
TEST(AppPlayback, AMissingSoundStaysSaidWhileThePicturePlays) {
    Fixture f;
    App app = make_app();
    f.play(app, data("h264_ac3.mkv"));
    ASSERT_TRUE(f.run_until(app, PlaybackState::Playing, 3000));
    const auto notes = app.session->notes();
    ASSERT_EQ(notes.size(), 1u);
    const std::string said = messages::no_sound_message(notes);
    for (const bool library : {false, true}) {
        app.ui.set_library_open(library);
        f.run(app, 1600ms);  // past a passing message's time, and the item's end
        EXPECT_EQ(app.view.sound_note, said);
        EXPECT_EQ(ui::shown_failure(app.ui, app.view), said);
        EXPECT_NE(app.ui.status, said);
    }
    EXPECT_EQ(app.view.state, PlaybackState::Ended);
    ASSERT_EQ(app.view.audio_tracks.size(), 1u);
    EXPECT_TRUE(app.view.audio_tracks[0].refused);
}

// Sound that came too late to be heard, and a file whose data stops early, as the session notes
// them, pass on the status line.
TEST(AppPlayback, SoundStoredTooFarFromItsPictureAndAnEarlyEndAreSaid) {
    for (const char* note : {player::kSoundTooFarNote, player::kEndsEarlyNote}) {
        Played p(10);
        EXPECT_NE(p.app.ui.status, note);
        p.app.session->item()->borrow_mut()->notes.emplace_back(note);
        p.f.frame(p.app);
        EXPECT_EQ(p.app.ui.status, note);
    }
}

// Every sound track refused (AC-3, then PCM): beside the picture the line that stays names each;
// without one the item fails, and its card names each.
TEST(AppPlayback, EachRefusedSoundTrackIsNamed) {
    const std::string named = "his file's sound tracks are AC-3 (Dolby Digital) and PCM, which aren't supported yet. "
                              "Convert the audio to AAC, MP3, FLAC, Opus or Vorbis to hear it.";
    for (const bool picture : {true, false}) {
        SCOPED_TRACE(picture ? "with a picture" : "without");
        Fixture f;
        const std::filesystem::path file = f.file(picture ? "ac3_pcm.mkv" : "ac3_pcm.mka");
        testkit::run(std::string("ffmpeg -v error -y ") + (picture ? "-f lavfi -i testsrc2=size=64x64:rate=10:duration=3 " : "") +
                     "-f lavfi -i sine=f=440:d=3 -f lavfi -i sine=f=660:d=3 -map 0 -map 1 " + (picture ? "-map 2 " : "") +
                     "-c:v libx264 -pix_fmt yuv420p -c:a:0 ac3 -c:a:1 pcm_s16le '" + file.string() + "' 2>&1");
        ASSERT_TRUE(std::filesystem::exists(file));
        App app = make_app();
        f.play(app, file);
        ASSERT_TRUE(f.run_until(app, picture ? PlaybackState::Playing : PlaybackState::Failed));
        f.run(app, 300ms);
        ASSERT_EQ(app.view.audio_tracks.size(), 2u);
        EXPECT_TRUE(app.view.audio_tracks[0].refused && app.view.audio_tracks[1].refused);
        if (picture) EXPECT_EQ(app.view.sound_note, "No sound: t" + named + " The picture plays on.");
        else EXPECT_EQ(app.view.error, "T" + named);
    }
}

// A sound track this build refuses (PCM in Matroska) ahead of one it plays (Opus), with a
// picture and without: the item plays the Opus track and says the PCM one can't play, and the
// audio key steps over the refused track rather than choosing it again.
TEST(AppPlayback, ARefusedSoundTrackGivesWayToOneThatPlays) {
    for (const char* picture : {"-f lavfi -i testsrc2=size=64x64:rate=10:duration=3 ", ""}) {
        SCOPED_TRACE(picture);
        Fixture f;
        const std::filesystem::path file = f.file(*picture ? "two.mkv" : "two.mka");
        testkit::run(std::string("ffmpeg -v error -y ") + picture +
                     "-f lavfi -i sine=f=440:d=3 -f lavfi -i sine=f=660:d=3 -map 0 -map 1 " + (*picture ? "-map 2 " : "") +
                     "-c:v libx264 -pix_fmt yuv420p -c:a:0 pcm_s16le -c:a:1 libopus '" + file.string() + "' 2>&1");
        ASSERT_TRUE(std::filesystem::exists(file));
        App app = make_app();
        f.play(app, file);
        ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
        f.frame(app);
        ASSERT_EQ(app.view.audio_tracks.size(), 2u);
        const ui::TrackChoice pcm = app.view.audio_tracks[0], opus = app.view.audio_tracks[1];
        EXPECT_TRUE(pcm.refused);
        EXPECT_FALSE(opus.refused);
        EXPECT_EQ(app.view.current_audio_track, opus.id);
        EXPECT_EQ(app.view.sound_note, std::nullopt);
        EXPECT_EQ(app.ui.status, "Playing " + opus.label + ": the PCM sound track isn't supported yet.");
        EXPECT_GE(app.ui.status_deadline - f.us(), 5'000'000);  // long enough to read
        const int64_t before = app.position_at(f.us());
        f.run(app, 500ms);
        ASSERT_TRUE(app.session->audio_path);
        EXPECT_GT(app.session->audio_path->appended, 0u);  // the Opus track is heard
        for (int press = 0; press < 2; ++press) {
            app.run_command(*f.host, UiCommand::of(Command::NextAudioTrack), f.us());
            f.frame(app);
            EXPECT_EQ(app.view.current_audio_track, opus.id);
            EXPECT_EQ(app.ui.status, "Audio: " + opus.label);
        }
        EXPECT_GT(app.position_at(f.us()), before);
        EXPECT_EQ(app.view.state, PlaybackState::Playing);
    }
}

// A film muxed by mkvmerge with an English sound track and English and German subtitles: it
// leaves the Language element out where it is English, the format's default, so the tracks are
// named by the BCP 47 element it writes beside it (or by the default) as English, not by number.
TEST(AppPlayback, TracksMkvmergeMarksEnglishAreCalledEnglish) {
    Fixture f;
    const std::filesystem::path film = f.file("film.mkv"), muxed = f.file("muxed.mkv");
    const std::filesystem::path english = f.file("en.srt"), german = f.file("de.srt");
    std::ofstream(english) << "1\n00:00:00,000 --> 00:00:02,000\nHello\n";
    std::ofstream(german) << "1\n00:00:00,000 --> 00:00:02,000\nHallo\n";
    testkit::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x64:rate=10:duration=3 -f lavfi -i sine=f=440:d=3 "
                 "-c:v libx264 -pix_fmt yuv420p -c:a libopus '" + film.string() + "' 2>&1");
    testkit::run("mkvmerge -q -o '" + muxed.string() + "' --language 1:eng '" + film.string() + "' --language 0:eng '" +
                 english.string() + "' --language 0:ger '" + german.string() + "' 2>&1");
    ASSERT_TRUE(std::filesystem::exists(muxed));
    App app = make_app();
    f.play(app, muxed);
    ASSERT_TRUE(f.run_until(app, PlaybackState::Playing));
    f.frame(app);
    ASSERT_EQ(app.view.audio_tracks.size(), 1u);
    EXPECT_EQ(app.view.audio_tracks[0].label, "English (opus, mono)");
    for (const char* said : {"Subtitles: English", "Subtitles: German"}) {
        app.run_command(*f.host, UiCommand::of(Command::NextSubtitles), f.us());
        f.frame(app);
        EXPECT_EQ(app.ui.status, said);
    }
}

// a.wav playing, then (when named) an entry between, then b.wav in the queue. The entry between
// is the fixture of that name, or a file that is not there.
struct TwoSongs {
    Fixture f;
    App app = make_app();
    uint32_t b = 0;

    TwoSongs(double a_seconds, const char* between) {
        write_sine_wav(f.file("a.wav"), a_seconds);
        write_sine_wav(f.file("b.wav"), 1.0);
        f.play(app, f.file("a.wav"));
        if (between) {
            const auto path = std::filesystem::exists(data(between)) ? data(between) : f.file(between);
            app.queue.push(path.string(), between, std::nullopt);
        }
        b = app.queue.push(f.file("b.wav").string(), "b.wav", std::nullopt);
    }
    // Frames until b plays; true when it does and the status line says `says` (a skip told
    // before stays over the hand-over's message until it has had its time).
    bool hands_over_to_b(std::string_view says = "Now playing b.wav") {
        for (int i = 0; i < 150 && app.current_entry_id() != b; ++i) f.frame(app);
        return app.current_entry_id() == b && app.ui.status == says;
    }
};

TEST(AppPlayback, HandsOverToTheNextEntry) {
    TwoSongs q(1.0, "vanished.wav");
    ASSERT_TRUE(q.f.run_until(q.app, PlaybackState::Playing));
    // Less than 12 s left: the next entry is prepared; the vanished one leaves the queue with
    // a message, and the one after it is prepared instead.
    EXPECT_TRUE(q.app.ui.status->starts_with("Skipped vanished.wav. ")) << *q.app.ui.status;
    EXPECT_EQ(q.app.queue.entries().size(), 2u);
    q.f.frame(q.app);
    EXPECT_EQ(q.app.preloaded_for, q.b);
    const std::string skipped = q.app.ui.status.value_or("");
    EXPECT_TRUE(q.hands_over_to_b(skipped));
    EXPECT_EQ(q.app.open_name, "b.wav");
    EXPECT_EQ(q.app.view.title, "b.wav");
    EXPECT_EQ(q.app.resume_key, "resume:b.wav");
}

TEST(AppPlayback, AnEntryWithNothingToPlayIsSkippedWithItsReason) {
    TwoSongs q(1.0, "ac3.mka");
    ASSERT_TRUE(q.f.run_until(q.app, PlaybackState::Playing));
    // Prepared while a.wav plays, it fails as it loads: it leaves the queue with its reason, and
    // the one after it is prepared instead.
    const std::string skipped = "Skipped ac3.mka. " + user_message_for_error(core::DecodeError::unsupported("audio codec `ac3`"));
    for (int i = 0; i < 30 && q.app.ui.status != skipped; ++i) q.f.frame(q.app);
    EXPECT_EQ(q.app.ui.status, skipped);
    EXPECT_EQ(q.app.queue.entries().size(), 2u);
    EXPECT_TRUE(q.hands_over_to_b(skipped));
}

TEST(AppPlayback, ASeekThatDropsThePreparedEntryPreparesItAgain) {
    TwoSongs q(2.0, nullptr);
    ASSERT_TRUE(q.f.run_until(q.app, PlaybackState::Playing));
    for (int i = 0; i < 200 && !q.app.session->next_armed; ++i) q.f.frame(q.app);
    ASSERT_TRUE(q.app.session->next_armed);
    // A seek near the end drops the entry the session had lined up.
    q.app.session->seek(1'500'000);
    EXPECT_FALSE(q.app.session->preloaded);
    q.f.frame(q.app);
    EXPECT_TRUE(q.app.session->preloaded);
    EXPECT_EQ(q.app.preloaded_for, q.b);
    EXPECT_TRUE(q.hands_over_to_b());
}

}  // namespace
}  // namespace kwz::app
