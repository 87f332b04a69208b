// The console lock and console output. Releasing the lock prints everything the ring holds
// beyond the console position, first the part of a continuation line not yet shown, so that
// whoever logs while another path holds the lock has the holder print it.
//
// Locks: the console semaphore (one unit) serialises output and changes of the console
// list; console_lock sleeps for it, console_trylock never does, and an interrupt handler
// may release it. The ring positions are read under interrupts disabled, one record at a
// time, and the drivers are called with interrupts disabled.
#include <kernel/irq/irqflags.h>
#include <kernel/locking/semaphore.h>
#include <kernel/printk/console.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "console_internal.h"
#include "log_ring.h"

namespace kernel {

console *console_drivers;
console *exclusive_console;
bool printk_ignore_loglevel;
bool printk_console_suspend = true;

namespace {

constexpr size_t CONSOLE_TEXT_MAX = 1024;

semaphore console_sem = SEMAPHORE_INITIALIZER(console_sem, 1);
// Never set in this system; the lock operations honour it all the same.
bool console_suspended;
bool console_locked;
bool console_may_schedule;
u64 console_seen_seq;
char console_text[CONSOLE_TEXT_MAX];

bool
console_sem_trydown()
{
	return down_trylock(&console_sem) == 0;
}

void
console_sem_up()
{
	up(&console_sem);
}

// Shows the part of the continuation line that the consoles have not seen, once the records
// before it have been printed.
void
console_flush_continuation()
{
	size_t len = 0;
	int level;
	{
		irq_guard irqs;
		if (!log_cont.len)
			return;
		if (log_ring.console_seq != log_ring.next_seq && !log_cont.cons)
			return;
		if (!log_cont.cons && (log_ring.console_prev & LOG_NEWLINE))
			len += log_print_time(log_cont.ts_nsec, console_text);
		size_t n = log_cont.len - log_cont.cons;
		if (n > CONSOLE_TEXT_MAX - 1 - len)
			n = CONSOLE_TEXT_MAX - 1 - len;
		memcpy(console_text + len, log_cont.buf + log_cont.cons, n);
		len += n;
		log_cont.cons += n;
		if (log_cont.sealed) {
			if (log_cont.flags & LOG_NEWLINE)
				console_text[len++] = '\n';
			log_cont.len = 0;
			log_cont.sealed = false;
		}
		level = log_cont.level;
	}
	console_emit_to_drivers(level, console_text, len);
}

// Prints the records beyond the console position; returns whether new records arrived
// since the last look.
bool
console_print_records(bool may_schedule)
{
	bool new_records = false;
	for (;;) {
		u32 irqs = local_irq_save();
		if (console_seen_seq != log_ring.next_seq) {
			new_records = true;
			console_seen_seq = log_ring.next_seq;
		}
		size_t len = 0;
		if (log_ring.console_seq < log_ring.first_seq) {
			len = sprintf(console_text, "** %u printk messages dropped ** ",
				static_cast<unsigned>(log_ring.first_seq - log_ring.console_seq));
			log_ring.console_seq = log_ring.first_seq;
			log_ring.console_idx = log_ring.first_idx;
			log_ring.console_prev = 0;
		}
		log_record *r = nullptr;
		while (log_ring.console_seq != log_ring.next_seq) {
			r = log_record_at(log_ring.console_idx);
			if (!(log_record_flags(r) & LOG_NOCONS))
				break;
			// Shown already from the continuation buffer.
			r->flags_level &= ~LOG_NOCONS;
			log_ring.console_prev = log_record_flags(r);
			log_ring.console_idx = log_record_next_index(log_ring.console_idx);
			log_ring.console_seq++;
			r = nullptr;
		}
		if (!r) {
			local_irq_restore(irqs);
			return new_records;
		}
		int level = log_record_level(r);
		len += log_record_format_text(r, log_ring.console_prev, false, console_text + len,
			CONSOLE_TEXT_MAX - len);
		log_ring.console_idx = log_record_next_index(log_ring.console_idx);
		log_ring.console_seq++;
		log_ring.console_prev = log_record_flags(r);
		local_irq_restore(irqs);

		console_emit_to_drivers(level, console_text, len);
		if (may_schedule)
			_cond_resched();
	}
}

bool
records_pending()
{
	irq_guard irqs;
	return log_ring.console_seq != log_ring.next_seq;
}

} // namespace

void
console_sem_force_free()
{
	// Released in the holder's place, so that a task asleep in console_lock is handed the
	// unit rather than left waiting for good.
	irq_guard irqs;
	if (!console_sem.count)
		up(&console_sem);
}

void
console_emit_to_drivers(int level, const char *text, size_t len)
{
	if (level >= console_loglevel && !printk_ignore_loglevel)
		return;
	irq_guard irqs;
	for (console *con = console_drivers; con; con = con->next) {
		if (exclusive_console && con != exclusive_console)
			continue;
		if (!(con->flags & CON_ENABLED) || !con->write)
			continue;
		con->write(con, text, static_cast<unsigned>(len));
	}
}

void
console_lock()
{
	down(&console_sem);
	if (console_suspended)
		return;
	console_locked = true;
	console_may_schedule = true;
}

int
console_trylock()
{
	if (!console_sem_trydown())
		return 0;
	if (console_suspended) {
		console_sem_up();
		return 0;
	}
	console_locked = true;
	console_may_schedule = false;
	return 1;
}

void
console_unlock()
{
	if (console_suspended) {
		console_sem_up();
		return;
	}
	bool may_schedule = console_may_schedule;
	console_may_schedule = false;

	console_flush_continuation();
	bool wake_readers = false;
	for (;;) {
		wake_readers |= console_print_records(may_schedule);
		exclusive_console = nullptr;
		console_locked = false;
		console_sem_up();
		// Records logged after the last look but before the release are ours to print.
		if (!records_pending() || !console_trylock())
			break;
	}
	if (wake_readers)
		printk_queue_reader_wakeup();
}

void
console_conditional_schedule()
{
	if (console_may_schedule)
		_cond_resched();
}

void
console_stop(console *con)
{
	console_lock();
	con->flags &= ~CON_ENABLED;
	console_unlock();
}

void
console_start(console *con)
{
	console_lock();
	con->flags |= CON_ENABLED;
	console_unlock();
}

void
console_unblank_all()
{
	if (oops_in_progress) {
		if (!console_sem_trydown())
			return;
	} else {
		down(&console_sem);
	}
	console_locked = true;
	console_may_schedule = false;
	for (console *con = console_drivers; con; con = con->next)
		if ((con->flags & CON_ENABLED) && con->unblank)
			con->unblank();
	console_unlock();
}

void
console_panic_flush()
{
	// Whoever holds the lock will not release it any more.
	(void)console_trylock();
	console_may_schedule = false;
	console_unlock();
}

tty_driver *
console_get_tty_driver(int *index)
{
	tty_driver *driver = nullptr;
	console_lock();
	for (console *con = console_drivers; con; con = con->next) {
		if (!con->device)
			continue;
		driver = con->device(con, index);
		if (driver)
			break;
	}
	console_unlock();
	return driver;
}

} // namespace kernel
