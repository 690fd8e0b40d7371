#include <algorithm>

#include "kwz-app/src/lib.h"

namespace kwz::app {

void take_root_listing(library::Library& library, host::RootListing listing) {
    auto it = std::ranges::find(library.roots, listing.key, &library::LibraryRoot::path);
    if (it == library.roots.end()) it = library.roots.insert(library.roots.end(), {listing.key, std::move(listing.name)});
    // An unreadable root keeps its place but is not connected in this run.
    it->present = listing.readable;
    ++library.change_counter;
}

}  // namespace kwz::app
