/*
 * Turns colour texts into Rgba values and back, and measures, compares and blends colours. parse
 * tries hex digits, then the names, then the function forms, which split their arguments, read
 * each as a float and convert to float channels that are limited and rounded last. A text that
 * cannot be read gives an empty optional, not a default colour. The measures go the other way,
 * from 8-bit channels to linear light. Nothing here keeps mutable state, so calls need no order
 * among themselves.
 */
#include "kwz-ui/src/theming/color.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kwz-core/src/text.h"
#include "kwz-ui/src/theming/words.h"

namespace kwz::ui::theming::color {
namespace {

// parse compares these keys with lower-cased text, so a new key must be lower case to be found.
// Values are 0xrrggbb without alpha.
constexpr std::pair<std::string_view, uint32_t> names[] = {
    {"white", 0xffffff}, {"black", 0x000000}, {"red", 0xff0000},    {"green", 0x008000},
    {"blue", 0x0000ff},  {"orange", 0xffa500}, {"pink", 0xffc0cb},  {"gold", 0xffd700},
    {"yellow", 0xffff00}, {"cyan", 0x00ffff}, {"aqua", 0x00ffff},   {"magenta", 0xff00ff},
    {"fuchsia", 0xff00ff}, {"purple", 0x800080}, {"indigo", 0x4b0082}, {"crimson", 0xdc143c},
    {"gray", 0x808080},  {"grey", 0x808080},  {"silver", 0xc0c0c0}, {"lime", 0x00ff00},
    {"navy", 0x000080},  {"teal", 0x008080},  {"violet", 0xee82ee},
};

// Accepts lower-case letters only, because parse lower-cases its text first; -1 marks a character
// that is no digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The length is checked before the loop because d holds eight digits. A short form doubles each
// digit, which equals multiplying by 17: "f80" is 15, 8, 0 and gives 255, 136, 0. A long form
// joins digit pairs, so "80" gives 8 << 4 | 0 = 128. Empty text and lengths such as 5 or 7 end in
// the default case.
std::optional<Rgba> parse_hex(std::string_view digits) {
    std::array<uint8_t, 8> d{};
    if (digits.size() > d.size()) return std::nullopt;
    for (size_t i = 0; i < digits.size(); ++i) {
        const int v = hex_digit(digits[i]);
        if (v < 0) return std::nullopt;
        d[i] = uint8_t(v);
    }
    switch (digits.size()) {
        case 3:
        case 4:
            return Rgba::from_rgba(d[0] * 17, d[1] * 17, d[2] * 17, digits.size() == 4 ? d[3] * 17 : 255);
        case 6:
        case 8:
            return Rgba::from_rgba(d[0] << 4 | d[1], d[2] << 4 | d[3], d[4] << 4 | d[5],
                                   digits.size() == 8 ? d[6] << 4 | d[7] : 255);
        default:
            return std::nullopt;
    }
}

float clamp01(float v) { return v >= 0 ? std::min(v, 1.0f) : 0.0f; }  // not a number gives 0

// Colour channels stay unrounded floats until here. Values outside the range are absorbed too:
// 300, -5, 0 becomes 255, 0, 0.
Rgba from_channels(const std::array<float, 3>& rgb, uint8_t alpha) {
    return Rgba::from_rgba(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), alpha);
}

std::optional<Rgba> parse_function(std::string_view text) {
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    const std::string_view name = text.substr(0, open);
    const auto args = split_args(text.substr(open + 1, close - open - 1));
    if (args.size() < 3) return std::nullopt;
    uint8_t alpha = 255;
    if (args.size() > 3) {
        // Alpha is a fraction of 1, so "50%" and "0.5" both become 127.5 and round to 128.
        const auto a = parse_component(args[3], 1);
        if (!a) return std::nullopt;
        alpha = channel(*a * 255);
    }
    if (name == "rgb" || name == "rgba") {
        std::array<float, 3> rgb{};
        for (size_t i = 0; i < 3; ++i) {
            // A percentage refers to 255 here, so "20%" is 51, while a plain number is the channel
            // value itself.
            const auto c = parse_component(args[i], 255);
            if (!c) return std::nullopt;
            rgb[i] = *c;
        }
        return from_channels(rgb, alpha);
    }
    if (name == "hsl" || name == "hsla") {
        const auto h = parse_angle(args[0]);
        const auto s = parse_component(args[1], 1), l = parse_component(args[2], 1);
        if (!h || !s || !l) return std::nullopt;
        // The conversion formulas assume saturation and lightness in 0..1, hence the limits; the
        // hue needs none because hsl_to_rgb wraps it.
        return from_channels(hsl_to_rgb(*h, clamp01(*s), clamp01(*l)), alpha);
    }
    if (name == "oklch") {
        // A chroma percentage refers to 0.4, so "50%" means 0.2.
        const auto l = parse_component(args[0], 1), c = parse_component(args[1], 0.4f);
        const auto h = parse_angle(args[2]);
        if (!l || !c || !h) return std::nullopt;
        return from_channels(oklch_to_rgb(*l, *c, *h), alpha);
    }
    if (name == "oklab") {
        const auto l = parse_component(args[0], 1), a = parse_component(args[1], 0.4f),
                   b = parse_component(args[2], 0.4f);
        if (!l || !a || !b) return std::nullopt;
        // The two axes become chroma and hue so that one conversion serves both notations. atan2
        // yields radians, and 57.29578 makes them the degrees oklch_to_rgb expects.
        const float chroma = std::sqrt(*a * *a + *b * *b);
        return from_channels(oklch_to_rgb(*l, chroma, std::atan2(*b, *a) * 57.29578f), alpha);
    }
    return std::nullopt;
}

// sRGB channel to linear light, with the threshold each measure is defined with.
float linear(uint8_t c, float threshold) {
    const float v = float(c) / 255.0f;
    return v <= threshold ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The threshold differs from the one in to_oklab, but no 8-bit channel falls between the two:
// 10/255 is about 0.0392 and 11/255 about 0.0431.
float luminance(Rgba c) {
    return 0.2126f * linear(c.r(), 0.03928f) + 0.7152f * linear(c.g(), 0.03928f) + 0.0722f * linear(c.b(), 0.03928f);
}

// Cuts by length without comparing, so callers test ends_with first.
std::string_view strip_suffix(std::string_view text, std::string_view suffix) {
    return text.substr(0, text.size() - suffix.size());
}

}  // namespace

// Finiteness is tested after narrowing to float, so "1e39", which a double could hold, is refused.
std::optional<float> decimal(std::string_view text) {
    const auto v = core::parse_decimal(text);
    if (!v || !std::isfinite(float(*v))) return std::nullopt;
    return float(*v);
}

uint8_t channel(float value) {
    // The negated test also catches not-a-number. Both limits must precede the cast, since
    // converting an out-of-range float to uint8_t is undefined.
    if (!(value > 0)) return 0;
    if (value >= 255) return 255;
    return uint8_t(std::round(value));
}

std::string_view strip_important(std::string_view text) {
    text = core::trim_unicode(text);
    while (text.ends_with("!important")) text = core::trim_unicode(strip_suffix(text, "!important"));
    return text;
}

std::optional<Rgba> parse(std::string_view raw) {
    const std::string text = core::ascii_lower(strip_important(raw));
    if (text.starts_with('#')) return parse_hex(std::string_view(text).substr(1));
    for (const auto& [name, rgb] : names)
        if (text == name) return Rgba::from_rgb_hex(rgb);
    // The table has no alpha, so this name needs its own case.
    if (text == "transparent") return Rgba{};
    return parse_function(text);
}

// Both percent signs are required, so three bare numbers are not taken for a colour. "210 40% 96%"
// reads as 210, 0.4 and 0.96 and ends as 241, 245, 249.
std::optional<Rgba> parse_hsl_triplet(std::string_view text) {
    const auto args = split_args(core::trim_unicode(text));
    if (args.size() != 3 || !args[1].ends_with('%') || !args[2].ends_with('%')) return std::nullopt;
    const auto h = decimal(args[0]);
    const auto s = parse_component(args[1], 1), l = parse_component(args[2], 1);
    if (!h || !s || !l) return std::nullopt;
    return from_channels(hsl_to_rgb(*h, clamp01(*s), clamp01(*l)), 255);
}

std::vector<std::string_view> split_args(std::string_view args) {
    return split(args, [](char32_t c) { return c == ',' || c == '/' || white_space(c); });
}

// Only percentages are scaled and nothing is limited: with scale 255, "50%" gives 127.5 and "300"
// stays 300. Callers do the clamping.
std::optional<float> parse_component(std::string_view raw, float scale) {
    const std::string_view text = core::trim_unicode(raw);
    if (text == "none") return 0.0f;
    if (text.ends_with('%')) {
        const auto v = decimal(strip_suffix(text, "%"));
        if (!v) return std::nullopt;
        return scale * (*v / 100.0f);
    }
    return decimal(text);
}

std::optional<float> parse_angle(std::string_view raw) {
    const std::string_view text = core::trim_unicode(raw);
    constexpr std::pair<std::string_view, float> units[] = {
        {"deg", 1.0f}, {"turn", 360.0f}, {"rad", 180.0f / 3.14159265f}};
    for (const auto& [unit, factor] : units) {
        // The first matching unit decides alone. "0.5turn" gives 180; "100grad" ends with "rad",
        // and the "100g" left over is no number, so the result is none.
        if (!text.ends_with(unit)) continue;
        const auto v = decimal(strip_suffix(text, unit));
        // A huge count of turns or radians overflows as degrees: refused like "infdeg".
        if (!v || !std::isfinite(*v * factor)) return std::nullopt;
        return *v * factor;
    }
    return parse_component(text, 360);
}

std::array<float, 3> hsl_to_rgb(float hue, float s, float l) {
    // The remainder of a hue that is not a finite number is not a number: never let it
    // reach the sector's integer conversion.
    if (!std::isfinite(hue)) hue = 0;
    // The inner remainder keeps the sign, so 360 is added: -30 becomes 330 and sector 5.5. The
    // outer remainder brings 360 back to 0, which keeps the sector below 6.
    const float h = std::fmod(std::fmod(hue, 360.0f) + 360.0f, 360.0f) / 60.0f;
    // c is the distance between the largest and smallest channel, x the middle channel's height
    // above the smallest, and m the smallest itself, added to all three at the end.
    const float c = (1 - std::fabs(2 * l - 1)) * s;
    const float x = c * (1 - std::fabs(std::fmod(h, 2.0f) - 1));
    const float m = l - c / 2;
    std::array<float, 3> rgb;
    switch (int(h)) {
        case 0: rgb = {c, x, 0}; break;
        case 1: rgb = {x, c, 0}; break;
        case 2: rgb = {0, c, x}; break;
        case 3: rgb = {0, x, c}; break;
        case 4: rgb = {x, 0, c}; break;
        default: rgb = {c, 0, x}; break;
    }
    for (float& v : rgb) v = (v + m) * 255.0f;
    return rgb;
}

std::array<float, 3> oklch_to_rgb(float lightness, float chroma, float hue) {
    const float a = chroma * std::cos(hue * 0.017453292f), b = chroma * std::sin(hue * 0.017453292f);
    const float l_ = lightness + 0.39633778f * a + 0.21580376f * b;
    const float m_ = lightness - 0.105561346f * a - 0.06385417f * b;
    const float s_ = lightness - 0.08948418f * a - 1.2914855f * b;
    // Cubing undoes the cube roots that to_oklab takes, giving linear cone-like responses for the
    // matrix to turn into linear RGB.
    const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    std::array<float, 3> rgb = {
        4.0767417f * l - 3.3077116f * m + 0.23096994f * s,
        -1.268438f * l + 2.6097574f * m - 0.3413194f * s,
        -0.004196086f * l - 0.7034186f * m + 1.7076147f * s,
    };
    for (float& v : rgb) {
        v = clamp01(v);  // out of gamut: clipped channel by channel in linear light
        // Encodes linear light as sRGB: a straight line near black, a power curve above it. Since
        // v is in 0..1 by now, the result stays in 0..255.
        v = (v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f) * 255.0f;
    }
    return rgb;
}

// Only the lightness row is computed. For a grey the three roots are nearly equal, so the result
// is close to the cube root of its linear light: #808080 has about 0.216 and gives about 0.60.
float to_oklab(Rgba c) {
    const float r = linear(c.r(), 0.04045f), g = linear(c.g(), 0.04045f), b = linear(c.b(), 0.04045f);
    const float l = std::cbrt(0.41222146f * r + 0.53633255f * g + 0.051445995f * b);
    const float m = std::cbrt(0.2119035f * r + 0.6806995f * g + 0.10739696f * b);
    const float s = std::cbrt(0.08830246f * r + 0.28171885f * g + 0.6299787f * b);
    return 0.21045426f * l + 0.7936178f * m - 0.0040720468f * s;
}

// Taking the larger luminance as numerator makes the argument order irrelevant. The 0.05 keeps the
// divisor above zero; white on black gives 1.05 / 0.05 = 21.
float contrast_ratio(Rgba a, Rgba b) {
    const float la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

// A preferred colour at 5:1 stays even if the other reaches 12:1, and a tie keeps it too. The
// result can still be below 4.5 when neither colour reaches it.
Rgba readable_on(Rgba background, Rgba preferred, Rgba other) {
    const float mine = contrast_ratio(preferred, background);
    return mine >= 4.5f || mine >= contrast_ratio(other, background) ? preferred : other;
}

std::string to_text(Rgba c) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "#";
    const auto put = [&](uint8_t v) { out += digits[v >> 4], out += digits[v & 15]; };
    put(c.r()), put(c.g()), put(c.b());
    if (c.a() < 255) put(c.a());
    return out;
}

// t is not limited, so a value outside 0..1 extrapolates and channel cuts the result off. From 10
// toward 20 by 0.25 is 12.5, which rounds to 13.
Rgba mix(Rgba a, Rgba b, float t) {
    const auto one = [t](uint8_t x, uint8_t y) { return channel((float(y) - float(x)) * t + float(x)); };
    return Rgba::from_rgba(one(a.r(), b.r()), one(a.g(), b.g()), one(a.b(), b.b()), a.a());
}

}  // namespace kwz::ui::theming::color
