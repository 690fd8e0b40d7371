// Until the library files are read and written, the library starts empty each run and a
// save only marks what it would have written as written.
#include "kwz-app/src/lib.h"

namespace kwz::app {

void App::load_library_files(host::DesktopHost&) {}

void App::save_library(host::DesktopHost&) {
    library.index_dirty = library.videos_dirty = library.playlists_dirty = false;
    library.favorites_dirty = library.history_dirty = false;
}

}  // namespace kwz::app
