/*
 * Builds the display message from a prefix chosen by kind plus the error's text, which
 * UnexpectedEnd leaves out.
 */
#include "kwz-core/src/error.h"

namespace kwz::core {

std::string DecodeError::display() const {
    switch (kind) {
        case Kind::UnexpectedEnd: return "unexpected end of data";
        case Kind::InvalidData: return "invalid data: " + text;
        case Kind::Unsupported: return "unsupported: " + text;
        case Kind::Host: return "host error: " + text;
    }
    return {};
}

}  // namespace kwz::core
