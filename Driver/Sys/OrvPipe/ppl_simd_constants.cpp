// The constant vectors of the kernel units, in the 8-byte and 16-byte forms.
#include <atomic>
#include <cstring>

#include "ppl_convert.h"

namespace {

template <int VB>
void fill_dword(ppl_vec<VB> &v, uint32_t value)
{
    for (int i = 0; i < VB; i += 4)
        std::memcpy(v.b + i, &value, 4);
}

// Sets the listed elements of `size` bytes to all ones, the rest to zero.
template <int VB>
void fill_elements(ppl_vec<VB> &v, int size, std::initializer_list<int> set)
{
    std::memset(v.b, 0, VB);
    for (int e : set)
        std::memset(v.b + e * size, 0xFF, static_cast<size_t>(size));
}

} // namespace

template <int VB>
void ppl_fill_simd_constants(ppl_simd_constants_t<VB> &block)
{
    if (ppl_simd_constants_filled(block))
        return;
    ppl_vec<VB> *s = block.slot;
    auto w = [&](int i, int16_t value) { s[i].fill_word(static_cast<uint16_t>(value)); };
    auto w2 = [&](int i, int16_t even, int16_t odd) {
        s[i].fill_words(static_cast<uint16_t>(even), static_cast<uint16_t>(odd));
    };
    auto b = [&](int i, uint8_t value) { s[i].fill_byte(value); };
    auto d = [&](int i, uint32_t value) { fill_dword(s[i], value); };

    b(0, 0x80);
    w(1, 128);
    w(2, 0);
    w(3, 175);
    w(4, 128);
    b(5, 0x90);
    w(6, -43);
    w(7, -89);
    w(8, 128);
    w(9, 222);
    w(10, 0);
    w2(11, 129, 102);
    w(12, 0x00FF);
    d(13, 0xFF);
    w(14, static_cast<int16_t>(0xFE00));
    w2(15, -25, -52);
    d(16, 0xFF);
    w(17, 0);
    w(18, 0x7C00);
    w(19, 16);
    w(20, 51);
    w(21, 32);
    d(22, 0xFFFF0000u);
    w(23, 74);
    w(24, static_cast<int16_t>(0xFF00));
    w(25, static_cast<int16_t>(0xF800));
    // Every third byte (0, 3, 6, ...): the positions of one colour in packed B, G, R.
    std::memset(s[26].b, 0, VB);
    for (int i = 0; i < VB; i += 3)
        s[26].b[i] = 0xFF;
    w(27, -52);
    w(28, -25);
    w(29, 128);
    w(30, 129);
    w(31, 100);
    w(32, 102);
    // Position masks: 16-bit elements in the 8-byte form, 32-bit in the 16-byte form.
    const int element = VB == 8 ? 2 : 4;
    fill_elements(s[33], element, {1});
    fill_elements(s[34], element, {0, 3});
    w(35, 0x07E0);
    b(36, 0xFF);
    fill_elements(s[37], element, {2});
    d(38, 0xFFFF);
    w(39, 0x01FF);
    w(40, 2);
    w(41, 1);
    w(42, 0x03E0);
    w(43, 4);
    d(44, 0xFF00);
    b(45, 0x24);
    b(46, 0x1F);
    b(47, 0x14);
    b(48, 0x0F);
    b(49, 0x3A);

    // Two first users may fill at once; both store the same values, and the
    // flag follows the last slot.
    std::atomic_ref<uint8_t>(block.filled).store(1, std::memory_order_release);
}

template void ppl_fill_simd_constants<8>(ppl_simd_constants_t<8> &);
template void ppl_fill_simd_constants<16>(ppl_simd_constants_t<16> &);

ppl_simd_constants_mmx ppl_packed_yuv_constants_mmx;
ppl_simd_constants_sse2 ppl_packed_yuv_constants_sse2;

void init_simd_constants_mmx()
{
    ppl_fill_simd_constants(ppl_packed_yuv_constants_mmx);
}

void init_simd_constants_sse2()
{
    ppl_fill_simd_constants(ppl_packed_yuv_constants_sse2);
}
