// The Bayer engine's conditioning tables on every raw value: each site's
// tables against the black level, gain, offset and curve they are built
// from, and each line's pair table against its two sites' tables for every
// pair of raw samples, into another line, in place, and both at once; a
// context whose controls or quality change between frames converts each
// frame as a new context does.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bayer/bayer_engine.h"
#include "bayer_fixture.h"
#include "bayer_outputs.h"

namespace {

using namespace ppl_bayer;

struct SiteSet {
    const char *name;
    site_words sites[4];
};

// Black levels from none to past every sample, gains below, at and far
// above unity (8.8 >> 3), offsets either way, and words beyond what the
// controls give.
const SiteSet kSiteSets[] = {
    {"neutral", {{0, 32, 0}, {0, 32, 0}, {0, 32, 0}, {0, 32, 0}}},
    {"typical", {{16, 40, -3}, {12, 33, 2}, {14, 35, 0}, {18, 47, 5}}},
    {"extremes", {{255, 2047, 127}, {0, 2047, -128}, {200, 1, 0}, {1, 255, -40}}},
    // Gain words about the largest whose products stay in 16 bits after >> 5,
    // and offsets at the ends of a word.
    {"wide words", {{0, 4112, -32768}, {0, 4113, 32767}, {3, 65535, -200}, {0, 4112, 0}}},
};

// The curves: identity, a rising gamma-like one, and arbitrary bytes.
std::vector<uint8_t> curve_of(int kind)
{
    std::vector<uint8_t> c(256);
    std::mt19937 r(51);
    for (int v = 0; v < 256; ++v)
        c[v] = static_cast<uint8_t>(kind == 0 ? v : kind == 1 ? (v * v) / 255 : r());
    return c;
}

alignas(64) uint8_t window[PPL_BAYER_WINDOW];

// Every pair of raw samples once, the even column's first.
std::vector<uint8_t> every_pair()
{
    std::vector<uint8_t> raw(2 * 256 * 256);
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            raw[2 * (256 * a + b)] = static_cast<uint8_t>(a);
            raw[2 * (256 * a + b) + 1] = static_cast<uint8_t>(b);
        }
    return raw;
}

// The pairs of `raw` through each line's pair table that do not give the
// two sites' conditioned values.
int wrong_pairs(const std::vector<uint8_t> &raw, int line)
{
    std::vector<uint8_t> out(raw.size());
    condition_pairs(out.data(), raw.data(), static_cast<int32_t>(raw.size()), window_pairs(window, line));
    const uint8_t *even = window_table(window, 2 * line), *odd = window_table(window, 2 * line + 1);
    int wrong = 0;
    for (size_t i = 0; i < raw.size(); i += 2)
        wrong += out[i] != even[raw[i]] || out[i + 1] != odd[raw[i + 1]];
    return wrong;
}

TEST(ConditioningTables, EverySiteValueAndEveryPairOfSamples)
{
    const std::vector<uint8_t> raw = every_pair();
    std::vector<uint8_t> out(raw.size()), in_place(raw.size());
    const int32_t w = static_cast<int32_t>(raw.size());
    for (const SiteSet &set : kSiteSets)
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(std::string(set.name) + " sites, curve " + std::to_string(kind));
            const std::vector<uint8_t> curve = curve_of(kind);
            build_site_tables(window, set.sites, curve.data());
            for (int s = 0; s < 4; ++s) {
                const site_words &sw = set.sites[s];
                int wrong = 0;
                for (int v = 0; v < 256; ++v) {
                    const int32_t black = black_level(v, sw.black), before = before_gamma(black, sw.gain, sw.delta);
                    wrong += window_table(window, s, TABLE_BLACK)[v] != black;
                    wrong += window_table(window, s, TABLE_BEFORE_GAMMA)[v] != before;
                    wrong += window_table(window, s, TABLE_CONDITIONED)[v] != curve[before];
                }
                EXPECT_EQ(wrong, 0) << "site " << s;
            }
            for (int line = 0; line < 2; ++line) {
                const uint8_t *even = window_table(window, 2 * line), *odd = window_table(window, 2 * line + 1);
                condition_pairs(out.data(), raw.data(), w, window_pairs(window, line));
                in_place = raw;
                condition_pairs(in_place.data(), in_place.data(), w, window_pairs(window, line));
                // Into another line and in place at once.
                std::vector<uint8_t> both = raw, other(raw.size());
                condition_pairs<true>(other.data(), both.data(), w, window_pairs(window, line), both.data());
                int wrong = 0;
                for (size_t i = 0; i < raw.size(); i += 2) {
                    wrong += out[i] != even[raw[i]] || out[i + 1] != odd[raw[i + 1]];
                    wrong += in_place[i] != out[i] || in_place[i + 1] != out[i + 1];
                    wrong += both[i] != out[i] || both[i + 1] != out[i + 1];
                    wrong += other[i] != out[i] || other[i + 1] != out[i + 1];
                }
                EXPECT_EQ(wrong, 0) << "line " << line;
            }
        }
}

