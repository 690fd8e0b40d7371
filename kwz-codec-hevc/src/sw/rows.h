#pragma once
// The loop filters of a picture run CTB row by CTB row as its rows are decoded, so that a
// threaded decoder can publish each row once it is final. Row r is deblocked once row r + 1 is
// decoded (whose intra prediction reads r's unfiltered last line), and is final once row r + 1
// is deblocked too (which reaches three lines up, and SAO of r reads its first line) and SAO
// has run over r. CTBs may be reported from several threads (wavefront rows); one of them at a
// time runs the filters, the others go on decoding.
#include <cstdint>
#include <mutex>
#include <vector>

#include "kwz-codec-hevc/src/sw/pic.h"

namespace kwz::hevc::sw {

struct Workspace;

class RowFilter {
public:
    RowFilter(PictureMaps& maps, HevcPicture& pic, const Sps& sps, const Pps& pps, Workspace& ws, bool deblock,
              bool sao);

    // After CTB rs is decoded. A CTB of a row already filtered is an error: its samples may be
    // published.
    Result<void> ctb_done(uint32_t rs);
    // Takes back CTB rs of a row not complete yet: it counts as never decoded.
    void forget(uint32_t rs);
    // Fills the CTBs no slice covered mid grey (so that no sample of an earlier picture in the
    // buffer shows) and clears their records in the maps (which hold an earlier picture's),
    // filters every row left and publishes the whole picture.
    void finish();

private:
    void filter_up_to(uint32_t decoded);
    uint32_t deblock_end(uint32_t decoded) const;
    void fill_missing();

    PictureMaps& maps_;
    HevcPicture& pic_;
    const Sps& sps_;
    const Pps& pps_;
    Workspace& ws_;
    const int bit_depth_;
    const bool deblock_, sao_;
    std::mutex lock_;  // guards what follows up to the filters' own counts
    std::vector<uint8_t> decoded_;         // by CTB
    std::vector<uint32_t> decoded_in_row_;
    uint32_t complete_ = 0;   // rows [0, complete_) hold only decoded CTBs
    uint32_t filtered_for_ = 0;  // the filters have run for this many complete rows
    bool filtering_ = false;     // a thread runs the filters
    // Written only by the thread running the filters.
    uint32_t deblocked_ = 0;  // rows deblocked
    uint32_t final_ = 0;      // rows final
};

}  // namespace kwz::hevc::sw
