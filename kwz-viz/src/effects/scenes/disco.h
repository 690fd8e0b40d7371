#pragma once
// Inside the Disco ball: the floor's tiles, the facets that throw spots and the beams' length.
#include <cstdint>

namespace kwz::viz::disco {

// Tile j of floor row i: columns [x0, x1) and rows [y0, y1), clipped to the buffer.
struct FloorTile {
    int64_t x0, x1, y0, y1;
};
FloorTile floor_tile(int i, int j, uint64_t w, uint64_t h);

// Whether a facet (14 x column + row) ever throws a light spot: fixed per facet.
bool casts_spot(uint32_t facet);

// Two-pixel steps along a beam of a buffer h rows high; none when trunc(1.4 h) < 2.
int64_t beam_steps(float h);

}  // namespace kwz::viz::disco
