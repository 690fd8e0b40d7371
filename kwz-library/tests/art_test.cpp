// Cover and poster pictures: the decoders against ffmpeg's reading of the same files, the
// shrinking arithmetic, and refusals of hostile sizes before any pixel memory exists.
#include "kwz-library/src/art/art.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "kwz-core/src/color.h"
#include "testkit/shell.h"

namespace kwz::library {
namespace {

using testkit::run;

// A fresh directory for one test, removed with its contents when the test ends, also when an
// assertion returns early.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/kwz-art-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // The slash binds tighter than the plus, so a command can be built as text + dir / name
    // without brackets.
    std::string operator/(const std::string& file) const { return (path_ / file).string(); }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened gives an empty vector, so a tool that wrote nothing shows up as a
// failed decode in the test.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Pictures made by one ffmpeg run from a lavfi source: each output's options and file name.
void ffmpeg_pictures(const TempDir& dir, const std::string& source,
                     const std::vector<std::pair<std::string, std::string>>& outputs) {
    // The quotes keep the shell from reading the brackets in a filter. The source itself may
    // therefore hold no single quote, and file names, which stand unquoted, no spaces.
    std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i '" + source + "'";
    for (const auto& [options, name] : outputs) command += " -frames:v 1 " + options + " " + dir / name;
    run(command);
}

std::vector<uint8_t> ffmpeg_picture(const TempDir& dir, const std::string& source, const std::string& options,
                                    const std::string& name) {
    ffmpeg_pictures(dir, source, {{options, name}});
    return read_file(dir / name);
}

// PNGs written by one run of the fixture script: each file name and its JSON description.
void make_pngs(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& pictures) {
    std::string command = "python3 " KWZ_TEST_DATA "/make_png.py";
    // Single quotes carry the JSON's double quotes through the shell unharmed.
    for (const auto& [name, json] : pictures) command += " " + dir / name + " '" + json + "'";
    run(command);
}

// ffmpeg's reading of each file as RGBA (one run), premultiplied onto black as covers are shown.
std::vector<std::vector<uint8_t>> reference_rgba(const TempDir& dir, const std::vector<std::string>& names) {
    std::string command = "ffmpeg -v error -nostdin -y";
    for (const std::string& name : names) command += " -i " + dir / name;
    // Input i is mapped to output i, so the result comes back in the order of names and callers
    // may pair the two by index.
    for (size_t i = 0; i < names.size(); ++i)
        command += " -map " + std::to_string(i) + " -f rawvideo -pix_fmt rgba " + dir / (names[i] + ".rgba");
    run(command);
    std::vector<std::vector<uint8_t>> out;
    for (const std::string& name : names) {
        std::vector<uint8_t> px = read_file(dir / (name + ".rgba"));
        for (size_t i = 0; i < px.size(); i += 4) {
            // Adding 127 rounds to the nearest step: 30 at alpha 200 is 23.53 and becomes 24. The
            // alpha is overwritten only after the three colours have used it.
            for (int k = 0; k < 3; ++k) px[i + k] = static_cast<uint8_t>((px[i + k] * px[i + 3] + 127) / 255);
            px[i + 3] = 255;
        }
        out.push_back(std::move(px));
    }
    return out;
}

// Compares only as far as the shorter of the two reaches, so a difference in length does not show
// here and the tests check the sizes separately. The bytes widen to int before the subtraction, so
// the difference can be negative.
int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Over 64 x 48 pixels red reaches 252, green 235 and alpha 220, and blue runs from 200 down to
// 137. No channel leaves the range of a byte, so nothing is clipped, and the alpha starts at fully
// transparent.
constexpr const char* kRamp = "testsrc2=s=64x48,format=rgba,geq=r=X*4:g=Y*5:b=200-X:a=(X+Y)*2";

TEST(CoverDecode, EveryPngPixelFormatMatchesFfmpeg) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> outputs;
    std::vector<std::string> names;
    // Grey, colour and palette pictures, with and without alpha, at one, eight and sixteen bits.
    // Each file is named after its format, so the trace of a failure tells which one it was.
    for (const char* format : {"gray", "ya8", "rgb24", "rgba", "pal8", "monob", "gray16be", "ya16be", "rgb48be",
                               "rgba64be"}) {
        names.push_back(std::string(format) + ".png");
        outputs.emplace_back("-pix_fmt " + std::string(format), names.back());
    }
    ffmpeg_pictures(dir, kRamp, outputs);
    const std::vector<std::vector<uint8_t>> references = reference_rgba(dir, names);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::vector<uint8_t> bytes = read_file(dir / names[i]);
        // A bound of 0 asks for the picture at its full size, which the comparison by pixel needs.
        const auto full = decode_cover_image(bytes, 0);
        // An assertion and not an expectation, because the lines below read through the result.
        ASSERT_TRUE(full);
        EXPECT_EQ(full->width, 64u);
        EXPECT_EQ(full->height, 48u);
        EXPECT_EQ(full->pixels.size(), 64u * 48 * 4);
        // 16-bit samples keep their high byte where ffmpeg rounds: one step apart at most.
        EXPECT_LE(max_difference(full->pixels, references[i]), 1);
        // The longer side shrinks to the bound and the other keeps the proportion: 48 * 16 / 64 =
        // 12.
        const auto small = decode_cover_image(bytes, 16);
        ASSERT_TRUE(small);
        EXPECT_EQ(small->width, 16u);
        EXPECT_EQ(small->height, 12u);
    }
}

