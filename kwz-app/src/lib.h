#pragma once
// The application: the one state record on the main thread that joins the interface, the
// play queue, the playback session and the settings, runs once per frame, carries out
// commands, builds the view model and draws the frame that the host presents.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kwz-app/src/library_saves.h"
#include "kwz-app/src/library_step.h"
#include "kwz-app/src/library_writes.h"
#include "kwz-app/src/offers.h"
#include "kwz-app/src/queue_save.h"
#include "kwz-app/src/record_names.h"
#include "kwz-app/src/resume_saves.h"
#include "kwz-app/src/saved_queue.h"
#include "kwz-app/src/services.h"
#include "kwz-app/src/settings.h"
#include "kwz-app/src/tagedit.h"
#include "kwz-app/src/theme_ui.h"
#include "kwz-core/src/task.h"
#include "kwz-host-desktop/src/host.h"
#include "kwz-host-desktop/src/source.h"
#include "kwz-library/src/index/model.h"
#include "kwz-library/src/jobs/jobs.h"
#include "kwz-player/src/audio/settings.h"
#include "kwz-player/src/listfile.h"
#include "kwz-player/src/playlist.h"
#include "kwz-player/src/session/session.h"
#include "kwz-ui/src/command.h"
#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/ui.h"
#include "kwz-ui/src/view.h"
#include "kwz-viz/src/lib/visualizer.h"

namespace kwz::app {

// The command record and the view model are the interface's vocabulary; the app speaks it.
using ui::build_version;
using ui::Command;
using ui::DialogButton;
using ui::first_app_command;
using ui::InputBox;
using ui::MenuEntry;
using ui::PictureSize;
using ui::PlaybackState;
using ui::QueueRow;
using ui::QueueRows;
using ui::ServicesPanel;
using ui::SwitchRow;
using ui::TrackChoice;
using ui::UiCommand;
using ui::ViewModel;
using ui::VisualizerAction;

// A counter or serial value that no real one takes, so the first comparison finds a change.
inline constexpr uint64_t no_count = std::numeric_limits<uint64_t>::max();

// The background-work indicator of the library step; while present the host wakes sooner
// and the side rail shows it.
using Activity = ui::JobStatus;

// The layout as the drawing step last saw it; a change redraws the backdrop.
struct LayoutMarks {
    bool item_present = false;
    bool library_like = false;
    bool detail_open = false;
    uint8_t library_page = 0;
    bool visualizer_shown = false;
    friend bool operator==(const LayoutMarks&, const LayoutMarks&) = default;
};

class App;
class QueueRowsSource;

// The App's queue rows for its views. Moved or destroyed, it leaves its source reading an
// empty queue for the views that still hold it; the App in its new place makes another.
class QueueRowsSlot {
public:
    QueueRowsSlot() = default;
    QueueRowsSlot(QueueRowsSlot&& other) noexcept;
    QueueRowsSlot& operator=(QueueRowsSlot&& other) noexcept;
    ~QueueRowsSlot();
    std::shared_ptr<const QueueRows> of(const App& app);

private:
    void release();
    std::shared_ptr<QueueRowsSource> source_;
};

// The open item's tags as the player shows them; state 0 waiting, 1 taken, 2 no item.
struct NowPlaying {
    std::string title{}, artist{}, album{};
    std::optional<core::RgbaImage> cover{};  // the item's own picture, fitted into 640 px
    uint32_t entry_id = 0;
    uint8_t state = 2;
};

// The path a queue entry opens, the title it shows, and whether the library knows its item.
struct EntryTexts {
    std::string_view path;
    std::string_view title;
    bool in_library = false;
};

// The entry the queue restore opens paused, and where.
struct PendingOpen {
    uint32_t entry_id = 0;
    int64_t position = 0;
};

// The file name of a list file and its entries, read by a background task.
struct ListRead {
    std::string list_path;
    std::vector<player::ListEntry> entries;
};

// The playback status as last published to the media controls, and when (host clock).
struct SentStatus {
    host::MediaStatus status;
    int64_t at = 0;
};

// How the application opens a file by path; the host's file source.
using FileOpener = std::function<std::expected<host::FileSource, std::string>(const std::string& path)>;

class App {
public:
    App(player::FactoryHandle decoders, bool reduce_motion);

