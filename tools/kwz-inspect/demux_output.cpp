/*
 * Gives the demuxer subcommands a common way to open a file, list its packets and quote text for
 * JSON. Failures are printed here to standard error, so callers only turn an empty optional or a
 * status of 1 into their own exit.
 */
#include "demux_output.h"

#include <memory>

#include "kwz-host-desktop/src/source.h"

namespace kwz::inspect {

std::optional<demux::Demuxer> open_demuxer(const char* path) {
    auto file = host::FileSource::open(path);
    if (!file) {
        std::fprintf(stderr, "%s\n", file.error().c_str());
        return std::nullopt;
    }
    auto demuxer = demux::Demuxer::open_for_playback(std::make_unique<host::FileSource>(std::move(*file)));
    if (!demuxer) {
        std::fprintf(stderr, "%s\n", demuxer.error().display().c_str());
        return std::nullopt;
    }
    return std::move(*demuxer);
}

void print_packet(const core::Packet& p) {
    std::printf("%u %lld %lld %lld %lld %zu %d %s\n", p.track_id, static_cast<long long>(p.pts),
                static_cast<long long>(p.dts), static_cast<long long>(p.duration), static_cast<long long>(p.trim_end),
                p.data.size(), p.key ? 1 : 0, md5_hex(p.data).c_str());
}

int print_packets(demux::Demuxer& demuxer, std::optional<uint64_t> limit) {
    // The limit is tested before a packet is read: 2 reads packets 0 and 1 and leaves the third in
    // the demuxer, and 0 reads none.
    for (uint64_t n = 0; !limit || n < *limit; ++n) {
        auto packet = demuxer.next_packet();
        if (!packet) {
            std::fprintf(stderr, "%s\n", packet.error().display().c_str());
            return 1;
        }
        if (!*packet) break;
        print_packet(**packet);
    }
    return 0;
}

// Bytes from 0x80 up are copied unchanged, so UTF-8 text stays UTF-8.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Where char is signed, a byte such as 0xC3 is negative; without the cast it would
                // pass for a control character.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

}  // namespace kwz::inspect
