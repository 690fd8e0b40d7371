// Real files made at test time by the encoders and tagged by mutagen, edited by each row of
// a table: the audio stays untouched and the reference readers see exactly the edit.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "kwz-tagwrite/tests/support.h"
#include "testkit/shell.h"

namespace kwz::tagwrite::testing {
namespace {

namespace fs = std::filesystem;
using Fields = std::map<std::string, std::string>;

// Quoted for the shell, so spaces and special characters stay part of one argument. The path must
// not hold a single quote itself, which would end the quoting.
std::string in_quotes(const fs::path& path) { return "'" + path.string() + "'"; }

// Stream buffer iterators take the bytes raw, with no whitespace skipped. A file that cannot be
// opened reads as empty.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, so a tool started afterwards finds the whole file.
void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

const std::string kData = KWZ_TEST_DATA;

// What mutagen reads from each file, in the order given.
std::vector<Fields> mutagen_fields(const std::vector<fs::path>& paths) {
    // One Python process reads all the files, as starting one for each would be slower.
    std::string command = "/usr/bin/python3 " + kData + "/tag_fields.py";
    for (const fs::path& p : paths) command += " " + in_quotes(p);
    std::vector<Fields> fields(paths.size());
    std::stringstream lines(testkit::run(command));
    for (std::string line; std::getline(lines, line);) {
        // The first '|' and the first '=' split the line, so a value may hold further ones.
        const size_t bar = line.find('|'), eq = line.find('=');
        if (bar == std::string::npos || eq == std::string::npos) continue;
        // The line "2|title=New" sets title to New for the third path. An index beyond the given
        // paths throws instead of writing outside the vector.
        fields.at(std::stoul(line.substr(0, bar)))[line.substr(bar + 1, eq - bar - 1)] = line.substr(eq + 1);
    }
    return fields;
}
Fields mutagen_fields(const fs::path& path) { return mutagen_fields(std::vector{path})[0]; }

// One ffmpeg run writing one report per file with the given output options, e.g. the MD5
// of the decoded audio.
std::vector<std::string> ffmpeg_reports(const std::vector<fs::path>& paths, const std::string& output_options) {
    // The report names depend on the path alone, so a second call for the same files meets the old
    // reports; -y lets ffmpeg overwrite them without asking.
    std::string command = "ffmpeg -v error -y";
    for (const fs::path& p : paths) command += " -i " + in_quotes(p);
    // ffmpeg applies output options to the next output file, so they are repeated for each one.
    // Input i feeds report i, which keeps the results in the order of the paths.
    for (size_t i = 0; i < paths.size(); ++i)
        command += " -map " + std::to_string(i) + ":a " + output_options + " " + in_quotes(paths[i].string() + ".report");
    testkit::run(command);
    std::vector<std::string> reports;
    for (const fs::path& p : paths) {
        // A report that was not written reads as an empty string.
        const Bytes report = read_file(p.string() + ".report");
        reports.emplace_back(report.begin(), report.end());
    }
    return reports;
}

// Every packet's checksum and timing. The side data of the first packet is left out: it
// repeats the header packets, comments included.
std::string without_side_data(const std::string& framemd5) {
    std::string out;
    std::stringstream lines(framemd5);
    // A line without ", S=" is kept whole, since find then gives npos and substr takes everything.
    for (std::string line; std::getline(lines, line);) out += line.substr(0, line.find(", S=")) + "\n";
    return out;
}

// The title ffprobe finds in the container's or the audio stream's tags; empty for none.
std::string ffprobe_title(const fs::path& path) {
    std::string out = testkit::run("ffprobe -v error -show_entries format_tags=title:stream_tags=title -of "
                                   "default=noprint_wrappers=1:nokey=1 " + in_quotes(path));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // Both the container and the stream may report a title; the first line counts.
    return out.substr(0, out.find('\n'));
}

// The audio bytes the edit must not touch: behind the ID3v2 tag and before the ID3v1
// trailer; the FLAC frames; the MP4 media data.
Bytes audio_region(const std::string& format, const Bytes& file) {
    if (format == "mp3") {
        size_t start = 0;
        // The ID3v2 size has 7 bits to a byte and leaves out the 10-byte header: 00 00 02 01 means
        // 257, so the audio starts at 267. Without a tag it starts at 0.
        if (file.size() >= 10 && file[0] == 'I' && file[1] == 'D' && file[2] == '3')
            start = 10 + (size_t(file[6]) << 21 | size_t(file[7]) << 14 | size_t(file[8]) << 7 | file[9]);
        // An ID3v1 trailer is 128 bytes long, and the file must end with one.
        return Bytes(file.begin() + ptrdiff_t(start), file.end() - 128);
    }
    if (format == "flac") {
        // Starts behind the 4-byte "fLaC" marker.
        size_t at = 4;
        // A block is a 4-byte header and a 24-bit length of data, with the last-block flag in the
        // top bit of the first byte. The step runs before the test, so the last block is passed
        // over too. A STREAMINFO block of 34 bytes moves at from 4 to 42.
        for (bool last = false; !last; at += 4 + (size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3]))
            last = file[at] & 0x80;
        return Bytes(file.begin() + ptrdiff_t(at), file.end());
    }
    if (format == "m4a") {
        for (size_t at = 0; at + 8 <= file.size();) {
            // A big-endian box size that includes the 8 bytes of size and name. The result leaves
            // those 8 out and does not depend on where the box lies in the file.
            const size_t size = size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3];
            if (std::string(file.begin() + ptrdiff_t(at) + 4, file.begin() + ptrdiff_t(at) + 8) == "mdat")
                return Bytes(file.begin() + ptrdiff_t(at) + 8, file.begin() + ptrdiff_t(at + size));
            // A size below 8 cannot be stepped over, and zero would keep the loop in place
            // forever.
            if (size < 8) break;
            at += size;
        }
    }
    return {};
}

