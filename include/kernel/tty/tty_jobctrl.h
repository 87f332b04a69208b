// Terminals and POSIX sessions (tty_jobctrl.cpp): the controlling terminal of a session and
// its foreground process group, the job-control check that stops background processes,
// the window-size signal, hang-up and the secure attention key. A terminal's session and
// pgrp, and a process's controlling terminal, change with interrupts disabled.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct file;
struct pid;
struct signal_state;
struct task_struct;
struct tty_struct;
struct winsize;

// The caller's controlling terminal with a new reference, or null.
[[nodiscard]] tty_struct *get_current_tty();
// The terminal's foreground group with a new reference, or null.
[[nodiscard]] pid *tty_get_pgrp(tty_struct *tty);
// Before a background process changes its controlling terminal (or writes with TOSTOP):
// 0, -EIO (orphaned group) or -ERESTARTSYS after SIGTTOU went to the caller's group.
[[nodiscard]] int tty_check_change(tty_struct *tty);

// Controlling-terminal changes. set with a terminal makes it the task's and gives the
// terminal the task's session and group; clear only forgets it on the task's side.
void tty_set_task_ctty(task_struct *task, tty_struct *tty);
void tty_clear_task_ctty(task_struct *task);
void session_forget_tty(pid *session);
// A session leader gives up its terminal (on exit: 1). Process exit calls the second.
void tty_drop_ctty(int on_exit);
void tty_release_session_ctty();
void tty_detach_current();

// The requests 0x5471, 0x5480, 0x40047477, 0x80047476 and 0x7416 on tty (real_tty: the
// slave of a pseudo-terminal master, else tty): the result, or -EIOCTL_UNKNOWN.
[[nodiscard]] int tty_jobctrl_ioctl(tty_struct *tty, tty_struct *real_tty, file *f,
				    unsigned cmd, unsigned long arg);
// Stores a new window size; SIGWINCH to the foreground group when it changed. 0.
int tty_do_resize(tty_struct *tty, winsize *ws);

// Hang-up: queued (any context), at once (sleeps), of the caller's controlling terminal,
// and the sequence itself (exit_session: the leader is exiting; the group gets SIGHUP).
void tty_hangup(tty_struct *tty);
void tty_vhangup(tty_struct *tty);
void tty_hangup_current();
void tty_hangup_now(tty_struct *tty, int exit_session);
// vhangup(2): -EPERM without the terminal-configuration capability, else 0.
[[nodiscard]] long sys_vhangup();

// The process side: a new process inherits its parent's controlling terminal (with a
// reference); the last put of a signal state drops it and the old foreground group.
void tty_signal_state_copy(signal_state *child, const signal_state *parent);
void tty_signal_state_release(signal_state *sig);

// The secure attention key: queued (any context); the work kills every process that could
// be listening on the terminal.
void do_SAK(tty_struct *tty);
void tty_sak_kill(tty_struct *tty);

} // namespace kernel
