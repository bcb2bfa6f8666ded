// The grey conversion of the motion detector by kernel set, for the tests that
// hold the vector sets to the plain one. The detector itself takes the best
// set the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine::motion_kernels {

enum class Set { Plain, Sse2, Ssse3 };
bool Available(Set set);
// (11 B + 59 G + 30 R) / 100 of each B, G, R pixel.
void Grey(Set set, const uint8_t *frame, uint8_t *grey, size_t pixels);

}  // namespace engine::motion_kernels
