// Which writer a file goes to, and the checks every write makes before reading the file.
#include <sys/mman.h>

#include "kwz-tagwrite/tests/support.h"

namespace kwz::tagwrite::testing {
namespace {

TEST(EditableKind, ByMagicThenByName) {
    struct Case {
        std::string_view path;
        Bytes head;
        EditableKind kind;
    };
    const std::vector<Case> cases = {
        {"a.mp3", bytes("fLaC"), EditableKind::Flac},
        {"a.flac", bytes("OggS\0"), EditableKind::Ogg},
        {"", cat({Bytes{0, 0, 0, 0x20}, bytes("ftypM4A ")}), EditableKind::Mp4},
        {"x", cat({Bytes{0, 0, 0}, bytes("ftyp")}), EditableKind::NotEditable},  // 7 bytes
        {"Song.FLAC", bytes("ID3\4"), EditableKind::Flac},
        {"song.m4a", bytes("ID3"), EditableKind::Mp3},
        {"", bytes("ID3"), EditableKind::Mp3},
        {"a.Mp3", Bytes{0xFF, 0xE0}, EditableKind::Mp3},
        {"a.mp3", Bytes{0xFF, 0xDF}, EditableKind::NotEditable},
        {"a.mp3", Bytes{0xFF}, EditableKind::NotEditable},
        {"a.wav", Bytes{0xFF, 0xFB}, EditableKind::NotEditable},
        {"", Bytes{0xFF, 0xFB}, EditableKind::NotEditable},
        {"a.mp3", bytes("fLa"), EditableKind::NotEditable},
    };
    for (const Case& c : cases) EXPECT_EQ(editable_kind(c.path, c.head), c.kind) << c.path;
}

TEST(WriteTags, CoverMustBeJpegOrPngBeforeTheFileIsRead) {
    for (const auto& [mime, data] : std::vector<std::pair<std::string, Bytes>>{
             {"image/jpg", bytes("x")}, {"image/gif", bytes("x")}, {"IMAGE/PNG", bytes("x")}, {"image/png", {}}}) {
        TagEdit edit;
        edit.cover = CoverEdit::set(mime, data);
        // The file is not even an MP4: the cover is refused first.
        EXPECT_TRUE(refused(write_tags(EditableKind::Mp4, bytes("junk"), edit), Kind::CannotEdit,
                            "the cover must be a JPEG or a PNG picture"))
            << mime;
    }
}

TEST(WriteTags, SizeLimit) {
    // Untouched anonymous pages cost no memory; only the first page is ever read.
    const size_t size = kMaxFileSize + 1;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    const std::span<const uint8_t> all(static_cast<const uint8_t*>(map), size);
    auto too_big = write_tags(EditableKind::Ogg, all, TagEdit{});
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), TagWriteError::too_big());
    EXPECT_EQ(too_big.error().sentence(), "the file is too big to edit");
    // Exactly the limit is taken (and then found to be no Ogg stream).
    EXPECT_TRUE(refused(write_tags(EditableKind::Ogg, all.first(kMaxFileSize), TagEdit{}), Kind::Damaged,
                        "the stream has bytes between pages"));
    ::munmap(map, size);
}

TEST(WriteTags, SentencesForTheUser) {
    EXPECT_EQ(TagWriteError::cannot_edit("only Ogg Vorbis and Ogg Opus can be edited").sentence(),
              "this file cannot be edited: only Ogg Vorbis and Ogg Opus can be edited");
    EXPECT_EQ(TagWriteError::damaged("no pages").sentence(), "the file looks damaged (no pages), so it was left alone");
}

}  // namespace
}  // namespace kwz::tagwrite::testing
