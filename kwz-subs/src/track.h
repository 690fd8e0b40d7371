#pragma once
// A subtitle track of the playing item: how its packets are read, its menu label and its cues.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kwz-core/src/media.h"
#include "kwz-subs/src/ass.h"
#include "kwz-subs/src/cue.h"
#include "kwz-subs/src/pgs.h"

namespace kwz::subs {

// Packets hold cue text ("subrip", "webvtt") or MP4 WebVTT samples.
struct TextSubtitles {};
// Packets hold MP4 timed-text (tx3g) samples ("mov_text").
struct MovTextSubtitles {};
// An external file; its cues arrive whole, never as packets.
struct ExternalSubtitles {};

// How a track's packets are read, with the state the codec needs; the alternatives are in
// the order of SubtitleCodecKind.
using SubtitleCodec = std::variant<TextSubtitles, MovTextSubtitles, AssScript, PgsDecoder, ExternalSubtitles>;

enum class SubtitleCodecKind : uint8_t { Text = 0, MovText = 1, Ass = 2, Pgs = 3, External = 4 };

inline SubtitleCodecKind codec_kind(const SubtitleCodec& codec) {
    return static_cast<SubtitleCodecKind>(codec.index());
}

// Turns a language code into the name a track menu shows.
using LanguageNamer = std::string (*)(std::string_view code);

struct SubtitleTrack {
    // Decoded pictures are large (RGBA); past this many stored bytes new pictures are dropped,
    // so a hostile stream cannot grow memory without bound. A film's pictures take far less.
    static constexpr size_t default_picture_budget = size_t{1} << 30;

    SubtitleCodec codec;
    std::string label;
    std::optional<std::string> language;  // as the container gave it
    uint32_t track_id = 0;
    bool external = false;
    CueStore cues;
    size_t picture_bytes = 0;  // RGBA bytes of the pictures stored in cues
    size_t picture_budget = default_picture_budget;

    // The track for the ordinal-th subtitle stream of a file (counting from 1, unsupported
    // streams included), or the item note saying its codec is not supported.
    static std::expected<SubtitleTrack, std::string> from_stream(const core::StreamInfo& stream, uint32_t ordinal,
                                                                 LanguageNamer language_name);

    // An empty track for an external subtitle file; its cues are set once the file is read.
    static SubtitleTrack external_file(std::string label, uint32_t track_id);

    // Turns one demuxed packet into at most one new cue; bitmap displays also end the
    // picture cues still showing. Bad packets are ignored.
    void push_packet(const core::Packet& packet);
};

// The text of a subrip/webvtt packet: "\N" and "\n" become line breaks, markup is cleaned.
std::optional<std::string> ass_text_to_plain(std::span<const uint8_t> payload);

// The joined cue texts ("payl" boxes of "vttc" boxes) of an MP4 WebVTT sample.
std::optional<std::string> parse_mp4_webvtt_sample(std::span<const uint8_t> payload);

// The cleaned text of an MP4 timed-text (tx3g) sample.
std::optional<std::string> parse_tx3g_sample(std::span<const uint8_t> payload);

}  // namespace kwz::subs
