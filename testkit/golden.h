#pragma once
// Pictures compared with committed PNG sheets. The sheets live in the test program's data
// folder; with KWZ_UPDATE_GOLDEN set a comparison rewrites its sheet instead.
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kwz::testkit {

// RGBA rows of a PNG file.
struct PngImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

inline std::optional<PngImage> read_png(const std::string& path) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return std::nullopt;
    img.format = PNG_FORMAT_RGBA;
    PngImage out{img.width, img.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(img))};
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    return out;
}

// Writes the picture without its alpha: the pictures compared are opaque.
inline bool write_png(const std::string& path, const PngImage& image) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = image.width;
    img.height = image.height;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb;
    rgb.reserve(image.rgba.size() / 4 * 3);
    for (size_t i = 0; i < image.rgba.size(); i += 4) rgb.insert(rgb.end(), &image.rgba[i], &image.rgba[i] + 3);
    return png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// Compares RGBA rows with the sheet `name` in `folder`. Returns a failure description,
// empty when every channel is within the tolerance.
inline std::string compare_golden(const std::string& folder, uint32_t width, uint32_t height,
                                  std::span<const uint8_t> rgba, const std::string& name, int tolerance) {
    const std::string path = folder + "/" + name + ".png";
    const PngImage drawn{width, height, {rgba.begin(), rgba.end()}};
    if (const char* update = std::getenv("KWZ_UPDATE_GOLDEN"); update && *update) {
        return write_png(path, drawn) ? "" : "cannot write " + path;
    }
    const std::optional<PngImage> want = read_png(path);
    if (!want) return "cannot read " + path;
    if (want->width != drawn.width || want->height != drawn.height) return "size differs from " + path;
    for (size_t i = 0; i < drawn.rgba.size(); ++i) {
        if (std::abs(int(drawn.rgba[i]) - int(want->rgba[i])) > tolerance) {
            const size_t px = i / 4;
            const std::string failed = "/tmp/" + name + "-drawn.png";
            write_png(failed, drawn);
            return name + ": first difference at (" + std::to_string(px % drawn.width) + ", " +
                   std::to_string(px / drawn.width) + ") channel " + std::to_string(i % 4) + ": " +
                   std::to_string(drawn.rgba[i]) + " vs " + std::to_string(want->rgba[i]) + "; drawn sheet in " + failed;
        }
    }
    return "";
}

}  // namespace kwz::testkit