TEST(CoverDecode, JpegKindsMatchFfmpeg) {
    TempDir dir;
    // A smooth picture: decoders differ in chroma upsampling, which sharp edges magnify.
    ffmpeg_pictures(dir, "nullsrc=s=96x64,format=rgb24,geq=r=X*2:g=Y*3:b=128",
                    {{"-pix_fmt yuvj420p", "420.jpg"}, {"-pix_fmt yuvj444p", "444.jpg"}, {"-pix_fmt rgb24", "src.ppm"}});
    // cjpeg reads the PPM written above and makes a JPEG with a single component, the case in
    // which the decoder has no chroma to convert.
    run("cjpeg -grayscale " + dir / "src.ppm" + " > " + dir / "grey.jpg");
    run("jpegtran -progressive " + dir / "420.jpg" + " > " + dir / "progressive.jpg");
    const std::vector<std::string> names = {"420.jpg", "444.jpg", "grey.jpg", "progressive.jpg"};
    const std::vector<std::vector<uint8_t>> references = reference_rgba(dir, names);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const auto full = decode_cover_image(read_file(dir / names[i]), 0);
        ASSERT_TRUE(full);
        EXPECT_EQ(full->width, 96u);
        EXPECT_EQ(full->height, 64u);
        // JPEG decoders round differently in the inverse transform and the colour conversion, so a
        // few steps are allowed here where the PNG test allows one.
        EXPECT_LE(max_difference(full->pixels, references[i]), 4);
    }
    // Read without a check because the loop above has already asserted that this file decodes.
    // Grey must come out as three equal channels.
    const auto grey = decode_cover_image(read_file(dir / "grey.jpg"), 0);
    for (size_t i = 0; i < grey->pixels.size(); i += 4) {
        ASSERT_EQ(grey->pixels[i], grey->pixels[i + 1]);
        ASSERT_EQ(grey->pixels[i], grey->pixels[i + 2]);
    }
    // Progressive order is a lossless rearrangement of the same coefficients.
    EXPECT_EQ(decode_cover_image(read_file(dir / "progressive.jpg"), 0)->pixels,
              decode_cover_image(read_file(dir / "420.jpg"), 0)->pixels);
}

