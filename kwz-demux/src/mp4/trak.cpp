/*
 * Turns the payload of one MP4 "trak" box into a stream description and a timed sample table.
 * parse_trak drives it: it walks down the nested boxes for the track id, media timescale and
 * handler, then read_sample_entry fills in codec, picture or sound parameters and decoder bytes,
 * and build_sample_table the samples. The edit list comes last and turns movie time into media
 * ticks, so it needs both timescales. A missing required box fails the track, while a track of an
 * unhandled kind or without sample descriptions yields an empty optional.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "kwz-core/src/text.h"
#include "kwz-demux/src/mp4/mp4.h"

namespace kwz::demux::mp4 {

namespace {

struct MediaHeader {
    uint32_t timescale = 0;
    uint64_t duration = 0;
    std::optional<std::string> language;
};

Result<MediaHeader> read_mdhd(std::span<const uint8_t> payload) {
    ByteCursor c(payload);
    DEMUX_TRY(version, c.read_u8());
    // Past the three flag bytes lie the creation and modification times, 8 bytes each in version 1
    // and 4 each otherwise. The duration widens the same way, while the timescale stays at 32
    // bits.
    DEMUX_CHECK(c.skip(3 + (version == 1 ? 16 : 8)));
    MediaHeader h;
    DEMUX_TRY(timescale, c.read_u32());
    h.timescale = timescale;
    if (version == 1) {
        DEMUX_TRY(duration, c.read_u64());
        h.duration = duration;
    } else {
        DEMUX_TRY(duration, c.read_u32());
        h.duration = duration;
    }
    DEMUX_TRY(language, c.read_u16());
    h.language = language_code(language);
    return h;
}

// None for a handler not listed here, which makes parse_trak pass over the track without an error.
std::optional<TrackKind> handler_kind(uint32_t handler) {
    switch (handler) {
        case fourcc("vide"): return TrackKind::Video;
        case fourcc("soun"): return TrackKind::Audio;
        case fourcc("subt"):
        case fourcc("sbtl"):
        case fourcc("text"):
        case fourcc("clcp"): return TrackKind::Subtitle;
        default: return std::nullopt;
    }
}

std::string codec_for_entry(uint32_t type) {
    switch (type) {
        case fourcc("avc1"):
        case fourcc("avc3"): return "h264";
        case fourcc("hvc1"):
        case fourcc("hev1"): return "hevc";
        case fourcc("av01"): return "av1";
        case fourcc("vp08"): return "vp8";
        case fourcc("vp09"): return "vp9";
        case fourcc("mp4v"): return "mpeg4";
        case fourcc("mp4a"): return "mp4a";
        case fourcc("Opus"): return "opus";
        case fourcc("fLaC"): return "flac";
        case fourcc("alac"): return "alac";
        case fourcc("ac-3"): return "ac3";
        case fourcc("ec-3"): return "eac3";
        case fourcc("tx3g"): return "mov_text";
        case fourcc("wvtt"): return "webvtt";
        default: break;
    }
    // An unlisted type is named by its own four characters in file order, so 0x74776F73 becomes
    // "twos". The bytes come from the file and need not be text, hence the lossy conversion.
    const std::array<uint8_t, 4> chars = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type)};
    return core::utf8_lossy(chars);
}

std::string codec_for_object_type(uint8_t object_type) {
    switch (object_type) {
        case 0x40:
        case 0x66:
        case 0x67:
        case 0x68: return "aac";
        case 0x69:
        case 0x6B: return "mp3";
        default: break;
    }
    // Exactly large enough: five characters of "mp4a-", two hex digits and the terminator, as in
    // "mp4a-a5".
    char name[8];
    std::snprintf(name, sizeof name, "mp4a-%02x", object_type);
    return name;
}

// "mp4v" carries MPEG-1, MPEG-2 and Motion JPEG as well as MPEG-4 Part 2, told apart by
// the object type.
std::string codec_for_visual_object_type(uint8_t object_type) {
    if (object_type >= 0x60 && object_type <= 0x65) return "mpeg2video";
    if (object_type == 0x6A) return "mpeg1video";
    if (object_type == 0x6C) return "mjpeg";
    return "mpeg4";
}

// What an AAC AudioSpecificConfig says of the stream: its rate (0 where a reserved index leaves
// it unsaid), and its channel count (the sample entry's own count is 2 in most writers whatever
// the stream holds; none for channel configuration 0, where a program config element decides).
struct AacConfig {
    uint32_t rate = 0;
    std::optional<uint16_t> channels;
};

AacConfig read_aac_config(std::span<const uint8_t> asc) {
    static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                            22050, 16000, 12000, 11025, 8000,  7350};
    uint64_t bits = 0;  // the first 8 bytes, most significant first
    // Bytes beyond the end of a short configuration read as zero, so the size checks further down
    // must tell real fields from padding. The longest header read here is 11 + 28 + 4 = 43 bits,
    // which fits in 64.
    for (size_t i = 0; i < 8; ++i) bits = bits << 8 | (i < asc.size() ? asc[i] : 0);
    size_t used = 5;
    if ((bits >> 59) == 31) used += 6;  // an escaped object type
    // The field sits right after the bits used so far. Bytes 12 10 hold object type 2 in five
    // bits, then index 4 (44100 Hz) in four, then channel configuration 2 in the next four.
    const uint64_t rate_index = bits >> (60 - used) & 15;
    used += rate_index == 15 ? 28 : 4;  // an explicit 24-bit rate follows index 15
    AacConfig config;
    // A configuration cut off inside the rate leaves both fields unset; one cut off after it still
    // gives the rate.
    if (asc.size() * 8 < used) return config;
    if (rate_index == 15) config.rate = uint32_t(bits >> (64 - used) & 0xFFFFFF);
    else if (rate_index < 13) config.rate = kRates[rate_index];
    if (asc.size() * 8 < used + 4) return config;
    const uint16_t channels = bits >> (60 - used) & 15;
    // Configuration 7 stands for eight channels, while 1 to 6 are plain counts. Other values leave
    // the count unset, and the sample entry's own count is kept.
    if (channels >= 1 && channels <= 7) config.channels = channels == 7 ? 8 : channels;
    return config;
}

// The configuration speaks for an AAC stream where its sample entry disagrees, as a damaged or
// hand-made rate field may. A rate twice the configuration's stands: HE-AAC's configuration may
// name the core rate, its entry the rate it plays at.
void settle_aac_params(std::span<const uint8_t> asc, core::AudioParams& audio) {
    const AacConfig config = read_aac_config(asc);
    if (config.channels) audio.channels = *config.channels;
    // With a configured rate of 24000, an entry of 48000 stands but one of 44100 is replaced by
    // 24000. A rate of 0 means the configuration said nothing, so the entry's rate stays.
    if (config.rate != 0 && audio.sample_rate != config.rate && audio.sample_rate != 2 * uint64_t{config.rate})
        audio.sample_rate = config.rate;
}

// A version-2 sound description's rate, a float64; one that is no rate (not a number, below 0,
// beyond 32 bits) is unknown.
uint32_t whole_rate(uint64_t bits) {
    const double rate = std::bit_cast<double>(bits);
    // Written as a negated range test because every comparison with a NaN is false, so a NaN ends
    // up here too.
    if (!(rate >= 0 && rate < 4294967296.0)) return 0;
    // A value just under the limit, such as 4294967295.7, rounds up to 2^32, which the minimum
    // brings back into 32 bits.
    return uint32_t(std::min<long long>(std::llround(rate), UINT32_MAX));
}

// The channels and rate of an audio sample entry, the cursor left at its first child box.
// QuickTime's version 1 adds 16 bytes of packet sizes; version 2 puts fixed values in the old
// fields and the real rate (float64) and channel count (u32) in 36 bytes of its own.
Result<core::AudioParams> read_sound_description(ByteCursor& body) {
    DEMUX_TRY(version, body.read_u16());
    DEMUX_CHECK(body.skip(6));
    DEMUX_TRY(channels, body.read_u16());
    DEMUX_CHECK(body.skip(6));
    DEMUX_TRY(rate, body.read_u32());
    if (version == 1) DEMUX_CHECK(body.skip(16));
    // The rate is 16.16 fixed point, with the whole hertz in the upper half: 0xBB800000 is 48000.
    if (version != 2) return core::AudioParams{rate >> 16, channels};
    DEMUX_CHECK(body.skip(4));  // the size of the description without its children
    DEMUX_TRY(rate_bits, body.read_u64());
    DEMUX_TRY(channels32, body.read_u32());
    DEMUX_CHECK(body.skip(20));
    // The count is capped at 65535 before it is narrowed; a plain cast would turn 65537 into 1.
    return core::AudioParams{whole_rate(rate_bits), uint16_t(std::min<uint32_t>(channels32, UINT16_MAX))};
}

// The children of a sample entry, then those of its "wave" box: QuickTime's sound descriptions
// (ffmpeg's MOV writer, Apple's older tools) keep their esds there. A list that cannot be split
// counts as none.
std::vector<ChildBox> entry_children(std::span<const uint8_t> rest) {
    auto children = parse_child_boxes(rest).value_or(std::vector<ChildBox>{});
    const ChildBox* wave = find_box(children, fourcc("wave"));
    if (!wave) return children;
    // The wave pointer refers into children, so its payload is parsed before the insert below,
    // which may move the elements.
    const auto inner = parse_child_boxes(wave->payload).value_or(std::vector<ChildBox>{});
    children.insert(children.end(), inner.begin(), inner.end());
    return children;
}

// The first sample description: its picture size or audio parameters, codec and private bytes.
Result<void> read_sample_entry(std::span<const uint8_t> stsd, StreamInfo& info) {
    ByteCursor c(stsd);
    DEMUX_CHECK(c.skip(8));  // version, flags and the entry count
    DEMUX_TRY(entry_size, c.read_u32());
    DEMUX_TRY(entry_type, c.read_u32());
    // A stated size under 8 gives an empty body instead of wrapping the subtraction to a huge
    // number, and a size beyond the box is cut to the bytes present.
    const uint64_t body_size = std::min<uint64_t>(entry_size < 8 ? 0 : entry_size - 8, c.remaining());
    DEMUX_TRY(body_bytes, c.take(body_size));
    ByteCursor body(body_bytes);
    // Six reserved bytes and the data reference index open an entry of any kind. A subtitle entry
    // has no branch below, so what follows these eight bytes goes straight to entry_children.
    DEMUX_CHECK(body.skip(8));
    if (info.kind == TrackKind::Video) {
        DEMUX_CHECK(body.skip(16));
        DEMUX_TRY(width, body.read_u16());
        DEMUX_TRY(height, body.read_u16());
        // Together with the 8 + 16 + 4 bytes already read, this reaches offset 78, where the child
        // boxes of a visual entry begin.
        DEMUX_CHECK(body.skip(50));
        info.video = core::VideoSize{width, height};
    } else if (info.kind == TrackKind::Audio) {
        DEMUX_TRY(audio, read_sound_description(body));
        info.audio = audio;
    }
    const auto children = entry_children(body.rest());

    info.codec = codec_for_entry(entry_type);
    // The first of these boxes found, in the order of this list, supplies the private bytes.
    for (uint32_t config : {fourcc("avcC"), fourcc("hvcC"), fourcc("av1C"), fourcc("vpcC"), fourcc("dOps"), fourcc("dfLa")}) {
        if (const ChildBox* box = find_box(children, config)) {
            info.codec_private.assign(box->payload.begin(), box->payload.end());
            break;
        }
    }
    // Handled after the boxes above because it takes precedence: its decoder bytes replace any
    // already stored, even when it carries none. For "mp4a" and "mp4v" entries the object type
    // also replaces the codec name guessed from the entry type. An esds that fails to parse fails
    // the whole entry.
    if (const ChildBox* esds = find_box(children, fourcc("esds"))) {
        DEMUX_TRY(es, parse_esds(esds->payload));
        info.codec_private = std::move(es.decoder_specific);
        if (entry_type == fourcc("mp4a")) info.codec = codec_for_object_type(es.object_type);
        if (entry_type == fourcc("mp4v")) info.codec = codec_for_visual_object_type(es.object_type);
        // Relies on the private bytes and the codec name set just above, since the AAC
        // configuration is read out of the former.
        if (info.codec == "aac" && info.audio) settle_aac_params(info.codec_private, *info.audio);
    }
    return {};
}

// A length of one to four bytes, 7 bits each, most significant first.
Result<uint32_t> read_descriptor_length(ByteCursor& c) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        DEMUX_TRY(b, c.read_u8());
        length = length << 7 | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return length;
}

// Both helpers go through unsigned arithmetic because signed overflow is undefined in C++, and the
// operands come from the file.
int64_t wrapping_add(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t wrapping_sub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }

// duration x media timescale / movie timescale, the product wrapping at 64 bits.
int64_t to_media_ticks(uint64_t duration, uint32_t media_timescale, uint32_t movie_timescale) {
    const auto product = static_cast<int64_t>(duration * media_timescale);
    return product / static_cast<int64_t>(movie_timescale);
}

}  // namespace

// Three letters of five bits each, 1 for "a" up to 26 for "z", below an ignored top bit. 0x15C7
// splits into 5, 14 and 7, which is "eng". A group outside 1 to 26 gives no language at all, never
// a partial code.
std::optional<std::string> language_code(uint16_t packed) {
    if ((packed & 0x7FFF) == 0x55C4) return std::nullopt;  // "und"
    std::string code;
    for (int shift : {10, 5, 0}) {
        const int letter = packed >> shift & 0x1F;
        if (letter < 1 || letter > 26) return std::nullopt;
        code += static_cast<char>(letter + 0x60);
    }
    return code;
}

// Walks nested descriptors as if they were one flat list. Tags 3 and 4 are containers, so their
// lengths are read but not used: only their fixed fields are consumed, and the next turn of the
// loop meets the first descriptor inside. Tag 5 holds the decoder's bytes and ends the walk;
// without one the result carries whatever was gathered before.
Result<EsdsInfo> parse_esds(std::span<const uint8_t> payload) {
    if (payload.size() < 4) return fail(DemuxError::unexpected_end());
    EsdsInfo info;
    ByteCursor c(payload.subspan(4));
    while (c.remaining() >= 2) {
        DEMUX_TRY(tag, c.read_u8());
        DEMUX_TRY(length, read_descriptor_length(c));
        if (tag == 3) {
            DEMUX_CHECK(c.skip(2));
            DEMUX_TRY(flags, c.read_u8());
            // Each flag announces an optional field, and they must be passed in this order: a
            // two-byte stream id, a URL with its own length byte, then a two-byte clock reference
            // id.
            if (flags & 0x80) DEMUX_CHECK(c.skip(2));
            if (flags & 0x40) {
                DEMUX_TRY(url_length, c.read_u8());
                DEMUX_CHECK(c.skip(url_length));
            }
            if (flags & 0x20) DEMUX_CHECK(c.skip(2));
        } else if (tag == 4) {
            DEMUX_TRY(object_type, c.read_u8());
            info.object_type = object_type;
            DEMUX_CHECK(c.skip(12));
        } else if (tag == 5) {
            // The clamp to what remains keeps a stated length from running past the box, and the
            // result of take is used without a check on that account.
            const auto bytes = *c.take(std::min<uint64_t>(length, c.remaining()));
            info.decoder_specific.assign(bytes.begin(), bytes.end());
            return info;
        } else {
            DEMUX_CHECK(c.skip(std::min<uint64_t>(length, c.remaining())));
        }
    }
    return info;
}

// Leading empty edits add up to a delay, and the first edit that shows media settles the result;
// entries after it are not read. A track without an edit list gets the default EditList.
Result<EditList> read_edit_list(std::span<const ChildBox> trak, uint32_t media_timescale, uint32_t movie_timescale) {
    const ChildBox* edts = find_box(trak, fourcc("edts"));
    if (!edts) return EditList{};
    DEMUX_TRY(edts_children, parse_child_boxes(edts->payload));
    const ChildBox* elst = find_box(edts_children, fourcc("elst"));
    if (!elst) return EditList{};

    ByteCursor c(elst->payload);
    DEMUX_TRY(version, c.read_u8());
    DEMUX_CHECK(c.skip(3));
    DEMUX_TRY(count, c.read_u32());
    int64_t empty_total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t segment = 0;
        int64_t media_time = 0;
        if (version == 1) {
            DEMUX_TRY(s, c.read_u64());
            DEMUX_TRY(m, c.read_u64());
            segment = s, media_time = static_cast<int64_t>(m);
        } else {
            DEMUX_TRY(s, c.read_u32());
            DEMUX_TRY(m, c.read_u32());
            // The signed 32-bit step matters: 0xFFFFFFFF must widen to -1 to be recognised as an
            // empty edit below.
            segment = s, media_time = static_cast<int32_t>(m);
        }
        DEMUX_CHECK(c.skip(4));
        // An empty edit lasts a number of movie ticks, which cannot be converted when the movie
        // timescale is 0; it then adds no delay.
        if (media_time == -1) {
            if (movie_timescale != 0)
                empty_total = wrapping_add(empty_total, to_media_ticks(segment, media_timescale, movie_timescale));
            continue;
        }
        // The end includes the delay before it. With timescales of 48000 and 1000, an empty edit
        // of 500 and then a segment of 2000 give 24000 + 96000 = 120000 ticks. A zero segment
        // leaves the end unset, and parse_trak falls back on the media duration.
        EditList edit;
        if (movie_timescale != 0 && segment > 0)
            edit.end = wrapping_add(empty_total, to_media_ticks(segment, media_timescale, movie_timescale));
        edit.shift = empty_total == media_time ? empty_total : wrapping_sub(empty_total, media_time);
        return edit;
    }
    return EditList{empty_total, std::nullopt};
}

Result<std::optional<TrakResult>> parse_trak(std::span<const uint8_t> payload, uint32_t movie_timescale, uint64_t room) {
    DEMUX_TRY(trak, parse_child_boxes(payload));
    const ChildBox* tkhd = find_box(trak, fourcc("tkhd"));
    if (!tkhd) return fail(DemuxError::invalid("trak without tkhd"));
    ByteCursor tkhd_cursor(tkhd->payload);
    DEMUX_TRY(tkhd_version, tkhd_cursor.read_u8());
    // Flags and two times of 8 or 4 bytes come before the track id.
    DEMUX_CHECK(tkhd_cursor.skip(tkhd_version == 1 ? 19 : 11));
    DEMUX_TRY(track_id, tkhd_cursor.read_u32());

    const ChildBox* mdia_box = find_box(trak, fourcc("mdia"));
    if (!mdia_box) return fail(DemuxError::invalid("trak without mdia"));
    DEMUX_TRY(mdia, parse_child_boxes(mdia_box->payload));
    const ChildBox* mdhd = find_box(mdia, fourcc("mdhd"));
    if (!mdhd) return fail(DemuxError::invalid("mdia without mdhd"));
    DEMUX_TRY(media, read_mdhd(mdhd->payload));
    // The timescale becomes the denominator of the track's time base, so zero is refused before
    // anything uses it.
    if (media.timescale == 0) return fail(DemuxError::invalid("zero media timescale"));

    const ChildBox* hdlr = find_box(mdia, fourcc("hdlr"));
    if (!hdlr) return fail(DemuxError::invalid("mdia without hdlr"));
    ByteCursor hdlr_cursor(hdlr->payload);
    DEMUX_CHECK(hdlr_cursor.skip(8));
    DEMUX_TRY(handler, hdlr_cursor.read_u32());
    const auto kind = handler_kind(handler);
    // Returning here, ahead of the minf lookup, means a track of another kind is not required to
    // have sample tables.
    if (!kind) return std::optional<TrakResult>();

    const ChildBox* minf_box = find_box(mdia, fourcc("minf"));
    if (!minf_box) return fail(DemuxError::invalid("mdia without minf"));
    DEMUX_TRY(minf, parse_child_boxes(minf_box->payload));
    const ChildBox* stbl_box = find_box(minf, fourcc("stbl"));
    if (!stbl_box) return fail(DemuxError::invalid("minf without stbl"));
    DEMUX_TRY(stbl, parse_child_boxes(stbl_box->payload));
    const ChildBox* stsd = find_box(stbl, fourcc("stsd"));
    if (!stsd) return fail(DemuxError::invalid("stbl without stsd"));
    ByteCursor stsd_cursor(stsd->payload);
    DEMUX_CHECK(stsd_cursor.skip(4));
    DEMUX_TRY(entries, stsd_cursor.read_u32());
    if (entries == 0) return std::optional<TrakResult>();

    TrakResult result;
    StreamInfo& info = result.info;
    info.kind = *kind;
    info.language = std::move(media.language);
    info.time_base = TimeBase{1, media.timescale};
    info.track_id = track_id;
    DEMUX_CHECK(read_sample_entry(stsd->payload, info));

    Mp4Track& track = result.track;
    track.time_base = info.time_base;
    track.track_id = track_id;
    DEMUX_CHECK(build_sample_table(stbl, info.kind == TrackKind::Audio, track.samples, room));
    DEMUX_TRY(edit, read_edit_list(trak, media.timescale, movie_timescale));
    track.shift = edit.shift;

    // The length is taken from the edit's end first, then the media header, then the sum of the
    // sample durations, which is why the samples must be built before this point.
    int64_t ticks = 0;
    if (edit.end) ticks = *edit.end;
    else if (media.duration != 0) ticks = static_cast<int64_t>(media.duration);
    else
        for (const Mp4Sample& s : track.samples) ticks += s.duration;
    // Zero or negative ticks leave the duration unknown. A 64-bit header duration of all ones
    // turns into -1 in the cast above and ends up here.
    if (ticks >= 1) info.duration = core::ticks_to_micros(info.time_base, ticks);
    return std::optional(std::move(result));
}

}  // namespace kwz::demux::mp4
