#pragma once
// The Vorbis comment list that FLAC and Ogg files keep their tags in, and the FLAC picture
// block that carries a cover in both.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-tagwrite/src/edit.h"
#include "kwz-tagwrite/src/error.h"

namespace kwz::tagwrite {

class VorbisComments {
public:
    // A list for a file that has none yet.
    static VorbisComments fresh();
    // A comment block from its vendor length on; bytes after the last comment are ignored.
    static Result<VorbisComments> parse(std::span<const uint8_t> block);

    // Removes every comment whose key (before the first "=") is one of these, ignoring
    // ASCII case; a comment without "=" is never removed.
    void remove_keys(std::initializer_list<std::string_view> keys);
    void push(std::string_view key, std::string_view value);
    // With `cover_comment`, a cover Set becomes a METADATA_BLOCK_PICTURE comment (Ogg);
    // otherwise the caller stores the picture (FLAC).
    void apply_edit(const TagEdit& edit, bool cover_comment);
    // The block without any framing bit.
    std::vector<uint8_t> to_bytes() const;

    const std::vector<std::string>& comments() const { return comments_; }

private:
    // The value of the first comment under one of the keys, if any.
    const std::string* first_value(std::initializer_list<std::string_view> keys) const;
    void edit_pair(const FieldEdit<uint32_t>& number, const FieldEdit<uint32_t>& total, std::string_view number_key,
                   std::initializer_list<std::string_view> total_keys);

    std::string vendor_;  // raw bytes, as are the comments: they need not be UTF-8
    std::vector<std::string> comments_;
};

// A FLAC PICTURE block body for a front cover without description or dimensions.
std::vector<uint8_t> picture_block(std::string_view mime, std::span<const uint8_t> picture);

// RFC 4648 base64 with padding and without line breaks.
std::string base64(std::span<const uint8_t> bytes);

}  // namespace kwz::tagwrite
