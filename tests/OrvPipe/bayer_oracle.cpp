// The whole-frame model of bayer_oracle.h. Each step is one pass over the
// frame into a plane of its own; the samples a step needs beyond the frame
// come from that step's own index maps.
#include "bayer_oracle.h"

#include <algorithm>
#include <cstdlib>

namespace bayer_oracle {

namespace {

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// A whole-frame plane of integers.
struct Plane {
    int w, h;
    std::vector<int> v;
    Plane(int width, int height) : w(width), h(height), v(static_cast<size_t>(width) * height) {}
    int &at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
    int at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

// Columns beyond the frame: mirrored about column 0 and column W - 1.
int column(int x, int w)
{
    return x < 0 ? -x : x > w - 1 ? 2 * (w - 1) - x : x;
}

// Lines beyond the frame for the colour and edge steps: mirrored about line 0
// and line H - 1.
int line(int y, int h)
{
    return y < 0 ? -y : y > h - 1 ? 2 * (h - 1) - y : y;
}

// Lines beyond the frame for the green step of a site on line `site`: above
// the frame as far below the site's own line, below the frame mirrored about
// line H - 1.
int green_line(int site, int k, int h)
{
    const int y = site + k;
    return y < 0 ? site - k : y > h - 1 ? 2 * (h - 1) - y : y;
}

// Sites: 0 B, 1 Gb, 2 Gr, 3 R.
int site(int x, int y)
{
    return 2 * (y & 1) + (x & 1);
}

// Channel of a site in the R, G, B order of the gains and offsets.
int channel(int s)
{
    return s == 0 ? 2 : s == 3 ? 0 : 1;
}

int black_level(int raw, const Controls &c, int s)
{
    return std::max(0, raw - c.black[s]);
}

// After gain and offset, before the gamma curve.
int before_gamma(int raw, const Controls &c, int s)
{
    const int ch = channel(s);
    const int64_t v = ((static_cast<int64_t>(black_level(raw, c, s)) * (c.gain[ch] >> 3)) >> 5) + c.delta[ch];
    return static_cast<int>(std::clamp<int64_t>(v, 0, 255));
}

int conditioned(int raw, const Controls &c, int s)
{
    return c.gamma[before_gamma(raw, c, s)];
}

Plane condition(const std::vector<uint8_t> &raw, int w, int h, const Controls &c)
{
    Plane s(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s.at(x, y) = conditioned(raw[static_cast<size_t>(y) * w + x], c, site(x, y));
    return s;
}

Plane green(const Plane &s, const Controls &c)
{
    const int w = s.w, h = s.h;
    Plane g(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int st = site(x, y);
            if (st == 1 || st == 2) {
                g.at(x, y) = s.at(x, y);
                continue;
            }
            auto S = [&](int dx, int dy) { return s.at(column(x + dx, w), green_line(y, dy, h)); };
            const int V = S(0, -1) + S(0, 1) - ((S(0, -2) + S(0, 2)) >> 1);
            const int H = S(-1, 0) + S(1, 0) - ((S(-2, 0) + S(2, 0)) >> 1);
            const int dv = std::abs(S(0, -1) - S(0, 1));
            const int dh = std::abs(S(-1, 0) - S(1, 0));
            int e;
            if (std::max(dv, dh) > c.t1 && std::min(dv, dh) < c.t1)
                e = dv < dh ? V >> 1 : H >> 1;
            else
                e = (H + V) >> 2;
            g.at(x, y) = clamp((s.at(x, y) >> 1) + e, 0, 255);
        }
    return g;
}

struct Colour {
    Plane r, g, b;
};

Colour colour(const Plane &s, const Plane &g)
{
    const int w = s.w, h = s.h;
    Colour out{Plane(w, h), Plane(w, h), Plane(w, h)};
    // Colour difference at a (mapped) position: sample minus green.
    auto d = [&](int x, int y) {
        const int mx = column(x, w), my = line(y, h);
        return s.at(mx, my) - g.at(mx, my);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int G = g.at(x, y), S = s.at(x, y);
            const int diag = (d(x - 1, y - 1) + d(x + 1, y - 1) + d(x - 1, y + 1) + d(x + 1, y + 1)) >> 2;
            const int vert = (d(x, y - 1) + d(x, y + 1)) >> 1;
            const int horz = (d(x - 1, y) + d(x + 1, y)) >> 1;
            int R, B;
            switch (site(x, y)) {
            case 0: R = G + diag; B = S; break;
            case 1: R = S + vert; B = S + horz; break;
            case 2: R = S + horz; B = S + vert; break;
            default: R = S; B = G + diag; break;
            }
            out.r.at(x, y) = clamp(R, 0, 255);
            out.g.at(x, y) = G;
            out.b.at(x, y) = clamp(B, 0, 255);
        }
    return out;
}

struct Yuv {
    Plane y, u, v; // u and v hold 128-centred output bytes at even pixels of even lines
};

Yuv matrix(const Colour &rgb, const Controls &c)
{
    const int w = rgb.r.w, h = rgb.r.h;
    Yuv out{Plane(w, h), Plane(w, h), Plane(w, h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int64_t R = rgb.r.at(x, y), G = rgb.g.at(x, y), B = rgb.b.at(x, y);
            const int64_t t = (std::abs(R - G) + std::abs(B - G) + std::abs(R - B)) >> 2;
            const int64_t s = std::min<int64_t>(t, c.bound);
            int64_t k[9];
            for (int i = 0; i < 9; ++i)
                k[i] = c.base[i] + ((s * c.slope[i] + 128) >> 8);
            const int64_t yy = (R * k[0] + G * k[1] + B * k[2] + c.offset) >> 6;
            out.y.at(x, y) = 16 + static_cast<int>(std::clamp<int64_t>(yy, 0, 219));
            const int64_t cb = (R * k[3] + G * k[4] + B * k[5] + 32) >> 6;
            const int64_t cr = (R * k[6] + G * k[7] + B * k[8] + 32) >> 6;
            out.u.at(x, y) = 128 + static_cast<int>(std::clamp<int64_t>(cb, -112, 112));
            out.v.at(x, y) = 128 + static_cast<int>(std::clamp<int64_t>(cr, -112, 112));
        }
    return out;
}

Plane edge(const Plane &y, const Controls &c)
{
    const int w = y.w, h = y.h;
    Plane out(w, h);
    const int64_t f = c.factor >> 2;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            auto Y = [&](int dx, int dy) { return y.at(column(x + dx, w), line(r + dy, h)); };
            const int gh = (Y(1, -1) - Y(-1, -1)) + (Y(1, 0) - Y(-1, 0)) + (Y(1, 1) - Y(-1, 1));
            const int gv = (Y(-1, 1) + Y(0, 1) + Y(1, 1)) - (Y(-1, -1) + Y(0, -1) + Y(1, -1));
            const int m = std::abs(gh) + std::abs(gv);
            int v = y.at(x, r);
            if (c.edge_low < m && m < c.edge_high)
                v = static_cast<int>(std::clamp<int64_t>(v + ((int64_t{gh + gv} * f) >> 6), 0, 255));
            out.at(x, r) = v;
        }
    return out;
}

// One output plane of ow x oh bytes taken from `value(x, y)`, then mirrored.
void put_plane(std::vector<uint8_t> &out, int ow, int oh, bool hm, bool vm, auto &&value)
{
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(ow) * oh);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            const int tx = hm ? ow - 1 - x : x, ty = vm ? oh - 1 - y : y;
            out[start + static_cast<size_t>(ty) * ow + tx] = static_cast<uint8_t>(value(x, y));
        }
}

} // namespace

Picture quality0_i420(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int decimation,
                      bool h_mirror, bool v_mirror)
{
    const Plane s = condition(raw, w, h, c);
    const Plane g = green(s, c);
    const Colour rgb = colour(s, g);
    const Yuv yuv = matrix(rgb, c);
    const Plane luma = edge(yuv.y, c);

    Picture pic;
    pic.corrected.resize(s.v.size());
    std::transform(s.v.begin(), s.v.end(), pic.corrected.begin(), [](int v) { return static_cast<uint8_t>(v); });
    if (decimation == 0) {
        put_plane(pic.planes, w, h, h_mirror, v_mirror, [&](int x, int y) { return luma.at(x, y); });
        put_plane(pic.planes, w / 2, h / 2, h_mirror, v_mirror, [&](int x, int y) { return yuv.u.at(2 * x, 2 * y); });
        put_plane(pic.planes, w / 2, h / 2, h_mirror, v_mirror, [&](int x, int y) { return yuv.v.at(2 * x, 2 * y); });
    } else {
        put_plane(pic.planes, w / 2, h / 2, h_mirror, v_mirror, [&](int x, int y) { return luma.at(2 * x, 2 * y); });
        put_plane(pic.planes, w / 4, h / 4, h_mirror, v_mirror,
                  [&](int x, int y) { return yuv.u.at(4 * x, 4 * y + 2); });
        put_plane(pic.planes, w / 4, h / 4, h_mirror, v_mirror,
                  [&](int x, int y) { return yuv.v.at(4 * x, 4 * y + 2); });
    }
    return pic;
}

Statistics quality0_sums(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int block)
{
    Statistics st;
    st.scale = static_cast<int32_t>(int64_t{w} * h * 256 / ((int64_t{h - 4} * (w - 4 * block)) / 4));
    if (!c.mean_collection)
        return st;
    const int pairs = h / 2, blocks = w / block;
    const int cell_blocks = blocks / 8, cell_pairs = pairs / 6;
    const int groups = block / 2, shift = block == 8 ? 2 : 3;
    auto in = [](int v, const Range &r) { return r.min <= v && v <= r.max; };
    auto rawat = [&](int x, int y) { return static_cast<int>(raw[static_cast<size_t>(y) * w + x]); };

    // Middle pairs and inner blocks, both odd: the data are the pair two
    // below and the blocks one and two to the right.
    for (int p = 1; p <= pairs - 3; p += 2) {
        for (int b = 1; b <= blocks - 4; b += 2) {
            const int cell = p < 6 * cell_pairs && b < 8 * cell_blocks ? (p / cell_pairs) * 8 + b / cell_blocks : 48;
            const int q = p + 2;
            int hist_sum[4] = {}; // R, Gb, Gr, B over the cells that pass the qual test
            for (int half = 0; half < 2; ++half) {
                const int x_block = (b + 1 + half) * block;
                for (int k = 0; k < block / 4; ++k) {
                    const int x = x_block + 4 * k + 2, y = 2 * q;
                    const int v[4] = {rawat(x, y), rawat(x + 1, y), rawat(x, y + 1), rawat(x + 1, y + 1)};
                    int bl[4], val[4];
                    for (int s = 0; s < 4; ++s) {
                        bl[s] = black_level(v[s], c, s);
                        // The left block as it stands conditioned, the right one
                        // before its gamma curve.
                        val[s] = half == 0 ? conditioned(v[s], c, s) : before_gamma(v[s], c, s);
                    }
                    const int d1 = bl[0] - bl[1], d2 = bl[2] - bl[3];
                    const bool qual = in(d1, c.qual_BmGb) && in(d2, c.qual_GrmR) && in(d1 + d2, c.qual_sum) &&
                                      in(d1 - d2, c.qual_diff) && in(bl[0], c.qual_B) && in(bl[1], c.qual_G) &&
                                      in(bl[2], c.qual_G) && in(bl[3], c.qual_R);
                    if (qual) {
                        ++st.n_qual;
                        st.qual[0] += bl[3];
                        st.qual[1] += bl[1] + bl[2];
                        st.qual[2] += bl[0];
                        hist_sum[0] += bl[3];
                        hist_sum[1] += bl[1];
                        hist_sum[2] += bl[2];
                        hist_sum[3] += bl[0];
                    }
                    const bool dark = c.qAE.min > 0 && std::all_of(val, val + 4, [&](int a) { return a < c.qAE.min; });
                    const bool bright =
                        c.qAE.max < 255 && std::all_of(val, val + 4, [&](int a) { return a > c.qAE.max; });
                    if (!dark && !bright) {
                        ++st.n_qAE;
                        st.qAE[0] += val[3];
                        st.qAE[1] += val[1] + val[2];
                        st.qAE[2] += val[0];
                    }
                    st.sub_window[cell][0] += val[3];
                    st.sub_window[cell][1] += val[1] + val[2];
                    st.sub_window[cell][2] += val[0];
                }
            }
            st.hist[0][hist_sum[0] >> shift] += groups;
            st.hist[1][hist_sum[1] >> shift] += groups;
            st.hist[1][hist_sum[2] >> shift] += groups;
            st.hist[2][hist_sum[3] >> shift] += groups;
        }
    }
    return st;
}

void means(Statistics &st, int w, int h, int block)
{
    const uint32_t s = static_cast<uint32_t>(st.scale);
    const uint32_t cell_pixels = static_cast<uint32_t>(block * ((w / block) / 8) * 2 * ((h / 2) / 6));
    const uint32_t rb = cell_pixels / 4, g = cell_pixels / 2;
    const uint32_t norm[3] = {rb ? (1u << 20) / rb : 0, g ? (1u << 20) / g : 0, rb ? (1u << 20) / rb : 0};
    uint32_t whole[3] = {}, all[3] = {};
    for (int i = 0; i < 49; ++i)
        for (int ch = 0; ch < 3; ++ch) {
            const uint32_t v = (st.sub_window[i][ch] * s) >> 8;
            whole[ch] += v;
            st.sub_window[i][ch] = (norm[ch] * v) >> 12;
            if (i < 48)
                all[ch] += st.sub_window[i][ch];
        }
    for (int ch = 0; ch < 3; ++ch)
        st.all_sub_windows[ch] = (all[ch] * 341u) >> 14;
    const uint64_t pixels = static_cast<uint64_t>(w) * h;
    const uint64_t div2 = pixels / 2, div4 = pixels / 4, div8 = pixels / 8;
    st.whole_frame[0] = static_cast<uint32_t>((uint64_t{whole[0]} * 256 + div8) / div4);
    st.whole_frame[1] = static_cast<uint32_t>((uint64_t{whole[1]} * 256 + div4) / div2);
    st.whole_frame[2] = static_cast<uint32_t>((uint64_t{whole[2]} * 256 + div8) / div4);
    auto cells = [s](uint32_t (&sum)[3], uint32_t &n) {
        if (n == 0)
            return;
        const uint64_t k = n;
        sum[0] = static_cast<uint32_t>((uint64_t{sum[0]} * 256 + k / 2) / k);
        sum[1] = static_cast<uint32_t>((uint64_t{sum[1]} * 256 + k) / (2 * k));
        sum[2] = static_cast<uint32_t>((uint64_t{sum[2]} * 256 + k / 2) / k);
        n = (s * n) >> 8;
    };
    cells(st.qAE, st.n_qAE);
    cells(st.qual, st.n_qual);
}

Statistics quality0_statistics(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int block)
{
    Statistics st = quality0_sums(raw, w, h, c, block);
    means(st, w, h, block);
    return st;
}

} // namespace bayer_oracle
