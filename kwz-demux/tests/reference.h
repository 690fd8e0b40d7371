#pragma once
// ffprobe as the reference: its view of a file's streams and packets, and ours to compare.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kwz-core/src/time.h"
#include "kwz-demux/src/lib.h"

namespace kwz::demux::testing {

inline std::string md5_hex(std::span<const uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

inline std::optional<std::string> run_command(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

inline bool have_ffprobe() { return run_command("ffprobe -version >/dev/null 2>&1").has_value(); }

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string data_path(const std::string& name) { return std::string(KWZ_TEST_DATA) + "/" + name; }

// One packet with times in microseconds; the form both sides are compared in.
struct PacketView {
    uint32_t track_id = 0;
    std::optional<int64_t> pts, dts, duration;
    size_t size = 0;
    bool key = false;
    std::string md5;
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

// Parses ffprobe's "flat" output: lines of section.index.key=value.
inline std::optional<Reference> ffprobe(const std::string& path) {
    const auto out = run_command(
        "ffprobe -v error -show_data_hash md5 -show_entries "
        "stream=index,id,codec_name,codec_type,time_base,extradata_hash:packet=stream_index,pts,dts,duration,size,flags,"
        "data_hash -of flat '" + path + "'");
    if (!out) return std::nullopt;
    std::map<std::string, std::map<int, std::map<std::string, std::string>>> sections;
    size_t start = 0;
    while (start < out->size()) {
        size_t end = out->find('\n', start);
        if (end == std::string::npos) end = out->size();
        const std::string line = out->substr(start, end - start);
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
        stream.id = uint32_t(std::stoul(s["id"], nullptr, 16));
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
    return {p.track_id, p.pts, p.dts, p.duration, p.data.size(), p.key, md5_hex(p.data)};
}

inline Result<Demuxer> open_file(const std::string& path) {
    return Demuxer::open_for_playback(std::make_unique<MemorySource>(read_file(path)));
}

}  // namespace kwz::demux::testing