    // One frame: first-frame restores, input, the settings read once per run, the session
    // pump and what follows it, the saves, the view model, and the drawing.
    void update(host::DesktopHost& host);
    // Rebuilds the view model whole from the application's state.
    void build_view(int64_t now);
    // Carries out one command; a command never fails, at most it shows a status text.
    void run_command(host::DesktopHost& host, const UiCommand& command, int64_t now);
    // A library command (tag below 28), carried out at once.
    void run_library_command(host::DesktopHost& host, const UiCommand& command, int64_t now);

    // The tag editor's save and its stage in the library step; the picture picked for it.
    void save_tag_edit(uint32_t target_kind, uint32_t target_id,
                       const std::vector<std::pair<ui::TagFormField, std::optional<std::string>>>& changes,
                       uint8_t cover_choice, int64_t now);
    void step_tag_edit(host::DesktopHost& host, int64_t now);
    void take_cover_picture(std::string name, std::vector<uint8_t> bytes, int64_t now);
    // A play-list file picked in the import dialog: read in the background, then imported.
    void import_picked_list(const std::filesystem::path& path, int64_t now);
    std::optional<PendingTagEdit> pending_tag_edit;
    std::optional<PickedCover> picked_cover;
    TagWriteInbox tag_write_inbox = std::make_shared<std::vector<TagWriteResult>>();
    // The listening stage: follows what is heard of library items for the play history.
    void track_listening(host::DesktopHost& host, int64_t now);
    void follow_listen(host::DesktopHost& host, const ListenInputs& inputs);

    // Playback of queue entries and opened files.
    // An entry whose file can't be opened becomes an item that failed for that reason.
    void play_entry(host::DesktopHost& host, uint32_t entry_id, int64_t now);
    // Queues a path given from outside (the command line, a dialog, a drop) under its title;
    // gives the entry's id.
    uint32_t queue_path(const std::string& path, const std::string& title);
    void open_source(host::DesktopHost& host, host::FileSource source, uint32_t entry_id, int64_t now);
    void open_item(host::DesktopHost& host, player::MediaItem item, std::string name, uint32_t entry_id, int64_t now);
    void ab_loop(bool is_start, int64_t now);
    void clear_loop(int64_t now);
    void set_speed(double value, int64_t now);
    void select_audio_track(uint32_t track_id, const std::string& label, int64_t now);
    void select_subtitles(bool on, uint32_t track_id, int64_t now);
    void show_audio_status(std::string text, int64_t now);
    // Stores clamped audio settings, writes them and gives them to the session.
    void store_audio_settings(host::DesktopHost& host, const player::AudioSettings& wanted);
    void forget_preloaded_next();
    // The player view for an item with video, the Now playing page for audio alone.
    void pick_view_for_opened_item();
    void refresh_now_playing();
    // Ends and drops the session and clears the picture.
    void stop(host::DesktopHost& host);
    // Keeps the host's media controls in step with the player and carries out their requests.
    void sync_media_controls(host::DesktopHost& host, int64_t now);

    // Resume positions, the saved queue and the session position.
    void save_resume_position(host::DesktopHost& host, bool force);
    // The resume position stored under the key: the one saved last, though it may not be on
    // the disk yet.
    std::optional<std::vector<uint8_t>> stored_resume(const host::DesktopHost& host, std::string_view key) const;
    void save_queue(host::DesktopHost& host, int64_t now, bool force);
    void save_position(host::DesktopHost& host, int64_t now);
    SavedQueue queue_snapshot() const;
    // Encodes entries into the encoding, as queue_snapshot().encode() would, until the
    // deadline (steady clock) if any; whether every entry is in.
    bool encode_queue_slice(QueueEncoding& encoding,
                            std::optional<std::chrono::steady_clock::time_point> deadline) const;
    // Waits for the queue's save under way, so that it is on the disk.
    void finish_queue_save(host::DesktopHost& host);
    // The current entry's index in the saved queue; none when it was left out.
    std::optional<uint32_t> saved_current_index() const;
    std::string resume_key_for_entry(uint32_t entry_id) const;
    // The full path (empty until its folder is listed this run) and display title of a library
    // track or video; none for an id the library does not know.
    std::optional<std::pair<std::string_view, std::string_view>> library_item_texts(uint32_t id) const;