TEST(CoverDecode, SizesAndBounds) {
    TempDir dir;
    // The options go to ffmpeg, the bound to the decoder, and the width and height are what must
    // come out.
    struct Case {
        const char* source;
        const char* options;
        const char* name;
        uint32_t bound;
        uint32_t width;
        uint32_t height;
    };
    // 6000 x 4000 at bound 144 gives 4000 * 144 / 6000 = 96 rows. For 1000 x 10 the height comes
    // to 1.44 and must stay at 1, not vanish. 100 x 80 already fits and is not enlarged. 6000 x
    // 6000, 36,000,000 pixels, must still be accepted.
    const Case cases[] = {
        {"testsrc2=s=6000x4000", "-pix_fmt yuvj420p", "big420.jpg", 144, 144, 96},
        {"testsrc2=s=6000x4000", "-pix_fmt yuvj444p", "big444.jpg", 144, 144, 96},
        {"color=c=red:s=1000x10", "", "wide.png", 144, 144, 1},
        {"testsrc2=s=100x80", "", "small.png", 144, 100, 80},
        {"color=c=gray:s=6000x6000", "-pix_fmt gray", "limit.png", 0, 6000, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = decode_cover_image(ffmpeg_picture(dir, c.source, c.options, c.name), c.bound);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
    }
    // small.png is still there from the loop. It fits the thumbnail's size too, so its first red
    // byte must equal that of the full decode, with three bytes per pixel in place of four.
    const auto thumb = cover_thumbnail(read_file(dir / "small.png"));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 100);
    EXPECT_EQ(thumb->height, 80);
    EXPECT_EQ(thumb->rgb.size(), 100u * 80 * 3);
    EXPECT_EQ(thumb->rgb[0], decode_cover_image(read_file(dir / "small.png"), 0)->pixels[0]);
}

// White at alpha 128 becomes 128 and any colour at alpha 0 becomes black. Of 16-bit samples the
// high byte counts: 65535 gives 255, 32768 gives 128 and 300 gives 1.
TEST(CoverDecode, TransparencyIsPremultipliedOntoBlack) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string json;
        std::vector<uint8_t> rgba;  // of the decoded pixels, alpha always 255
    };
    // A tRNS chunk for grey or RGB names one transparent colour in 16-bit values, so [0,1] is grey
    // 1; the other 2-bit greys scale by 85 to 170 and 255. The RGB key must match in full: blue 31
    // instead of 30 stays visible. At 3 x 3 the second and third Adam7 passes hold no pixels and
    // must be skipped.
    const Case cases[] = {
        {"rgba", R"({"w":2,"h":1,"type":6,"depth":8,"rows":[[255,255,255,128, 9,200,30,0]]})",
         {128, 128, 128, 255, 0, 0, 0, 255}},
        {"grey+alpha 16-bit", R"({"w":2,"h":1,"type":4,"depth":16,"rows":[[65535,32768, 300,65535]]})",
         {128, 128, 128, 255, 1, 1, 1, 255}},
        {"palette tRNS", R"({"w":2,"h":1,"type":3,"depth":2,"plte":[255,255,255, 10,20,30],"trns":[128,255],"rows":[[0,1]]})",
         {128, 128, 128, 255, 10, 20, 30, 255}},
        {"rgb tRNS key", R"({"w":2,"h":1,"type":2,"depth":8,"trns":[0,10,0,20,0,30],"rows":[[10,20,30, 10,20,31]]})",
         {0, 0, 0, 255, 10, 20, 31, 255}},
        {"2-bit grey tRNS", R"({"w":3,"h":1,"type":0,"depth":2,"trns":[0,1],"rows":[[1,2,3]]})",
         {0, 0, 0, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
        {"Adam7", R"({"w":3,"h":3,"type":2,"depth":8,"interlace":1,"rows":[[1,2,3,4,5,6,7,8,9],[10,11,12,13,14,15,16,17,18],[19,20,21,22,23,24,25,26,27]]})",
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255,
          19, 20, 21, 255, 22, 23, 24, 255, 25, 26, 27, 255}},
    };
    std::vector<std::pair<std::string, std::string>> pictures;
    // Files are numbered because the descriptions contain spaces, which would split the unquoted
    // names in the command.
    for (size_t i = 0; i < std::size(cases); ++i) pictures.emplace_back(std::to_string(i) + ".png", cases[i].json);
    make_pngs(dir, pictures);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const auto picture = decode_cover_image(read_file(dir / pictures[i].first), 0);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->pixels, c.rgba);
    }
}