// The pair tables follow every change of a site's conditioning between
// frames, and of the curve, however small; unchanged tables stay as built.
TEST(ConditioningTables, PairTablesFollowEachChange)
{
    const std::vector<uint8_t> raw = every_pair();
    const std::vector<uint8_t> curve = curve_of(1), other = curve_of(2);
    const SiteSet &typical = kSiteSets[1];
    for (int s = 0; s < 4; ++s)
        for (int field = 0; field < 3; ++field) {
            SCOPED_TRACE("site " + std::to_string(s) + " field " + std::to_string(field));
            site_words sw[4];
            std::copy(std::begin(typical.sites), std::end(typical.sites), sw);
            build_site_tables(window, sw, curve.data());
            int32_t &word = field == 0 ? sw[s].black : field == 1 ? sw[s].gain : sw[s].delta;
            word += 1;
            build_site_tables(window, sw, curve.data());
            EXPECT_EQ(wrong_pairs(raw, s / 2), 0);
            build_site_tables(window, sw, curve.data());
            EXPECT_EQ(wrong_pairs(raw, s / 2), 0) << "built twice";
        }
    build_site_tables(window, typical.sites, other.data());
    for (int line = 0; line < 2; ++line)
        EXPECT_EQ(wrong_pairs(raw, line), 0) << "another curve, line " << line;
}

// The values of the four sites' tables in the window that differ from the
// black level, gain, offset and curve of `sw` and `curve`.
int wrong_site_values(const site_words (&sw)[4], const std::vector<uint8_t> &curve)
{
    int wrong = 0;
    for (int s = 0; s < 4; ++s)
        for (int v = 0; v < 256; ++v) {
            const int32_t black = black_level(v, sw[s].black), before = before_gamma(black, sw[s].gain, sw[s].delta);
            wrong += window_table(window, s, TABLE_BLACK)[v] != black;
            wrong += window_table(window, s, TABLE_BEFORE_GAMMA)[v] != before;
            wrong += window_table(window, s, TABLE_CONDITIONED)[v] != curve[before];
        }
    return wrong;
}

// Tables built again into the same window follow every change of a site's
// words (also one that leaves every conditioned value as it was: any
// change under a flat curve) and of the curve alone, and
// stay as built when nothing changed; a window holding the tables of the
// same words from another curve, or scrubbed, gets the tables afresh.
TEST(ConditioningTables, SiteTablesFollowEachChange)
{
    const std::vector<uint8_t> flat(256, 7);
    std::vector<uint8_t> last = curve_of(1);
    for (const SiteSet &set : kSiteSets)
        for (int s = 0; s < 4; ++s)
            for (int field = 0; field < 3; ++field)
                for (int kind : {1, 2, 3}) {
                    SCOPED_TRACE(std::string(set.name) + " site " + std::to_string(s) + " field " +
                                 std::to_string(field) + " curve " + std::to_string(kind));
                    const std::vector<uint8_t> curve = kind == 3 ? flat : curve_of(kind);
                    site_words sw[4];
                    std::copy(std::begin(set.sites), std::end(set.sites), sw);
                    build_site_tables(window, sw, last.data());
                    build_site_tables(window, sw, curve.data());
                    EXPECT_EQ(wrong_site_values(sw, curve), 0) << "the curve alone changed";
                    int32_t &word = field == 0 ? sw[s].black : field == 1 ? sw[s].gain : sw[s].delta;
                    word += 1;
                    build_site_tables(window, sw, curve.data());
                    EXPECT_EQ(wrong_site_values(sw, curve), 0);
                    build_site_tables(window, sw, curve.data());
                    EXPECT_EQ(wrong_site_values(sw, curve), 0) << "built twice";
                    last = curve;
                }
    std::fill(std::begin(window), std::end(window), uint8_t{0});
    const site_words zero[4] = {};
    const std::vector<uint8_t> none(256, 0);
    build_site_tables(window, zero, none.data());
    EXPECT_EQ(wrong_site_values(zero, none), 0) << "scrubbed window";
}

// One context through frames whose quality (and so curve) or controls change
// from frame to frame, against a new context for each frame (its window
// scrubbed): the same picture and corrected source from every set.
TEST(ConditioningTables, ChangesBetweenFramesReachTheNextFrame)
{
    constexpr int32_t W = 128, H = 16;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 91);
    // Every frame draws the same controls on both contexts (the random set
    // touches the same controls each time), then its gamma and quality.
    struct Step {
        int quality;
        uint32_t seed;
        int32_t gamma;
    };
    const Step steps[] = {{3, 91, 0}, {13, 92, 0}, {0, 93, 0}, {0, 93, 5},
                          {3, 94, 12}, {3, 94, -7}, {2, 95, 0}, {3, 95, 0}};
    for (int set : {0, 1, 2}) {
        bayertest::Context kept;
        ASSERT_TRUE(ppl_new_frame_size(kept, W, H));
        int n = 0;
        for (const Step &step : steps) {
            SCOPED_TRACE(std::string(bayertest::set_name(set)) + ", frame " + std::to_string(n++));
            bayertest::Context fresh;
            for (ppl_context *c : {static_cast<ppl_context *>(kept), static_cast<ppl_context *>(fresh)}) {
                ASSERT_TRUE(ppl_new_frame_size(c, W, H));
                bayertest::apply(c, bayertest::Controls::Random, step.seed);
                ASSERT_TRUE(ppl_set_gamma(c, step.gamma));
                ASSERT_TRUE(ppl_set_quality(c, step.quality));
            }
            // Whatever an earlier user of the pool slot left in its window goes.
            std::mt19937 r(94);
            for (uint8_t &byte : fresh->bayer_window)
                byte = static_cast<uint8_t>(r());
            const bayertest::Out a = bayertest::run_output(kept, PPL_OUT_I420, set, raw);
            const bayertest::Out b = bayertest::run_output(fresh, PPL_OUT_I420, set, raw);
            ASSERT_TRUE(a.result && b.result);
            EXPECT_TRUE(a.picture == b.picture) << "picture";
            EXPECT_TRUE(a.corrected == b.corrected) << "corrected source";
        }
    }
}

} // namespace
