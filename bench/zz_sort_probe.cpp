/*
 * Prints the thread CPU time, in milliseconds, of six artist sorts, each after an untimed index
 * rebuild.
 */
#include "bench/big_library.h"
#include "bench/timing.h"
#include <cstdio>
int main(){ auto lib = bench::generated_library(500,0); for(int i=0;i<6;++i){ lib.rebuild_index(); double t=bench::thread_cpu_us(); (void)lib.sorted_track_ids(kwz::library::TrackSort::Artist, true); std::printf("%.1f ms\n",(bench::thread_cpu_us()-t)/1e3);} }
