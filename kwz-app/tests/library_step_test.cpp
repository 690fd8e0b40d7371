// The library step on trees ffmpeg makes at test time, stepped on the test's clock: what a
// scan stores against ffprobe, the pace and order of its tasks, its texts, posters, loudness
// work and the listings it takes.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <bit>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "kwz-app/tests/app_support.h"
#include "kwz-host-desktop/src/folder_owner.h"
#include "kwz-host-desktop/src/instance_lock.h"
#include "kwz-library/src/persist/persist.h"
#include "kwz-ui/src/lib_ui/library_action.h"
#include "testkit/eventually.h"
#include "testkit/loopback_https.h"

namespace {
// A folder named "hung-mount" does not answer, as a network folder whose server is gone does:
// opening it waits until the test lets it go. Other folders open at once.
std::atomic<bool> hung_mount_answers{false};
}  // namespace

extern "C" DIR* opendir(const char* name) {
    static const auto real = reinterpret_cast<DIR* (*)(const char*)>(::dlsym(RTLD_NEXT, "opendir"));
    if (std::string_view(name).ends_with("/hung-mount"))
        while (!hung_mount_answers) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return real(name);
}

namespace kwz::app {
namespace {

namespace fs = std::filesystem;
using library::ScanPhase;

void ffmpeg(const fs::path& out, const std::string& args) {
    fs::create_directories(out.parent_path());
    testkit::run("ffmpeg -v error -y " + args + " '" + out.string() + "' 2>&1");
}

// Microseconds of audio ffmpeg decodes from the file: for MP3 and Opus the container's own
// figure counts the encoder delay and padding that the decoder drops, and the library does not.
double decoded_duration(const fs::path& file, uint32_t rate) {
    const std::string bytes = testkit::run("ffmpeg -v error -i '" + file.string() + "' -f s16le -ac 1 - | wc -c");
    return std::stod(bytes) / 2 / rate * 1e6;
}

// The first audio stream's codec, rate and channels and the file's duration as ffprobe reads them.
std::map<std::string, std::string> probe(const fs::path& file) {
    const std::string out = testkit::run("ffprobe -v error -select_streams a:0 -show_entries "
                                         "stream=codec_name,sample_rate,channels:format=duration -of default=nw=1 '" +
                                         file.string() + "'");
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

struct LibraryStep : ::testing::Test, Fixture {
    LibraryStep() {
        app.open_file = [this](const std::string& path) {
            ++opened;
            return host::FileSource::open(path);
        };
    }
    // Queues the walk of a folder as if the host had delivered it.
    void list(const fs::path& folder) {
        host->roots.insert(folder);
        app.library_jobs.listings.push_back(folder_listing(host::roots::scan_root(folder)));
    }
    // A frame, coming a moment later in real time while the scan waits for its threads (the
    // look for stored pictures, the folder pictures being made), as real frames give them.
    void scan_frame(App& a) {
        const library::LibraryJobs& jobs = a.library_jobs;
        if (jobs.scan_phase == ScanPhase::Pictures || jobs.art_check.valid())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        frame(a);
    }
    void scan_frame() { scan_frame(app); }
    // Frames until no scan runs or waits; false when that takes more than `limit` frames.
    bool scan(App& a, int limit = 500) {
        for (int i = 0; i < limit; ++i) {
            scan_frame(a);
            if (a.library_jobs.scan_phase == ScanPhase::None && a.library_jobs.listings.empty()) return true;
        }
        return false;
    }
    bool scan(int limit = 500) { return scan(app, limit); }
    const library::Track& track(std::string_view rel) const {
        const auto it = std::ranges::find(app.library.tracks, rel, &library::Track::rel_path);
        EXPECT_NE(it, app.library.tracks.end()) << rel;
        return *it;
    }
    const library::VideoEntry& video(std::string_view rel) const {
        const auto it = std::ranges::find(app.library.videos, rel, &library::VideoEntry::rel_path);
        EXPECT_NE(it, app.library.videos.end()) << rel;
        return *it;
    }
    std::string status() const { return app.ui.status.value_or(""); }
    bool index_stored() const { return host::storage::read_key(host->storage, library::kIndexKey).has_value(); }

    App app = make_app();
    uint64_t opened = 0;
};

// Files made once for the suite, copied where a test wants them.
struct Media {
    static const Media& get() {
        static const Media media;
        return media;
    }
    Media() {
        ffmpeg(song, "-f lavfi -i sine=f=440:d=1 -ac 2");
        ffmpeg(clip, "-f lavfi -i testsrc=s=96x64:r=25:d=2 -c:v libx264 -g 10 -pix_fmt yuv420p");
        ffmpeg(cover, "-f lavfi -i color=c=red:s=32x32 -frames:v 1");
    }
    ~Media() { fs::remove_all(dir.path()); }
    testkit::TempDir dir;
    fs::path song = dir.path() / "song.flac";
    fs::path clip = dir.path() / "clip.mkv";
    fs::path cover = dir.path() / "cover.jpg";
};

void place(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Folders "Many/Album N", each with a song and a cover picture, queued for a scan.
void list_albums(LibraryStep& t, int count) {
    for (int i = 0; i < count; ++i) {
        const fs::path folder = t.dir / "Many" / ("Album " + std::to_string(i));
        place(Media::get().song, folder / "01.flac");
        place(Media::get().cover, folder / "cover.jpg");
    }
    t.list(t.dir / "Many");
}

// Two videos scanned and the first of their two posters made.
void start_poster_batch(LibraryStep& t) {
    const Media& media = Media::get();
    place(media.clip, t.dir / "V" / "a.mkv");
    place(media.clip, t.dir / "V" / "b.mkv");
    t.list(t.dir / "V");
    ASSERT_TRUE(t.scan());
    t.frame(t.app);
    ASSERT_TRUE(t.app.library_jobs.poster_batch);
    ASSERT_EQ(t.app.library_jobs.poster_batch->done, 1u);
}

TEST_F(LibraryStep, EveryKindAgreesWithFfprobe) {
    const fs::path root = dir / "Music";
    const std::string tags = "-metadata title=T -metadata artist=Ar -metadata album=Al -metadata album_artist=AA "
                             "-metadata genre=Jazz -metadata track=3/9 -metadata disc=1/2 -metadata date=2001";
    const std::string tone = "-f lavfi -i sine=f=330:d=1.5 -ac 2 ";
    ffmpeg(root / "Album/cover.jpg", "-f lavfi -i color=c=blue:s=40x40 -frames:v 1");
    ffmpeg(root / "Album/01.flac", tone + tags);
    ffmpeg(dir / "embedded.jpg", "-f lavfi -i color=c=green:s=40x40 -frames:v 1");
    ffmpeg(root / "Album/02.mp3", tone + "-i '" + (dir / "embedded.jpg").string() +
                                      "' -map 0 -map 1 -c:v mjpeg -disposition:v attached_pic -id3v2_version 3 " + tags);
    ffmpeg(root / "Album/03.mp3", tone + "-id3v2_version 4 " + tags);
    ffmpeg(root / "More/04.m4a", tone + "-c:a aac " + tags);
    ffmpeg(root / "More/05.ogg", tone + "-c:a libvorbis " + tags);
    ffmpeg(root / "More/06.opus", tone + tags);
    ffmpeg(root / "More/07.wav", tone + "-ar 22050");
    ffmpeg(root / "More/08.aac", "-f lavfi -i anoisesrc=d=8:a=0.3 -c:a aac -f adts");
    ffmpeg(root / "More/09.m4a", "-f lavfi -i sine=f=330:d=1.5 -c:a aac " + tags);  // mono
    ffmpeg(root / "Clips/a.mp4", "-f lavfi -i testsrc=s=64x48:d=1 -f lavfi -i sine=d=1 -c:v libx264 -c:a aac -shortest");
    ffmpeg(root / "Clips/b.mkv", "-f lavfi -i testsrc=s=80x48:d=1 -c:v libx264 -metadata title=Bee");
    ffmpeg(root / "Clips/c.webm", "-f lavfi -i testsrc=s=32x32:d=1 -f lavfi -i sine=d=1 -c:v libvpx-vp9 -c:a libopus -shortest");
    ffmpeg(root / "Clips/sound.mp4", "-f lavfi -i sine=d=1 -c:a aac");  // no video stream
    fs::create_directories(root / "Bad");
    std::ofstream(root / "Bad/damaged.flac", std::ios::binary) << "fLaC" << std::string(3000, 'x');

    list(root);
    ASSERT_TRUE(scan());
    for (const std::string rel : {"Album/01.flac", "Album/02.mp3", "Album/03.mp3", "More/04.m4a", "More/05.ogg",
                                  "More/06.opus", "More/07.wav", "More/08.aac", "More/09.m4a"}) {
        SCOPED_TRACE(rel);
        const library::Track& t = track(rel);
        ASSERT_FALSE(t.unreadable);
        auto ref = probe(root / rel);
        EXPECT_EQ(t.codec, ref["codec_name"]);
        EXPECT_EQ(t.sample_rate, std::stoul(ref["sample_rate"]));
        EXPECT_EQ(t.channels, std::stoul(ref["channels"]));
        EXPECT_EQ(t.size, fs::file_size(root / rel));
        const bool trimmed = rel.ends_with(".mp3") || rel.ends_with(".opus");
        const double duration = trimmed ? decoded_duration(root / rel, t.sample_rate) : std::stod(ref["duration"]) * 1e6;
        // The quick open only estimates an ADTS file's length, from its first frames.
        EXPECT_NEAR(static_cast<double>(t.duration), duration, rel.ends_with(".aac") ? duration * 0.02 : 1'000);
        if (rel.ends_with(".wav") || rel.ends_with(".aac")) continue;
        EXPECT_EQ(t.title, "T");
        EXPECT_EQ(t.artist, "Ar");
        EXPECT_EQ(t.album, "Al");
        EXPECT_EQ(t.album_artist, "AA");
        EXPECT_EQ(t.genre, "Jazz");
        EXPECT_EQ(std::tuple(t.track_no, t.track_total, t.disc_no, t.disc_total, t.year), std::tuple(3, 9, 1, 2, 2001));
    }
    EXPECT_TRUE(track("Album/02.mp3").has_own_art);
    EXPECT_NE(track("Album/01.flac").art, 0u);  // the folder's cover.jpg
    EXPECT_NE(track("Album/01.flac").art, track("Album/02.mp3").art);
    EXPECT_TRUE(track("Bad/damaged.flac").unreadable);

    const library::VideoEntry& a = video("Clips/a.mp4");
    EXPECT_EQ(std::tuple(a.video_codec, a.audio_codec, a.width, a.height), std::tuple("h264", "aac", 64u, 48u));
    EXPECT_EQ(video("Clips/b.mkv").title, "Bee");
    EXPECT_EQ(video("Clips/b.mkv").audio_codec, "");
    EXPECT_EQ(video("Clips/c.webm").video_codec, "vp9");
    for (const std::string rel : {"Clips/a.mp4", "Clips/b.mkv", "Clips/c.webm"}) {
        const double duration = std::stod(probe(root / rel)["duration"]) * 1e6;
        EXPECT_NEAR(static_cast<double>(video(rel).duration), duration, 1'000) << rel;
    }
    EXPECT_TRUE(video("Clips/sound.mp4").unreadable);

    EXPECT_EQ(status(), "2 files couldn't be read, so they are not in your library. They may be damaged or in a "
                        "format Sonderquay doesn't read; everything else was added.");
    EXPECT_EQ(app.ui.status_deadline, us() + ui::status_time_us(status()));  // past its 2.9 s: it is long

    // The same walk again opens nothing and keeps every id.
    std::vector<uint32_t> ids;
    for (const auto& t : app.library.tracks) ids.push_back(t.id);
    opened = 0;
    list(root);
    ASSERT_TRUE(scan());
    EXPECT_EQ(opened, 0u);
    EXPECT_EQ(status(), "Library is up to date: 9 tracks and 3 videos");
    EXPECT_EQ(app.ui.status_deadline, us() + ui::status_time_us(status()));
    std::vector<uint32_t> again;
    for (const auto& t : app.library.tracks) again.push_back(t.id);
    EXPECT_EQ(again, ids);
}

// Which id each file of the library has.
std::map<std::string, uint32_t> item_ids(const library::Library& library) {
    std::map<std::string, uint32_t> ids;
    for (const auto& t : library.tracks) ids.emplace(t.rel_path, t.id);
    for (const auto& v : library.videos) ids.emplace(v.rel_path, v.id);
    return ids;
}

TEST_F(LibraryStep, ANewAppRescansFromTheStoredLibraryOpeningNoFile) {
    const Media& media = Media::get();
    const fs::path root = dir / "Root";
    place(media.song, root / "Album/01.flac");
    place(media.song, root / "Album/02.flac");
    place(media.cover, root / "Album/cover.jpg");
    place(media.clip, root / "Clips/v.mkv");
    list(root);
    ASSERT_TRUE(scan());
    for (int i = 0; i < 100 && !app.library_jobs.idle(); ++i) frame(app);  // the poster
    ASSERT_TRUE(app.library_jobs.idle());
    const auto ids = item_ids(app.library);
    ASSERT_EQ(ids.size(), 3u);
    app.finish_library_writes(*host);

    App second = make_app();
    second.open_file = [this](const std::string& path) {
        ++opened;
        return host::FileSource::open(path);
    };
    second.library_jobs.listings.push_back(folder_listing(host::roots::scan_root(root)));
    opened = 0;
    EXPECT_TRUE(scan(second));  // loads the stored library, then merges the walk
    EXPECT_EQ(opened, 0u);
    EXPECT_EQ(item_ids(second.library), ids);
    EXPECT_EQ(second.ui.status.value_or(""), "Library is up to date: 2 tracks and 1 video");
    EXPECT_TRUE(std::ranges::all_of(second.library.tracks, [](const auto& t) { return t.art != 0 && !t.abs_path.empty(); }));
}

// The Tracks page shows a file's embedded cover after the scan's save and, in a new App over
// the same data folder, once the stored thumbnail is read back: the rescan opens no file.
TEST_F(LibraryStep, EmbeddedCoversShowAfterTheSaveAndAfterARestart) {
    const Media& media = Media::get();
    const fs::path root = dir / "Root";
    ffmpeg(root / "Album/01.flac", "-i '" + media.song.string() + "' -i '" + media.cover.string() +
                                       "' -map 0:a -map 1:v -c:a copy -c:v copy -disposition:v attached_pic");
    host->keep_frame = true;
    // The middle of the first row's cover on the Tracks page, red or not.
    const auto red_cover = [&](App& shown) {
        shown.ui.show_page(ui::page::tracks);
        shown.redraw_needed = true;
        frame(shown);
        if (shown.ui.row_regions.empty() || host->last_frame.size() != size_t(host->width) * host->height * 4) return false;
        const ui::Rect& row = shown.ui.row_regions.front().second;
        const auto x = uint32_t(row.x + 66 * shown.ui.scale), y = uint32_t(row.y + row.h / 2);
        const uint8_t* px = &host->last_frame[(size_t(y) * host->width + x) * 4];
        return px[0] > 200 && px[1] < 60 && px[2] < 60;
    };
    list(root);
    ASSERT_TRUE(scan());
    ASSERT_EQ(app.library.tracks.size(), 1u);
    ASSERT_TRUE(app.library.tracks.front().has_own_art);
    app.finish_library_writes(*host);  // written on a thread of their own
    EXPECT_EQ(stored(library::art_storage_key(app.library.tracks.front().art)).substr(0, 4), "KWZT");
    EXPECT_TRUE(red_cover(app));

    App second = make_app();
    second.open_file = app.open_file;
    second.library_jobs.listings.push_back(folder_listing(host::roots::scan_root(root)));
    opened = 0;
    EXPECT_TRUE(scan(second));
    EXPECT_EQ(opened, 0u);
    EXPECT_TRUE(red_cover(second));
}

// The cover picture with a comment of its own: other bytes, so a picture of its own.
std::vector<uint8_t> own_cover(int n) {
    std::ifstream in(Media::get().cover, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::string text = "cover " + std::to_string(n);
    std::vector<uint8_t> comment = {0xFF, 0xFE, 0, uint8_t(text.size() + 2)};
    comment.insert(comment.end(), text.begin(), text.end());
    bytes.insert(bytes.begin() + 2, comment.begin(), comment.end());
    return bytes;
}

// Thumbnails the library names but the data folder lacks or holds damaged (a data folder moved
// away, or files lost) are made again by the next scan: the folder pictures read again, a file's
// own cover read again from it, a poster made again, and the library still up to date. A
// picture gone from its folder leaves its album without one, and later scans read nothing.
TEST_F(LibraryStep, ThumbnailsTheDataFolderLacksAreMadeAgainByTheNextScan) {
    const Media& media = Media::get();
    const fs::path root = dir / "Root";
    for (int i = 0; i < 30; ++i) {
        const fs::path album = root / ("Album " + std::to_string(i));
        place(media.song, album / "01.flac");
        const std::vector<uint8_t> cover = own_cover(i);
        std::ofstream(album / "cover.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(cover.data()), std::streamsize(cover.size()));
    }
    ffmpeg(root / "Own/01.flac", "-i '" + media.song.string() + "' -i '" + media.cover.string() +
                                     "' -map 0:a -map 1:v -c:a copy -c:v copy -disposition:v attached_pic");
    place(media.clip, root / "Clips/v.mkv");
    list(root);
    ASSERT_TRUE(scan(2000));
    const auto make_poster = [this](App& a) {
        for (int i = 0; i < 100 && (i == 0 || !a.library_jobs.idle()); ++i) frame(a);
    };
    make_poster(app);
    app.finish_library_writes(*host);
    const std::set<library::ArtKey> keys = app.library.referenced_art_keys();
    ASSERT_EQ(keys.size(), 32u);
    // Every record but a few lost, the own cover's and the poster's among them, the first read
    // back damaged, and one album's picture gone.
    const auto record = [&](library::ArtKey key) {
        return host->storage.dir() / host::storage::key_file_name(library::art_storage_key(key));
    };
    const library::ArtKey own = track("Own/01.flac").art, poster = video("Clips/v.mkv").poster;
    ASSERT_NE(poster, 0u);
    int n = 0;
    for (const library::ArtKey key : keys) {
        if (n++ == 0) store(library::art_storage_key(key), "damaged");
        else if (n % 8 != 0 || key == own || key == poster) fs::remove(record(key));
    }
    fs::remove(root / "Album 7/cover.jpg");

    App second = make_app();
    second.open_file = app.open_file;
    second.library_jobs.listings.push_back(folder_listing(host::roots::scan_root(root)));
    ASSERT_TRUE(scan(second, 2000));
    EXPECT_EQ(second.ui.status.value_or(""), "Library is up to date: 31 tracks and 1 video");
    make_poster(second);
    second.finish_library_writes(*host);
    for (const library::Track& t : second.library.tracks)
        EXPECT_EQ(t.art == 0, t.rel_path.starts_with("Album 7/")) << t.rel_path;
    for (const library::ArtKey key : second.library.referenced_art_keys()) {
        const auto bytes = host::storage::read_key(host->storage, library::art_storage_key(key));
        EXPECT_TRUE(bytes && library::load_thumbnail(*bytes)) << key;
    }
    EXPECT_EQ(second.library.referenced_art_keys().size(), 31u);
    EXPECT_TRUE(second.library.image_cache.lost.empty());

    opened = 0;
    second.library_jobs.listings.push_back(folder_listing(host::roots::scan_root(root)));
    ASSERT_TRUE(scan(second));
    EXPECT_EQ(opened, 0u);
    EXPECT_EQ(second.ui.status.value_or(""), "Library is up to date: 31 tracks and 1 video");
}

// A data folder that lost its files while the window runs gets back the thumbnails held in
// memory; those it only had stored are looked for again by the next scan, which makes them.
TEST_F(LibraryStep, ThumbnailsOnlyStoredInADataFolderThatLostItsFilesAreMadeByTheNextScan) {
    auto lock = host::InstanceLock::take(dir);
    ASSERT_TRUE(lock);
    host->storage.set_owner(std::make_shared<host::FolderOwner>(std::move(*lock), dir));
    app.library.image_cache.budget = 8 * 32 * 32 * 3;  // a few in memory, the rest only stored
    for (int i = 0; i < 20; ++i) {
        const fs::path album = dir / "Many" / ("Album " + std::to_string(i));
        place(Media::get().song, album / "01.flac");
        const std::vector<uint8_t> cover = own_cover(i);
        std::ofstream(album / "cover.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(cover.data()), std::streamsize(cover.size()));
    }
    list(dir / "Many");
    ASSERT_TRUE(scan(2000));
    app.finish_library_writes(*host);
    ASSERT_GT(app.library.image_cache.stored_only.size(), 10u);

    // The folder's files gone, lock file first, as when it is moved away.
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) fs::remove(entry.path());
    run(app, std::chrono::seconds(3));
    app.finish_library_writes(*host);
    list(dir / "Many");
    ASSERT_TRUE(scan(2000));
    app.finish_library_writes(*host);
    const std::set<library::ArtKey> keys = app.library.referenced_art_keys();
    EXPECT_EQ(keys.size(), 20u);
    for (const library::ArtKey key : keys) EXPECT_NE(stored(library::art_storage_key(key)), "<none>") << key;
}

TEST_F(LibraryStep, FourFileTasksAtATimeAudioFirst) {
    const Media& media = Media::get();
    const fs::path root = dir / "Root";
    for (int i = 0; i < 10; ++i) place(media.song, root / ("s" + std::to_string(i) + ".flac"));
    for (int i = 0; i < 3; ++i) place(media.clip, root / ("v" + std::to_string(i) + ".mkv"));
    list(root);
    std::vector<std::tuple<uint64_t, size_t, size_t>> frames;  // files opened, audio and videos left
    for (int i = 0; i < 4; ++i) {
        opened = 0;
        frame(app);
        frames.emplace_back(opened, app.library_jobs.audio_queue.size(), app.library_jobs.video_queue.size());
        if (i == 0) {
            EXPECT_EQ(app.library_jobs.scan_total, 13u);
        }
    }
    using F = std::tuple<uint64_t, size_t, size_t>;
    EXPECT_EQ(frames, (std::vector<F>{{4, 6, 3}, {4, 2, 3}, {4, 0, 1}, {1, 0, 0}}));
    ASSERT_TRUE(scan());
    EXPECT_EQ(status(), "Library updated: 10 tracks and 3 videos (13 new, 0 changed, 0 gone)");
}

TEST_F(LibraryStep, FilesThatCannotBeOpenedAreUnreadable) {
    const Media& media = Media::get();
    const fs::path root = dir / "Root";
    place(media.song, root / "a.flac");
    list(root);
    fs::remove(root / "a.flac");  // gone between the walk and the scan
    ASSERT_TRUE(scan());
    EXPECT_TRUE(app.library.tracks.at(0).unreadable);
    EXPECT_EQ(status(), "1 file couldn't be read, so it is not in your library. It may be damaged or in a format "
                        "Sonderquay doesn't read; everything else was added.");
}

TEST_F(LibraryStep, ListingsAreScannedOneAfterTheOther) {
    const Media& media = Media::get();
    place(media.song, dir / "A" / "a.flac");
    place(media.song, dir / "B" / "b.flac");
    list(dir / "A");
    list(dir / "B");
    frame(app);
    EXPECT_EQ(app.library_jobs.scan_label, "A");
    EXPECT_EQ(app.library_jobs.listings.size(), 1u);
    ASSERT_TRUE(scan());
    ASSERT_EQ(app.library.roots.size(), 2u);
    EXPECT_EQ(app.library.roots[1].label, "B");
    EXPECT_EQ(app.library.tracks.size(), 2u);
}

// The first start's music and videos folders, and a rescan of both, are told as one scan once
// both are in: nothing is said while a folder's walk or scan is still to come.
TEST_F(LibraryStep, TheScansOfSeveralFoldersAreToldAsOne) {
    const Media& media = Media::get();
    fs::create_directories(dir / "Videos");
    place(media.song, dir / "Music" / "a.flac");
    place(media.song, dir / "Music" / "b.flac");
    // Folders enough that the videos folder's scan ends while the music folder's walk runs.
    for (int i = 0; i < 400; ++i) fs::create_directories(dir / "Music" / "Empty" / std::to_string(i));
    for (const std::string summary : {"Library updated: 2 tracks (2 new, 0 changed, 0 gone)", "Library is up to date: 2 tracks"}) {
        SCOPED_TRACE(summary);
        app.ui.status.reset();
        list(dir / "Videos");
        host->roots.add(dir / "Music");  // walked on a thread, as the host does
        std::vector<std::string> said_meanwhile;
        const auto more_to_come = [&] {
            const auto& jobs = app.library_jobs;
            return jobs.scan_phase != ScanPhase::None || !jobs.listings.empty() || host->roots.walks_pending();
        };
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((more_to_come() || !app.ui.status) && std::chrono::steady_clock::now() < give_up) {
            frame_beside_walks(app);
            if (more_to_come() && app.ui.status && (said_meanwhile.empty() || said_meanwhile.back() != *app.ui.status))
                said_meanwhile.push_back(*app.ui.status);
        }
        ASSERT_FALSE(more_to_come()) << "the walk and scans were not done after 60 s";
        EXPECT_EQ(said_meanwhile, std::vector<std::string>{});
        EXPECT_EQ(status(), summary);
    }
}

// A folder whose walk does not return holds back the summary of the others for 30 s at most:
// then the rest is told with the folder still waited for, and that folder's own scan is told
// once its walk returns.
TEST_F(LibraryStep, AFolderThatDoesNotAnswerHoldsBackTheSummaryFor30Seconds) {
    const Media& media = Media::get();
    place(media.song, dir / "Music" / "a.flac");
    fs::create_directories(dir / "hung-mount");
    hung_mount_answers = false;  // a repeated run starts hung again
    host->roots.add(dir / "hung-mount");
    host->roots.add(dir / "Music");
    const auto music_scanned = [&] {
        frame(app, std::chrono::milliseconds(1));
        return app.library.tracks.size() == 1 && app.library_jobs.scan_phase == ScanPhase::None;
    };
    ASSERT_TRUE(testkit::eventually(music_scanned));
    const int64_t scanned_at = us();
    std::vector<std::string> said;
    while (us() - scanned_at < 31'000'000) {
        frame(app, std::chrono::milliseconds(100));
        if (app.ui.status && (said.empty() || said.back() != *app.ui.status)) said.push_back(*app.ui.status);
    }
    const std::string waiting = "Still waiting for the folder " + (dir / "hung-mount").string() + " to answer.";
    EXPECT_EQ(said, std::vector<std::string>{"Library updated: 1 tracks (1 new, 0 changed, 0 gone). " + waiting});

    hung_mount_answers = true;
    EXPECT_TRUE(testkit::eventually([&] {
        frame(app);
        return status() == "Library is up to date: 1 tracks";
    }));
    EXPECT_EQ(app.library.roots.size(), 2u);
}

// A tag edit's rescan reads the edited song again: when that is all it finds, the edit's
// sentence stands alone; a rescan that finds more, and a rescan of the user's, are told.
TEST_F(LibraryStep, ATagEditsRescanRepeatsNothingTheEditSaid) {
    const Media& media = Media::get();
    const fs::path root = dir / "Music";
    place(media.song, root / "a.flac");
    list(root);
    ASSERT_TRUE(scan());
    const uint32_t id = track("a.flac").id;
    // The edit, then the rescans it asks for carried out as the host does; every text the
    // status line shows meanwhile.
    const auto edit_and_rescan = [&](const std::string& title) {
        app.save_tag_edit(0, id, {{ui::TagFormField::Title, title}}, 0, us());
        EXPECT_TRUE(testkit::eventually([&] {
            frame(app);
            return !app.pending_tag_edit;
        }));
        std::vector<std::string> said;
        for (const auto& request : std::exchange(app.host_requests, {}))
            if (const auto* rescan = std::get_if<host::request::RescanLibraryFolder>(&request)) host->roots.rescan(rescan->root);
        EXPECT_TRUE(testkit::eventually([&] {
            frame_beside_walks(app);
            if (app.ui.status && (said.empty() || said.back() != *app.ui.status)) said.push_back(*app.ui.status);
            const auto& jobs = app.library_jobs;
            return jobs.scan_phase == ScanPhase::None && jobs.listings.empty() && !host->roots.walks_pending();
        }));
        return said;
    };
    EXPECT_EQ(edit_and_rescan("One"), std::vector<std::string>{"Saved the tags of 1 song"});
    EXPECT_EQ(track("a.flac").title, "One");

    place(media.song, root / "b.flac");
    EXPECT_EQ(edit_and_rescan("Two"), (std::vector<std::string>{"Saved the tags of 1 song",
                                                               "Library updated: 2 tracks (1 new, 1 changed, 0 gone)"}));
    list(root);
    ASSERT_TRUE(scan());
    EXPECT_EQ(status(), "Library is up to date: 2 tracks");
}

// The stored index, which must read whole.
library::Library stored_index(const host::DesktopHost& host) {
    library::Library lib;
    const auto bytes = host::storage::read_key(host.storage, library::kIndexKey);
    EXPECT_TRUE(bytes);
    if (bytes) {
        const auto loaded = library::load_library_index(lib, *bytes);
        EXPECT_TRUE(loaded) << loaded.error();
    }
    return lib;
}

// A folder removed while a scan runs: removing the scanned folder drops the rest of its
// scan and none of its files becomes a track; removing an earlier folder lets the scan
// follow its folder's new number. Either way the stored index reads whole.
void remove_during_scan(LibraryStep& t, uint32_t removed) {
    const Media& media = Media::get();
    const fs::path a = t.dir / "A", b = t.dir / "B";
    place(media.song, a / "a.flac");
    for (int i = 0; i < 10; ++i) place(media.song, b / ("s" + std::to_string(i) + ".flac"));
    t.list(a);
    ASSERT_TRUE(t.scan());
    t.list(b);
    t.frame(t.app);
    ASSERT_EQ(t.app.library_jobs.scan_phase, ScanPhase::Files);
    ASSERT_EQ(t.app.library.roots.size(), 2u);
    const std::string kept_label = t.app.library.roots[1 - removed].label;
    t.app.run_library_command(*t.host, ui::library_action::remove_folder(removed), t.us());
    ASSERT_TRUE(t.scan());
    ASSERT_EQ(t.app.library.roots.size(), 1u);
    EXPECT_EQ(t.app.library.roots[0].label, kept_label);
    const size_t want = removed == 1 ? 1 : 10;
    EXPECT_EQ(t.app.library.tracks.size(), want);
    for (const library::Track& track : t.app.library.tracks) {
        EXPECT_EQ(track.root, 0u);
        EXPECT_TRUE(track.abs_path.starts_with((removed == 1 ? a : b).string())) << track.abs_path;
    }
    t.app.finish_library_writes(*t.host);
    EXPECT_EQ(stored_index(*t.host).tracks.size(), want);
}

TEST_F(LibraryStep, RemovingTheScannedFolderStopsItsScan) { remove_during_scan(*this, 1); }
TEST_F(LibraryStep, RemovingAnEarlierFolderDuringAScanFollowsItsNumber) { remove_during_scan(*this, 0); }

// A long scan saves what it found on the way, so a program killed mid-scan keeps it.
TEST_F(LibraryStep, ALongScanSavesOnTheWay) {
    const Media& media = Media::get();
    const fs::path root = dir / "Root";
    for (int i = 0; i < 12; ++i) place(media.song, root / ("s" + std::to_string(i) + ".flac"));
    list(root);
    size_t saved_mid_scan = 0;
    for (int i = 0; i < 100 && (app.library_jobs.scan_phase != ScanPhase::None || !app.library_jobs.listings.empty());
         ++i) {
        frame(app, std::chrono::seconds(25));
        app.finish_library_writes(*host);  // the index is written on a thread of its own
        if (app.library_jobs.scan_phase != ScanPhase::Files || !index_stored()) continue;
        saved_mid_scan = std::max(saved_mid_scan, stored_index(*host).tracks.size());
    }
    EXPECT_GT(saved_mid_scan, 0u);
    EXPECT_LT(saved_mid_scan, 12u);
    EXPECT_EQ(stored_index(*host).tracks.size(), 12u);
}

TEST_F(LibraryStep, PicturesAreReadAFewAtATimeUnderALowFileLimit) {
    list_albums(*this, 200);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool done = scan(2000);
    setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(done);
    EXPECT_EQ(app.library.scan_counts.folder_art, 200u);
    EXPECT_TRUE(std::ranges::all_of(app.library.tracks, [](const library::Track& t) { return t.art != 0; }));
}

// Pictures come decoded from their tasks' threads and a frame merges them until its 4 ms are
// spent, the first always. Only a few are read and made at a time and a few wait, however slowly
// the frames merge them: a first scan of large covers never holds them all.
TEST_F(LibraryStep, AFrameMergesFolderPicturesWithinItsTimeAndFewWait) {
    list_albums(*this, 120);
    for (int i = 0; i < 500 && app.library_jobs.scan_phase != ScanPhase::Pictures; ++i) frame(app);
    ASSERT_EQ(app.library_jobs.scan_phase, ScanPhase::Pictures);
    host->clock = [this] { return now += std::chrono::milliseconds(1); };
    uint64_t most_merged = 0;
    size_t most_held = 0;
    for (int i = 0; i < 2000 && app.library_jobs.scan_phase == ScanPhase::Pictures; ++i) {
        const uint64_t before = app.library_jobs.folder_art_received;
        scan_frame();
        most_merged = std::max(most_merged, app.library_jobs.folder_art_received - before);
        most_held = std::max(most_held, app.library_jobs.tasks.size() + app.library_jobs.folder_art_inbox->borrow()->size());
    }
    EXPECT_NE(app.library_jobs.scan_phase, ScanPhase::Pictures);
    EXPECT_EQ(app.library.scan_counts.folder_art, 120u);
    EXPECT_GE(most_merged, 1u);
    EXPECT_LE(most_merged, 5u);
    EXPECT_LE(most_held, 8u);
}

// A scan's folder pictures are saved a few at a time as they come, rather than hundreds at
// once when the cache outgrows its budget, which held the frame while it copied them all.
TEST_F(LibraryStep, FolderPicturesAreSavedAsTheyCome) {
    list_albums(*this, 100);
    for (int i = 0; i < 2000 && app.library_jobs.folder_art_received < 40; ++i) scan_frame();
    ASSERT_EQ(app.library_jobs.scan_phase, ScanPhase::Pictures);
    app.finish_library_writes(*host);
    size_t stored_now = 0;
    for (const auto& [folder, entry] : app.library.folders)
        stored_now += entry.art != 0 && stored(library::art_storage_key(entry.art)) != "<none>";
    EXPECT_GE(stored_now, 32u);
    ASSERT_TRUE(scan(2000));
}

TEST_F(LibraryStep, TwelvePostersSavedAtTheTenthAndAtTheEnd) {
    const Media& media = Media::get();
    for (int i = 0; i < 12; ++i) place(media.clip, dir / "V" / ("c" + std::to_string(i) + ".mkv"));
    list(dir / "V");
    ASSERT_TRUE(scan());
    std::vector<std::pair<uint64_t, bool>> seen;  // posters merged, and the videos file still unsaved
    // The frame after the scan asks for the posters and makes the first.
    while ((seen.empty() || app.library_jobs.poster_batch) && seen.size() < 20) {
        frame(app);
        const uint64_t done = app.library_jobs.poster_batch ? app.library_jobs.poster_batch->done : 12;
        seen.emplace_back(done, app.library.videos_dirty);
    }
    ASSERT_EQ(seen.size(), 12u);  // one poster per frame
    for (const auto& [done, dirty] : seen) EXPECT_EQ(dirty, done != 10 && done != 12) << done;
    EXPECT_TRUE(std::ranges::all_of(app.library.videos, [](const auto& v) { return v.poster >= 2; }));
    EXPECT_FALSE(app.library_activity);
}

TEST_F(LibraryStep, PostersWaitWhileAVideoPlays) {
    ASSERT_NO_FATAL_FAILURE(start_poster_batch(*this));
    fs::path movie = dir / "movie.mkv";
    ffmpeg(movie, "-f lavfi -i testsrc=s=64x48:d=20 -f lavfi -i sine=d=20 -c:v libx264 -c:a flac");
    play(app, movie);
    // Opening, buffering and playing all hold the posters back.
    frame(app);
    ASSERT_TRUE(app.session);
    run(app, std::chrono::milliseconds(200));
    const uint8_t state = app.session->state_code();
    EXPECT_TRUE(state == 0 || state == 2 || state == 3) << int(state);
    EXPECT_EQ(app.library_jobs.poster_batch->done, 1u);
    const auto activity = app.library_activity;
    ASSERT_TRUE(activity);
    EXPECT_TRUE(activity->posters);
    EXPECT_EQ(activity->total, 2u);
    app.session->pause(us());
    frame(app);
    EXPECT_FALSE(app.library_jobs.poster_batch);  // the second and last poster came
}

TEST_F(LibraryStep, AScanArrivingMidBatchGoesFirst) {
    ASSERT_NO_FATAL_FAILURE(start_poster_batch(*this));
    const Media& media = Media::get();

    // A folder without pictures: the picture phase starts and ends in consecutive frames.
    place(media.song, dir / "A" / "a.flac");
    list(dir / "A");
    std::vector<ScanPhase> phases;
    do {
        frame(app);
        phases.push_back(app.library_jobs.scan_phase);
        EXPECT_EQ(app.library_jobs.poster_batch->done, 1u);
    } while (phases.back() != ScanPhase::None && phases.size() < 100);
    ASSERT_GE(phases.size(), 2u);
    EXPECT_EQ(std::ranges::count(phases, ScanPhase::Pictures), 1);
    EXPECT_EQ(phases[phases.size() - 2], ScanPhase::Pictures);
    EXPECT_EQ(app.library_jobs.folder_art_expected, 0u);
    frame(app);
    EXPECT_FALSE(app.library_jobs.poster_batch);  // the second poster, once the scan is done
}

// A large library's closing index is built off the frame: the scan ends on the frame the build
// lands, with the folder's picture handed out; a change that drops the build ends it anyway.
TEST_F(LibraryStep, ALargeLibrarysScanEndsWhenItsLastIndexLands) {
    const Media& media = Media::get();
    app.library_jobs.close_in_place_below = 0;
    for (const std::string folder : {"A", "B"}) {
        const bool drop_build = folder == "B";
        SCOPED_TRACE(folder);
        place(media.song, dir / folder / "a.flac");
        place(media.cover, dir / folder / "cover.jpg");
        list(dir / folder);
        for (int i = 0; i < 500 && app.library_jobs.scan_phase != ScanPhase::Closing; ++i) scan_frame();
        ASSERT_EQ(app.library_jobs.scan_phase, ScanPhase::Closing);
        const library::Track& scanned = app.library.tracks.back();
        EXPECT_NE(scanned.art, 0u);
        if (drop_build) ASSERT_TRUE(app.library.apply_tag_edit(scanned.id, {.title = "Edited"}));
        else app.library.index_build.wait_done();
        frame(app);
        EXPECT_EQ(app.library_jobs.scan_phase, ScanPhase::None);
        EXPECT_EQ(app.library.index.listing.size(), drop_build ? 2u : 1u);
    }
    EXPECT_EQ(app.library.tracks.back().title, "Edited");
}

// A 20 s track scanned and levelling switched on: its measurement starts and stays in flight.
void start_measuring_long_track(LibraryStep& t) {
    ffmpeg(t.dir / "L" / "long.flac", "-f lavfi -i anoisesrc=d=20:a=0.2 -ac 2");
    t.list(t.dir / "L");
    ASSERT_TRUE(t.scan());
    // Each reading of the clock moves it on, so the 4 ms polling budget runs out.
    t.host->clock = [&t] { return t.now += std::chrono::microseconds(700); };
    t.app.audio_settings.auto_level = true;
    t.frame(t.app);
    ASSERT_TRUE(t.app.library_jobs.measure_batch);
    ASSERT_EQ(t.app.library_jobs.measures_in_flight, 1u);
}

TEST_F(LibraryStep, MeasurementInFlightRunsToItsEndWhenLevellingStops) {
    ASSERT_NO_FATAL_FAILURE(start_measuring_long_track(*this));
    EXPECT_TRUE(app.library_activity && app.library_activity->measuring);
    app.audio_settings.auto_level = false;
    frame(app);
    EXPECT_FALSE(app.library_jobs.measure_batch);
    for (int i = 0; i < 2000 && app.library_jobs.measures_in_flight != 0; ++i) frame(app);
    EXPECT_EQ(app.library_jobs.measures_in_flight, 0u);
    const library::Track& t = app.library.tracks.at(0);
    ASSERT_TRUE(t.track_loudness);
    EXPECT_TRUE(t.loudness_measured);
    EXPECT_NEAR(*t.track_loudness, -14.0, 12.0);
}

TEST_F(LibraryStep, AMeasurementInFlightHoldsNoScanUp) {
    ASSERT_NO_FATAL_FAILURE(start_measuring_long_track(*this));

    // All four files start at once and the scan ends in a few frames, the measurement aside.
    for (const char* name : {"a", "b", "c", "d"}) place(Media::get().song, dir / "A" / (std::string(name) + ".flac"));
    list(dir / "A");
    const uint64_t opened_before = opened;
    frame(app);
    EXPECT_EQ(opened - opened_before, 4u);
    ASSERT_TRUE(scan(20));
    EXPECT_EQ(app.library_jobs.measures_in_flight, 1u);
    EXPECT_EQ(app.library.index.listing.size(), 5u);
    for (int i = 0; i < 2000 && app.library_jobs.measures_in_flight != 0; ++i) frame(app);
    EXPECT_TRUE(app.library.tracks.at(0).loudness_measured);
}

TEST(LibraryListings, TakenOnlyFromKnownReadableRoots) {
    testkit::TempDir dir;
    host::LibraryRoots roots;
    roots.insert(dir.path());
    host::RootListing listing{.key = host::root_key(dir.path()), .name = "x", .files = {}, .readable = true, .cut_short = {}};
    EXPECT_TRUE(worth_merging(roots, listing));
    listing.readable = false;  // an unplugged or missing root would lose all its items
    EXPECT_FALSE(worth_merging(roots, listing));
    listing.readable = true;
    roots.forget(listing.key);  // forgotten while its walk ran
    EXPECT_FALSE(worth_merging(roots, listing));
}

TEST(LibraryStepParts, VideoFingerprint) {
    const std::vector<library::VideoEntry> videos = {{.id = 5, .rel_path = "123456789", .duration = 10'000'000}};
    EXPECT_EQ(video_fingerprint(videos), std::rotl(uint64_t{1}, 7) ^ 5 ^ std::rotl(uint64_t{10'000'000}, 21) ^ 9);
    EXPECT_EQ(video_fingerprint({}), 0u);
}

TEST_F(LibraryStep, ResumeFractionsFromStoredPositions) {
    app.library.videos = {{.id = 1, .rel_path = "a/one.mkv", .duration = 100'000'000},
                          {.id = 2, .rel_path = "two.mkv", .duration = 100'000'000},
                          {.id = 3, .rel_path = "three.mkv", .duration = 100'000'000}};
    auto ms = [](int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    store("resume:one.mkv", ms(25'000));
    store("resume:two.mkv", ms(96'000));  // within the last 5 s
    store("resume:three.mkv", ms(25'000) + "1234");
    frame(app);
    EXPECT_EQ(app.resume_marks, (std::map<uint32_t, float>{{1, 0.25f}}));
}

// A video whose stored times start an hour in is as long in the library as it plays, and the
// part of it watched is reckoned against that length.
TEST_F(LibraryStep, AVideoStoredAnHourInIsWatchedAgainstItsOwnLength) {
    ffmpeg(dir / "Films" / "late.mp4", "-f lavfi -i testsrc=s=32x32:r=10:d=12 -c:v libx264 -output_ts_offset 3600");
    const auto ms = [](int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    store("resume:late.mp4", ms(6'000));
    list(dir / "Films");
    ASSERT_TRUE(scan());
    EXPECT_NEAR(static_cast<double>(video("late.mp4").duration), 12e6, 200'000);
    ASSERT_TRUE(testkit::eventually([&] {
        frame(app);
        return app.library_jobs.idle() && app.resume_marks.contains(video("late.mp4").id);
    }));
    EXPECT_NEAR(app.resume_marks.at(video("late.mp4").id), 0.5, 0.01);
}

}  // namespace
}  // namespace kwz::app
