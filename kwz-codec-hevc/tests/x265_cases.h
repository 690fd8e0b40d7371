/*
 * Tables of encoder settings that tests turn into HEVC streams: a row's strings go to ffmpeg and
 * x265 as they stand, and the wavefront test also searches the parameters for "wpp=1" to decide
 * whether helper threads must have been offered work. Editing a row can therefore change both the
 * stream and what is expected of it.
 */
#pragma once
// The x265 streams every HEVC decoder form is checked on: each made from an ffmpeg lavfi
// source with the given x265 parameters.
#include <ostream>
#include <vector>

namespace kwz::hevc::test {

// Holds bare pointers, so rows need strings that outlive the tables, as literals do. Rows are
// filled by position, so the member order must match them.
struct X265Case {
    const char* name;
    const char* params;
    int frames;
    const char* source;
    const char* pix_fmt;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
inline void PrintTo(const X265Case& c, std::ostream* os) { *os << c.name; }

inline constexpr const char* small = "testsrc2=size=128x96:rate=25";
// Brightness rises over the first 10 frames, which gives weighted prediction something to model.
inline constexpr const char* fade = "testsrc2=size=128x96:rate=25,fade=in:0:10";

// A vector that owns heap memory cannot be a constexpr variable, hence inline const. The 122x70
// source is no multiple of 8, so the coded picture is larger than the shown one and has to be
// cropped.
inline const std::vector<X265Case> x265_cases = {
    X265Case{"intra", "keyint=1", 3, small, "yuv420p"},
    X265Case{"intra_main10_ctu16_wpp", "keyint=1:ctu=16:wpp=1", 3, small, "yuv420p10le"},
    X265Case{"intra_tools", "keyint=1:ctu=64:tskip=1:signhide=0:aq-mode=2:qg-size=8:cbqpoffs=3:crqpoffs=-4", 3, small,
             "yuv420p"},
    X265Case{"intra_scaling_lists_cip", "keyint=1:scaling-list=default:constrained-intra=1:strong-intra-smoothing=0", 3,
             small, "yuv420p"},
    X265Case{"lossless", "lossless=1:bframes=2", 5, small, "yuv420p"},
    X265Case{"slices", "keyint=1:slices=3", 2, "testsrc2=size=352x288:rate=25", "yuv420p"},
    X265Case{"b_pyramid_refs", "bframes=4:b-pyramid=1:ref=4", 12, small, "yuv420p"},
    X265Case{"rect_amp_no_tmvp_merge5", "bframes=3:rect=1:amp=1:tmvp=0:max-merge=5", 8, small, "yuv420p"},
    X265Case{"weighted", "bframes=3:weightp=1:weightb=1", 10, fade, "yuv420p"},
    X265Case{"weighted_main10", "bframes=2:weightp=1:rect=1", 8, fade, "yuv420p10le"},
    X265Case{"open_gop_rasl", "keyint=5:min-keyint=5:open-gop=1:bframes=3", 14, small, "yuv420p"},
    X265Case{"temporal_layers", "bframes=3:temporal-layers=1", 8, small, "yuv420p"},
    X265Case{"cropped", "bframes=2", 4, "testsrc2=size=122x70:rate=25", "yuv420p"},
    X265Case{"wpp_rows_b_main10", "ctu=16:wpp=1:bframes=2:ref=2", 6, "testsrc2=size=352x288:rate=25", "yuv420p10le"},
};

inline const std::vector<X265Case> x265_slow_cases = {
    X265Case{"cif_default", "preset=medium", 30, "testsrc2=size=352x288:rate=25", "yuv420p"},
    X265Case{"cif_main10_slow", "preset=slow:bframes=8:ref=6", 30, "mandelbrot=size=352x288:rate=25", "yuv420p10le"},
    X265Case{"cif_wpp_slices_amp", "wpp=1:slices=4:amp=1:rect=1:weightp=1", 30,
             "testsrc2=size=352x288:rate=25,fade=in:0:20", "yuv420p"},
    X265Case{"cif_ctu16_merge1", "ctu=16:max-merge=1:bframes=5:b-pyramid=1", 30, "testsrc2=size=352x288:rate=25",
             "yuv420p"},
};

}  // namespace kwz::hevc::test
