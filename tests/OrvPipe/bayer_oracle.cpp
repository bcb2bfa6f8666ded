// The whole-frame model of bayer_oracle.h. Each step is one pass over the
// frame into a plane of its own; the samples a step needs beyond the frame
// come from that step's own index maps.
#include "bayer_oracle.h"

#include <algorithm>
#include <array>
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

// The curve that ends the conditioning: the monochrome quality 13 takes the
// luma contrast and gamma curve, every other quality the colour one.
const uint8_t *curve(const Controls &c, int quality)
{
    return quality == 13 ? c.mono_gamma : c.gamma;
}

int conditioned(int raw, const Controls &c, int s, int quality = 0)
{
    return curve(c, quality)[before_gamma(raw, c, s)];
}

Plane condition(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int quality = 0)
{
    Plane s(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            s.at(x, y) = conditioned(raw[static_cast<size_t>(y) * w + x], c, site(x, y), quality);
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

// The chroma measure of a pixel, bounded, and the nine coefficients it
// selects: base + ((s * slope + round) >> shift).
struct Coefficients {
    int64_t k[9];
    Coefficients(int64_t R, int64_t G, int64_t B, const int16_t *base, const int16_t *slope, uint16_t bound,
                 int round, int shift)
    {
        const int64_t t = (std::abs(R - G) + std::abs(B - G) + std::abs(R - B)) >> 2;
        const int64_t s = std::min<int64_t>(t, std::max<int64_t>(bound, 1));
        for (int i = 0; i < 9; ++i)
            k[i] = base[i] + ((s * slope[i] + round) >> shift);
    }
    // Row r of the matrix, plus `add`, shifted by 6; exact.
    int64_t row(int r, int64_t R, int64_t G, int64_t B, int64_t add) const
    {
        return (R * k[3 * r] + G * k[3 * r + 1] + B * k[3 * r + 2] + add) >> 6;
    }
};

struct Yuv {
    Plane y, u, v; // studio luma; u and v the 128-centred output bytes of every pixel
};

Yuv matrix(const Colour &rgb, const Controls &c)
{
    const int w = rgb.r.w, h = rgb.r.h;
    Yuv out{Plane(w, h), Plane(w, h), Plane(w, h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int64_t R = rgb.r.at(x, y), G = rgb.g.at(x, y), B = rgb.b.at(x, y);
            const Coefficients k(R, G, B, c.base, c.slope, c.bound, 128, 8);
            out.y.at(x, y) = 16 + static_cast<int>(std::clamp<int64_t>(k.row(0, R, G, B, c.offset), 0, 219));
            out.u.at(x, y) = 128 + static_cast<int>(std::clamp<int64_t>(k.row(1, R, G, B, 32), -112, 112));
            out.v.at(x, y) = 128 + static_cast<int>(std::clamp<int64_t>(k.row(2, R, G, B, 32), -112, 112));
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

// One plane of pw x ph bytes from `value(x, y)`, enlarged 1:2: the lines in
// memory order (after v_mirror), each doubled (byte 2k + 1 value k, byte 2k
// the rounded-up mean of values k - 1 and k, value 0 its own neighbour) and
// reversed under h_mirror; every odd row the mean of the rows around it and
// the last row a copy of the one above.
void put_plane_up2(std::vector<uint8_t> &out, int pw, int ph, bool hm, bool vm, auto &&value)
{
    const int ow = 2 * pw, oh = 2 * ph;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(ow) * oh);
    auto row = [&](int y) { return &out[start + static_cast<size_t>(y) * ow]; };
    for (int m = 0; m < ph; ++m) {
        const int sy = vm ? ph - 1 - m : m;
        uint8_t *r = row(2 * m);
        for (int k = 0; k < pw; ++k) {
            const int v = value(k, sy), before = value(std::max(k - 1, 0), sy);
            r[2 * k] = static_cast<uint8_t>((before + v + 1) >> 1);
            r[2 * k + 1] = static_cast<uint8_t>(v);
        }
        if (hm)
            std::reverse(r, r + ow);
    }
    for (int y = 1; y < oh - 1; y += 2)
        for (int x = 0; x < ow; ++x)
            row(y)[x] = static_cast<uint8_t>((row(y - 1)[x] + row(y + 1)[x] + 1) >> 1);
    std::copy_n(row(oh - 2), ow, row(oh - 1));
}

std::vector<uint8_t> bytes(const Plane &p)
{
    std::vector<uint8_t> out(p.v.size());
    std::transform(p.v.begin(), p.v.end(), out.begin(), [](int v) { return static_cast<uint8_t>(v); });
    return out;
}

Plane plane(const std::vector<uint8_t> &b, int w, int h)
{
    Plane p(w, h);
    std::copy(b.begin(), b.end(), p.v.begin());
    return p;
}

step::YuvPlanes yuv_planes(const Plane &y, const Yuv &yuv)
{
    return {y.w, y.h, bytes(y), bytes(yuv.u), bytes(yuv.v)};
}

// The demosaic of the T1 qualities on the conditioned frame.
Colour t1_colour(const Plane &s, const Controls &c)
{
    return colour(s, green(s, c));
}

int avg(int a, int b)
{
    return (a + b + 1) >> 1;
}

// The T0 step: tests every quad of lines (top, top + 1), top = offset,
// offset + 2, ..., for flatness and gives the four pixels of a flat quad its
// flat colour. Returns the flat mask (1 per pixel of a flat quad).
//
// Index maps: the test reads columns -2, -1 as 0, 1 and W, W + 1 as W - 2,
// W - 1 (the nearest pair), lines above the first quad row mirrored about its
// top line, lines below the last quad row mirrored about its bottom line
// (`half_bottom`: about the boundary under it). The flat colours read column
// -1 as 1, W as W - 2, and mirror lines about the first row's top and the
// last row's bottom line.
std::vector<uint8_t> t0_select(const Plane &s, const Controls &c, int offset, bool half_bottom, Colour &out)
{
    const int w = s.w, h = s.h;
    const int first = offset, bottom = h - 1 - offset; // first top line, last bottom line
    auto test_line = [&](int y) {
        return y < first ? 2 * first - y : y > bottom ? (half_bottom ? 2 * bottom + 1 - y : 2 * bottom - y) : y;
    };
    auto test_column = [w](int x) { return x < 0 ? x + 2 : x > w - 1 ? x - 2 : x; };
    auto flat_line = [&](int y) { return y < first ? 2 * first - y : y > bottom ? 2 * bottom - y : y; };
    auto T = [&](int y, int x) { return s.at(test_column(x), test_line(y)); };
    auto F = [&](int y, int x) { return s.at(column(x, w), flat_line(y)); };
    // A B or R site passes when both its green pairs differ by at most T0.
    auto passes = [&](int y, int x) {
        return std::abs(T(y, x - 1) - T(y, x + 1)) <= c.t0 && std::abs(T(y - 1, x) - T(y + 1, x)) <= c.t0;
    };
    // The mean of the four samples diagonal to (y, x), vertical pairs first.
    auto diagonal = [&](int y, int x) {
        return avg(avg(F(y - 1, x + 1), F(y + 1, x + 1)), avg(F(y - 1, x - 1), F(y + 1, x - 1)));
    };
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
    for (int top = first; top + 1 <= bottom; top += 2)
        for (int x = 0; x < w; x += 2) {
            // The quad's own B site (yb, x) and R site (yr, x + 1).
            const int yb = top + (top & 1), yr = top + 1 - (top & 1);
            // The R sites diagonal to own B and the B sites diagonal to own R,
            // the quad's own sites left out.
            bool flat = true;
            for (int dy : {-1, 1})
                for (int dx : {-1, 1}) {
                    if (!(yb + dy == yr && x + dx == x + 1))
                        flat = flat && passes(yb + dy, x + dx);
                    if (!(yr + dy == yb && x + 1 + dx == x))
                        flat = flat && passes(yr + dy, x + 1 + dx);
                }
            if (!flat)
                continue;
            const int R = diagonal(yb, x), B = diagonal(yr, x + 1);
            const int G = avg(diagonal(yb, x + 1), diagonal(yr, x));
            for (int y = top; y <= top + 1; ++y)
                for (int px = x; px <= x + 1; ++px) {
                    out.r.at(px, y) = R;
                    out.g.at(px, y) = G;
                    out.b.at(px, y) = B;
                    mask[static_cast<size_t>(y) * w + px] = 1;
                }
        }
    return mask;
}

bool t0_quality(int quality)
{
    return quality == 10 || quality == 11;
}

// The plain demosaic: every missing colour the rounded-up mean of its
// nearest neighbours of that colour, four neighbours as the mean of two
// vertical means; samples beyond the frame mirrored about the edge sample
// before any mean.
Colour plain(const Plane &s)
{
    const int w = s.w, h = s.h;
    Colour out{Plane(w, h), Plane(w, h), Plane(w, h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto S = [&](int dx, int dy) { return s.at(column(x + dx, w), line(y + dy, h)); };
            const int H = avg(S(-1, 0), S(1, 0)), V = avg(S(0, -1), S(0, 1));
            const int D = avg(avg(S(-1, -1), S(-1, 1)), avg(S(1, -1), S(1, 1)));
            int R, G, B;
            switch (site(x, y)) {
            case 0: R = D; G = avg(H, V); B = S(0, 0); break;
            case 1: R = V; G = S(0, 0); B = H; break;
            case 2: R = H; G = S(0, 0); B = V; break;
            default: R = S(0, 0); G = avg(H, V); B = D; break;
            }
            out.r.at(x, y) = R;
            out.g.at(x, y) = G;
            out.b.at(x, y) = B;
        }
    return out;
}

// The colours a quality hands to its matrix, and the T0 mask.
Colour demosaic(const Plane &s, const Controls &c, int quality, Output out, std::vector<uint8_t> *mask = nullptr)
{
    if (quality == 2)
        return plain(s);
    if (quality == 12) {
        // The mosaic itself, enhanced, as R = G = B.
        const Plane e = edge(s, c);
        return {e, e, e};
    }
    Colour col = t1_colour(s, c);
    if (t0_quality(quality)) {
        // Quality 10's last quad row and quality 11's last pair on packed YUV
        // and RGB read the lines below about the boundary under them; quality
        // 11 on I420 about its bottom line.
        const bool half = quality == 10 || out != Output::I420;
        std::vector<uint8_t> m = t0_select(s, c, quality == 10 ? 1 : 0, half, col);
        if (mask)
            *mask = std::move(m);
    }
    return col;
}

} // namespace

namespace step {

RgbPlanes interpolate(const std::vector<uint8_t> &raw, int w, int h, const Controls &c)
{
    const Colour rgb = t1_colour(condition(raw, w, h, c), c);
    return {w, h, bytes(rgb.r), bytes(rgb.g), bytes(rgb.b)};
}

RgbPlanes demosaic(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int quality, Output out)
{
    const Colour rgb = bayer_oracle::demosaic(condition(raw, w, h, c), c, quality, out);
    return {w, h, bytes(rgb.r), bytes(rgb.g), bytes(rgb.b)};
}

std::vector<uint8_t> t0_flat(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int quality,
                             Output out)
{
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
    bayer_oracle::demosaic(condition(raw, w, h, c), c, quality, out, &mask);
    return mask;
}

std::vector<uint8_t> enhance(const std::vector<uint8_t> &luma, int w, int h, const Controls &c)
{
    return bytes(edge(plane(luma, w, h), c));
}

YuvPlanes studio(const RgbPlanes &p, const Controls &c)
{
    const Colour rgb{plane(p.r, p.width, p.height), plane(p.g, p.width, p.height), plane(p.b, p.width, p.height)};
    const Yuv yuv = matrix(rgb, c);
    return yuv_planes(yuv.y, yuv);
}

void full_range(int r, int g, int b, const Controls &c, int &y, int &cb, int &cr)
{
    const Coefficients k(r, g, b, c.full.base, c.full.slope, c.bound, 128, 8);
    y = static_cast<int>(std::clamp<int64_t>(k.row(0, r, g, b, c.full.offset), 0, 255));
    cb = static_cast<int>(std::clamp<int64_t>(k.row(1, r, g, b, 32), -128, 127));
    cr = static_cast<int>(std::clamp<int64_t>(k.row(2, r, g, b, 32), -128, 127));
}

Rgb ycbcr_to_rgb(int y, int cb, int cr)
{
    // Each add saturates to 16 bits, left to right.
    auto add = [](int a, int b) { return clamp(a + b, -32768, 32767); };
    auto out = [](int sum) { return clamp(sum >> 7, 0, 255); };
    const int Y = 128 * y;
    return {out(add(add(add(Y, 0 * cb), 175 * cr), 32)), out(add(add(add(Y, -89 * cr), -43 * cb), 32)),
            out(add(add(add(Y, 222 * cb), 0 * cr), 32))};
}

Rgb rgb_matrix(int r, int g, int b, const Controls &c)
{
    const Coefficients k(r, g, b, c.rgb.base, c.rgb.slope, c.bound, 16, 5);
    auto out = [&](int row) {
        return static_cast<int>(std::clamp<int64_t>(k.row(row, r, g, b, c.rgb.offset), 0, 255));
    };
    return {out(0), out(1), out(2)};
}

int chroma_byte(int c)
{
    return clamp(c, -112, 112) + 128;
}

std::vector<uint8_t> write_rgb(const RgbPlanes &p, int decimation, bool hm, bool vm, RgbForm form, RowOrder rows)
{
    const int w = p.width, h = p.height;
    auto px = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y) * w + x;
        return Rgb{p.r[i], p.g[i], p.b[i]};
    };
    auto mean = [](const Rgb &a, const Rgb &b) {
        return Rgb{(a.r + b.r + 1) >> 1, (a.g + b.g + 1) >> 1, (a.b + b.b + 1) >> 1};
    };
    // The picture top-down and unmirrored, then placed; 1:2 in memory order
    // builds the rows in the order they are stored instead (bottom-up unless
    // v_mirror) and places them as they stand.
    const bool memory = decimation < 0 && rows == RowOrder::Memory;
    const int ow = decimation < 0 ? 2 * w : decimation > 0 ? w / 2 : w;
    const int oh = decimation < 0 ? 2 * h : decimation > 0 ? h / 2 : h;
    std::vector<Rgb> pic(static_cast<size_t>(ow) * oh);
    auto at = [&](int x, int y) -> Rgb & { return pic[static_cast<size_t>(y) * ow + x]; };
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            if (decimation == 0)
                at(x, y) = px(x, y);
            else if (decimation > 0)
                at(x, y) = px(2 * x, 2 * y);
            else if (y % 2 == 0) {
                // Line y / 2 doubled: pixel 2k the mean of pixel k with the
                // one before it (itself at the start), pixel 2k + 1 pixel k.
                const int sy = memory && !vm ? h - 1 - y / 2 : y / 2;
                at(x, y) = x % 2 ? px(x / 2, sy) : mean(px(std::max(x / 2 - 1, 0), sy), px(x / 2, sy));
            }
        }
    if (decimation < 0) {
        for (int y = 1; y < oh - 1; y += 2)
            for (int x = 0; x < ow; ++x)
                at(x, y) = mean(at(x, y - 1), at(x, y + 1));
        for (int x = 0; x < ow; ++x)
            at(x, oh - 1) = at(x, oh - 2);
    }
    // Bottom-up unless v_mirror; h_mirror reverses every row.
    const int size = form == RgbForm::RGB24 ? 3 : 4;
    std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * size);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            const int ty = vm || memory ? y : oh - 1 - y, tx = hm ? ow - 1 - x : x;
            uint8_t *o = &out[(static_cast<size_t>(ty) * ow + tx) * size];
            const Rgb &v = at(x, y);
            o[0] = static_cast<uint8_t>(v.b);
            o[1] = static_cast<uint8_t>(v.g);
            o[2] = static_cast<uint8_t>(v.r);
            if (size == 4)
                o[3] = 0;
        }
    return out;
}

