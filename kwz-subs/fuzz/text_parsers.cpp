// Subtitle file parsers and the text-packet readers over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kwz-core/src/text.h"
#include "kwz-subs/src/lib.h"
#include "kwz-subs/src/track.h"

// Runs the text and packet parsers over one arbitrary input and drops their results, so a run
// fails only by crashing, hanging or tripping a sanitizer. Three parsers fill one store, which is
// queried at the first byte taken as seconds, or at 0 for empty input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const std::string text = kwz::core::utf8_lossy(bytes);
    kwz::subs::CueStore store = kwz::subs::CueStore::from_cues(kwz::subs::parse_subtitle_file(text));
    for (const kwz::subs::Cue& cue : kwz::subs::parse_webvtt(text)) store.push(cue);
    for (const kwz::subs::Cue& cue : kwz::subs::parse_srt(text)) store.push(cue);
    (void)store.active_at(size > 0 ? data[0] * 1'000'000LL : 0);
    (void)kwz::subs::clean_cue_markup(text);
    (void)kwz::subs::ass_text_to_plain(bytes);
    (void)kwz::subs::parse_mp4_webvtt_sample(bytes);
    (void)kwz::subs::parse_tx3g_sample(bytes);
    return 0;
}
