#pragma once
// The reference tools for the file tests: ffprobe for tracks, durations and packets,
// mutagen for tags. Tests skip when a tool is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "kwz-core/src/time.h"
#include "kwz-demux/src/lib.h"
#include "testkit/md5.h"
#include "testkit/shell.h"

namespace kwz::demux::testing {

using testkit::md5_hex;

inline std::string data_path(const std::string& name) { return std::string(KWZ_TEST_DATA) + "/" + name; }

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool have_tool(const std::string& path) { return testkit::run_command("test -x " + path + " && echo yes").out == "yes\n"; }

struct RefPacket {
    uint64_t pos = 0;
    uint64_t size = 0;
    double pts = 0;       // seconds
    double duration = 0;  // seconds
    int64_t skip_samples = 0;
    int64_t discard_padding = 0;
    std::string md5;  // of the packet's bytes, lower-case hexadecimal
};

// The packets of the first audio stream, from ffprobe's flat output
// ("packets.packet.3.pts_time=..." lines).
inline std::vector<RefPacket> ffprobe_packets(const std::string& path) {
    std::vector<RefPacket> packets;
    std::stringstream lines(testkit::run_command("ffprobe -v error -select_streams a:0 -show_packets -show_data_hash MD5 -of flat '" +
                                        path + "'").out);
    const std::string prefix = "packets.packet.";
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(prefix)) continue;
        const size_t dot = line.find('.', prefix.size()), eq = line.find('=');
        if (dot == std::string::npos || eq == std::string::npos) continue;
        const size_t index = std::stoul(line.substr(prefix.size(), dot - prefix.size()));
        if (index >= packets.size()) packets.resize(index + 1);
        const std::string key = line.substr(line.rfind('.', eq) + 1, eq - line.rfind('.', eq) - 1);
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        RefPacket& p = packets[index];
        const bool known = value != "N/A";
        if (key == "pos" && known) p.pos = std::stoull(value);
        else if (key == "size") p.size = std::stoull(value);
        else if (key == "pts_time" && known) p.pts = std::stod(value);
        else if (key == "duration_time" && known) p.duration = std::stod(value);
        else if (key == "skip_samples") p.skip_samples = std::stoll(value);
        else if (key == "discard_padding") p.discard_padding = std::stoll(value);
        else if (key == "data_hash") p.md5 = value.substr(4);  // after "MD5:"
    }
    return packets;
}

// What mutagen reads, as field names of the tag record ("title", "track_no", "cover" as
// "mime:bytes") and their texts.
inline std::map<std::string, std::string> mutagen_tags(const std::string& path) {
    std::map<std::string, std::string> tags;
    std::stringstream lines(testkit::run_command("/usr/bin/python3 " + data_path("mutagen_tags.py") + " '" + path + "'").out);
    for (std::string line; std::getline(lines, line);) {
        const size_t bar = line.find('|'), eq = line.find('=', bar);
        if (bar != std::string::npos && eq != std::string::npos) tags[line.substr(bar + 1, eq - bar - 1)] = line.substr(eq + 1);
    }
    return tags;
}

// The same fields of our tag record, for comparison with mutagen_tags.
inline std::map<std::string, std::string> record_fields(const Tags& tags) {
    std::map<std::string, std::string> out;
    auto text = [&](const char* name, const std::optional<std::string>& v) { if (v) out[name] = *v; };
    auto number = [&](const char* name, std::optional<uint32_t> v) { if (v) out[name] = std::to_string(*v); };
    text("title", tags.title);
    text("artist", tags.artist);
    text("album", tags.album);
    text("album_artist", tags.album_artist);
    text("genre", tags.genre);
    number("track_no", tags.track_no);
    number("track_total", tags.track_total);
    number("disc_no", tags.disc_no);
    number("disc_total", tags.disc_total);
    number("year", tags.year);
    if (tags.cover) out["cover"] = tags.cover->mime + ":" + std::to_string(tags.cover->data.size());
    return out;
}

// Opens a file of the test data through the demuxer, reading it from memory.
inline Result<Demuxer> open_data_file(const std::string& name, bool quick = false) {
    return Demuxer::open(std::make_unique<MemorySource>(read_file(data_path(name))), quick);
}