std::vector<uint8_t> write_packed(const YuvPlanes &p, Packed order, int decimation, bool hm, bool vm)
{
    const int w = p.width;
    const int ow = decimation > 0 ? w / 2 : w, oh = decimation > 0 ? p.height / 2 : p.height;
    auto at = [w](const std::vector<uint8_t> &v, int x, int y) { return v[static_cast<size_t>(y) * w + x]; };
    std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * 2);
    for (int y = 0; y < oh; ++y)
        for (int k = 0; k < ow / 2; ++k) {
            // Pixel pair k of output line y: its two source pixels and the one
            // whose chroma it carries.
            const int sy = decimation > 0 ? 2 * y : y;
            const int x0 = decimation > 0 ? 4 * k : 2 * k, x1 = decimation > 0 ? 4 * k + 2 : 2 * k + 1;
            uint8_t y0 = at(p.y, x0, sy), y1 = at(p.y, x1, sy);
            const uint8_t u = at(p.u, x0, sy), v = at(p.v, x0, sy);
            // h_mirror reverses the pixels; the pair keeps its chroma.
            const int tk = hm ? ow / 2 - 1 - k : k, ty = vm ? oh - 1 - y : y;
            if (hm)
                std::swap(y0, y1);
            uint8_t *o = &out[(static_cast<size_t>(ty) * ow + 2 * tk) * 2];
            const uint8_t uyvy[4] = {u, y0, v, y1}, yuyv[4] = {y0, u, y1, v};
            std::copy_n(order == Packed::UYVY ? uyvy : yuyv, 4, o);
        }
    return out;
}

