#pragma once
// Navigation helpers beside the Ui's own navigation methods.
#include <cstdint>
#include <vector>

#include "kwz-ui/src/view.h"
#include "kwz-ui/src/lib_ui/state.h"

namespace kwz::ui {

struct Ui;

// The entry of the side rail a page maps to: Search 0, Now playing 1 ... Visualizer 10;
// About and unknown pages 0.
uint8_t rail_position(uint8_t page_number);

// The library track (or video) ids a library command's item stands for; empty when gone.
std::vector<uint32_t> library_item_track_ids(const Ui& ui, const LibraryItem& item, const LibraryContext& ctx,
                                             const ui::ViewModel& view);

}  // namespace kwz::ui