TEST(CoverDecode, RefusesWhatItCannotRead) {
    TempDir dir;
    make_pngs(dir, {{"t.png", R"({"w":1,"h":1,"type":0,"depth":8,"rows":[[7]]})"},
                    {"6001.png", R"({"w":6001,"h":6000,"type":0,"depth":8,"header_only":true})"},
                    {"20000.png", R"({"w":20000,"h":1,"type":0,"depth":8,"header_only":true})"},
                    {"0.png", R"({"w":0,"h":1,"type":0,"depth":8,"header_only":true})"}});
    // The intact file is decoded at the end of the test, which shows that the cut copies are
    // refused for their damage and not for the picture itself.
    const std::vector<uint8_t> png = read_file(dir / "t.png");
    const std::vector<uint8_t> jpeg = ffmpeg_picture(dir, "testsrc2=s=16x16", "", "t.jpg");
    std::vector<uint8_t> broken_rows = png;
    // A PNG ends in a 12-byte IEND chunk, before which come the 4 bytes of the IDAT checksum, so
    // taking 20 bytes reaches 4 bytes into the compressed rows.
    broken_rows.resize(broken_rows.size() - 20);  // IDAT cut short
    // 6001 x 6000 is 36,006,000 pixels, just past the 36,000,000 that SizesAndBounds accepts.
    // 20000 x 1 has few pixels, so only its long side can be the reason to refuse it.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"one byte", {0xFF}},
        {"JPEG signature and garbage", {0xFF, 0xD8, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"PNG signature alone", {png.begin(), png.begin() + 8}},
        {"PNG rows cut short", broken_rows},
        {"JPEG cut inside its headers", {jpeg.begin(), jpeg.begin() + 100}},
        {"unknown format", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}},
        {"6001 x 6000 PNG", read_file(dir / "6001.png")},
        {"20000 x 1 PNG", read_file(dir / "20000.png")},
        {"0 x 1 PNG", read_file(dir / "0.png")},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(decode_cover_image(bytes, 144)) << what;
    // The signature alone decides the format: a PNG is read whatever its file is called.
    EXPECT_TRUE(decode_cover_image(png, 144));
}

// A JPEG claiming another size: the frame header's height and width rewritten.
std::vector<uint8_t> with_jpeg_size(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    // The loop stops early enough for i + 8 to stay inside the data.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        // 0xC0 opens a baseline frame header and 0xC2 a progressive one. Two bytes of length and
        // one of precision follow the marker, so the height begins at i + 5 and the width at i +
        // 7, high byte first: 6001 is written as 0x17, 0x71.
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = height >> 8, jpeg[i + 6] = height & 0xFF;
            jpeg[i + 7] = width >> 8, jpeg[i + 8] = width & 0xFF;
            break;
        }
    }
    return jpeg;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The question stands in an #if of its own because a
// preprocessor without it could not parse the call, even behind a defined test on the same line.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs decode in a child whose address space leaves far less room than the claimed picture
// needs: a decoder that reserved pixel memory first would die there instead of refusing.
bool refused_within_memory_limit(const std::vector<uint8_t>& bytes) {
    // The limit cannot be taken back once lowered, so it is set in a child process and the test
    // itself keeps its memory.
    const pid_t child = fork();
    if (child == 0) {
        std::ifstream statm("/proc/self/statm");
        size_t pages = 0;
        // The first number in statm is the size of the whole address space in pages, the same
        // measure that RLIMIT_AS limits. The child may grow by 48 MiB from there, while 6001 x
        // 6000 pixels at four bytes need about 144 MB.
        statm >> pages;
        const rlim_t limit = pages * sysconf(_SC_PAGESIZE) + (48u << 20);
        const rlimit lowered{limit, limit};
        setrlimit(RLIMIT_AS, &lowered);
        // _exit leaves without running the destructors and buffered output the child inherited
        // from the test program. Status 0 means the picture was refused.
        _exit(decode_cover_image(bytes, 144) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has not exited, so a crash counts as a failure and not as a
    // refusal.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(CoverDecodeUnsanitized, OversizedHeadersNeedNoPixelMemory) {
    if (kSanitized) GTEST_SKIP() << "sanitizers reserve far more address space than the limit";
    TempDir dir;
    const std::vector<uint8_t> jpeg = ffmpeg_picture(dir, "testsrc2=s=16x16", "", "t.jpg");
    make_pngs(dir, {{"6001.png", R"({"w":6001,"h":6000,"type":6,"depth":16,"header_only":true})"},
                    {"20000.png", R"({"w":20000,"h":1,"type":6,"depth":16,"header_only":true})"}});
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"JPEG 6001 x 6000", with_jpeg_size(jpeg, 6001, 6000)},
        {"JPEG 20000 x 1", with_jpeg_size(jpeg, 20000, 1)},
        {"PNG 6001 x 6000", read_file(dir / "6001.png")},
        {"PNG 20000 x 1", read_file(dir / "20000.png")},
    };
    for (const auto& [what, bytes] : cases) EXPECT_TRUE(refused_within_memory_limit(bytes)) << what;
}

