// The background task that prepares one song file's new bytes for a tag edit, and the
// pure helpers of the edit: the form's changes as an edit, the length check and the
// final status line.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "kwz-app/src/messages.h"
#include "kwz-app/src/offers.h"
#include "kwz-app/src/tagedit.h"
#include "kwz-core/src/error.h"
#include "kwz-core/src/media.h"
#include "kwz-demux/src/lib.h"
#include "kwz-host-desktop/src/file_edits.h"
#include "kwz-tagwrite/src/lib.h"
#include "kwz-tagwrite/src/probe.h"

namespace kwz::app {
namespace {

// Returns a view into the caller's text, so that text must outlive the result. The early return
// for empty or all-space input matters: substr from npos would throw.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const size_t start = s.find_first_not_of(space);
    if (start == std::string_view::npos) return {};
    return s.substr(start, s.find_last_not_of(space) - start + 1);
}

// A decimal number as the form's number fields hold it: an optional sign (a "-" only where
// allowed), then digits and nothing else; none on anything else or on overflow.
template <typename T>
std::optional<T> parse_number(const std::optional<std::string>& text, bool minus_allowed) {
    // A field without text counts as no number, the same as text that cannot be read, so callers
    // treat both alike.
    if (!text) return std::nullopt;
    std::string_view s = trimmed(*text);
    bool negative = false;
    // Only one sign is taken off. Where minus is not allowed the "-" stays in place and fails the
    // digit check below, so "-5" gives none there while "+5" gives 5.
    if (!s.empty() && (s[0] == '+' || (minus_allowed && s[0] == '-'))) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // from_chars would accept a "-" of its own, so this check is what turns away "+-5" or "--5".
    // It also stops "12a" and a lone sign, which leaves nothing behind.
    if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // Read as the next wider type so that the negative limit is reachable, then narrowed.
    int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    if (negative) value = -value;
    // The range check comes before the cast because T(value) would wrap silently. For uint16_t,
    // 65535 passes and 65536 gives none; for int32_t, -2147483648 still passes.
    if (value < int64_t(std::numeric_limits<T>::min()) || value > int64_t(std::numeric_limits<T>::max()))
        return std::nullopt;
    return T(value);
}

// Fills the file's edit and the library's copy from the same text. Text that is present is set
// even when it is empty, and only a missing text clears the tag; the library's copy holds an empty
// string in both cases.
void text_field(tagwrite::TextEdit& edit, std::optional<std::string>& change, const std::optional<std::string>& text) {
    edit = text ? tagwrite::TextEdit::set(*text) : tagwrite::TextEdit::clear();
    change = text.value_or("");
}

// The text is parsed once for each side, as the file's edit holds 32 bits and the library's copy
// 16. "12" gives 12 in both. Zero, empty or unreadable text clears the tag and puts 0 in the
// library's copy. A number such as 70000 fits only the file's side, so the library's copy becomes
// 0.
void number_field(tagwrite::FieldEdit<uint32_t>& edit, std::optional<uint16_t>& change,
                  const std::optional<std::string>& text) {
    const auto wide = parse_number<uint32_t>(text, false);
    edit = wide && *wide > 0 ? tagwrite::FieldEdit<uint32_t>::set(*wide) : tagwrite::FieldEdit<uint32_t>::clear();
    change = parse_number<uint16_t>(text, false).value_or(0);
}

// The read-back duration of new file bytes: the container's, else the audio track's, else
// 0; none when they do not open as audio.
std::optional<int64_t> read_back_duration(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    // The demuxer's source shares the bytes rather than copying them, and both go away when this
    // function returns. rewritten counts on that when it looks at the use count.
    auto demuxer = demux::Demuxer::open_for_scan(std::make_unique<demux::MemorySource>(std::move(bytes)));
    if (!demuxer) return std::nullopt;
    const auto& tracks = demuxer->tracks();
    const auto audio = std::ranges::find(tracks, core::TrackKind::Audio, &core::StreamInfo::kind);
    // A file that opens but holds no audio track is treated like one that does not open, so the
    // caller refuses the edit.
    if (audio == tracks.end()) return std::nullopt;
    // A negative duration becomes 0, which same_length takes as unknown, so it cannot cause a
    // refusal.
    return std::max<int64_t>(demuxer->duration().value_or(audio->duration.value_or(0)), 0);
}

// Works in memory from start to end: read, find the kind, write the tags into a new buffer, then
// open that buffer again as a check. The first step that fails ends it with a reason worded for
// the user, which later appears in the status line.
std::expected<std::vector<uint8_t>, std::string> rewritten(host::FileSource file, std::string_view name,
                                                           const tagwrite::TagEdit& edit, int64_t duration) {
    // The limit is 256 * 1024 * 1024 bytes. The message below spells out 256 MB, so the two have
    // to change together.
    auto read = host::source::read_whole_file(std::move(file), tag_edit_read_limit);
    if (!read)
        return std::unexpected("it could not be read, or it is bigger than the 256 MB that can be edited here (" +
                               as_decode_error(read.error()).display() + ")");
    // At most the first 16 bytes go to the kind check along with the name; the min keeps the span
    // inside a shorter file.
    const std::span<const uint8_t> head(read->data(), std::min<size_t>(read->size(), 16));
    const tagwrite::EditableKind kind = tagwrite::editable_kind(name, head);
    if (kind == tagwrite::EditableKind::NotEditable)
        return std::unexpected(std::string("tags in this kind of file cannot be written"));
    auto written = tagwrite::write_tags(kind, *read, edit);
    if (!written) return std::unexpected(written.error().sentence());
    // Swapping with an empty vector gives the memory back at once, where clear() would keep the
    // capacity. The head span pointed into this buffer, so it must not be used from here on.
    std::vector<uint8_t>().swap(*read);  // at most two copies of the file at once
    auto shared = std::make_shared<std::vector<uint8_t>>(std::move(*written));
    const auto back = read_back_duration(shared);
    if (!back) return std::unexpected(std::string("the edited file would not read back, so nothing was written"));
    // A negative stored duration is passed as 0, meaning unknown, and the length then goes
    // unchecked.
    if (!same_length(std::max<int64_t>(duration, 0), *back))
        return std::unexpected(std::string("the edited file reads as a different length, so nothing was written"));
    // Moving out is right only for the sole owner. If anything else still shared the buffer, a
    // move would empty it under that owner, so the bytes are copied instead.
    if (shared.use_count() == 1) return std::move(*shared);
    return std::vector<uint8_t>(*shared);
}

// Does all its work in the first poll. The inbox doubles as the state: while it is set the work is
// still to be done and file_ holds a value; once it is null, poll has nothing left to do.
class TagWriteTask final : public core::Task {
public:
    TagWriteTask(host::FileSource file, std::string name, tagwrite::TagEdit edit, TagWriteInbox inbox, int64_t duration,
                 uint32_t track_id)
        : file_(std::move(file)), name_(std::move(name)), edit_(std::move(edit)), inbox_(std::move(inbox)),
          duration_(duration), track_id_(track_id) {}

