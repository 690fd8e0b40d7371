#pragma once
// Text subtitle files (SRT, WebVTT, and the dispatch to ASS/SSA) and the markup rules every
// text cue passes through.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kwz-subs/src/cue.h"

namespace kwz::subs {

// Picks WebVTT, ASS/SSA or SRT by the text's start and returns the cues sorted stably by start.
std::vector<Cue> parse_subtitle_file(std::string_view text);

// Whether the first 2,048 characters name an ASS/SSA script section.
bool sniff_ass(std::string_view text);

// The cues of an SRT or WebVTT text, in file order.
std::vector<Cue> parse_srt(std::string_view text);
std::vector<Cue> parse_webvtt(std::string_view text);

// Each turns one block of raw lines into at most one cue appended to out, then empties it.
void parse_srt_block(std::vector<std::string_view>& block, std::vector<Cue>& out);
void parse_webvtt_block(std::vector<std::string_view>& block, std::vector<Cue>& out,
                        bool& first_block);

// "start --> end [settings]" in microseconds.
std::optional<std::pair<int64_t, int64_t>> parse_cue_timing(std::string_view line);

// [[hours:]minutes:]seconds followed by "," or "." and 1 to 9 fraction digits, in microseconds.
std::optional<int64_t> parse_timestamp(std::string_view text);

// Drops HTML-like tags and ASS override blocks, decodes character entities and trims lines,
// dropping the empty ones.
std::string clean_cue_markup(std::string_view text);

// Collects the bytes of an external subtitle file as they are read. Reading stops once more
// than max_bytes have arrived; the text is then decoded as UTF-8 (bad sequences become
// U+FFFD) and parsed.
class SubtitleFileBuffer {
public:
    static constexpr size_t read_step = 65'536;
    static constexpr size_t max_bytes = 8'388'607;

    bool wants_more() const { return bytes_.size() <= max_bytes; }
    void append(std::span<const uint8_t> chunk) { bytes_.insert(bytes_.end(), chunk.begin(), chunk.end()); }
    size_t size() const { return bytes_.size(); }
    std::vector<Cue> parse() const;

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace kwz::subs
