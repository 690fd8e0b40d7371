// Play-list files picked in the import dialog: read in the background, made into library
// playlists by the library step, and opened.
#include <gtest/gtest.h>

#include <fstream>

#include "kwz-app/tests/library_support.h"

namespace kwz::app {
namespace {

TEST(PickedFiles, AListBecomesAPlaylistAndOpens) {
    Fixture f;
    App app = make_app();
    fill_library(f, app);
    // Of the three entries only 16.wav exists, hence "2 missing of 3" below. The temporary stream
    // closes at the end of the statement, so the file is complete before it is imported.
    std::ofstream(f.file("mix.m3u8")) << "#EXTM3U\n" << f.file("a").string() << "/One/16.wav\nnowhere/x.mp3\n/gone/y.flac\n";
    app.import_picked_list(f.file("mix.m3u8"), f.us());
    app.import_picked_list(f.file("notes.txt"), f.us());  // not a list: ignored
    f.frame(app);
    ASSERT_EQ(app.library.playlists.size(), 1u);
    EXPECT_EQ(app.library.playlists[0].name, "mix");
    EXPECT_EQ(app.ui.status, "Imported mix: 2 missing of 3");
    EXPECT_EQ(app.ui.library_page, ui::page::playlists);
    EXPECT_EQ(app.ui.detail, ui::DetailRef::of(ui::DetailKind::Playlist, app.library.playlists[0].id));
    EXPECT_NE(f.stored(app, "library/playlists"), "<none>");
}

TEST(PickedFiles, UnreadableAndMalformedLists) {
    Fixture f;
    App app = make_app();
    app.library_loaded = true;
    // Resizing needs an existing file, so the left side of the comma creates it and the right side
    // passes its path on.
    std::filesystem::resize_file((std::ofstream(f.file("big.pls")), f.file("big.pls")), 9 * 1024 * 1024);
    app.import_picked_list(f.file("big.pls"), f.us());
    // Polls the background work without a frame, so the result stays in the inbox to be looked at.
    app.background_tasks.poll_all();
    ASSERT_EQ(app.picked_file_inbox->size(), 1u);
    EXPECT_EQ(app.picked_file_inbox->front().bytes.error(), core::DecodeError::invalid("file is too big"));
    f.frame(app);
    EXPECT_TRUE(app.library.playlists.empty());

    // The explicit length of 20 keeps the zero byte and what follows; without it the string would
    // end after the first byte.
    std::ofstream(f.file("junk.pls"), std::ios::binary) << std::string("\xff\x00[playlist]\nFile1=\n", 20);
    app.import_picked_list(f.file("junk.pls"), f.us());
    f.frame(app);
    // Malformed content still makes a playlist, unlike the file that was too big.
    ASSERT_EQ(app.library.playlists.size(), 1u);
    EXPECT_TRUE(app.ui.status->starts_with("Imported junk"));
}

}  // namespace
}  // namespace kwz::app
