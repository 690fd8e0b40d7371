/*
 * Turns the payload of a Matroska TrackEntry into the stream description shown to callers and the
 * small record the block parser needs. parse_track_entry gathers the child elements in whatever
 * order they stand, handing Video and Audio to their own readers, and settles kind, codec and
 * language only after the last child. The functions share no state. A malformed child list is an
 * error, while an unsupported track type is merely no result.
 */
#include <algorithm>
#include <cmath>

#include "kwz-core/src/text.h"
#include "kwz-demux/src/mkv/mkv.h"

namespace kwz::demux::mkv {

namespace {

// Ids keep their length marker bits, so 0x56AA is stored in the file as the bytes 56 AA.
constexpr uint32_t kTrackType = 0x83, kTrackNumber = 0xD7, kDefaultDuration = 0x23E383, kCodecDelay = 0x56AA;
constexpr uint32_t kCodecId = 0x86, kCodecPrivate = 0x63A2, kLanguage = 0x22B59C, kLanguageBcp47 = 0x22B59D;
constexpr uint32_t kVideo = 0xE0, kPixelWidth = 0xB0, kPixelHeight = 0xBA;
constexpr uint32_t kAudio = 0xE1, kChannels = 0x9F, kSamplingFrequency = 0xB5;

// A BCP 47 tag's primary subtag "und" (in any letter case, as such tags are compared) names no language.
bool undetermined_bcp47(std::string_view tag) {
    // Without a hyphen, find gives npos and substr takes the whole tag. Both "und" and "UND-Latn"
    // count as undetermined.
    return core::ascii_lower(tag.substr(0, tag.find('-'))) == "und";
}

std::optional<TrackKind> kind_for_type(uint64_t type) {
    switch (type) {
        case 1: return TrackKind::Video;
        case 2: return TrackKind::Audio;
        case 17: return TrackKind::Subtitle;
        default: return std::nullopt;
    }
}

Result<core::VideoSize> read_video(std::span<const uint8_t> payload) {
    core::VideoSize size;
    DEMUX_TRY(children, ebml::parse_children_strict(payload));
    for (const auto& c : children) {
        if (c.id == kPixelWidth) size.width = static_cast<uint32_t>(ebml::read_uint(c.payload));
        else if (c.id == kPixelHeight) size.height = static_cast<uint32_t>(ebml::read_uint(c.payload));
    }
    return size;
}

Result<core::AudioParams> read_audio(std::span<const uint8_t> payload) {
    // The format's defaults, one channel at 8000 Hz, stand when the elements are absent.
    uint16_t channels = 1;
    double frequency = 8000.0;
    DEMUX_TRY(children, ebml::parse_children_strict(payload));
    for (const auto& c : children) {
        if (c.id == kChannels) channels = static_cast<uint16_t>(ebml::read_uint(c.payload));
        else if (c.id == kSamplingFrequency) frequency = ebml::read_float(c.payload);
    }
    // NaN passes through clamp unchanged, and converting it or an out-of-range value to an integer
    // is undefined, so both are dealt with before the cast.
    const double clamped = std::isnan(frequency) ? 0.0 : std::clamp(frequency, 0.0, 4294967295.0);
    return core::AudioParams{static_cast<uint32_t>(clamped), channels};
}

}  // namespace

std::string codec_for_id(std::string_view id) {
    struct Entry {
        std::string_view codec_id, codec;
    };
    static constexpr Entry kTable[] = {
        {"V_MPEG4/ISO/AVC", "h264"}, {"V_MPEGH/ISO/HEVC", "hevc"}, {"V_AV1", "av1"}, {"V_VP9", "vp9"},
        {"V_VP8", "vp8"}, {"A_OPUS", "opus"}, {"A_VORBIS", "vorbis"}, {"A_FLAC", "flac"}, {"A_AC3", "ac3"},
        {"A_EAC3", "eac3"}, {"A_MPEG/L1", "mp1"}, {"A_MPEG/L2", "mp2"}, {"A_MPEG/L3", "mp3"},
        {"S_TEXT/UTF8", "subrip"}, {"S_TEXT/ASS", "ass"}, {"S_TEXT/SSA", "ass"}, {"S_ASS", "ass"}, {"S_SSA", "ass"},
        {"S_TEXT/WEBVTT", "webvtt"}, {"D_WEBVTT/CAPTIONS", "webvtt"}, {"D_WEBVTT/SUBTITLES", "webvtt"},
        {"S_HDMV/PGS", "hdmv_pgs"},
    };
    // Exact ids go first because "V_MPEG4/ISO/AVC" also begins with the prefix that means mpeg4
    // below.
    for (const Entry& e : kTable)
        if (e.codec_id == id) return std::string(e.codec);
    // AAC ids may carry a profile suffix, as in "A_AAC/MPEG4/LC", so the prefix decides.
    if (id.starts_with("A_AAC")) return "aac";
    if (id.starts_with("V_MPEG4/ISO/")) return "mpeg4";
    // An id not in the table is passed on unchanged, so the caller still sees what the file names.
    return std::string(id);
}

Result<std::optional<TrackResult>> parse_track_entry(std::span<const uint8_t> payload, TimeBase time_base) {
    DEMUX_TRY(children, ebml::parse_children_strict(payload));
    uint64_t type = 0;
    TrackResult result;
    StreamInfo& info = result.info;
    MkvTrack& track = result.track;
    std::string codec_id;
    std::optional<core::VideoSize> video;
    std::optional<core::AudioParams> audio;
    // Without a Language element a track is in the format's default language; a BCP 47 element,
    // which mkvmerge writes in its place, wins over it wherever the two stand.
    std::string language = "eng";
    std::optional<std::string> bcp47_language;
    for (const auto& c : children) {
        switch (c.id) {
            case kTrackType: type = ebml::read_uint(c.payload); break;
            case kTrackNumber: track.track_number = ebml::read_uint(c.payload); break;
            case kDefaultDuration: track.default_duration_ns = ebml::read_uint(c.payload); break;
            // Stored in nanoseconds: 6'500'000 becomes 6500 microseconds.
            case kCodecDelay: track.codec_delay_us = ebml::read_uint(c.payload) / 1000; break;
            case kCodecId: codec_id = core::utf8_lossy(c.payload); break;
            case kCodecPrivate: info.codec_private.assign(c.payload.begin(), c.payload.end()); break;
            case kLanguage: language = core::utf8_lossy(c.payload); break;
            case kLanguageBcp47: bcp47_language = core::utf8_lossy(c.payload); break;
            case kVideo: {
                DEMUX_TRY(size, read_video(c.payload));
                video = size;
                break;
            }
            case kAudio: {
                DEMUX_TRY(params, read_audio(c.payload));
                audio = params;
                break;
            }
            default: break;
        }
    }
    const auto kind = kind_for_type(type);
    // Tested before the track number, so an unsupported track that lacks a number is skipped and
    // does not fail the file.
    if (!kind) return std::optional<TrackResult>();
    if (track.track_number == 0) return fail(DemuxError::invalid("track without a number"));
    info.kind = *kind;
    info.codec = codec_for_id(codec_id);
    track.opus = info.codec == "opus";
    // An undetermined BCP 47 tag leaves the language empty; it does not fall back to the Language
    // element or its default.
    if (bcp47_language) info.language = undetermined_bcp47(*bcp47_language) ? std::nullopt : bcp47_language;
    else if (language != "und") info.language = std::move(language);
    info.time_base = time_base;
    info.track_id = static_cast<uint32_t>(track.track_number);
    // Parameters are kept only where they fit the kind, so a stray Audio element in a video track
    // is dropped.
    if (*kind == TrackKind::Video) info.video = video;
    if (*kind == TrackKind::Audio) info.audio = audio;
    return std::optional(std::move(result));
}

}  // namespace kwz::demux::mkv
