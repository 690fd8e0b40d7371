#pragma once
// The playback benches' items: a file opened as the window opens one, or the bench stops.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kwz-host-desktop/src/source.h"
#include "kwz-player/src/session/session.h"

namespace bench {

inline kwz::player::MediaItem open_item(const std::string& path) {
    auto file = kwz::host::FileSource::open(path);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    return kwz::player::MediaItem::from_source(std::make_unique<kwz::host::FileSource>(std::move(*file)));
}

}  // namespace bench
