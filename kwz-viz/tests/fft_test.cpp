// The transform against numpy's on random input at every size, and its broken-invariant stop.
#include <gtest/gtest.h>

#include <cmath>

#include "kwz-viz/src/lib/fft.h"
#include "kwz-viz/tests/model.h"

namespace kwz::viz {
namespace {

// Random complex inputs of every size go to a Python script in one packed file, and each is then
// run through Fft and held against the doubles the script wrote back. The reference is read
// straight on, so inputs must keep the order in which packed was filled.
TEST(Fft, MatchesNumpyAtEverySize) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<std::vector<float>> inputs;
    std::vector<float> packed;
    for (size_t n = 2; n <= 32768; n *= 2) {
        std::vector<float> x(2 * n);
        for (float& v : x) v = u(rng);
        // A record is the size, then n real and n imaginary parts: 5 floats for n = 2.
        packed.push_back(float(n));
        packed.insert(packed.end(), x.begin(), x.end());
        inputs.push_back(std::move(x));
    }
    const auto in = temp_file("fft-in.f32"), out = temp_file("fft-out.f64");
    write_floats(in, packed);
    testkit::run("/usr/bin/python3 " + model_script() + " fft " + in.string() + " " + out.string());
    std::ifstream ref_file(out, std::ios::binary);
    std::filesystem::remove(in);

    for (const auto& x : inputs) {
        const size_t n = x.size() / 2;
        std::vector<double> ref(2 * n);
        ref_file.read(reinterpret_cast<char*>(ref.data()), std::streamsize(ref.size() * sizeof(double)));
        ASSERT_TRUE(ref_file) << n;
        std::vector<float> re(x.begin(), x.begin() + ptrdiff_t(n)), im(x.begin() + ptrdiff_t(n), x.end());
        Fft(n).process(re, im);
        double err = 0, norm = 0;
        for (size_t k = 0; k < n; ++k) {
            err += std::pow(re[k] - ref[k], 2) + std::pow(im[k] - ref[n + k], 2);
            norm += std::pow(ref[k], 2) + std::pow(ref[n + k], 2);
        }
        // Relative to the spectrum's own norm, so one bound serves all sizes.
        EXPECT_LT(std::sqrt(err / norm), 1e-6) << "n = " << n;
    }
    std::filesystem::remove(out);
}

// 65536 is a power of two and fails only the upper limit.
TEST(FftDeathTest, SizeMustBeAPowerOfTwoUpTo32768) {
    for (const size_t n : {size_t(3), size_t(0), size_t(65536)})
        EXPECT_DEATH(Fft{n}, "assertion failed: n.is_power_of_two\\(\\) && n <= 1 << 15") << n;
}

}  // namespace
}  // namespace kwz::viz
