// Signal sets and masks of the test program's own thread, and real-time signals sent to
// itself.
#pragma once

#include <uapi/signal.h>
#include <usr/syscalls.h>

namespace usr {

// The set of the given signals (1-based numbers).
template <typename... Sigs>
kernel::user_sigset
set_of(Sigs... sigs)
{
	kernel::user_sigset s = {};
	((s.sig[(sigs - 1) / 32] |= 1u << ((sigs - 1) % 32)), ...);
	return s;
}

inline long
block(const kernel::user_sigset &s)
{
	return sys_rt_sigprocmask(kernel::SIG_BLOCK, &s, 0, kernel::SIGSET_BYTES);
}

inline long
unblock(const kernel::user_sigset &s)
{
	return sys_rt_sigprocmask(kernel::SIG_UNBLOCK, &s, 0, kernel::SIGSET_BYTES);
}

// sig queued to this process with value, as sigqueue does: 0 or the negative error.
inline long
queue_to_self(int sig, int value)
{
	kernel::siginfo info = {};
	info.signo = sig;
	info.code = kernel::SI_QUEUE;
	info.rt.value = u32(value);
	return sys_rt_sigqueueinfo(sys_getpid(), sig, &info);
}

} // namespace usr