std::vector<uint8_t> write_i420(const YuvPlanes &p, int decimation, bool hm, bool vm, ChromaPairs pairs)
{
    const int w = p.width, h = p.height;
    auto at = [w](const std::vector<uint8_t> &v, int x, int y) { return v[static_cast<size_t>(y) * w + x]; };
    std::vector<uint8_t> out;
    if (decimation < 0) {
        // The 1:1 planes enlarged.
        put_plane_up2(out, w, h, hm, vm, [&](int x, int y) { return at(p.y, x, y); });
        put_plane_up2(out, w / 2, h / 2, hm, vm, [&](int x, int y) { return at(p.u, 2 * x, 2 * y); });
        put_plane_up2(out, w / 2, h / 2, hm, vm, [&](int x, int y) { return at(p.v, 2 * x, 2 * y); });
    } else if (decimation == 0) {
        // Chroma from the even pixels of the even lines.
        put_plane(out, w, h, hm, vm, [&](int x, int y) { return at(p.y, x, y); });
        put_plane(out, w / 2, h / 2, hm, vm, [&](int x, int y) { return at(p.u, 2 * x, 2 * y); });
        put_plane(out, w / 2, h / 2, hm, vm, [&](int x, int y) { return at(p.v, 2 * x, 2 * y); });
    } else {
        // Luma of the even pixels of the even lines; chroma of every fourth
        // pixel of lines 4p + 2 (odd pairs) or 4p (even pairs).
        const int line = pairs == ChromaPairs::Odd ? 2 : 0;
        put_plane(out, w / 2, h / 2, hm, vm, [&](int x, int y) { return at(p.y, 2 * x, 2 * y); });
        put_plane(out, w / 4, h / 4, hm, vm, [&](int x, int y) { return at(p.u, 4 * x, 4 * y + line); });
        put_plane(out, w / 4, h / 4, hm, vm, [&](int x, int y) { return at(p.v, 4 * x, 4 * y + line); });
    }
    return out;
}

} // namespace step

