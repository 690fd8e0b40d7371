#pragma once
// The library commands (tags 0 to 27 of a UiCommand) and where each keeps its payload: a
// mode, format, offset, step or sort in `byte`, a flag in `second`, the item's kind in
// `value` and its id in the low half of `wide`, and a second u32 in the high half.
#include <cstdint>

#include "kwz-ui/src/command.h"
#include "kwz-ui/src/lib_ui/state.h"

namespace kwz::ui {

enum class LibraryAction : uint8_t {
    PlaySelection = 0,
    AddToPlaylist,
    NewPlaylistFrom,
    NewEmptyPlaylist,
    AddFolder,
    RescanFolders,
    RemoveFolder,
    ImportPlaylistFile,
    ExportPlaylistFile,
    DeletePlaylist,
    RenamePlaylist,
    RemovePlaylistEntry,
    MovePlaylistEntry,
    PlayQueueEntryNext,
    AboutLink,
    EditTags,
    ToggleFavorite,
    FavoriteAll,
    RemovePlay,
    AskClearHistory,
    SetSort,
    // 21 and 22 do nothing; 23 to 27 are the VisualizerAction tags.
};

inline constexpr uint32_t no_item_kind = 0xFFFFFFFF;
inline constexpr uint32_t every_root = 0xFFFFFFFF;

namespace library_action {

constexpr UiCommand make(LibraryAction a, uint8_t byte = 0, uint32_t value = 0, uint32_t low = 0, uint32_t high = 0) {
    return {static_cast<uint8_t>(a), byte, 0, value, static_cast<int64_t>(uint64_t{high} << 32 | low)};
}
constexpr UiCommand with_item(LibraryAction a, const LibraryItem& item, uint8_t byte = 0, uint32_t high = 0) {
    return make(a, byte, item.kind, item.id, high);
}

// Constructors, by action.
constexpr UiCommand play_selection(uint8_t mode, const LibraryItem& item, uint32_t start) {
    return with_item(LibraryAction::PlaySelection, item, mode, start);
}
constexpr UiCommand add_to_playlist(uint32_t playlist, const LibraryItem& item) {
    return with_item(LibraryAction::AddToPlaylist, item, 0, playlist);
}
constexpr UiCommand new_playlist_from(const LibraryItem& item) { return with_item(LibraryAction::NewPlaylistFrom, item); }
constexpr UiCommand new_empty_playlist() { return make(LibraryAction::NewEmptyPlaylist); }
constexpr UiCommand add_folder() { return make(LibraryAction::AddFolder); }
constexpr UiCommand rescan_folders(uint32_t root) { return make(LibraryAction::RescanFolders, 0, root); }
constexpr UiCommand remove_folder(uint32_t root) { return make(LibraryAction::RemoveFolder, 0, root); }
constexpr UiCommand import_playlist_file() { return make(LibraryAction::ImportPlaylistFile); }
constexpr UiCommand export_playlist_file(uint8_t format, uint32_t playlist) {
    return make(LibraryAction::ExportPlaylistFile, format, playlist);
}
constexpr UiCommand delete_playlist(uint32_t playlist) { return make(LibraryAction::DeletePlaylist, 0, playlist); }
constexpr UiCommand rename_playlist(uint32_t playlist) { return make(LibraryAction::RenamePlaylist, 0, playlist); }
constexpr UiCommand remove_playlist_entry(uint32_t playlist, uint32_t index) {
    return make(LibraryAction::RemovePlaylistEntry, 0, playlist, index);
}
constexpr UiCommand move_playlist_entry(int8_t offset, uint32_t playlist, uint32_t index) {
    return make(LibraryAction::MovePlaylistEntry, static_cast<uint8_t>(offset), playlist, index);
}
constexpr UiCommand play_queue_entry_next(uint32_t entry) { return make(LibraryAction::PlayQueueEntryNext, 0, entry); }
constexpr UiCommand about_link(uint8_t link) { return make(LibraryAction::AboutLink, link); }
constexpr UiCommand edit_tags(const LibraryItem& item) { return with_item(LibraryAction::EditTags, item); }
constexpr UiCommand toggle_favorite(uint32_t id) { return make(LibraryAction::ToggleFavorite, 0, id); }
constexpr UiCommand favorite_all(const LibraryItem& item) { return with_item(LibraryAction::FavoriteAll, item); }
constexpr UiCommand remove_play(uint64_t seq) {
    return make(LibraryAction::RemovePlay, 0, 0, static_cast<uint32_t>(seq), static_cast<uint32_t>(seq >> 32));
}
constexpr UiCommand ask_clear_history() { return make(LibraryAction::AskClearHistory); }
constexpr UiCommand set_sort(uint8_t sort, bool ascending) {
    UiCommand c = make(LibraryAction::SetSort, sort);
    c.second = ascending ? 1 : 0;
    return c;
}

// Accessors.
constexpr LibraryAction action(const UiCommand& c) { return static_cast<LibraryAction>(c.tag); }
constexpr LibraryItem item(const UiCommand& c) { return {c.value, static_cast<uint32_t>(uint64_t(c.wide)), 0}; }
// The u32 beside an item: the start of PlaySelection, the playlist of AddToPlaylist.
constexpr uint32_t item_extra(const UiCommand& c) { return static_cast<uint32_t>(uint64_t(c.wide) >> 32); }
// The playlist, root, queue entry or file id of a command that names one.
constexpr uint32_t target(const UiCommand& c) { return c.value; }
// The entry index of RemovePlaylistEntry and MovePlaylistEntry.
constexpr uint32_t entry_index(const UiCommand& c) { return static_cast<uint32_t>(uint64_t(c.wide)); }
constexpr uint64_t play_seq(const UiCommand& c) { return uint64_t(c.wide); }

}  // namespace library_action
}  // namespace kwz::ui
