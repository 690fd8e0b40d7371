#pragma once
// What a tag edit asks of one file: per field leave it, clear it, or set it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::tagwrite {

enum class EditAction : uint8_t { Unchanged, Clear, Set };

template <typename T>
struct FieldEdit {
    EditAction action = EditAction::Unchanged;
    T value{};  // meaningful only for Set

    static FieldEdit set(T v) { return {EditAction::Set, std::move(v)}; }
    static FieldEdit clear() { return {EditAction::Clear, T{}}; }
    bool unchanged() const { return action == EditAction::Unchanged; }
    // A number after the edit: Set gives its value, Clear 0, Unchanged the old value.
    T applied_to(T old) const {
        if (action == EditAction::Set) return value;
        return action == EditAction::Clear ? T{} : old;
    }
};

using TextEdit = FieldEdit<std::string>;

// The text a text edit writes: only a Set with a non-empty text writes one (an empty Set
// clears, like Clear).
inline std::optional<std::string_view> written_text(const TextEdit& edit) {
    if (edit.action != EditAction::Set || edit.value.empty()) return std::nullopt;
    return std::string_view(edit.value);
}

struct CoverEdit {
    enum class Action : uint8_t { Unchanged, Remove, Set };
    Action action = Action::Unchanged;
    std::string mime;            // for Set: "image/jpeg" or "image/png"
    std::vector<uint8_t> bytes;  // for Set: the picture file

    static CoverEdit remove() { return {Action::Remove, {}, {}}; }
    static CoverEdit set(std::string mime, std::vector<uint8_t> bytes) {
        return {Action::Set, std::move(mime), std::move(bytes)};
    }
};

struct TagEdit {
    TextEdit title;
    TextEdit artist;
    TextEdit album;
    TextEdit album_artist;
    TextEdit genre;
    CoverEdit cover;
    FieldEdit<uint32_t> track_number;
    FieldEdit<uint32_t> track_total;
    FieldEdit<uint32_t> disc_number;
    FieldEdit<uint32_t> disc_total;
    FieldEdit<int32_t> year;
};

}  // namespace kwz::tagwrite
