#include <gtest/gtest.h>

#include "kwz-subs/src/pgs.h"
#include "kwz-subs/tests/pgs_builder.h"

namespace kwz::subs {
namespace {

using namespace pgs_test;
using Kind = PgsOutcome::Kind;

const Bytes one_white_pixel_rle = {0x01, 0x00, 0x00};

// A copy, so that callers may pass a temporary outcome.
SubtitleBitmap picture_of(const PgsOutcome& outcome) {
    EXPECT_EQ(outcome.kind, Kind::Picture);
    return outcome.picture ? *outcome.picture : SubtitleBitmap{};
}

TEST(PgsDecoder, DecodesRunLengthDataThroughThePalette) {
    PgsDecoder decoder;
    // Row 0: 1, 1, run of 2 x index 2, run of 3 x index 1 (one past the width, dropped).
    // Row 1: run of 2 x index 0, then the data ends mid-row.
    const Bytes rle = {0x01, 0x01, 0x00, 0x82, 0x02, 0x00, 0x83, 0x01, 0x00, 0x00, 0x00, 0x02};
    const auto outcome = decoder.push_segment(join({composition(720, 480, {{7, 10, 20, std::nullopt}}),
                                                    grey_palette(), object(7, 6, 2, rle), end_of_set()}));
    const SubtitleBitmap bitmap = picture_of(outcome);
    EXPECT_EQ(bitmap.canvas_width, 720u);
    EXPECT_EQ(bitmap.canvas_height, 480u);
    ASSERT_EQ(bitmap.objects.size(), 1u);
    const BitmapObject& o = bitmap.objects[0];
    EXPECT_EQ(o.x, 10u);
    EXPECT_EQ(o.y, 20u);
    EXPECT_EQ(o.width, 6u);
    EXPECT_EQ(o.height, 2u);
    const Bytes white = {255, 255, 255, 255}, black = {0, 0, 0, 128};
    const Bytes zero = {0, 154, 0, 0};  // an unset entry (Y = Cr = Cb = 0, alpha 0)
    Bytes expected;
    for (const Bytes* px : {&white, &white, &black, &black, &white, &white, &zero, &zero, &zero, &zero, &zero, &zero})
        expected.insert(expected.end(), px->begin(), px->end());
    EXPECT_EQ(o.rgba, expected);
}

TEST(PgsDecoder, ChoosesColourCoefficientsByVideoWidth) {
    const Bytes red = palette(0, {{1, 81, 240, 90, 200}});
    const struct {
        uint32_t width;
        Bytes rgba;
    } cases[] = {{720, {254, 0, 0, 200}}, {1279, {254, 0, 0, 200}}, {1280, {255, 24, 0, 200}}, {1920, {255, 24, 0, 200}}};
    for (const auto& c : cases) {
        PgsDecoder decoder;
        const auto outcome = decoder.push_segment(
            join({composition(c.width, 1080, {{1, 0, 0, std::nullopt}}), red, object(1, 1, 1, one_white_pixel_rle), end_of_set()}));
        EXPECT_EQ(picture_of(outcome).objects.at(0).rgba, c.rgba) << c.width;
    }
}

TEST(PgsDecoder, ReadsLongRunsAndStopsAfterTheLastRow) {
    PgsDecoder decoder;
    // A run of 0x101 = 257 pixels of index 1 (long form), end of line, then one more row
    // past the height that must not be read.
    const Bytes rle = {0x00, 0xC1, 0x01, 0x01, 0x00, 0x00, 0x02, 0x02};
    const auto outcome = decoder.push_segment(
        join({composition(720, 480, {{1, 0, 0, std::nullopt}}), grey_palette(), object(1, 300, 1, rle), end_of_set()}));
    const auto rgba = picture_of(outcome).objects.at(0).rgba;
    ASSERT_EQ(rgba.size(), 300u * 4);
    EXPECT_EQ(rgba[256 * 4 + 3], 255);  // last pixel of the run
    EXPECT_EQ(rgba[257 * 4 + 3], 0);
}

TEST(PgsDecoder, CropsAndPlacesObjects) {
    PgsDecoder decoder;
    const Bytes rle = {0x00, 0x40 | 0x01, 0x2C, 0x00, 0x00};  // one row of 300 x index 0
    decoder.push_segment(join({grey_palette(), object(3, 300, 100, rle)}));
    const auto outcome = decoder.push_segment(join(
        {composition(1920, 1080, {{3, 100, 200, Crop{10, 20, 50, 40}}, {3, 0, 0, Crop{290, 90, 50, 50}},
                                  {3, 5, 5, Crop{300, 0, 10, 10}}}, 0, 0x00),
         end_of_set()}));
    const auto objects = picture_of(outcome).objects;
    ASSERT_EQ(objects.size(), 2u);  // the third crop is empty
    EXPECT_EQ(objects[0].x, 110u);
    EXPECT_EQ(objects[0].y, 220u);
    EXPECT_EQ(objects[0].width, 50u);
    EXPECT_EQ(objects[0].height, 40u);
    EXPECT_EQ(objects[0].rgba.size(), 50u * 40 * 4);
    EXPECT_EQ(objects[1].x, 290u);
    EXPECT_EQ(objects[1].y, 90u);
    EXPECT_EQ(objects[1].width, 10u);  // limited by the object's edge
    EXPECT_EQ(objects[1].height, 10u);
}

TEST(PgsDecoder, ComposesClearNothingOrPicture) {
    PgsDecoder decoder;
    EXPECT_EQ(decoder.push_segment(end_of_set()).kind, Kind::Nothing);
    EXPECT_EQ(decoder.push_segment(Bytes{0x80, 0x00}).kind, Kind::Nothing);
    EXPECT_EQ(decoder.push_segment(join({composition(720, 480, {}), end_of_set()})).kind, Kind::Clear);
    // A composition naming an undefined palette or object draws nothing.
    EXPECT_EQ(decoder.push_segment(join({composition(720, 480, {{1, 0, 0, std::nullopt}}, 5), end_of_set()})).kind,
              Kind::Nothing);
    EXPECT_EQ(decoder.push_segment(join({grey_palette(5), end_of_set()})).kind, Kind::Nothing);
    EXPECT_EQ(decoder.push_segment(join({object(1, 1, 1, one_white_pixel_rle), end_of_set()})).kind, Kind::Picture);
    // Once a composition exists, a packet ending on a segment boundary composes too, but
    // not one with stray bytes after its last segment.
    EXPECT_EQ(decoder.push_segment(grey_palette(5)).kind, Kind::Picture);
    Bytes stray = grey_palette(5);
    stray.push_back(0);
    EXPECT_EQ(decoder.push_segment(stray).kind, Kind::Nothing);
    // A segment whose size runs past the packet is read with what is there and composes.
    Bytes cut = composition(720, 480, {}, 5, 0);
    cut[2] += 10;
    EXPECT_EQ(decoder.push_segment(cut).kind, Kind::Clear);
    // Segments after an end segment are ignored.
    EXPECT_EQ(decoder.push_segment(join({end_of_set(), composition(720, 480, {{1, 0, 0, std::nullopt}}, 5, 0)})).kind,
              Kind::Clear);
}

TEST(PgsDecoder, UsesTheFirstEightCompositionObjects) {
    PgsDecoder decoder;
    std::vector<Placement> placements;
    for (uint16_t i = 0; i < 10; ++i) placements.push_back({i, i * 10u, 0, std::nullopt});
    Bytes packet = join({composition(720, 480, placements), grey_palette()});
    for (uint16_t i = 0; i < 10; ++i) packet = join({packet, object(i, 1, 1, one_white_pixel_rle)});
    const auto objects = picture_of(decoder.push_segment(join({packet, end_of_set()}))).objects;
    ASSERT_EQ(objects.size(), 8u);
    EXPECT_EQ(objects[7].x, 70u);

    // An entry cut short by the segment's end ends the list.
    Bytes short_list = composition(720, 480, {{0, 0, 0, std::nullopt}, {1, 0, 0, std::nullopt}}, 0, 0);
    short_list[2] -= 1;
    short_list.pop_back();
    EXPECT_EQ(picture_of(decoder.push_segment(join({short_list, end_of_set()}))).objects.size(), 1u);
}

TEST(PgsDecoder, LimitsObjectSizes) {
    const struct {
        uint32_t width, height;
        bool accepted;
    } cases[] = {{2048, 2048, true}, {4096, 1024, true}, {4096, 1025, false}, {2049, 2048, false},
                 {4097, 1, false},   {0, 5, false},      {5, 0, false}};
    for (const auto& c : cases) {
        PgsDecoder decoder;
        decoder.push_segment(join({grey_palette(), object(1, 1, 1, one_white_pixel_rle)}));
        const auto outcome = decoder.push_segment(join({composition(720, 480, {{1, 0, 0, std::nullopt}}, 0, 0),
                                                        object(1, c.width, c.height, one_white_pixel_rle), end_of_set()}));
        // A refused object also removes the earlier one with its id.
        EXPECT_EQ(outcome.kind, c.accepted ? Kind::Picture : Kind::Nothing) << c.width << "x" << c.height;
    }
}

TEST(PgsDecoder, GathersFragmentsAndDrawsIncompleteObjects) {
    PgsDecoder decoder;
    const Bytes head = join({composition(720, 480, {{1, 0, 0, std::nullopt}}), grey_palette()});
    // First fragment without the last flag: drawn from what it has.
    auto first = picture_of(decoder.push_segment(join({head, object(1, 2, 1, {0x01}, false), end_of_set()})));
    EXPECT_EQ(first.objects.at(0).rgba, (Bytes{255, 255, 255, 255, 0, 154, 0, 0}));
    auto second = picture_of(decoder.push_segment(join({object_more(1, {0x02}, true), end_of_set()})));
    EXPECT_EQ(second.objects.at(0).rgba, (Bytes{255, 255, 255, 255, 0, 0, 0, 128}));
    // Complete now: further fragments are skipped.
    auto third = picture_of(decoder.push_segment(join({object_more(1, {0x01}, true), end_of_set()})));
    EXPECT_EQ(third.objects.at(0).rgba, second.objects.at(0).rgba);
    // A first fragment with no data and no last flag is not drawn.
    EXPECT_EQ(decoder.push_segment(join({object(1, 2, 1, {}, false), end_of_set()})).kind, Kind::Nothing);
}

TEST(PgsDecoder, EpochStartDropsObjectsAndPalettes) {
    PgsDecoder decoder;
    decoder.push_segment(join({grey_palette(), object(1, 1, 1, one_white_pixel_rle)}));
    EXPECT_EQ(decoder.push_segment(join({composition(720, 480, {{1, 0, 0, std::nullopt}}, 0, 0x40), end_of_set()})).kind,
              Kind::Picture);
    EXPECT_EQ(decoder.push_segment(join({composition(720, 480, {{1, 0, 0, std::nullopt}}, 0, 0x80), end_of_set()})).kind,
              Kind::Nothing);
}

TEST(PgsDecoder, KeepsAtMost64ObjectsAndPalettes) {
    PgsDecoder decoder;
    Bytes packet;
    for (uint16_t i = 0; i < 65; ++i) packet = join({packet, object(i, 1, 1, one_white_pixel_rle)});
    for (int i = 0; i < 65; ++i) packet = join({packet, grey_palette(static_cast<uint8_t>(i))});
    decoder.push_segment(packet);
    const auto shows = [&](uint16_t object_id, uint8_t palette_id) {
        return decoder.push_segment(join({composition(720, 480, {{object_id, 0, 0, std::nullopt}}, palette_id, 0),
                                          end_of_set()})).kind == Kind::Picture;
    };
    EXPECT_TRUE(shows(63, 63));
    EXPECT_FALSE(shows(64, 0));
    EXPECT_FALSE(shows(0, 64));
    // A stored id may still be replaced when the store is full.
    decoder.push_segment(object(63, 2, 2, one_white_pixel_rle));
    EXPECT_EQ(picture_of(decoder.push_segment(join({composition(720, 480, {{63, 0, 0, std::nullopt}}, 0, 0),
                                                     end_of_set()}))).objects.at(0).width, 2u);
}

}  // namespace
}  // namespace kwz::subs
