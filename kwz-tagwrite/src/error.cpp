/*
 * Builds the sentence from the error's kind and phrase; TooBig uses no phrase and falls through to
 * the last return.
 */
#include "kwz-tagwrite/src/error.h"

namespace kwz::tagwrite {

std::string TagWriteError::sentence() const {
    switch (kind) {
        case Kind::CannotEdit: return "this file cannot be edited: " + std::string(text);
        case Kind::Damaged: return "the file looks damaged (" + std::string(text) + "), so it was left alone";
        case Kind::TooBig: break;
    }
    return "the file is too big to edit";
}

}  // namespace kwz::tagwrite
