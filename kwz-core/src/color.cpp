/*
 * Turns RGBA or planar 4:2:0 pictures into tightly packed RGBA. to_rgba converts a small picture
 * in one call and cuts a large one into bands for the executor; rows_to_rgba checks each band and
 * either copies it or converts it. Conversion walks two luma rows at a time because they share a
 * chroma row, narrows two-byte samples to bytes first, then runs a vector kernel and finishes the
 * last columns in scalar code. Bands read the same frame but write separate output, and the
 * narrowing buffer is per thread.
 */
#include "kwz-core/src/color.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "kwz-core/src/fatal.h"
#include "kwz-core/src/num.h"
#include "kwz-core/src/simd/x86.h"

namespace kwz::core {
namespace {

// Pictures of at least this many pixels are converted in bands through the executor.
constexpr uint64_t parallel_min_pixels = 262144;
// Must stay even, as it can become the band height itself and bands have to start on even rows.
constexpr uint32_t min_band_rows = 16;

int32_t fixed(double value) { return sat_cast<int32_t>(value * 65536.0); }

// Clamped before the cast, which would otherwise wrap 256 to 0 and -1 to 255.
uint8_t clamp_byte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Works in 16.16 fixed point; 32768 is one half, so the shift rounds to nearest. Limited-range
// white, y = 235 with neutral chroma, gives 219 * 76309 = 16711671, just under 255 * 65536: with
// the half added it becomes 255, without it 254.
void put_pixel(uint8_t* out, int32_t y, int32_t cb, int32_t cr, const YuvCoefficients& k) {
    const int32_t y0 = (y - k.luma_offset) * k.luma_scale;
    cb -= 128;
    cr -= 128;
    out[0] = clamp_byte((y0 + k.crr * cr + 32768) >> 16);
    out[1] = clamp_byte((y0 - k.cbg * cb - k.crg * cr + 32768) >> 16);
    out[2] = clamp_byte((y0 + k.cbb * cb + 32768) >> 16);
    out[3] = 255;
}

using VectorKernel = void (*)(const RowPair&, size_t, const YuvCoefficients&);
struct VectorPath {
    VectorKernel kernel;
    size_t step;  // columns per kernel step
};

// The CPU is asked once; initialisation of a local static is thread-safe, so bands may get here
// together.
VectorPath vector_path() {
    static const VectorPath path =
        simd::cpu_has_avx2() ? VectorPath{simd::yuv8_rows_avx2, 32} : VectorPath{simd::yuv8_rows_sse2, 16};
    return path;
}

// The kernel takes whole steps and the scalar code the rest: at width 1000 and step 32, columns
// 0-991 and then 992-999. Steps are even, so the tail starts on a new chroma sample.
void yuv8_rows(const RowPair& rows, size_t width, const YuvCoefficients& k) {
    const VectorPath path = vector_path();
    const size_t vector_columns = width - width % path.step;
    if (vector_columns) path.kernel(rows, vector_columns, k);
    yuv8_rows_scalar(rows, vector_columns, width, k);
}

// The bytes a plane needs for `rows` rows of `row_bytes` at its stride.
void check_plane(const VideoFrame& frame, int plane, uint64_t rows, uint64_t row_bytes) {
    // Without this, rows - 1 would wrap for an empty plane. The last row needs just its own bytes,
    // not a full stride.
    if (rows == 0 || row_bytes == 0) return;
    if (frame.planes[plane].size() < (rows - 1) * frame.strides[plane] + row_bytes) fatal("picture plane too short");
}

void copy_rgba_rows(const VideoFrame& frame, std::span<uint8_t> band, uint32_t first, uint32_t end) {
    const uint64_t row_bytes = uint64_t{frame.width} * 4;
    const uint64_t pitch = std::max(frame.strides[0], row_bytes);
    check_plane(frame, 0, end, row_bytes);
    for (uint32_t r = first; r < end; ++r)
        std::memcpy(band.data() + (r - first) * row_bytes, frame.planes[0].data() + r * pitch, row_bytes);
}

// Wide samples are narrowed a row pair at a time and converted by the 8-bit kernels. The
// narrowed rows live in a buffer per thread: a blit converts a picture one row pair per call.
struct NarrowRows {
    // Refers to the thread's shared buffer, so two NarrowRows used on one thread would overwrite
    // each other's rows.
    std::vector<uint8_t>& bytes;
    int shift = 0;
    size_t width = 0, chroma_width = 0;

