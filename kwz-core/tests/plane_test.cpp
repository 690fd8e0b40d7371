// A plane viewing someone else's bytes keeps them alive, never writes to them, and reads
// like an owned plane.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kwz-core/src/plane.h"

namespace kwz::core {
namespace {

struct Viewed {
    std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4, 5});
    // The view covers 2, 3, 4 and leaves one byte on either side, so a wrong start or length
    // shows. Passing `bytes` gives the plane a share in their ownership.
    Plane view() const { return Plane::view(bytes->data() + 1, 3, bytes); }
};

TEST(Plane, AViewReadsTheBytesAndKeepsThemAlive) {
    Viewed v;
    const Plane plane = v.view();
    const Plane copy = plane;
    v.bytes.reset();  // the planes hold the bytes now
    EXPECT_TRUE(copy.is_view());
    EXPECT_EQ(std::vector<uint8_t>(plane.begin(), plane.end()), (std::vector<uint8_t>{2, 3, 4}));
    EXPECT_EQ(copy[2], 4);
    EXPECT_EQ(plane, Plane(std::vector<uint8_t>{2, 3, 4}));
    EXPECT_NE(plane, Plane(std::vector<uint8_t>{2, 3}));
}

TEST(Plane, EveryWritingAccessCopiesAViewFirst) {
    using Write = void (*)(Plane&);
    // Each entry reaches writable bytes by a different route. The lambdas capture nothing, so they
    // convert to the plain function pointer.
    const std::vector<std::pair<const char*, Write>> writes = {
        {"index", [](Plane& p) { p[0] = 9; }},
        {"data", [](Plane& p) { p.data()[0] = 9; }},
        {"begin", [](Plane& p) { *p.begin() = 9; }},
        {"resize", [](Plane& p) { p.resize(4, 9); }},
        {"owned", [](Plane& p) { p.owned().push_back(9); }},
    };
    for (const auto& [name, write] : writes) {
        Viewed v;
        Plane plane = v.view();
        // A second view of the same bytes would show a write that leaked through to other holders.
        const Plane other = plane;
        write(plane);
        EXPECT_FALSE(plane.is_view()) << name;
        EXPECT_EQ(*v.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5})) << name;
        EXPECT_EQ(other, Plane(std::vector<uint8_t>{2, 3, 4})) << name;
    }
}

TEST(Plane, AssigningBytesEndsAView) {
    Viewed v;
    Plane plane = v.view();
    plane = std::vector<uint8_t>{7};
    EXPECT_FALSE(plane.is_view());
    EXPECT_EQ(plane.size(), 1u);
    // The assignment above ended the first view, so a fresh one is needed to test assign.
    plane = v.view();
    plane.assign(2, 6);
    EXPECT_EQ(plane, Plane(2, 6));
    // The count of 1 is v's own share; each view gave up its share when its contents were
    // replaced.
    EXPECT_EQ(v.bytes.use_count(), 1);  // no plane holds the bytes any more
}

}  // namespace
}  // namespace kwz::core
