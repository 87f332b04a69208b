// Line disciplines: the registry by number, the per-terminal instance with its references
// through the ldisc semaphore, halting a terminal pair, and the three ways the instance is
// replaced: the set-discipline request (with the old discipline restored when the new one
// will not open), the hang-up reset and the final release.
//
// Locks: the registry is changed and read with interrupts disabled. A terminal's ldisc_sem
// is taken for writing before its tty_lock, two terminals' in address order; hang-up drops
// tty_lock while it halts the discipline.
#include <kernel/module/module_ref.h>
#include <kernel/printk/bug.h>
#include <kernel/errno.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <kernel/irq/irqflags.h>
#include <kernel/module/kmod.h>
#include <kernel/printk/panic.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flip.h>
#include <kernel/tty/tty_flow.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_port.h>
#include <kernel/tty/tty_termios.h>
#include <kernel/sched/wait.h>
#include <kernel/workqueue/work_queue.h>
#include <uapi/fs/poll.h>

namespace kernel {

namespace {

// Attaches a numbered discipline table to a terminal through a small instance object, and swaps
// that object while other code may want to use it. Users hold the read side of the terminal's
// ldisc_sem for as long as they use the instance. Code that replaces one first calls
// ldisc_halt_pair, which takes the write side, and ends with ldisc_resume_pair or, at release,
// with plain unlocks. An instance holds one use count on its table and one module reference until
// it is freed. TTYF_LDISC_OPEN records whether open succeeded and so whether a close is due.
constexpr const char *src = "drivers/tty/tty_ldisc";
// Limits only tty_change_ldisc, and applies to each semaphore in turn, so a pair can wait up to
// twice 500 ticks; release and hang-up wait without this limit.
constexpr long ldisc_change_timeout = 5 * 100;	// ticks

line_discipline_ops *ldisc_table[NR_LDISCS];

void
warn(int line)
{
	warn_slowpath_null(src, line);
}

void
warn_once(bool *done, int line)
{
	if (!*done) {
		*done = true;
		warn(line);
	}
}

void
wake_poll(wait_queue_head *q, u32 events)
{
	__wake_up(q, TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(uintptr_t(events)));
}

// The flag goes up before the callback and comes down if it fails, so a failed open needs no
// close. A discipline without an open callback counts as open.
int
instance_open(tty_struct *tty, ldisc_instance *ld)
{
	if (tty_flag_test_and_set(tty, TTYF_LDISC_OPEN))
		warn(__LINE__);
	if (!ld->ops->open)
		return 0;
	int ret = ld->ops->open(tty);
	if (ret)
		tty_flag_clear(tty, TTYF_LDISC_OPEN);
	return ret;
}

void
instance_close(tty_struct *tty, ldisc_instance *ld)
{
	if (!tty_flag_test_and_clear(tty, TTYF_LDISC_OPEN))
		warn(__LINE__);
	if (ld->ops->close)
		ld->ops->close(tty);
}

// An instance whose open failed (or never ran) owns no discipline state: closing it could
// free what was never made.
void
close_if_open(tty_struct *tty, ldisc_instance *ld)
{
	if (tty_flag_test(tty, TTYF_LDISC_OPEN))
		instance_close(tty, ld);
}

void
set_c_line(tty_struct *tty, int num)
{
	down_write(&tty->termios_rwsem);
	tty->termios.c_line = u8(num);
	up_write(&tty->termios_rwsem);
}

void
install(tty_struct *tty, ldisc_instance *ld)
{
	tty->ldisc = ld;
	set_c_line(tty, ld->ops->num);
}

// Closed, freed, gone; c_line back to N_TTY.
void
ldisc_kill(tty_struct *tty)
{
	if (!tty->ldisc)
		return;
	close_if_open(tty, tty->ldisc);
	ldisc_instance_free(tty->ldisc);
	tty->ldisc = nullptr;
	set_c_line(tty, N_TTY);
}

// Replaces the (closed or failed) discipline by a new, unopened instance of num: 0 or -1.
int
ldisc_reinit(tty_struct *tty, int num)
{
	if (num < 0 || num >= NR_LDISCS)
		return -1;
	// Made before the old instance is touched, so a -1 leaves the old one in place.
	ldisc_instance *ld = ldisc_instance_new(tty, num);
	if (IS_ERR(ld))
		return -1;
	if (tty->ldisc) {
		close_if_open(tty, tty->ldisc);
		ldisc_instance_free(tty->ldisc);
	}
	install(tty, ld);
	return 0;
}

// After a failed open of a new discipline: the old number again, else N_TTY. The result is
// always an open discipline; failing that the system cannot go on.
void
ldisc_restore(tty_struct *tty, int old_num)
{
	ldisc_instance *ld = ldisc_instance_new(tty, old_num);
	if (IS_ERR(ld)) {
		warn(__LINE__);
	} else {
		install(tty, ld);
		if (instance_open(tty, ld) == 0)
			return;
		ldisc_instance_free(ld);
		tty->ldisc = nullptr;
	}
	ld = ldisc_instance_new(tty, N_TTY);
	if (IS_ERR(ld))
		panic("n_tty: get");
	install(tty, ld);
	int ret = instance_open(tty, ld);
	if (ret) {
		char name[64];
		panic("Couldn't open N_TTY ldisc for %s --- error %d.", tty_name(tty, name), ret);
	}
}

void
queue_flip_work(tty_struct *tty)
{
	if (tty && tty->port)
		queue_work(system_wq, &tty->port->buf.work);
}

} // namespace

// Registry.

int
tty_register_ldisc(int num, line_discipline_ops *ops)
{
	if (num < 0 || num >= NR_LDISCS)
		return -EINVAL;
	irq_guard guard;
	ops->num = num;
	ops->refcount = 0;
	ldisc_table[num] = ops;
	return 0;
}

int
tty_unregister_ldisc(int num)
{
	if (num < 0 || num >= NR_LDISCS)
		return -EINVAL;
	// One guard covers both the test and the clearing, so ldisc_ops_get cannot take a use count in
	// between.
	irq_guard guard;
	if (ldisc_table[num] && ldisc_table[num]->refcount)
		return -EBUSY;
	ldisc_table[num] = nullptr;
	return 0;
}

line_discipline_ops *
ldisc_ops_get(int num)
{
	irq_guard guard;
	line_discipline_ops *ops = (num >= 0 && num < NR_LDISCS) ? ldisc_table[num] : nullptr;
	if (!ops)
		return ERR_PTR<line_discipline_ops>(-EINVAL);
	// The module reference keeps the code loaded and refcount keeps the table registered. The
	// module comes first, so a refusal leaves no count to undo.
	if (!try_module_get(ops->owner))
		return ERR_PTR<line_discipline_ops>(-EAGAIN);
	ops->refcount++;
	return ops;
}

void
ldisc_ops_put(line_discipline_ops *ops)
{
	{
		irq_guard guard;
		ops->refcount--;
	}
	// Last, because the table may lie in the module's own memory and must not be touched after
	// this.
	module_put(ops->owner);
}

void
n_tty_inherit_ops(line_discipline_ops *ops)
{
	*ops = n_tty_ops;
	ops->owner = nullptr;
	ops->refcount = 0;
	ops->flags = 0;
}

__init void
ldisc_register_default()
{
	(void)tty_register_ldisc(N_TTY, &n_tty_ops);
}

// Instances.

ldisc_instance *
ldisc_instance_new(tty_struct *tty, int num)
{
	// A first failure, whatever its code, asks for the module (tty-ldisc-5 for number 5) and tries
	// once more; the second error is what the caller gets.
	line_discipline_ops *ops = ldisc_ops_get(num);
	if (IS_ERR(ops)) {
		(void)__request_module(true, "tty-ldisc-%d", num);
		ops = ldisc_ops_get(num);
		if (IS_ERR(ops))
			return ERR_PTR<ldisc_instance>(PTR_ERR(ops));
	}
	auto *ld = static_cast<ldisc_instance *>(kmalloc(sizeof(ldisc_instance), GFP_KERNEL));
	if (!ld) {
		ldisc_ops_put(ops);
		return ERR_PTR<ldisc_instance>(-ENOMEM);
	}
	ld->ops = ops;
	ld->tty = tty;
	return ld;
}

void
ldisc_instance_free(ldisc_instance *ld)
{
	static bool warned;
	if (!ld) {
		warn_once(&warned, __LINE__);
		return;
	}
	ldisc_ops_put(ld->ops);
	kfree(ld);
}

// References.

ldisc_instance *
tty_ldisc_ref_wait(tty_struct *tty)
{
	(void)ldisc_sem_read_lock(&tty->ldisc_sem, MAX_SCHEDULE_TIMEOUT_LDSEM);
	if (!tty->ldisc)
		warn(__LINE__);
	return tty->ldisc;
}

// Never waits. Null means that the semaphore could not be had at once or that no discipline is
// attached; in both cases no lock is held, so only a non-null result goes to tty_ldisc_deref.
ldisc_instance *
tty_ldisc_ref(tty_struct *tty)
{
	if (!ldisc_sem_read_trylock(&tty->ldisc_sem))
		return nullptr;
	ldisc_instance *ld = tty->ldisc;
	if (!ld)
		ldisc_sem_read_unlock(&tty->ldisc_sem);
	return ld;
}

void
tty_ldisc_deref(ldisc_instance *ld)
{
	ldisc_sem_read_unlock(&ld->tty->ldisc_sem);
}

void
tty_ldisc_flush(tty_struct *tty)
{
	ldisc_instance *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_ldisc_deref(ld);
	}
	if (tty->port)
		tty_buffer_discard(tty);
}

