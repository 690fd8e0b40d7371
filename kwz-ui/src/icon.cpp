/*
 * Turns small SVG-style path texts into square 8-bit coverage masks and blends them onto a canvas
 * in a given colour. A draw rounds the size to whole pixels and looks for a cached mask; on a miss
 * the paths are flattened into scaled polylines, stroked and optionally filled into one float
 * mask, and stored as bytes. Stroke and fill both keep the larger coverage per pixel. The cache
 * passed in by the caller is the state that lasts between draws.
 */
#include "kwz-ui/src/icon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kwz-ui/src/pixel_math.h"

namespace kwz::ui {

// Null means the mask has not been made yet, which draw() answers by rasterising. Otherwise the
// pointer leads into the cache itself, not to a copy.
const std::vector<uint8_t>* IconCache::find(const Key& key) const {
    const auto it = masks_.find(key);
    return it == masks_.end() ? nullptr : &it->second;
}

// A mask already stored under the key is replaced. The returned reference is the stored vector, so
// the caller needs no second lookup.
const std::vector<uint8_t>& IconCache::insert(const Key& key, std::vector<uint8_t> mask) {
    return masks_.insert_or_assign(key, std::move(mask)).first->second;
}

namespace icon {
namespace {

constexpr float two_pi = 2 * std::numbers::pi_v<float>;

// A tab or carriage return is not a separator; between commands it ends the parsing in run().
bool is_separator(char c) { return c == ' ' || c == '\n' || c == ','; }
bool starts_number(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'; }

void skip_separators(PathCursor& cur) {
    while (cur.pos < cur.text.size() && is_separator(cur.text[cur.pos])) ++cur.pos;
}

// A flag is exactly one character, so packed flags such as "01" read as false and then true, where
// parse_number() would take both digits as one number. At the end of the text the flag is false.
bool read_flag(PathCursor& cur) {
    skip_separators(cur);
    if (cur.pos >= cur.text.size()) return false;
    return cur.text[cur.pos++] == '1';
}

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, float k) { return {a.x * k, a.y * k}; }

// Flattening state of one path text.
class Flattener {
public:
    // Lines are appended to `out` without clearing it, which lets rasterise() gather several paths
    // in one list.
    Flattener(std::string_view text, float scale, std::vector<Polyline>& out) : cur_{text}, scale_(scale), out_(out) {}

    // Each pass handles one command with its operands. "M1 1 5 5 9 9" becomes a move to (1,1) and
    // lines to (5,5) and (9,9).
    void run() {
        char cmd = 0;
        for (;;) {
            skip_separators(cur_);
            if (cur_.pos >= cur_.text.size()) break;
            const char c = cur_.text[cur_.pos];
            if (std::string_view("MLHVCSQTAZmlhvcsqtaz").find(c) != std::string_view::npos) {
                cmd = c;
                ++cur_.pos;
            } else if (starts_number(c) && cmd != 'Z' && cmd != 'z') {
                // A number repeats the last command; after a move it draws lines.
                if (cmd == 0) {
                    cmd = 'M';
                } else if (cmd == 'M' || cmd == 'm') {
                    // The case is kept, so numbers after a relative move draw relative lines.
                    cmd = cmd == 'M' ? 'L' : 'l';
                }
            } else {
                // Anything unexpected stops the parsing but keeps what was drawn so far. A number
                // after Z ends here too: Z reads no operands, so repeating it would never move the
                // cursor.
                break;
            }
            command(cmd);
        }
        finish_open();
    }

private:
    // Scaling happens as coordinates are read, so all later geometry is in pixels. Arc angles and
    // flags are read without it.
    float number() { return parse_number(cur_) * scale_; }
    Point point(bool relative) {
        // Separate statements make sure x is read before y, since both advance the same cursor.
        const float x = number();
        const float y = number();
        return relative ? Point{x, y} + pos_ : Point{x, y};
    }

    void append(Point p) {
        // After Z the line is empty, so a following draw command has to start its new line at the
        // current point.
        if (line_.points.empty()) line_.points.push_back(pos_);
        line_.points.push_back(p);
        pos_ = p;
    }

    void finish_open() {
        // A move with nothing drawn after it has one point and is dropped.
        if (line_.points.size() >= 2) out_.push_back(Polyline{std::move(line_.points), false});
        line_ = {};
    }

