#pragma once
// Decodes the first audio track of a file and hands every block to a callback, in order.
#include <functional>

#include "kwz-codec-audio/src/decoder.h"

namespace kwz::inspect {

// 0 when the whole track was decoded; 1 after a message on standard error, also when the
// callback returns false.
int each_audio_block(const char* path, const std::function<bool(const audio::PcmBlock&)>& take);

}  // namespace kwz::inspect
