#pragma once
// The reference tools for the file tests: ffprobe for tracks, durations and packets,
// mutagen for tags. Tests skip when a tool is missing.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kwz-demux/src/lib.h"

namespace kwz::demux::testing {

inline std::string data_path(const std::string& name) { return std::string(KWZ_TEST_DATA) + "/" + name; }

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard output of a shell command; empty when it cannot run.
inline std::string run_command(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

inline bool have_tool(const std::string& path) { return run_command("test -x " + path + " && echo yes") == "yes\n"; }

// "key=value|key=value" fields of one line of ffprobe's compact output.
inline std::map<std::string, std::string> compact_fields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::stringstream parts(line);
    for (std::string part; std::getline(parts, part, '|');)
        if (const size_t eq = part.find('='); eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
    return fields;
}

struct RefPacket {
    uint64_t pos = 0;
    uint64_t size = 0;
    double pts = 0;       // seconds
    double duration = 0;  // seconds
    int64_t skip_samples = 0;
    int64_t discard_padding = 0;
};

// The packets of the first audio stream.
inline std::vector<RefPacket> ffprobe_packets(const std::string& path) {
    std::vector<RefPacket> packets;
    std::stringstream lines(run_command("ffprobe -v error -select_streams a:0 -show_packets -of compact '" +
                                        path + "'"));
    for (std::string line; std::getline(lines, line);) {
        auto f = compact_fields(line);
        if (!line.starts_with("packet|")) continue;
        RefPacket p;
        p.pos = std::stoull(f["pos"]);
        p.size = std::stoull(f["size"]);
        p.pts = f["pts_time"] == "N/A" ? 0 : std::stod(f["pts_time"]);
        p.duration = f["duration_time"] == "N/A" ? 0 : std::stod(f["duration_time"]);
        if (f.contains("skip_samples")) p.skip_samples = std::stoll(f["skip_samples"]);
        if (f.contains("discard_padding")) p.discard_padding = std::stoll(f["discard_padding"]);
        packets.push_back(p);
    }
    return packets;
}

// What mutagen reads, as field names of the tag record ("title", "track_no", "cover" as
// "mime:bytes") and their texts.
inline std::map<std::string, std::string> mutagen_tags(const std::string& path) {
    std::map<std::string, std::string> tags;
    std::stringstream lines(run_command("/usr/bin/python3 " + data_path("mutagen_tags.py") + " '" + path + "'"));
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

}  // namespace kwz::demux::testing
