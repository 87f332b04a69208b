// The life of an open terminal: creation on the first open of a line, installation in its
// driver, the reopen rules, settings saved for the next open, the final teardown after the
// last close, the release work that frees it after the last reference, the list of files
// open on it, and the per-terminal lock with its pair order.
//
// Locks: tty_mutex before any terminal's legacy_mutex; two terminals in address order.
// Holding tty_lock also holds a terminal reference, so unlocking never touches freed memory.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <kernel/sched/pid.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_port.h>
#include <kernel/tty/tty_termios.h>
#include <kernel/workqueue/workqueue.h>
#include <lib/string.h>

namespace kernel {

namespace {

// A first open goes through tty_init_dev, which pins the driver's module, builds the record,
// installs it in the driver's table and sets up the line discipline; success hands the terminal
// back locked. Later opens of the same terminal only pass tty_reopen. Two counts run side by side:
// count follows opens, while kref follows holders of the pointer, so a terminal can leave its
// driver slot and still exist. tty_release_final empties the slot and drops the references, and
// the last tty_kref_put queues tty_release_work, which gives back the driver, module, pids and
// memory.
constexpr const char *source_name = "drivers/tty/tty_io";

int
match_devnum(device *dev, const void *data)
{
	return dev->devt == *static_cast<const u32 *>(data);
}

void
hangup_work_run(work_struct *work)
{
	tty_struct *tty = container_of(work, tty_struct, hangup_work);
	tty_hangup_now(tty, 0);
}

void
sak_work_run(work_struct *work)
{
	tty_struct *tty = container_of(work, tty_struct, SAK_work);
	tty_sak_kill(tty);
}

// Drops the device reference that class_find_device took in tty_alloc_terminal; dev may be null if
// no device matched.
void
tty_free_terminal(tty_struct *tty)
{
	put_device(tty->dev);
	kfree(tty->write_buf);
	tty->magic = int(TTY_FREED_MAGIC);
	kfree(tty);
}

// Runs in the system work queue's worker after the last reference.
void
tty_release_work(work_struct *work)
{
	tty_struct *tty = container_of(work, tty_struct, hangup_work);
	tty_driver *driver = tty->driver;
	// The driver's cleanup runs first, while the magic, the driver and its module are all still
	// held.
	if (tty->ops && tty->ops->cleanup)
		tty->ops->cleanup(tty);
	tty->magic = 0;
	// The owner is read before the driver reference goes, because that put may free the driver.
	// The module goes after the driver, balancing try_module_get in tty_init_dev.
	module *owner = driver->owner;
	tty_driver_kref_put(driver);
	module_put(owner);
	list_del_init(&tty->tty_files);
	put_pid(tty->pgrp);
	put_pid(tty->session);
	tty->pgrp = tty->session = nullptr;
	tty_free_terminal(tty);
}

// The last put may come from a context that cannot sleep, so the teardown is handed to a worker.
// Reusing the embedded hangup_work with a new handler means that freeing needs no allocation,
// which could fail here with nobody to tell.
void
tty_last_reference(kref *k)
{
	tty_struct *tty = container_of(k, tty_struct, kref);
	INIT_WORK(&tty->hangup_work, tty_release_work);
	(void)schedule_work(&tty->hangup_work);
}

// Lets tty_lock and tty_unlock turn down a null pointer or a record whose magic tty_release_work
// has already cleared, with a log line and a warning instead of touching the mutex.
bool
check_lock_magic(tty_struct *tty, const char *message)
{
	if (tty && tty->magic == TTY_MAGIC)
		return true;
	printk(KERN_ERR "%s %p\n", message, static_cast<void *>(tty));
	warn_slowpath_null(source_name, __LINE__);
	return false;
}

void
warn_missing_port(tty_struct *tty)
{
	// Static, so all terminals share one limit and repeated failing opens cannot flood the log.
	static rate_limit_state limit = {5 * 100, 10, 0, 0, 0};
	if (___ratelimit(&limit, "tty_init_dev"))
		printk(KERN_WARNING "%s: %s driver does not set tty->port. This will crash the "
		       "kernel later. Fix the driver!\n", "tty_init_dev", tty->driver->name);
}

void
note_ldisc_open_failure(int index)
{
	static rate_limit_state limit = {5 * 100, 10, 0, 0, 0};
	if (___ratelimit(&limit, "tty_init_dev"))
		printk(KERN_INFO "tty_init_dev: ldisc open failed, clearing slot %d\n", index);
}

} // namespace

tty_struct *
tty_alloc_terminal(tty_driver *driver, int index)
{
	// Zeroed memory matters: count starts at 0, and port, link, pgrp and session start null, which
	// the later null tests in this life cycle depend on.
	auto *tty = static_cast<tty_struct *>(kzalloc(sizeof(tty_struct), GFP_KERNEL));
	if (!tty)
		return nullptr;
	// This first reference belongs to the open terminal and is dropped at the end of
	// tty_release_final.
	kref_init(&tty->kref);
	tty->magic = TTY_MAGIC;
	ldisc_sem_init(&tty->ldisc_sem);
	mutex_init(&tty->atomic_write_lock);
	mutex_init(&tty->legacy_mutex);
	mutex_init(&tty->throttle_mutex);
	init_rwsem(&tty->termios_rwsem);
	mutex_init(&tty->winsize_mutex);
	init_waitqueue_head(&tty->write_wait);
	init_waitqueue_head(&tty->read_wait);
	INIT_WORK(&tty->hangup_work, hangup_work_run);
	INIT_WORK(&tty->SAK_work, sak_work_run);
	list_init(&tty->tty_files);
	tty->driver = driver;
	tty->ops = driver->ops;
	tty->index = index;
	tty_format_line_name(driver, index, tty->name, sizeof tty->name);
	u32 devnum = tty_devnum(tty);
	// The search returns a counted device. Before the class exists, dev just stays null and the
	// terminal works without it.
	tty->dev = tty_class ? class_find_device(tty_class, nullptr, &devnum, match_devnum)
			     : nullptr;
	ldisc_init_default(tty);
	return tty;
}

int
tty_init_termios(tty_struct *tty)
{
	tty_driver *driver = tty->driver;
	const termios *saved = nullptr;
	// Without TTYDRV_FRESH_TERMIOS, a line reopens with the settings that tty_free_termios stored
	// under its index; the driver's initial settings serve when nothing is stored yet.
	if (!(driver->flags & TTYDRV_FRESH_TERMIOS) && driver->termios)
		saved = driver->termios[tty->index];
	tty->termios = saved ? *saved : driver->init_termios;
	// The numeric speeds are derived again from the copied settings, so they agree with the speed
	// bits whichever source was used.
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
	return 0;
}

int
tty_standard_install(tty_driver *driver, tty_struct *tty)
{
	int error = tty_init_termios(tty);
	if (error)
		return error;
	// tty_release_work drops one driver reference per terminal, and this is the one it balances.
	tty_driver_kref_get(driver);
	tty->count++;
	driver->ttys[tty->index] = tty;
	return 0;
}

void
tty_free_termios(tty_struct *tty)
{
	tty_driver *driver = tty->driver;
	if ((driver->flags & TTYDRV_FRESH_TERMIOS) || !driver->termios)
		return;
	// A reference to the table slot, so the allocation below lands in the table itself. The record
	// is allocated once per line and overwritten at each later teardown.
	termios *&saved = driver->termios[tty->index];
	if (!saved) {
		saved = static_cast<termios *>(kmalloc(sizeof(termios), GFP_KERNEL));
		if (!saved) {
			// Losing the settings is tolerated: the slot stays null and the next open starts from
			// init_termios.
			printk(KERN_WARNING "tty: no memory to save termios state.\n");
			return;
		}
	}
	*saved = tty->termios;
}

// Returns a locked terminal or an ERR_PTR, never null. Nothing is left held on failure: each exit
// gives back what had been taken by then.
tty_struct *
tty_init_dev(tty_driver *driver, int index)
{
	if (!try_module_get(driver->owner))
		return static_cast<tty_struct *>(ERR_PTR(-ENODEV));
	tty_struct *tty = tty_alloc_terminal(driver, index);
	if (!tty) {
		module_put(driver->owner);
		return static_cast<tty_struct *>(ERR_PTR(-ENOMEM));
	}
	// Locked before install publishes the pointer in the driver's table, so anyone who finds it
	// there and takes the lock waits until setup is done.
	tty_lock(tty);

	int error = driver->ops && driver->ops->install ? driver->ops->install(driver, tty)
							: tty_standard_install(driver, tty);
	// A failed install leaves nothing to tear down, so the record is freed directly instead of
	// through its reference count. The unlock comes first because it still uses the record.
	if (error) {
		tty_unlock(tty);
		ldisc_deinit(tty);
		put_device(tty->dev);
		kfree(tty);
		module_put(driver->owner);
		return static_cast<tty_struct *>(ERR_PTR(error));
	}

	// A port set by the install operation wins over the driver's table.
	if (!tty->port && driver->ports)
		tty->port = driver->ports[index];
	if (!tty->port) {
		// A terminal without a port would fault in the flip-buffer code later: refuse it.
		warn_missing_port(tty);
		ldisc_deinit(tty);
		error = -EINVAL;
	} else {
		// The port must point back at the terminal before the discipline is opened, since input
		// arriving through the port is delivered to itty.
		tty->port->itty = tty;
		error = ldisc_setup_pair(tty, tty->link);
		if (error)
			note_ldisc_open_failure(index);
	}
	if (error) {
		// From here the terminal is installed, so the full teardown is used. It also drops the
		// driver and module references later, through tty_release_work, so no module_put appears
		// here.
		tty_unlock(tty);
		tty_release_final(tty, index);
		return static_cast<tty_struct *>(ERR_PTR(error));
	}
	return tty;
}

int
tty_reopen(tty_struct *tty)
{
	// A terminal on its way out cannot be revived; the opener gets -EIO.
	if (tty_flag_test(tty, TTYF_LAST_CLOSE) || tty_flag_test(tty, TTYF_HANGUP_RUNNING))
		return -EIO;
	// A pseudo-terminal master allows one open at a time. Its open also counts on the slave side,
	// so the slave's count includes the master, which tty_count_check allows for.
	if (tty_is_pty_master(tty)) {
		if (tty->count)
			return -EIO;
		tty->link->count++;
	}
	tty->count++;
	if (!tty->ldisc)
		warn_slowpath_null(source_name, __LINE__);
	return 0;
}

// Runs with tty_mutex held, so no open can look up the slot while it is being emptied. The
// settings are saved after the driver's shutdown and before the slot is cleared.
void
tty_release_final(tty_struct *tty, int index)
{
	if (tty->index != index)
		warn_slowpath_null(source_name, __LINE__);
	if (!mutex_is_locked(&tty_mutex))
		warn_slowpath_null(source_name, __LINE__);
	tty_driver *driver = tty->driver;
	if (tty->ops && tty->ops->shutdown)
		tty->ops->shutdown(tty);
	tty_free_termios(tty);
	if (tty->ops && tty->ops->remove)
		tty->ops->remove(driver, tty);
	else if (driver->ttys)
		driver->ttys[index] = nullptr;
	// itty is cleared before the buffer work is cancelled, so a run that starts late finds no
	// terminal, and cancel_work_sync waits for one already running.
	if (tty->port) {
		tty->port->itty = nullptr;
		(void)cancel_work_sync(&tty->port->buf.work);
	}
	if (tty->link) {
		if (tty->link->port)
			tty->link->port->itty = nullptr;
		// The pair goes together: the other side's reference is dropped here as well as this
		// one's.
		tty_kref_put(tty->link);
	}
	tty_kref_put(tty);
}

void
tty_kref_put(tty_struct *tty)
{
	if (tty)
		kref_put(&tty->kref, tty_last_reference);
}

// Unchecked, as is tty_unlock: a tty failing its magic check is neither locked nor
// unlocked, so the mutex is taken on some paths only.
void
tty_lock(tty_struct *tty) NO_THREAD_SAFETY_ANALYSIS
{
	if (!check_lock_magic(tty, "L Bad"))
		return;
	// The reference is taken before sleeping on the mutex, so the record cannot vanish while
	// waiting.
	tty_kref_get(tty);
	mutex_lock(&tty->legacy_mutex);
}

void
tty_unlock(tty_struct *tty) NO_THREAD_SAFETY_ANALYSIS
{
	if (!check_lock_magic(tty, "U Bad"))
		return;
	// Unlock first, put second: the put may be the last one.
	mutex_unlock(&tty->legacy_mutex);
	tty_kref_put(tty);
}

// A null or identical other is allowed and takes one lock only. With a at a lower address than b,
// both (a, b) and (b, a) lock a first, so two callers cannot deadlock.
void
tty_lock_pair(tty_struct *tty, tty_struct *other)
{
	if (tty < other) {
		tty_lock(tty);
		tty_lock(other);
		return;
	}
	if (other && other != tty)
		tty_lock(other);
	tty_lock(tty);
}

void
tty_unlock_pair(tty_struct *tty, tty_struct *other)
{
	tty_unlock(tty);
	if (other && other != tty)
		tty_unlock(other);
}

// Only reports a mismatch and returns the number found; count is not changed.
int
tty_count_check(tty_struct *tty, const char *routine)
{
	int files = 0;
	list_link *pos;
	list_for_each(pos, &tty->tty_files)
		files++;
	// An open master adds one to the slave's count without a file on the slave's list. Two files
	// on the slave plus an open master should give count 3.
	bool slave = tty->driver->type == TTY_DRIVER_TYPE_PTY &&
		     tty->driver->subtype == PTY_TYPE_SLAVE;
	if (slave && tty->link && tty->link->count)
		files++;
	if (files != tty->count)
		printk(KERN_WARNING "Warning: dev (%s) tty->count(%d) != #fd's(%d) in %s\n",
		       tty->name, tty->count, files, routine);
	return files;
}

// Kept apart from tty_file_link_add so that the step that can fail comes before the file is tied
// to a terminal. The empty list head makes an unlink harmless if the add never happens.
int
tty_file_link_alloc(file *f)
{
	auto *link = static_cast<tty_file_link *>(kzalloc(sizeof(tty_file_link), GFP_KERNEL));
	if (!link)
		return -ENOMEM;
	list_init(&link->list);
	f->private_data = link;
	return 0;
}

void
tty_file_link_add(tty_struct *tty, file *f)
{
	auto *link = static_cast<tty_file_link *>(f->private_data);
	link->tty = tty;
	link->f = f;
	list_add(&link->list, &tty->tty_files);
}

// Does not unlink, so the link must already be off the terminal's tty_files list.
void
tty_file_link_free(file *f)
{
	kfree(f->private_data);
	f->private_data = nullptr;
}

} // namespace kernel