// A cover cut short still shows what arrived; headers claiming a size their bytes could not
// begin to fill (not one bit per 8 x 8 block) are refused before any decoding.
TEST(CoverDecode, CutCoversShowButClaimedSizesAreRefused) {
    TempDir dir;
    const std::vector<uint8_t> jpeg = ffmpeg_picture(dir, "testsrc2=s=320x240", "", "t.jpg");
    // The headers are in the first half, so the size is known and the picture keeps its full
    // dimensions although part of its rows is missing.
    const std::vector<uint8_t> half(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2));
    const auto cut = decode_cover_image(half, 0);
    ASSERT_TRUE(cut);
    EXPECT_EQ(std::pair(cut->width, cut->height), std::pair(320u, 240u));
    // 1,200 blocks need 150 bytes: a 16 x 16 file's few hundred bytes may claim 320 x 240,
    // not 4,000 x 1,600 (100,000 blocks).
    const std::vector<uint8_t> small = ffmpeg_picture(dir, "testsrc2=s=16x16", "", "s.jpg");
    EXPECT_TRUE(decode_cover_image(with_jpeg_size(small, 320, 240), 0));
    // At one bit per block, 100,000 blocks would need 12,500 bytes.
    EXPECT_FALSE(decode_cover_image(with_jpeg_size(small, 4000, 1600), 0));
}

TEST(CoverDecode, ProgressiveJpegOfManyScansFailsFast) {
    TempDir dir;
    ffmpeg_picture(dir, "testsrc2=s=64x64", "-pix_fmt yuvj444p", "base.jpg");
    // Every coefficient of the first component in its own scan, then the last scan repeated:
    // 1,064 scans, each a full pass over the picture's coefficients.
    std::ofstream script(dir / "scans.txt");
    // The script makes 66 scans: one for the first coefficient of the three components, one for
    // each of the 63 others of the first component, and one each for the rest of the other two.
    script << "0,1,2: 0 0 0 0;\n";
    for (int band = 1; band < 64; ++band) script << "0: " << band << ' ' << band << " 0 0;\n";
    script << "1: 1 63 0 0;\n2: 1 63 0 0;\n";
    // Closed here so that the text is on disk before jpegtran reads it.
    script.close();
    run("jpegtran -scans " + dir / "scans.txt" + " " + dir / "base.jpg" + " > " + dir / "scans.jpg");
    std::vector<uint8_t> many = read_file(dir / "scans.jpg");
    ASSERT_GT(many.size(), 4u);
    // The 66 scans alone are accepted, so the refusal at the end comes from the thousand added
    // ones.
    EXPECT_TRUE(decode_cover_image(many, 0));
    size_t last_scan = 0;
    // 0xFF 0xDA starts a scan. Inside compressed data a 0xFF byte is followed by 0x00, so pixel
    // data does not match, and the last hit stands.
    for (size_t i = 0; i + 1 < many.size(); ++i)
        if (many[i] == 0xFF && many[i + 1] == 0xDA) last_scan = i;
    // The last two bytes are the end marker 0xFF 0xD9. It is left out of the copy, removed from
    // the picture and put back after the repeats, as a decoder would stop at the first one it
    // meets.
    const std::vector<uint8_t> scan(many.begin() + last_scan, many.end() - 2);
    many.resize(many.size() - 2);
    for (int i = 0; i < 1000; ++i) many.insert(many.end(), scan.begin(), scan.end());
    many.insert(many.end(), {0xFF, 0xD9});
    EXPECT_FALSE(decode_cover_image(many, 144));
}

