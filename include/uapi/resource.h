// The resource limits of getrlimit, setrlimit and prlimit64 as o32 user space numbers them.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Resource-limit indices of the MIPS o32 numbering.
constexpr unsigned RLIMIT_CPU = 0;
constexpr unsigned RLIMIT_FSIZE = 1;
constexpr unsigned RLIMIT_DATA = 2;
constexpr unsigned RLIMIT_CORE = 4;
constexpr unsigned RLIMIT_NOFILE = 5;
constexpr unsigned RLIMIT_RSS = 7;
constexpr unsigned RLIMIT_LOCKS = 10;
constexpr unsigned RLIMIT_MSGQUEUE = 12;
constexpr unsigned RLIMIT_NICE = 13;
constexpr unsigned RLIMIT_RTPRIO = 14;
constexpr unsigned RLIMIT_RTTIME = 15;
constexpr unsigned RLIMIT_STACK = 3;
constexpr unsigned RLIMIT_AS = 6;
constexpr unsigned RLIMIT_NPROC = 8;
constexpr unsigned RLIMIT_MEMLOCK = 9;
constexpr unsigned RLIMIT_SIGPENDING = 11;
constexpr unsigned RLIMIT_COUNT = 16;
constexpr u32 RLIM_INFINITY = 0x7fffffff;

// The limit of getrlimit and setrlimit, and of prlimit64.
struct rlimit {
	u32 cur;
	u32 max;
};
static_assert(sizeof(rlimit) == 8);

struct rlimit64 {
	u64 cur;
	u64 max;
};
static_assert(sizeof(rlimit64) == 16);

// The targets of setpriority(2) and getpriority(2).
constexpr int PRIO_PROCESS = 0;
constexpr int PRIO_PGRP = 1;
constexpr int PRIO_USER = 2;

} // namespace kernel
