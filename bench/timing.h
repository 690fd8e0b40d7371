#pragma once
// Timing shared by the benchmarks: the median time per call over several batches, and one
// line of report as time and as a ratio to a reference measured in the same run.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

// Median microseconds per call over seven batches of at least 20 ms each.
inline double time_us(const std::function<void()>& fn) {
    using clock = std::chrono::steady_clock;
    fn();
    int per_batch = 1;
    for (;;) {
        const auto t0 = clock::now();
        for (int i = 0; i < per_batch; ++i) fn();
        if (clock::now() - t0 > std::chrono::milliseconds(20)) break;
        per_batch *= 2;
    }
    std::vector<double> samples;
    for (int b = 0; b < 7; ++b) {
        const auto t0 = clock::now();
        for (int i = 0; i < per_batch; ++i) fn();
        samples.push_back(std::chrono::duration<double, std::micro>(clock::now() - t0).count() / per_batch);
    }
    std::nth_element(samples.begin(), samples.begin() + 3, samples.end());
    return samples[3];
}

// The fastest of `runs` single calls: on a shared machine the one least disturbed.
inline double best_us(const std::function<void()>& fn, int runs) {
    using clock = std::chrono::steady_clock;
    fn();
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::micro>(clock::now() - t0).count());
    }
    return best;
}

// This thread's processor time, so that a busy machine's waiting does not count.
inline double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// This thread's processor microseconds of one call.
inline double cpu_us_of(const std::function<void()>& fn) {
    const double t0 = thread_cpu_us();
    fn();
    return thread_cpu_us() - t0;
}

// The median of 15 calls' processor microseconds, after one call to warm up.
inline double median_cpu_us(const std::function<void()>& fn) {
    fn();
    std::vector<double> samples;
    for (int b = 0; b < 15; ++b) samples.push_back(cpu_us_of(fn));
    std::nth_element(samples.begin(), samples.begin() + 7, samples.end());
    return samples[7];
}

inline void report(const char* name, double us, const char* ref_name, double ref_us) {
    std::printf("%-34s %9.1f us   %6.2fx %s\n", name, us, us / ref_us, ref_name);
}

}  // namespace bench
