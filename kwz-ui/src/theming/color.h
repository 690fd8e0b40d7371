#pragma once
// Colour texts as style sheets write them, and the two measures the theming code decides
// with: OKLab lightness and the contrast ratio of two colours. All in single precision.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kwz-ui/src/gfx.h"

namespace kwz::ui::theming::color {

// "#" with 3, 4, 6 or 8 hex digits, one of 24 names, or rgb(), rgba(), hsl(), hsla(),
// oklch() or oklab(); a trailing "!important" and ASCII letter case do not matter.
std::optional<Rgba> parse(std::string_view text);
// A bare hue number and two percentages ("210 40% 96%"), as some design systems store colours.
std::optional<Rgba> parse_hsl_triplet(std::string_view text);

// OKLab lightness: 0 for black, about 1 for white; alpha plays no part.
float to_oklab(Rgba c);
// The WCAG 2.0 contrast ratio, 1 to 21; alpha plays no part.
float contrast_ratio(Rgba a, Rgba b);
// `preferred` where it reads on `background` (4.5:1), else whichever of the two reads better.
Rgba readable_on(Rgba background, Rgba preferred, Rgba other);

// "#rrggbb", with "aa" appended only when alpha is below 255.
std::string to_text(Rgba c);
// Red, green and blue moved from a toward b by t (each rounded, half away from zero, and
// limited to 0..255); alpha stays a's.
Rgba mix(Rgba a, Rgba b, float t);

// The arguments of a colour function: commas, white space and "/" all separate.
std::vector<std::string_view> split_args(std::string_view args);
// A number, a percentage of `scale`, or "none" (0).
std::optional<float> parse_component(std::string_view text, float scale);
// A hue in degrees: "deg", "turn", "rad", a percentage of a turn, or a plain number.
std::optional<float> parse_angle(std::string_view text);
// Channel values 0..255, neither clamped nor rounded.
std::array<float, 3> hsl_to_rgb(float hue, float saturation, float lightness);
std::array<float, 3> oklch_to_rgb(float lightness, float chroma, float hue);

// A decimal number (sign, digits, fraction, exponent) that is finite in single precision;
// the words for infinity and not-a-number and hexadecimal forms are refused.
std::optional<float> decimal(std::string_view text);
// A channel value limited to 0..255 and rounded half away from zero; not a number gives 0.
uint8_t channel(float value);
// Removes a trailing "!important" as often as it repeats, trimming around it.
std::string_view strip_important(std::string_view text);

}  // namespace kwz::ui::theming::color
