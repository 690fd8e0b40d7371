#pragma once
// The library pages' prompts and tag editor form as plain state: what the commands open,
// what the pages' input fills in, and the answers the application takes each frame.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kwz-ui/src/lib_ui/state.h"

namespace kwz::ui {

// The tag form's fields: 0 title ... 4 genre, 5 track number ... 8 disc total, 9 year.
enum class TagFormField : uint8_t {
    Title = 0, Artist, Album, AlbumArtist, Genre, TrackNumber, TrackTotal, DiscNumber, DiscTotal, Year
};

// What the tag form opens with.
struct TagFormRequest {
    struct Field {
        TagFormField field = TagFormField::Title;
        std::string text;
        bool mixed = false;  // the album's songs differ here; the field opens empty
        friend bool operator==(const Field&, const Field&) = default;
    };
    std::string heading;
    std::string subtitle;
    std::vector<Field> fields;
    std::optional<std::string> root_error;  // why the song's folder cannot be written
    bool album = false;
    uint32_t target_id = 0;  // a track id, or an album id for an album
    uint64_t cover = 0;      // ArtKey of the cover shown, 0 for none
};

// The cover choice of the form and of its save request.
namespace cover_choice {
inline constexpr uint8_t keep = 0, remove = 1, replace = 2;
}

// The open form: what it opened with, the texts being edited (one per field) and the
// focused field. Saved, it stays open until the save ends, taking no edits meanwhile: it
// closes when the save worked, and says why when it did not, until it is saved again or
// closed.
struct TagForm {
    TagFormRequest request;
    uint8_t cover_choice = cover_choice::keep;
    std::string cover_name;  // the shown name of a picked picture
    uint64_t cover_preview = 0;  // ArtKey of the picked picture, 0 when it has no thumbnail
    std::vector<std::string> values;
    uint64_t focused = 0;
    bool saving = false;
    std::optional<std::string> failure;  // why the last save failed

    bool editable() const { return !request.root_error && !saving; }
};

// The form's save: the fields whose trimmed text changed (none: the field was emptied).
struct TagSaveRequest {
    uint32_t target_kind = 0;  // 0 a track, 1 an album
    uint32_t target_id = 0;
    std::vector<std::pair<TagFormField, std::optional<std::string>>> changes;
    uint8_t cover_choice = cover_choice::keep;
};

// "Name your playlist" (a new playlist, holding the pending item unless its kind is
// no_item_kind) or "Rename playlist".
struct PlaylistPrompt {
    bool rename = false;
    LibraryItem pending{0xFFFFFFFF, 0, 0};
    uint32_t playlist_id = 0;
    std::string text;
};

// A prompt's answer, for the application to carry out.
struct PromptAnswer {
    PlaylistPrompt prompt;  // its text is the name typed
};

}  // namespace kwz::ui