// Every packet to the end of the stream, or the first error.
inline Result<std::vector<Packet>> all_packets(Demuxer& demuxer) {
    std::vector<Packet> packets;
    for (;;) {
        DEMUX_TRY(packet, demuxer.next_packet());
        if (!packet) return packets;
        packets.push_back(std::move(*packet));
    }
}

// One packet with times in microseconds; the form both sides are compared in.
struct PacketView {
    uint32_t track_id = 0;
    std::optional<int64_t> pts, dts, duration;
    size_t size = 0;
    bool key = false;
    std::string md5;
    int64_t trim_end = 0;
};

struct RefStream {
    uint32_t id = 0;
    std::string codec_name, codec_type, extradata_md5;
    core::TimeBase time_base;
};

struct Reference {
    std::map<int, RefStream> streams;  // by ffprobe stream index
    std::vector<PacketView> packets;   // in ffprobe's order
};

inline bool have_ffprobe() { return have_tool("/usr/bin/ffprobe"); }

// Every stream and packet of a file as ffprobe sees them, parsed from its "flat" output: lines of section.index.key=value.
inline std::optional<Reference> ffprobe(const std::string& path) {
    const std::string out = testkit::run_command(
        "ffprobe -v error -show_data_hash md5 -show_entries "
        "stream=index,id,codec_name,codec_type,time_base,extradata_hash:packet=stream_index,pts,dts,duration,size,flags,"
        "data_hash -of flat '" + path + "'").out;
    if (out.empty()) return std::nullopt;
    std::map<std::string, std::map<int, std::map<std::string, std::string>>> sections;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const size_t a = line.find('.'), b = line.find('.', a + 1), c = line.find('.', b + 1), eq = line.find('=');
        if (eq == std::string::npos || c == std::string::npos || c > eq) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        sections[line.substr(0, a)][std::stoi(line.substr(b + 1, c - b - 1))][line.substr(c + 1, eq - c - 1)] = value;
    }
    Reference ref;
    for (auto& [index, s] : sections["streams"]) {
        RefStream stream;
        // MP4 streams carry their track id; Matroska streams are numbered from 1 in order.
        const std::string& id = s["id"];
        stream.id = id.empty() || id == "N/A" ? uint32_t(index + 1) : uint32_t(std::stoul(id, nullptr, 16));
        stream.codec_name = s["codec_name"];
        stream.codec_type = s["codec_type"];
        const auto colon = s["extradata_hash"].find(':');
        stream.extradata_md5 = colon == std::string::npos ? "" : s["extradata_hash"].substr(colon + 1);
        const auto slash = s["time_base"].find('/');
        stream.time_base = {uint32_t(std::stoul(s["time_base"].substr(0, slash))), uint32_t(std::stoul(s["time_base"].substr(slash + 1)))};
        ref.streams[index] = stream;
    }
    for (auto& [index, p] : sections["packets"]) {
        const RefStream& stream = ref.streams[std::stoi(p["stream_index"])];
        auto micros = [&](const std::string& v) -> std::optional<int64_t> {
            if (v.empty() || v == "N/A") return std::nullopt;
            return core::ticks_to_micros(stream.time_base, std::stoll(v));
        };
        PacketView view{stream.id, micros(p["pts"]), micros(p["dts"]), micros(p["duration"]),
                        std::stoul(p["size"]), p["flags"].starts_with('K'), p["data_hash"].substr(4)};
        ref.packets.push_back(view);
    }
    return ref;
}

inline PacketView view_of(const Packet& p) {
    return {p.track_id, p.pts, p.dts, p.duration, p.data.size(), p.key, md5_hex(p.data), p.trim_end};
}

inline std::vector<PacketView> our_packets(Demuxer& demuxer) {
    std::vector<PacketView> packets;
    for (;;) {
        auto packet = demuxer.next_packet();
        EXPECT_TRUE(packet) << packet.error().display();
        if (!packet || !*packet) return packets;
        packets.push_back(view_of(**packet));
    }
}

