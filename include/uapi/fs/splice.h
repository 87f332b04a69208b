// The flags of splice(2) and its relatives as user space passes them.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr unsigned SPLICE_F_MOVE = 0x01;
constexpr unsigned SPLICE_F_NONBLOCK = 0x02;	// do not wait for pipe room
constexpr unsigned SPLICE_F_MORE = 0x04;
constexpr unsigned SPLICE_F_GIFT = 0x08;

} // namespace kernel