namespace {

Picture with_corrected(const Plane &s, std::vector<uint8_t> out)
{
    return {std::move(out), bytes(s)};
}

// Quality 3: every 2x2 cell on its own. Each pixel's green is its own at the
// G sites and Gm = avg(Gb, Gr) at the B and R sites; R and B are the cell's.
struct Cell {
    int B, Gb, Gr, R, Gm;
    // The green of the pixel at (dx, dy) of the cell.
    int green(int dx, int dy) const { return dx == dy ? Gm : dx ? Gb : Gr; }
};

Cell cell_at(const Plane &s, int cx, int p)
{
    Cell k{s.at(2 * cx, 2 * p), s.at(2 * cx + 1, 2 * p), s.at(2 * cx, 2 * p + 1), s.at(2 * cx + 1, 2 * p + 1), 0};
    k.Gm = avg(k.Gb, k.Gr);
    return k;
}

// Row `row` of a fixed matrix (x64, exact), before its clamp.
int64_t fixed_row(const int16_t *m, int row, int R, int G, int B, int64_t add)
{
    return (int64_t{m[3 * row]} * R + int64_t{m[3 * row + 1]} * G + int64_t{m[3 * row + 2]} * B + add) >> 6;
}

// Three planes filled cell by cell: value(cell, dx, dy) gives the three
// bytes of the cell's pixel (dx, dy).
std::array<std::vector<uint8_t>, 3> per_cell(const Plane &s, auto &&value)
{
    std::array<std::vector<uint8_t>, 3> out;
    for (auto &plane : out)
        plane.resize(s.v.size());
    for (int p = 0; p < s.h / 2; ++p)
        for (int cx = 0; cx < s.w / 2; ++cx) {
            const Cell k = cell_at(s, cx, p);
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const size_t i = static_cast<size_t>(2 * p + dy) * s.w + 2 * cx + dx;
                    const std::array<uint8_t, 3> v = value(k, dx, dy);
                    for (int j = 0; j < 3; ++j)
                        out[j][i] = v[j];
                }
        }
    return out;
}

