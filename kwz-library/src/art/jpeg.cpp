#include <turbojpeg.h>

#include <memory>

#include "kwz-library/src/art/samples.h"

namespace kwz::library::art {

namespace {

struct TjDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

std::optional<Samples> decode_jpeg(std::span<const uint8_t> bytes) {
    const std::unique_ptr<void, TjDestroy> tj(tjInitDecompress());
    if (!tj) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    if (width <= 0 || height <= 0 || !size_allowed(static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
        return std::nullopt;
    // Every 8 x 8 block of a real picture costs at least a bit. Fewer bytes than that are
    // headers claiming a size, not a picture cut short, and decoding them would cost as much
    // as a whole picture of that size for nothing.
    const uint64_t blocks = uint64_t{(static_cast<uint32_t>(width) + 7) / 8} * ((static_cast<uint32_t>(height) + 7) / 8);
    if (uint64_t{bytes.size()} * 8 < blocks) return std::nullopt;
    Samples out{.width = static_cast<uint32_t>(width), .height = static_cast<uint32_t>(height), .channels = 3};
    out.bytes.resize(size_t{out.width} * out.height * 3);
    // LIMITSCANS makes a progressive file with hundreds of scans fail at once instead of
    // costing seconds; a mere warning (say, data cut short) still leaves a whole picture.
    if (tjDecompress2(tj.get(), bytes.data(), bytes.size(), out.bytes.data(), width, 0, height, TJPF_RGB,
                      TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(tj.get()) != TJERR_WARNING)
        return std::nullopt;
    return out;
}

}  // namespace kwz::library::art