    void command(char cmd) {
        // ASCII lower-case letters lie 32 above the capitals, so 'm' (109) becomes 'M' (77).
        const bool rel = cmd >= 'a';
        const char upper = char(rel ? cmd - 32 : cmd);
        switch (upper) {
            case 'M':
                finish_open();
                // A relative move is measured from the old position, because the right side is
                // evaluated before pos_ changes.
                pos_ = start_ = point(rel);
                line_.points.push_back(pos_);
                break;
            case 'L':
                append(point(rel));
                break;
            case 'H': {
                const float x = number();
                append({rel ? pos_.x + x : x, pos_.y});
                break;
            }
            case 'V': {
                const float y = number();
                append({pos_.x, rel ? pos_.y + y : y});
                break;
            }
            case 'C': {
                // pos_ stays put until the curve is appended, so all three relative points are
                // measured from the same start.
                const Point p1 = point(rel), p2 = point(rel), p3 = point(rel);
                cubic(p1, p2, p3);
                break;
            }
            case 'S': {
                // The last control point is mirrored through the current point: with pos_ (10,10)
                // and control_ (8,6) this gives (12,14). After any other command there is nothing
                // to mirror and the current point serves.
                const Point p1 = (prev_ == 'C' || prev_ == 'S') ? pos_ * 2 - control_ : pos_;
                const Point p2 = point(rel), p3 = point(rel);
                cubic(p1, p2, p3);
                break;
            }
            case 'Q': {
                const Point p1 = point(rel), p2 = point(rel);
                quadratic(p1, p2);
                break;
            }
            case 'T': {
                const Point p1 = (prev_ == 'Q' || prev_ == 'T') ? pos_ * 2 - control_ : pos_;
                quadratic(p1, point(rel));
                break;
            }
            case 'A':
                arc(rel);
                break;
            case 'Z':
                // A single point is kept here, unlike in finish_open(); stroke() turns it into a
                // round dot.
                if (!line_.points.empty()) out_.push_back(Polyline{std::move(line_.points), true});
                line_ = {};
                pos_ = start_;
                break;
        }
        // Set after the switch, because S and T need to see the command before them.
        prev_ = upper;
    }

    void cubic(Point p1, Point p2, Point p3) {
        // Copied first, since append() moves pos_ at each step. The loop starts at 1 because the
        // start point is already in the line or gets added by append().
        const Point p0 = pos_;
        for (int i = 1; i <= 14; ++i) {
            const float t = float(i) / 14, u = 1 - t;
            append(p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t));
        }
        control_ = p2;
    }

    void quadratic(Point p1, Point p2) {
        const Point p0 = pos_;
        for (int i = 1; i <= 10; ++i) {
            const float t = float(i) / 10, u = 1 - t;
            append(p0 * (u * u) + p1 * (2 * u * t) + p2 * (t * t));
        }
        // Storing a mirrored point here as well lets a run of T commands continue smoothly from
        // one another.
        control_ = p1;
    }

    // Endpoint-to-centre conversion of the SVG implementation notes, 28 pieces per turn.
    void arc(bool rel) {
        float rx = std::fabs(number()), ry = std::fabs(number());
        const float phi = parse_number(cur_) * std::numbers::pi_v<float> / 180;
        const bool large = read_flag(cur_), sweep = read_flag(cur_);
        const Point end = point(rel);
        if (end.x == pos_.x && end.y == pos_.y) return;
        // Radii near zero give a straight line, which also avoids dividing by them below.
        if (rx < 1e-6f || ry < 1e-6f) {
            append(end);
            return;
        }
        const float cphi = std::cos(phi), sphi = std::sin(phi);
        const float hx = (pos_.x - end.x) / 2, hy = (pos_.y - end.y) / 2;
        const float x1 = cphi * hx + sphi * hy, y1 = -sphi * hx + cphi * hy;
        const float lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
        // Radii too small to span the endpoints are enlarged until they just do. Endpoints 10
        // apart with both radii 4 give lambda 25/16, a factor of 1.25 and radii of 5.
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        const float den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
        // The inner maximum stops rounding from putting a negative number under the root, as can
        // happen right after the radii were enlarged.
        float coef = std::fabs(den) < 1e-9f ? 0.0f : std::sqrt(std::max(0.0f, (rx * rx * ry * ry - den) / den));
        // Two ellipses fit the endpoints; the sign picks the centre that matches the flags.
        if (large == sweep) coef = -coef;
        const float cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
        const float cx = cphi * cxp - sphi * cyp + (pos_.x + end.x) / 2;
        const float cy = sphi * cxp + cphi * cyp + (pos_.y + end.y) / 2;
        const float ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
        const float vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
        const float theta1 = std::atan2(uy, ux);
        float delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        // atan2 gives the shorter turn, so the sweep flag may call for the other way round: -90
        // degrees with sweep set becomes 270.
        if (sweep && delta < 0) delta += two_pi;
        if (!sweep && delta > 0) delta -= two_pi;
        const int k = std::max(ceil_i32(std::fabs(delta) / (two_pi / 28)), 2);
        for (int j = 1; j <= k; ++j) {
            const float theta = theta1 + delta * float(j) / float(k);
            const float ct = std::cos(theta), st = std::sin(theta);
            append({cx + rx * cphi * ct - ry * sphi * st, cy + rx * sphi * ct + ry * cphi * st});
        }
    }

