// A short demonstration of the image pipeline library: opens a pipeline
// context, negotiates the capture sizes the driver uses and prints what the
// library derived from them.
#include <cstdio>

#include "kernel/descriptors.h"
#include "orvpipe.h"

int main()
{
    orvfd::open_standard_descriptors();
    ppl_detect_cpu_features();
    ppl_context *ctx = ppl_init();
    if (ctx == nullptr) {
        std::fprintf(stderr, "orvdemo: no free pipeline context\n");
        return 1;
    }
    struct {
        int32_t in_w;
        uint32_t in_h;
        int32_t out_w;
        uint32_t out_h;
    } pairs[] = {{720, 480, 720, 480}, {720, 576, 720, 576}, {704, 480, 352, 240}, {704, 576, 176, 144},
                 {704, 480, 704, 576}, {640, 480, 1280, 960}};
    std::printf("%-22s %-5s %-10s %s\n", "pair", "mode", "black", "result");
    for (auto &p : pairs) {
        BOOLEAN ok = ppl_new_frame_sizes(ctx, p.in_w, p.in_h, p.out_w, p.out_h);
        char name[32];
        std::snprintf(name, sizeof name, "%dx%u -> %dx%u", p.in_w, p.in_h, p.out_w, p.out_h);
        std::printf("%-22s %-5d %3d/%-6d %s\n", name, ppl_decimation(ctx), ppl_decimation_top_black_lines(ctx),
                    ppl_decimation_bottom_black_lines(ctx), ok ? "accepted" : "refused");
    }
    std::printf("deinterlace threshold %d, quality %d, gamma exponent %d/4096\n", ppl_intl_3T_threshold(ctx),
                ppl_quality(ctx), ppl_nf20_12_gamma(ctx, nullptr, nullptr, nullptr));
    ppl_free(ctx);
    return 0;
}