    explicit NarrowRows(const VideoFrame& frame)
        : bytes(buffer()), shift(frame.format == PixelFormat::Yuv420p10 ? 2 : 0), width(frame.width),
          chroma_width((width + 1) / 2) {
        // Room for two luma rows, then one row each of Cb and Cr: width 5 needs 2 * 5 + 2 * 3 = 16
        // bytes.
        bytes.resize(2 * width + 2 * chroma_width);
    }
    static std::vector<uint8_t>& buffer() {
        thread_local std::vector<uint8_t> bytes;
        return bytes;
    }
    // The result keeps the output pointers of `wide` and points into the buffer, so it holds until
    // the next call. A missing second row stays null and takes no space.
    RowPair narrowed(const RowPair& wide) {
        uint8_t* at = bytes.data();
        RowPair rows = wide;
        for (int r = 0; r < 2; ++r) {
            if (!wide.y[r]) continue;
            narrow_words(wide.y[r], at, width, shift);
            rows.y[r] = at;
            at += width;
        }
        narrow_words(wide.cb, at, chroma_width, shift);
        narrow_words(wide.cr, at + chroma_width, chroma_width, shift);
        rows.cb = at;
        rows.cr = at + chroma_width;
        return rows;
    }
};

void convert_yuv_rows(const VideoFrame& frame, std::span<uint8_t> band, uint32_t first, uint32_t end) {
    const uint64_t bytes = bytes_per_sample(frame.format);
    const uint64_t chroma_width = (uint64_t{frame.width} + 1) / 2;
    // Rows are addressed from the top of the picture, so the planes must reach `end`, not just the
    // band's height.
    check_plane(frame, 0, end, frame.width * bytes);
    for (int plane = 1; plane < 3; ++plane) check_plane(frame, plane, (uint64_t{end} + 1) / 2, chroma_width * bytes);
    const YuvCoefficients k = yuv_coefficients(frame.matrix, frame.full_range);
    const uint64_t row_bytes = uint64_t{frame.width} * 4;
    std::optional<NarrowRows> narrow;
    if (bytes == 2) narrow.emplace(frame);
    for (uint32_t r = first; r < end; r += 2) {
        // An odd last row has no partner; its null pointers make the converters skip the second
        // row.
        const bool pair = r + 1 < end;
        const uint64_t chroma_row = r / 2;
        const RowPair rows{
            {frame.planes[0].data() + r * frame.strides[0], pair ? frame.planes[0].data() + (r + 1) * frame.strides[0] : nullptr},
            frame.planes[1].data() + chroma_row * frame.strides[1],
            frame.planes[2].data() + chroma_row * frame.strides[2],
            {band.data() + (r - first) * row_bytes, pair ? band.data() + (r + 1 - first) * row_bytes : nullptr},
        };
        yuv8_rows(narrow ? narrow->narrowed(rows) : rows, frame.width, k);
    }
}

}  // namespace

// Limited range stretches 219 luma steps and 224 chroma steps to 255, hence 76309 (255 / 219 in
// 16.16) and d. Green's weight is what kr and kb leave, and it is a divisor, so they must sum to
// less than 1.
YuvCoefficients yuv_coefficients(ColorMatrix matrix, bool full_range) {
    const LumaWeights w = luma_weights(matrix);
    const double kg = (1.0 - w.kr) - w.kb;
    const double d = full_range ? 1.0 : 255.0 / 224.0;
    return {
        full_range ? 0 : 16,
        full_range ? 65536 : 76309,
        fixed(2.0 * (1.0 - w.kr) * d),
        fixed(2.0 * (1.0 - w.kb) * d),
        fixed(d * (2.0 * w.kb * (1.0 - w.kb) / kg)),
        fixed(d * (2.0 * w.kr * (1.0 - w.kr) / kg)),
    };
}

// Samples are little-endian words of which the low ten bits count. Shift 2 maps 1023 to 255; with
// shift 0 the minimum caps a larger value such as 300 at 255.
void narrow_words_scalar(const uint8_t* words, uint8_t* out, size_t n, int shift) {
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(std::min(((words[2 * i] | words[2 * i + 1] << 8) & 0x3FF) >> shift, 255));
}

void narrow_words(const uint8_t* words, uint8_t* out, size_t n, int shift) {
    const size_t vector = n - n % 16;
    simd::narrow_words_sse2(words, out, vector, shift);
    // Input advances two bytes per sample, output one: for n = 100 the tail starts at input byte
    // 192 and output byte 96.
    narrow_words_scalar(words + 2 * vector, out + vector, n - vector, shift);
}

void yuv8_rows_scalar(const RowPair& rows, size_t begin, size_t end, const YuvCoefficients& k) {
    for (int row = 0; row < 2; ++row) {
        if (!rows.y[row]) continue;
        for (size_t x = begin; x < end; ++x)
            put_pixel(rows.out[row] + 4 * x, rows.y[row][x], rows.cb[x / 2], rows.cr[x / 2], k);
    }
}

void rows_to_rgba(const VideoFrame& frame, std::span<uint8_t> band, uint32_t first, uint32_t end) {
    // A band from row 3 would pair rows 3 and 4, though chroma row 1 belongs to rows 2 and 3. An
    // odd end is allowed, for pictures of odd height.
    if (first % 2 != 0 || first > end || end > frame.height) fatal("bad row band");
    if (band.size() != uint64_t{end - first} * frame.width * 4) fatal("output band has the wrong size");
    if (frame.format == PixelFormat::Rgba8)
        copy_rgba_rows(frame, band, first, end);
    else
        convert_yuv_rows(frame, band, first, end);
}

void to_rgba(const VideoFrame& frame, std::span<uint8_t> out, ParallelExecutor* executor) {
    const uint64_t size = uint64_t{frame.width} * frame.height * 4;
    if (out.size() < size) fatal("output buffer too small");
    // Spare bytes at the end stay untouched; left in, they would be split into bands with no
    // picture rows.
    out = out.first(size);
    const uint64_t threads = executor ? executor->threads() : 1;
    if (threads < 2 || uint64_t{frame.width} * frame.height < parallel_min_pixels) {
        rows_to_rgba(frame, out, 0, frame.height);
        return;
    }
    // About two bands per thread, never under 16 rows, even so no band starts inside a chroma row.
    uint64_t band_rows = std::max<uint64_t>((frame.height + 2 * threads - 1) / (2 * threads), min_band_rows);
    // For 1080 rows and 12 threads the height comes to 45 and is raised to 46, giving 23 full
    // bands and a last one of 22 rows.
    band_rows += band_rows % 2;
    par::split_bands(out, band_rows * frame.width * 4, [&](uint64_t i, std::span<uint8_t> band) {
        const auto first = static_cast<uint32_t>(i * band_rows);
        rows_to_rgba(frame, band, first, static_cast<uint32_t>(std::min<uint64_t>(frame.height, first + band_rows)));
    }, executor);
}

}  // namespace kwz::core
