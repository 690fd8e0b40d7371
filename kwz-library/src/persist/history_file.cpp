// "library/history": the plays, oldest first, with their file keys stored once.
#include <algorithm>
#include <limits>
#include <map>

#include "kwz-library/src/persist/bytes.h"
#include "kwz-library/src/persist/persist.h"

namespace kwz::library {
namespace {

// An empty key still takes its two length bytes.
constexpr size_t min_key = 2;
// Key position, start and listened time at 4 bytes each, and 1 byte of flags. It must follow what
// `save_history` writes per play: set too high, it would cut the count of a whole file.
constexpr size_t min_play = 13;

// Times before 0 become 0 and times past 4,294,967,295 become that number, where a plain cast
// would wrap to an unrelated time.
uint32_t stored_started(int64_t seconds) {
    return static_cast<uint32_t>(std::clamp<int64_t>(seconds, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

std::vector<uint8_t> save_history(Library& library) {
    library.history_dirty = false;
    // The map and the table only view the keys inside `library.plays`, so the plays must not
    // change until the bytes are written. Plays of A, B, A give the table A, B and the positions
    // 0, 1, 0.
    std::map<std::string_view, uint32_t> positions;
    std::vector<std::string_view> table;
    std::vector<uint32_t> play_keys;
    play_keys.reserve(library.plays.size());
    for (const Play& play : library.plays) {
        const auto [it, added] = positions.try_emplace(play.key, static_cast<uint32_t>(table.size()));
        if (added) table.push_back(play.key);
        play_keys.push_back(it->second);
    }
    persist::Writer w("KWZH", 1);
    w.u32(static_cast<uint32_t>(table.size()));
    for (const std::string_view key : table) w.text(key);
    w.u32(static_cast<uint32_t>(library.plays.size()));
    for (size_t i = 0; i < library.plays.size(); ++i) {
        const Play& play = library.plays[i];
        w.u32(play_keys[i]);
        w.u32(stored_started(play.started));
        w.u32(play.listened_ms);
        // Bit 0 is `finished` and bit 1 is set for kind 1, so a finished play of kind 1 is stored
        // as 3. Another kind is read back as 0.
        w.u8(static_cast<uint8_t>(play.finished | (play.kind == 1) << 1));
    }
    return w.take();
}

// A bad header or an unreadable key count leaves the library as it was. Damage met later still
// replaces the plays with those that could be read and then returns the error, so an error does
// not mean that nothing was loaded.
std::expected<void, std::string> load_history(Library& library, std::span<const uint8_t> bytes) {
    const persist::Header header = persist::read_header(bytes, "KWZH", 1, 1, "not a history file");
    if (!header.error.empty()) return std::unexpected(header.error);
    persist::Reader r(bytes.subspan(5));
    const uint32_t key_count = r.read_count(min_key);
    if (r.failed()) return std::unexpected(r.error());
    std::vector<FileKey> table;
    table.reserve(key_count);
    // A cut among the keys stops the reader, so the play count below reads as 0 and no plays are
    // loaded.
    for (uint32_t i = 0; i < key_count && !r.failed(); ++i) table.push_back(r.read_text());
    const uint32_t count = r.read_count(min_play);
    // Only the newest plays are kept, so room for more is never needed.
    const uint32_t first_kept = count > kMaxPlays ? count - static_cast<uint32_t>(kMaxPlays) : 0;
    std::vector<Play> plays;
    plays.reserve(std::min<size_t>(count, kMaxPlays));
    for (uint32_t seq = 0; seq < count; ++seq) {
        const uint32_t key = r.read_u32();
        Play play;
        play.started = r.read_u32();
        play.listened_ms = r.read_u32();
        const uint8_t flags = r.read_u8();
        if (r.failed()) break;
        // The play's 13 bytes are already read, so skipping it leaves the cursor at the next one.
        if (key >= table.size()) {
            r.note("a play names a missing file");
            continue;
        }
        // Checked only after reading, because the cursor has to pass the older plays too. With 30
        // plays over the limit, numbers 0 to 29 are passed over and the first one kept has `seq`
        // 30.
        if (seq < first_kept) continue;
        play.key = table[key];
        play.seq = seq;
        play.finished = flags & 1;
        play.kind = (flags & 2) ? 1 : 0;
        plays.push_back(std::move(play));
    }
    // Past every `seq` given above, even when plays were skipped.
    library.next_play_seq = count;
    library.plays = std::move(plays);
    library.recount_plays();
    library.history_dirty = false;
    ++library.change_counter;
    if (r.damaged()) return std::unexpected(r.error());
    return {};
}

}  // namespace kwz::library