struct Comparison {
    bool per_track = false;       // compare each track's packets apart rather than the file order
    bool durations = true;  // compare durations where ours are known (above 0) and nothing is trimmed
    bool dts = true;
    int64_t pts_slack = 1;        // microseconds; ffmpeg rounds Matroska codec delays to ticks
};

// Compares the packets of `tracks` with ffprobe's: bytes, sizes, key flags and times. Times
// may differ by up to `pts_slack`, but only by the same amount (within 2 us) along a track.
inline void expect_same_packets(const std::vector<PacketView>& ref, const std::vector<PacketView>& ours,
                                const std::set<uint32_t>& tracks, const Comparison& how, const std::string& name) {
    for (uint32_t track : tracks) {
        std::vector<const PacketView*> a, b;
        for (const auto& p : ref)
            if (tracks.contains(p.track_id) && (!how.per_track || p.track_id == track)) a.push_back(&p);
        for (const auto& p : ours)
            if (tracks.contains(p.track_id) && (!how.per_track || p.track_id == track)) b.push_back(&p);
        ASSERT_EQ(a.size(), b.size()) << name << " track " << track;
        std::map<uint32_t, std::pair<int64_t, int64_t>> offsets;  // least and greatest pts difference
        for (size_t i = 0; i < a.size(); ++i) {
            const std::string where = name + " packet " + std::to_string(i) + " of track " + std::to_string(a[i]->track_id);
            EXPECT_EQ(a[i]->track_id, b[i]->track_id) << where;
            EXPECT_EQ(a[i]->size, b[i]->size) << where;
            EXPECT_EQ(a[i]->md5, b[i]->md5) << where;
            EXPECT_EQ(a[i]->key, b[i]->key) << where;
            ASSERT_TRUE(a[i]->pts && b[i]->pts) << where;
            const int64_t d = *b[i]->pts - *a[i]->pts;
            EXPECT_LE(std::abs(d), how.pts_slack) << where << ": " << *a[i]->pts << " vs " << *b[i]->pts;
            auto [it, fresh] = offsets.try_emplace(a[i]->track_id, d, d);
            it->second = {std::min(it->second.first, d), std::max(it->second.second, d)};
            if (how.dts && a[i]->dts && b[i]->dts) {
                EXPECT_LE(std::abs(*a[i]->dts - *b[i]->dts), 1) << where;
            }
            if (how.durations && b[i]->duration > 0 && b[i]->trim_end == 0) {
                EXPECT_LE(std::abs(*a[i]->duration - *b[i]->duration), 1) << where;
            }
        }
        for (const auto& [id, range] : offsets) EXPECT_LE(range.second - range.first, 2) << name << " track " << id;
        if (!how.per_track) break;
    }
}

// The ids of ffprobe's audio, video and subtitle streams that we list too (an attached
// cover picture is a stream to ffprobe but none to us), after checking codec, time base and
// private bytes of each.
inline std::set<uint32_t> expect_same_streams(const Reference& ref, const Demuxer& demuxer, const std::string& name) {
    std::set<uint32_t> matched;
    for (const auto& [index, stream] : ref.streams) {
        if (stream.codec_type != "video" && stream.codec_type != "audio" && stream.codec_type != "subtitle") continue;
        const auto it = std::ranges::find(demuxer.tracks(), stream.id, &StreamInfo::track_id);
        if (it == demuxer.tracks().end()) continue;
        matched.insert(stream.id);
        // Matroska keeps unknown CodecIDs as they stand ("A_PCM/INT/LIT"), and FLAC's
        // CodecPrivate whole where ffmpeg keeps only the STREAMINFO after "fLaC" and its header.
        if (!it->codec.starts_with("A_")) {
            EXPECT_EQ(it->codec, stream.codec_name) << name << " stream " << index;
        }
        std::span<const uint8_t> config = it->codec_private;
        if (it->codec == "flac" && config.size() > 8 && config[0] == 'f') config = config.subspan(8);
        if (stream.codec_type != "subtitle") {
            EXPECT_EQ(config.empty() ? "" : md5_hex(config), stream.extradata_md5) << name << " stream " << index;
        }
    }
    return matched;
}

}  // namespace kwz::demux::testing
