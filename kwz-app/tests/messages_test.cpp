/*
 * Compares whole messages, word for word, with tables of inputs, for items that cannot be played
 * and for those that play without their picture or sound. The kind of an error and keywords in its
 * text choose the sentence, and codec ids are turned into readable names that the sentences embed.
 * The same names and advice serve single errors, notes about refused streams and the combined
 * message for several sound tracks. Because the comparison is exact, any change of wording in the
 * messages has to be made in these tables too.
 */
#include <gtest/gtest.h>

#include "kwz-app/src/messages.h"

namespace kwz::app {
namespace {

using core::DecodeError;

// The id is read from between the backquotes, and a bracketed part with a colon is split into who
// refused and why: "[Media Foundation: no decoder installed]" becomes "Media Foundation can't
// decode it here: no decoder installed". Without a colon the brackets are ignored and the general
// codec sentence is used.
TEST(UserMessages, ErrorsByKindAndKeyword) {
    const struct {
        // The function that builds the error sets its kind, and the kind picks the group of rules
        // before any keyword counts. "bad box size" made as invalid is reported as damage, while
        // "bad" made as a host error is reported as a failed read.
        DecodeError error;
        // The order of the keyword tests shows here: "bit depth above 8 or lossless coding" holds
        // both phrases and must get the bit depth answer, so that test has to win over the
        // lossless one. Text from the error is quoted back with its own capitals, as in
        // "Permission DENIED", even though it is matched without regard to case.
        std::string expected;
    } cases[] = {
        {DecodeError::unexpected_end(),
         "This file ends too early, so it can't be played all the way. If you downloaded it, download it again; if "
         "it came from a drive or a share, check that the copy finished."},
        {DecodeError::invalid("bad box size"),
         "This file looks damaged (bad box size). Try another copy of it; if it plays elsewhere, tell us which app "
         "and we'll look."},
        {DecodeError::unsupported("video codec `hevc` [Media Foundation: no decoder installed]"),
         "This video is HEVC (H.265), and Media Foundation can't decode it here: no decoder installed. Convert it to "
         "H.264, VP9 or AV1, or try the desktop app."},
        // The prefix test runs on the lower-cased text; the id keeps its case.
        // The advice never names the codec the file is already in.
        {DecodeError::unsupported("Video Codec `vp9`"),
         "This video is VP9, which this build of Sonderquay doesn't play. Convert it to H.264 or AV1 in an MP4, MKV "
         "or WebM file."},
        {DecodeError::unsupported("video codec `x` [no colon]"),
         "This video is an unknown codec, which this build of Sonderquay doesn't play. Convert it to H.264, VP9 or "
         "AV1 in an MP4, MKV or WebM file."},
        {DecodeError::unsupported("video codec `h264` [Media Foundation: no decoder]"),
         "This video is H.264, and Media Foundation can't decode it here: no decoder. Convert it to VP9 or AV1, or "
         "try the desktop app."},
        {DecodeError::unsupported("audio codec `ac3`"),
         "This audio is AC-3 (Dolby Digital), which Sonderquay can't play yet. Convert it to AAC, MP3, FLAC, Opus or "
         "Vorbis."},
        {DecodeError::unsupported("audio codec `A_AAC`"),
         "This audio is an unknown codec, which Sonderquay can't play yet. Convert it to AAC, MP3, FLAC, Opus or "
         "Vorbis."},
        {DecodeError::unsupported("audio codec `mp4a`"),
         "This audio is AAC, which Sonderquay can't play yet. Convert it to MP3, FLAC, Opus or Vorbis."},
        // Ten bytes with a quoted id never reach the codec rules.
        {DecodeError::unsupported("video `x` "),
         "Sonderquay can't play this yet (video `x` ). If you can, convert it to MP4 with H.264 and AAC."},
        {DecodeError::unsupported("no audio frames in track"),
         "There is no sound in this file to play. If it should have some, it may be damaged or in a format "
         "Sonderquay doesn't read."},
        // The decoders' refusals of high bit depths and of 8-bit lossless coding.
        {DecodeError::unsupported("bit depth above 8 or lossless coding"),
         "This video uses more than 8 bits per colour in a way Sonderquay can't decode yet. Re-encode it as 8-bit "
         "H.264, VP9 or AV1."},
        {DecodeError::unsupported("lossless coding"),
         "This video is coded losslessly, which Sonderquay can't decode yet. Re-encode it as ordinary (lossy) H.264, "
         "VP9 or AV1."},
        {DecodeError::unsupported("interlaced 4:2:2 stream"),
         "This video is interlaced, which isn't supported yet. De-interlace it when you convert it to H.264."},
        {DecodeError::unsupported("more than 2 channels"),
         "This sound has more channels than Sonderquay plays (stereo or mono). Mix it down to stereo."},
        {DecodeError::unsupported("unrecognised container"),
         "Sonderquay doesn't recognise this file. It plays MP4, MKV, WebM, MP3, FLAC, Ogg (Opus and Vorbis), WAV and "
         "AAC; convert it, or check that it isn't damaged or still downloading."},
        {DecodeError::host("Permission DENIED"),
         "Sonderquay isn't allowed to read this file (Permission DENIED). Check the file's permissions, or pick the "
         "folder again so access is granted."},
        {DecodeError::host("/a.mp3: No such file or directory"),
         "This file isn't there any more (/a.mp3: No such file or directory). It may have been moved, renamed or "
         "deleted, or its drive isn't connected."},
        {DecodeError::host("/a.mp3: it is a named pipe, not a file"),
         "This isn't a file Sonderquay can read (/a.mp3: it is a named pipe, not a file). It reads ordinary files only, "
         "never pipes, sockets or devices."},
        {DecodeError::host("disk full"),
         "There's no room left to save that (disk full). Free some space on this device, then try again."},
        {DecodeError::host("connection reset"),
         "The network let us down (connection reset). Check your connection and try again."},
        {DecodeError::host("bad"),
         "Couldn't read the file (bad). Check that it's still there and that you can open it in another app, then try "
         "again."},
    };
    // The error text is printed on a failure to tell which row it was, as the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(user_message_for_error(c.error), c.expected) << c.error.text;
}

TEST(UserMessages, CouldntOpenNamesTheFile) {
    const auto error = DecodeError::host("bad");
    // The expected text is built from the plain error message, so this checks only the opening
    // that is put in front of it; the wording of the error itself is covered by the table above.
    EXPECT_EQ(messages::couldnt_open("a.mp3", error), "Couldn't open a.mp3. " + user_message_for_error(error));
    EXPECT_EQ(messages::couldnt_open("", error), "Couldn't open that. " + user_message_for_error(error));
}

TEST(UserMessages, StreamNotes) {
    // A note carries the codec id in parentheses and the reason after the colon, sometimes with
    // "unsupported:" in front. A reason that merely names the codec means it isn't played at all,
    // while one about a profile means that this stream's features were refused, so the two hevc
    // rows get different sentences.
    const struct {
        std::string note;
        // The advice depends on the reason as well as the codec: H.264 refused by Media Foundation
        // is sent to AV1 alone, but H.264 refused for its bit depth or lossless coding may stay
        // H.264 if it is re-encoded.
        std::string expected;
    } pictures[] = {
        {"video disabled (hevc): video codec `hevc` [Media Foundation: no decoder]",
         "No picture: this video is HEVC (H.265), and Media Foundation can't decode it here: no decoder. Convert it "
         "to H.264 or AV1 to watch it here."},
        {"video disabled (h264): video codec `h264` [Media Foundation: no decoder]",
         "No picture: this video is H.264, and Media Foundation can't decode it here: no decoder. Convert it to AV1 to "
         "watch it here."},
        // 10-bit H.264 as the session notes it where no hardware decoder stands behind ours.
        {"video disabled (h264): unsupported: bit depth above 8 or lossless coding",
         "No picture: this video is 10-bit H.264, which this build of Sonderquay doesn't play. Re-encode it as 8-bit "
         "H.264 (or AV1) to watch it."},
        // 8-bit lossless H.264 (High 4:4:4 Predictive coding 4:2:0) is no 10-bit video.
        {"video disabled (h264): unsupported: lossless coding",
         "No picture: this video is lossless H.264, which this build of Sonderquay doesn't play. Re-encode it as "
         "ordinary (lossy) H.264 (or AV1) to watch it."},
        {"video disabled (V_MPEG2): unsupported: video codec `V_MPEG2`",
         "No picture: this video is MPEG-2, which this build of Sonderquay doesn't play. Convert it to H.264, VP9 or "
         "AV1 in an MP4, MKV or WebM file to watch it."},
        {"video disabled (mp4v): unsupported: video codec `mp4v`",
         "No picture: this video is MPEG-4 Part 2, which this build of Sonderquay doesn't play. Convert it to H.264, "
         "VP9 or AV1 in an MP4, MKV or WebM file to watch it."},
        // A decoder we have that refused this stream's features.
        {"video disabled (hevc): unsupported: HEVC profile other than Main and Main 10",
         "No picture: this HEVC (H.265) video uses features this build of Sonderquay doesn't play. Convert it to "
         "H.264, VP9 or AV1 to watch it."},
        {"video disabled (vp9): unsupported: VP9 profiles 1 and 3 (4:2:2, 4:4:0, 4:4:4) and 12-bit",
         "No picture: this VP9 video uses a colour layout (4:2:2 or 4:4:4) that isn't supported yet. Convert it to "
         "4:2:0 to watch it."},
        {"video disabled (h264): slice groups",
         "No picture: this H.264 video uses an old coding tool (FMO, SP/SI or data partitioning) that isn't "
         "supported. Convert it to a modern H.264 file."},
        // Without parentheses the codec is unknown and the whole note is the detail.
        {"picture of 9000x9000",
         "No picture: this video is bigger than Sonderquay can decode. Scale it down (4K or smaller) to watch it."},
        {"video disabled: odd",
         "No picture: this video is an unknown codec, which this build of Sonderquay doesn't play. Convert it to "
         "H.264, VP9 or AV1 in an MP4, MKV or WebM file to watch it."},
    };
    // The closing sentence is the same for each note, so it is added here and left out of the
    // rows.
    for (const auto& c : pictures) EXPECT_EQ(messages::no_picture_message(c.note), c.expected + " The sound plays on.");

    // The notes of every refused sound track: each track is named, a codec once.
    const struct {
        // One note for each refused track. Codecs refused outright are joined in one clause with
        // repeats removed, so two ac3 notes and one PCM note give "AC-3 (Dolby Digital) and PCM"
        // with a plural verb. A track refused for its channel count gets a clause of its own.
        std::vector<std::string> notes;
        // A codec refused outright is left out of the formats suggested, but one refused only for
        // its channels stays in. With AAC and an 8-channel Opus track the list is therefore MP3,
        // FLAC, Opus or Vorbis, as Opus in stereo would play.
        std::string expected;
    } sounds[] = {
        {{"audio disabled (opus): 8 channels"},
         "No sound: this Opus audio has more channels than Sonderquay plays (stereo or mono). Convert the audio to AAC, "
         "MP3, FLAC, Opus or Vorbis to hear it."},
        {{"audio disabled (A_DTS/LOSSLESS): unsupported"},
         "No sound: this file's audio is DTS, which isn't supported yet. Convert the audio to AAC, MP3, FLAC, Opus or "
         "Vorbis to hear it."},
        {{"audio disabled (aac): unsupported: AAC object type 42"},
         "No sound: this file's audio is AAC, which isn't supported yet. Convert the audio to MP3, FLAC, Opus or Vorbis "
         "to hear it."},
        {{"audio disabled (ac3): unsupported: audio codec `ac3`", "audio disabled (ac3): unsupported: audio codec `ac3`",
          "audio disabled (A_PCM/INT/LIT): unsupported: audio codec `A_PCM/INT/LIT`"},
         "No sound: this file's sound tracks are AC-3 (Dolby Digital) and PCM, which aren't supported yet. Convert the "
         "audio to AAC, MP3, FLAC, Opus or Vorbis to hear it."},
        {{"audio disabled (aac): unsupported: AAC object type 42", "audio disabled (opus): 8 channels"},
         "No sound: this file's audio is AAC, which isn't supported yet, and its Opus audio has more channels than "
         "Sonderquay plays (stereo or mono). Convert the audio to MP3, FLAC, Opus or Vorbis to hear it."},
    };
    for (const auto& c : sounds) EXPECT_EQ(messages::no_sound_message(c.notes), c.expected + " The picture plays on.");

    // The error of an item whose every sound track was refused, the last refusal its error: each
    // track is named; a lone one is said as the error alone is.
    const std::string ac3 = "audio disabled (ac3): unsupported: audio codec `ac3`";
    const struct {
        // The refusals before the last one. The last is passed separately as a codec and an error,
        // and counts as one more track: a note for ac3 with a PCM error names both.
        std::vector<std::string> notes;
        // Needed beside the error because its text does not always quote an id: the row about Opus
        // channels has none between backquotes.
        std::string codec;
        core::DecodeError error;
        // With no earlier notes the result has the same wording as the error alone, "This audio is
        // PCM". With some, it takes the form used for the notes, but without "No sound:" in front.
        std::string expected;
    } errors[] = {
        {{}, "A_PCM/INT/LIT", core::DecodeError::unsupported("audio codec `A_PCM/INT/LIT`"),
         "This audio is PCM, which Sonderquay can't play yet. Convert it to AAC, MP3, FLAC, Opus or Vorbis."},
        {{ac3}, "A_PCM/INT/LIT", core::DecodeError::unsupported("audio codec `A_PCM/INT/LIT`"),
         "This file's sound tracks are AC-3 (Dolby Digital) and PCM, which aren't supported yet. Convert the audio to "
         "AAC, MP3, FLAC, Opus or Vorbis to hear it."},
        {{ac3}, "opus", core::DecodeError::unsupported("Opus multistream / more than 2 channels"),
         "This file's audio is AC-3 (Dolby Digital), which isn't supported yet, and its Opus audio has more channels "
         "than Sonderquay plays (stereo or mono). Convert the audio to AAC, MP3, FLAC, Opus or Vorbis to hear it."},
    };
    // Nothing is added to the expected text here, since no other stream is said to play on.
    for (const auto& c : errors) EXPECT_EQ(messages::no_sound_error(c.notes, c.codec, c.error), c.expected);
}

// An id that isn't recognised gives "an unknown codec" and is never passed through to the reader.
// The text after a shared beginning can decide the name: mp4a alone is AAC in the error table
// above, mp4a-a5 is AC-3 and mp4a-05 is unknown, so matching on the first four letters would be
// wrong. Others keep their name with a longer ending, as A_DTS/EXPRESS does.
TEST(UserMessages, CodecNamesNeverShowRawIds) {
    // Ids as the demuxers hand them out: short names, MP4 sample entries and object types,
    // Matroska codec ids.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"avc1", "H.264"},
        {"avc2", "H.264"},
        {"hvc1", "HEVC (H.265)"},
        {"dvhe", "Dolby Vision"},
        {"mpeg2video", "MPEG-2"},
        {"V_MPEG2", "MPEG-2"},
        {"xdv7", "MPEG-2"},
        {"V_MPEG1", "MPEG-1"},
        {"V_MPEG4/ISO/ASP", "MPEG-4 Part 2"},
        {"vc-1", "VC-1"},
        {"V_THEORA", "Theora"},
        {"apcn", "ProRes"},
        {"V_PRORES", "ProRes"},
        {"V_REAL/RV40", "RealVideo"},
        {"mjpa", "Motion JPEG"},
        {"s263", "H.263"},
        {"V_MS/VFW/FOURCC", "an unknown codec"},
        {"wmav2", "WMA"},
        {"pcm_s24le", "PCM"},
        {"A_PCM/INT/LIT", "PCM"},
        {"sowt", "PCM"},
        {"mp2", "MP2"},
        {"mp4a-a5", "AC-3 (Dolby Digital)"},
        {"A_AC3/BSID9", "AC-3 (Dolby Digital)"},
        {"A_DTS/EXPRESS", "DTS"},
        {"A_TRUEHD", "Dolby TrueHD"},
        {"mp4a-05", "an unknown codec"},
        {"samr", "AMR"},
        {"HEVC", "an unknown codec"},  // the comparison is exact
        {"", "an unknown codec"},
    };
    // The id is printed on a failure, because many rows share a name and the name alone would not
    // tell them apart.
    for (const auto& [id, name] : cases) EXPECT_EQ(messages::codec_name(id), name) << id;
}

TEST(UserMessages, DurationLabels) {
    // The argument is in whole seconds, unlike the microseconds used for media positions. 59 is
    // the last value shown as seconds; from 60 the label changes to minutes.
    EXPECT_EQ(messages::duration_label(59), "59 s");
    EXPECT_EQ(messages::duration_label(60), "1 min");
    // Minutes are rounded down and the rest is dropped: 90 / 60 gives 1, not 2.
    EXPECT_EQ(messages::duration_label(90), "1 min");
    EXPECT_EQ(messages::duration_label(600), "10 min");
}

}  // namespace
}  // namespace kwz::app