    PathCursor cur_;
    float scale_;
    std::vector<Polyline>& out_;
    Polyline line_;   // being built
    Point pos_;       // current point
    Point start_;     // start of the subpath
    Point control_;   // last Bézier control point, for S and T
    char prev_ = 0;   // previous command, upper case
};

// `hw` is half the line width in pixels. Coverage depends on the distance to the nearest point of
// a segment, which makes ends and joins round.
void stroke(const std::vector<Polyline>& lines, uint32_t n, float hw, std::vector<float>& mask) {
    const auto segment = [&](Point a, Point b) {
        const Span cols = clip_span(floor_i32(std::min(a.x, b.x) - hw - 1), ceil_i32(std::max(a.x, b.x) + hw + 1), n);
        const Span rows = clip_span(floor_i32(std::min(a.y, b.y) - hw - 1), ceil_i32(std::max(a.y, b.y) + hw + 1), n);
        const Point ab = b - a;
        const float len2 = ab.x * ab.x + ab.y * ab.y;
        for (uint32_t row = rows.lo; row < rows.hi; ++row) {
            for (uint32_t col = cols.lo; col < cols.hi; ++col) {
                const Point ap = Point{float(col) + 0.5f, float(row) + 0.5f} - a;
                // Clamping keeps the nearest point within the segment. A segment of no length is
                // treated as a dot, avoiding a division by zero.
                const float t = len2 < 1e-9f ? 0.0f : std::clamp((ap.x * ab.x + ap.y * ab.y) / len2, 0.0f, 1.0f);
                const Point off = ap - ab * t;
                // The edge fades over one pixel: with hw 1, a distance of 0.5 gives 1, 1.0 gives
                // 0.5 and 1.5 gives 0.
                const float cov = std::clamp(hw + 0.5f - std::sqrt(off.x * off.x + off.y * off.y), 0.0f, 1.0f);
                float& m = mask[size_t(row) * n + col];
                // Taking the maximum instead of a sum keeps overlapping segments from thickening
                // at their joins.
                m = std::max(m, cov);
            }
        }
    };
    for (const Polyline& line : lines) {
        const auto& p = line.points;
        for (size_t i = 0; i + 1 < p.size(); ++i) segment(p[i], p[i + 1]);
        if (line.closed && !p.empty()) segment(p.back(), p.front());
    }
}

// 4 x 4 samples per pixel, nonzero winding over every polyline taken as closed.
void fill(const std::vector<Polyline>& lines, uint32_t n, std::vector<float>& mask) {
    constexpr float offsets[4] = {0.125f, 0.375f, 0.625f, 0.875f};
    for (uint32_t row = 0; row < n; ++row) {
        for (uint32_t col = 0; col < n; ++col) {
            int inside = 0;
            for (const float oy : offsets) {
                const float y = float(row) + oy;
                for (const float ox : offsets) {
                    const float x = float(col) + ox;
                    int winding = 0;
                    for (const Polyline& line : lines) {
                        const auto& p = line.points;
                        for (size_t i = 0; i < p.size(); ++i) {
                            const Point p0 = p[i], p1 = p[(i + 1) % p.size()];
                            // Treating each edge as half open counts a shared corner once.
                            // Horizontal edges are skipped too, so the division below never has a
                            // zero divisor.
                            if ((y >= p0.y) == (y >= p1.y)) continue;
                            const float cross = p0.x + (y - p0.y) / (p1.y - p0.y) * (p1.x - p0.x);
                            // Edges to the right of the sample count +1 or -1 by direction; a
                            // total other than zero means inside.
                            if (x < cross) winding += p0.y < p1.y ? 1 : -1;
                        }
                    }
                    inside += winding != 0;
                }
            }
            float& m = mask[size_t(row) * n + col];
            // 0.0625 is one sixteenth, so 8 of 16 samples give 0.5.
            m = std::max(m, float(inside) * 0.0625f);
        }
    }
}

}  // namespace

// Reads a sign, digits and one dot, with no exponent. A second dot or a sign ends the number, so
// "1.5.5" reads as 1.5 and then 0.5. Without digits the result is 0.
float parse_number(PathCursor& cursor) {
    skip_separators(cursor);
    const std::string_view t = cursor.text;
    size_t p = cursor.pos;
    bool negative = false;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) negative = t[p++] == '-';
    float whole = 0, fraction = 0, factor = 0;
    bool dot = false;
    for (; p < t.size(); ++p) {
        const char c = t[p];
        if (c == '.' && !dot) {
            dot = true;
        } else if (c >= '0' && c <= '9') {
            const auto d = float(c - '0');
            if (!dot) {
                whole = whole * 10 + d;
            } else {
                // The factor runs 0.1, 0.01 and so on, so ".25" is 2 * 0.1 + 5 * 0.01.
                factor = factor == 0 ? 0.1f : factor * 0.1f;
                fraction += d * factor;
            }
        } else {
            break;
        }
    }
    cursor.pos = p;
    const float value = whole + fraction;
    return negative ? -value : value;
}