// Luma per pixel, one chroma per cell (on all four of its pixels).
step::YuvPlanes fast_yuv(const Plane &s, const Controls &c)
{
    auto [y, u, v] = per_cell(s, [&](const Cell &k, int dx, int dy) {
        const int64_t luma = fixed_row(c.fixed_yuv, 0, k.R, k.green(dx, dy), k.B, c.offset);
        auto chroma = [&](int row) {
            return static_cast<uint8_t>(128 + std::clamp<int64_t>(fixed_row(c.fixed_yuv, row, k.R, k.Gm, k.B, 32),
                                                                  -112, 112));
        };
        return std::array<uint8_t, 3>{static_cast<uint8_t>(16 + std::clamp<int64_t>(luma, 0, 219)), chroma(1),
                                      chroma(2)};
    });
    return {s.w, s.h, std::move(y), std::move(u), std::move(v)};
}

// R and B once per cell with Gm, G per pixel with its own green.
step::RgbPlanes fast_rgb(const Plane &s, const Controls &c)
{
    auto [r, g, b] = per_cell(s, [&](const Cell &k, int dx, int dy) {
        auto row = [&](int m, int G) {
            return static_cast<uint8_t>(
                std::clamp<int64_t>(fixed_row(c.fixed_rgb, m, k.R, G, k.B, c.rgb.offset), 0, 255));
        };
        return std::array<uint8_t, 3>{row(0, k.Gm), row(1, k.green(dx, dy)), row(2, k.Gm)};
    });
    return {s.w, s.h, std::move(r), std::move(g), std::move(b)};
}

