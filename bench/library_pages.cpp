// Every library page at 1920 x 1080, scale 1 and 2, over a library of 100,000 tracks, 2,000 videos,
// 10,000 plays and 1,000 favourites: the first frame after a play and after a library change of
// unknown kind (which makes every list of the page again, the long ones on a thread) and the frame
// they land on, each event 15 times (the median and the worst; drawn as the application draws
// them, in the page's box alone, the rail and the player bar left as they are), a frame after a
// wait with nothing
// changed (what those frames compare with: a frame after any wait finds the caches cold), taking
// turns with the same frame whose backdrop is written whole before the page rather than as the
// page reaches its rows, the median frame after it and the least disturbed of 100, in the
// thread's processor time, against the goal of 4 ms and as a ratio to copying the frame's layer
// (the best copy for the best frame). The backdrop each frame starts from is timed against that
// copy too, on its own and after a wait. The Albums page is drawn again, at both scales, with the
// covers it shows in memory, as a library whose pictures are read shows them.
// Then a scan of 10,000 new files stored 16 a frame while the Tracks page is drawn, with an index
// build started on its own thread every 24th frame (400 ms at 60 frames a second) unless one runs,
// and put in place on the first frame after it is done, as the library step does: the slowest
// frames of the main thread against the goal of 16 ms, the frame that chooses the folder pictures
// to read (one per album folder), the frame that closes the scan (folder pictures handed out, the
// last build started) and the one that build lands on (pictures nothing shows forgotten). Also each
// track order against the goal of 50 ms, the first frame after a play with the Tracks and Videos
// pages sorted by plays or last play, and starting playback from rows across the Tracks page
// against the goal of 10 ms.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "bench/big_library.h"
#include "bench/timing.h"
#include "kwz-app/src/lib.h"
#include "kwz-app/src/library_commands.h"
#include "kwz-host-desktop/src/host.h"
#include "kwz-library/src/scan/scan.h"
#include "kwz-player/src/playlist.h"
#include "kwz-player/src/session/decoder_factory.h"
#include "kwz-ui/src/theming.h"
#include "kwz-ui/src/ui.h"