    // Keeps the previewed theme ("settings/theme") and makes it the theme in use.
    void apply_theme(host::DesktopHost& host, int64_t now);
    // Back to the built-in theme; "settings/theme" is deleted.
    void reset_theme(host::DesktopHost& host, int64_t now);

    // The session clock's position now; 0 without a session.
    int64_t position_at(int64_t now) const;
    // The quit: the position stays where the user quit, however long the saves that take it
    // wait for others.
    void hold_position(int64_t now);
    std::optional<int64_t> duration() const;
    // The length a resume position is judged against near the end: the one the file states,
    // though a download cut short plays to where its data stops, as the whole file would keep
    // the place; a file grown past its stated length, what it holds.
    std::optional<int64_t> resume_length() const;
    std::optional<uint32_t> current_entry_id() const;
    const player::QueueEntry* entry(uint32_t id) const;
    // An entry made from a library item plays the file where the library last found it and
    // shows the library's title when it holds none of its own; its own texts serve once the
    // library has forgotten the item. entry_texts gives both with one library look-up.
    EntryTexts entry_texts(const player::QueueEntry& e) const;
    std::string_view entry_path(const player::QueueEntry& e) const;
    std::string_view entry_title(const player::QueueEntry& e) const;
    // Before the library forgets items: queue entries that only name them keep their texts.
    void keep_queue_texts();
    // The loudness the library measured for the entry's library track, for levelling.
    std::optional<player::ItemLoudness> library_loudness(uint32_t entry_id) const;

    ui::Ui ui;
    ViewModel view;
    std::optional<int64_t> loop_start, loop_end;
    player::PlayQueue queue;
    // Room for a queue of the whole library, made on a thread once the library outgrows the
    // queue's: playing from a long list then fills memory already paged in.
    std::future<player::QueueRoom> queue_room;
    void prepare_queue_room();
    library::Library library;
    library::LibraryJobs library_jobs;
    LibraryStepMarks library_marks;
    std::optional<LibraryActivity> library_activity;
    // The library's work of one frame: loads, folder listings, scans, posters, loudness.
    void library_step(host::DesktopHost& host, int64_t now);
    void run_library_jobs(host::DesktopHost& host, int64_t now);
    // The App's own background tasks (picked-file reads, tag writes), polled by the step,
    // and the picked play-list files they read, which the step makes into playlists.
    core::TaskList background_tasks;
    std::shared_ptr<std::vector<PickedFile>> picked_file_inbox = std::make_shared<std::vector<PickedFile>>();
    std::optional<player::Session> session;
    player::FactoryHandle decoders;
    std::string open_name;
    std::vector<host::HostRequest> host_requests;
    AppSettings settings;
    player::AudioSettings audio_settings;
    double speed = 1.0;
    float volume = 1.0f;
    bool muted = false;
    bool fullscreen = false;
    bool view_dirty = false;     // the backdrop must be redrawn
    bool redraw_needed = false;  // the frame must be drawn even when nothing seems changed
    bool can_open_links = false, can_edit_tags = false, can_quit = false;
    int64_t last_update = 0;
    std::optional<Activity> activity;
    QueueRowsSlot queue_rows;
    FileOpener open_file;  // host::open_file unless a test replaces it
    // Queue entries whose path was no regular file when queued (a pipe, socket or device):
    // queued so that their skip is said in its turn, never saved.
    std::set<uint32_t> not_files;
    // Queue entries named relative to a start folder that could not name them in full (gone,
    // or too deep for a full path): they open as typed here, but from another folder the name
    // finds another file or none, so they are never saved.
    std::set<uint32_t> typed_names;
    // "--paused": items open held, before they can sound, until play is asked for or a held
    // item that has not failed is left; one that fails, on opening or once loaded, gives way to
    // the next, held too, as a playing one does. A restored entry, paused anyway, ends it too.
    bool pause_on_start = false;

    // The open item.
    NowPlaying now_playing;
    std::optional<std::string> resume_key;
    bool resume_checked = false;
    int64_t resume_saved_at = 0;
    std::map<uint32_t, float> resume_marks;
    // Every stored resume position by its key's file name, read on the first frame and kept in
    // step with the saves: nothing else holds them for a folder that lost its files.
    std::optional<std::map<std::string, std::vector<uint8_t>>> resume_files;
    ResumeSaves resume_saves;  // every write and removal of a resume position goes through it
    std::optional<uint32_t> preloaded_for;
    size_t notes_shown = 0;
    std::optional<PendingOpen> pending_open;
    std::optional<int64_t> pending_restore_at;
    bool restoring = false;
    QueueSave queue_save;
    int64_t position_saved_at = 0;
    bool queue_restored = false;
    bool pick_view_pending = false;
    bool library_loaded = false;  // the library files were read

