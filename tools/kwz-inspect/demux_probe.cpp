// kwz-inspect probe FILE: the container, its tracks, tags and chapters as one JSON object.
#include <charconv>

#include "command.h"
#include "demux_output.h"

namespace kwz::inspect {
namespace {

std::string json_number(std::optional<int64_t> value) { return value ? std::to_string(*value) : "null"; }

// Without a precision, to_chars writes the shortest digits that read back as the same float, so
// 0.1f gives 0.1 and not the longer expansion of its value as a double. It also ignores the
// locale, which could otherwise put a comma in the number.
std::string json_float(float value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : "null";
}

// Two lower-case digits per byte, high half first: 0x1f gives "1f". No bytes give an empty string.
std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string_view kind_name(core::TrackKind kind) {
    switch (kind) {
        case core::TrackKind::Video: return "video";
        case core::TrackKind::Audio: return "audio";
        case core::TrackKind::Subtitle: return "subtitle";
    }
    // Reached only by a value outside the three enumerators.
    return "unknown";
}

// Every stream object has the same keys: a value the track lacks is written as null, unlike the
// tags, where the key is left out.
std::string stream_json(const core::StreamInfo& s) {
    // Takes optionals of differing integer types and widens them to int64_t, so that json_number
    // serves them all.
    auto opt = [](auto value) { return value ? json_number(int64_t(*value)) : std::string("null"); };
    std::string out = "{\"track_id\":" + std::to_string(s.track_id);
    out += ",\"kind\":" + json_string(kind_name(s.kind));
    out += ",\"codec\":" + json_string(s.codec);
    out += ",\"time_base\":[" + std::to_string(s.time_base.num) + "," + std::to_string(s.time_base.den) + "]";
    out += ",\"width\":" + opt(s.video ? std::optional(s.video->width) : std::nullopt);
    out += ",\"height\":" + opt(s.video ? std::optional(s.video->height) : std::nullopt);
    out += ",\"sample_rate\":" + opt(s.audio ? std::optional(s.audio->sample_rate) : std::nullopt);
    out += ",\"channels\":" + opt(s.audio ? std::optional(s.audio->channels) : std::nullopt);
    out += ",\"language\":" + (s.language ? json_string(*s.language) : std::string("null"));
    out += ",\"duration_us\":" + json_number(s.duration);
    out += ",\"codec_private\":" + json_string(hex(s.codec_private));
    return out + "}";
}

// Builds the object from the tags that are present, in a fixed order.
std::string tags_json(const demux::Tags& t) {
    std::string out;
    // `value` must already be JSON, since only the name is quoted here. The text written so far
    // decides the separator: a title "A" and then the year 1999 give {"title":"A" and
    // ,"year":1999, and the brace is closed at the end.
    auto field = [&](std::string_view name, const std::string& value) {
        out += out.empty() ? '{' : ',';
        out += json_string(name);
        out += ':';
        out += value;
    };
    auto text = [&](std::string_view name, const std::optional<std::string>& v) {
        if (v) field(name, json_string(*v));
    };
    auto number = [&](std::string_view name, std::optional<uint32_t> v) {
        if (v) field(name, std::to_string(*v));
    };
    auto real = [&](std::string_view name, std::optional<float> v) {
        if (v) field(name, json_float(*v));
    };
    text("title", t.title);
    text("artist", t.artist);
    text("album", t.album);
    text("album_artist", t.album_artist);
    text("genre", t.genre);
    // The picture is described by its size and MD5, which is enough to compare covers without
    // putting their bytes in the output.
    if (t.cover)
        field("cover", "{\"mime\":" + json_string(t.cover->mime) + ",\"size\":" + std::to_string(t.cover->data.size()) +
                           ",\"md5\":" + json_string(md5_hex(t.cover->data)) + "}");
    number("track_no", t.track_no);
    number("track_total", t.track_total);
    number("disc_no", t.disc_no);
    number("disc_total", t.disc_total);
    number("year", t.year);
    real("track_loudness", t.track_loudness);
    real("album_loudness", t.album_loudness);
    real("track_peak", t.track_peak);
    real("album_peak", t.album_peak);
    if (t.gapless) field("gapless", "true");
    // With no tag present the opening brace was never written, so the empty object is given whole.
    return out.empty() ? "{}" : out + "}";
}

// The object is gathered in one string and printed at the end, so a file that cannot be opened
// leaves nothing on standard output.
int run_probe(std::span<char* const> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kwz-inspect probe FILE\n");
        return 2;
    }
    auto demuxer = open_demuxer(args[0]);
    if (!demuxer) return 1;
    std::string out = "{\"container\":" + json_string(demux::container_name(demuxer->kind()));
    out += ",\"duration_us\":" + json_number(demuxer->duration());
    out += ",\"streams\":[";
    for (size_t i = 0; i < demuxer->tracks().size(); ++i) {
        // A comma goes before each entry but the first, so an empty list comes out as [].
        if (i) out += ',';
        out += stream_json(demuxer->tracks()[i]);
    }
    out += "],\"tags\":" + tags_json(demuxer->tags());
    out += ",\"chapters\":[";
    for (size_t i = 0; i < demuxer->chapters().size(); ++i) {
        const auto& c = demuxer->chapters()[i];
        if (i) out += ',';
        out += "{\"title\":" + json_string(c.title) + ",\"start_us\":" + std::to_string(c.start) + "}";
    }
    // The format closes the chapter list and the outer object. The text goes through %s because a
    // title may contain percent signs.
    std::printf("%s]}\n", out.c_str());
    return 0;
}

const bool registered = register_command({"probe", "FILE", run_probe});

}  // namespace
}  // namespace kwz::inspect
