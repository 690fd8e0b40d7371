#pragma once
// A whole input file for the decoding commands.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The whole file in one read: a byte-wise stream iterator took a good part of a second on the
// hundreds of megabytes of a high-rate stream, which whole-process timings count.
inline std::optional<std::vector<uint8_t>> file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return std::nullopt;
    const std::streamoff size = file.tellg();
    if (size < 0) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}
