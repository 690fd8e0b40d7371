/*
 * Answers a character with the bytes of an installed font file that has a glyph for it. The first
 * lookup lists the faces through fontconfig, ranks them and sets up a FreeType reader; every
 * lookup then walks the ranking and stops at the first face that covers the character. A candidate
 * file is mapped only for the length of one coverage test, and the winner is read into memory the
 * caller owns. The ranking holds indices into the face list, so the two must be replaced together.
 */
#include "kwz-host-desktop/src/fonts.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <tuple>
#include <iterator>

#include "kwz-core/src/text.h"
#include "kwz-host-desktop/src/regular_file.h"
#include "kwz-host-desktop/src/source.h"

namespace kwz::host::system_fonts {
namespace {

// Families tried first, in this order, after the one the user's language prefers.
constexpr std::string_view listed_families[] = {
    "Noto Sans CJK JP", "Noto Sans JP",     "Noto Sans CJK SC",   "Noto Sans SC",        "Source Han Sans",
    "Yu Gothic UI",     "Meiryo UI",        "Microsoft YaHei UI", "Malgun Gothic",       "Noto Sans CJK KR",
    "Noto Sans CJK TC", "Noto Sans",        "Segoe UI",           "Segoe UI Symbol",     "DejaVu Sans",
    "Droid Sans Fallback", "WenQuanYi Micro Hei", "Arial Unicode MS", "Arial",
};

// Beyond the listed families, at most this many other faces are tried.
constexpr size_t other_faces_limit = 401;
// Larger files are not font files anyone can mean; they are skipped rather than read.
constexpr off_t max_font_file = off_t(256) << 20;

// A font file mapped read-only for the coverage test.
class MappedFile {
public:
    // Failure is not reported: if opening, the size check or mmap fails, bytes() stays empty and
    // face_covers_char answers false. A mapping survives the closing of its descriptor, so the
    // descriptor need not outlive the constructor.
    explicit MappedFile(const std::string& path) {
        const auto fd = open_regular(path, O_RDONLY);
        if (!fd) return;
        struct stat st{};
        if (::fstat(fd->get(), &st) == 0 && st.st_size > 0 && st.st_size <= max_font_file) {
            void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd->get(), 0);
            // mmap signals failure with MAP_FAILED rather than null, so data_ is set only on
            // success and the destructor can test for null.
            if (p != MAP_FAILED) {
                data_ = p;
                size_ = size_t(st.st_size);
            }
        }
    }
    ~MappedFile() {
        if (data_) ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

// An empty file counts as a failure like an unreadable one, so a returned value holds at least one
// byte.
std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
    auto file = FileSource::open(path);
    if (!file) return std::nullopt;
    auto bytes = source::read_whole_file(std::move(*file), max_font_file);
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::move(*bytes);
}

// Only a missing file name or weight drops the face. Without a slant, width, spacing or index it
// counts as upright, normal, proportional and face 0.
std::optional<FaceInfo> face_info(FcPattern* p) {
    FaceInfo face;
    FcChar8* text = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &text) != FcResultMatch) return std::nullopt;
    face.path = reinterpret_cast<const char*>(text);
    // One face can carry several family names, for instance localized ones; keeping them all lets
    // candidate_order match any of them.
    for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &text) == FcResultMatch; ++n) {
        face.families.emplace_back(reinterpret_cast<const char*>(text));
    }
    // A variable font's own entry carries a weight range; its named instances are listed
    // separately with single weights.
    double weight = 0;
    // A range is not a double, so the getter reports a mismatch and the variable entry is dropped
    // here.
    if (FcPatternGetDouble(p, FC_WEIGHT, 0, &weight) != FcResultMatch) return std::nullopt;
    // Fontconfig has its own weight scale: its regular, 80, becomes the 400 that candidate_order
    // compares with.
    face.weight = int(std::lround(FcWeightToOpenTypeDouble(weight)));
    int value = 0;
    face.upright = FcPatternGetInteger(p, FC_SLANT, 0, &value) != FcResultMatch || value == FC_SLANT_ROMAN;
    face.normal_stretch = FcPatternGetInteger(p, FC_WIDTH, 0, &value) != FcResultMatch || value == FC_WIDTH_NORMAL;
    face.monospaced = FcPatternGetInteger(p, FC_SPACING, 0, &value) == FcResultMatch && value >= FC_MONO;
    // Kept whole, because for a named instance the upper 16 bits hold the instance number, a
    // packing FreeType accepts as a face index.
    if (FcPatternGetInteger(p, FC_INDEX, 0, &value) == FcResultMatch && value >= 0) face.index = uint32_t(value);
    return face;
}

