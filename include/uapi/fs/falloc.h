// The mode bits of fallocate(2).
#pragma once

namespace kernel {

constexpr int FALLOC_FL_KEEP_SIZE = 0x1;
constexpr int FALLOC_FL_PUNCH_HOLE = 0x2;
constexpr int FALLOC_FL_COLLAPSE_RANGE = 0x8;
constexpr int FALLOC_FL_ZERO_RANGE = 0x10;

} // namespace kernel
