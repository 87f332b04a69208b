// The binary sysctl call's argument record: the name as a vector of numbers, and the old and
// new values with their lengths.
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr int CTL_MAXNAME = 10;

struct sysctl_args {
	u32 name;		// int *
	s32 nlen;
	u32 oldval;		// void *
	u32 oldlenp;		// size_t *
	u32 newval;		// void *
	u32 newlen;
	u32 unused[4];
};
static_assert(sizeof(sysctl_args) == 40);

} // namespace kernel
