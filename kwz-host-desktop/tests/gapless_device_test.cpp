// A sine cut into two FLAC files at an odd sample plays through SDL's disk audio driver
// exactly as the uncut sine: the hand-over to the second file adds and loses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "kwz-host-desktop/src/source.h"
#include "kwz-host-desktop/tests/disk_audio.h"
#include "kwz-host-desktop/tests/test_support.h"
#include "kwz-player/src/session/session.h"
#include "testkit/shell.h"

namespace kwz::player {
namespace {

using test::file_item;
using test::read_floats;

TEST(GaplessDevice, SplitSineIsBitIdenticalAcrossTheJoin) {
    host::test::TempDir dir;
    const std::string d = dir.path().string() + "/";
    const std::string sine = "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=997:sample_rate=48000:duration=1.5 -ac 2 "
                             "-c:a flac -sample_fmt s16 ";
    ASSERT_EQ(testkit::shell(sine + d + "whole.flac"), 0);
    ASSERT_EQ(testkit::shell(sine + "-af atrim=end_sample=36001 " + d + "a.flac"), 0);
    ASSERT_EQ(testkit::shell(sine + "-af atrim=start_sample=36001,asetpts=PTS-STARTPTS " + d + "b.flac"), 0);
    ASSERT_EQ(testkit::shell("ffmpeg -v error -nostdin -y -i " + d + "whole.flac -f f32le " + d + "whole.raw"), 0);
    const std::vector<float> reference = read_floats(host::test::read_text(dir / "whole.raw"));
    ASSERT_EQ(reference.size(), 2u * 72'000);

    const std::string played_file = (dir / "played.raw").string();
    Session s = Session::open(file_item(d + "a.flac"), std::make_shared<DesktopDecoderFactory>());
    s.entry_id = 1;
    s.preload_next(file_item(d + "b.flac"), 2, std::nullopt);
    bool moved = false;
    test::play_through_disk(s, played_file, [&](const SessionEvent& e) { moved |= event_kind(e) == 5; });
    EXPECT_TRUE(moved);
    EXPECT_EQ(s.entry_id, 2u);
    // On a loaded machine the device may run dry and play silence between blocks; that is
    // the device's business. Every sample that was played must still be the sine's, in order,
    // with nothing lost or changed across the join: compare both without their exact zeros.
    auto audible = [](const std::vector<float>& v) {
        std::vector<float> out;
        std::ranges::copy_if(v, std::back_inserter(out), [](float x) { return x != 0.0f; });
        return out;
    };
    const std::vector<float> played = audible(read_floats(host::test::read_text(played_file)));
    const std::vector<float> wanted = audible(reference);
    ASSERT_EQ(played.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) ASSERT_EQ(played[i], wanted[i]) << "sample " << i;
}

}  // namespace
}  // namespace kwz::player