void flatten(std::string_view path, float scale, std::vector<Polyline>& out) { Flattener(path, scale, out).run(); }

std::vector<uint8_t> rasterise(uint8_t index, uint32_t n, bool filled) {
    // Paths are drawn on a 24-unit grid, so a 48-pixel icon has a scale of 2.
    const float s = float(n) / 24;
    std::vector<Polyline> lines;
    for (const std::string_view path : paths(index)) flatten(path, s, lines);
    std::vector<float> mask(size_t(n) * n, 0.0f);
    // The half width is one grid unit but at least 0.7 pixels, which keeps lines visible at small
    // sizes: at 12 pixels the scale is 0.5 and 0.7 is used.
    stroke(lines, n, std::max(s, 0.7f), mask);
    if (filled) fill(lines, n, mask);
    std::vector<uint8_t> bytes(mask.size());
    std::transform(mask.begin(), mask.end(), bytes.begin(),
                   [](float c) { return uint8_t(std::min(255, trunc_i32(std::max(0.0f, c * 255 + 0.5f)))); });
    return bytes;
}

void draw(IconCache& cache, Canvas& canvas, uint8_t index, float cx, float cy, float size, Rgba color, float opacity,
          bool filled) {
    if (index >= icon_count) return;
    // Size 15.6 becomes 16. Everything below uses the rounded and capped n, so an icon over the
    // cap is drawn smaller but still centred.
    const uint32_t n = std::min(core::sat_cast<uint32_t>(size + 0.5f), max_pixels);
    if (n == 0) return;
    // Colour and opacity are not part of the key, as they are applied when blending; one mask
    // serves them all.
    const IconCache::Key key{index, n, filled};
    const std::vector<uint8_t>* mask = cache.find(key);
    if (!mask) mask = &cache.insert(key, rasterise(index, n, filled));
    const float half = float(n) / 2;
    // The log receives the exact position, while the blend below moves to whole pixels: with cx 20
    // and n 15 the log holds 12.5 and the mask starts at 13.
    if (DrawLog* log = canvas.log()) log->icons.push_back({cx - half, cy - half, float(n), float(n)});
    canvas.blend_mask(trunc_i32(cx - half + 0.5f), trunc_i32(cy - half + 0.5f), int32_t(n), int32_t(n), *mask, color,
                      opacity);
}

}  // namespace icon
}  // namespace kwz::ui
