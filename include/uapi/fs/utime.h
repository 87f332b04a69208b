// The records of the utime family as user space passes them (o32: 32-bit times), and the
// nanosecond markers of utimensat.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct utimbuf {
	s32 actime;
	s32 modtime;
};
static_assert(sizeof(utimbuf) == 8);

constexpr s32 UTIME_NOW = 0x3fffffff;	// set this time to now
constexpr s32 UTIME_OMIT = 0x3ffffffe;	// leave this time alone

} // namespace kernel
