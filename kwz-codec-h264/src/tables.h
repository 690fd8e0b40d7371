#pragma once
// Constant tables of the H.264 standard (generated into tables.cpp by tools/gen_tables.py).
#include <cstdint>

namespace kwz::h264::tables {

// A variable-length code table: codes of up to 8 bits are found by one lookup of the next
// 8 input bits in `direct` ((length << 8) | value, 0 for no such code); longer codes are
// compared one by one.
struct VlcCode {
    uint16_t code;
    uint8_t length;
    uint8_t value;
};
struct VlcTable {
    uint16_t direct[256];
    VlcCode longer[56];
    uint8_t longer_count;
};

extern const int8_t cabac_init_mn[1024][4][2];  // [ctxIdx][column][m, n]
extern const uint8_t sig_ctx_8x8[63];           // frame significant_coeff_flag increments
extern const uint8_t last_ctx_8x8[63];

// coeff_token values are TotalCoeff * 4 + TrailingOnes.
extern const VlcTable coeff_token_0, coeff_token_2, coeff_token_4, coeff_token_8, coeff_token_chroma_dc;
extern const VlcTable* const total_zeros_4x4[16];      // by TotalCoeff 1..15
extern const VlcTable* const total_zeros_chroma_dc[4]; // by TotalCoeff 1..3
extern const VlcTable* const run_before[8];            // by zerosLeft 1..6, 7 for more

extern const uint8_t cbp_intra[48];  // codeNum -> luma + 16 * chroma
extern const uint8_t cbp_inter[48];

extern const uint8_t default_4x4[2][16];  // scan order; 0 intra, 1 inter
extern const uint8_t default_8x8[2][64];
extern const uint8_t zigzag_4x4[16];      // scan index -> raster position
extern const uint8_t zigzag_8x8[64];
extern const uint8_t norm_adjust_4x4[6][16];  // raster positions
extern const uint8_t norm_adjust_8x8[6][64];

extern const uint8_t qp_chroma[52];
extern const uint8_t alpha[52];
extern const uint8_t beta[52];
extern const uint8_t tc0[52][3];  // by bS 1..3

}  // namespace kwz::h264::tables
