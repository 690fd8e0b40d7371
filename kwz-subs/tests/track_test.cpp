/*
 * Checks how SubtitleTrack turns a stream description and its packets into timed cues. The helpers
 * build a stream, a track made from it and the packets to feed it; the packet tests push these in
 * and then read the cues the track holds. Order matters, because a track keeps state: a repeated
 * packet is matched against stored cues, and a later picture packet can shorten the cue before it.
 * Times are in microseconds, so 3 s is 3'000'000.
 */
#include <gtest/gtest.h>

#include "kwz-subs/src/track.h"
#include "kwz-subs/tests/pgs_builder.h"

namespace kwz::subs {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Puts the code it was given into the name, so a label shows whether the lookup ran and with which
// code.
std::string fake_language_name(std::string_view code) { return "name of " + std::string(code); }

core::StreamInfo stream(std::string codec, uint32_t id, std::optional<std::string> language = std::nullopt) {
    core::StreamInfo s;
    s.kind = core::TrackKind::Subtitle;
    s.codec = std::move(codec);
    s.track_id = id;
    s.language = std::move(language);
    return s;
}

// Only for codecs that from_stream accepts, since value() has no track to give for a refused one.
// The codec private bytes are set before the track is built because an ASS track takes its script
// from them.
SubtitleTrack track_for(std::string codec, std::string_view codec_private = {}) {
    auto s = stream(std::move(codec), 1);
    s.codec_private = bytes(codec_private);
    return std::move(SubtitleTrack::from_stream(s, 1, fake_language_name).value());
}

// A duration of 0, the default, stands for a packet that carries none; the track then picks the
// end itself.
core::Packet packet(Bytes data, int64_t pts, int64_t duration = 0) {
    core::Packet p;
    p.data = std::move(data);
    p.pts = pts;
    p.duration = duration;
    p.track_id = 1;
    return p;
}

// The size field is big-endian and counts its own four bytes and the four of the type, so `type`
// must have exactly four characters. For example, "payl" around "cut" is 3 + 8 = 11, written 0, 0,
// 0, 11.
Bytes box(std::string_view type, const Bytes& contents) {
    const uint32_t size = static_cast<uint32_t>(contents.size() + 8);
    Bytes b;
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(size >> shift));
    for (char c : type) b.push_back(static_cast<uint8_t>(c));
    for (uint8_t c : contents) b.push_back(c);
    return b;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    pgs_test::append(out, b);
    return out;
}

TEST(SubtitleTrack, FromStreamChoosesCodecAndLabel) {
    const struct {
        const char* codec;
        SubtitleCodecKind kind;
    } supported[] = {{"subrip", SubtitleCodecKind::Text},   {"webvtt", SubtitleCodecKind::Text},
                     {"mov_text", SubtitleCodecKind::MovText}, {"ass", SubtitleCodecKind::Ass},
                     {"hdmv_pgs", SubtitleCodecKind::Pgs}};
    for (const auto& c : supported)
        EXPECT_EQ(codec_kind(SubtitleTrack::from_stream(stream(c.codec, 3), 1, fake_language_name)->codec), c.kind);

    EXPECT_EQ(SubtitleTrack::from_stream(stream("dvd_subtitle", 4), 2, fake_language_name).error(),
              "subtitle track 4 (dvd_subtitle) is not supported");
    // Codec names are matched with their case, so "SUBRIP" is refused although "subrip" is
    // supported.
    EXPECT_FALSE(SubtitleTrack::from_stream(stream("SUBRIP", 4), 2, fake_language_name).has_value());

    const auto english = SubtitleTrack::from_stream(stream("subrip", 7, "eng"), 1, fake_language_name);
    EXPECT_EQ(english->label, "name of eng");
    EXPECT_EQ(english->language, "eng");
    EXPECT_EQ(english->track_id, 7u);
    EXPECT_FALSE(english->external);
    // Without a language the label is numbered by the second argument (2), not by the track id
    // (8).
    EXPECT_EQ(SubtitleTrack::from_stream(stream("subrip", 8), 2, fake_language_name)->label, "Subtitles 2");
    // "und" gets a numbered label too, but the language itself is kept as the stream gave it.
    const auto und = SubtitleTrack::from_stream(stream("subrip", 9, "und"), 3, fake_language_name);
    EXPECT_EQ(und->label, "Subtitles 3");
    EXPECT_EQ(und->language, "und");
    EXPECT_EQ(SubtitleTrack::from_stream(stream("subrip", 9, ""), 4, fake_language_name)->label, "Subtitles 4");

    const auto external = SubtitleTrack::external_file("film.srt", 268'435'456);
    EXPECT_EQ(codec_kind(external.codec), SubtitleCodecKind::External);
    EXPECT_TRUE(external.external);
    EXPECT_TRUE(external.cues.empty());
}

