#pragma once
// Listings and scan outcomes for the scan merge and video tests.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kwz-library/src/scan/scan.h"

namespace kwz::library::testing {

inline constexpr std::string_view kRootPath = "/media/music";

inline ListedFile listed(std::string rel_path, uint64_t size = 100, uint64_t mtime = 1) {
    return {.abs_path = std::string(kRootPath) + "/" + rel_path, .rel_path = std::move(rel_path), .size = size, .mtime = mtime};
}

inline TrackScan song(std::string title) { return {.title = std::move(title), .codec = "flac", .duration = 1'000'000}; }

inline VideoScan clip(std::string title) {
    return {.title = std::move(title), .video_codec = "h264", .duration = 2'000'000, .width = 64, .height = 48};
}

// Merges a listing of the test root and reads every planned file successfully.
inline ScanPlan scan_all(Library& lib, const std::vector<ListedFile>& files, std::string_view root = kRootPath) {
    ScanPlan plan = merge_scanned_folder(lib, root, "Music", files);
    for (const ListedFile& f : plan.audio) lib.upsert_scanned_file(plan.root, f, song(f.rel_path));
    for (const ListedFile& f : plan.videos) lib.upsert_scanned_video(plan.root, f, clip(f.rel_path));
    return plan;
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A small JPEG and a small PNG of the cover decoder's seed pictures.
inline std::vector<uint8_t> seed_jpeg() { return read_bytes(KWZ_SOURCE_DIR "/kwz-library/fuzz/corpus/cover_image/420.jpg"); }
inline std::vector<uint8_t> seed_png() { return read_bytes(KWZ_SOURCE_DIR "/kwz-library/fuzz/corpus/cover_image/rgb24.png"); }

}  // namespace kwz::library::testing
