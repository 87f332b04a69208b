// printk: formats a message, takes its level from the marker, merges continuation fragments
// of one task into one line and stores the result in the log ring; then tries the console
// lock so that the consoles show it. Messages from inside the scheduler leave the consoles to
// the printk interrupt work.
//
// Lock: the ring and the continuation buffer are guarded by disabling interrupts; log_held
// marks the section so that an exception inside it (a fault while formatting) cannot re-enter.
#include <kernel/irq/irq_work.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/debug_locks.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_clock.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "console_internal.h"
#include "log_ring.h"
#include "busy_wait.h"

namespace kernel {

int console_printk[4] = {7, 4, 1, 7};
int printk_delay_msec;
int oops_in_progress;
// Declared with the log for the formatter's "%pK"; the sysctl table points at it.
int kptr_restrict;
log_cont_buffer log_cont;

namespace {

constexpr char RECURSION_BUG_TEXT[] = "BUG: recent printk recursion!";
// Locks are forced free at most this often during an oops.
constexpr unsigned long FORCED_RESET_INTERVAL = 30 * HZ;
// 80 percent of the continuation buffer: the line is stored before it fills up.
constexpr size_t CONT_FLUSH_MARK = LOG_LINE_MAX * 4 / 5;

// The printk interrupt work's pending bits.
enum : u32 {
	PRINTK_PENDING_WAKEUP = 1,
	PRINTK_PENDING_OUTPUT = 2,
};

bool log_held;
bool recursion_bug;
bool forced_reset_done;
unsigned long forced_reset_time;
char textbuf[LOG_LINE_MAX];
u32 printk_pending;

void printk_irq_work_run(irq_work *work);
irq_work printk_irq_work = {.flags = 0, .next = nullptr, .func = printk_irq_work_run};

void
printk_irq_work_run(irq_work *)
{
	u32 pending;
	{
		irq_guard irqs;
		pending = printk_pending;
		printk_pending = 0;
	}
	if ((pending & PRINTK_PENDING_OUTPUT) && console_trylock())
		console_unlock();
	if (pending & PRINTK_PENDING_WAKEUP)
		log_wait_wake();
}

void
printk_pending_queue_locked(u32 bits)
{
	assert_irqs_disabled();
	printk_pending |= bits;
	irq_work_queue(&printk_irq_work);
}

// An exception hit printk while it held the log, during an oops: free the locks, at most
// once per 30 seconds so that a flood of nested reports cannot keep resetting them.
void
force_locks_free()
{
	unsigned long now = jiffies;
	if (forced_reset_done && !time_after(now, forced_reset_time + FORCED_RESET_INTERVAL))
		return;
	forced_reset_done = true;
	forced_reset_time = now;
	debug_locks_off();
	console_sem_force_free();
}

// Removes the level marker of a kernel message: returns the level it names, or -1.
int
strip_level_marker(const char **text, size_t *len, u8 *lflags)
{
	const char *t = *text;
	if (*len < 2 || t[0] != KERN_SOH_ASCII)
		return -1;
	char c = t[1];
	if (!((c >= '0' && c <= '7') || c == 'd'))
		return -1;
	*lflags |= LOG_PREFIX;
	*text += 2;
	*len -= 2;
	return c == 'd' ? -1 : c - '0';
}

size_t
store_fragment_locked(int facility, int level, u8 lflags, const char *dict, size_t dict_len,
	const char *text, size_t text_len)
{
	assert_irqs_disabled();
	task_struct *self = get_current();
	if (log_cont.len && ((lflags & LOG_PREFIX) || log_cont.owner != self) && !log_cont.sealed)
		log_cont_flush_locked(LOG_NEWLINE);
	if (log_cont_append_locked(facility, level, text, text_len))
		return text_len;
	return log_store_record_locked(facility, level, lflags | LOG_CONT, 0, dict, dict_len, text,
		text_len);
}

size_t
store_line_locked(int facility, int level, u8 lflags, const char *dict, size_t dict_len,
	const char *text, size_t text_len)
{
	assert_irqs_disabled();
	bool appended = false;
	if (log_cont.len) {
		if (log_cont.owner == get_current() && !(lflags & LOG_PREFIX))
			appended = log_cont_append_locked(facility, level, text, text_len);
		if (!log_cont.sealed)
			log_cont_flush_locked(LOG_NEWLINE);
	}
	if (appended)
		return text_len;
	return log_store_record_locked(facility, level, lflags, 0, dict, dict_len, text, text_len);
}

} // namespace

void
log_cont_flush_locked(u8 flags)
{
	assert_irqs_disabled();
	if (!log_cont.len)
		return;
	if (log_cont.cons) {
		// The consoles showed part of it: keep the text until they have shown the rest.
		log_store_record_locked(log_cont.facility, log_cont.level, flags | LOG_NOCONS,
			log_cont.ts_nsec, nullptr, 0, log_cont.buf, log_cont.len);
		log_cont.flags = flags;
		log_cont.sealed = true;
	} else {
		log_store_record_locked(log_cont.facility, log_cont.level, flags, 0, nullptr, 0,
			log_cont.buf, log_cont.len);
		log_cont.len = 0;
	}
}

bool
log_cont_append_locked(int facility, int level, const char *text, size_t len)
{
	assert_irqs_disabled();
	if (log_cont.len && log_cont.sealed)
		return false;
	if (log_cont.len + len > sizeof(log_cont.buf)) {
		log_cont_flush_locked(LOG_CONT);
		return false;
	}
	if (!log_cont.len) {
		log_cont.facility = static_cast<u8>(facility);
		log_cont.level = static_cast<u8>(level);
		log_cont.owner = get_current();
		log_cont.ts_nsec = sched_clock();
		log_cont.flags = 0;
		log_cont.cons = 0;
		log_cont.sealed = false;
	}
	memcpy(log_cont.buf + log_cont.len, text, len);
	log_cont.len += len;
	if (log_cont.len > CONT_FLUSH_MARK)
		log_cont_flush_locked(LOG_CONT);
	return true;
}

int
vprintk_emit(int facility, int level, const char *dict, size_t dict_len, const char *fmt,
	va_list args)
{
	bool from_scheduler = false;
	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_FROM_MARKER;
		from_scheduler = true;
	}
	if (printk_delay_msec)
		busy_wait_ms(printk_delay_msec);

