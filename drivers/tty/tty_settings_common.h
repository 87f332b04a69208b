// Helpers shared by the settings requests and the ioctl dispatch.
#pragma once

#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flow.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

// An ioctl argument as a user address.
template <typename T>
inline user_ptr<T>
settings_user_arg(unsigned long arg)
{
	return user_ptr<T>(uintptr_t(arg));
}

// The terminal the settings belong to: a pseudo-terminal master's slave, else tty.
inline tty_struct *
settings_real_terminal(tty_struct *tty)
{
	bool master = tty->driver && tty->driver->type == TTY_DRIVER_TYPE_PTY &&
		      tty->driver->subtype == PTY_TYPE_MASTER;
	return master && tty->link ? tty->link : tty;
}

// Waits for output to drain: 0, or -ERESTARTSYS when a signal ended the wait.
inline int
settings_drain_output(tty_struct *tty)
{
	tty_wait_until_sent(tty, 0);
	return signal_pending(get_current()) ? -ERESTARTSYS : 0;
}

} // namespace kernel
