// What the select and poll files share: the select wrapper over user sets, the write-back
// of the time left, and the signal mask a pselect6 or ppoll call runs with.
#pragma once

#include <kernel/signal/signal_types.h>
#include <kernel/time/ktime.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

// select over user sets (null: empty): the ready count, or -EINVAL, -EFAULT, -ENOMEM,
// -EBADF, or -SIGNAL_RESTART_NOHAND when a signal came before anything was ready.
[[nodiscard]] int select_sets_run(int n, user_ptr<u32> inp, user_ptr<u32> outp,
				  user_ptr<u32> exp, ktime_t *end);
// Writes the time left until *end to user (a timeval or a timespec) unless user is 0, the
// end was 0 or the task has sticky time-outs; a restartable result becomes -EINTR when the
// time could not be written.
[[nodiscard]] long poll_remaining_write(const ktime_t *end, uintptr_t user, bool as_timeval,
					long ret);
// Installs the user signal set at setp (size must be 16) for the call, without SIGKILL and
// SIGSTOP, keeping the old mask in saved: 0, -EINVAL or -EFAULT. Nothing when setp is 0.
[[nodiscard]] int poll_sigmask_install(u32 setp, u32 size, sigset_t *saved);
// Puts the old mask back now, or (restartable) after the signal frame is built.
void poll_sigmask_restore(const sigset_t *saved, bool restartable);

} // namespace kernel
