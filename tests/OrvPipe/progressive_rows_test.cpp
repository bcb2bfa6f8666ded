// The vector rows of both kernel sets against the reference rows, row by row,
// at every width up to a few blocks past the widest step: every split of a row
// into two-block steps, one-block steps and the reference's tail occurs
// (widths the frame geometry never gives included), with and without the
// mirror, and every output ends at an inaccessible page.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "ppl_convert.h"
#include "ref/ppl_ref_rows.h"

#if PPL_HAVE_VECTOR_SETS
#include "ppl_progressive_simd.h"

namespace {

using orvtest::GuardedBuffer;

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v)
        b = static_cast<uint8_t>(gen() >> 24);
    return v;
}

// A source row at the end of a page, and the bytes of output rows.
struct Row {
    Row(const std::vector<uint8_t> &bytes) : buf(bytes.size()) { std::copy(bytes.begin(), bytes.end(), buf.data()); }
    GuardedBuffer buf;
};

std::vector<uint8_t> contents(const GuardedBuffer &b)
{
    return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

// Runs `rows` (a set's or the reference's row functions) over output rows of
// the given sizes, each prefilled with 0xCD and ending at an inaccessible
// page, and returns their bytes; a write past a row's end faults.
template <typename Fn>
std::vector<std::vector<uint8_t>> outputs(std::initializer_list<size_t> sizes, Fn rows)
{
    std::vector<std::unique_ptr<GuardedBuffer>> bufs;
    std::vector<uint8_t *> ptrs;
    for (size_t n : sizes) {
        bufs.push_back(std::make_unique<GuardedBuffer>(n, 0, 0xCD));
        ptrs.push_back(bufs.back()->data());
    }
    rows(ptrs);
    std::vector<std::vector<uint8_t>> out;
    for (const auto &b : bufs) {
        EXPECT_TRUE(b->canary_intact());
        out.push_back(contents(*b));
    }
    return out;
}

template <int VB>
void expect_rows_equal_reference()
{
    using Rows = ppl_progressive::rows<VB>;
    Rows::prepare();
    const std::string set = VB == 16 ? "16-byte set" : "8-byte set";
    uint32_t seed = 1;
    for (int32_t w = 0; w <= 6 * VB + 8; ++w) {
        const auto where = [&](const char *row, int luma, bool mirror) {
            return set + " " + row + " width " + std::to_string(w) + " luma " + std::to_string(luma) +
                   (mirror ? " mirrored" : "");
        };
        const size_t uw = static_cast<size_t>(w) / 2;
        for (int luma : {0, 1}) {
            if (w % 2 == 0) {
                const Row s0(random_bytes(2 * w, seed++)), s1(random_bytes(2 * w, seed++));
                for (bool mirror : {false, true}) {
                    auto pair = [&](auto fn) {
                        return outputs({size_t(w), size_t(w), uw, uw}, [&](const std::vector<uint8_t *> &o) {
                            fn(s0.buf.data(), s1.buf.data(), o[0], o[1], o[2], o[3], w, luma, mirror);
                        });
                    };
                    EXPECT_EQ(pair(Rows::packed_pair_to_i420), pair(ppl_ref::packed_pair_to_i420))
                        << where("packed pair to I420", luma, mirror);
                }
                auto rgb = [&](auto fn) {
                    return outputs({size_t(3 * w)}, [&](const std::vector<uint8_t *> &o) {
                        fn(s0.buf.data(), o[0], w, luma);
                    });
                };
                EXPECT_EQ(rgb(Rows::packed_to_rgb24_row), rgb(ppl_ref::packed_to_rgb24_row))
                    << where("packed to RGB24", luma, false);
            }
        }
        if (w % 8 == 0) {
            const Row s0(random_bytes(w / 2 * 3, seed++)), s1(random_bytes(w / 2 * 3, seed++));
            for (bool mirror : {false, true}) {
                auto pair = [&](auto fn) {
                    return outputs({size_t(w), size_t(w), uw, uw}, [&](const std::vector<uint8_t *> &o) {
                        fn(s0.buf.data(), s1.buf.data(), o[0], o[1], o[2], o[3], w, mirror);
                    });
                };
                EXPECT_EQ(pair(Rows::packed12_pair_to_i420), pair(ppl_ref::packed12_pair_to_i420))
                    << where("12-bit pair to I420", 0, mirror);
            }
        }
        const Row s(random_bytes(3 * w, seed++));
        auto rgb32 = [&](auto fn) {
            return outputs({size_t(4 * w)}, [&](const std::vector<uint8_t *> &o) { fn(s.buf.data(), o[0], w); });
        };
        EXPECT_EQ(rgb32(Rows::rgb24_to_rgb32_row), rgb32(ppl_ref::rgb24_to_rgb32_row))
            << where("RGB24 to RGB32", 0, false);
    }
}

TEST(ProgressiveRows, EightByteSetEqualsReferenceAtEveryWidth)
{
    expect_rows_equal_reference<8>();
}

TEST(ProgressiveRows, SixteenByteSetEqualsReferenceAtEveryWidth)
{
    expect_rows_equal_reference<16>();
}

} // namespace

#endif