    // The library files: read once at start; each save writes the files whose mark is set.
    // A damaged file is copied aside and what could be read of it written back; a file
    // that could not be copied aside is held: never written this run. A write that fails
    // sets its file's mark again, the user is told, and the saves are retried at most
    // every 5 s.
    void load_library_files(host::DesktopHost& host);
    // Reads one file; whether it was damaged.
    bool load_library_file(host::DesktopHost& host, std::string_view key, std::string_view label,
                           std::expected<void, std::string> (*load)(library::Library&, std::span<const uint8_t>));
    void save_library(host::DesktopHost& host);
    void save_art(host::DesktopHost& host);
    // Once per frame: settles what the thread of the library's records (its index and its
    // pictures) wrote, and starts what waits.
    void step_library_writes(host::DesktopHost& host);
    // Writes every record that waits there and waits for it.
    void finish_library_writes(host::DesktopHost& host);
    void save_favorites(host::DesktopHost& host);
    void save_playlists(host::DesktopHost& host);
    void save_history(host::DesktopHost& host);
    // Brings the play being listened to up to date, then writes the history when it changed.
    void save_history_if_changed(host::DesktopHost& host);
    void retry_library_saves(host::DesktopHost& host);
    // The last saves, every file tried: a data folder whose files went away meanwhile gets
    // everything anew. What the user must be told when something stays unsaved.
    std::optional<std::string> save_library_at_quit(host::DesktopHost& host);
    // What the user must be told of records still unwritten once the last writes are done, the
    // queue's among them, held back ones too: a line for each reason.
    std::optional<std::string> library_lost_report() const;
    // Every library file and every picture in memory to be written by the next save.
    void mark_library_unsaved();
    bool library_unsaved() const;
    // A notice on the status line, kept there for a while over other texts: what went wrong
    // with the library, a path that could not be opened, an item skipped because it failed.
    // Notices told while one shows wait their turn, each standing its whole time (12 s, or
    // its reading time when longer), so that none hides another; a text already told is not
    // told twice, and one told `in_place_of` another that has not yet had its time takes that
    // one's place. Notices `of_a_burst` past three waiting are folded into the last of them.
    // A failing save is told before all of them (the one showing waits to show its whole
    // time again) and holds them back until a save works, when "The library is saved again"
    // takes its place at once.
    void keep_notice(std::string text, int64_t now, std::string_view in_place_of = {}, bool of_a_burst = false);
    void tell_library_problem(std::string text, int64_t now) { keep_notice(std::move(text), now); }
    // "Skipped ", the entry's title, ". " and why: the error's sentence, or the one given.
    void tell_skipped(std::string_view title, const core::DecodeError& error, int64_t now);
    void tell_skipped(std::string_view title, std::string_view why, int64_t now);
    bool removal_requested(std::string_view root) const;
    void keep_library_notice(int64_t now);
    // The notice showing gives way once its time is over, and the next one shows from now.
    void advance_notices(int64_t now);
    // While this window saves nothing to the data folder, the status line says so whenever
    // it shows no other text.
    void keep_read_only_notice(const host::DesktopHost& host, int64_t now);
    // While the open item's sound has no device to play through, the status line says so
    // whenever it shows no other text.
    void keep_no_device_notice(const host::DesktopHost& host, int64_t now);
    // While records cannot be written (the library's, the settings, the window size, the
    // queue, resume positions), the status line names each with why, first of the notices and
    // whenever it shows no other text: past its time the failure's notice lets a command's own
    // text show. Once all are written it says so at once. Called with each change and every
    // frame.
    void keep_save_failure_notice(int64_t now);
    // "Couldn't save the settings (Is a directory); Sonderquay keeps trying"; none while
    // everything is written, or only held back while this window does not hold the folder (the
    // window says so already).
    std::optional<std::string> save_failure_text() const;
    // The status line shows the text whenever it shows no other; called every frame it stands.
    void keep_standing_notice(const std::string& text, int64_t now);
    PlayTracker play_tracker;
    std::optional<int64_t> library_save_failed_at;  // host time of the last failed write
    // Why each record of the records' thread was last not written (withheld_text: held back),
    // by key, until a write of it works; and the same by what the user calls them.
    std::map<std::string, std::string, std::less<>> unsaved_keys;
    std::vector<UnsavedRecord> unsaved_records;
    // The failure the status line says, and the records it named since the saves last worked,
    // for the sentence that says they are saved again.
    std::optional<std::string> save_failure_told;
    std::vector<std::string> save_failure_names;
    // Every record but resume positions and the queue's goes through it.
    LibraryWrites library_writes;
    std::deque<LibraryNotice> notices;  // the first shows (its time set), the others wait

