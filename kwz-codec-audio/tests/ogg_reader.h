#pragma once
// A small Ogg reader for tests: it hands out the packets of a (possibly chained) Vorbis,
// Opus or FLAC file the way the demuxer does, with the headers of every later link of the
// chain delivered again as packets of the track.
#include <opus/opus.h>

#include <fstream>
#include <iterator>

#include "kwz-codec-audio/tests/media_tools.h"

namespace kwz::audio::test {

struct OggLink {
    std::vector<std::vector<uint8_t>> packets;  // headers first
};

// The logical streams of the file in order; each is assumed to lie on its own pages
// (a chain, not a multiplex).
inline std::vector<OggLink> read_ogg_links(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    std::vector<OggLink> links;
    std::vector<uint8_t> partial;
    size_t at = 0;
    while (at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0) {
        const bool bos = b[at + 5] & 2;
        const size_t segments = b[at + 26];
        const uint8_t* table = &b[at + 27];
        size_t data = at + 27 + segments;
        if (bos) links.emplace_back();
        for (size_t s = 0; s < segments; ++s) {
            partial.insert(partial.end(), b.begin() + std::ptrdiff_t(data), b.begin() + std::ptrdiff_t(data + table[s]));
            data += table[s];
            if (table[s] < 255) links.back().packets.push_back(std::move(partial)), partial.clear();
        }
        at = data;
    }
    return links;
}

inline bool is_opus(const std::vector<uint8_t>& first) {
    return first.size() >= 8 && std::memcmp(first.data(), "OpusHead", 8) == 0;
}
inline bool is_flac(const std::vector<uint8_t>& first) { return first.size() >= 9 && first[0] == 0x7f; }

inline size_t header_count(const std::vector<uint8_t>& first) {
    if (is_opus(first)) return 2;
    if (is_flac(first)) return 1 + size_t(first[7] << 8 | first[8]);
    return 3;  // Vorbis
}

// The track description and packets the demuxer would give for an Ogg file. Only Opus
// packets get times; Vorbis and FLAC packets start at 0 and are compared as contiguous.
inline Probed ogg_packets(const std::string& path) {
    Probed p;
    const auto links = read_ogg_links(path);
    if (links.empty()) return p;
    const auto& first = links[0].packets[0];
    const bool opus = is_opus(first), flac = is_flac(first);
    p.stream.kind = core::TrackKind::Audio;
    p.stream.track_id = 1;
    p.stream.codec = opus ? "opus" : flac ? "flac" : "vorbis";
    if (opus) {
        p.stream.codec_private = first;
        p.stream.audio = core::AudioParams{48000, first[9]};
    } else if (flac) {
        p.stream.codec_private.assign(first.begin() + 9, first.begin() + 51);
    } else {
        const auto& l = links[0].packets;
        p.stream.codec_private = {2, uint8_t(l[0].size()), uint8_t(l[1].size() % 255)};
        p.stream.codec_private.insert(p.stream.codec_private.begin() + 2, l[1].size() / 255, 255);
        for (int i = 0; i < 3; ++i) p.stream.codec_private.insert(p.stream.codec_private.end(), l[i].begin(), l[i].end());
    }
    int64_t opus_frames = 0;
    for (size_t li = 0; li < links.size(); ++li) {
        const auto& packets = links[li].packets;
        const size_t headers = header_count(packets[0]);
        int64_t pre_skip = 0;
        if (opus) pre_skip = packets[0][10] | packets[0][11] << 8;
        if (li > 0) {
            // In-band headers: all three for Vorbis, the identification packet otherwise.
            for (size_t h = 0; h < (opus || flac ? 1 : 3); ++h) {
                core::Packet header = make_packet(packets[h]);
                if (opus) header.duration = pre_skip * 1000000 / 48000;
                p.packets.push_back(std::move(header));
            }
        }
        for (size_t i = headers; i < packets.size(); ++i) {
            core::Packet packet = make_packet(packets[i]);
            if (opus && !packets[i].empty()) {
                packet.pts = (opus_frames - pre_skip) * 1000000 / 48000;
                opus_frames += opus_packet_get_nb_samples(packets[i].data(), opus_int32(packets[i].size()), 48000);
            }
            p.packets.push_back(std::move(packet));
        }
    }
    return p;
}

}  // namespace kwz::audio::test
