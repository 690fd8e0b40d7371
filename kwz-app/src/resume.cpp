// What survives a restart: the resume position of the open file, the play queue with the
// playing position, and their restore on the first frames.
#include <algorithm>
#include <chrono>

#include "kwz-app/src/lib.h"
#include "kwz-core/src/text.h"

namespace kwz::app {
namespace {

constexpr int64_t save_interval = 5'000'000;
constexpr uint64_t list_read_limit = 8'388'608;

std::vector<uint8_t> le_bytes(int64_t value) {
    std::vector<uint8_t> out(8);
    for (size_t i = 0; i < 8; ++i) out[i] = uint8_t(uint64_t(value) >> (8 * i));
    return out;
}

std::string last_component(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// The watched part of a library video, which its poster shows, follows its stored position.
void follow_resume_mark(std::map<uint32_t, float>& marks, const library::Library& library,
                        const player::QueueEntry* current, int64_t p, int64_t duration, bool written) {
    const library::VideoEntry* video = current && current->library_id ? library.video(*current->library_id) : nullptr;
    if (!video) return;
    const auto fraction = written ? resume_fraction(p, std::max(duration, video->duration)) : std::nullopt;
    if (fraction) marks.insert_or_assign(video->id, *fraction);
    else marks.erase(video->id);
}

// Each entry the saved queue keeps, with what it is saved under. A library item keeps its id,
// so it still counts in the history and favourites after a restart; it is kept even before its
// folder gives it a path. A pipe, socket or device is not: it would be skipped at every start;
// nor is a name only the start folder resolves.
bool kept_in_saved_queue(const App& app, const player::QueueEntry& e, const EntryTexts& texts) {
    return (texts.in_library || !texts.path.empty()) && !app.not_files.contains(e.id) &&
           !app.typed_names.contains(e.id);
}

template <typename F>
void for_each_saved_entry(const App& app, std::span<const player::QueueEntry> entries, F&& f) {
    for (const player::QueueEntry& e : entries) {
        const EntryTexts texts = app.entry_texts(e);
        if (!kept_in_saved_queue(app, e, texts)) continue;
        f(e.id, texts.title, texts.path, texts.in_library ? e.library_id : std::nullopt);
    }
}

std::shared_ptr<const std::vector<uint8_t>> shared_bytes(std::vector<uint8_t> bytes) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// Entries encoded between looks at the clock.
constexpr size_t encode_slice = 256;

bool playing(const ViewModel& view) {
    return view.state == PlaybackState::Buffering || view.state == PlaybackState::Playing;
}

class ListReadTask final : public core::Task {
public:
    ListReadTask(host::FileSource source, std::string path, std::shared_ptr<std::vector<ListRead>> inbox)
        : source_(std::move(source)), path_(std::move(path)), inbox_(std::move(inbox)) {}

    core::Poll poll() override {
        auto bytes = host::source::read_whole_file(std::move(source_), list_read_limit);
        if (bytes) {
            const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
            inbox_->push_back({path_, player::listfile::parse(core::utf8_lossy(text))});
        }
        return core::Poll::Ready;
    }

private:
    host::FileSource source_;
    std::string path_;
    std::shared_ptr<std::vector<ListRead>> inbox_;
};

}  // namespace

std::unique_ptr<core::Task> list_read_task(host::FileSource source, std::string list_path,
                                           std::shared_ptr<std::vector<ListRead>> inbox) {
    return std::make_unique<ListReadTask>(std::move(source), std::move(list_path), std::move(inbox));
}

void App::save_resume_position(host::DesktopHost& host, bool force) {
    if (!resume_key || !session || !resume_checked) return;
    const int64_t now = host.now_us();
    if (!force && now - resume_saved_at < save_interval) return;
    resume_saved_at = now;
    const auto d = resume_length();
    if (!d) return;
    const int64_t position = position_at(now);
    const int64_t p = std::max<int64_t>(position, 0);
    const player::QueueEntry* current = queue.current();
    if (current && current->library_id && !session->item()->borrow()->has_video_track() && *d < short_library_audio)
        return;
    const bool keep = position > 0 && session->state_code() != 4 && p <= *d - resume_threshold(*d);
    std::vector<uint8_t> bytes = keep ? le_bytes(p / 1000) : std::vector<uint8_t>();
    const std::string file = host::storage::key_file_name(*resume_key);
    // A damaged value that could not be kept aside is left as it is, also by a write-back.
    if (!held_keys.contains(*resume_key)) {
        resume_saves.put(file, bytes);
        if (resume_files) {
            if (keep) resume_files->insert_or_assign(file, std::move(bytes));
            else resume_files->erase(file);
        }
    }
    follow_resume_mark(resume_marks, library, current, p, *d, keep);
}

std::optional<std::vector<uint8_t>> App::stored_resume(const host::DesktopHost& host, std::string_view key) const {
    const std::string file = host::storage::key_file_name(key);
    if (const std::vector<uint8_t>* bytes = resume_saves.unwritten(file))
        return bytes->empty() ? std::nullopt : std::optional(*bytes);
    return host::storage::read_key(host.storage, key);
}

SavedQueue App::queue_snapshot() const {
    SavedQueue out;
    const auto current = current_entry_id();
    for_each_saved_entry(*this, queue.entries(), [&](uint32_t entry_id, std::string_view title, std::string_view path, std::optional<uint32_t> id) {
        if (current == entry_id) out.current = uint32_t(out.entries.size());
        out.entries.push_back({std::string(title), std::string(path), id});
    });
    out.shuffle = queue.shuffle();
    out.repeat = uint8_t(queue.repeat());
    return out;
}

bool App::encode_queue_slice(QueueEncoding& encoding,
                             std::optional<std::chrono::steady_clock::time_point> deadline) const {
    const std::span<const player::QueueEntry> entries = queue.entries();
    while (encoding.next < entries.size()) {
        const auto slice = entries.subspan(encoding.next, std::min(encode_slice, entries.size() - encoding.next));
        for_each_saved_entry(*this, slice, [&](uint32_t entry_id, std::string_view title, std::string_view path, std::optional<uint32_t> id) {
            encoding.writer.add(title, path, id);
            encoding.ids.push_back(entry_id);
        });
        encoding.next += slice.size();
        if (deadline && std::chrono::steady_clock::now() >= *deadline) break;
    }
    return encoding.next == entries.size();
}

void App::start_queue_encoding() {
    QueueSave& s = queue_save;
    std::vector<uint8_t> room = std::move(s.room);
    std::vector<uint32_t> ids = std::move(s.ids_room);
    if (s.encoding) {
        room = std::move(s.encoding->writer).finish(std::nullopt);
        ids = std::move(s.encoding->ids);
    }
    // Room enough for most queues, so that the buffer seldom moves (paging in its copy in one
    // frame); pages never written cost nothing. A buffer far too large for this queue is let go.
    const size_t n = queue.entries().size();
    const size_t wanted = 14 + n * 256;
    if (room.capacity() > 4 * wanted + 1'048'576) room = {};
    room.reserve(wanted);
    ids.clear();
    ids.reserve(n);
    s.encoding.emplace(SavedQueueWriter(std::move(room), queue.shuffle(), uint8_t(queue.repeat())), std::move(ids), 0,
                       queue.change_counter(), library.items_generation());
}

// The encoding's bytes become the file to write. The last file's buffers serve the next
// encoding, unless a write still reads them.
void App::take_queue_encoding() {
    QueueSave& s = queue_save;
    auto bytes = std::move(s.encoding->writer).finish(std::nullopt);
    if (s.file && !s.writer.busy() && s.file->bytes.use_count() == 1) {
        s.room = std::move(*s.file->bytes);
        s.ids_room = std::move(s.file->ids);
    }
    s.file = SavedQueueFile{std::make_shared<std::vector<uint8_t>>(std::move(bytes)), std::move(s.encoding->ids),
                            s.encoding->queue_changes, s.encoding->library_items};
    s.encoding.reset();
}

// An entries change starts an encoding, a slice of it made per frame (all of it when forced);
// once it is whole and the write before it done, the file and the position are written on
// the writer's thread. Only the current entry, shuffle or repeat changed: the last file's
// header is rewritten. Without a change, the position alone is saved now and then.
void App::save_queue(host::DesktopHost& host, int64_t now, bool force) {
    if (!queue_restored || held_keys.contains("library/queue")) return;
    QueueSave& s = queue_save;
    note_queue_written(now);
    if (s.position_removal_due && !s.writer.busy()) {
        s.position_removal_due = false;
        s.writer.start(host.storage, {{std::string(position_key), shared_bytes({})}});
    }
    if (pending_open) return;
    const auto started = std::chrono::steady_clock::now();
    const auto current = current_entry_id();
    const SavedQueueMark mark{uint8_t(current ? 1 : 0), current.value_or(0), queue.change_counter(), queue.shuffle(),
                              uint8_t(queue.repeat())};
    if (mark != s.mark) {
        s.mark = mark;
        s.write_due = true;
        const bool same_entries =
            s.file && s.file->queue_changes == mark.changes && s.file->library_items == library.items_generation();
        if (queue.entries().empty()) {
            s.encoding.reset();
            s.file.reset();
        } else if (!same_entries && !s.encoding) {
            start_queue_encoding();
        }
    }
    if (s.encoding) {
        const bool for_library = s.encoding->started_for_library;
        const bool library_moved = !for_library && s.encoding->library_items != library.items_generation();
        if (s.encoding->queue_changes != queue.change_counter() || library_moved) {
            start_queue_encoding();
            s.encoding->started_for_library = for_library || library_moved;
        }
        if (encode_queue_slice(*s.encoding, force ? std::nullopt : std::optional(started + s.budget)))
            take_queue_encoding();
    }
    if (force) s.writer.wait();
    note_queue_written(now);
    if (s.encoding || s.writer.busy()) return;
    // A position alone would point into a queue not on the disk: it goes with the queue.
    const bool refused_lately = s.failed_at && now - *s.failed_at < save_interval;
    if (s.write_due) {
        if (force || !refused_lately) write_saved_queue(host, now);
    } else if (force || (playing(view) && now - position_saved_at > save_interval - 1)) {
        save_position(host, now);
    }
    if (!force) return;
    s.writer.wait();
    note_queue_written(now);
}

// A write that failed is made again whole, the queue with its position; one held back waits
// for the folder's write-back, which writes the queue anew.
void App::note_queue_written(int64_t now) {
    QueueSave& s = queue_save;
    const auto outcome = s.writer.take_outcome();
    if (!outcome) return;
    if (*outcome) {
        s.failure.reset();
        s.failed_at.reset();
        return;
    }
    s.failure = outcome->error();
    if (s.failure == host::storage::withheld_text) return;
    s.failed_at = now;
    s.write_due = true;
}

void App::write_saved_queue(host::DesktopHost& host, int64_t now) {
    QueueSave& s = queue_save;
    s.write_due = false;
    const auto none = shared_bytes({});
    if (!s.file) {
        std::vector<KeyValue> batch{{"library/queue", none}};
        if (!held_keys.contains(position_key)) batch.push_back({std::string(position_key), none});
        s.writer.start(host.storage, std::move(batch));
        return;
    }
    set_saved_queue_header(*s.file->bytes, queue.shuffle(), uint8_t(queue.repeat()), saved_current_index());
    std::vector<KeyValue> batch{{"library/queue", s.file->bytes}};
    if (const auto position = position_to_save(now)) batch.push_back({std::string(position_key), shared_bytes(position->encode())});
    s.writer.start(host.storage, std::move(batch));
}

void App::finish_queue_save(host::DesktopHost& host) { save_queue(host, host.now_us(), true); }

std::optional<SavedPosition> App::position_to_save(int64_t now) {
    const auto current = current_entry_id();
    if (!current || !session || session->entry_id != *current || held_keys.contains(position_key)) return std::nullopt;
    const bool finished = session->ended && session->item()->borrow()->loaded;
    const int64_t ms = finished ? 0 : std::max<int64_t>(position_at(now), 0) / 1000;
    const auto index = saved_current_index();
    if (!index) return std::nullopt;
    position_saved_at = now;
    return SavedPosition{*index, ms};
}

// Through the writer, so it never lands before the queue it points into.
void App::save_position(host::DesktopHost& host, int64_t now) {
    if (const auto position = position_to_save(now))
        queue_save.writer.start(host.storage, {{std::string(position_key), shared_bytes(position->encode())}});
}

std::optional<uint32_t> App::saved_current_index() const {
    const auto current = current_entry_id();
    if (!current) return std::nullopt;
    if (const auto& file = queue_save.file) {
        const auto it = std::ranges::find(file->ids, *current);
        if (it == file->ids.end()) return std::nullopt;
        return uint32_t(it - file->ids.begin());
    }
    // Not encoded this run (the queue as restored): the entries kept before the current one.
    uint32_t index = 0;
    for (const player::QueueEntry& e : queue.entries()) {
        const bool kept = kept_in_saved_queue(*this, e, entry_texts(e));
        if (e.id == *current) return kept ? std::optional(index) : std::nullopt;
        index += kept;
    }
    return std::nullopt;
}

std::string App::resume_key_for_entry(uint32_t entry_id) const {
    const player::QueueEntry* e = entry(entry_id);
    if (!e) return open_name;
    // The file's name, as opening the file forms the key; a library entry is titled by its tags.
    if (e->library_id) {
        if (const library::VideoEntry* v = library.video(*e->library_id)) return last_component(v->rel_path);
        if (const library::Track* t = library.track(*e->library_id)) return last_component(t->rel_path);
    }
    return std::string(entry_title(*e));
}

std::optional<std::pair<std::string_view, std::string_view>> App::library_item_texts(uint32_t id) const {
    if (const library::Track* t = library.track(id)) return std::pair{std::string_view(t->abs_path), t->display_title()};
    if (const library::VideoEntry* v = library.video(id)) return std::pair{std::string_view(v->abs_path), v->display_title()};
    return std::nullopt;
}

void App::restore_queue(host::DesktopHost& host) {
    queue_restored = true;
    if (!queue.entries().empty() || session) return;
    const auto bytes = host::storage::read_key(host.storage, "library/queue");
    const auto saved = bytes ? SavedQueue::decode(*bytes) : std::nullopt;
    // The next queue saved replaces the file, so a copy is kept first.
    if (bytes && !saved) keep_damaged_record(host, "library/queue", "play queue", "it was not restored", *bytes);
    if (!saved) return;
    std::vector<std::optional<uint32_t>> ids;
    for (const SavedEntry& e : saved->entries) {
        // A library item's entry plays where the library finds the file, once it does.
        if (e.library_id && library_item_texts(*e.library_id)) ids.push_back(queue.push(e.path, e.title, e.library_id));
        else ids.push_back(e.path.empty() ? std::nullopt : std::optional(queue.push(e.path, e.title, std::nullopt)));
    }
    if (queue.entries().empty()) return;
    queue.set_repeat(saved->repeat == 1   ? player::RepeatMode::All
                     : saved->repeat == 2 ? player::RepeatMode::One
                                          : player::RepeatMode::Off);
    queue.prepare_next_cycle();
    const auto position_bytes = host::storage::read_key(host.storage, position_key);
    const auto position = position_bytes ? SavedPosition::decode(*position_bytes) : std::nullopt;
    if (position_bytes && !position)
        set_aside_damaged_record(host, position_key, "playing position", "the item starts at its beginning",
                                 *position_bytes);
    if (saved->current && ids[*saved->current]) {
        const uint32_t id = *ids[*saved->current];
        queue.jump_to(id);
        const bool counts = position && position->index == *saved->current;
        pending_open = PendingOpen{id, counts ? position->micros() : 0};
    }
    if (saved->shuffle) queue.set_shuffle(true, uint64_t(host.now_us()));
    pick_view_pending = true;
    const auto current = current_entry_id();
    queue_save.mark = {uint8_t(current ? 1 : 0), current.value_or(0), queue.change_counter(), queue.shuffle(),
                        uint8_t(queue.repeat())};
}

void App::open_pending(host::DesktopHost& host, int64_t now) {
    const player::QueueEntry* e = entry(pending_open->entry_id);
    if (!e) {
        pending_open.reset();
        return;
    }
    if (entry_path(*e).empty()) return;
    const PendingOpen open = *std::exchange(pending_open, std::nullopt);
    restoring = true;
    pending_restore_at = open.position;
    play_entry(host, open.entry_id, now);
    restoring = false;
    if (session) session->pause(now);
    build_view(now);
}

void App::take_list_reads(host::DesktopHost& host, int64_t now) {
    file_tasks.poll_all();
    for (ListRead& read : std::exchange(*file_results, {})) {
        std::optional<uint32_t> first;
        for (const player::ListEntry& e : read.entries) {
            const std::string path = player::listfile::resolve_entry(read.list_path, e.path);
            const uint32_t id = queue.push(path, e.title.value_or(std::filesystem::path(path).filename().string()), std::nullopt);
            // A list opened by its name as typed passes that on to the entries joined to its folder.
            if (names_from_start_folder(read.list_path) && names_from_start_folder(path)) typed_names.insert(id);
            if (!first) first = id;
        }
        if (!first) continue;
        forget_preloaded_next();
        if (view.state == PlaybackState::Idle || view.state == PlaybackState::Failed) {
            pick_view_pending = true;
            play_entry(host, *first, now);
        } else {
            ui.set_status("Added " + std::to_string(read.entries.size()) + " to the playlist", now);
        }
    }
}

}  // namespace kwz::app