// Quality 13: the conditioned sample as grey, luma 16 + min(S, 219).
step::YuvPlanes mono_yuv(const Plane &s)
{
    step::YuvPlanes out{s.w, s.h, {}, std::vector<uint8_t>(s.v.size(), 128), std::vector<uint8_t>(s.v.size(), 128)};
    for (int v : s.v)
        out.y.push_back(static_cast<uint8_t>(16 + std::min(v, 219)));
    return out;
}

// The qualities that enhance the luma.
bool enhanced(int quality)
{
    return quality == 0 || quality == 10;
}

// The studio-range planes of the conditioned frame, the luma enhanced where
// the quality asks.
step::YuvPlanes studio_planes(const Plane &s, const Controls &c, int quality, Output out)
{
    const Yuv yuv = matrix(demosaic(s, c, quality, out), c);
    return yuv_planes(enhanced(quality) ? edge(yuv.y, c) : yuv.y, yuv);
}

bool staged(int quality)
{
    return quality == 0 || quality == 1 || quality == 2 || quality == 10 || quality == 11 || quality == 12;
}

// The decimations each quality and output have a picture for.
bool modelled(int quality, Output out, int decimation)
{
    const bool halves = decimation == 0 || decimation == 1;
    if (staged(quality))
        return halves || (decimation == -1 && out == Output::Rgb);
    if (quality == 3)
        return halves || (decimation == -1 && out != Output::Packed);
    if (quality == 13)
        return halves && out != Output::Packed;
    return false;
}

} // namespace