// Terminal life.

void
ldisc_init_default(tty_struct *tty)
{
	ldisc_instance *ld = ldisc_instance_new(tty, N_TTY);
	if (IS_ERR(ld))
		panic("n_tty: init_tty");
	tty->ldisc = ld;
}

void
ldisc_deinit(tty_struct *tty)
{
	if (tty->ldisc)
		ldisc_instance_free(tty->ldisc);
	tty->ldisc = nullptr;
}

int
ldisc_setup_pair(tty_struct *tty, tty_struct *peer)
{
	int ret = instance_open(tty, tty->ldisc);
	if (ret)
		return ret;
	if (peer) {
		ret = instance_open(peer, peer->ldisc);
		if (ret) {
			// The first terminal is closed again so that a failure leaves neither open.
			instance_close(tty, tty->ldisc);
			return ret;
		}
	}
	return 0;
}

void
ldisc_release_pair(tty_struct *tty, tty_struct *peer)
{
	(void)ldisc_halt_pair(tty, peer, MAX_SCHEDULE_TIMEOUT_LDSEM);
	tty_lock_pair(tty, peer);
	ldisc_kill(tty);
	if (peer)
		ldisc_kill(peer);
	tty_unlock_pair(tty, peer);
	// The discipline is gone for good: the halted flag stays.
	ldisc_sem_write_unlock(&tty->ldisc_sem);
	if (peer)
		ldisc_sem_write_unlock(&peer->ldisc_sem);
}

