// The file operations of terminal nodes: open (which finds or creates the terminal and may
// make it the caller's controlling terminal, with the special nodes 5:0 /dev/tty and 5:1
// /dev/console), release (which counts down and tears the terminal down after the last
// close), read, write and poll through the line discipline, asynchronous notification, and
// the operations that replace these once a terminal is hung up.
//
// Locks: tty_mutex, then tty_lock; writers are serialised by atomic_write_lock.
#include <kernel/cred/capability.h>
#include <kernel/sched/cond_resched.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/pid.h>
#include <kernel/file/poll.h>
#include <kernel/printk/printk.h>
#include <kernel/file/read_write.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/signal/signal_types.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <kernel/printk/console.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_termios.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/fs/poll.h>

namespace kernel {

namespace {

constexpr u32 TTY_DEV = MKDEV(5, 0);
constexpr u32 CONSOLE_DEV = MKDEV(5, 1);
constexpr int write_chunk = 2048;
constexpr int unsplit_write_chunk = 65536;
constexpr int write_buf_min = 1024;
constexpr long release_wait_limit = 12000;	// ticks: 120 s

// Access and modification times move only when they are 8 seconds or more behind, so that a
// busy terminal does not dirty its inode on every byte.
void
touch_time(timespec *t)
{
	long now = long(get_seconds());
	if (now - long(t->tv_sec) >= 8 || long(t->tv_sec) - now >= 8)
		t->tv_sec = now;
}

void
wake_poll(wait_queue_head *q, u32 events)
{
	__wake_up(q, TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(uintptr_t(events)));
}

ssize_t
hung_up_read(file *, user_ptr<char>, size_t, s64 *)
{
	return 0;
}

ssize_t
hung_up_write(file *, user_ptr<const char>, size_t, s64 *)
{
	return -EIO;
}

unsigned
hung_up_poll(file *, poll_registration *)
{
	return POLLIN | POLLOUT | POLLERR | POLLHUP | POLLRDNORM;
}

long
hung_up_ioctl(file *, unsigned cmd, unsigned long)
{
	return cmd == TIOCSPGRP ? -ENOTTY : -EIO;
}

// The terminal a file of 5:0, 5:1 or a line node names, with a driver reference (except for
// 5:0, whose terminal tty_mutex keeps): the terminal (null when the line is not open), its
// driver and index, or an error pointer. tty_mutex held.
tty_struct *
open_lookup(inode *node, file *f, bool *noctty, tty_driver **driver, int *index)
{
	u32 dev = node->rdev;
	if (dev == TTY_DEV) {
		tty_struct *tty = get_current_tty();
		if (!tty)
			return static_cast<tty_struct *>(ERR_PTR(-ENXIO));
		f->flags |= O_NONBLOCK;
		tty_kref_put(tty);
		*driver = nullptr;
		*index = tty->index;
		return tty;
	}
	if (dev == CONSOLE_DEV) {
		tty_driver *console_driver = console_get_tty_driver(index);
		if (!console_driver)
			return static_cast<tty_struct *>(ERR_PTR(-ENODEV));
		*driver = tty_driver_kref_get(console_driver);
		*noctty = true;
		f->flags |= O_NONBLOCK;
	} else {
		*driver = tty_driver_lookup_devnum(dev, index);
		if (!*driver)
			return static_cast<tty_struct *>(ERR_PTR(-ENODEV));
	}
	if ((*driver)->ops && (*driver)->ops->lookup)
		return (*driver)->ops->lookup(*driver, node, *index);
	return (*driver)->ttys ? (*driver)->ttys[*index] : nullptr;
}

// Steps 4-8 of open: the terminal, locked, with the driver reference dropped; or an error.
tty_struct *
open_find_terminal(inode *node, file *f, bool *noctty)
{
	mutex_lock(&tty_mutex);
	tty_driver *driver = nullptr;
	int index = 0;
	tty_struct *tty = open_lookup(node, f, noctty, &driver, &index);
	if (!IS_ERR(tty)) {
		if (tty) {
			tty_lock(tty);
			int error = tty_reopen(tty);
			if (error) {
				tty_unlock(tty);
				tty = static_cast<tty_struct *>(ERR_PTR(error));
			}
		} else {
			tty = tty_init_dev(driver, index);
		}
	}
	mutex_unlock(&tty_mutex);
	if (driver)
		tty_driver_kref_put(driver);
	return tty;
}

void
open_take_ctty(tty_struct *tty, bool noctty)
{
	mutex_lock(&tty_mutex);
	tty_lock(tty);
	task_struct *task = get_current();
	tty_struct *current_tty = get_current_tty();
	{
		irq_guard irq;
		if (!noctty && task->signal->session_leader && !current_tty && !tty->session)
			tty_set_task_ctty(task, tty);
	}
	tty_kref_put(current_tty);
	tty_unlock(tty);
	mutex_unlock(&tty_mutex);
}

// Release steps 4: 0 when the file's terminal is consistent with its tables, else logged.
int
release_checks(tty_struct *tty, int index)
{
	char name[64];
	tty_driver *driver = tty->driver;
	if (index < 0 || unsigned(index) >= driver->num) {
		printk(KERN_DEBUG "%s: bad idx when trying to free (%s)\n", "tty_release_checks",
		       tty_name(tty, name));
		return -1;
	}
	if (driver->flags & TTYDRV_DEVPTS_LINES)
		return 0;
	if (driver->ttys[index] != tty) {
		printk(KERN_DEBUG "%s: driver.table[%d] not tty for (%s)\n", "tty_release_checks",
		       index, tty_name(tty, name));
		return -1;
	}
	if (driver->other) {
		tty_struct *other = tty->link;
		if (!other || driver->other->ttys[index] != other) {
			printk(KERN_DEBUG "%s: other->table[%d] not o_tty for (%s)\n",
			       "tty_release_checks", index, tty_name(tty, name));
			return -1;
		}
		if (other->link != tty) {
			printk(KERN_DEBUG "%s: bad pty pointers\n", "tty_release_checks");
			return -1;
		}
	}
	return 0;
}

// Wakes the sleepers of a closing side; whether there were any.
bool
wake_closing(tty_struct *tty)
{
	bool busy = false;
	if (waitqueue_active(&tty->read_wait)) {
		wake_poll(&tty->read_wait, POLLIN);
		busy = true;
	}
	if (waitqueue_active(&tty->write_wait)) {
		wake_poll(&tty->write_wait, POLLOUT);
		busy = true;
	}
	return busy;
}

void
count_down(tty_struct *tty, const char *what, int *count)
{
	char name[64];
	if (--*count < 0) {
		printk(KERN_WARNING "%s: %s (%d) for %s\n", "tty_release", what, *count,
		       tty_name(tty, name));
		*count = 0;
	}
}

int fasync_locked(tty_struct *tty, int fd, file *f, int on);

} // namespace

tty_struct *
file_tty(const file *f)
{
	return f->private_data ? static_cast<tty_file_link *>(f->private_data)->tty : nullptr;
}

int
tty_check_magic(tty_struct *tty, const inode *node, const char *routine)
{
	if (!tty) {
		printk(KERN_WARNING "null TTY for (%d:%d) in %s\n", int(MAJOR(node->rdev)),
		       int(MINOR(node->rdev)), routine);
		return 1;
	}
	if (tty->magic != TTY_MAGIC) {
		printk(KERN_WARNING "bad magic number for tty struct (%d:%d) in %s\n",
		       int(MAJOR(node->rdev)), int(MINOR(node->rdev)), routine);
		return 1;
	}
	return 0;
}

int
tty_open(inode *node, file *f)
{
	u32 saved_flags = f->flags;
	for (;;) {
		(void)nonseekable_open(node, f);
		int error = tty_file_link_alloc(f);
		if (error)
			return error;
		bool noctty = f->flags & O_NOCTTY;
		tty_struct *tty = open_find_terminal(node, f, &noctty);
		if (IS_ERR(tty)) {
			tty_file_link_free(f);
			f->flags = saved_flags;
			return int(PTR_ERR(tty));
		}
		tty_file_link_add(tty, f);
		(void)tty_count_check(tty, "tty_open");
		if (tty_is_pty_master(tty))
			noctty = true;
		error = tty->ops && tty->ops->open ? tty->ops->open(tty, f) : -ENODEV;
		f->flags = saved_flags;
		if (!error && tty_flag_test(tty, TTYF_EXCLUSIVE) && !capable(CAP_SYS_ADMIN))
			error = -EBUSY;
		if (!error) {
			tty_flag_clear(tty, TTYF_HUNG_UP);
			tty_unlock(tty);
			open_take_ctty(tty, noctty);
			return 0;
		}
		tty_unlock(tty);
		(void)tty_release(node, f);
		if (error != -ERESTARTSYS || signal_pending(get_current()))
			return error;
		schedule();
		if (f->ops == &tty_hung_up_file_ops)
			f->ops = &tty_file_ops;
	}
}

int
tty_release(inode *node, file *f)
{
	tty_struct *tty = file_tty(f);
	if (tty_check_magic(tty, node, "tty_release"))
		return 0;
	tty_lock(tty);
	(void)tty_count_check(tty, "tty_release");
	(void)fasync_locked(tty, -1, f, 0);

	int index = tty->index;
	bool master = tty_is_pty_master(tty);
	tty_struct *other = tty->link;
	if (release_checks(tty, index)) {
		tty_unlock(tty);
		return 0;
	}
	if (tty->ops && tty->ops->close)
		tty->ops->close(tty, f);
	tty_unlock(tty);

	// Sleepers must leave before the last close frees what they sleep on: wake them and
	// wait, with a growing delay, until none is left.
	long timeout = 0;
	bool warned = false;
	bool closing, other_closing;
	char name[64];
	for (;;) {
		mutex_lock(&tty_mutex);
		tty_lock_pair(tty, other);
		closing = tty->count <= 1;
		other_closing = other && (master ? other->count <= 1 : other->count <= 0);
		bool busy = false;
		if (closing)
			busy = wake_closing(tty);
		if (other_closing)
			busy = wake_closing(other) || busy;
		if (!busy)
			break;
		if (!warned) {
			printk(KERN_WARNING "%s: %s: read/write wait queue active!\n", "tty_release",
			       tty_name(tty, name));
			warned = true;
		}
		tty_unlock_pair(tty, other);
		mutex_unlock(&tty_mutex);
		(void)schedule_timeout_killable(timeout);
		if (timeout < release_wait_limit)
			timeout = 2 * timeout + 1;
		else
			timeout = MAX_SCHEDULE_TIMEOUT;
	}

	if (master)
		count_down(other, "bad pty slave count", &other->count);
	count_down(tty, "bad tty->count", &tty->count);

	auto *link = static_cast<tty_file_link *>(f->private_data);
	list_del_init(&link->list);
	tty_file_link_free(f);

	if (closing)
		tty_flag_set(tty, TTYF_LAST_CLOSE);
	if (other_closing)
		tty_flag_set(other, TTYF_LAST_CLOSE);
	if (closing || other_closing) {
		if (tty->session)
			session_forget_tty(tty->session);
		if (other && other->session)
			session_forget_tty(other->session);
	}
	tty_unlock_pair(tty, other);
	mutex_unlock(&tty_mutex);

	if (!closing || (other && !other_closing))
		return 0;

	ldisc_release_pair(tty, other);
	(void)cancel_work_sync(&tty->SAK_work);
	(void)flush_work(&tty->hangup_work);
	if (other) {
		(void)cancel_work_sync(&other->SAK_work);
		(void)flush_work(&other->hangup_work);
	}
	mutex_lock(&tty_mutex);
	tty_release_final(tty, index);
	mutex_unlock(&tty_mutex);
	return 0;
}

ssize_t
tty_read(file *f, user_ptr<char> buf, size_t count, s64 *)
{
	tty_struct *tty = file_tty(f);
	if (tty_check_magic(tty, f->inode, "tty_read") || tty_flag_test(tty, TTYF_IO_FAILED))
		return -EIO;
	ldisc_instance *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	ssize_t result = ld->ops->read ? ld->ops->read(tty, f, buf, count) : -EIO;
	tty_ldisc_deref(ld);
	if (result > 0)
		touch_time(&f->inode->atime);
	return result;
}

int
tty_write_begin(tty_struct *tty, bool nonblocking)
{
	if (mutex_trylock(&tty->atomic_write_lock))
		return 0;
	if (nonblocking)
		return -EAGAIN;
	if (mutex_lock_interruptible(&tty->atomic_write_lock))
		return -ERESTARTSYS;
	return 0;
}

void
tty_write_end(tty_struct *tty)
{
	mutex_unlock(&tty->atomic_write_lock);
	wake_poll(&tty->write_wait, POLLOUT);
}

namespace {

// Steps 4-8 of write: the bytes copied through the write buffer in chunks.
ssize_t
write_chunks(tty_struct *tty, file *f, ldisc_instance *ld, user_ptr<const char> buf,
	     size_t count)
{
	int error = tty_write_begin(tty, f->flags & O_NONBLOCK);
	if (error)
		return error;
	size_t chunk = tty_flag_test(tty, TTYF_UNSPLIT_WRITES) ? unsplit_write_chunk
							       : write_chunk;
	if (chunk > count)
		chunk = count;
	if (tty->write_cnt < int(chunk)) {
		size_t size = chunk < size_t(write_buf_min) ? size_t(write_buf_min) : chunk;
		auto *fresh = static_cast<u8 *>(kmalloc(size, GFP_KERNEL));
		if (!fresh) {
			tty_write_end(tty);
			return -ENOMEM;
		}
		kfree(tty->write_buf);
		tty->write_buf = fresh;
		tty->write_cnt = int(size);
	}

	size_t written = 0;
	ssize_t result = 0;
	for (;;) {
		size_t size = count - written < chunk ? count - written : chunk;
		if (copy_from_user(tty->write_buf,
				   user_ptr<const char>(buf.unsafe_address() + written), size)) {
			result = -EFAULT;
			break;
		}
		result = ld->ops->write(tty, f, tty->write_buf, size);
		if (result <= 0)
			break;
		written += size_t(result);
		if (written >= count)
			break;
		result = -ERESTARTSYS;
		if (signal_pending(get_current()))
			break;
		(void)_cond_resched();
	}
	if (written) {
		touch_time(&f->inode->mtime);
		result = ssize_t(written);
	}
	tty_write_end(tty);
	return result;
}

} // namespace

ssize_t
tty_write(file *f, user_ptr<const char> buf, size_t count, s64 *)
{
	tty_struct *tty = file_tty(f);
	if (tty_check_magic(tty, f->inode, "tty_write") || !tty->ops || !tty->ops->write ||
	    tty_flag_test(tty, TTYF_IO_FAILED))
		return -EIO;
	if (!tty->ops->write_room)
		printk(KERN_ERR "tty driver %s lacks a write_room method.\n", tty->driver->name);
	ldisc_instance *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return -EIO;
	ssize_t result = ld->ops->write ? write_chunks(tty, f, ld, buf, count) : -EIO;
	tty_ldisc_deref(ld);
	return result;
}

unsigned
tty_poll(file *f, poll_registration *reg)
{
	tty_struct *tty = file_tty(f);
	if (tty_check_magic(tty, f->inode, "tty_poll"))
		return 0;
	ldisc_instance *ld = tty_ldisc_ref_wait(tty);
	if (!ld)
		return 0;
	unsigned mask = ld->ops->poll ? ld->ops->poll(tty, f, reg) : 0;
	tty_ldisc_deref(ld);
	return mask;
}

namespace {

// Asynchronous notification with tty_lock held.
int
fasync_locked(tty_struct *tty, int fd, file *f, int on)
{
	lock_assert_held(&tty->legacy_mutex);
	int result = fasync_helper(fd, f, on, &tty->fasync);
	if (result <= 0)
		return result;
	ldisc_instance *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->fasync)
			(void)ld->ops->fasync(tty, on);
		tty_ldisc_deref(ld);
	}
	if (!on)
		return result;
	pid *owner;
	u32 type;
	{
		irq_guard irq;
		if (tty->pgrp) {
			owner = get_pid(tty->pgrp);
			type = PIDTYPE_PGID;
		} else {
			owner = get_task_pid(get_current(), PIDTYPE_PID);
			type = PIDTYPE_PID;
		}
	}
	__f_setown(f, owner, type, true);
	put_pid(owner);
	return 0;
}

} // namespace

int
tty_fasync(int fd, file *f, int on)
{
	tty_struct *tty = file_tty(f);
	if (tty_check_magic(tty, f->inode, "tty_fasync"))
		return 0;
	tty_lock(tty);
	int result = fasync_locked(tty, fd, f, on);
	tty_unlock(tty);
	return result;
}

bool
tty_hung_up_p(const file *f)
{
	return f && f->ops == &tty_hung_up_file_ops;
}

const file_operations tty_file_ops = {
	.llseek = no_llseek,
	.read = tty_read,
	.write = tty_write,
	.poll = tty_poll,
	.unlocked_ioctl = tty_ioctl,
	.compat_ioctl = tty_ioctl,
	.open = tty_open,
	.release = tty_release,
	.fasync = tty_fasync,
};

const file_operations tty_hung_up_file_ops = {
	.llseek = no_llseek,
	.read = hung_up_read,
	.write = hung_up_write,
	.poll = hung_up_poll,
	.unlocked_ioctl = hung_up_ioctl,
	.compat_ioctl = hung_up_ioctl,
	.release = tty_release,
};

__init void
tty_fill_file_ops(file_operations *ops)
{
	*ops = tty_file_ops;
}

} // namespace kernel
