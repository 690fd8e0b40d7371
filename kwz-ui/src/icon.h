#pragma once
// The built-in icons: path texts flattened to polylines, stroked (and optionally filled) into
// a coverage mask per icon, pixel size and fill flag, kept in a cache and blended in a colour.
#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "kwz-ui/src/gfx.h"
#include "kwz-ui/src/icon_data.h"

namespace kwz::ui {

// Masks by (icon, pixel size, filled); entries are only ever added. Owned by the UI record.
class IconCache {
public:
    using Key = std::tuple<uint8_t, uint32_t, bool>;
    const std::vector<uint8_t>* find(const Key& key) const;
    const std::vector<uint8_t>& insert(const Key& key, std::vector<uint8_t> mask);
    size_t size() const { return masks_.size(); }

private:
    std::map<Key, std::vector<uint8_t>> masks_;
};

namespace icon {

// Masks larger than this many pixels a side are drawn at this size.
inline constexpr uint32_t max_pixels = 1024;

// Draws the icon centred on (cx, cy) in a square of size pixels (rounded); indices past the
// table draw nothing.
void draw(IconCache& cache, Canvas& canvas, uint8_t index, float cx, float cy, float size, Rgba color,
          float opacity, bool filled);

// A position in a path text.
struct PathCursor {
    std::string_view text;
    size_t pos = 0;
};
// One number of path data (separators skipped first); 0 without moving when none is there.
float parse_number(PathCursor& cursor);

struct Point {
    float x = 0, y = 0;
};
struct Polyline {
    std::vector<Point> points;
    bool closed = false;
};
// Appends the polylines of one path text, coordinates multiplied by scale.
void flatten(std::string_view path, float scale, std::vector<Polyline>& out);
// The n x n coverage mask of an icon (0 = no ink, 255 = full).
std::vector<uint8_t> rasterise(uint8_t index, uint32_t n, bool filled);

}  // namespace icon
}  // namespace kwz::ui