// Every face fontconfig knows, in a stable order (by file, then face index).
std::vector<FaceInfo> list_faces(const Sources& sources) {
    // FcConfigCreate starts empty, so without the system configuration only the folders supply
    // fonts.
    FcConfig* config = sources.system_config ? FcInitLoadConfigAndFonts() : FcConfigCreate();
    if (!config) return {};
    for (const std::string& folder : sources.folders) {
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) {
            FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(folder.c_str()));
        }
    }
    FcPattern* all = FcPatternCreate();
    // The listing carries only these properties; one that face_info starts to read must be added
    // here too.
    FcObjectSet* fields =
        FcObjectSetBuild(FC_FAMILY, FC_SLANT, FC_WEIGHT, FC_WIDTH, FC_SPACING, FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = FcFontList(config, all, fields);
    std::vector<FaceInfo> faces;
    for (int i = 0; set && i < set->nfont; ++i) {
        // The pattern's strings belong to the set, so face_info copies them before the set is
        // destroyed.
        if (auto face = face_info(set->fonts[i])) faces.push_back(std::move(*face));
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(fields);
    FcPatternDestroy(all);
    FcConfigDestroy(config);
    std::ranges::sort(faces, [](const FaceInfo& a, const FaceInfo& b) {
        return std::tie(a.path, a.index) < std::tie(b.path, b.index);
    });
    return faces;
}

// Takes platform 0 maps with any encoding, but of the Windows ones (platform 3) only encoding 1
// and, in format 12 or 13, encoding 10. A Windows symbol map, encoding 0, is therefore refused.
bool unicode_char_map(FT_CharMap map) {
    if (map->platform_id == 0) return true;
    if (map->platform_id != 3) return false;
    if (map->encoding_id == 1) return true;
    const FT_Long format = FT_Get_CMap_Format(map);
    return map->encoding_id == 10 && (format == 12 || format == 13);
}

}  // namespace

struct CharMaps::Library {
    FT_Library ft = nullptr;
    ~Library() {
        if (ft) FT_Done_FreeType(ft);
    }
};

CharMaps::CharMaps() : lib_(std::make_unique<Library>()) {
    // If FreeType cannot start, ft stays null and each coverage test answers false.
    if (FT_Init_FreeType(&lib_->ft) != 0) lib_->ft = nullptr;
}

CharMaps::~CharMaps() = default;

// FreeType reads from bytes without copying them, so they must stay mapped until FT_Done_Face.
bool CharMaps::face_covers_char(char32_t c, uint32_t face_index, std::span<const uint8_t> bytes) const {
    FT_Face face = nullptr;
    if (!lib_->ft || bytes.empty() ||
        FT_New_Memory_Face(lib_->ft, bytes.data(), FT_Long(bytes.size()), FT_Long(face_index), &face) != 0) {
        return false;
    }
    bool found = false;
    for (FT_Int i = 0; i < face->num_charmaps && !found; ++i) {
        FT_CharMap map = face->charmaps[i];
        // Glyph index 0 is the missing glyph. A map that FreeType will not select counts as
        // lacking the character, and the next map is tried.
        found = unicode_char_map(map) && FT_Set_Charmap(face, map) == 0 && FT_Get_Char_Index(face, FT_ULong(c)) != 0;
    }
    FT_Done_Face(face);
    return found;
}