    // Posts exactly one result, bytes or reason, and reports Ready in the same call. A later poll,
    // or a task made with a null inbox, returns at once without touching file_, which is empty
    // after the first run.
    core::Poll poll() override {
        if (!inbox_) return core::Poll::Ready;
        auto bytes = rewritten(std::move(*file_), name_, edit_, duration_);
        // Let go before the result is posted, so the task no longer holds the source when the
        // result shows up in the inbox.
        file_.reset();
        inbox_->push_back({track_id_, std::move(bytes)});
        // Gives up the task's share of the inbox and marks the work as done.
        inbox_.reset();
        return core::Poll::Ready;
    }

private:
    std::optional<host::FileSource> file_;
    std::string name_;
    tagwrite::TagEdit edit_;
    TagWriteInbox inbox_;
    int64_t duration_;
    uint32_t track_id_;
};

}  // namespace

// Builds both halves of the edit in one pass so that they cover the same fields. A field that is
// not in the list keeps its default in both, and one listed twice ends with its last value. The
// cover is not set here.
FormEdit form_edit(const std::vector<std::pair<ui::TagFormField, std::optional<std::string>>>& changes) {
    using F = ui::TagFormField;
    FormEdit out;
    tagwrite::TagEdit& e = out.edit;
    library::TagChanges& c = out.changes;
    for (const auto& [field, text] : changes) {
        switch (field) {
        case F::Title: text_field(e.title, c.title, text); break;
        case F::Artist: text_field(e.artist, c.artist, text); break;
        case F::Album: text_field(e.album, c.album, text); break;
        case F::AlbumArtist: text_field(e.album_artist, c.album_artist, text); break;
        case F::Genre: text_field(e.genre, c.genre, text); break;
        case F::TrackNumber: number_field(e.track_number, c.track_no, text); break;
        case F::TrackTotal: number_field(e.track_total, c.track_total, text); break;
        case F::DiscNumber: number_field(e.disc_number, c.disc_no, text); break;
        case F::DiscTotal: number_field(e.disc_total, c.disc_total, text); break;
        case F::Year: {
            const auto year = parse_number<int32_t>(text, true);
            // The file's tag takes only years above zero, while the library's copy keeps whatever
            // number was read: "-44" clears the tag and stores -44 in the copy. Unreadable text
            // clears the tag and stores 0.
            e.year = year && *year > 0 ? tagwrite::FieldEdit<int32_t>::set(*year) : tagwrite::FieldEdit<int32_t>::clear();
            c.year = year.value_or(0);
            break;
        }
        }
    }
    return out;
}

