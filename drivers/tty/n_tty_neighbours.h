// What N_TTY calls in the neighbouring terminal layers (flow control, job control, the
// settings ioctls, the flip buffer). They are referenced weakly so that N_TTY links while a
// neighbour is still missing; each wrapper checks for null and does without.
#pragma once

#include <kernel/tty.h>
#include <kernel/tty_flip.h>
#include <kernel/tty_flow.h>
#include <kernel/tty_termios.h>

namespace kernel {

// Stands between N_TTY and functions that may be absent at link time. Each n_tty_ wrapper tests
// the function's address on every call and otherwise falls back: the void ones do nothing, the
// others return 0, null or false. Only the flush and the count of pending output have a second
// choice, the driver's own operation.
struct pid;

[[gnu::weak]] void stop_tty(tty_struct *tty);
[[gnu::weak]] void start_tty(tty_struct *tty);
[[gnu::weak]] void tty_wakeup(tty_struct *tty);
[[gnu::weak]] void tty_driver_flush_buffer(tty_struct *tty);
[[gnu::weak]] void tty_unthrottle(tty_struct *tty);
[[gnu::weak]] int tty_throttle_checked(tty_struct *tty);
[[gnu::weak]] int tty_unthrottle_checked(tty_struct *tty);
[[gnu::weak]] int tty_chars_in_buffer(tty_struct *tty);
[[gnu::weak]] pid *tty_get_pgrp(tty_struct *tty);
[[gnu::weak]] int tty_check_change(tty_struct *tty);
// This one, tty_kref_put, n_tty_ioctl_helper and tty_console_redirect_write have no wrapper here,
// so a caller must test the address itself; an unresolved weak function is null, and calling it
// would jump there.
[[gnu::weak]] tty_struct *get_current_tty();
[[gnu::weak]] void tty_kref_put(tty_struct *tty);
[[gnu::weak]] bool tty_hung_up_p(const file *f);
[[gnu::weak]] void tty_buffer_wait_feed(tty_struct *tty);
[[gnu::weak]] int n_tty_ioctl_helper(tty_struct *tty, file *f, unsigned cmd,
				     unsigned long arg);
[[gnu::weak]] long tty_console_redirect_write(file *f, const char *buf, size_t count,
					      s64 *pos);

inline void n_tty_stop_tty(tty_struct *tty) { if (stop_tty) stop_tty(tty); }
inline void n_tty_start_tty(tty_struct *tty) { if (start_tty) start_tty(tty); }
inline void n_tty_wakeup(tty_struct *tty) { if (tty_wakeup) tty_wakeup(tty); }
inline void
n_tty_driver_flush_buffer(tty_struct *tty)
{
	// The terminal layer's function goes first; the driver's hook is used only without it, and is
	// optional too.
	if (tty_driver_flush_buffer)
		tty_driver_flush_buffer(tty);
	else if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}
inline void n_tty_unthrottle(tty_struct *tty) { if (tty_unthrottle) tty_unthrottle(tty); }
inline int
n_tty_throttle_checked(tty_struct *tty)
{
	// A caller cannot tell this 0 from one the real function returned.
	return tty_throttle_checked ? tty_throttle_checked(tty) : 0;
}
inline int
n_tty_unthrottle_checked(tty_struct *tty)
{
	return tty_unthrottle_checked ? tty_unthrottle_checked(tty) : 0;
}
inline int
n_tty_driver_chars_in_buffer(tty_struct *tty)
{
	if (tty_chars_in_buffer)
		return tty_chars_in_buffer(tty);
	// With neither source the output counts as empty, so a caller waiting for zero does not wait
	// forever.
	return tty->ops->chars_in_buffer ? tty->ops->chars_in_buffer(tty) : 0;
}
inline pid *
n_tty_get_pgrp(tty_struct *tty)
{
	// Callers must accept null.
	return tty_get_pgrp ? tty_get_pgrp(tty) : nullptr;
}
// Without job control the check reports success, so the caller proceeds.
inline int n_tty_check_change(tty_struct *tty) { return tty_check_change ? tty_check_change(tty) : 0; }
inline bool
n_tty_file_hung_up(const file *f)
{
	// A null file counts as not hung up and never reaches tty_hung_up_p.
	return f && tty_hung_up_p && tty_hung_up_p(f);
}
inline void n_tty_wait_feed(tty_struct *tty) { if (tty_buffer_wait_feed) tty_buffer_wait_feed(tty); }

} // namespace kernel
