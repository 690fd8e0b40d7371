/*
 * Turns the manifest's JSON text into a Manifest in two passes over one parsed tree: the first
 * reads the schema number alone, the second reads the listed fields, and only when the schema is
 * the supported one. Field tables name the keys, and a callback for each record picks the
 * destination from the field's index in its table. Reader errors pass up unchanged until they
 * become an InvalidManifest error. File names are not checked during parsing; callers run
 * validate_file_name themselves.
 */
#include "kwz-update/src/lib/manifest.h"

#include <array>
#include <limits>

#include "kwz-update/src/lib/json.h"

namespace kwz::update {
namespace {

using json::Error;
using json::Value;

// The schema must come first both here and in manifest_fields: in the array form of a record
// position decides, so both passes read item 0.
constexpr std::array<json::Field, 1> head_fields = {{{"schema"}}};
constexpr std::array<json::Field, 5> manifest_fields = {
    {{"schema"}, {"version"}, {"released", false}, {"key_fingerprint"}, {"files"}}};
// The order is tied to the switch in read_entry: inserting or moving a field shifts the indexes
// there. An absent optional field leaves its FileEntry member at the default.
constexpr std::array<json::Field, 7> entry_fields = {{{"arch", false},
                                                      {"name"},
                                                      {"url"},
                                                      {"size"},
                                                      {"sha256"},
                                                      {"signature_url"},
                                                      {"zsync_url", false}}};

std::optional<Error> read_u32(const Value& value, uint32_t& out) {
    auto number = json::read_unsigned(value, std::numeric_limits<uint32_t>::max(), "u32");
    if (!number) return number.error();
    out = static_cast<uint32_t>(*number);
    return std::nullopt;
}

std::optional<Error> read_text(const Value& value, std::string& out) {
    auto text = json::read_text(value);
    if (!text) return text.error();
    out = std::move(*text);
    return std::nullopt;
}

std::optional<Error> read_entry(const Value& value, FileEntry& entry) {
    return json::read_record(value, entry_fields, "FileEntry", [&](size_t index, const Value& field) {
        switch (index) {
        case 0: return read_text(field, entry.arch);
        case 1: return read_text(field, entry.name);
        case 2: return read_text(field, entry.url);
        case 3: {
            auto size = json::read_unsigned(field, std::numeric_limits<uint64_t>::max(), "u64");
            // The optional is spelled out because a lambda with no stated return type must return
            // one type throughout; a bare size.error() would deduce Error.
            if (!size) return std::optional<Error>(size.error());
            entry.size = *size;
            return std::optional<Error>();
        }
        case 4: return read_text(field, entry.sha256);
        case 5: return read_text(field, entry.signature_url);
        default:
            // A JSON null counts as an absent key and leaves zsync_url without a value.
            if (field.type == Value::Type::Null) return std::optional<Error>();
            return read_text(field, entry.zsync_url.emplace());
        }
    });
}

std::optional<Error> read_files(const Value& value, std::map<std::string, FileEntry>& files) {
    if (value.type != Value::Type::Object) return Error{"invalid type: expected a map", value.end};
    // Every entry under a repeated key is read, so a broken earlier one fails the manifest even if
    // a later one would have replaced it.
    for (const json::Member& member : value.members) {
        FileEntry entry;
        if (auto error = read_entry(member.value, entry)) return error;
        files.insert_or_assign(member.key, std::move(entry));
    }
    return std::nullopt;
}

std::optional<Error> read_manifest(const Value& value, Manifest& manifest) {
    return json::read_record(value, manifest_fields, "Manifest", [&](size_t index, const Value& field) {
        switch (index) {
        case 0: return read_u32(field, manifest.schema);
        case 1: return read_text(field, manifest.version);
        case 2: return read_text(field, manifest.released);
        case 3: return read_text(field, manifest.key_fingerprint);
        default: return read_files(field, manifest.files);
        }
    });
}

UpdateError invalid(const Error& error) { return UpdateError::invalid_manifest(error.text()); }

}  // namespace

std::expected<Manifest, UpdateError> parse_manifest(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto document = json::parse(text);
    if (!document) return std::unexpected(invalid(document.error()));
    uint32_t schema = 0;
    auto head_error = json::read_record(*document, head_fields, "Head",
                                        [&](size_t, const Value& field) { return read_u32(field, schema); });
    if (head_error) return std::unexpected(invalid(*head_error));
    // Checked before the other fields, so that a schema 2 document without today's required fields
    // is reported as NewerFormat and not as a missing field. Schema 0 ends here too.
    if (schema != manifest_schema) return std::unexpected(UpdateError::newer_format(schema));
    Manifest manifest;
    if (auto error = read_manifest(*document, manifest)) return std::unexpected(invalid(*error));
    return manifest;
}

std::expected<std::string, UpdateError> validate_file_name(std::string_view name) {
    // The length 3 keeps the NUL in the set; a plain literal would stop at it and leave an empty
    // set that matches nothing.
    const bool bad = name.empty() || name == "." || name == ".." ||
                     name.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos;
    std::string text(name);
    if (!bad) return text;
    // Built piecewise: g++ 12 warns wrongly about "literal" + string here.
    text.insert(0, 1, '`');
    text += "` is not a file name";
    return std::unexpected(UpdateError::invalid_manifest(std::move(text)));
}

}  // namespace kwz::update
