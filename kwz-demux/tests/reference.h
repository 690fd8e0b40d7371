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

#include <openssl/evp.h>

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
    std::stringstream lines(run_command("ffprobe -v error -select_streams a:0 -show_packets -show_data_hash MD5 -of flat '" +
                                        path + "'"));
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

inline std::string md5_hex(const std::vector<uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return out;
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
