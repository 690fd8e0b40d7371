/*
 * Turns errors and the notes about refused streams into sentences that tell the user what is wrong
 * and what to do about it. An error is sorted by its kind first; unsupported and host errors are
 * then told apart by key phrases searched in a lower-cased copy of their text, where the first
 * match wins, so the order of the checks decides the result. A note carries a codec id in round
 * brackets and a reason after it, which small helpers cut out. Ids become common names through one
 * table, and the advice compares those names with its conversion targets to leave out what the
 * file already is.
 */
#include "kwz-app/src/messages.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kwz::app {

core::DecodeError as_decode_error(const demux::DemuxError& error) {
    // The kind is carried over by its number alone, so both enums must give the same value to the
    // same kind; a kind added or moved in one has to change in the other too.
    return {static_cast<core::DecodeError::Kind>(static_cast<uint8_t>(error.kind)), error.text};
}

namespace {

using Kind = core::DecodeError::Kind;

// The name of every codec id not in the table, the empty id included: raw ids mean nothing
// to a user.
constexpr std::string_view unknown_codec = "an unknown codec";

// Full Unicode lower case; keyword tests run on it while extracted parts keep their case.
std::string lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

using Words = std::initializer_list<std::string_view>;

template <class Range>
bool contains_any(std::string_view text, const Range& words) {
    // The search is by plain substring and case-sensitive, so the words must be written in lower
    // case to match a lowered text, and a word also matches inside a longer one.
    for (std::string_view w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// The text after the first `open` and before the first `close` that follows it.
std::optional<std::string_view> between(std::string_view text, char open, char close) {
    const size_t start = text.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    // The search starts one past the opening mark, so the same character can serve as both marks,
    // as with the backticks around a codec id. An empty pair such as "()" gives an empty view, not
    // nullopt. The view points into the caller's text.
    const size_t end = text.find(close, start + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(start + 1, end - start - 1);
}

// The reason after "): ", or the whole note.
std::string_view detail(std::string_view text) {
    // For "video (hevc): no decoder" this gives "no decoder"; the 3 skips the bracket, the colon
    // and the space.
    const size_t at = text.find("): ");
    return at == std::string_view::npos ? text : text.substr(at + 3);
}

// A bracketed "[decoder: reason]" part, split at its first ": ".
std::optional<std::pair<std::string_view, std::string_view>> decoder_and_reason(std::string_view text) {
    const auto inside = between(text, '[', ']');
    if (!inside) return std::nullopt;
    // A colon without a space after it does not split, so "[a:b: c]" gives "a:b" and "c". Without
    // any ": " the part counts as absent, and the callers go on to their other sentences.
    const size_t colon = inside->find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair(inside->substr(0, colon), inside->substr(colon + 2));
}

// The parts are only viewed, so strings made within the call's own argument list live long enough
// to be copied here.
std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

// What a file is best converted to.
constexpr std::string_view video_targets[] = {"H.264", "VP9", "AV1"};
constexpr std::string_view watch_here_targets[] = {"H.264", "AV1"};
// Each target must be spelled just as codec_name returns it, since targets_other_than compares
// whole names; a different spelling would advise converting a file to the codec it already has.
constexpr std::string_view audio_targets[] = {"AAC", "MP3", "FLAC", "Opus", "Vorbis"};

// "A", "A and B", "A, B and C" (or "A, B or C" with " or " last).
template <class Range>
std::string listed(const Range& items, std::string_view last) {
    std::string out;
    const size_t count = std::ranges::size(items);
    size_t i = 0;
    for (std::string_view item : items) {
        // Only the separator before the final item is `last`: three items give ", " and then
        // `last`, two give `last` alone, one gives none, and an empty range gives an empty string.
        if (i > 0) out += i + 1 == count ? last : ", ";
        out += item;
        ++i;
    }
    return out;
}

// "A, B or C" of the targets, leaving out the codecs the streams are already in.
std::string targets_other_than(std::span<const std::string> names, std::span<const std::string_view> targets) {
    // With "VP9" among the names, the video targets become "H.264 or AV1". A name that is no
    // target, such as the one for an unknown codec, leaves the list whole.
    std::vector<std::string_view> kept;
    for (std::string_view target : targets)
        if (std::ranges::find(names, target) == names.end()) kept.push_back(target);
    return listed(kept, " or ");
}
std::string targets_other_than(std::string_view name, std::span<const std::string_view> targets) {
    // The span needs a std::string to point at, so the name is copied into a local that outlives
    // the call.
    const std::string one(name);
    return targets_other_than(std::span(&one, 1), targets);
}

// The sentences of an unsupported codec, or none when the text does not name one.
std::optional<std::string> unsupported_codec(std::string_view text, std::string_view lowered) {
    // The id is taken from the original text, as the name table is case-sensitive and "V_VP9" in
    // lower case would not be found. Both openings tested below are 11 characters long, so a
    // shorter text can match neither.
    const auto id = between(text, '`', '`');
    if (!id || lowered.size() < 11) return std::nullopt;
    const std::string name = messages::codec_name(*id);
    if (lowered.starts_with("video codec")) {
        // Worked out once for both video sentences: a decoder that gives its own reason in square
        // brackets is quoted, otherwise the codec as a whole is said not to play.
        const std::string others = targets_other_than(name, video_targets);
        if (const auto dr = decoder_and_reason(text))
            return concat({"This video is ", name, ", and ", dr->first, " can't decode it here: ", dr->second,
                           ". Convert it to ", others, ", or try the desktop app."});
        return concat({"This video is ", name, ", which this build of Sonderquay doesn't play. Convert it to ", others,
                       " in an MP4, MKV or WebM file."});
    }
    if (lowered.starts_with("audio codec"))
        return concat({"This audio is ", name, ", which Sonderquay can't play yet. Convert it to ",
                       targets_other_than(name, audio_targets), "."});
    // An id in backticks under some other opening is not taken for a refused codec; the caller
    // goes on to its keyword rules.
    return std::nullopt;
}

// One match among `words` is enough to choose `message`. The words are compared with lowered text,
// so they have to be lower case themselves.
struct Rule {
    std::vector<std::string_view> words;
    std::string_view message;
};

std::string unsupported_message(std::string_view text) {
    const std::string lowered = lower(text);
    // A named codec comes before the keyword rules: "Video codec `hevc`, bit depth 10" is answered
    // with the HEVC sentence, not the one about bit depth.
    if (auto codec = unsupported_codec(text, lowered)) return *codec;
    // Static, so the vectors inside are built at the first call and kept for later ones.
    static const Rule rules[] = {
        {{"no video stream"},
         "There is no picture in this file to play. If it should have one, it may be damaged or in a format "
         "Sonderquay doesn't read."},
        {{"no audio stream", "no audio frames"},
         "There is no sound in this file to play. If it should have some, it may be damaged or in a format "
         "Sonderquay doesn't read."},
        {{"not an mp4", "not a matroska", "unrecognised container"},
         "Sonderquay doesn't recognise this file. It plays MP4, MKV, WebM, MP3, FLAC, Ogg (Opus and Vorbis), WAV "
         "and AAC; convert it, or check that it isn't damaged or still downloading."},
        {{"fragmented file with a random access index"},
         "This MP4 is a fragmented file with an index Sonderquay can't read yet. Re-save it with ffmpeg "
         "(`-movflags +faststart`) to play it."},
        {{"bit depth"},
         "This video uses more than 8 bits per colour in a way Sonderquay can't decode yet. Re-encode it as 8-bit "
         "H.264, VP9 or AV1."},
        {{"lossless"},
         "This video is coded losslessly, which Sonderquay can't decode yet. Re-encode it as ordinary (lossy) H.264, "
         "VP9 or AV1."},
        {{"interlaced"},
         "This video is interlaced, which isn't supported yet. De-interlace it when you convert it to H.264."},
        {{"chroma", "4:2:2", "4:4:4"},
         "This video uses a colour layout (4:2:2 or 4:4:4) that isn't supported yet. Convert it to 4:2:0."},
        {{"channels"}, "This sound has more channels than Sonderquay plays (stereo or mono). Mix it down to stereo."},
        {{"picture too large", "size limit"},
         "This picture is bigger than Sonderquay can decode. Scale the video down (4K or smaller)."},
    };
    // The order of the table settles texts that fit several rules: "bit depth 10, chroma 4:2:2"
    // gets the bit depth advice because that rule stands before the one for chroma. A new rule
    // with broad words belongs below the narrower ones.
    for (const auto& rule : rules)
        if (contains_any(lowered, rule.words)) return std::string(rule.message);
    // Nothing matched, so the text is quoted in its original case rather than from the lowered
    // copy.
    return concat({"Sonderquay can't play this yet (", text, "). If you can, convert it to MP4 with H.264 and AAC."});
}

std::string host_message(std::string_view text) {
    const std::string lowered = lower(text);
    // Puts the host's own text, case kept, between the two halves of a sentence, so the user still
    // sees the exact cause.
    auto with_text = [&](std::string_view head, std::string_view tail) { return concat({head, text, tail}); };
    if (contains_any(lowered, Words{"permission", "denied", "not allowed"}))
        return with_text("Sonderquay isn't allowed to read this file (",
                         "). Check the file's permissions, or pick the folder again so access is granted.");
    // The checks run from top to bottom and the first that matches answers.
    if (contains_any(lowered, Words{"not a file"}))
        return with_text("This isn't a file Sonderquay can read (",
                         "). It reads ordinary files only, never pipes, sockets or devices.");
    // "Network path not found" is answered here as a missing file, because this test comes before
    // the one for "network".
    if (contains_any(lowered, Words{"not found", "no such file"}))
        return with_text("This file isn't there any more (",
                         "). It may have been moved, renamed or deleted, or its drive isn't connected.");
    if (contains_any(lowered, Words{"no space", "quota", "storage full", "disk full"}))
        return with_text("There's no room left to save that (", "). Free some space on this device, then try again.");
    if (contains_any(lowered, Words{"network", "offline", "timed out", "connection"}))
        return with_text("The network let us down (", "). Check your connection and try again.");
    // The fallback for a host text without a known phrase; it promises no cause and only suggests
    // what to try.
    return with_text("Couldn't read the file (",
                     "). Check that it's still there and that you can open it in another app, then try again.");
}

}  // namespace

// The cases sit in a switch without a default, so a compiler that warns about unhandled
// enumerators can point out a kind added later.
std::string user_message_for_error(const core::DecodeError& error) {
    switch (error.kind) {
    case Kind::UnexpectedEnd:
        return "This file ends too early, so it can't be played all the way. If you downloaded it, download it "
               "again; if it came from a drive or a share, check that the copy finished.";
    case Kind::InvalidData:
        return concat({"This file looks damaged (", error.text,
                       "). Try another copy of it; if it plays elsewhere, tell us which app and we'll look."});
    case Kind::Unsupported:
        return unsupported_message(error.text);
    // Host leaves the switch for the shared return below, which also answers a value that matches
    // no enumerator.
    case Kind::Host:
        break;
    }
    return host_message(error.text);
}

namespace messages {

std::string couldnt_open(std::string_view name, const core::DecodeError& error) {
    const std::string message = user_message_for_error(error);
    // Without a name the sentence says "that", which avoids a gap before the full stop.
    if (name.empty()) return "Couldn't open that. " + message;
    return concat({"Couldn't open ", name, ". ", message});
}

std::string no_picture_message(std::string_view note) {
    // A note without brackets gives an empty id, which codec_name turns into the unknown codec, so
    // the sentence still reads well.
    const std::string_view codec = between(note, '(', ')').value_or("");
    const std::string name = codec_name(codec);
    const std::string_view rest = detail(note);
    // The keywords are searched in the reason only, so the codec id in the brackets can't set one
    // off. If the note has no "): ", the reason is the whole note.
    const std::string lowered = lower(rest);
    // A lambda, so that each branch can return its own sentence while the closing words about the
    // sound are added in one place.
    auto sentence = [&]() -> std::string {
        if (const auto dr = decoder_and_reason(rest))
            return concat({"No picture: this video is ", name, ", and ", dr->first, " can't decode it here: ",
                           dr->second, ". Convert it to ", targets_other_than(name, watch_here_targets),
                           " to watch it here."});
        // Narrower phrases than in unsupported_message: "bit depth 10" matches here, while "bit
        // depth 12" alone goes on to the tests below.
        if (contains_any(lowered, Words{"bit depth above 8", "10-bit", "bit depth 10"}))
            return concat({"No picture: this video is 10-bit ", name,
                           ", which this build of Sonderquay doesn't play. Re-encode it as 8-bit ", name,
                           " (or AV1) to watch it."});
        if (contains_any(lowered, Words{"lossless"}))
            return concat({"No picture: this video is lossless ", name,
                           ", which this build of Sonderquay doesn't play. Re-encode it as ordinary (lossy) ", name,
                           " (or AV1) to watch it."});
        if (contains_any(lowered, Words{"interlaced"}))
            return "No picture: this video is interlaced, which isn't supported yet. De-interlace it when you "
                   "convert it to H.264.";
        if (contains_any(lowered, Words{"chroma format", "4:2:2", "4:4:4"}))
            return concat({"No picture: this ", name,
                           " video uses a colour layout (4:2:2 or 4:4:4) that isn't supported yet. Convert it to "
                           "4:2:0 to watch it."});
        if (contains_any(lowered, Words{"picture too large", "size limit", "picture of"}))
            return "No picture: this video is bigger than Sonderquay can decode. Scale it down (4K or smaller) to "
                   "watch it.";
        if (contains_any(lowered, Words{"slice groups", "sp/si", "data partitioning"}))
            return concat({"No picture: this ", name,
                           " video uses an old coding tool (FMO, SP/SI or data partitioning) that isn't supported. "
                           "Convert it to a modern H.264 file."});
        // The general answers use the longer target list: a refused H.264 stream is advised to
        // become "VP9 or AV1", and an unknown codec gets all three.
        const std::string others = targets_other_than(name, video_targets);
        // No decoder for the codec at all, or one that refused this stream's features.
        if (name == unknown_codec || contains_any(lowered, Words{"video codec `"}))
            return concat({"No picture: this video is ", name, ", which this build of Sonderquay doesn't play. Convert "
                           "it to ", others, " in an MP4, MKV or WebM file to watch it."});
        // Reached when the codec has a name and the reason doesn't name a video codec in
        // backticks, so the stream's features are blamed and not the codec.
        return concat({"No picture: this ", name, " video uses features this build of Sonderquay doesn't play. "
                       "Convert it to ", others, " to watch it."});
    };
    return sentence() + " The sound plays on.";
}

namespace {

struct SoundRefusal {
    std::string name;  // the codec's common name
    bool channels;     // refused for its channel count rather than its codec
};

// Takes the codec and the reason apart, so that a note and a decode error can both be turned into
// the same record.
SoundRefusal refusal_of(std::string_view codec, std::string_view reason) {
    return {codec_name(codec), contains_any(lower(reason), Words{"channels"})};
}

SoundRefusal sound_refusal(std::string_view note) {
    // A note "audio (aac): 6 channels" gives the name "AAC" with `channels` set; "audio (dts): no
    // decoder" gives "DTS" with it clear.
    return refusal_of(between(note, '(', ')').value_or(""), detail(note));
}

std::vector<SoundRefusal> sound_refusals(std::span<const std::string> notes) {
    std::vector<SoundRefusal> out;
    // One entry for each note, in the notes' order and with repeats kept; refused_sound drops the
    // repeats.
    for (std::string_view note : notes) out.push_back(sound_refusal(note));
    return out;
}

// "this file's sound tracks are A and B, which aren't supported yet. Convert the audio to C or
// D to hear it.": the codecs refused, and those refused for their channel count, each named once.
std::string refused_sound(std::span<const SoundRefusal> refusals) {
    // Needs at least one refusal, or the sentence would have no subject; both callers add one
    // where the notes alone might give none. A codec can land in both lists, when one track is
    // refused for its codec and another for its channels.
    std::vector<std::string> codecs, channel_counts;
    for (const SoundRefusal& r : refusals) {
        auto& names = r.channels ? channel_counts : codecs;
        // Two DTS tracks are named once and so take the singular sentence. The order of first
        // appearance is kept.
        if (std::ranges::find(names, r.name) == names.end()) names.push_back(r.name);
    }
    std::string inner;
    if (codecs.size() == 1) inner = concat({"this file's audio is ", codecs[0], ", which isn't supported yet"});
    if (codecs.size() > 1)
        inner = concat({"this file's sound tracks are ", listed(codecs, " and "), ", which aren't supported yet"});
    // This half continues the codec sentence or stands alone. DTS with a many-channelled AAC track
    // reads "this file's audio is DTS, which isn't supported yet, and its AAC audio has more
    // channels than ..."; AAC alone starts with "this AAC audio has ...".
    if (!channel_counts.empty())
        inner += concat({inner.empty() ? "this " : ", and its ", listed(channel_counts, " and "),
                         " audio has more channels than Sonderquay plays (stereo or mono)"});
    // Mixing down is the cure for too many channels, in whatever codec.
    return concat({inner, ". Convert the audio to ", targets_other_than(codecs, audio_targets), " to hear it."});
}

}  // namespace

std::string other_sound_message(std::string_view note, std::string_view playing) {
    // Only the codec's name and the kind of refusal are used from the note; its reason is not
    // shown to the user.
    const auto [name, channels] = sound_refusal(note);
    return concat({"Playing ", playing, ": the ", name, " sound track ",
                   channels ? "has more channels than Sonderquay plays (stereo or mono)." : "isn't supported yet."});
}

std::string no_sound_message(std::span<const std::string> notes) {
    std::vector<SoundRefusal> refusals = sound_refusals(notes);
    // With no notes, an empty one stands in, so refused_sound has a subject: "this file's audio is
    // an unknown codec".
    if (notes.empty()) refusals.push_back(sound_refusal(""));
    return concat({"No sound: ", refused_sound(refusals), " The picture plays on."});
}

std::string no_sound_error(std::span<const std::string> notes, std::string_view codec, const core::DecodeError& error) {
    // Without earlier refusals the error speaks for itself and takes the usual path by kind.
    if (notes.empty()) return user_message_for_error(error);
    std::vector<SoundRefusal> refusals = sound_refusals(notes);
    // The codec that failed with this error joins those in the notes, placed last, so that one
    // sentence covers them all. Its error counts only for whether it mentions channels.
    refusals.push_back(refusal_of(codec, error.text));
    std::string sentence = refused_sound(refusals);
    // The sentence can't be empty here, as one refusal was just added, and it starts with a small
    // "t" in its channels-only form "this AAC audio ..." too.
    sentence[0] = 'T';  // "this file's ..." opens the sentence
    return sentence;
}

// Ids are matched exactly, with case and padding, so "m1v " needs its trailing space. The names
// returned are also compared: with the conversion targets, with each other to drop repeats, and
// with the unknown name. Respelling one therefore changes more than the wording.
std::string codec_name(std::string_view id) {
    // The ids the demuxers hand out: our own short names, MP4 sample entry types (and
    // "mp4a-" plus an object type) as found, and Matroska codec ids as found.
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"avc", "H.264"}, {"avc1", "H.264"}, {"avc2", "H.264"}, {"avc3", "H.264"}, {"avc4", "H.264"},
        {"h264", "H.264"},
        {"hevc", "HEVC (H.265)"}, {"h265", "HEVC (H.265)"}, {"hvc1", "HEVC (H.265)"}, {"hev1", "HEVC (H.265)"},
        {"dvh1", "Dolby Vision"}, {"dvhe", "Dolby Vision"}, {"dva1", "Dolby Vision"}, {"dvav", "Dolby Vision"},
        {"dav1", "Dolby Vision"},
        {"vvc1", "VVC (H.266)"}, {"vvi1", "VVC (H.266)"}, {"V_MPEGI/ISO/VVC", "VVC (H.266)"},
        {"av1", "AV1"}, {"av01", "AV1"}, {"V_AV1", "AV1"},
        {"vp9", "VP9"}, {"vp09", "VP9"}, {"V_VP9", "VP9"},
        {"vp8", "VP8"}, {"vp08", "VP8"}, {"V_VP8", "VP8"},
        {"vc1", "VC-1"}, {"vc-1", "VC-1"},
        {"mpeg2", "MPEG-2"}, {"mpeg2video", "MPEG-2"}, {"V_MPEG2", "MPEG-2"}, {"m2v1", "MPEG-2"},
        {"mpeg1video", "MPEG-1"}, {"V_MPEG1", "MPEG-1"}, {"m1v ", "MPEG-1"},
        {"mpeg4", "MPEG-4 Part 2"}, {"mp4v", "MPEG-4 Part 2"}, {"V_MPEG4/ISO/SP", "MPEG-4 Part 2"},
        {"V_MPEG4/ISO/ASP", "MPEG-4 Part 2"}, {"V_MPEG4/ISO/AP", "MPEG-4 Part 2"},
        {"V_MPEG4/MS/V3", "Microsoft MPEG-4"},
        {"prores", "ProRes"}, {"V_PRORES", "ProRes"}, {"apch", "ProRes"}, {"apcn", "ProRes"}, {"apcs", "ProRes"},
        {"apco", "ProRes"}, {"ap4h", "ProRes"}, {"ap4x", "ProRes"},
        {"theora", "Theora"}, {"V_THEORA", "Theora"},
        {"mjpeg", "Motion JPEG"}, {"V_MJPEG", "Motion JPEG"}, {"mjpa", "Motion JPEG"}, {"mjpb", "Motion JPEG"},
        {"jpeg", "Motion JPEG"}, {"mjp2", "Motion JPEG 2000"},
        {"h263", "H.263"}, {"s263", "H.263"},
        {"dirac", "Dirac"}, {"V_DIRAC", "Dirac"}, {"drac", "Dirac"},
        {"ffv1", "FFV1"}, {"V_FFV1", "FFV1"},
        {"dvc ", "DV"}, {"dvcp", "DV"}, {"dv5n", "DV"}, {"dv5p", "DV"}, {"dvpp", "DV"}, {"dvh5", "DV"},
        {"dvh6", "DV"},
        {"AVdn", "DNxHD"}, {"AVdh", "DNxHR"},
        {"SVQ1", "Sorenson Video"}, {"SVQ3", "Sorenson Video"},
        {"cvid", "Cinepak"},
        {"V_AVS2", "AVS2"}, {"V_AVS3", "AVS3"},
        {"V_UNCOMPRESSED", "uncompressed video"}, {"raw ", "uncompressed video"}, {"2vuy", "uncompressed video"},
        {"yuv2", "uncompressed video"}, {"v210", "uncompressed video"}, {"v410", "uncompressed video"},
        {"aac", "AAC"}, {"mp4a", "AAC"},
        {"mp3", "MP3"}, {".mp3", "MP3"},
        {"mp2", "MP2"}, {"mp1", "MP1"},
        {"ac3", "AC-3 (Dolby Digital)"}, {"ac-3", "AC-3 (Dolby Digital)"}, {"A_AC3/BSID9", "AC-3 (Dolby Digital)"},
        {"A_AC3/BSID10", "AC-3 (Dolby Digital)"}, {"mp4a-a5", "AC-3 (Dolby Digital)"},
        {"eac3", "E-AC-3 (Dolby Digital Plus)"}, {"ec-3", "E-AC-3 (Dolby Digital Plus)"},
        {"mp4a-a6", "E-AC-3 (Dolby Digital Plus)"},
        {"ac-4", "AC-4"}, {"A_AC4", "AC-4"},
        {"dts", "DTS"}, {"dtsc", "DTS"}, {"dtsh", "DTS"}, {"dtsl", "DTS"}, {"dtse", "DTS"}, {"dtsx", "DTS"},
        {"mp4a-a9", "DTS"},
        {"truehd", "Dolby TrueHD"}, {"mlpa", "Dolby TrueHD"}, {"A_TRUEHD", "Dolby TrueHD"}, {"A_MLP", "MLP"},
        {"flac", "FLAC"}, {"fLaC", "FLAC"},
        {"alac", "Apple Lossless"}, {"A_ALAC", "Apple Lossless"},
        {"opus", "Opus"}, {"Opus", "Opus"}, {"mp4a-ad", "Opus"},
        {"vorbis", "Vorbis"}, {"mp4a-dd", "Vorbis"},
        {"wma", "WMA"}, {"wmav2", "WMA"},
        {"lpcm", "PCM"}, {"sowt", "PCM"}, {"twos", "PCM"}, {"ipcm", "PCM"}, {"fpcm", "PCM"}, {"in24", "PCM"},
        {"in32", "PCM"}, {"fl32", "PCM"}, {"fl64", "PCM"},
        {"ulaw", "G.711 µ-law"}, {"alaw", "G.711 A-law"},
        {"ima4", "IMA ADPCM"},
        {"samr", "AMR"}, {"sawb", "AMR-WB"},
        {"Qclp", "QCELP"}, {"sqcp", "QCELP"}, {"mp4a-e1", "QCELP"},
        {"mha1", "MPEG-H Audio"}, {"mhm1", "MPEG-H Audio"},
        {"A_MPC", "Musepack"}, {"A_TTA1", "TTA"}, {"A_WAVPACK4", "WavPack"}, {"A_ATRAC/AT1", "ATRAC"},
        {"A_QUICKTIME/QDMC", "QDesign Music"}, {"A_QUICKTIME/QDM2", "QDesign Music"},
        {"encv", "an encrypted codec"}, {"enca", "an encrypted codec"},
    };
    // Families named by their first characters.
    static constexpr std::pair<std::string_view, std::string_view> families[] = {
        {"pcm_", "PCM"},           {"A_PCM/", "PCM"},   {"A_DTS", "DTS"},    {"V_REAL/", "RealVideo"},
        {"A_REAL/", "RealAudio"},  {"xdv", "MPEG-2"},   {"xd5", "MPEG-2"},   {"hdv", "MPEG-2"},
        {"mx3", "MPEG-2"},         {"mx4", "MPEG-2"},   {"mx5", "MPEG-2"},
    };
    // Whole ids are tried before prefixes, so an exact entry can override a family that begins the
    // same way.
    for (const auto& [known, name] : names)
        if (known == id) return std::string(name);
    // A prefix covers the id equal to it as well: "A_DTS" and "A_DTS/EXPRESS" both give "DTS", and
    // "pcm_s16le" gives "PCM".
    for (const auto& [prefix, name] : families)
        if (id.starts_with(prefix)) return std::string(name);
    // The text has its own article, so it fits after "This video is" just as a codec's name does.
    return std::string(unknown_codec);
}

std::string duration_label(uint16_t seconds) {
    // Whole minutes only, the rest dropped: 59 gives "59 s", 60 gives "1 min" and 90 also gives "1
    // min".
    if (seconds >= 60) return std::to_string(seconds / 60) + " min";
    return std::to_string(seconds) + " s";
}

std::string status_sentence(std::string_view text) {
    std::string sentence(text);
    // Only an ASCII small letter is raised, by the fixed distance of 32 to its capital. The first
    // byte of a longer UTF-8 character lies outside the range and stays as it is, so the character
    // isn't broken.
    if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z') sentence[0] = static_cast<char>(sentence[0] - 32);
    // The full stop is added whatever the text ends with, so callers pass it without one:
    // "playlist saved" becomes "Playlist saved.", and an empty text becomes a lone full stop.
    return sentence + ".";
}

}  // namespace messages
}  // namespace kwz::app
