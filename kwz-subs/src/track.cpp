/*
 * Turns demuxed subtitle packets into timed cues. The container's codec name picks one alternative
 * of the codec variant, and push_packet branches on it: ASS events are read against the parsed
 * script, PGS segments feed a decoder that keeps state between calls, and other payloads are read
 * as plain text, MP4 WebVTT or tx3g. These paths all end in the track's cue store. Packets should
 * arrive in stream order, because each bitmap display or clear also ends the pictures shown before
 * it.
 */
#include "kwz-subs/src/track.h"

#include <limits>

#include "kwz-core/src/text.h"
#include "kwz-subs/src/lib.h"
#include "kwz-subs/src/text_scan.h"

namespace kwz::subs {
namespace {

// Times are in microseconds. These stand in when a packet has no positive duration: 3 s for text,
// 60 s for a picture, which is normally cut short by the next display or clear.
constexpr int64_t default_text_duration = 3'000'000;
constexpr int64_t default_picture_duration = 60'000'000;

// An overflow needs both operands to have the same sign, so the sign of b alone tells which limit
// was passed.
int64_t saturating_add(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

std::optional<SubtitleCodec> codec_for(const core::StreamInfo& stream) {
    if (stream.codec == "subrip" || stream.codec == "webvtt") return TextSubtitles{};
    if (stream.codec == "mov_text") return MovTextSubtitles{};
    if (stream.codec == "hdmv_pgs") return PgsDecoder{};
    // Parsing the private data here means styles and resolution are known before the first event
    // packet comes.
    if (stream.codec == "ass") return AssScript::parse(core::utf8_lossy(stream.codec_private));
    return std::nullopt;
}

std::optional<std::string> non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

size_t picture_size(const SubtitleBitmap& bitmap) {
    size_t bytes = 0;
    for (const BitmapObject& object : bitmap.objects) bytes += object.rgba.size();
    return bytes;
}

// Consumes the view from the front, so text already replaced is not searched again. The pattern
// must not be empty, or the loop would never advance.
std::string replace_all(std::string_view text, std::string_view from, char to) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
        out.append(text.substr(0, at));
        out += to;
        text.remove_prefix(at + from.size());
    }
    out.append(text);
    return out;
}

// Needs at least four bytes. Each byte is widened before its shift, since a first byte of 0x80 or
// more would not fit a signed int after << 24.
uint32_t be32(std::span<const uint8_t> p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Calls visit(type, contents) for each box of an MP4 box sequence. A size below 8 or past
// the end takes the rest of the data.
template <typename Visit>
void for_each_box(std::span<const uint8_t> data, Visit visit) {
    while (data.size() >= 8) {
        size_t size = be32(data);
        // The size counts its own 8-byte header. Keeping it between 8 and the bytes left makes
        // both subspans valid and each round advance. With 20 bytes and sizes 12 then 0, the
        // visits get 4 bytes and then none.
        if (size < 8 || size > data.size()) size = data.size();
        visit(scan::as_text(data.subspan(4, 4)), data.subspan(8, size - 8));
        data = data.subspan(size);
    }
}

// Recognises the sample by the type of its first box alone.
bool is_mp4_webvtt(std::span<const uint8_t> payload) {
    if (payload.size() < 8) return false;
    const std::string_view type = scan::as_text(payload.subspan(4, 4));
    return type == "vttc" || type == "vtte";
}

// The packet's cue text by the rules of the text-carrying codecs.
std::optional<std::string> packet_text(SubtitleCodecKind kind, std::span<const uint8_t> payload) {
    // The payload is checked before the codec kind, so boxed WebVTT is unpacked whichever text
    // codec the container named.
    if (is_mp4_webvtt(payload)) return parse_mp4_webvtt_sample(payload);
    if (kind == SubtitleCodecKind::MovText) return parse_tx3g_sample(payload);
    return ass_text_to_plain(payload);
}

}  // namespace

std::expected<SubtitleTrack, std::string> SubtitleTrack::from_stream(const core::StreamInfo& stream, uint32_t ordinal,
                                                                      LanguageNamer language_name) {
    auto codec = codec_for(stream);
    if (!codec)
        return std::unexpected("subtitle track " + std::to_string(stream.track_id) + " (" + stream.codec +
                               ") is not supported");
    // "und" is the ISO 639 code for an undetermined language, so it gets the numbered label, such
    // as "Subtitles 2", like a missing code. The language field still keeps what the container
    // gave.
    const bool named = stream.language && !stream.language->empty() && *stream.language != "und";
    return SubtitleTrack{
        .codec = std::move(*codec),
        .label = named ? language_name(*stream.language) : "Subtitles " + std::to_string(ordinal),
        .language = stream.language,
        .track_id = stream.track_id,
        .external = false,
        .cues = {},
        .picture_bytes = 0,
        .picture_budget = default_picture_budget,
    };
}

SubtitleTrack SubtitleTrack::external_file(std::string label, uint32_t track_id) {
    return SubtitleTrack{.codec = ExternalSubtitles{}, .label = std::move(label), .language = std::nullopt,
                         .track_id = track_id, .external = true, .cues = {}, .picture_bytes = 0,
                         .picture_budget = default_picture_budget};
}

void SubtitleTrack::push_packet(const core::Packet& packet) {
    const int64_t duration = packet.duration > 0 ? packet.duration : default_text_duration;
    if (auto* script = std::get_if<AssScript>(&codec)) {
        if (auto cue = script->event_to_cue(packet.data, packet.pts, duration)) cues.push(std::move(*cue));
        return;
    }
    if (auto* pgs = std::get_if<PgsDecoder>(&codec)) {
        PgsOutcome outcome = pgs->push_segment(packet.data);
        if (outcome.kind == PgsOutcome::Kind::Nothing) return;
        // This comes before the clear and budget checks, so a picture dropped for lack of room
        // still ends the one on screen.
        cues.end_pictures_at(packet.pts);
        if (outcome.kind == PgsOutcome::Kind::Clear) return;
        const size_t bytes = picture_size(*outcome.picture);
        // Taking the smaller value first keeps the unsigned subtraction from wrapping once the
        // budget is used up. With a budget of 100 and 90 bytes stored, an 11-byte picture is
        // dropped and a 10-byte one fits.
        if (bytes > picture_budget - std::min(picture_bytes, picture_budget)) return;
        const int64_t shown = packet.duration > 0 ? packet.duration : default_picture_duration;
        Cue cue = text_cue({}, packet.pts, saturating_add(packet.pts, shown));
        cue.bitmap = std::move(outcome.picture);
        // The store may refuse a cue as a repeat or because it is full, so bytes are counted only
        // when its size has grown.
        const size_t before = cues.size();
        cues.push(std::move(cue));
        if (cues.size() > before) picture_bytes += bytes;
        return;
    }
    if (auto text = packet_text(codec_kind(codec), packet.data))
        cues.push(text_cue(std::move(*text), packet.pts, saturating_add(packet.pts, duration)));
}

std::optional<std::string> ass_text_to_plain(std::span<const uint8_t> payload) {
    if (!scan::valid_utf8(payload)) return std::nullopt;
    const std::string hard = replace_all(scan::as_text(payload), "\\N", '\n');
    // Text that is empty after cleaning gives no cue instead of a blank one.
    return non_empty(clean_cue_markup(replace_all(hard, "\\n", '\n')));
}

std::optional<std::string> parse_mp4_webvtt_sample(std::span<const uint8_t> payload) {
    std::string joined;
    for_each_box(payload, [&](std::string_view type, std::span<const uint8_t> contents) {
        if (type != "vttc") return;  // also "vtte", the empty cue
        for_each_box(contents, [&](std::string_view child, std::span<const uint8_t> body) {
            // A body that is not valid UTF-8 is skipped alone; the other boxes of the sample still
            // count.
            if (child != "payl" || !scan::valid_utf8(body)) return;
            const std::string text = clean_cue_markup(scan::as_text(body));
            if (text.empty()) return;
            if (!joined.empty()) joined += '\n';
            joined += text;
        });
    });
    return non_empty(std::move(joined));
}

std::optional<std::string> parse_tx3g_sample(std::span<const uint8_t> payload) {
    if (payload.size() < 2) return std::nullopt;
    // The sample opens with a 16-bit big-endian text length. It is cut to the bytes present, so 00
    // 05 followed by three bytes reads three; anything after the text is ignored. The size check
    // above keeps the subtraction from wrapping.
    const size_t length = std::min<size_t>(static_cast<size_t>(payload[0] << 8 | payload[1]), payload.size() - 2);
    const auto text = payload.subspan(2, length);
    if (!scan::valid_utf8(text)) return std::nullopt;
    return non_empty(clean_cue_markup(scan::as_text(text)));
}

}  // namespace kwz::subs
