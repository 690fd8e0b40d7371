/*
 * Builds HEVC streams by hand or through external tools, and runs them through the decoder for
 * comparison. BitWriter collects the bits of an RBSP and CabacWriter appends arithmetic-coded bins
 * to the same writer; make_nal then wraps the bytes and length_prefixed joins NAL units into the
 * form a packet carries. decode_units feeds such packets to a decoder from open_decoder and
 * gathers frames and errors. For reference streams, encode_x265 makes a file, and ffmpeg_md5s
 * gives hashes to hold against frame_md5.
 */
#pragma once
// Helpers shared by the HEVC tests: a bit writer and CABAC encoder for crafted streams, and
// x265/ffmpeg runs for reference streams.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "kwz-codec-hevc/src/annexb.h"
#include "kwz-codec-hevc/src/cabac.h"
#include "kwz-codec-hevc/src/stream.h"
#include "kwz-core/src/cabac_tables.h"
#include "testkit/md5.h"
#include "testkit/shell.h"

namespace kwz::hevc::test {

using testkit::md5_hex;

class BitWriter {
public:
    // The most significant of the n low bits goes first; n = 0 writes nothing, which ue relies on
    // for the value 0.
    void bits(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bit(int((v >> i) & 1));
    }
    void bit(int b) {
        // A new zero byte is started on each multiple of 8, so only ones need to be stored.
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= uint8_t(0x80 >> (count_ % 8));
        ++count_;
    }
    void flag(bool b) { bit(b ? 1 : 0); }
    // Exp-Golomb: v + 1 in binary after as many zeros as it has bits beyond the first. 4 becomes
    // 5, 101, and is sent as 00101. The 64-bit sum lets the largest 32-bit value through.
    void ue(uint32_t v) {
        const uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        bits(0, len);
        bits(x, len + 1);
    }
    // Maps 1, -1, 2, -2 to 1, 2, 3, 4. Doubling in 64 bits avoids overflow; the lowest value that
    // fits is INT32_MIN + 1.
    void se(int32_t v) { ue(v > 0 ? uint32_t(2 * int64_t(v) - 1) : uint32_t(-2 * int64_t(v))); }
    void align_zero() {
        while (count_ % 8) bit(0);
    }
    // The stop bit is written even when already aligned, which then adds a whole byte 0x80.
    void trailing() {
        bit(1);
        align_zero();
    }
    void append_bytes(const std::vector<uint8_t>& b) {
        // Pads with zeros first, because the bytes are inserted whole; count_ must grow with them
        // or the next bit would land in the wrong place.
        align_zero();
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        count_ += b.size() * 8;
    }
    bool aligned() const { return count_ % 8 == 0; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

// The arithmetic encoder of the standard (clause 9.3.4 of H.264, the same engine).
class CabacWriter {
public:
    // Keeps a reference, so the BitWriter must outlive this object.
    explicit CabacWriter(BitWriter& out) : out_(out) {}
    void decision(uint8_t& state, int bin) {
        // The caller owns the context: bit 0 of state is the more probable bin and the bits above
        // it the probability index. An encoder and a decoder stay in step only if they start from
        // the same state.
        const int p = state >> 1, mps = state & 1;
        const uint32_t lps = core::cabac::range_tab_lps[p][(range_ >> 6) & 3];
        range_ -= lps;
        if (bin != mps) {
            // The less probable bin takes the upper part of the interval, so low_ moves up past
            // the part kept for the other one.
            low_ += range_;
            range_ = lps;
            state = core::cabac::next_state_lps[state];
        } else {
            state = core::cabac::next_state_mps[state];
        }
        renormalise();
    }
    void bypass(int bin) {
        // Doubles low_ in place of halving the range, so the limits are 1024 and 512, twice those
        // in renormalise, and range_ stays as it was.
        low_ <<= 1;
        if (bin) low_ += range_;
        if (low_ >= 1024) {
            put(1);
            low_ -= 1024;
        } else if (low_ < 512) {
            put(0);
        } else {
            low_ -= 512;
            ++outstanding_;
        }
    }
    // A terminate bin; 1 flushes, leaving the writer at the bit after the stop bit.
    void terminate(int bin) {
        range_ -= 2;
        if (!bin) {
            renormalise();
            return;
        }
        // The final interval is 2 wide, so renormalising shifts seven times and brings low_'s
        // remaining bits into place. The 1 forced into the last bit is the stop bit.
        low_ += range_;
        range_ = 2;
        renormalise();
        put((low_ >> 9) & 1);
        out_.bits(((low_ >> 7) & 3) | 1, 2);
        restart();
    }
    // Resets the arithmetic coder only; context states belong to the caller and keep their values.
    void restart() {
        low_ = 0;
        range_ = 510;
        first_ = true;
        outstanding_ = 0;
    }

private:
    void renormalise() {
        while (range_ < 256) {
            if (low_ < 256) {
                put(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                put(1);
            } else {
                // low_ lies in the middle, where a later carry could still change the bit, so it
                // is counted and left for put to settle.
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }
    void put(int b) {
        // The first bit after a restart is dropped, as in the standard's procedure. Waiting bits
        // are the opposite of the one that settles them: put(1) with two outstanding writes 1, 0,
        // 0.
        if (first_)
            first_ = false;
        else
            out_.bit(b);
        for (; outstanding_ > 0; --outstanding_) out_.bit(1 - b);
    }
    BitWriter& out_;
    uint32_t low_ = 0, range_ = 510;
    bool first_ = true;
    int outstanding_ = 0;
};

// A NAL unit from a header and an RBSP, with emulation prevention bytes inserted.
inline std::vector<uint8_t> make_nal(uint8_t type, const std::vector<uint8_t>& rbsp) {
    // The type sits above the top bit of the layer id; the second byte gives layer 0 and temporal
    // id plus 1 = 1.
    std::vector<uint8_t> nal = {uint8_t(type << 1), 1};
    int zeros = 0;
    for (const uint8_t b : rbsp) {
        // 00 00 01 becomes 00 00 03 01. The zero count restarts after the inserted byte, so four
        // zeros become 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
}

// Each unit gets a four-byte big-endian length, 300 bytes giving 00 00 01 2C, so the configuration
// record must announce lengths of that size.
inline std::vector<uint8_t> length_prefixed(const std::vector<std::vector<uint8_t>>& nals) {
    std::vector<uint8_t> out;
    for (const auto& n : nals) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n.size() >> s));
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// Of the packed rows in ffmpeg's byte format: frames view the decoder's 16-bit rows, which run
// on past a cropped width.
inline std::string frame_md5(const core::VideoFrame& f, int first_plane = 0, int end_plane = 3) {
    testkit::Md5 md5;
    for (int p = first_plane; p < end_plane; ++p)
        for (uint32_t y = 0; y < core::plane_rows(f, p); ++y) md5.add(core::packed_row(f, p, y));
    return testkit::hex(md5.digest());
}

// A file that cannot be opened reads as empty.
inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool have_tool(const char* name) {
    return testkit::shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// A temporary folder removed with the object.
struct TempDir {
    // The destructor deletes the folder, so pass this by reference: a copy would remove it while
    // the original is still in use.
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/kwz-hevc-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Encodes frames of an ffmpeg lavfi source with x265 into a raw HEVC file; empty on failure.
inline std::filesystem::path encode_x265(const TempDir& dir, const std::string& name, const std::string& params,
                                         int frames, const std::string& source = "testsrc2=size=128x96:rate=25",
                                         const std::string& pix_fmt = "yuv420p") {
    const auto out = dir.path / (name + ".hevc");
    // source and name go into the shell command unquoted and must not contain spaces or shell
    // characters. The timeout turns a hanging encode into a failure.
    const std::string cmd = "timeout -s KILL 60 ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " + source + " -frames:v " +
                            std::to_string(frames) + " -pix_fmt " + pix_fmt + " -c:v libx265 -x265-params \"" +
                            params + ":frame-threads=1:log-level=error\" -f hevc " + out.string() + " 2>/dev/null";
    return testkit::shell(cmd) == 0 ? out : std::filesystem::path();
}

// ffmpeg's per-frame MD5s of a file, in output order.
inline std::vector<std::string> ffmpeg_md5s(const std::filesystem::path& file) {
    std::vector<std::string> out;
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i " + file.string() + " -f framemd5 - 2>/dev/null";
    std::istringstream lines(testkit::run_command(cmd).out);
    for (std::string s; std::getline(lines, s);) {
        if (s.empty() || s[0] == '#') continue;
        // The hash is the last of the comma-separated columns; lines starting with # are headers.
        const auto comma = s.rfind(',');
        if (comma == std::string::npos) continue;
        std::string md5 = s.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5.erase(md5.find_last_not_of("\r\n ") + 1);
        out.push_back(md5);
    }
    return out;
}

struct Decoded {
    std::vector<core::VideoFrame> frames;
    std::vector<core::DecodeError> errors;
};

inline void collect(core::VideoDecoder& d, Decoded& out) {
    // Stops at an error or when no frame is ready. Errors met here are not added to out.errors,
    // which holds those of send_packet and drain.
    while (auto f = d.receive_frame()) {
        if (!*f) break;
        out.frames.push_back(std::move(**f));
    }
}

// Decodes access units (pts 40 ms apart) through one decoder, then drains it.
inline Decoded decode_units(core::VideoDecoder& d, const std::vector<std::vector<uint8_t>>& units) {
    Decoded out;
    int64_t pts = 0;
    for (const auto& au : units) {
        core::Packet p;
        p.data = au;
        p.pts = pts;
        pts += 40000;
        // An error is noted and decoding goes on, so a test can see what comes out after a bad
        // unit.
        if (auto r = d.send_packet(p); !r) out.errors.push_back(r.error());
        collect(d, out);
    }
    if (auto r = d.drain(); !r) out.errors.push_back(r.error());
    // Frames held back for reordering come out only after the drain, hence this last collection.
    collect(d, out);
    return out;
}

// Returns null when the decoder refuses the configuration, so callers must check before use.
inline std::unique_ptr<core::VideoDecoder> open_decoder(const std::vector<uint8_t>& hvcc) {
    core::StreamInfo info;
    info.codec = "hevc";
    info.codec_private = hvcc;
    auto d = HevcDecoder::open(info);
    return d ? std::move(*d) : nullptr;
}

}  // namespace kwz::hevc::test
