#pragma once
// The error of every video decoder.
#include <cstdint>
#include <string>

namespace kwz::core {

struct DecodeError {
    enum class Kind : uint8_t { UnexpectedEnd, InvalidData, Unsupported, Host };
    Kind kind = Kind::UnexpectedEnd;
    std::string text;  // empty for UnexpectedEnd

    static DecodeError unexpected_end() { return {Kind::UnexpectedEnd, {}}; }
    static DecodeError invalid(std::string text) { return {Kind::InvalidData, std::move(text)}; }
    static DecodeError unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }
    static DecodeError host(std::string text) { return {Kind::Host, std::move(text)}; }

    // "unexpected end of data", "invalid data: ...", "unsupported: ...", "host error: ..."
    std::string display() const;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

}  // namespace kwz::core
