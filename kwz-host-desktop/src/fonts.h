#pragma once
// System font discovery: the fallback the interface's font set asks for characters its own
// faces lack. The installed fonts are listed through fontconfig on first use, ordered so the
// user's language and well-known wide-coverage families come first, and each character is
// answered with the first face whose character map has it.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-ui/src/font.h"

namespace kwz::host::system_fonts {

// One face of the font database.
struct FaceInfo {
    std::vector<std::string> families;
    bool upright = true;
    int weight = 400;  // OpenType scale
    bool normal_stretch = true;
    bool monospaced = false;
    std::string path;
    uint32_t index = 0;  // face within a collection file
};

using Getenv = std::function<const char*(const char* name)>;

// Where fonts come from. The defaults are the system's: fontconfig's own configuration plus
// the extra folders below, and the process environment.
struct Sources {
    bool system_config = true;
    std::vector<std::string> folders = {"/run/host/fonts", "/run/host/user-fonts", "/usr/share/fonts",
                                        "/usr/local/share/fonts"};
    Getenv getenv = [](const char* name) -> const char* { return std::getenv(name); };
};

// Reads the character maps of font files (one FreeType instance, main thread only).
class CharMaps {
public:
    CharMaps();
    ~CharMaps();
    CharMaps(const CharMaps&) = delete;
    CharMaps& operator=(const CharMaps&) = delete;

    // Whether the face's Unicode character maps give c a glyph; false for bytes that do not
    // parse.
    bool face_covers_char(char32_t c, uint32_t face_index, std::span<const uint8_t> bytes) const;

private:
    struct Library;
    std::unique_ptr<Library> lib_;
};

// After this many characters no face had, the fallback stops looking.
inline constexpr uint32_t miss_limit = 24;

// The fallback's state: the database and candidate order are fixed on the first call.
class SystemFonts {
public:
    explicit SystemFonts(Sources sources = {});
    SystemFonts(SystemFonts&&) noexcept;
    SystemFonts& operator=(SystemFonts&&) noexcept;
    ~SystemFonts();

    // The font file and face index of the first candidate that has c, or nothing.
    std::optional<ui::FontFile> discover(char32_t c);

    const std::vector<FaceInfo>& database() const { return database_; }
    const std::vector<size_t>& candidates() const { return candidates_; }  // indices into database()
    uint32_t misses() const { return misses_; }

private:
    void build();
    bool covers(const FaceInfo& face, char32_t c) const;

    Sources sources_;
    bool built_ = false;
    std::vector<FaceInfo> database_;
    std::vector<size_t> candidates_;
    uint32_t misses_ = 0;
    std::unique_ptr<CharMaps> char_maps_;
};

// What the host installs with FontSet::set_fallback.
ui::FontFallback fallback(Sources sources = {});

// The family preferred for the user's language (LC_ALL, LC_MESSAGES, LANG), if any.
std::optional<std::string> preferred_family(const Getenv& getenv);
// Candidate faces in the order they are tried: listed families first (the preferred one
// ahead of them), then other upright proportional faces up to weight 500.
std::vector<size_t> candidate_order(const std::vector<FaceInfo>& faces, const std::optional<std::string>& preferred);

}  // namespace kwz::host::system_fonts
