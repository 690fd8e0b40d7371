#pragma once
// The tag writer: a whole file in, the whole new file or the reason for refusing out. It
// never touches the disk; only the tag regions change, everything else is copied.
#include <cstdint>
#include <span>
#include <vector>

#include "kwz-tagwrite/src/edit.h"
#include "kwz-tagwrite/src/error.h"
#include "kwz-tagwrite/src/probe.h"

namespace kwz::tagwrite {

// The largest file the writer takes: the whole file is held in memory.
inline constexpr uint64_t kMaxFileSize = 0x40000000;

// `kind` is what editable_kind said of the same file.
Result<std::vector<uint8_t>> write_tags(EditableKind kind, std::span<const uint8_t> file, const TagEdit& edit);

}  // namespace kwz::tagwrite
