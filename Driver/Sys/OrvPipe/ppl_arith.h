// 32-bit arithmetic that wraps like the processor's, without undefined
// behaviour, and the saturations the parameter builders use.
#pragma once

#include <cstdint>

inline int32_t wrap_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrap_sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t wrap_mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

inline int32_t sat16(int64_t v)
{
    return v < -32768 ? -32768 : v > 32767 ? 32767 : static_cast<int32_t>(v);
}