// The block types metaflac lists, in order.
std::vector<int> flac_layout(const fs::path& path) {
    std::vector<int> types;
    std::stringstream lines(testkit::run("metaflac --list " + in_quotes(path)));
    bool block_header = false;
    // The flag is set in the loop's step, so it tells whether the line before was a block header.
    // A "  type: " elsewhere, say inside a tag, is not counted. From "  type: 4 (VORBIS_COMMENT)"
    // stoi reads 4 and stops at the space.
    for (std::string line; std::getline(lines, line); block_header = line.starts_with("METADATA block"))
        if (block_header && line.starts_with("  type: ")) types.push_back(std::stoi(line.substr(8)));
    return types;
}

EditableKind kind_of(const fs::path& path) {
    const Bytes head = read_file(path);
    // A span must not be asked for more than it has, hence the min for files under 16 bytes. The
    // path goes along because bare MP3 frames are recognised with the help of the file name.
    return editable_kind(path.string(), std::span(head).first(std::min<size_t>(16, head.size())));
}

// The encoders run once for the suite, and the tests share the files in dir_. They must write
// their results under other names, since a later test may start from the same originals.
class RealFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp fills in the X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/kwz-tagwrite-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string d = in_quotes(dir_) + "/";
        // Each step needs the files of the one before, and && stops at the first failure.
        // faststart puts the movie box in front of the media. The other flags make fragmented
        // files: one with a random access index at the end, one without it whose offsets count
        // from the start of the file, and one whose offsets count from the fragment itself.
        testkit::run("cd " + in_quotes(dir_) +
                     " && ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -f lavfi -i color=c=blue:s=32x32:d=0.1"
                     " -f lavfi -i color=c=red:s=24x24:d=0.1 -map 0 -ac 2 -ar 44100 base.wav -map 1 -frames:v 1 cover.jpg"
                     " -map 2 -frames:v 1 cover.png"
                     " && lame --quiet base.wav a.mp3 && flac -s -o a.flac base.wav && oggenc -Q -o a.ogg base.wav"
                     " && opusenc --quiet base.wav a.opus && ffmpeg -v error -i base.wav -c:a aac -b:a 64k a.m4a"
                     " -c:a aac -b:a 64k -movflags +faststart fast.m4a"
                     " -c:a aac -b:a 64k -movflags frag_keyframe+empty_moov indexed.m4a"
                     " -c:a aac -b:a 64k -movflags frag_keyframe+empty_moov+skip_trailer absolute.m4a"
                     " -c:a aac -b:a 64k -movflags frag_keyframe+empty_moov+default_base_moof+skip_trailer relative.m4a");
        // Runs second because it tags the encoded files and needs cover.jpg. The fragmented files
        // are not on its list.
        testkit::run("cd " + in_quotes(dir_) + " && /usr/bin/python3 " + kData +
                     "/tag_fixture.py cover.jpg a.mp3 a.flac a.ogg a.opus a.m4a fast.m4a");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Static, because googletest makes a new fixture object for each test while the directory must
    // outlast them.
    static fs::path dir_;
};
fs::path RealFiles::dir_;