    // Every record of the data folder. A stored value its reader refuses is copied aside and
    // the user told (`outcome` says what became of it) before anything replaces it; one that
    // cannot be copied aside is held: never written this run. Whether it was copied.
    bool keep_damaged_record(const host::DesktopHost& host, std::string_view key, std::string_view label,
                             std::string_view outcome, std::span<const uint8_t> bytes);
    // The same, and a record copied aside is removed: the next start finds it absent.
    void set_aside_damaged_record(const host::DesktopHost& host, std::string_view key, std::string_view label,
                                  std::string_view outcome, std::span<const uint8_t> bytes);
    // Written off the frame, through the thread of the library's records, and kept until
    // written: a failed write is told and tried again. Not for resume positions, the queue or
    // its position, which have writers of their own.
    void write_record(const host::DesktopHost& host, std::string_view key, std::span<const uint8_t> bytes);
    // The key's removal, by the writer of its writes.
    void remove_record(const host::DesktopHost& host, std::string_view key);
    void write_record(const host::DesktopHost& host, std::string_view key, std::string_view text);
    // The key's value as the disk will hold it: one still to be written, else the disk's.
    std::optional<std::vector<uint8_t>> stored_record(const host::DesktopHost& host, std::string_view key) const;
    // Once per frame and at quit: when the folder's files or the folder went away, everything
    // held (library, pictures, settings, first-run record, theme, queue, position, resume
    // positions, folders) is written anew at once, and again 2 s later (at quit at the latest).
    void follow_data_folder(host::DesktopHost& host, bool quitting = false);
    void write_back_data_folder(host::DesktopHost& host);
    std::set<std::string, std::less<>> held_keys;
    std::vector<std::string> damage_reports;  // the damaged files of the notice showing
    uint32_t folder_losses_seen = 0;
    uint32_t folder_write_backs = 0;  // how many times everything was written anew
    std::optional<int64_t> write_back_again_at;

    // What the media controls were last given.
    std::optional<host::MediaMetadata> sent_metadata;
    std::optional<SentStatus> sent_status;

    // Reads of list files the user opened.
    core::TaskList file_tasks;
    std::shared_ptr<std::vector<ListRead>> file_results = std::make_shared<std::vector<ListRead>>();

    // Drawing.
    std::optional<ViewModel> drawn_view;
    ui::Canvas base_canvas, frame_canvas;
    uint64_t drawn_serial = no_count;
    PictureSize picture_size;
    uint64_t drawn_library_changes = no_count;
    uint64_t drawn_activity = no_count;
    std::optional<LayoutMarks> layout_marks;
    // Where the video picture lay in the library frame the frame canvas holds, if it drew one.
    std::optional<ui::PixelBox> framed_picture;
    // The boxes of a library frame that alone can differ from the last one.
    struct PartialFrame {
        std::array<ui::PixelBox, 3> boxes;
        size_t count = 0;
        std::span<const ui::PixelBox> used() const { return std::span(boxes).first(count); }
    };
    // What alone changed since the frame the canvas holds: a new video picture, the clock, the
    // library (with the queue's rows made from it), the playing indicators' step.
    struct FrameChanges {
        bool picture = false, clock = false, library = false, bars = false;
    };
    std::optional<PartialFrame> partial_frame(const FrameChanges& changes);

