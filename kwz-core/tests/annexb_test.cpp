/*
 * Checks that a byte stream is cut into units at its 00 00 01 start codes and that units are
 * grouped into access units with length prefixes. The cutting is compared with hand-written cases
 * and then with a simple scan kept in the test itself. The grouping test passes the result of
 * split on to for_each_access_unit and compares the packed bytes.
 */
#include <gtest/gtest.h>

#include <random>

#include "kwz-core/src/annexb.h"

namespace kwz::core::annexb {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies each unit into a vector of its own, so whole results can be compared with ==.
std::vector<Bytes> split_bytes(const Bytes& stream) {
    std::vector<Bytes> out;
    for (const auto unit : split(stream)) out.emplace_back(unit.begin(), unit.end());
    return out;
}

TEST(AnnexbSplit, FindsUnitsBetweenStartCodes) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Bytes> units;
    } cases[] = {
        {"empty", {}, {}},
        {"no start code", {5, 1, 0, 1, 9}, {}},
        {"three and four byte codes", {0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2}, {{0x67, 1}, {0x68, 2}}},
        {"bytes before the first code", {9, 9, 0, 0, 1, 0x65}, {{0x65}}},
        {"trailing zeros dropped", {0, 0, 1, 0x41, 7, 0, 0, 0}, {{0x41, 7}}},
        {"a 01 behind one zero is data", {0, 0, 1, 0x41, 0, 1, 0, 2, 1}, {{0x41, 0, 1, 0, 2, 1}}},
        {"back-to-back codes make no empty unit", {0, 0, 1, 0, 0, 1, 0x09, 0x10}, {{0x09, 0x10}}},
        {"code at the very end", {0, 0, 1, 0x06, 5, 0, 0, 1}, {{0x06, 5}}},
        {"emulation prevention kept", {0, 0, 1, 0x41, 0, 0, 3, 1}, {{0x41, 0, 0, 3, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_bytes(c.stream), c.units) << c.name;
}

// The splitter scans for 01 bytes rather than byte by byte; on streams dense in zeros and ones
// it must cut exactly where the plain scan does.
TEST(AnnexbSplit, AgreesWithAByteByByteScan) {
    auto plain = [](const Bytes& s) {
        std::vector<Bytes> units;
        // SIZE_MAX means no start code has been seen yet, so close drops the bytes before the
        // first one.
        size_t i = 0, start = SIZE_MAX;
        auto close = [&](size_t end) {
            if (start == SIZE_MAX) return;
            while (end > start && s[end - 1] == 0) --end;
            if (end > start) units.emplace_back(s.begin() + ptrdiff_t(start), s.begin() + ptrdiff_t(end));
        };
        while (i + 2 < s.size()) {
            if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
                close(i);
                i += 3;
                start = i;
            } else {
                ++i;
            }
        }
        close(s.size());
        return units;
    };
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        Bytes s(rng() % 40);
        // Gives 7 a quarter of the time and otherwise 0 or 1 evenly, so about one position in
        // twenty begins a start code (3/8 cubed).
        for (auto& b : s) b = uint8_t(rng() % 4 == 0 ? 7 : rng() % 2);
        ASSERT_EQ(split_bytes(s), plain(s)) << "round " << round;
    }
}

TEST(AnnexbAccessUnits, GroupsAtStartingUnitsAfterASliceAndPacksWithLengths) {
    // Units named by their first byte: 'P' starts an access unit, 'S' is a slice, 'X' is left out.
    const Bytes stream = {0, 0, 1, 'P', 0, 0, 1, 'S', 1, 0, 0, 1, 'S', 2, 0, 0, 1, 'X',
                          0, 0, 1, 'P', 0, 0, 1, 'P', 0, 0, 1, 'S', 0, 0, 1, 'S', 3};
    // The second 'P' follows slices and closes the first access unit; the third follows no slice
    // and stays with the second. Each unit is packed behind a four-byte big-endian length, so 'S'
    // 1 becomes 0 0 0 2 'S' 1.
    std::vector<Bytes> aus;
    for_each_access_unit(
        split(stream),
        [](std::span<const uint8_t> u) { return UnitRole{.starts = u[0] == 'P', .slice = u[0] == 'S', .skip = u[0] == 'X'}; },
        [&](Bytes& au) { aus.push_back(std::move(au)); });
    const std::vector<Bytes> expected = {
        {0, 0, 0, 1, 'P', 0, 0, 0, 2, 'S', 1, 0, 0, 0, 2, 'S', 2},
        // a starting unit before any slice stays in its access unit
        {0, 0, 0, 1, 'P', 0, 0, 0, 1, 'P', 0, 0, 0, 1, 'S', 0, 0, 0, 2, 'S', 3},
    };
    EXPECT_EQ(aus, expected);
}

}  // namespace
}  // namespace kwz::core::annexb
