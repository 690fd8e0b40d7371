// Track and album loudness for automatic levelling.
#include <cmath>

#include "kwz-core/src/num.h"
#include "kwz-library/src/index/model.h"

namespace kwz::library {

std::optional<ItemLoudness> Library::loudness_of(uint32_t track_id) const {
    const Track* t = track(track_id);
    // A null track ends the lookup early, while a track without an album still goes on with its
    // own loudness alone.
    if (!t) return std::nullopt;
    const auto album = index.album_position_of(track_id);
    const std::optional<float> album_lufs = album ? album_loudness(*this, index.albums.at(*album).id) : std::nullopt;
    if (!t->track_loudness && !album_lufs) return std::nullopt;
    return ItemLoudness{t->track_loudness, album_lufs, std::nullopt, std::nullopt};
}

std::optional<float> album_loudness(const Library& library, uint32_t album_id) {
    const Album* album = library.index.album(album_id);
    if (!album) return std::nullopt;
    std::vector<const Track*> members;
    for (const uint32_t id : album->track_ids)
        if (const Track* t = library.track(id)) members.push_back(t);
    for (const Track* t : members)
        if (t->album_loudness) return t->album_loudness;
    // The duration-weighted mean of the tracks' energy.
    double energy = 0;
    int64_t weight = 0;
    for (const Track* t : members) {
        if (!t->track_loudness) return std::nullopt;
        const double lufs = *t->track_loudness;
        // A track whose loudness is infinite or not a number adds neither energy nor weight.
        if (!std::isfinite(lufs)) continue;
        const int64_t w = std::max<int64_t>(t->duration, 1);
        // The mean is taken over energy, not over LUFS: two tracks of equal length at -10 and -20
        // give about -12.6, not -15.
        energy += static_cast<double>(w) * std::pow(10.0, (lufs + 0.691) / 10.0);
        weight = core::sat_add(weight, w);
    }
    // The weight stays 0 without members or without a finite loudness, and the division below
    // would then be by zero.
    if (weight < 1) return std::nullopt;
    return static_cast<float>(10.0 * std::log10(energy / static_cast<double>(weight)) - 0.691);
}

}  // namespace kwz::library