// The changes are the difference expected in what mutagen reads. A field not named there has to
// keep its old value.
struct Row {
    const char* name;
    TagEdit edit;
    std::map<std::string, std::optional<std::string>> changes;  // none: the field is gone
};

std::vector<Row> rows(const Bytes& png) {
    std::vector<Row> out;
    TagEdit texts;
    // The dash is U+2013, which Latin-1 lacks, so the title has to survive a Unicode encoding. The
    // space behind \x93 also ends the hex escape.
    texts.title = set_text("Neuer Titel \xE2\x80\x93 Über");
    texts.artist = set_text("New Artist");
    texts.album = set_text("New Album");
    texts.album_artist = set_text("New Band");
    texts.genre = set_text("Jazz");
    // This row stands first because check_format asks ffprobe for the title of the first row
    // alone.
    out.push_back({"set", texts,
                   {{"title", "Neuer Titel \xE2\x80\x93 Über"}, {"artist", "New Artist"}, {"album", "New Album"},
                    {"album_artist", "New Band"}, {"genre", "Jazz"}}});
    TagEdit cleared;
    cleared.title = TextEdit::clear();
    cleared.album_artist = TextEdit::clear();
    out.push_back({"clear", cleared, {{"title", std::nullopt}, {"album_artist", std::nullopt}}});
    TagEdit empty;
    // Setting an empty text must end like clearing: the field is gone, not present and empty.
    empty.artist = set_text("");
    out.push_back({"empty text", empty, {{"artist", std::nullopt}}});
    TagEdit pairs;
    // ID3 and MP4 keep a number and its total in one value, so changing one half must leave the
    // other half in place.
    pairs.track_number = set_number(4);
    pairs.disc_total = clear_number();
    out.push_back({"number pairs", pairs, {{"track_no", "4"}, {"disc_total", std::nullopt}}});
    TagEdit year;
    year.year = set_year(2024);
    out.push_back({"year", year, {{"year", "2024"}}});
    TagEdit cover;
    cover.cover = CoverEdit::set("image/png", png);
    // The cover is compared as type and size; a picture of 120 bytes would read "image/png:120".
    out.push_back({"cover set", cover, {{"cover", "image/png:" + std::to_string(png.size())}}});
    TagEdit no_cover;
    no_cover.cover = CoverEdit::remove();
    out.push_back({"cover removed", no_cover, {{"cover", std::nullopt}}});
    return out;
}

// The metaflac block list an edit should leave: comments where they were (else behind
// STREAMINFO), pictures gone when the cover changes, a new one in front of the padding.
std::vector<int> expected_flac_layout(std::vector<int> old, const CoverEdit& cover) {
    // 6 is PICTURE and 1 is PADDING. Setting and removing a cover both drop every old picture; an
    // unchanged cover leaves the list as it was.
    if (cover.action != CoverEdit::Action::Unchanged) std::erase(old, 6);
    if (cover.action == CoverEdit::Action::Set) {
        auto at = old.end();
        while (at != old.begin() && *(at - 1) == 1) --at;
        // The position is the end of the list, moved back over trailing padding. {0, 4, 6, 1}
        // loses its picture and becomes {0, 4, 1}, and the new one goes in front of the 1: {0, 4,
        // 6, 1}.
        old.insert(at, 6);
    }
    return old;
}

