/*
 * Turns a demux error into readable text: a fixed phrase for an early end, otherwise a prefix and
 * the stored detail.
 */
#include "kwz-demux/src/error.h"

namespace kwz::demux {

std::string DemuxError::display() const {
    switch (kind) {
        case Kind::UnexpectedEnd: return "unexpected end of data";
        case Kind::InvalidData: return "invalid data: " + text;
        case Kind::Unsupported: return "unsupported: " + text;
        case Kind::Source: return "source error: " + text;
    }
    // A kind that matches no case gives an empty string.
    return {};
}

}  // namespace kwz::demux