TEST(SubtitleTrack, TextPacketsBecomeCues) {
    SubtitleTrack track = track_for("subrip");
    // The packet holds a backslash and an N, the line break of ASS text, which becomes a real
    // newline.
    track.push_packet(packet(bytes("Line one\\NLine two"), 1'000'000, 500'000));
    // Override blocks in braces are dropped and a lower-case \n also breaks the line, while \h
    // stays as written.
    track.push_packet(packet(bytes("{\\i1}Hi{\\i0} a\\nb \\h"), 2'000'000, 0));
    // 0xFF cannot occur in UTF-8, so this packet adds no cue. The next one adds none either,
    // because nothing is left once its markup is removed; hence three cues from five packets.
    track.push_packet(packet(bytes("bad \xFF"), 3'000'000, 1));
    track.push_packet(packet(bytes("<b></b>"), 4'000'000, 1));
    // A negative duration counts as none. Adding 3 s to this start would overflow, so the end
    // stops at INT64_MAX.
    track.push_packet(packet(bytes("late"), INT64_MAX - 5, -1));
    const auto cues = track.cues.cues();
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text, "Line one\nLine two");
    EXPECT_EQ(cues[0].end, 1'500'000);
    EXPECT_EQ(cues[1].text, "Hi a\nb \\h");
    EXPECT_EQ(cues[1].end, 5'000'000);  // no duration: 3 s
    EXPECT_EQ(cues[2].end, INT64_MAX);
    // The same packet again (after a seek) is not stored twice.
    track.push_packet(packet(bytes("Line one\\NLine two"), 1'000'000, 500'000));
    EXPECT_EQ(track.cues.size(), 3u);
}

TEST(SubtitleTrack, MovTextSamplesCarryALengthPrefixedText) {
    SubtitleTrack track = track_for("mov_text");
    // The two-byte prefix covers only "Hello"; the bytes behind it are not text and are left out.
    track.push_packet(packet(concat({0, 5}, bytes("Hello<style record>")), 0, 1000));
    // A prefix of 50 with five bytes present takes those five instead of rejecting the sample.
    track.push_packet(packet(concat({0, 50}, bytes("short")), 1, 1000));
    // A zero length, a lone byte too short for the prefix and a broken UTF-8 sequence (0xC3 needs
    // a continuation byte, 0x28 is not one) each add no cue.
    track.push_packet(packet({0, 0}, 2, 1000));
    track.push_packet(packet({0}, 3, 1000));
    track.push_packet(packet(concat({0, 2}, {0xC3, 0x28}), 4, 1000));
    track.push_packet(packet(concat({0, 8}, bytes("a &amp; b")), 5, 1000));
    const auto cues = track.cues.cues();
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text, "Hello");
    EXPECT_EQ(cues[1].text, "short");
    EXPECT_EQ(cues[2].text, "a &");  // eight bytes "a &amp; ": decoded, then trimmed
}

TEST(SubtitleTrack, Mp4WebvttSamplesAreReadWhateverTheTextKind) {
    // Only the payl text reaches the cue, without its voice tag; iden and sttg are skipped. Two
    // vttc boxes in one sample share its time and so become one cue of two lines.
    const Bytes cue_one = box("vttc", concat(box("iden", bytes("id")), box("payl", bytes("<v Ann>first</v>"))));
    const Bytes cue_two = box("vttc", concat(box("sttg", bytes("line:0")), box("payl", bytes("second"))));
    for (const char* codec : {"webvtt", "mov_text", "subrip"}) {
        SubtitleTrack track = track_for(codec);
        track.push_packet(packet(concat(cue_one, cue_two), 0, 1000));
        // vtte marks a stretch without a cue, so the count stays at one.
        track.push_packet(packet(box("vtte", {}), 1000, 1000));
        ASSERT_EQ(track.cues.size(), 1u) << codec;
        EXPECT_EQ(track.cues.cues()[0].text, "first\nsecond");
    }
    // A box size past the end takes the rest; a bad size (below 8) too.
    Bytes overlong = box("vttc", box("payl", bytes("cut")));
    // The outer size was 11 + 8 = 19. Changing its lowest byte claims 200 bytes, far more than
    // there are.
    overlong[3] = 200;
    EXPECT_EQ(parse_mp4_webvtt_sample(overlong), "cut");
    Bytes tiny = box("vttc", box("payl", bytes("tiny")));
    tiny[3] = 4;
    EXPECT_EQ(parse_mp4_webvtt_sample(tiny), "tiny");
    EXPECT_EQ(parse_mp4_webvtt_sample(box("vttc", box("payl", {0xFF}))), std::nullopt);
    // Four bytes cannot hold the eight-byte box header, so this is not read as a sample.
    EXPECT_EQ(parse_mp4_webvtt_sample(bytes("vttc")), std::nullopt);
}

TEST(SubtitleTrack, AssEventsUseTheTrackScript) {
    SubtitleTrack track = track_for("ass",
                                    "[Script Info]\nPlayResX: 640\nPlayResY: 480\n[V4+ Styles]\n"
                                    "Format: Name, Alignment\nStyle: Top,8\n");
    // Eight commas come before the text, and commas after them belong to it, so "Hello, world"
    // stays whole.
    track.push_packet(packet(bytes("1,0,Top,,0,0,0,,Hello, {\\b1}world"), 2'000'000, 0));
    // Ends after seven fields and so has no text field, which adds no cue.
    track.push_packet(packet(bytes("2,0,Top,,0,0,0"), 3'000'000, 1000));
    ASSERT_EQ(track.cues.size(), 1u);
    const Cue& cue = track.cues.cues()[0];
    EXPECT_EQ(cue.text, "Hello, world");
    EXPECT_EQ(cue.end, 5'000'000);
    EXPECT_EQ(cue.style->alignment, 8);
    EXPECT_EQ(cue.style->play_res_x, 640);
    // The bold override splits the line into two runs, "Hello, " and "world".
    EXPECT_EQ(cue.style->lines.at(0).size(), 2u);
}

TEST(SubtitleTrack, PgsDisplaysBecomePictureCuesEndedByTheNext) {
    using namespace pgs_test;
    SubtitleTrack track = track_for("hdmv_pgs");
    const Bytes picture = join({composition(1920, 1080, {{1, 0, 0, std::nullopt}}), grey_palette(),
                                object(1, 1, 1, {0x01, 0x00, 0x00}), end_of_set()});
    // A composition without objects shows nothing: it can end the cue before it but adds none.
    const Bytes clear = join({composition(1920, 1080, {}), end_of_set()});
    track.push_packet(packet(picture, 1'000'000));
    track.push_packet(packet(picture, 1'000'000));  // repeated after a seek: stored once
    ASSERT_EQ(track.cues.size(), 1u);
    // With neither a duration nor a following display, the end is 60 s after the start: 1'000'000
    // + 60'000'000.
    EXPECT_EQ(track.cues.cues()[0].end, 61'000'000);
    EXPECT_TRUE(track.cues.cues()[0].text.empty());
    ASSERT_TRUE(track.cues.cues()[0].bitmap);
    EXPECT_EQ(track.cues.cues()[0].bitmap->canvas_width, 1920u);

    track.push_packet(packet(Bytes{0x16, 0x00}, 1'500'000));  // too short to hold a segment: ends nothing
    EXPECT_EQ(track.cues.cues()[0].end, 61'000'000);
    track.push_packet(packet(clear, 1'000'000));  // a clear at the same start ends nothing
    EXPECT_EQ(track.cues.cues()[0].end, 61'000'000);
    // Does two things: its start cuts the open cue to 4'000'000, and its own duration gives an end
    // of 6'000'000.
    track.push_packet(packet(picture, 4'000'000, 2'000'000));
    EXPECT_EQ(track.cues.cues()[0].end, 4'000'000);
    EXPECT_EQ(track.cues.cues()[1].end, 6'000'000);
    // A clear also shortens an end that came from a duration, here from 6'000'000 to 5'000'000.
    track.push_packet(packet(clear, 5'000'000));
    EXPECT_EQ(track.cues.cues()[1].end, 5'000'000);
    EXPECT_EQ(track.cues.size(), 2u);
    // Two stored 1 x 1 pictures at four bytes a pixel; the repeated packet was not counted.
    EXPECT_EQ(track.picture_bytes, 8u);
}

TEST(SubtitleTrack, PicturesBeyondTheByteBudgetAreDropped) {
    using namespace pgs_test;
    SubtitleTrack track = track_for("hdmv_pgs");
    track.picture_budget = 3 * 64 * 64 * 4;  // three 64 x 64 pictures
    // The cost is that of the full picture, 64 * 64 * 4 = 16'384 bytes, however little run data
    // codes it.
    const Bytes picture = join({composition(1920, 1080, {{1, 0, 0, std::nullopt}}), grey_palette(),
                                object(1, 64, 64, {0x01}), end_of_set()});
    for (int64_t i = 0; i < 5; ++i) track.push_packet(packet(picture, i * 1'000'000));
    ASSERT_EQ(track.cues.size(), 3u);
    // The third picture fills the budget exactly and is still kept; the fourth, at 3'000'000, is
    // the first one dropped.
    EXPECT_EQ(track.picture_bytes, track.picture_budget);
    // A dropped picture still ends the one before it.
    EXPECT_EQ(track.cues.cues()[2].end, 3'000'000);
}

}  // namespace
}  // namespace kwz::subs
