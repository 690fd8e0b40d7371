/*
 * Parses JSON text into a tree of Value and reads typed records out of it. parse() runs a
 * recursive descent parser over the whole text; its methods share one position and stop at the
 * first error, which carries the place reached. read_record then matches an object or array
 * against a list of fields and hands the values to the caller's function, for which read_unsigned
 * and read_text check the types. Numbers stay as text until then, so parsing loses no precision.
 */
#include "kwz-update/src/lib/json.h"

#include <algorithm>
#include <charconv>

#include "kwz-core/src/text.h"

namespace kwz::update::json {
namespace {

// Bounds the recursion, so deeply nested input cannot exhaust the stack: 128 containers within
// each other are accepted, the 129th is refused.
constexpr int max_depth = 128;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view type_name(Value::Type type) {
    switch (type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "boolean";
    case Value::Type::Number: return "number";
    case Value::Type::String: return "string";
    case Value::Type::Array: return "array";
    case Value::Type::Object: return "object";
    }
    return {};
}

// Holds only a view of the text, which must outlive the parser; the Values own copies. The methods
// for objects, arrays, numbers and strings start on the first character and on success leave the
// position just after the last.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<Value, Error> document() {
        auto value = parse_value(0);
        if (!value) return value;
        skip_space();
        // A document is a single value: "1 2" fails here at the 2.
        if (at_ < text_.size()) return std::unexpected(fail("trailing characters"));
        return value;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
    Place place_;

    Error fail(std::string message) const { return {std::move(message), place_}; }
    bool done() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }

    // The one place where at_ moves, so that place_ keeps step with it. Columns count bytes, not
    // characters, and start again from 0 after a line break. Must not be called at the end of the
    // text.
    void advance() {
        if (text_[at_] == '\n') {
            ++place_.line;
            place_.column = 0;
        } else {
            ++place_.column;
        }
        ++at_;
    }

    void skip_space() {
        while (!done() && is_space(peek())) advance();
    }

    // Stops at the first difference without going back, so the error points there; the callers
    // give up on failure and need no rewind.
    bool eat_word(std::string_view word) {
        for (char c : word) {
            if (done() || peek() != c) return false;
            advance();
        }
        return true;
    }

    // Skips leading space, then chooses the branch by the first character. `depth` is the number
    // of containers around the value.
    std::expected<Value, Error> parse_value(int depth) {
        skip_space();
        if (done()) return std::unexpected(fail("EOF while parsing a value"));
        Value value;
        const char c = peek();
        if (c == '{' || c == '[') {
            if (depth >= max_depth) return std::unexpected(fail("recursion limit exceeded"));
            auto error = c == '{' ? parse_object(value, depth + 1) : parse_array(value, depth + 1);
            if (error) return std::unexpected(std::move(*error));
        } else if (c == '"') {
            value.type = Value::Type::String;
            if (auto error = parse_string(value.text)) return std::unexpected(std::move(*error));
        } else if (c == '-' || is_digit(c)) {
            value.type = Value::Type::Number;
            if (auto error = parse_number(value.text)) return std::unexpected(std::move(*error));
        } else if (c == 't' || c == 'f' || c == 'n') {
            const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            if (!eat_word(word)) return std::unexpected(fail("expected value"));
            value.type = c == 'n' ? Value::Type::Null : Value::Type::Bool;
            value.boolean = c == 't';
        } else {
            return std::unexpected(fail("expected value"));
        }
        // The place just after the value, which read_record and the readers below report for a
        // wrong type or number.
        value.end = place_;
        return value;
    }

