#pragma once
// A library of a few albums over two roots for the library command tests, with the files
// of the first root made as short WAVs so that they can be played.
#include <filesystem>
#include <string>

#include "kwz-app/tests/app_support.h"
#include "kwz-library/src/index/model.h"

namespace kwz::app {

inline library::Track library_track(uint32_t id, uint16_t root, std::string rel, std::string album, std::string genre) {
    library::Track t;
    t.id = id;
    t.root = root;
    t.rel_path = std::move(rel);
    t.title = "Song " + std::to_string(id);
    t.artist = "Band";
    t.album_artist = "Band";
    t.album = std::move(album);
    t.genre = std::move(genre);
    t.duration = 1'000'000;
    t.year = 2001;
    return t;
}

// Albums "Twelve" (ids 1-12, root 0), "Three" (13-15, root 1, two genres) and "One"
// (16, root 0); files of root 0 exist under the fixture's "a" folder.
inline void fill_library(Fixture& f, App& app) {
    library::Library& lib = app.library;
    namespace fs = std::filesystem;
    fs::create_directories(f.file("a"));
    fs::create_directories(f.file("b"));
    lib.roots = {{"dir:" + f.file("a").string(), "a", true}, {"dir:" + f.file("b").string(), "b", true}};
    for (uint32_t id = 1; id <= 12; ++id)
        lib.tracks.push_back(library_track(id, 0, "Twelve/" + std::to_string(100 + id) + ".wav", "Twelve", "Rock"));
    for (uint32_t id = 13; id <= 15; ++id)
        lib.tracks.push_back(library_track(id, 1, "Three/" + std::to_string(id) + ".wav", "Three", id == 14 ? "Jazz" : "Rock"));
    lib.tracks.push_back(library_track(16, 0, "One/16.wav", "One", "Pop"));
    for (library::Track& t : lib.tracks) {
        t.track_no = uint16_t(t.id);
        if (t.root != 0) continue;
        t.abs_path = f.file("a").string() + "/" + t.rel_path;
        fs::create_directories(fs::path(t.abs_path).parent_path());
        write_sine_wav(t.abs_path, 0.2);
    }
    lib.next_id = 17;
    lib.rebuild_index();
    app.library_loaded = true;
}

inline uint32_t album_id(const App& app, std::string_view name) {
    for (const library::Album& a : app.library.index.albums)
        if (a.name == name) return a.id;
    return 0;
}

}  // namespace kwz::app
