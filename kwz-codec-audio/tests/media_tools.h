#pragma once
// Test tools: temporary folders, running the ffmpeg/ffprobe reference commands, packets
// taken out of a file by ffprobe, and a small Ogg page reader for chained streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kwz-codec-audio/src/decoder.h"

namespace kwz::audio::test {

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/kwz-audio-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& file) const { return (path_ / file).string(); }

private:
    std::filesystem::path path_;
};

// Standard output of a shell command; empty with a test failure when it fails.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << command;
    return out;
}

inline std::string ffmpeg(const std::string& args) { return run("ffmpeg -v error -nostdin -y " + args); }

// Interleaved f32 decode of the first audio stream by the ffmpeg command.
inline std::vector<float> reference_decode(const std::string& input_args) {
    const std::string raw = run("ffmpeg -v error -nostdin " + input_args + " -map 0:a:0 -f f32le -");
    std::vector<float> out(raw.size() / 4);
    std::memcpy(out.data(), raw.data(), out.size() * 4);
    return out;
}

inline std::string unescape_json(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char e = s[++i];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    return out;
}

// The bytes of an ffprobe hex dump ("00000000: de02 004c ...  ascii" lines).
inline std::vector<uint8_t> parse_hexdump(const std::string& dump) {
    std::vector<uint8_t> out;
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size();
        const std::string line = dump.substr(start, end - start);
        start = end + 1;
        if (line.size() < 10 || line[8] != ':') continue;
        const std::string hex = line.substr(10, std::min<size_t>(40, line.size() - 10));
        std::string digits;
        for (char c : hex)
            if (c != ' ') digits += c;
        for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline core::Packet make_packet(std::vector<uint8_t> data, int64_t pts = 0, int64_t duration = 0) {
    core::Packet p;
    p.data = std::move(data);
    p.pts = p.dts = pts;
    p.duration = duration;
    p.track_id = 1;
    p.key = true;
    return p;
}

struct Probed {
    core::StreamInfo stream;
    std::vector<core::Packet> packets;
};

// The first audio stream of a file and its packets, as ffprobe sees them. FLAC's bare
// STREAMINFO is wrapped as our readers give it ("fLaC", a block header, STREAMINFO).
inline Probed probe_packets(const std::string& path) {
    const std::string json = run(
        "ffprobe -v error -select_streams a:0 -show_streams -show_packets -show_data -of json '" + path + "'");
    Probed p;
    p.stream.kind = core::TrackKind::Audio;
    p.stream.track_id = 1;
    core::AudioParams audio;
    core::Packet packet;
    int64_t skip = 0;
    auto value = [](const std::string& line) {
        const size_t colon = line.find("\": ");
        std::string v = line.substr(colon + 3);
        if (!v.empty() && v.back() == ',') v.pop_back();
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        return unescape_json(v);
    };
    auto micros = [](const std::string& v) { return int64_t(std::llround(std::stod(v) * 1e6)); };
    std::istringstream in(json);
    for (std::string line; std::getline(in, line);) {
        const size_t q = line.find_first_not_of(' ');
        if (q == std::string::npos || line[q] != '"') continue;
        const std::string key = line.substr(q + 1, line.find('"', q + 1) - q - 1);
        if (key == "codec_name") p.stream.codec = value(line);
        else if (key == "sample_rate") audio.sample_rate = uint32_t(std::stoul(value(line)));
        else if (key == "channels") audio.channels = uint16_t(std::stoul(value(line)));
        else if (key == "extradata") p.stream.codec_private = parse_hexdump(value(line));
        else if (key == "pts_time") packet = make_packet({}, micros(value(line)));
        else if (key == "duration_time") packet.duration = micros(value(line));
        else if (key == "skip_samples" && p.packets.empty()) skip = std::stoll(value(line));
        else if (key == "data") {
            packet.data = parse_hexdump(value(line));
            packet.dts = packet.pts;
            p.packets.push_back(std::move(packet));
        }
    }
    p.stream.audio = audio;
    // Encoder delay given as samples to skip from a first packet at time 0 (MP3 with a
    // LAME header): our readers put those samples before time 0.
    if (skip > 0 && !p.packets.empty() && p.packets[0].pts == 0 && audio.sample_rate > 0)
        for (auto& packet : p.packets) packet.pts -= skip * 1000000 / audio.sample_rate;
    if (p.stream.codec == "flac" && p.stream.codec_private.size() == 34) {
        std::vector<uint8_t> priv = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
        priv.insert(priv.end(), p.stream.codec_private.begin(), p.stream.codec_private.end());
        p.stream.codec_private = priv;
    }
    return p;
}

// Everything a decoder gives for the packets, with each block's timestamp.
struct Decoded {
    std::vector<PcmBlock> blocks;
    std::vector<DecodeError> errors;
    size_t frames() const {
        size_t n = 0;
        for (const auto& b : blocks) n += b.samples.size() / std::max<size_t>(b.channels, 1);
        return n;
    }
};

struct Agreement {
    double max_diff = 0;
    double snr_db = 0;
    size_t compared = 0;  // frames
};

// Compares decoded blocks with a reference decode that starts at time 0. Each block is
// placed by its timestamp, or right after the previous block when that is at most
// `contiguous` frames away (containers with coarse timestamps); then the best whole offset
// within `search` frames is taken.
inline Agreement compare_with_reference(const Decoded& ours, const std::vector<float>& ref, uint16_t channels,
                                        uint32_t rate, int64_t contiguous = 0, int64_t search = 0) {
    std::vector<int64_t> starts;
    int64_t end = INT64_MIN / 2;
    for (const auto& b : ours.blocks) {
        EXPECT_EQ(b.channels, channels);
        EXPECT_EQ(b.rate, rate);
        int64_t start = std::llround(double(b.timestamp) * rate / 1e6);
        if (std::llabs(start - end) <= contiguous) start = end;
        starts.push_back(start);
        end = start + int64_t(b.samples.size() / channels);
    }
    const auto ref_frames = int64_t(ref.size() / channels);
    Agreement best;
    best.snr_db = -999;
    for (int64_t offset = -search; offset <= search; ++offset) {
        Agreement a;
        double signal = 0, noise = 0;
        for (size_t k = 0; k < ours.blocks.size(); ++k) {
            const auto& b = ours.blocks[k];
            const auto frames = int64_t(b.samples.size() / channels);
            for (int64_t i = 0; i < frames; ++i) {
                const int64_t at = starts[k] + offset + i;
                if (at < 0 || at >= ref_frames) continue;
                ++a.compared;
                for (uint16_t c = 0; c < channels; ++c) {
                    const double r = ref[size_t(at) * channels + c], d = b.samples[size_t(i) * channels + c] - r;
                    a.max_diff = std::max(a.max_diff, std::fabs(d));
                    signal += r * r;
                    noise += d * d;
                }
            }
        }
        a.snr_db = noise == 0 ? 999 : 10 * std::log10(signal / noise);
        if (a.snr_db > best.snr_db) best = a;
    }
    return best;
}

inline Decoded decode_all(AudioDecoder& decoder, const std::vector<core::Packet>& packets) {
    Decoded out;
    for (const auto& packet : packets) {
        if (auto r = decoder.decode(packet); !r) out.errors.push_back(r.error());
        while (true) {
            auto block = decoder.next_block();
            if (!block) {
                out.errors.push_back(block.error());
                break;
            }
            if (!*block) break;
            out.blocks.push_back(std::move(**block));
        }
    }
    return out;
}

}  // namespace kwz::audio::test
