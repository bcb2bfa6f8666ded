// Command-line switch shared by the benchmark programs that run libyuv beside
// our kernels.
#pragma once

#include <libyuv.h>

#include <string>

namespace orv_bench {

// --libyuv_sse_only keeps libyuv to its SSE2/SSSE3 kernels, for a comparison
// at the same vector width as ours (without it libyuv takes the widest
// kernels the processor has, AVX2 where present). Removes the switch from
// the arguments so that Google Benchmark does not see it.
inline void apply_libyuv_sse_only_flag(int &argc, char **argv)
{
    bool found = false;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--libyuv_sse_only")
            found = true;
        else
            argv[out++] = argv[i];
    }
    argc = out;
    if (found)
        libyuv::MaskCpuFlags(libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3 |
                             libyuv::kCpuInitialized);
}

}  // namespace orv_bench
