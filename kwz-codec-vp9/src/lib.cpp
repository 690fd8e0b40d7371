/*
 * Guards a decoding library with checks of its own and turns its pictures into owned frames. A
 * packet is split and its headers checked, then the whole packet goes to the library, and the
 * resulting pictures are copied into a queue that receive_frame empties. A failure in the library
 * or an unusable picture replaces the library and makes the stream wait for a key frame, while
 * frames already queued survive. Colour settings come from the headers, not from the library, and
 * outlast such a replacement.
 */
#include "kwz-codec-vp9/src/lib.h"

#include <cstring>
#include <string>

namespace kwz::vp9 {
namespace {

using core::DecodeError;

// Equals 8192 * 4352 = 35651584 samples; that size still passes, and 8192x4353 does not.
constexpr uint64_t max_samples = 0x2200000;

struct ColourRule {
    core::ColorMatrix matrix;
    // When set, matrix_for ignores the matrix beside it and decides by picture size.
    bool size_rule;
};

ColourRule colour_rule(uint8_t colour_space) {
    switch (colour_space) {
        case 1: return {core::ColorMatrix::Bt601, false};
        case 2: return {core::ColorMatrix::Bt709, false};
        case 3: return {core::ColorMatrix::Bt601, false};
        case 5: return {core::ColorMatrix::Bt2020, false};
        default: return {core::ColorMatrix::Bt601, true};  // unspecified, SMPTE 240, reserved, RGB
    }
}

// Drops the row padding. The row index is widened to a signed type before multiplying because a
// stride may be negative, with the plane pointer then at the top row in the higher memory.
std::vector<uint8_t> copy_plane(const uint8_t* plane, int64_t stride, uint64_t row_bytes, uint32_t rows) {
    std::vector<uint8_t> out(row_bytes * rows);
    for (uint32_t r = 0; r < rows; ++r) std::memcpy(out.data() + r * row_bytes, plane + static_cast<int64_t>(r) * stride, row_bytes);
    return out;
}

std::string_view kind_name(LibraryError::Kind kind) {
    switch (kind) {
        case LibraryError::Kind::Unimplemented: return "Unimplemented";
        case LibraryError::Kind::Eof: return "Eof";
        case LibraryError::Kind::Again: return "Again";
        case LibraryError::Kind::InvalidData: return "InvalidData";
        case LibraryError::Kind::Unsupported: return "Unsupported";
    }
    return {};
}

}  // namespace

core::VideoDecoderResult Vp9Decoder::open(const core::StreamInfo& stream) { return open_with(stream, open_libvpx); }

// Makes the first library at once, so a factory that fails is reported on opening rather than on
// the first packet. The factory is kept for later replacements.
core::VideoDecoderResult Vp9Decoder::open_with(const core::StreamInfo& stream, LibraryFactory factory) {
    if (stream.kind != core::TrackKind::Video || stream.codec != "vp9")
        return std::unexpected(DecodeError::unsupported("not a VP9 stream: " + stream.codec));
    auto library = factory();
    if (!library) return std::unexpected(convert_error(library.error()));
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<Vp9Decoder> decoder(new Vp9Decoder(std::move(factory)));
    decoder->library_ = std::move(*library);
    return decoder;
}

// Unsupported kinds pass their text on unchanged; invalid data is wrapped with its kind, and the
// remaining kinds give only their name, such as "vp9: Eof".
DecodeError Vp9Decoder::convert_error(const LibraryError& error) {
    switch (error.kind) {
        case LibraryError::Kind::Unimplemented:
        case LibraryError::Kind::Unsupported: return DecodeError::unsupported(error.text);
        case LibraryError::Kind::InvalidData: return DecodeError::invalid("vp9: InvalidData(\"" + error.text + "\")");
        default: return DecodeError::invalid("vp9: " + std::string(kind_name(error.kind)));
    }
}

// Leaves queued frames and colour settings alone. If the factory fails, the error is dropped here
// and the library stays null, so the next send_packet that passes its checks tries again and
// reports it.
void Vp9Decoder::replace_library() {
    key_frame_seen_ = false;
    library_.reset();  // the old decoder's memory goes before the new one's comes
    if (auto fresh = factory_()) library_ = std::move(*fresh);
}

// Works in two passes so that a refused packet changes nothing: members are written only after the
// last frame has passed.
std::expected<void, DecodeError> Vp9Decoder::check_frames(std::span<const uint8_t> data,
                                                          const std::vector<FrameSlice>& frames) {
    // A local copy lets a key frame early in the packet admit inter frames behind it without
    // committing the change yet.
    bool key_seen = key_frame_seen_;
    std::vector<FrameHeader> headers;
    headers.reserve(frames.size());
    for (const FrameSlice& f : frames) {
        auto h = peek_frame_header(data.subspan(f.offset, f.length));
        if (!h) return std::unexpected(std::move(h.error()));
        if (h->unsupported_format)
            return std::unexpected(DecodeError::unsupported("VP9 profiles 1 and 3 (4:2:2, 4:4:0, 4:4:4) and 12-bit"));
        // Widening comes before the multiplication; 65536 * 65536 would wrap to 0 in 32 bits and
        // slip under the limit.
        if (h->size && uint64_t{h->size->width} * h->size->height > max_samples)
            return std::unexpected(DecodeError::unsupported("VP9 picture of " + std::to_string(h->size->width) + "x" + std::to_string(h->size->height)));
        if (!key_seen && !h->key_frame) return std::unexpected(DecodeError::invalid("VP9 inter frame before a key frame"));
        // Reaching this point means a key frame came earlier or this is one. Intra-only and
        // repeated frames do not count as a start.
        key_seen = true;
        headers.push_back(*h);
    }
    // Later frames overwrite earlier ones, so the last description in the packet applies to every
    // picture collected from it.
    for (const FrameHeader& h : headers) {
        if (!h.colour) continue;
        full_range_ = h.colour->colour_range != 0;
        const ColourRule rule = colour_rule(h.colour->colour_space);
        matrix_ = rule.matrix;
        size_rule_ = rule.size_rule;
    }
    key_frame_seen_ = key_seen;
    return {};
}

// The order matters: checks run before a missing library is made, and pictures are copied before
// another decode can invalidate them.
std::expected<void, DecodeError> Vp9Decoder::send_packet(const core::Packet& packet) {
    const std::vector<FrameSlice> frames = split_superframe(packet.data);
    if (auto checked = check_frames(packet.data, frames); !checked) return checked;
    if (!library_) {
        auto fresh = factory_();
        if (!fresh) {
            // The checks may just have accepted a key frame that no library decoded, so waiting
            // starts again.
            key_frame_seen_ = false;
            return std::unexpected(convert_error(fresh.error()));
        }
        library_ = std::move(*fresh);
    }
    if (auto decoded = library_->decode(packet.data); !decoded) {
        // The error is held in a local result and stays readable after the library that reported
        // it is gone.
        replace_library();
        return std::unexpected(convert_error(decoded.error()));
    }
    return collect_pictures(frames.size(), packet.pts);
}

// Asks once per frame in the packet. A hidden frame yields no picture, so Eof and Again move on to
// the next request instead of ending the loop. When a later picture fails, those already queued
// from this packet stay.
std::expected<void, DecodeError> Vp9Decoder::collect_pictures(size_t requests, int64_t pts) {
    for (size_t i = 0; i < requests; ++i) {
        auto picture = library_->next_picture();
        if (!picture) {
            if (picture.error().kind == LibraryError::Kind::Eof || picture.error().kind == LibraryError::Kind::Again) continue;
            replace_library();
            return std::unexpected(convert_error(picture.error()));
        }
        const PictureView& v = *picture;
        if (v.plane_count != 3 || v.x_chroma_shift != 1 || v.y_chroma_shift != 1) {
            replace_library();
            return std::unexpected(DecodeError::unsupported("VP9 chroma layout other than 4:2:0"));
        }
        if (v.bit_depth != 8 && v.bit_depth != 10) {
            const uint32_t depth = v.bit_depth;
            replace_library();
            return std::unexpected(DecodeError::unsupported("VP9 bit depth " + std::to_string(depth)));
        }
        const uint64_t bytes = v.bit_depth == 8 ? 1 : 2;
        // Odd sizes round up: a 5x3 picture has 3x2 chroma planes.
        const uint32_t cw = (v.width + 1) / 2, ch = (v.height + 1) / 2;
        core::VideoFrame frame;
        frame.planes[0] = copy_plane(v.planes[0], v.strides[0], v.width * bytes, v.height);
        frame.planes[1] = copy_plane(v.planes[1], v.strides[1], cw * bytes, ch);
        frame.planes[2] = copy_plane(v.planes[2], v.strides[2], cw * bytes, ch);
        frame.strides = {v.width * bytes, cw * bytes, cw * bytes};
        frame.pts = pts;
        frame.width = v.width;
        frame.height = v.height;
        frame.full_range = full_range_;
        frame.format = bytes == 1 ? core::PixelFormat::Yuv420p8 : core::PixelFormat::Yuv420p10;
        frame.matrix = matrix_for(v.width, v.height);
        frames_.push_back(std::move(frame));
    }
    return {};
}

// Either side is enough: 1280x536 and 640x720 give Bt709, while 720x480 gives Bt601.
core::ColorMatrix Vp9Decoder::matrix_for(uint32_t width, uint32_t height) const {
    if (!size_rule_) return matrix_;
    return width >= 1280 || height >= 720 ? core::ColorMatrix::Bt709 : core::ColorMatrix::Bt601;
}

// An empty queue is a normal result without a frame, not an error.
std::expected<std::optional<core::VideoFrame>, DecodeError> Vp9Decoder::receive_frame() {
    if (frames_.empty()) return std::nullopt;
    core::VideoFrame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
}

// Unlike a failure, a reset also discards the frames still waiting.
void Vp9Decoder::reset() {
    frames_.clear();
    replace_library();
}

}  // namespace kwz::vp9
