// The time records user space passes to the clock, timer and interval-timer system calls, in
// the o32 layout (32-bit longs), with the published clock ids, flags and notification kinds.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct timespec {
	s32 tv_sec;
	s32 tv_nsec;
};
static_assert(sizeof(timespec) == 8);

struct timeval {
	s32 tv_sec;
	s32 tv_usec;
};
static_assert(sizeof(timeval) == 8);

// settimeofday's zone: minutes west of Greenwich and a daylight-saving correction type.
struct timezone {
	s32 tz_minuteswest;
	s32 tz_dsttime;
};
static_assert(sizeof(timezone) == 8);

struct itimerspec {
	timespec it_interval;
	timespec it_value;
};
static_assert(sizeof(itimerspec) == 16);

struct itimerval {
	timeval it_interval;
	timeval it_value;
};
static_assert(sizeof(itimerval) == 16);

// POSIX clock ids.
enum : s32 {
	CLOCK_REALTIME = 0,
	CLOCK_MONOTONIC = 1,
	CLOCK_PROCESS_CPUTIME_ID = 2,
	CLOCK_THREAD_CPUTIME_ID = 3,
	CLOCK_MONOTONIC_RAW = 4,
	CLOCK_REALTIME_COARSE = 5,
	CLOCK_MONOTONIC_COARSE = 6,
	CLOCK_BOOTTIME = 7,
	CLOCK_REALTIME_ALARM = 8,
	CLOCK_BOOTTIME_ALARM = 9,
	CLOCK_TAI = 11,
	MAX_CLOCKS = 16,
};

// The clock id of the dynamic clock open on descriptor fd.
constexpr s32
fd_to_clockid(int fd)
{
	return s32((~u32(fd) << 3) | 3);
}

// timer_settime and clock_nanosleep: the time is absolute on the clock.
constexpr int TIMER_ABSTIME = 1;

enum : int {
	ITIMER_REAL = 0,
	ITIMER_VIRTUAL = 1,
	ITIMER_PROF = 2,
};

// How a POSIX timer notifies.
enum : int {
	SIGEV_SIGNAL = 0,
	SIGEV_NONE = 1,
	SIGEV_THREAD = 2,
	SIGEV_THREAD_ID = 4,
};

union sigval {
	s32 sival_int;
	u32 sival_ptr;
};

// The o32 sigevent: value, signal, kind, then a union padded to 64 bytes whose first word is
// the thread id of SIGEV_THREAD_ID.
struct sigevent {
	sigval sigev_value;
	s32 sigev_signo;
	s32 sigev_notify;
	union {
		s32 pad[13];
		s32 tid;
	} sigev_un;
};
static_assert(sizeof(sigevent) == 64);
static_assert(offsetof(sigevent, sigev_notify) == 8);
static_assert(offsetof(sigevent, sigev_un) == 12);

} // namespace kernel