namespace {

// The YUV planes of a quality before the writers.
step::YuvPlanes yuv_planes_of(const Plane &s, const Controls &c, int quality, Output out)
{
    return quality == 3 ? fast_yuv(s, c) : quality == 13 ? mono_yuv(s) : studio_planes(s, c, quality, out);
}

} // namespace

Picture i420(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int quality, int decimation,
             bool h_mirror, bool v_mirror)
{
    if (!modelled(quality, Output::I420, decimation))
        return {};
    const Plane s = condition(raw, w, h, c, quality);
    // The one-pass qualities take the 2:1 chroma of the even pairs' cells.
    const auto pairs = staged(quality) ? step::ChromaPairs::Odd : step::ChromaPairs::Even;
    return with_corrected(s, step::write_i420(yuv_planes_of(s, c, quality, Output::I420), decimation, h_mirror,
                                              v_mirror, pairs));
}

Picture quality0_i420(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int decimation,
                      bool h_mirror, bool v_mirror)
{
    return i420(raw, w, h, c, 0, decimation, h_mirror, v_mirror);
}

Picture packed_yuv(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int quality, Packed order,
                   int decimation, bool h_mirror, bool v_mirror)
{
    if (!modelled(quality, Output::Packed, decimation))
        return {};
    const Plane s = condition(raw, w, h, c, quality);
    return with_corrected(s, step::write_packed(yuv_planes_of(s, c, quality, Output::Packed), order, decimation,
                                                h_mirror, v_mirror));
}

Picture rgb(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int quality, int decimation,
            bool h_mirror, bool v_mirror, RgbForm form)
{
    if (!modelled(quality, Output::Rgb, decimation))
        return {};
    const Plane s = condition(raw, w, h, c, quality);
    if (quality == 3)
        return with_corrected(
            s, step::write_rgb(fast_rgb(s, c), decimation, h_mirror, v_mirror, form, step::RowOrder::Memory));
    if (quality == 13)
        return with_corrected(s, step::write_rgb({w, h, bytes(s), bytes(s), bytes(s)}, decimation, h_mirror,
                                                 v_mirror, form));
    const Colour in = demosaic(s, c, quality, Output::Rgb);
    step::RgbPlanes out{w, h, {}, {}, {}};
    auto put = [&out](const step::Rgb &v) {
        out.r.push_back(static_cast<uint8_t>(v.r));
        out.g.push_back(static_cast<uint8_t>(v.g));
        out.b.push_back(static_cast<uint8_t>(v.b));
    };
    if (!enhanced(quality)) {
        // Straight to RGB.
        for (size_t i = 0; i < in.r.v.size(); ++i)
            put(step::rgb_matrix(in.r.v[i], in.g.v[i], in.b.v[i], c));
        return with_corrected(s, step::write_rgb(out, decimation, h_mirror, v_mirror, form));
    }
    // Full-range YCbCr of every pixel, the luma enhanced, then back to RGB.
    Plane y(w, h), cb(w, h), cr(w, h);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            step::full_range(in.r.at(x, r), in.g.at(x, r), in.b.at(x, r), c, y.at(x, r), cb.at(x, r), cr.at(x, r));
    const Plane luma = edge(y, c);
    for (size_t i = 0; i < luma.v.size(); ++i)
        put(step::ycbcr_to_rgb(luma.v[i], cb.v[i], cr.v[i]));
    return with_corrected(s, step::write_rgb(out, decimation, h_mirror, v_mirror, form));
}

