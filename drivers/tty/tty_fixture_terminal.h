// A bare terminal record for the line-discipline, flow and job-control test cases: locks,
// wait queues and the semaphore ready, no driver record, no port, the given operations.
#pragma once

#include <kernel/tty/tty.h>
#include <kernel/tty/tty_ldisc.h>
#include <lib/string.h>

namespace kernel {

inline void
fixture_terminal_init(tty_struct *tty, const tty_driver_operations *ops)
{
	*tty = {};
	tty->magic = TTY_MAGIC;
	kref_init(&tty->kref);
	tty->ops = ops;
	ldisc_sem_init(&tty->ldisc_sem);
	mutex_init(&tty->legacy_mutex);
	mutex_init(&tty->atomic_write_lock);
	mutex_init(&tty->throttle_mutex);
	mutex_init(&tty->winsize_mutex);
	init_rwsem(&tty->termios_rwsem);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	list_init(&tty->tty_files);
	strcpy(tty->name, "fixture0");
}

} // namespace kernel
