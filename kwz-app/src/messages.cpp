#include "kwz-app/src/messages.h"

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kwz::app {

core::DecodeError as_decode_error(const demux::DemuxError& error) {
    return {static_cast<core::DecodeError::Kind>(static_cast<uint8_t>(error.kind)), error.text};
}

namespace {

using Kind = core::DecodeError::Kind;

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
    for (std::string_view w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// The text after the first `open` and before the first `close` that follows it.
std::optional<std::string_view> between(std::string_view text, char open, char close) {
    const size_t start = text.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const size_t end = text.find(close, start + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(start + 1, end - start - 1);
}

// The reason after "): ", or the whole note.
std::string_view detail(std::string_view text) {
    const size_t at = text.find("): ");
    return at == std::string_view::npos ? text : text.substr(at + 3);
}

// A bracketed "[decoder: reason]" part, split at its first ": ".
std::optional<std::pair<std::string_view, std::string_view>> decoder_and_reason(std::string_view text) {
    const auto inside = between(text, '[', ']');
    if (!inside) return std::nullopt;
    const size_t colon = inside->find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair(inside->substr(0, colon), inside->substr(colon + 2));
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

// The sentences of an unsupported codec, or none when the text does not name one.
std::optional<std::string> unsupported_codec(std::string_view text, std::string_view lowered) {
    const auto id = between(text, '`', '`');
    if (!id || lowered.size() < 11) return std::nullopt;
    const std::string name = messages::codec_name(*id);
    if (lowered.starts_with("video codec")) {
        if (const auto dr = decoder_and_reason(text))
            return concat({"This video is ", name, ", and ", dr->first, " can't decode it here: ", dr->second,
                           ". Convert it to H.264, VP9 or AV1, or try the desktop app."});
        return concat({"This video is ", name,
                       ", which Sonderquay can't decode here. Convert it to H.264, VP9 or AV1 in an MP4, MKV or "
                       "WebM file."});
    }
    if (lowered.starts_with("audio codec"))
        return concat({"This audio is ", name,
                       ", which Sonderquay can't play yet. Convert it to AAC, MP3, FLAC, Opus or Vorbis."});
    return std::nullopt;
}

struct Rule {
    std::vector<std::string_view> words;
    std::string_view message;
};

std::string unsupported_message(std::string_view text) {
    const std::string lowered = lower(text);
    if (auto codec = unsupported_codec(text, lowered)) return *codec;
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
        {{"bit depth", "lossless"},
         "This video uses more than 8 bits per colour in a way Sonderquay can't decode yet. Re-encode it as 8-bit "
         "H.264, VP9 or AV1."},
        {{"interlaced"},
         "This video is interlaced, which isn't supported yet. De-interlace it when you convert it to H.264."},
        {{"chroma", "4:2:2", "4:4:4"},
         "This video uses a colour layout (4:2:2 or 4:4:4) that isn't supported yet. Convert it to 4:2:0."},
        {{"channels"}, "This sound has more channels than Sonderquay plays (stereo or mono). Mix it down to stereo."},
        {{"picture too large", "size limit"},
         "This picture is bigger than Sonderquay can decode. Scale the video down (4K or smaller)."},
    };
    for (const auto& rule : rules)
        if (contains_any(lowered, rule.words)) return std::string(rule.message);
    return concat({"Sonderquay can't play this yet (", text, "). If you can, convert it to MP4 with H.264 and AAC."});
}

std::string host_message(std::string_view text) {
    const std::string lowered = lower(text);
    auto with_text = [&](std::string_view head, std::string_view tail) { return concat({head, text, tail}); };
    if (contains_any(lowered, Words{"permission", "denied", "not allowed"}))
        return with_text("Sonderquay isn't allowed to read this file (",
                         "). Check the file's permissions, or pick the folder again so access is granted.");
    if (contains_any(lowered, Words{"not a file"}))
        return with_text("This isn't a file Sonderquay can read (",
                         "). It reads ordinary files only, never pipes, sockets or devices.");
    if (contains_any(lowered, Words{"not found", "no such file"}))
        return with_text("This file isn't there any more (",
                         "). It may have been moved, renamed or deleted, or its drive isn't connected.");
    if (contains_any(lowered, Words{"no space", "quota", "storage full", "disk full"}))
        return with_text("There's no room left to save that (", "). Free some space on this device, then try again.");
    if (contains_any(lowered, Words{"network", "offline", "timed out", "connection"}))
        return with_text("The network let us down (", "). Check your connection and try again.");
    return with_text("Couldn't read the file (",
                     "). Check that it's still there and that you can open it in another app, then try again.");
}

}  // namespace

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
    case Kind::Host:
        break;
    }
    return host_message(error.text);
}

namespace messages {

std::string couldnt_open(std::string_view name, const core::DecodeError& error) {
    const std::string message = user_message_for_error(error);
    if (name.empty()) return "Couldn't open that. " + message;
    return concat({"Couldn't open ", name, ". ", message});
}

std::string no_picture_message(std::string_view note) {
    const std::string_view codec = between(note, '(', ')').value_or("");
    const std::string name = codec_name(codec);
    const std::string_view rest = detail(note);
    const std::string lowered = lower(rest);
    auto sentence = [&]() -> std::string {
        if (const auto dr = decoder_and_reason(rest))
            return concat({"No picture: this video is ", name, ", and ", dr->first, " can't decode it here: ",
                           dr->second, ". Convert it to H.264 or AV1 to watch it here."});
        if (contains_any(lowered, Words{"bit depth above 8", "10-bit", "bit depth 10"}))
            return concat({"No picture: this video is 10-bit ", name, ", which isn't supported yet. Re-encode it as 8-bit ",
                           name, " (or AV1) to watch it."});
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
        if (codec == "hevc" || codec == "h265")
            return concat({"No picture: this video is ", name,
                           ", which this device can't decode here. Convert it to H.264 or AV1, or open it in the "
                           "desktop app on a computer with HEVC support."});
        if (contains_any(lowered, Words{"slice groups", "sp/si", "data partitioning"}))
            return concat({"No picture: this ", name,
                           " video uses an old coding tool (FMO, SP/SI or data partitioning) that isn't supported. "
                           "Convert it to a modern H.264 file."});
        return concat({"No picture: this video is ", name,
                       ", which isn't supported yet. Convert it to H.264, VP9 or AV1 in an MP4, MKV or WebM file to "
                       "watch it."});
    };
    return sentence() + " The sound plays on.";
}

std::string no_sound_message(std::string_view note) {
    const std::string name = codec_name(between(note, '(', ')').value_or(""));
    const std::string inner = contains_any(lower(detail(note)), Words{"channels"})
                                  ? concat({"this ", name, " audio has more channels than Sonderquay plays (stereo or mono)"})
                                  : concat({"this file's audio is ", name, ", which isn't supported yet"});
    return concat({"No sound: ", inner,
                   ". Convert the audio to AAC, MP3, FLAC, Opus or Vorbis to hear it. The picture plays on."});
}

std::string codec_name(std::string_view id) {
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"", "an unknown codec"},
        {"avc", "H.264"},
        {"avc1", "H.264"},
        {"h264", "H.264"},
        {"hevc", "HEVC (H.265)"},
        {"h265", "HEVC (H.265)"},
        {"av1", "AV1"},
        {"vp9", "VP9"},
        {"vp8", "VP8"},
        {"vc1", "VC-1"},
        {"mpeg2", "MPEG-2"},
        {"mpeg2video", "MPEG-2"},
        {"mpeg4", "MPEG-4 Part 2"},
        {"prores", "ProRes"},
        {"aac", "AAC"},
        {"mp3", "MP3"},
        {"ac3", "AC-3 (Dolby Digital)"},
        {"eac3", "E-AC-3 (Dolby Digital Plus)"},
        {"dts", "DTS"},
        {"truehd", "Dolby TrueHD"},
        {"flac", "FLAC"},
        {"alac", "Apple Lossless"},
        {"opus", "Opus"},
        {"vorbis", "Vorbis"},
        {"wma", "WMA"},
        {"wmav2", "WMA"},
    };
    for (const auto& [known, name] : names)
        if (known == id) return std::string(name);
    return std::string(id);
}

std::string duration_label(uint16_t seconds) {
    if (seconds >= 60) return std::to_string(seconds / 60) + " min";
    return std::to_string(seconds) + " s";
}

std::string status_sentence(std::string_view text) {
    std::string sentence(text);
    if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z') sentence[0] = static_cast<char>(sentence[0] - 32);
    return sentence + ".";
}

}  // namespace messages
}  // namespace kwz::app