    std::optional<Error> parse_object(Value& value, int depth) {
        value.type = Value::Type::Object;
        advance();
        skip_space();
        // The empty object is handled before the loop, because a `}` after a comma must fail:
        // {"a":1,} ends with "key must be a string".
        if (!done() && peek() == '}') {
            advance();
            return std::nullopt;
        }
        for (;;) {
            skip_space();
            if (done()) return fail("EOF while parsing an object");
            if (peek() != '"') return fail("key must be a string");
            Member member;
            if (auto error = parse_string(member.key)) return error;
            // Kept so that a duplicate can be reported at the repeated key.
            member.key_end = place_;
            skip_space();
            if (done() || peek() != ':') return fail("expected `:`");
            advance();
            auto item = parse_value(depth);
            if (!item) return std::move(item.error());
            member.value = std::move(*item);
            // Repeated keys are kept in order here; read_record refuses them for the fields it
            // knows.
            value.members.push_back(std::move(member));
            skip_space();
            if (done()) return fail("EOF while parsing an object");
            if (peek() == '}') {
                advance();
                return std::nullopt;
            }
            if (peek() != ',') return fail("expected `,` or `}`");
            advance();
        }
    }

    std::optional<Error> parse_array(Value& value, int depth) {
        value.type = Value::Type::Array;
        advance();
        skip_space();
        // Handled apart from the loop as for objects: [1,] fails in parse_value, which finds `]`
        // where a value must start.
        if (!done() && peek() == ']') {
            advance();
            return std::nullopt;
        }
        for (;;) {
            auto item = parse_value(depth);
            if (!item) return std::move(item.error());
            value.items.push_back(std::move(*item));
            skip_space();
            if (done()) return fail("EOF while parsing a list");
            if (peek() == ']') {
                advance();
                return std::nullopt;
            }
            if (peek() != ',') return fail("expected `,` or `]`");
            advance();
        }
    }

    std::optional<Error> parse_number(std::string& out) {
        const size_t start = at_;
        if (peek() == '-') advance();
        if (done() || !is_digit(peek())) return fail("invalid number");
        // A leading 0 stands alone: in 01 the number ends after the 0, and the caller fails at the
        // 1.
        if (peek() == '0') {
            advance();
        } else {
            while (!done() && is_digit(peek())) advance();
        }
        if (!done() && peek() == '.') {
            advance();
            if (done() || !is_digit(peek())) return fail("invalid number");
            while (!done() && is_digit(peek())) advance();
        }
        if (!done() && (peek() == 'e' || peek() == 'E')) {
            advance();
            if (!done() && (peek() == '+' || peek() == '-')) advance();
            if (done() || !is_digit(peek())) return fail("invalid number");
            while (!done() && is_digit(peek())) advance();
        }
        // Only the spelling is stored and nothing is converted, so even 1e400 is accepted here.
        out = text_.substr(start, at_ - start);
        return std::nullopt;
    }

    std::optional<uint32_t> hex4() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (done()) return std::nullopt;
            const char c = peek();
            // Setting bit 0x20 turns A-F into a-f: 'A' is 0x41, becomes 0x61 and gives 10.
            const int digit = is_digit(c) ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
            if (digit < 0) return std::nullopt;
            value = value << 4 | static_cast<uint32_t>(digit);
            advance();
        }
        return value;
    }

    std::optional<Error> parse_escape(std::string& out) {
        if (done()) return fail("EOF while parsing a string");
        const char c = peek();
        advance();
        switch (c) {
        case '"': out += '"'; return std::nullopt;
        case '\\': out += '\\'; return std::nullopt;
        case '/': out += '/'; return std::nullopt;
        case 'b': out += '\b'; return std::nullopt;
        case 'f': out += '\f'; return std::nullopt;
        case 'n': out += '\n'; return std::nullopt;
        case 'r': out += '\r'; return std::nullopt;
        case 't': out += '\t'; return std::nullopt;
        case 'u': break;
        default: return fail("invalid escape");
        }
        auto unit = hex4();
        if (!unit) return fail("invalid escape");
        uint32_t code = *unit;
        // Code points above 0xFFFF are written as two units, high then low; a low one in first
        // place has no partner.
        if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (!eat_word("\\u")) return fail("unexpected end of hex escape");
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        core::append_utf8(out, code);
        return std::nullopt;
    }

    std::optional<Error> parse_string(std::string& out) {
        advance();  // the opening quote
        for (;;) {
            if (done()) return fail("EOF while parsing a string");
            const char c = peek();
            if (c == '"') break;
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // and pass for control characters.
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character found while parsing a string");
            if (c == '\\') {
                advance();
                if (auto error = parse_escape(out)) return error;
            } else {
                out += c;
                advance();
            }
        }
        // The bytes were copied unchecked, so the finished string is compared with its converted
        // form; a difference means it was not valid UTF-8.
        if (core::utf8_lossy(out) != out) return fail("invalid unicode code point");
        advance();  // the closing quote
        return std::nullopt;
    }
};

}  // namespace