// Halting.

int
ldisc_halt_pair(tty_struct *a, tty_struct *b, long timeout)
{
	static bool warned;
	tty_struct *first = a;
	tty_struct *second = b;
	if (a == b) {
		warn_once(&warned, __LINE__);
		second = nullptr;
	} else if (b && b < a) {
		// Locking the lower address first means two callers naming the same pair in opposite order
		// cannot each hold one semaphore and wait for the other.
		first = b;
		second = a;
	}
	if (!ldisc_sem_write_lock(&first->ldisc_sem, timeout))
		return -EBUSY;
	if (second && !ldisc_sem_write_lock(&second->ldisc_sem, timeout)) {
		ldisc_sem_write_unlock(&first->ldisc_sem);
		return -EBUSY;
	}
	tty_flag_set(a, TTYF_LDISC_HALTED);
	if (b && b != a)
		tty_flag_set(b, TTYF_LDISC_HALTED);
	return 0;
}

void
ldisc_resume_pair(tty_struct *a, tty_struct *b)
{
	tty_flag_clear(a, TTYF_LDISC_HALTED);
	ldisc_sem_write_unlock(&a->ldisc_sem);
	if (b && b != a) {
		tty_flag_clear(b, TTYF_LDISC_HALTED);
		ldisc_sem_write_unlock(&b->ldisc_sem);
	}
}

// Changing the discipline.