namespace {

// Where a quality's statistics sample: the walked pair p (odd, 1 ..
// P - 1 - pair_lead) samples input pair p + pair_lead; the walked block b
// (odd, 1 .. n - 1 - block_lead - tail) samples input blocks
// b + block_lead - 1 (the partner, left) and b + block_lead (right), where
// `tail` is 1 for the qualities whose inline blocks stop before two tail
// kernels or more. What they gather: the cell sums, the qual and qAE tests
// with the histograms, the whole-frame sums (four times the samples).
struct Lattice {
    int pair_lead, block_lead, tail;
    bool cells, tests, whole;
};

Lattice lattice(int quality)
{
    switch (quality) {
    case 0:
    case 10: return {2, 2, 1, true, true, false};
    case 1:
    case 11: return {2, 1, 1, true, true, false};
    case 12: return {1, 1, 0, true, false, false};
    case 3: return {0, 0, 0, false, true, true};
    case 13: return {0, 0, 0, false, false, true};
    default: return {1, 1, 0, true, true, false};
    }
}

// The scale of the means: N / (((H - 4) x (W - k B)) / 4) with k = 4 for
// qualities 0 and 10, 2 for 1 and 11, 0 for 2; 1024 for 3 and 12; none (0)
// for 13.
int32_t stats_scale(int quality, int w, int h, int block)
{
    if (quality == 3 || quality == 12)
        return 1024;
    if (quality == 13)
        return 0;
    const int k = quality == 0 || quality == 10 ? 4 : quality == 1 || quality == 11 ? 2 : 0;
    return static_cast<int32_t>(int64_t{w} * h * 256 / ((int64_t{h - 4} * (w - k * block)) / 4));
}

} // namespace

Statistics sums(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int quality, int block)
{
    Statistics st;
    const Lattice l = lattice(quality);
    st.scale = stats_scale(quality, w, h, block);
    if (!c.mean_collection)
        return st;
    const int pairs = h / 2, blocks = w / block;
    const int cell_blocks = blocks / 8, cell_pairs = pairs / 6;
    const int groups = block / 2, shift = block == 8 ? 2 : 3;
    auto in = [](int v, const Range &r) { return r.min <= v && v <= r.max; };
    auto rawat = [&](int x, int y) { return static_cast<int>(raw[static_cast<size_t>(y) * w + x]); };

    // Middle pairs and inner blocks, both odd.
    for (int p = 1; p <= pairs - 1 - l.pair_lead; p += 2) {
        for (int b = 1; b <= blocks - 1 - l.block_lead - l.tail; b += 2) {
            const int cell = p < 6 * cell_pairs && b < 8 * cell_blocks ? (p / cell_pairs) * 8 + b / cell_blocks : 48;
            const int q = p + l.pair_lead;
            int hist_sum[4] = {}; // R, Gb, Gr, B over the cells that pass the qual test
            for (int half = 0; half < 2; ++half) {
                const int x_block = (b + l.block_lead - 1 + half) * block;
                for (int k = 0; k < block / 4; ++k) {
                    const int x = x_block + 4 * k + 2, y = 2 * q;
                    const int v[4] = {rawat(x, y), rawat(x + 1, y), rawat(x, y + 1), rawat(x + 1, y + 1)};
                    int bl[4], val[4];
                    for (int s = 0; s < 4; ++s) {
                        bl[s] = black_level(v[s], c, s);
                        // The left block as it stands conditioned, the right one
                        // before its gamma curve.
                        val[s] = half == 0 ? conditioned(v[s], c, s, quality) : before_gamma(v[s], c, s);
                    }
                    uint32_t(&sums)[3] = l.cells ? st.sub_window[cell] : st.whole_frame;
                    const uint32_t weight = l.cells ? 1 : 4;
                    if (l.cells || l.whole) {
                        sums[0] += weight * val[3];
                        sums[1] += weight * (val[1] + val[2]);
                        sums[2] += weight * val[0];
                    }
                    if (!l.tests)
                        continue;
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
                }
            }
            if (!l.tests)
                continue;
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
    // The whole-frame sums a quality adds directly, then every cell's.
    uint32_t whole[3] = {st.whole_frame[0], st.whole_frame[1], st.whole_frame[2]}, all[3] = {};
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

Statistics statistics(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int quality, int block)
{
    Statistics st = sums(raw, w, h, c, quality, block);
    means(st, w, h, block);
    return st;
}

Statistics quality0_statistics(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int block)
{
    return statistics(raw, w, h, c, 0, block);
}

Statistics quality0_sums(const std::vector<uint8_t> &raw, int w, int h, const Controls &c, int block)
{
    return sums(raw, w, h, c, 0, block);
}

} // namespace bayer_oracle
