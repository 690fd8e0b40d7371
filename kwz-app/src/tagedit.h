#pragma once
// Saving the tag editor form into the song files: the edit, the files still to write, the
// results of the background task that prepares each file's new bytes, and the picture
// picked for the form.
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-core/src/task.h"
#include "kwz-host-desktop/src/file_edits.h"
#include "kwz-host-desktop/src/roots.h"
#include "kwz-host-desktop/src/source.h"
#include "kwz-library/src/index/model.h"
#include "kwz-tagwrite/src/edit.h"
#include "kwz-ui/src/lib_ui/forms.h"

namespace kwz::app {

// A JPEG or PNG picture picked for the open tag form.
struct PickedCover {
    std::string mime;
    std::vector<uint8_t> bytes;
};

// One song file to rewrite.
struct TagWriteJob {
    std::string root_path;  // the root's key
    std::string rel_path;
    std::string abs_path;
    std::string file_name;
    int64_t duration = 0;  // as the library holds it
    uint32_t track_id = 0;
};

// The new bytes of one file, or why there are none.
struct TagWriteResult {
    uint32_t track_id = 0;
    std::expected<std::vector<uint8_t>, std::string> bytes;
};
using TagWriteInbox = std::shared_ptr<std::vector<TagWriteResult>>;

// The job being worked on: waiting for its file to be readied, then for its task's result,
// then for the host's write.
struct TagJobInProgress {
    TagWriteJob job;
    std::optional<host::storage::ReadyingFile> readying;  // until the file is ready
    // From then until its write is done: the file stays locked against other writers.
    std::optional<host::storage::ReadyFile> ready;
    std::optional<uint32_t> ticket;  // set once the new bytes were handed to the host
};

// A tag edit being saved; while it exists no other edit is accepted.
struct PendingTagEdit {
    std::deque<TagWriteJob> jobs;
    std::vector<std::pair<std::string, std::string>> failures;  // file name, reason
    library::TagChanges changes;
    tagwrite::TagEdit edit;
    uint64_t saved = 0;
    std::set<std::string> roots;
    std::map<std::string, std::set<std::string>> written;  // by root: the files saved
    std::optional<TagJobInProgress> current;
    std::vector<host::CutShortEdit> put_back;  // files an earlier edit of which, cut short, was met first
};

// The form's changes as an edit for the tag writer and as the library's copy of it.
struct FormEdit {
    tagwrite::TagEdit edit;
    library::TagChanges changes;
};
FormEdit form_edit(const std::vector<std::pair<ui::TagFormField, std::optional<std::string>>>& changes);
bool edits_something(const tagwrite::TagEdit& edit);

// Whether a read-back duration r is close enough to the stored one d: within 2 % of d plus
// a tenth of a second; unchecked when either is unknown (0).
bool same_length(int64_t stored, int64_t read_back);

// The largest file the tag editor reads.
inline constexpr uint64_t tag_edit_read_limit = 268'435'456;

// Reads the file, rewrites its tags in memory, checks that the new file still reads as the
// same audio, and posts the new bytes (or the reason) to the inbox. Never writes the file.
std::unique_ptr<core::Task> tag_write_task(host::FileSource file, std::string file_name, tagwrite::TagEdit edit,
                                           TagWriteInbox inbox, int64_t duration, uint32_t track_id);

// Why a file of the edit could not be opened or written, as the user is told it: that it is
// gone when nothing has its name any more, else the reason given.
inline constexpr std::string_view kTagFileGoneText = "the file is gone: it was moved or deleted since the library read it";
std::string tag_failure_reason(const std::string& path, std::string reason);

// The final status line of a tag edit.
std::string tag_edit_status(uint64_t saved, const std::vector<std::pair<std::string, std::string>>& failures);

// What the user is told of files found with an in-place rewrite of theirs cut short.
std::string cut_short_text(std::span<const host::CutShortEdit> edits);

// The MIME type of a JPEG or PNG picture by its first bytes; none for anything else.
std::optional<std::string> cover_mime(std::span<const uint8_t> bytes);
inline constexpr size_t cover_size_limit = 8'388'608;

}  // namespace kwz::app