// The first variable with a non-empty, valid UTF-8 value decides alone: LC_ALL=en_US.UTF-8 with
// LANG=ja_JP.UTF-8 gives no preference.
std::optional<std::string> preferred_family(const Getenv& getenv) {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(name);
        if (value && *value && core::utf8_lossy(std::string_view(value)) == value) {
            locale = core::ascii_lower(value);
            break;
        }
    }
    if (locale.size() < 2) return std::nullopt;
    if (locale.starts_with("ja")) return "Noto Sans CJK JP";
    if (locale.starts_with("ko")) return "Noto Sans CJK KR";
    // Must come before the plain "zh" test, which would also match these. The locale is in lower
    // case by now, so zh_TW.UTF-8 arrives as zh_tw.utf-8.
    if (locale.starts_with("zh_tw") || locale.starts_with("zh_hk")) return "Noto Sans CJK TC";
    if (locale.starts_with("zh")) return "Noto Sans CJK SC";
    return std::nullopt;
}

std::vector<size_t> candidate_order(const std::vector<FaceInfo>& faces, const std::optional<std::string>& preferred) {
    std::vector<size_t> order;
    std::vector<bool> taken(faces.size());
    const auto take = [&](size_t i) {
        taken[i] = true;
        order.push_back(i);
    };
    std::vector<std::string_view> families;
    // A preferred family that is also listed is visited twice; taken keeps its faces from being
    // added again.
    if (preferred) families.push_back(*preferred);
    families.insert(families.end(), std::begin(listed_families), std::end(listed_families));
    for (const std::string_view family : families) {
        for (size_t i = 0; i < faces.size(); ++i) {
            const FaceInfo& f = faces[i];
            if (!taken[i] && f.upright && f.weight == 400 && f.normal_stretch &&
                std::ranges::find(f.families, family) != f.families.end()) {
                take(i);
            }
        }
    }
    size_t others = 0;
    // Only faces added here count towards the limit: after 5 listed faces the order can hold up to
    // 406. Width is not checked, so condensed faces qualify.
    for (size_t i = 0; i < faces.size() && others < other_faces_limit; ++i) {
        const FaceInfo& f = faces[i];
        if (!taken[i] && f.upright && !f.monospaced && f.weight <= 500) {
            take(i);
            ++others;
        }
    }
    return order;
}

SystemFonts::SystemFonts(Sources sources) : sources_(std::move(sources)) {}
SystemFonts::SystemFonts(SystemFonts&&) noexcept = default;
SystemFonts& SystemFonts::operator=(SystemFonts&&) noexcept = default;
SystemFonts::~SystemFonts() = default;

void SystemFonts::build() {
    built_ = true;
    database_ = list_faces(sources_);
    candidates_ = candidate_order(database_, preferred_family(sources_.getenv));
    misses_ = 0;
    char_maps_ = std::make_unique<CharMaps>();
}

// Needs build to have run, since char_maps_ is null before that. The file is mapped and parsed
// anew on each call.
bool SystemFonts::covers(const FaceInfo& face, char32_t c) const {
    const MappedFile file(face.path);
    return char_maps_->face_covers_char(c, face.index, file.bytes());
}

std::optional<ui::FontFile> SystemFonts::discover(char32_t c) {
    if (!built_) build();
    // Misses count calls, not distinct characters, and a success does not reset them. After 24,
    // even a character that some face has gets no answer.
    if (misses_ >= miss_limit) return std::nullopt;
    for (const size_t i : candidates_) {
        const FaceInfo& face = database_[i];
        if (!covers(face, c)) continue;
        std::optional<std::vector<uint8_t>> bytes = read_file(face.path);
        if (!bytes) return std::nullopt;
        return ui::FontFile{std::move(*bytes), face.index};
    }
    ++misses_;
    return std::nullopt;
}

ui::FontFallback fallback(Sources sources) {
    // The closure owns the SystemFonts, so the database lives as long as the fallback; mutable is
    // needed because discover changes it.
    return [fonts = SystemFonts(std::move(sources))](char32_t c) mutable { return fonts.discover(c); };
}

}  // namespace kwz::host::system_fonts
