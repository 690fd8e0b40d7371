#pragma once
// What the demuxer subcommands share: opening a file and printing packets and JSON values.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kwz-demux/src/lib.h"
#include "testkit/md5.h"

namespace kwz::inspect {

// Opens FILE for playback; prints the failure and gives nullopt.
std::optional<demux::Demuxer> open_demuxer(const char* path);

using testkit::md5_hex;

// "track_id pts_us dts_us duration_us trim_end_us size key md5"
void print_packet(const core::Packet& packet);

// Prints up to `limit` packets (all when absent); gives the exit status.
int print_packets(demux::Demuxer& demuxer, std::optional<uint64_t> limit);

// A JSON string literal.
std::string json_string(std::string_view text);

}  // namespace kwz::inspect