// Edits one format's file by every row and checks the results with the reference tools,
// each run once over all the files; gives the problems found, one line each.
std::vector<std::string> check_format(const fs::path& dir, const std::string& format, const std::vector<Row>& rows) {
    // Problems are returned as text because this runs on several threads at once; the test reports
    // them from its own thread.
    std::vector<std::string> problems;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok) problems.push_back(format + ": " + what);
    };
    const fs::path original = dir / ("a." + format);
    const Bytes old_bytes = read_file(original);
    // The original takes place 0, so the file of rows[i] is files[i + 1], while its bytes are
    // outputs[i].
    std::vector<fs::path> files{original};
    std::vector<Bytes> outputs;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Every row starts from the original bytes, so no row depends on the one before.
        auto out = write_tags(kind_of(original), old_bytes, rows[i].edit);
        expect(out.has_value(), std::string(rows[i].name) + " refused");
        // The checks below expect a file for every row, so a refusal ends the run here.
        if (!out) return problems;
        outputs.push_back(*out);
        files.push_back(dir / ("edited-" + std::to_string(i) + "." + format));
        write_file(files.back(), *out);
        // The same edit on its own result must change nothing, and the edited file must still be
        // recognised as its kind.
        auto again = write_tags(kind_of(files.back()), *out, rows[i].edit);
        expect(again && *again == *out, std::string(rows[i].name) + ": a second write changed the file");
    }
    const std::vector<Fields> fields = mutagen_fields(files);
    const std::vector<std::string> md5s = ffmpeg_reports(files, "-f md5");
    const bool ogg = format == "ogg" || format == "opus";
    const std::vector<int> old_layout = format == "flac" ? flac_layout(original) : std::vector<int>{};
    // This overwrites the MD5 reports on disk, whose text is already held in md5s. With -c copy
    // the packets are hashed undecoded.
    const std::vector<std::string> packets = ogg ? ffmpeg_reports(files, "-c copy -f framemd5") : std::vector<std::string>{};
    // Guards the comparisons below: a field missing from the fixture could not be seen to get
    // lost.
    expect(fields[0].size() == 11, "the fixture lacks tags");
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string name = row.name;
        Fields expected = fields[0];
        for (const auto& [field, value] : row.changes) {
            if (value) expected[field] = *value;
            else expected.erase(field);
        }
        // This loop finds fields that are wrong or should be gone, the next one fields that are
        // missing. Together they demand equal maps and name each difference.
        for (const auto& [field, value] : fields[i + 1])
            expect(expected.contains(field) && expected[field] == value, name + ": mutagen reads " + field + "=" + value);
        for (const auto& [field, value] : expected) expect(fields[i + 1].contains(field), name + ": mutagen lost " + field);
        // Two missing reports would compare equal, so the original's must not be empty.
        expect(md5s[i + 1] == md5s[0] && !md5s[0].empty(), name + ": the decoded audio changed");
        if (ogg) {
            // Ogg pages may be renumbered and get new checksums, so the packets are compared and
            // not the file's bytes.
            expect(without_side_data(packets[i + 1]) == without_side_data(packets[0]), name + ": the packets changed");
        } else {
            expect(audio_region(format, outputs[i]) == audio_region(format, old_bytes), name + ": the audio bytes changed");
        }
        if (format == "flac") {
            expect(flac_layout(files[i + 1]) == expected_flac_layout(old_layout, row.edit.cover),
                   name + ": unexpected block layout");
        }
        if (i == 0) {
            expect(ffprobe_title(files[1]) == expected["title"], name + ": ffprobe reads the title " + ffprobe_title(files[1]));
        }
    }
    if (ogg) {
        std::string command = "ogginfo";
        for (const fs::path& p : files) command += " " + in_quotes(p);
        // The exit status alone tells whether ogginfo found errors.
        expect(testkit::run_command(command + " >/dev/null 2>&1").status == 0, "ogginfo finds errors");
    }
    return problems;
}

TEST_F(RealFiles, EditsLeaveTheAudioAndTheOtherFieldsAlone) {
    const std::vector<Row> table = rows(read_file(dir_ / "cover.png"));
    // Declared after the table the threads refer to, so the futures, which wait for their threads
    // when destroyed, go first even if the test ends early.
    std::vector<std::future<std::vector<std::string>>> checks;
    // The formats can run side by side because every file and report name they write carries the
    // format's extension.
    for (const char* format : {"mp3", "flac", "ogg", "opus", "m4a"})
        checks.push_back(std::async(std::launch::async, check_format, dir_, std::string(format), std::cref(table)));
    // get() waits for the thread, and the failures are recorded here on the test's own thread.
    for (auto& check : checks)
        for (const std::string& problem : check.get()) ADD_FAILURE() << problem;
}