int
tty_change_ldisc(tty_struct *tty, int num)
{
	if (num < 0 || num >= NR_LDISCS)
		return -EINVAL;
	// Prepared before the halt: loading a module may take long, and a failure here leaves the
	// terminal untouched.
	ldisc_instance *new_ld = ldisc_instance_new(tty, num);
	if (IS_ERR(new_ld))
		return PTR_ERR(new_ld);
	tty_struct *peer = tty->link;
	if (ldisc_halt_pair(tty, peer, ldisc_change_timeout)) {
		ldisc_instance_free(new_ld);
		return -EBUSY;
	}
	ldisc_instance *old_ld = tty->ldisc;
	// Compared only under the write lock, where no one else can swap the instance.
	if (old_ld && old_ld->ops->num == num) {
		ldisc_resume_pair(tty, peer);
		ldisc_instance_free(new_ld);
		return 0;
	}
	tty_lock(tty);
	if (tty_flag_test(tty, TTYF_HANGUP_RUNNING) || tty_flag_test(tty, TTYF_HUNG_UP)) {
		ldisc_resume_pair(tty, peer);
		ldisc_instance_free(new_ld);
		tty_unlock(tty);
		return -EIO;
	}
	int old_num = old_ld ? old_ld->ops->num : N_TTY;
	// The old discipline is closed now but freed only at the end: its use count keeps the table
	// registered, so ldisc_restore can look up old_num again.
	if (old_ld)
		instance_close(tty, old_ld);
	install(tty, new_ld);
	int ret = instance_open(tty, new_ld);
	if (ret) {
		ldisc_instance_free(new_ld);
		tty->ldisc = nullptr;
		ldisc_restore(tty, old_num);
	}
	// After a successful restore the number equals old_num and the driver is not told; after a
	// fall-back to N_TTY from another number it is.
	if (tty->ldisc->ops->num != old_num && tty->ops && tty->ops->ldisc_changed)
		tty->ops->ldisc_changed(tty);
	if (old_ld)
		ldisc_instance_free(old_ld);
	ldisc_resume_pair(tty, peer);
	// Characters held back during the halt go to the new discipline.
	queue_flip_work(tty);
	queue_flip_work(peer);
	tty_unlock(tty);
	return ret;
}

// Hang-up.

void
ldisc_hangup(tty_struct *tty)
{
	lock_assert_held(&tty->legacy_mutex);
	bool reset = tty->driver && (tty->driver->flags & TTYDRV_FRESH_TERMIOS);
	ldisc_instance *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->flush_buffer)
			ld->ops->flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		if (tty_flag_test(tty, TTYF_WAKEUP_ON_ROOM) && ld->ops->write_wakeup)
			ld->ops->write_wakeup(tty);
		if (ld->ops->hangup)
			(void)ld->ops->hangup(tty);
		tty_ldisc_deref(ld);
	}
	// Sleeping readers and writers must wake and drop any discipline reference they hold, or the
	// unlimited wait in the halt below might not end.
	wake_poll(&tty->write_wait, POLLOUT);
	wake_poll(&tty->read_wait, POLLIN);

	// tty_change_ldisc waits for tty_lock while holding the semaphore, so waiting for the
	// semaphore with tty_lock held could deadlock.
	tty_unlock(tty);
	(void)ldisc_halt_pair(tty, tty->link, MAX_SCHEDULE_TIMEOUT_LDSEM);
	tty_lock(tty);

	if (tty->ldisc) {
		// A normal hang-up reopens the discipline named by c_line. If that cannot be made or
		// opened, or the driver wants fresh settings, N_TTY takes its place; an instance whose
		// open failed is then freed by ldisc_reinit without a close.
		bool reopened = !reset && ldisc_reinit(tty, tty->termios.c_line) == 0 &&
				instance_open(tty, tty->ldisc) == 0;
		if (!reopened) {
			if (ldisc_reinit(tty, N_TTY) < 0)
				panic("n_tty: get");
			if (instance_open(tty, tty->ldisc))
				warn(__LINE__);
		}
	}
	ldisc_resume_pair(tty, tty->link);
	// The driver's initial settings replace the whole termios, c_line included, and the speeds are
	// worked out from the new copy.
	if (reset) {
		down_write(&tty->termios_rwsem);
		tty->termios = tty->driver->init_termios;
		tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
		tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
		up_write(&tty->termios_rwsem);
	}
}

} // namespace kernel