TEST(CoverShrink, BoxesShareEdgeColumns) {
    // Ten grey columns 0, 10, ..., 90 into three: boxes 0-3, 3-6 and 6-9.
    std::vector<uint8_t> grey;
    for (uint8_t v = 0; v < 100; v += 10) grey.push_back(v);
    // Ten columns over three boxes put the edges at 3.33 and 6.67, so columns 3 and 6 count in
    // both neighbours. The means are (0 + 10 + 20 + 30) / 4 = 15, then 45 and 75.
    const RgbaPicture out = downscale_box(grey, 10, 1, 1, 3);
    EXPECT_EQ(out.width, 3u);
    EXPECT_EQ(out.height, 1u);
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{15, 15, 15, 255, 45, 45, 45, 255, 75, 75, 75, 255}));
}

TEST(CoverShrink, FitIgnoresAlphaAndKeepsSmallPictures) {
    // The alphas 0 and 10 must not weigh in: red is (200 + 100) / 2 = 150, and blue (0 + 255) / 2
    // = 127.5, cut to 127. The result is opaque, while a picture that already fits comes back with
    // its alpha bytes as they were.
    const RgbaPicture picture{.pixels = {200, 100, 0, 0, 100, 50, 255, 10}, .width = 2, .height = 1};
    const RgbaPicture shrunk = fit_rgba(picture, 1);
    EXPECT_EQ(shrunk.pixels, (std::vector<uint8_t>{150, 75, 127, 255}));
    for (const uint32_t bound : {0u, 2u, 320u}) EXPECT_EQ(fit_rgba(picture, bound).pixels, picture.pixels);
}

// A picture of eight flat vertical bars in BT.709 limited-range 4:2:0.
core::VideoFrame bars(uint32_t width, uint32_t height) {
    core::VideoFrame frame;
    frame.width = width;
    frame.height = height;
    // Chroma has half the width and height, rounded up so that an odd last column or row still has
    // a sample.
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    frame.strides = {width, cw, cw};
    frame.planes[0].resize(size_t{width} * height);
    frame.planes[1].resize(size_t{cw} * ch);
    frame.planes[2].resize(size_t{cw} * ch);
    // One entry per bar, from left to right. In limited range, luma 16 with both chroma values at
    // 128 is black, which is the last bar.
    const uint8_t y[8] = {180, 168, 145, 133, 63, 51, 28, 16}, cb[8] = {128, 44, 147, 63, 193, 109, 212, 128},
                  cr[8] = {128, 136, 44, 52, 204, 212, 120, 128};
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t x = 0; x < width; ++x) frame.planes[0][size_t{r} * width + x] = y[x * 8 / width];
    for (uint32_t r = 0; r < ch; ++r) {
        for (uint32_t x = 0; x < cw; ++x) {
            frame.planes[1][size_t{r} * cw + x] = cb[x * 8 / cw];
            frame.planes[2][size_t{r} * cw + x] = cr[x * 8 / cw];
        }
    }
    return frame;
}

TEST(Poster, ShrinksTo320KeepingFlatColours) {
    const core::VideoFrame frame = bars(1920, 1080);
    std::vector<uint8_t> full(size_t{1920} * 1080 * 4);
    // The full-size conversion is the reference, so the test measures the shrinking and not the
    // colour conversion.
    core::to_rgba(frame, full);
    const Thumbnail poster = poster_from_frame(frame);
    ASSERT_EQ(poster.width, 320);
    ASSERT_EQ(poster.height, 180);
    for (uint32_t bar = 0; bar < 8; ++bar) {
        // The middle of the bar in both pictures, away from edges where a box would mix two
        // colours. Bar 1 is read at column 60 of the poster and 360 of the frame, six times as far
        // in, and the rows 90 and 540 keep the same ratio.
        const uint32_t x = bar * 40 + 20, sx = bar * 240 + 120;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(poster.rgb[(size_t{90} * 320 + x) * 3 + k], full[(size_t{540} * 1920 + sx) * 4 + k], 1)
                << "bar " << bar;
    }
    // 200 x 100 already fits into 320 and must not be enlarged.
    const Thumbnail kept = poster_from_frame(bars(200, 100));
    EXPECT_EQ(kept.width, 200);
    EXPECT_EQ(kept.height, 100);
}

}  // namespace
}  // namespace kwz::library