    // Themes: the one in use (none is the built-in), the one previewed, the lines under the
    // theme page's paste box and the style sheets of a link import.
    std::optional<ui::Theme> active_theme, preview_theme;
    std::vector<std::string> theme_notes;
    std::vector<ThemeSource> theme_sources;
    std::string theme_base;       // the address that names a linked theme
    bool too_many_sheets = false;  // the page named more sheets than were read
    // The visualizer: its renderer, the newest samples for the Scope, when it was last
    // drawn and last changed its effect by itself, and the pictures it has made.
    viz::Visualizer visualizer;
    std::vector<float> viz_samples;
    int64_t viz_rendered_at = 0;
    int64_t viz_changed_at = 0;
    uint64_t viz_frames = 0;
    uint32_t viz_rng = 0x9e3779b9;
    // Once per frame: feeds, cycles and renders the visualizer while it shows.
    void tick_visualizer(int64_t now);
    // The library as the pages read it, its playlists included.
    ui::LibraryContext library_context() const { return {library, activity ? &*activity : nullptr}; }
    void run_visualizer_action(host::DesktopHost& host, const UiCommand& command, int64_t now);

    // The desktop services as the dialogs see them, the open services dialog with the
    // button that takes the focus in Settings, its message line, the default-player ticks,
    // the theme paste box, what the buttons and rows of the dialog last built do, and the
    // update and integration offers of this run.
    ServicesSnapshot services_snapshot;
    ServicesDialog services_dialog = ServicesDialog::None;
    std::optional<SettingsAction> focus_action;
    bool update_from_settings = false;
    std::optional<std::string> panel_message;
    std::vector<bool> kind_ticks;
    std::string theme_paste;
    std::vector<SettingsAction> row_actions;
    std::vector<ToggleRow> toggle_rows;
    std::string offered_mark;
    OfferFlags offers;
    std::function<int64_t()> unix_clock = system_unix_seconds;
    // Once per frame before the pump: the snapshot, the daily check and the offers.
    void update_offers(host::DesktopHost& host, int64_t now);
    // The update dialog's content; records its button and switch rows.
    ServicesPanel build_update_dialog();
    void open_settings(int64_t now);
    void open_settings_at_audio(int64_t now);
    void services_back(int64_t now);
    // Resets the import state and opens the theme page; the caller rebuilds the view.
    void open_theme_page();
    void theme_paste_char(uint32_t code_point, int64_t now);
    void theme_paste_backspace(int64_t now);
    void theme_paste_text(std::string_view pasted, int64_t now);
    // A button or switch row of the open dialog by its index; a stale index does nothing.
    void settings_action(host::DesktopHost& host, uint8_t index, int64_t now);
    void toggle_settings_row(host::DesktopHost& host, uint8_t index, int64_t now);
    void check_for_updates(host::DesktopHost& host, int64_t now);
    void toggle_menu_entry(host::DesktopHost& host, int64_t now);
    // Escape or the close button: an offer declined for good, then the dialog closes.
    void dismiss_services_dialog(host::DesktopHost& host, int64_t now);
    // Closes the open dialog; a finished update check is acknowledged so the next one starts afresh.
    void close_services_dialog(host::DesktopHost& host);
    void save_app_settings(host::DesktopHost& host);

    // The theme import's downloads in flight and a pasted sheet that only imports others.
    std::vector<ThemeFetch> theme_fetches;
    std::optional<RememberedCss> remembered_css;
    // "Preview": the pasted CSS at once, or the downloads of a link or of remembered imports.
    void start_theme_preview(host::DesktopHost& host);
    // Once per frame while downloads are in flight.
    void theme_fetch_step(host::DesktopHost& host);

