// kwz-inspect tag-write FILE [--title T] [--artist T] [--album T] [--album-artist T]
// [--genre T] [--track N] [--track-total N] [--disc N] [--disc-total N] [--year N]
// [--clear FIELD]... [--cover PIC | --no-cover]: edits the file's tags in place, through
// the same replace the tag editor's save uses, holding the file locked from the read to the
// write (a second edit of it waits). An earlier edit of the file that was cut short is put
// back first, and said so; without options nothing else changes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <string>

#include "command.h"
#include "kwz-core/src/regular_file.h"
#include "kwz-demux/src/tags.h"
#include "kwz-host-desktop/src/file_edits.h"
#include "kwz-host-desktop/src/file_ranges.h"
#include "kwz-host-desktop/src/storage.h"
#include "kwz-tagwrite/src/lib.h"

namespace kwz::inspect {
namespace {

using tagwrite::TagEdit;

int fail(const std::string& text) {
    std::fprintf(stderr, "kwz-inspect: %s\n", text.c_str());
    return 1;
}

// The picture's type from its first bytes; anything else is left for the writer to refuse.
std::string picture_mime(const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return "image/png";
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return "image/jpeg";
    return "application/octet-stream";
}

struct Field {
    std::string_view name;
    tagwrite::TextEdit TagEdit::*text = nullptr;
    tagwrite::FieldEdit<uint32_t> TagEdit::*number = nullptr;
};

constexpr Field kFields[] = {
    {"title", &TagEdit::title},
    {"artist", &TagEdit::artist},
    {"album", &TagEdit::album},
    {"album-artist", &TagEdit::album_artist},
    {"genre", &TagEdit::genre},
    {"track", nullptr, &TagEdit::track_number},
    {"track-total", nullptr, &TagEdit::track_total},
    {"disc", nullptr, &TagEdit::disc_number},
    {"disc-total", nullptr, &TagEdit::disc_total},
};

const Field* field_named(std::string_view name) {
    for (const Field& field : kFields)
        if (field.name == name) return &field;
    return nullptr;
}

// Applies one option with its value; false for an unknown option or a bad value.
bool apply_option(TagEdit& edit, std::string_view option, const char* value) {
    if (option == "--clear") {
        const std::string_view name = value;
        if (name == "year") return edit.year = tagwrite::FieldEdit<int32_t>::clear(), true;
        const Field* field = field_named(name);
        if (!field) return false;
        if (field->text) edit.*field->text = tagwrite::TextEdit::clear();
        if (field->number) edit.*field->number = tagwrite::FieldEdit<uint32_t>::clear();
        return true;
    }
    if (option == "--year") {
        const auto year = demux::tags::parse_i32(value);
        if (year) edit.year = tagwrite::FieldEdit<int32_t>::set(*year);
        return year.has_value();
    }
    const Field* field = option.starts_with("--") ? field_named(option.substr(2)) : nullptr;
    if (!field) return false;
    if (field->text) edit.*field->text = tagwrite::TextEdit::set(value);
    if (field->number) {
        const auto number = demux::tags::parse_u32(value);
        if (!number) return false;
        edit.*field->number = tagwrite::FieldEdit<uint32_t>::set(*number);
    }
    return true;
}

// The picture of --cover; a pipe or device under its name is refused, never waited on.
std::expected<tagwrite::CoverEdit, std::string> cover_from(const char* path) {
    auto bytes = core::read_regular_file(path, tagwrite::kMaxFileSize);
    if (!bytes) return std::unexpected(std::string(path) + ": " + bytes.error().text());
    std::string mime = picture_mime(*bytes);
    return tagwrite::CoverEdit::set(std::move(mime), std::move(*bytes));
}

struct FileToEdit {
    std::vector<uint8_t> bytes;
    host::storage::ReadyFile ready;  // locked from before the read until the write is done
};

// The whole open file, read through its lock.
std::expected<std::vector<uint8_t>, std::string> read_locked(const host::storage::EditLock& lock) {
    const auto size = static_cast<uint64_t>(lock.status().st_size);
    if (size > tagwrite::kMaxFileSize) return std::unexpected(tagwrite::TagWriteError::too_big().sentence());
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!host::storage::read_at(lock.fd(), bytes, 0)) return std::unexpected(std::string(std::strerror(errno)));
    return bytes;
}

// The whole file to edit, once it is known to be a regular file that no rewrite cut short
// left mixed, and locked against our other writers.
std::expected<FileToEdit, std::string> file_to_edit(const std::string& path) {
    auto ready = host::storage::ready_for_edit(path);
    if (!ready) return std::unexpected(path + ": " + ready.error());
    if (ready->met == host::storage::Settled::PutBack)
        std::fprintf(stderr, "kwz-inspect: an earlier edit of %s had been cut short: it was put back as it was before\n",
                     path.c_str());
    if (ready->met == host::storage::Settled::LeftAsItIs)
        std::fprintf(stderr,
                     "kwz-inspect: an earlier edit of %s had been cut short, but the file was changed since: it was "
                     "left as it is\n",
                     path.c_str());
    if (!ready->lock || !ready->stamp) {
        const auto failure = core::not_a_regular_file(path);
        return std::unexpected(path + ": " + (failure ? failure->text() : std::string("it cannot be opened")));
    }
    auto bytes = read_locked(*ready->lock);
    if (!bytes) return std::unexpected(path + ": " + bytes.error());
    return FileToEdit{std::move(*bytes), std::move(*ready)};
}

int run(std::span<char* const> args) {
    if (args.empty()) return fail("usage: tag-write FILE [--FIELD VALUE]... [--clear FIELD]... [--cover PIC | --no-cover]");
    const std::string path = args[0];
    TagEdit edit;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string_view option = args[i];
        if (option == "--no-cover") {
            edit.cover = tagwrite::CoverEdit::remove();
        } else if (option == "--cover" && i + 1 < args.size()) {
            auto cover = cover_from(args[++i]);
            if (!cover) return fail(cover.error());
            edit.cover = std::move(*cover);
        } else if (i + 1 == args.size() || !apply_option(edit, option, args[i + 1])) {
            return fail("bad option " + std::string(option));
        } else {
            ++i;
        }
    }

    auto file = file_to_edit(path);
    if (!file) return fail(file.error());
    const std::span<const uint8_t> bytes = file->bytes;
    const auto kind = tagwrite::editable_kind(path, bytes.first(std::min<size_t>(bytes.size(), 16)));
    if (kind == tagwrite::EditableKind::NotEditable) return fail("tags of this kind of file cannot be written");
    auto written = tagwrite::write_tags(kind, bytes, edit);
    if (!written) return fail(written.error().sentence());
    if (auto replaced = host::storage::replace_file(path, *written, file->ready.stamp, &*file->ready.lock); !replaced)
        return fail(replaced.error());
    return 0;
}

const bool registered = register_command({"tag-write", "FILE [--title T ...] [--clear FIELD] [--cover PIC | --no-cover]", run});

}  // namespace
}  // namespace kwz::inspect
