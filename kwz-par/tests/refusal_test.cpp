// A stream the H.264 decoder refuses, in every form playback runs it in: the refusal reaches
// the caller as Unsupported with the decoder's own text, on the caller's thread or behind the
// decoder thread, and also when no packet follows the refused ones.
#include <optional>
#include <vector>

#include "kwz-codec-h264/tests/decode_helpers.h"
#include "kwz-par/tests/h264_forms.h"
#include "kwz-par/tests/threads.h"

namespace kwz::par {
namespace {

using core::DecodeError;
using h264::test::h264_info;

// The first Unsupported error any call gives while the packets are sent, drained and every
// picture is taken.
std::optional<DecodeError> first_refusal(core::VideoDecoder& d, const std::vector<core::Packet>& packets) {
    std::optional<DecodeError> refusal;
    auto note = [&](const DecodeError& e) {
        if (!refusal && e.kind == DecodeError::Kind::Unsupported) refusal = e;
    };
    auto take = [&] {
        for (;;) {
            auto f = d.receive_frame();
            if (!f) note(f.error());
            if (!f || !*f) return;
        }
    };
    for (const core::Packet& p : packets) {
        if (auto sent = d.send_packet(p); !sent) note(sent.error());
        take();
    }
    (void)d.drain();
    EXPECT_TRUE(testing::eventually([&] { return d.in_flight() == 0; }));
    take();
    return refusal;
}

TEST(H264Refusals, ReachTheCallerInEveryForm) {
    const auto packets = h264::test::annexb_packets(h264::test::read_file(h264::test::fixture("interlaced.264")));
    ASSERT_GE(packets.size(), 2u);
    for (const auto& [name, open] : test::h264_forms()) {
        // All the packets, and the first alone: then no later send can carry the refusal back.
        for (const size_t count : {packets.size(), size_t{1}}) {
            auto decoder = open(h264_info());
            ASSERT_TRUE(decoder) << name;
            const auto refusal = first_refusal(**decoder, {packets.begin(), packets.begin() + std::ptrdiff_t(count)});
            EXPECT_EQ(refusal, DecodeError::unsupported("interlaced video (PAFF/MBAFF)")) << name << ", " << count << " packets";
        }
    }
}

}  // namespace
}  // namespace kwz::par