TEST_F(RealFiles, Mp4MovieBoxInFrontOfTheMedia) {
    const fs::path original = dir_ / "fast.m4a";
    const Bytes old_bytes = read_file(original);
    // Grown: the chunk offsets move with the media data. ffmpeg leaves an 8-byte free box
    // behind the movie box, which the grown one takes.
    const Bytes grown = written(EditableKind::Mp4, old_bytes, title_edit(std::string(300, 'g')));
    // 300 letters replace the 9 of "Old Title" and the 8-byte free box is used up, so the file
    // grows by 283 bytes.
    EXPECT_EQ(grown.size(), old_bytes.size() + 300 - std::string("Old Title").size() - 8);
    write_file(dir_ / "grown.m4a", grown);
    EXPECT_EQ(audio_region("m4a", grown), audio_region("m4a", old_bytes));
    // Shrunk by the cover's size: a free box keeps the media where it was.
    TagEdit no_cover;
    no_cover.cover = CoverEdit::remove();
    const Bytes shrunk = written(EditableKind::Mp4, old_bytes, no_cover);
    ASSERT_EQ(shrunk.size(), old_bytes.size());
    const std::string free_tag = "free";
    EXPECT_NE(std::search(shrunk.begin(), shrunk.end(), free_tag.begin(), free_tag.end()), shrunk.end());
    write_file(dir_ / "shrunk.m4a", shrunk);
    // Equal media bytes do not prove the chunk offsets right. Decoding follows those offsets, so a
    // wrong one would change the MD5.
    const auto md5s = ffmpeg_reports({original, dir_ / "grown.m4a", dir_ / "shrunk.m4a"}, "-f md5");
    EXPECT_EQ(md5s[1], md5s[0]);
    EXPECT_EQ(md5s[2], md5s[0]);
    EXPECT_EQ(mutagen_fields(dir_ / "shrunk.m4a").count("cover"), 0u);
}

TEST_F(RealFiles, FragmentedMp4) {
    const TagEdit grow = title_edit(std::string(100, 'g'));
    // The index holds positions of fragments in the file, which a grown movie box would make
    // wrong.
    EXPECT_TRUE(refused(write_tags(EditableKind::Mp4, read_file(dir_ / "indexed.m4a"), grow), Kind::CannotEdit,
                        "a fragmented file with a random access index"));
    EXPECT_TRUE(refused(write_tags(EditableKind::Mp4, read_file(dir_ / "absolute.m4a"), grow), Kind::CannotEdit,
                        "a fragmented file whose fragments would move"));
    // Here the offsets count from the fragment itself, so the fragments may move and the edit goes
    // through.
    write_file(dir_ / "relative-edited.m4a", written(EditableKind::Mp4, read_file(dir_ / "relative.m4a"), grow));
    const auto md5s = ffmpeg_reports({dir_ / "relative.m4a", dir_ / "relative-edited.m4a"}, "-f md5");
    EXPECT_EQ(md5s[0], md5s[1]);
    EXPECT_EQ(mutagen_fields(dir_ / "relative-edited.m4a")["title"], std::string(100, 'g'));
}

// A cover put on and taken off again and again: the movie box takes back the room it left,
// so the file stays at its size with one cover, and the audio stays the same.
TEST_F(RealFiles, Mp4CoverCyclesReuseTheRoomTheyLeft) {
    TagEdit on, off;
    // Filler bytes rather than a real picture; what matters is a size far above that of the other
    // tags.
    on.cover = CoverEdit::set("image/png", Bytes(300000, 0x5A));
    off.cover = CoverEdit::remove();
    Bytes file = written(EditableKind::Mp4, read_file(dir_ / "fast.m4a"), on);
    // The first write replaces the fixture's cover and sets the size to compare with. If the room
    // were not reused, each cycle would add about 300000 bytes.
    const size_t with_cover = file.size();
    for (int cycle = 0; cycle < 4; ++cycle) {
        file = written(EditableKind::Mp4, file, off);
        // Taking the cover off leaves free room in its place, so the size does not drop.
        EXPECT_EQ(file.size(), with_cover);
        file = written(EditableKind::Mp4, file, on);
        EXPECT_EQ(file.size(), with_cover);
    }
    write_file(dir_ / "cycled.m4a", file);
    // With -c copy the packets are hashed as stored, found through the offsets of the cycled file.
    const auto md5s = ffmpeg_reports({dir_ / "fast.m4a", dir_ / "cycled.m4a"}, "-c copy -f md5");
    EXPECT_EQ(md5s[0], md5s[1]);
}