	u32 irqs = local_irq_save();
	if (log_held) {
		if (!oops_in_progress) {
			recursion_bug = true;
			local_irq_restore(irqs);
			return 0;
		}
		force_locks_free();
	}
	log_held = true;

	size_t printed = 0;
	if (recursion_bug) {
		recursion_bug = false;
		printed += log_store_record_locked(0, 2, LOG_PREFIX | LOG_NEWLINE, 0, nullptr, 0,
			RECURSION_BUG_TEXT, sizeof(RECURSION_BUG_TEXT) - 1);
	}

	const char *text = textbuf;
	size_t text_len = vscnprintf(textbuf, sizeof(textbuf), fmt, args);
	u8 lflags = 0;
	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		lflags |= LOG_NEWLINE;
	}
	if (facility == 0) {
		int marker_level = strip_level_marker(&text, &text_len, &lflags);
		if (level == LOGLEVEL_FROM_MARKER)
			level = marker_level;
	}
	if (level == LOGLEVEL_FROM_MARKER)
		level = default_message_loglevel;
	if (dict)
		lflags |= LOG_PREFIX | LOG_NEWLINE;

	if (!(lflags & LOG_NEWLINE))
		printed += store_fragment_locked(facility, level, lflags, dict, dict_len, text, text_len);
	else
		printed += store_line_locked(facility, level, lflags, dict, dict_len, text, text_len);

	log_held = false;
	local_irq_restore(irqs);

	if (!from_scheduler && console_trylock())
		console_unlock();
	return static_cast<int>(printed);
}

int
printk_emit(int facility, int level, const char *dict, size_t dict_len, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk_emit(facility, level, dict, dict_len, fmt, args);
	va_end(args);
	return r;
}

int
vprintk(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_FROM_MARKER, nullptr, 0, fmt, args);
}

int
printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk_emit(0, LOGLEVEL_FROM_MARKER, nullptr, 0, fmt, args);
	va_end(args);
	return r;
}

int
printk_from_scheduler(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk_emit(0, LOGLEVEL_SCHED, nullptr, 0, fmt, args);
	va_end(args);
	irq_guard irqs;
	printk_pending_queue_locked(PRINTK_PENDING_OUTPUT);
	return r;
}

void
printk_queue_reader_wakeup()
{
	irq_guard irqs;
	if (log_wait_active())
		printk_pending_queue_locked(PRINTK_PENDING_WAKEUP);
}

} // namespace kernel