namespace {

using namespace kwz;

constexpr uint32_t W = 1920, H = 1080;

using bench::cpu_us_of;
using bench::median_cpu_us;

// The medians of `runs` frames each drawn after a 5 ms sleep, of the whole frame and of its
// parts (each part timed on its own).
std::vector<double> cpu_us_after_wait(const std::vector<std::function<void()>>& parts, int runs = 5) {
    std::vector<std::vector<double>> times(parts.size() + 1);
    for (int run = 0; run < runs; ++run) {
        usleep(5'000);
        double whole = 0;
        for (size_t k = 0; k < parts.size(); ++k) {
            times[k + 1].push_back(cpu_us_of(parts[k]));
            whole += times[k + 1].back();
        }
        times[0].push_back(whole);
    }
    std::vector<double> medians;
    for (std::vector<double>& t : times) {
        std::ranges::nth_element(t, t.begin() + runs / 2);
        medians.push_back(t[size_t(runs / 2)]);
    }
    return medians;
}

// The medians of `runs` runs of each of two forms of the same frame, the two taking turns,
// each after a 5 ms sleep: a comparison in the same minutes of the same load.
std::pair<double, double> cpu_us_after_wait_pair(const std::function<void()>& a, const std::function<void()>& b,
                                                 int runs) {
    std::vector<double> ta, tb;
    for (int run = 0; run < 2 * runs; ++run) {
        usleep(5'000);
        (run % 2 ? tb : ta).push_back(cpu_us_of(run % 2 ? b : a));
    }
    for (std::vector<double>* t : {&ta, &tb}) std::ranges::nth_element(*t, t->begin() + runs / 2);
    return {ta[size_t(runs / 2)], tb[size_t(runs / 2)]};
}

void report(const char* name, double us, double copy_us, double goal_us) {
    std::printf("%-40s %9.1f us %8.2fx layer copy   %s\n", name, us, us / copy_us,
                us < goal_us ? "within the goal" : "OVER the goal");
}

struct Page {
    const char* name;
    uint8_t page;
    const char* search;
};

constexpr Page kPages[] = {{"Albums", ui::page::albums, ""},       {"Artists", ui::page::artists, ""},
                           {"Tracks", ui::page::tracks, ""},       {"Videos", ui::page::videos, ""},
                           {"Favorites", ui::page::favorites, ""}, {"History", ui::page::history, ""},
                           {"Playlists", ui::page::playlists, ""}, {"Queue", ui::page::queue, ""},
                           {"Now playing", ui::page::now_playing, ""}, {"Search", ui::page::search, "ka"}};

ui::ViewModel queue_view(const library::Library& lib) {
    ui::ViewModel view;
    std::vector<ui::QueueRow> rows;
    for (size_t i = 0; i < 1'000; ++i) {
        const library::Track& t = lib.tracks[i * 37];
        rows.push_back({std::string(t.display_title()), t.artist, t.id, t.duration, t.art, uint32_t(i + 1)});
    }
    view.current_entry = 4;
    view.queue_rows = std::make_shared<ui::QueueRowList>(std::move(rows));
    view.rows_key = 1;
    return view;
}

struct Screen {
    Screen(float scale, const ui::ViewModel& view) : view(view) {
        u.set_size(W, H, scale);
        u.update_backdrop(layer, view, nullptr);
    }
    void draw(const library::Library& lib) {
        start();
        draw_page(lib);
    }
    // The backdrop's rows are written as the page's drawing reaches them; written whole
    // first, as before, they are the reference the frames after a wait are compared with.
    void start() { u.copy_backdrop(layer, frame); }
    void start_whole() {
        start();
        frame.settle();
    }
    void draw_page(const library::Library& lib) { u.draw_frame(frame, view, ui::FrameInputs{ui::LibraryContext{lib}}); }
    // As the application draws a frame in which the library alone changed: the page's box
    // when nothing outside it shows the change.
    void draw_library_change(const library::Library& lib) {
        const std::optional<ui::PixelBox> box = u.library_alone_box(view, ui::LibraryContext{lib});
        if (!box) return draw(lib);
        const ui::Canvas::ClipScope clip(frame, *box);
        draw(lib);
    }
    ui::Ui u{true};
    const ui::ViewModel& view;
    ui::Canvas layer{W, H}, frame{W, H};
};

// The events a page's frame follows, each repeated: a play (plays and history move, nothing
// else), a change of unknown kind (the lists the page showed before, such as History's rows,
// the Tracks order and total, the search results and the favourites, are made again on a
// thread and put in place by the library step; the rest of the page is made again on the
// frame) and the frame those lists land on, by the library step of a later frame.
enum class Event { play, change, landing };
struct EventName {
    Event event;
    const char* key;  // for the command line
    const char* label;
};
constexpr EventName kEvents[] = {{Event::play, "play", "after a play"},
                                 {Event::change, "change", "after any change"},
                                 {Event::landing, "landing", "lists landed"}};
constexpr int kEventRuns = 15;

struct EventScript {
    library::Library& lib;
    int64_t clock = 1'900'000'000;

    // The page settled: its lists made and landed, as the library step of the frames between has them.
    void settle(Screen& screen) {
        screen.draw(lib);
        lib.take_built_lists(true);
        screen.draw(lib);
    }
    // What comes before the event's frame, outside it.
    void happen(Event event) {
        switch (event) {
            case Event::play:
                ++clock;
                lib.record_play(lib.tracks[size_t(clock % 1000) * 97].id, clock, 40'000, true);
                break;
            case Event::change: ++lib.change_counter; break;
            case Event::landing: lib.lists_build.wait(); break;  // the thread's work is not the frame's
        }
    }
};

// The event's frame: kept out of line so that a profiler can collect it alone. A landing is
// put in place by the library step of the frame it lands on.
[[gnu::noinline]] void event_frame(Screen& screen, library::Library& lib, Event event) {
    if (event == Event::landing) lib.take_built_lists(false);
    screen.draw_library_change(lib);
}

// Each event's frame, kEventRuns times: the median and the worst. A landing follows a change.
std::array<std::vector<double>, 3> event_times(Screen& screen, EventScript& script) {
    std::array<std::vector<double>, 3> times;
    for (int run = 0; run < kEventRuns; ++run) {
        script.settle(screen);
        for (const auto& [event, key, label] : kEvents) {
            script.happen(event);
            times[size_t(event)].push_back(cpu_us_of([&] { event_frame(screen, script.lib, event); }));
        }
    }
    return times;
}

void draw_pages(library::Library& lib, const ui::ViewModel& view, double copy, double best_copy, double waited_copy) {
    EventScript script{lib};
    for (const float scale : {1.0f, 2.0f}) {
        Screen screen(scale, view);
        // What each frame starts from, against copying the layer.
        char name[64];
        std::snprintf(name, sizeof name, "backdrop, scale %.0f", double(scale));
        report(name, median_cpu_us([&] { screen.start_whole(); }), copy, 4'000);
        std::snprintf(name, sizeof name, "backdrop, scale %.0f, after a wait", double(scale));
        report(name, cpu_us_after_wait({[&] { screen.start_whole(); }}, 31)[0], waited_copy, 4'000);
        for (const Page& page : kPages) {
            screen.u.show_page(page.page);
            screen.u.search_text = page.search;
            std::array<std::vector<double>, 3> times = event_times(screen, script);
            for (const auto& [event, key, label] : kEvents) {
                std::vector<double>& runs = times[size_t(event)];
                std::ranges::sort(runs);
                std::snprintf(name, sizeof name, "%s, scale %.0f, %s", page.name, double(scale), label);
                report(name, runs[runs.size() / 2], copy, 4'000);
                std::snprintf(name, sizeof name, "  worst of %d", kEventRuns);
                report(name, runs.back(), copy, 4'000);
            }
            // The landing frame follows a wait for the thread, and a frame after any wait
            // finds the caches cold on this machine: the same page after a sleep, nothing
            // changed, is what the frames above compare with (each program frame follows a
            // wait for the display).
            std::snprintf(name, sizeof name, "%s, scale %.0f, after a wait", page.name, double(scale));
            const auto [whole_first, waited] = cpu_us_after_wait_pair(
                [&] {
                    screen.start_whole();
                    screen.draw_page(lib);
                },
                [&] { screen.draw(lib); }, 9);
            report(name, waited, copy, 4'000);
            std::printf("  (backdrop written whole first: %.1f us, %.2fx of it)\n", whole_first, waited / whole_first);
            std::snprintf(name, sizeof name, "%s, scale %.0f", page.name, double(scale));
            report(name, median_cpu_us([&] { screen.draw(lib); }), copy, 4'000);
            // On a busy machine the median drifts with the load; the least disturbed of many
            // frames shows the page's own cost.
            std::snprintf(name, sizeof name, "  best of 100");
            double best = 1e30;
            for (int run = 0; run < 100; ++run) best = std::min(best, cpu_us_of([&] { screen.draw(lib); }));
            report(name, best, best_copy, 4'000);
        }
    }
}

// The covers the page asked for while they were not in memory put there, as the application
// reads them back, each a made-up picture of the size the scan keeps.
void load_wanted_covers(library::Library& lib) {
    const std::set<library::ArtKey> wanted = std::exchange(lib.image_cache.wanted, {});
    for (const library::ArtKey key : wanted) {
        library::Thumbnail picture{.width = library::kCoverBound, .height = library::kCoverBound};
        picture.rgb.resize(size_t(picture.width) * picture.height * 3);
        for (size_t i = 0; i < picture.rgb.size(); ++i) picture.rgb[i] = uint8_t(i * 7 + key);
        lib.image_cache.insert(key, std::move(picture));
        lib.image_cache.evict();
        ++lib.change_counter;
        ++lib.thumbnail_loads;
    }
}

void draw_covers(library::Library& lib, const ui::ViewModel& view, double copy, double best_copy) {
    for (const float scale : {1.0f, 2.0f}) {
        Screen screen(scale, view);
        screen.u.show_page(ui::page::albums);
        screen.draw(lib);
        lib.take_built_lists(true);
        screen.draw(lib);
        load_wanted_covers(lib);
        screen.draw(lib);
        char name[64];
        std::snprintf(name, sizeof name, "Albums, scale %.0f, covers", double(scale));
        report(name, median_cpu_us([&] { screen.draw(lib); }), copy, 4'000);
        double best = 1e30;
        for (int run = 0; run < 100; ++run) best = std::min(best, cpu_us_of([&] { screen.draw(lib); }));
        report("  best of 100", best, best_copy, 4'000);
    }
}

void scan_frames(library::Library& lib, const ui::ViewModel& view, double copy) {
    std::vector<library::ListedFile> files;
    for (size_t i = 0; i < 10'000; ++i) {
        const std::string rel = "New " + std::to_string(i % 97) + "/Album " + std::to_string(i / 10) + "/" +
                                std::to_string(i % 10 + 1) + " Song.flac";
        files.push_back({.abs_path = "/m/new/" + rel, .rel_path = rel, .size = i, .mtime = i});
        if (i % 10 == 9) {  // each album folder has its picture
            const std::string cover = rel.substr(0, rel.rfind('/')) + "/cover.jpg";
            files.push_back({.abs_path = "/m/new/" + cover, .rel_path = cover, .size = i, .mtime = i});
        }
    }
    Screen screen(1, view);
    screen.u.show_page(ui::page::tracks);
    screen.draw(lib);  // the page is open when the scan starts
    library::ScanPlan plan;
    std::vector<double> frames;
    size_t next = 0;
    for (int frame = 1; frame == 1 || next < plan.audio.size(); ++frame) {
        frames.push_back(cpu_us_of([&] {
            if (frame == 1) plan = library::merge_scanned_folder(lib, "/m/new", "new", files);
            for (int n = 0; n < 16 && next < plan.audio.size(); ++n, ++next) {
                const library::ListedFile& f = plan.audio[next];
                const library::TrackScan scan{.title = f.rel_path, .artist = "New", .album = "Album",
                                              .codec = "flac", .duration = 200'000'000};
                lib.upsert_scanned_file(plan.root, f, scan);
            }
            lib.take_built_index(false);
            if (frame % 24 == 0) lib.start_index_build();
            screen.draw(lib);
        }));
    }
    frames.push_back(cpu_us_of([&] {
        lib.take_built_index(true);
        screen.draw(lib);
    }));
    std::ranges::sort(frames);
    const auto over = std::ranges::count_if(frames, [](double us) { return us >= 16'000; });
    std::printf("scan of 10,000 files: %zu frames, %lld over 16 ms\n", frames.size(), static_cast<long long>(over));
    report("  median scan frame", frames[frames.size() / 2], copy, 16'000);
    report("  slowest scan frame", frames.back(), copy, 16'000);
    // The pictures to read are chosen on the last frame of files; here every read fails, which
    // costs the close as much as pictures would.
    std::vector<library::FolderArtJob> pictures;
    report("  frame choosing the folder pictures", cpu_us_of([&] {
               pictures = lib.folders_needing_art();
               screen.draw(lib);
           }),
           copy, 16'000);
    for (const library::FolderArtJob& job : pictures) lib.set_folder_art(job.root, job.folder, std::nullopt);
    // The close: folder pictures handed out and the last build started, then the frame it lands.
    report("  closing frame (folder pictures)", cpu_us_of([&] {
               lib.settle_scan();
               lib.start_index_build();
               screen.draw(lib);
           }),
           copy, 16'000);
    report("  frame the last build lands", cpu_us_of([&] {
               lib.take_built_index(true);
               lib.forget_unused_art();
               screen.draw(lib);
           }),
           copy, 16'000);
}

// Fresh pages touched so far: on a virtual machine each costs tens of microseconds.
long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Playing from a Tracks row, rows across the list: the row's page order, its files, the start
// counted among them, the play queue filled with them (opening the file is not in) and the
// application's frame that follows, with the Tracks page open. The queue lives on from start
// to start, as the application's does, in the room made for it after the library's load.
void start_playback(library::Library lib, double copy) {
    for (library::Track& t : lib.tracks) t.abs_path = "/m/" + t.rel_path;
    ++lib.change_counter;
    app::App app(std::make_shared<const player::DesktopDecoderFactory>(), false);
    app.library = std::move(lib);
    const library::Library& library = app.library;
    const std::vector<uint32_t> shown = library.sorted_track_ids(library::TrackSort::Title, true);  // the page's rows
    player::PlayQueue& queue = app.queue;
    queue.push("/m/earlier.flac", "earlier", std::nullopt);
    // As the frames after the library's load do: the queue's room made on a thread.
    app.library_loaded = true;
    app.prepare_queue_room();
    app.queue_room.wait();
    app.prepare_queue_room();
    app.build_view(0);
    Screen screen(1, app.view);
    screen.u.show_page(ui::page::tracks);
    screen.draw(library);
    for (const size_t row : {size_t{0}, size_t{25'000}, size_t{50'000}, size_t{75'000}, shown.size() - 1}) {
        std::vector<uint32_t> ids, kept;
        size_t start = 0;
        const long faults = page_faults();
        const double order = cpu_us_of([&] { ids = shown; });
        const double files = cpu_us_of([&] { kept = app::playable_ids(library, ids); });
        const double counted = cpu_us_of([&] { start = app::kept_before(ids, kept, row); });
        const double queued = cpu_us_of([&] { queue.jump_to(app::queue_selection(queue, kept, start)); });
        const double frame = cpu_us_of([&] {
            app.build_view(0);
            screen.draw(library);
        });
        if (start != row || queue.current()->library_id != shown[row]) std::printf("wrong position\n");
        const double us = order + files + counted + queued + frame;
        char name[64];
        std::snprintf(name, sizeof name, "play from row %zu", row);
        report(name, us, copy, 10'000);
        std::printf("  (order %.1f, files %.1f, start %.1f, queue %.1f, frame %.1f us; %ld fresh pages)\n", order,
                    files, counted, queued, frame, page_faults() - faults);
    }
}

// The application's view over a queue of every track, playing from its middle: a track change,
// the Queue page scrolled to the playing entry, and a change of the queue's entries with the
// frame after it on that page (before, that frame made a row for every entry). Then "Play
// next" of every track in one run, against 1,000 of them put after the current entry one by
// one, as before, and the same for "Add to queue" in shuffle mode.
void queue_changes(const library::Library& lib, double copy) {
    app::App app(std::make_shared<const player::DesktopDecoderFactory>(), false);
    app.library = lib;
    std::vector<uint32_t> ids;
    for (const library::Track& t : lib.tracks) ids.push_back(t.id);
    app.queue.jump_to(app::queue_selection(app.queue, ids, ids.size() / 2));
    app.build_view(0);
    char name[64];
    std::snprintf(name, sizeof name, "track change, %zu entries", ids.size());
    report(name, median_cpu_us([&] { app.queue.next(); app.build_view(0); }), copy, 4'000);

    Screen screen(1, app.view);
    screen.u.show_page(ui::page::queue);
    screen.draw(app.library);
    screen.u.page_scroll = float(ids.size() / 2) * 58;
    screen.draw(app.library);
    report("Queue page, halfway down", median_cpu_us([&] { screen.draw(app.library); }), copy, 4'000);
    const uint32_t moved = app.queue.entries()[ids.size() / 3].id;
    report("  an entry moved (the queue's own work)", cpu_us_of([&] { app.queue.move_by(moved, 1); }), copy, 1e30);
    report("  the frame after it", cpu_us_of([&] {
               app.build_view(0);
               screen.draw(app.library);
           }),
           copy, 4'000);

    // The saved queue and position written at a track change, against after an entries change.
    const auto dir = std::filesystem::temp_directory_path() / ("kwz-bench-queue-" + std::to_string(::getpid()));
    {
        host::DesktopHost host(dir, true);
        app.queue_restored = true;
        app.finish_queue_save(host);
        report("save at a track change", median_cpu_us([&] { app.queue.next(); app.save_queue(host, 0, false); }), copy, 4'000);
        // The encoding goes on a slice per frame and the write on a thread of its own: each
        // frame's share, until the bytes are handed to the writer.
        double most = cpu_us_of([&] {
            app.queue.move_by(app.queue.entries()[ids.size() / 3].id, 1);
            app.save_queue(host, 0, false);
        });
        report("  entries changed, its frame", most, copy, 4'000);
        int frames = 1;
        double total = most;
        for (; app.queue_save.encoding || app.queue_save.write_due; ++frames) {
            const double us = cpu_us_of([&] { app.save_queue(host, 0, false); });
            most = std::max(most, us);
            total += us;
        }
        report("  the most of one frame after it", most, copy, 4'000);
        app.finish_queue_save(host);
        std::printf("  (%d frames, %.1f us in all, %zu bytes)\n", frames, total, app.queue_save.file->bytes->size());
        app::QueueEncoding whole{app::SavedQueueWriter({}, false, 0)};
        app.encode_queue_slice(whole, std::nullopt);  // its buffer paged in, as a save's is
        whole = {app::SavedQueueWriter(std::move(whole.writer).finish(std::nullopt), false, 0)};
        report("    the bytes in one go", cpu_us_of([&] { app.encode_queue_slice(whole, std::nullopt); }), copy, 1e30);
    }
    std::filesystem::remove_all(dir);

    const std::span<const uint32_t> some(ids.data(), 1'000);
    player::PlayQueue one_by_one;
    one_by_one.jump_to(app::queue_selection(one_by_one, ids, ids.size() / 2));
    report("play next 1,000 one by one", cpu_us_of([&] {
               std::optional<uint32_t> anchor;
               for (const uint32_t id : some) anchor = one_by_one.insert_after(anchor, {}, {}, id);
           }),
           copy, 1e30);
    std::snprintf(name, sizeof name, "play next %zu in one run", ids.size());
    report(name, cpu_us_of([&] { app.queue.insert_library_items_after(std::nullopt, ids); }), copy, 1e30);

    player::PlayQueue shuffled;
    shuffled.jump_to(app::queue_selection(shuffled, ids, ids.size() / 2));
    shuffled.set_shuffle(true, 7);
    report("add 1,000 shuffled one by one", cpu_us_of([&] {
               for (const uint32_t id : some) shuffled.push({}, {}, id);
           }),
           copy, 1e30);
    std::snprintf(name, sizeof name, "add %zu shuffled in one run", ids.size());
    report(name, cpu_us_of([&] { shuffled.push_library_items(ids); }), copy, 1e30);
}

// Each order of the Tracks page made afresh after an index rebuild and after a play, as the
// first frame of the page after such a change asks; the best of three.
void sort_columns(library::Library& lib, double copy) {
    const char* names[] = {"Title", "Artist", "Album", "Length", "Year", "Added", "Plays", "Last played"};
    // Every order made here, on the frame: with the lists thread on, an order made before would
    // stand until the thread's landed, and the time would be that of handing the old one back.
    const bool on_thread = std::exchange(lib.lists_on_thread, false);
    for (const bool rebuilt : {true, false}) {
        for (int s = 0; s < 8; ++s) {
            double best = 1e30;  // the least disturbed of three, on a shared machine
            for (int run = 0; run < 3; ++run) {
                if (rebuilt) lib.rebuild_index();
                else lib.record_play(lib.tracks[size_t(s * 3 + run) * 11].id, 1'800'000'000 + s * 3 + run, 1000, false);
                best = std::min(best, cpu_us_of([&] { (void)lib.sorted_track_ids(library::TrackSort(s), true); }));
            }
            char name[64];
            std::snprintf(name, sizeof name, "sort by %s, %s", names[s], rebuilt ? "new index" : "after a play");
            report(name, best, copy, 50'000);
        }
    }
    lib.lists_on_thread = on_thread;
}

// The first frame after a play with Tracks, then Videos, sorted by plays and by last play, both
// ways, as the played items move in the order: the median of five plays and the slowest.
void play_sorted_pages(library::Library& lib, const ui::ViewModel& view, double copy) {
    Screen screen(1, view);
    int64_t clock = 1'950'000'000;
    const char* columns[] = {"Plays", "Last played"};
    for (const bool videos : {false, true}) {
        screen.u.show_page(videos ? ui::page::videos : ui::page::tracks);
        for (int column = 0; column < 2; ++column) {
            for (const bool ascending : {true, false}) {
                (videos ? screen.u.video_sort : screen.u.track_sort) = uint8_t(column + (videos ? 3 : 6));
                (videos ? screen.u.video_ascending : screen.u.track_ascending) = ascending;
                screen.draw(lib);  // the order made, as on the frame the column was chosen
                std::vector<double> frames;
                for (int play = 0; play < 5; ++play) {
                    ++clock;
                    const uint32_t id = videos ? lib.videos[size_t(clock % 500) * 3].id : lib.tracks[size_t(clock % 1000) * 89].id;
                    lib.record_play(id, clock, 40'000, true);
                    frames.push_back(cpu_us_of([&] { screen.draw(lib); }));
                }
                std::ranges::sort(frames);
                char name[64];
                std::snprintf(name, sizeof name, "%s by %s %s, after a play", videos ? "Videos" : "Tracks", columns[column],
                              ascending ? "(A-Z)" : "(Z-A)");
                report(name, frames[2], copy, 4'000);
                std::printf("  (slowest of 5: %.1f us)\n", frames.back());
            }
        }
    }
}

// The frames counted: kept out of line so that a profiler can collect them alone.
[[gnu::noinline]] void steady_frames(Screen& screen, const library::Library& lib, int frames) {
    for (int frame = 0; frame < frames; ++frame) screen.draw(lib);
}

const Page* page_named(std::string_view name) {
    const auto page = std::ranges::find_if(kPages, [&](const Page& p) { return name == p.name; });
    return page == std::end(kPages) ? nullptr : &*page;
}

// Frames of one page with nothing changed, for an instruction count (a figure the machine's
// load leaves as it is) where the processor's own counters are not to be had:
//   valgrind --tool=callgrind --toggle-collect='*steady_frames*' bench-library_pages frames Albums 1 20
// gives the instructions of 20 frames of Albums at scale 1; the hash of the last frame follows.
int count_frames(library::Library& lib, const ui::ViewModel& view, std::string_view name, float scale, int frames) {
    const Page* page = page_named(name);
    if (!page || !(scale > 0) || frames < 1) {
        std::fprintf(stderr, "frames PAGE SCALE [COUNT]: PAGE is a page's name as the pages part prints it\n");
        return 2;
    }
    Screen screen(scale, view);
    screen.u.show_page(page->page);
    screen.u.search_text = page->search;
    for (int frame = 0; frame < 3; ++frame) {  // the page's lists and caches made
        screen.draw(lib);
        lib.take_built_lists(true);
    }
    steady_frames(screen, lib, frames);
    // The last frame's pixels as an FNV-1a hash, so that two builds can be shown to draw the
    // same picture.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const uint8_t b : screen.frame.pixels()) hash = (hash ^ b) * 0x100000001b3ull;
    std::printf("frame %016llx\n", static_cast<unsigned long long>(hash));
    return 0;
}

// The same for the frames after one kind of event, each after the page settled:
//   valgrind --tool=callgrind --toggle-collect='*event_frame*' bench-library_pages events History 1 play 10
// gives the instructions of 10 frames of History after a play; "change" and "landing" (which
// follows a change) name the others.
int count_events(library::Library& lib, const ui::ViewModel& view, std::string_view name, float scale,
                 std::string_view kind, int frames) {
    const Page* page = page_named(name);
    const auto event = std::ranges::find_if(kEvents, [&](const EventName& e) { return kind == e.key; });
    if (!page || !(scale > 0) || frames < 1 || event == std::end(kEvents)) {
        std::fprintf(stderr, "events PAGE SCALE play|change|landing [COUNT]\n");
        return 2;
    }
    Screen screen(scale, view);
    screen.u.show_page(page->page);
    screen.u.search_text = page->search;
    EventScript script{lib};
    for (int frame = 0; frame < frames; ++frame) {
        script.settle(screen);
        if (event->event == Event::landing) {
            script.happen(Event::change);
            screen.draw(lib);
        }
        script.happen(event->event);
        event_frame(screen, lib, event->event);
    }
    return 0;
}

}  // namespace

// With an argument ("pages", "sorts", "play", "queue" or "scan") only that part runs; "frames"
// and "events" draw frames of one page for an instruction count (see count_frames, count_events).
int main(int argc, char** argv) {
    const std::string_view only = argc > 1 ? argv[1] : "";
    auto wants = [&](std::string_view part) { return only.empty() || only == part; };
    ui::Palette::builtin().apply_globals();
    library::Library lib = bench::generated_library(1'000, 2'000);
    lib.lists_on_thread = true;  // as the program's library step has it
    lib.rebuild_index();
    // As the program does once the library is loaded; landed before anything is timed.
    lib.start_first_lists_build();
    lib.take_built_lists(true);
    lib.create_playlist("Evening");
    const ui::ViewModel view = queue_view(lib);
    ui::Canvas layer(W, H), frame(W, H);
    const double copy = median_cpu_us([&] { std::memcpy(frame.pixels().data(), layer.pixels().data(), size_t(W) * H * 4); });
    std::printf("%-40s %9.1f us\n", "reference: layer copy", copy);
    const double copy_waited =
        cpu_us_after_wait({[&] { std::memcpy(frame.pixels().data(), layer.pixels().data(), size_t(W) * H * 4); }}, 31)[0];
    std::printf("%-40s %9.1f us\n", "reference: layer copy after a wait", copy_waited);
    std::printf("(%zu tracks, %zu videos, %zu plays, %zu favourites)\n", lib.index.listing.size(), lib.videos.size(),
                lib.plays.size(), lib.favorites.size());
    double best_copy = 1e30;
    for (int run = 0; run < 100; ++run)
        best_copy = std::min(best_copy, cpu_us_of([&] { std::memcpy(frame.pixels().data(), layer.pixels().data(), size_t(W) * H * 4); }));
    if (only == "frames" && argc > 3) return count_frames(lib, view, argv[2], std::atof(argv[3]), argc > 4 ? std::atoi(argv[4]) : 20);
    if (only == "events" && argc > 4)
        return count_events(lib, view, argv[2], std::atof(argv[3]), argv[4], argc > 5 ? std::atoi(argv[5]) : 10);
    if (wants("pages")) {
        draw_pages(lib, view, copy, best_copy, copy_waited);
        draw_covers(lib, view, copy, best_copy);
    }
    if (wants("sorts")) {
        sort_columns(lib, copy);
        play_sorted_pages(lib, view, copy);
    }
    if (wants("play")) start_playback(lib, copy);
    if (wants("queue")) queue_changes(lib, copy);
    if (wants("scan")) scan_frames(lib, view, copy);  // last: it changes the library
}
