#pragma once
// A strict JSON reader for small documents (the update manifest): the whole text becomes a
// tree that keeps repeated keys and where every value ends, so that record readers can
// report a repeated or missing field with its place.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::update::json {

struct Place {
    uint32_t line = 1;    // from 1
    uint32_t column = 0;  // bytes into the line; the place just after what was read
};

struct Error {
    std::string message;
    std::optional<Place> place;
    // The message, then " at line L column C" when the place is known.
    std::string text() const;
};

struct Member;

struct Value {
    enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::string text;             // a string's contents, or a number as written
    std::vector<Value> items;     // an array's values
    std::vector<Member> members;  // an object's members in document order, repeats kept
    Place end;                    // just after the value
};

struct Member {
    std::string key;
    Place key_end;  // just after the key
    Value value;
};

// The whole text as one value; only JSON white space may follow it. Nesting is bounded.
std::expected<Value, Error> parse(std::string_view text);

// A field of a record: its key and whether it must be present.
struct Field {
    std::string_view key;
    bool required = true;
};

// Hands each present field of a record (an object, or an array of the field values in table
// order) to `take` with its index in `fields`, in document order. Unlisted keys, like array
// values past the last field, are skipped; a listed key given twice, a missing required
// field (the first in table order) or an array too short for the required fields fails.
// `take` may fail, which ends the walk.
using FieldTaker = std::function<std::optional<Error>(size_t index, const Value& value)>;
std::optional<Error> read_record(const Value& value, std::span<const Field> fields, std::string_view record,
                                 const FieldTaker& take);

// Typed reads of one value; each fails with a message naming what was expected.
std::expected<uint64_t, Error> read_unsigned(const Value& value, uint64_t max, std::string_view expected);
std::expected<std::string, Error> read_text(const Value& value);

}  // namespace kwz::update::json