#ifdef KWZ_INSPECT_EXE
// The inspection tool writes what the library makes, through the checked replace, and the
// file keeps its mode.
TEST_F(RealFiles, InspectToolWritesThroughTheReplace) {
    for (const char* format : {"mp3", "flac", "ogg", "opus", "m4a"}) {
        const fs::path file = dir_ / ("tool." + std::string(format));
        fs::copy_file(dir_ / ("a." + std::string(format)), file, fs::copy_options::overwrite_existing);
        // A replacement file created with default permissions would not normally end up with this
        // mode, so a lost mode shows.
        fs::permissions(file, fs::perms(0640));
        // Worked out before the tool runs, because the tool rewrites this very file.
        const Bytes expected = written(kind_of(file), read_file(file), title_edit("Tool"));
        EXPECT_EQ(testkit::run_command(std::string(KWZ_INSPECT_EXE) + " tag-write " + in_quotes(file) + " --title Tool").status, 0);
        EXPECT_EQ(read_file(file), expected) << format;
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
    }
    // 2>&1 brings the error message into the captured output.
    const auto refusal = testkit::run_command(std::string(KWZ_INSPECT_EXE) + " tag-write " + in_quotes(dir_ / "base.wav") + " --title x 2>&1");
    EXPECT_NE(refusal.status, 0);
    EXPECT_EQ(refusal.out, "kwz-inspect: tags of this kind of file cannot be written\n");
}

// Refusals with their reason, a pipe where a file or a picture should be among them: refused
// without waiting for a writer, and nothing changes.
TEST_F(RealFiles, InspectToolRefusals) {
    const fs::path dir = dir_ / "refusals";
    fs::create_directories(dir);
    // Opening a pipe for reading normally blocks until a writer comes, and here none ever does.
    ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    // A complete 10-byte ID3v2.4 header that gives a tag size of zero, with nothing behind it.
    const Bytes tag_only = cat({bytes_of("ID3"), Bytes{4, 0, 0, 0, 0, 0, 0}});
    write_file(dir / "tag-only.mp3", tag_only);
    // The magic alone, 7 bytes short of a full tag header.
    write_file(dir / "id3.mp3", bytes_of("ID3"));
    fs::copy_file(dir_ / "a.mp3", dir / "a.mp3");
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"pipe.mp3 --title x", "pipe.mp3: it is a named pipe, not a file"},
        {"a.mp3 --cover pipe.png", "pipe.png: it is a named pipe, not a file"},
        {"tag-only.mp3 --title x", "the file looks damaged (it holds no audio), so it was left alone"},
        {"id3.mp3 --title x", "the file looks damaged (the ID3 tag is cut short), so it was left alone"},
    };
    const Bytes before = read_file(dir / "a.mp3");
    for (const auto& c : cases) {
        // The cd lets the messages carry plain file names. A tool that hangs on a pipe is ended
        // after 20 seconds, and timeout's status of 124 then fails the check for 1.
        const auto result = testkit::run_command("cd " + in_quotes(dir) + " && timeout 20 " + KWZ_INSPECT_EXE +
                                                 " tag-write " + c.arguments + " 2>&1");
        EXPECT_EQ(WEXITSTATUS(result.status), 1) << c.arguments;
        EXPECT_EQ(result.out, "kwz-inspect: " + c.message + "\n") << c.arguments;
    }
    // The MP3 was named together with a refused cover and must be unchanged, as must the file that
    // held a tag and no audio.
    EXPECT_EQ(read_file(dir / "a.mp3"), before);
    EXPECT_EQ(read_file(dir / "tag-only.mp3"), tag_only);
}
#endif

}  // namespace
}  // namespace kwz::tagwrite::testing