std::string Error::text() const {
    if (!place) return message;
    return message + " at line " + std::to_string(place->line) + " column " + std::to_string(place->column);
}

std::expected<Value, Error> parse(std::string_view text) { return Parser(text).document(); }

std::optional<Error> read_record(const Value& value, std::span<const Field> fields, std::string_view record,
                                 const FieldTaker& take) {
    size_t required = 0;
    for (const Field& field : fields) required += field.required;
    // An array fills the fields by position. It needs at least as many items as there are required
    // fields, and items beyond the last field are ignored: with 4 fields, 3 of them required, 3
    // items reach fields 0 to 2.
    if (value.type == Value::Type::Array) {
        if (value.items.size() < required) {
            return Error{"invalid length " + std::to_string(value.items.size()) + ", expected struct " +
                             std::string(record) + " with " + std::to_string(fields.size()) + " elements",
                         value.end};
        }
        for (size_t i = 0; i < std::min(value.items.size(), fields.size()); ++i) {
            if (auto error = take(i, value.items[i])) return error;
        }
        return std::nullopt;
    }
    if (value.type != Value::Type::Object) {
        return Error{"invalid type: " + std::string(type_name(value.type)) + ", expected struct " + std::string(record),
                     value.end};
    }
    std::vector<bool> seen(fields.size());
    for (const Member& member : value.members) {
        size_t index = 0;
        while (index < fields.size() && fields[index].key != member.key) ++index;
        // Unknown keys are skipped, so data with additional members can still be read.
        if (index == fields.size()) continue;
        // Tested before `take`, so a field is handed over at most once.
        if (seen[index]) return Error{"duplicate field `" + member.key + "`", member.key_end};
        seen[index] = true;
        if (auto error = take(index, member.value)) return error;
    }
    // Missing fields show only after the members were taken, so on an error the caller's record
    // may be partly filled.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) {
            return Error{"missing field `" + std::string(fields[i].key) + "`", value.end};
        }
    }
    return std::nullopt;
}

std::expected<uint64_t, Error> read_unsigned(const Value& value, uint64_t max, std::string_view expected) {
    const std::string& text = value.text;
    // A fraction, exponent or minus sign rules the number out even when its value is whole: 1.0,
    // 1e3 and -0 are refused.
    const bool integer = value.type == Value::Type::Number && text.find_first_of(".eE-") == std::string::npos;
    uint64_t number = 0;
    if (integer) {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // A number too large for 64 bits sets `ec` and ends in the same error as one above `max`:
        // with a `max` of 255, 256 is refused.
        if (ec == std::errc{} && end == text.data() + text.size() && number <= max) return number;
    }
    const std::string shown = value.type == Value::Type::Number ? "number " + text : std::string(type_name(value.type));
    return std::unexpected(Error{"invalid value: " + shown + ", expected " + std::string(expected), value.end});
}

std::expected<std::string, Error> read_text(const Value& value) {
    if (value.type == Value::Type::String) return value.text;
    return std::unexpected(
        Error{"invalid type: " + std::string(type_name(value.type)) + ", expected a string", value.end});
}

}  // namespace kwz::update::json
