// The small calls through which the terminal core, the line discipline and other drivers
// reach a terminal driver: output stop and start, input throttling (with the race-free
// variants N_TTY uses), the writer wake-up, single and flow-control characters, breaks,
// draining, and the defaults of operations a driver leaves out (tty_flow.cpp).
#pragma once

#include <kernel/types.h>

namespace kernel {

struct tty_struct;

// Output stop and start; any context (interrupts disabled inside). start leaves a terminal
// stopped by the output-flow request alone; the _unlocked forms expect interrupts disabled.
void stop_tty(tty_struct *tty);
void start_tty(tty_struct *tty);
void tty_stop_unlocked(tty_struct *tty);
void tty_start_unlocked(tty_struct *tty);

// Wakes writers: the discipline's write_wakeup when asked for and not halted, then write_wait.
// Any context.
void tty_wakeup(tty_struct *tty);

// The driver's put_char, else a one-byte write: the driver's result.
[[nodiscard]] int tty_put_char(tty_struct *tty, u8 c);
// A flow-control character ahead of queued output: 0 or -ERESTARTSYS. May sleep.
[[nodiscard]] int tty_send_flow_char(tty_struct *tty, char c);
// A break of ms milliseconds: 0, -EINTR or the driver's error. Sleeps.
[[nodiscard]] int tty_send_break(tty_struct *tty, unsigned ms);

// Defaults: 0 characters queued, 2048 bytes of room, no flush.
[[nodiscard]] int tty_chars_in_buffer(tty_struct *tty);
[[nodiscard]] int tty_write_room(tty_struct *tty);
void tty_driver_flush_buffer(tty_struct *tty);
// Sleeps until the driver's output drained or timeout ticks (0: no limit) passed, then the
// driver's wait_until_sent. A signal ends the wait at once.
void tty_wait_until_sent(tty_struct *tty, long timeout);

// Throttling. The plain forms take termios_rwsem for writing; the checked forms serialise
// on throttle_mutex and return 1 when an opposing request raced in (the caller loops).
void tty_throttle(tty_struct *tty);
void tty_unthrottle(tty_struct *tty);
[[nodiscard]] int tty_throttle_checked(tty_struct *tty);
[[nodiscard]] int tty_unthrottle_checked(tty_struct *tty);

} // namespace kernel
