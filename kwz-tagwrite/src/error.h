#pragma once
// Why a tag write did not happen. The texts are fixed lower-case phrases made to be
// embedded in a sentence for the user.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kwz::tagwrite {

struct TagWriteError {
    enum class Kind : uint8_t {
        CannotEdit = 0,  // valid, but this writer cannot or may not change it
        Damaged = 1,     // broken structure
        TooBig = 2,      // larger than the writer accepts; no text
    };
    Kind kind = Kind::Damaged;
    std::string_view text;

    static TagWriteError cannot_edit(std::string_view text) { return {Kind::CannotEdit, text}; }
    static TagWriteError damaged(std::string_view text) { return {Kind::Damaged, text}; }
    static TagWriteError too_big() { return {Kind::TooBig, {}}; }
    // Nothing but tags: an edit would "succeed" on a file that plays nothing.
    static TagWriteError no_audio() { return damaged("it holds no audio"); }

    // The whole sentence the user is shown.
    std::string sentence() const;

    friend bool operator==(const TagWriteError&, const TagWriteError&) = default;
};

template <typename T>
using Result = std::expected<T, TagWriteError>;

}  // namespace kwz::tagwrite