// The fields are listed by hand, so a field added to TagEdit must be added here too; otherwise an
// edit of that field alone would count as no edit.
bool edits_something(const tagwrite::TagEdit& e) {
    return !e.title.unchanged() || !e.artist.unchanged() || !e.album.unchanged() || !e.album_artist.unchanged() ||
           !e.genre.unchanged() || e.cover.action != tagwrite::CoverEdit::Action::Unchanged ||
           !e.track_number.unchanged() || !e.track_total.unchanged() || !e.disc_number.unchanged() ||
           !e.disc_total.unchanged() || !e.year.unchanged();
}

bool same_length(int64_t stored, int64_t read_back) {
    if (stored <= 0 || read_back <= 0) return true;
    // Durations are in microseconds. For a stored 200'000'000 (200 s) this allows 4'000'000 +
    // 100'000, so a gap of 4.1 s passes and 4.2 s does not. Dividing in two steps gives the 2 %
    // without any product that could overflow.
    const int64_t allowed = stored / 2 / 25 + 100'000;
    const int64_t gap = stored > read_back ? stored - read_back : read_back - stored;
    return gap <= allowed;
}

std::unique_ptr<core::Task> tag_write_task(host::FileSource file, std::string file_name, tagwrite::TagEdit edit,
                                           TagWriteInbox inbox, int64_t duration, uint32_t track_id) {
    return std::make_unique<TagWriteTask>(std::move(file), std::move(file_name), std::move(edit), std::move(inbox),
                                          duration, track_id);
}

// Has three outcomes: all saved, none saved, and some of each. Only the first failure is named,
// and the advice is added only when nothing was saved.
std::string tag_edit_status(uint64_t saved, const std::vector<std::pair<std::string, std::string>>& failures) {
    if (failures.empty()) return "Saved the tags of " + count_label(saved, "song", "songs");
    // The advice is chosen by comparing the reason's full text, so the busy and gone reasons must
    // arrive here unaltered; wrapped in other words they would get the general advice.
    const auto& [name, reason] = failures.front();
    // A file another program is saving is neither read-only nor wrongly open: it only needs
    // the other program to finish; one that is gone cannot be helped by either.
    const std::string_view advice =
        reason == host::storage::kBusyText ? "Try again once the other program has finished."
        : reason == kTagFileGoneText        ? "Scan its folder again to bring the library up to date."
                                            : "Check that the file isn't read-only or open in another app, then try again.";
    if (saved == 0) return "Couldn't save the tags of " + name + " (" + reason + "). " + std::string(advice);
    return "Saved " + count_label(saved, "song", "songs") + "; " +
           count_label(failures.size(), "song was", "songs were") + " not saved (" + name + ": " + reason + ")";
}

std::string tag_failure_reason(const std::string& path, std::string reason) {
    struct stat st;
    // lstat looks at the name itself, so a symbolic link whose target is missing still counts as
    // there. Other errors, such as a denied folder, prove nothing about the file and keep the
    // given reason.
    const bool gone = ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    return gone ? std::string(kTagFileGoneText) : std::move(reason);
}

// Expects at least one edit, since the first one is named in the text. A failure outranks
// everything else: if there is one, only the first failed file is told of, even when others were
// put back.
std::string cut_short_text(std::span<const host::CutShortEdit> edits) {
    using Outcome = host::CutShortEdit::Outcome;
    const auto name = [](const host::CutShortEdit& edit) { return std::string(library::path_file_name(edit.rel)); };
    const auto failed = std::ranges::find(edits, Outcome::Failed, &host::CutShortEdit::outcome);
    if (failed != edits.end())
        return "A tag edit of " + name(*failed) + " had been cut short, and the file could not be put back (" +
               failed->failure + ")";
    const auto left = static_cast<size_t>(std::ranges::count(edits, Outcome::LeftAsItIs, &host::CutShortEdit::outcome));
    if (edits.size() == 1)
        return "A tag edit of " + name(edits[0]) + " had been cut short" +
               (left ? ", but the file was changed since: it was left as it is" : ": the file was put back as it was before it");
    const std::string what = "Tag edits of " + count_label(edits.size(), "song", "songs") + " had been cut short";
    const std::string first = " (" + name(edits[0]) + ", \u2026)";
    if (left == 0) return what + ": the files were put back as they were before them" + first;
    if (left == edits.size()) return what + ", but the files were changed since: they were left as they are" + first;
    // The mixed case: with five edits of which two were left, it says that 3 were put back and 2
    // were left. Failures have returned above, so what is not left as it is counts as put back.
    return what + ": " + std::to_string(edits.size() - left) + " were put back as they were before them, " +
           std::to_string(left) + " changed since were left as they are" + first;
}

// Goes by content alone, not by a file name. Each size check stands before the bytes are read, so
// an empty or very short input gives none.
std::optional<std::string> cover_mime(std::span<const uint8_t> b) {
    static constexpr uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
    if (b.size() >= 8 && std::ranges::equal(b.first(8), png)) return "image/png";
    return std::nullopt;
}

}  // namespace kwz::app
