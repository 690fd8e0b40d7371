#include <algorithm>

#include "kwz-app/src/lib.h"

namespace kwz::app {

void LibraryStandIn::take(host::RootListing listing) {
    if (std::ranges::find(root_keys, listing.key) == root_keys.end()) {
        root_keys.push_back(listing.key);
        root_names.push_back(std::move(listing.name));
    }
    // An unreadable root keeps its place but is not connected in this run.
    if (listing.readable) connected_keys.insert(listing.key);
    else connected_keys.erase(listing.key);
    roots_connected = connected_keys.size();
    ++change_counter;
}

}  // namespace kwz::app