    // Records read once per run.
    SetupState setup;
    bool theme_read = false;
    bool audio_settings_read = false;
    bool settings_read = false;

private:
    bool library_writes_paused(const host::DesktopHost& host) const;
    // The record goes to the thread of the library's records, unless its key is held.
    void put_library_record(std::string_view key, std::vector<uint8_t> bytes);
    void note_written_records(host::DesktopHost& host, const WrittenRecords& written);
    void note_unsaved_keys(const WrittenRecords& written);
    // Says the failure, or none: that what failed is saved again.
    void tell_save_failure(std::optional<std::string> text, int64_t now);
    // What cannot be written now, the queue among them, by name, the library first; those
    // held back too, or not.
    std::vector<UnsavedRecord> failing_records(bool held_back_too) const;
    // What the failure's notice names, resume positions among them.
    std::vector<std::string> failing_names() const;
    void save_art_and_wait(host::DesktopHost& host);
    void handle_input(host::DesktopHost& host, int64_t now);
    void open_path_event(host::DesktopHost& host, const std::string& path, int64_t now);
    void first_run_record(host::DesktopHost& host);
    void add_default_folders(host::DesktopHost& host);
    void settle_face();
    void read_theme(const host::DesktopHost& host);
    void read_audio_settings(const host::DesktopHost& host);
    void read_app_settings(const host::DesktopHost& host);
    void sync_session_settings();
    void pump(host::DesktopHost& host);
    void restore_step(host::DesktopHost& host, int64_t now);
    void session_events(int64_t now);
    void preload_next(int64_t now);
    void advance_after_end(host::DesktopHost& host, int64_t now);
    void move_past_failure(host::DesktopHost& host, int64_t now);
    void leave_held_item();
    void take_list_reads(host::DesktopHost& host, int64_t now);
    void request_library_work();
    void rebuild_resume_fractions(const host::DesktopHost& host);
    void update_library_activity();
    void save_thumbnails_over_budget(host::DesktopHost& host);
    void load_thumbnails(const host::DesktopHost& host);
    void finish_tag_edit(host::DesktopHost& host, int64_t now);
    void update_recorded_play();
    void play_selection(host::DesktopHost& host, const UiCommand& command, int64_t now);
    void edit_tags(const ui::LibraryItem& item, int64_t now);
    void take_form_answers(host::DesktopHost& host, int64_t now);
    void make_playlist(const ui::PlaylistPrompt& prompt, int64_t now);
    void import_picked_files(host::DesktopHost& host, int64_t now);
    void restore_queue(host::DesktopHost& host);
    void start_queue_encoding();
    void take_queue_encoding();
    void write_saved_queue(host::DesktopHost& host, int64_t now);
    void note_queue_written(int64_t now);
    std::optional<SavedPosition> position_to_save(int64_t now);
    void open_pending(host::DesktopHost& host, int64_t now);
    void build_session_view(ViewModel& v, int64_t now);
    // Why the session's failed item plays nothing.
    std::string failure_message() const;
    void show_new_notes(const std::vector<std::string>& notes, const ViewModel& v, int64_t now);
    void draw(host::DesktopHost& host, int64_t now);
    // The library frame into the frame canvas, over the backdrop (pixels outside the canvas's
    // clip are left as they are).
    void draw_library_frame(const core::RgbaImage& picture);
    void run_service_action(host::DesktopHost& host, SettingsAction action, int64_t now);
    void run_plain_action(host::DesktopHost& host, SettingsAction action, int64_t now);
    uint8_t cached_menu_status(host::services::DesktopServices& services, int64_t now);
    void start_update_check(host::services::DesktopServices& services);
    void publish_media_metadata(host::MediaControls& controls);
    void publish_media_status(host::MediaControls& controls, int64_t now);
    void carry_out_media_request(host::DesktopHost& host, const host::MediaRequest& request, int64_t now);
};

// The title of an item without a title tag: its file name without an extension of at most
// five bytes ("Concert.2021.flac" gives "Concert.2021"; ".hidden" stays whole).
std::string title_from_file_name(std::string_view name);
// True for names ending in ".srt", ".vtt", ".ass" or ".ssa" (ASCII case ignored).
bool is_subtitle_file_name(std::string_view name);
// True for names ending in ".m3u8", ".m3u" or ".pls" (ASCII case ignored).
bool is_list_file_name(std::string_view name);
// True for a path that only the folder the program runs in resolves: not empty, not
// beginning with "/", and no URL.
bool names_from_start_folder(std::string_view path);
// The largest play-list file the import reads.
inline constexpr uint64_t picked_list_limit = 8'388'608;
// A background task reading a picked play-list file whole into the picked-file inbox.
std::unique_ptr<core::Task> read_picked_file_task(host::FileSource file, std::string folder,
                                                  std::shared_ptr<std::vector<PickedFile>> inbox);
// A background task reading a list file into the inbox.
std::unique_ptr<core::Task> list_read_task(host::FileSource source, std::string list_path,
                                           std::shared_ptr<std::vector<ListRead>> inbox);

}  // namespace kwz::app
