// The Bayer engine's conditioning tables on every raw value: each site's
// tables against the black level, gain, offset and curve they are built
// from, and each line's pair table against its two sites' tables for every
// pair of raw samples, into another line and in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bayer/bayer_engine.h"

namespace {

using namespace ppl_bayer;

struct SiteSet {
    const char *name;
    site_words sites[4];
};

// Black levels from none to past every sample, gains below, at and far
// above unity (8.8 >> 3), offsets either way.
const SiteSet kSiteSets[] = {
    {"neutral", {{0, 32, 0}, {0, 32, 0}, {0, 32, 0}, {0, 32, 0}}},
    {"typical", {{16, 40, -3}, {12, 33, 2}, {14, 35, 0}, {18, 47, 5}}},
    {"extremes", {{255, 2047, 127}, {0, 2047, -128}, {200, 1, 0}, {1, 255, -40}}},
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
                int wrong = 0;
                for (size_t i = 0; i < raw.size(); i += 2) {
                    wrong += out[i] != even[raw[i]] || out[i + 1] != odd[raw[i + 1]];
                    wrong += in_place[i] != out[i] || in_place[i + 1] != out[i + 1];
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

} // namespace
