/*
 * Builds the edits and byte strings the tag writer tests feed in, and judges what comes back. An
 * edit starts as a default TagEdit in which just the fields a test needs are set or cleared. The
 * outcome of write_tags is then read either through written, for the new bytes, or through
 * refused, for an expected error.
 */
#pragma once
// Shared pieces of the tag writer tests: edits in one expression, bytes from text, and the
// check of a refusal.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kwz-demux/tests/id3_builder.h"
#include "kwz-tagwrite/src/lib.h"

namespace kwz::tagwrite::testing {

using demux::testing::append;
using demux::testing::bytes;
using Bytes = std::vector<uint8_t>;
using Kind = TagWriteError::Kind;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append(out, p);
    return out;
}

inline TextEdit set_text(std::string text) { return TextEdit::set(std::move(text)); }
inline FieldEdit<uint32_t> set_number(uint32_t n) { return FieldEdit<uint32_t>::set(n); }
inline FieldEdit<uint32_t> clear_number() { return FieldEdit<uint32_t>::clear(); }
inline FieldEdit<int32_t> set_year(int32_t year) { return FieldEdit<int32_t>::set(year); }

inline TagEdit title_edit(std::string title) {
    TagEdit edit;
    edit.title = set_text(std::move(title));
    return edit;
}

// Every text and number field cleared, the cover removed.
inline TagEdit clear_all() {
    TagEdit edit;
    // The list holds pointers because a list of the fields themselves would hold copies, and the
    // clears would be lost.
    for (TextEdit* t : {&edit.title, &edit.artist, &edit.album, &edit.album_artist, &edit.genre}) *t = TextEdit::clear();
    for (auto* n : {&edit.track_number, &edit.track_total, &edit.disc_number, &edit.disc_total}) *n = clear_number();
    edit.year = FieldEdit<int32_t>::clear();
    edit.cover = CoverEdit::remove();
    return edit;
}

inline Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The whole new file, failing the test on a refusal.
inline Bytes written(EditableKind kind, const Bytes& file, const TagEdit& edit) {
    auto out = write_tags(kind, file, edit);
    // EXPECT_TRUE records a failure and lets the function run on, so the return checks out again
    // and gives an empty vector for a refusal. The streamed text is evaluated only on failure, so
    // error() is not asked of a result that holds bytes.
    EXPECT_TRUE(out) << out.error().sentence();
    return out ? *out : Bytes{};
}

inline ::testing::AssertionResult refused(const Result<Bytes>& result, Kind kind, std::string_view text) {
    if (result) return ::testing::AssertionFailure() << "written, expected \"" << text << "\"";
    if (result.error() != TagWriteError{kind, text})
        return ::testing::AssertionFailure() << "refused with \"" << result.error().text << "\" (kind "
                                             << int(result.error().kind) << "), expected \"" << text << "\"";
    return ::testing::AssertionSuccess();
}

}  // namespace kwz::tagwrite::testing
