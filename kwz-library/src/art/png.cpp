/*
 * Decodes a PNG held in memory into packed 8-bit samples with libpng. One reader goes through
 * three steps in a fixed order: the header, the transforms, then the rows. Each step runs under a
 * guard that turns a libpng failure into false, and the output is allocated only once the size and
 * row layout have been accepted.
 */
#include <png.h>

#include <cstring>

#include "kwz-library/src/art/samples.h"

namespace kwz::library::art {

namespace {

struct MemoryInput {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// libpng reports every failure by long-jumping out of these callbacks and its own code,
// so they and the steps below hold only plain C data.
void read_bytes(png_structp png, png_bytep out, size_t count) {
    auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
    // Comparing with what is left can't overflow as pos + count could, and pos never passes size.
    // With 8 of 10 bytes read, a request for 4 fails.
    if (count > in->size - in->pos) png_error(png, "data cut short");
    std::memcpy(out, in->data + in->pos, count);
    in->pos += count;
}

// libpng requires its error handler not to return; the jump lands in guarded, which reports false.
[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// Filled in two steps: the sides come from the file's header, the channels and row bytes only
// after the transforms that change them.
struct Header {
    png_uint_32 width;
    png_uint_32 height;
    uint32_t channels;
    size_t row_bytes;
};

void read_header(png_structp png, png_infop info, void* header_ptr) {
    auto* header = static_cast<Header*>(header_ptr);
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
}

// Every colour type and depth becomes 8-bit grey, grey+alpha, RGB or RGBA; no gamma is applied.
void set_transforms(png_structp png, png_infop info, void* header_ptr) {
    auto* header = static_cast<Header*>(header_ptr);
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    png_set_interlace_handling(png);
    // Applies the transforms requested above to info, so the values read next describe the output:
    // a palette picture with transparency goes from 1 channel to 4.
    png_read_update_info(png, info);
    header->channels = png_get_channels(png, info);
    header->row_bytes = png_get_rowbytes(png, info);
}

void read_rows(png_structp png, png_infop, void* rows) { png_read_image(png, static_cast<png_bytepp>(rows)); }

// The one place that catches libpng's long jumps: nothing with a destructor lives here.
bool guarded(png_structp png, png_infop info, void (*step)(png_structp, png_infop, void*), void* context) {
    // The jump target is valid only while this call is active, so it is set anew for each step.
    if (setjmp(png_jmpbuf(png))) return false;
    step(png, info, context);
    return true;
}

class PngReader {
public:
    PngReader() : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning)) {
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
    // A copy would destroy the same libpng structs twice.
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool ok() const { return png_ && info_; }
    bool run(void (*step)(png_structp, png_infop, void*), void* context) { return guarded(png_, info_, step, context); }
    png_structp png() const { return png_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

}  // namespace

std::optional<Samples> decode_png(std::span<const uint8_t> bytes) {
    PngReader reader;
    if (!reader.ok()) return std::nullopt;
    MemoryInput input{bytes.data(), bytes.size(), 0};
    png_set_read_fn(reader.png(), &input, read_bytes);
    // Makes libpng itself fail the header step when either side is over the limit.
    png_set_user_limits(reader.png(), kMaxSide, kMaxSide);
    Header header{};
    if (!reader.run(read_header, &header) || !size_allowed(header.width, header.height)) return std::nullopt;
    if (!reader.run(set_transforms, &header)) return std::nullopt;
    // Rows must be packed without padding, as Samples has no stride: 10 RGBA pixels take exactly
    // 40 bytes.
    if (header.channels < 1 || header.channels > 4 || header.row_bytes != size_t{header.width} * header.channels)
        return std::nullopt;
    Samples out{.width = header.width, .height = header.height, .channels = header.channels};
    out.bytes.resize(header.row_bytes * header.height);
    // The row pointers live out here, so a jump out of the read never skips their destructor.
    std::vector<png_bytep> rows(header.height);
    for (uint32_t y = 0; y < header.height; ++y) rows[y] = out.bytes.data() + y * header.row_bytes;
    if (!reader.run(read_rows, rows.data())) return std::nullopt;
    return out;
}

}  // namespace kwz::library::art
