// Fuzz target: the parameter-set and slice-header parsers on every NAL unit of the input,
// then the whole decoder on the input as a raw byte stream (one packet per access unit).
// The first byte picks the decoder's form: inline, or with an avcC record made from the
// input's first parameter sets and length-prefixed packets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kwz-codec-h264/src/annexb.h"
#include "kwz-codec-h264/src/decoder/decoder.h"
#include "kwz-codec-h264/src/params/pps.h"
#include "kwz-codec-h264/src/params/sps.h"
#include "kwz-codec-h264/src/decoder/slice_header.h"

namespace {

using namespace kwz;

void parse_units(std::span<const uint8_t> stream) {
    h264::ParamSetTables tables;
    std::vector<uint8_t> rbsp;
    for (auto nal : h264::split_annexb(stream)) {
        if (nal.empty()) continue;
        uint8_t type = nal[0] & 31;
        h264::remove_emulation_prevention(nal.subspan(1), rbsp);
        if (type == 7) {
            if (auto sps = h264::params::parse_sps(rbsp)) tables.store_sps(std::move(*sps));
        } else if (type == 8) {
            if (auto pps = h264::params::parse_pps(rbsp, tables)) tables.store_pps(std::move(*pps));
        } else if (type == 1 || type == 5) {
            (void)h264::slice::parse_header(rbsp, type, (nal[0] >> 5) & 3, tables);
        }
    }
}

// An avcC record with the stream's first SPS and PPS (lengths as 16-bit fields).
std::vector<uint8_t> avcc_of(std::span<const uint8_t> stream) {
    std::vector<uint8_t> sps, pps;
    for (auto nal : h264::split_annexb(stream)) {
        if (nal.empty()) continue;
        if ((nal[0] & 31) == 7 && sps.empty()) sps.assign(nal.begin(), nal.end());
        if ((nal[0] & 31) == 8 && pps.empty()) pps.assign(nal.begin(), nal.end());
    }
    std::vector<uint8_t> out = {1, 100, 0, 40, 0xff, 0xe1};
    auto unit = [&](const std::vector<uint8_t>& u) {
        size_t n = std::min<size_t>(u.size(), 0xffff);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), u.begin(), u.begin() + static_cast<std::ptrdiff_t>(n));
    };
    unit(sps);
    out.push_back(1);
    unit(pps);
    return out;
}

void decode(std::span<const uint8_t> stream, bool with_avcc) {
    core::StreamInfo info;
    info.codec = "h264";
    if (with_avcc) info.codec_private = avcc_of(stream);
    auto d = h264::H264Decoder::open(info);
    if (!d) return;
    int64_t pts = 0;
    for (auto& au : h264::annexb_access_units(stream)) {
        core::Packet p;
        p.data = std::move(au);
        p.pts = pts++;
        (void)(*d)->send_packet(p);
        while (auto f = (*d)->receive_frame()) {
            if (!*f) break;
        }
        if (pts == 3 && stream.size() % 7 == 0) (*d)->reset();
    }
    (void)(*d)->drain();
    while (auto f = (*d)->receive_frame()) {
        if (!*f) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::span<const uint8_t> stream(data + 1, size - 1);
    parse_units(stream);
    decode(stream, data[0] & 1);
    return 0;
}
