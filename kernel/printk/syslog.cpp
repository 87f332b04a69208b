// The syslog side of the log: the one read position that /proc/kmsg and syslog(2) consume
// records from, the clear position that read-all starts at, the console level switches, the
// wait queue readers sleep on, and the permission rule. Records are rendered with their
// "<facility*8+level>" prefix and time stamp; a reader whose buffer is smaller than a record
// gets the record in pieces (syslog_partial counts what it already has).
//
// Lock: the ring positions are changed with interrupts disabled (one processor); rendering
// happens under that lock into a buffer of this reader, copying to user space outside it.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/printk/syslog.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_ident.h>
#include <kernel/sched/wait.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>

#include "log_ring.h"

namespace kernel {

wait_queue_head log_wait = {{&log_wait.task_list, &log_wait.task_list}};
int dmesg_restrict;

namespace {

// One record's text: the line and, per line, the prefix "<nnn>[sssss.uuuuuu] ".
constexpr size_t SYSLOG_TEXT_MAX = LOG_LINE_MAX + 64;
// Console off saves the level here; -1 when nothing is saved.
int saved_console_loglevel = -1;

// Records the ring dropped before the reader saw them are skipped.
void
syslog_catch_up_locked()
{
	if (log_ring.syslog_seq < log_ring.first_seq) {
		log_ring.syslog_seq = log_ring.first_seq;
		log_ring.syslog_idx = log_ring.first_idx;
		log_ring.syslog_prev = 0;
		log_ring.syslog_partial = 0;
	}
}

bool
syslog_unread()
{
	irq_guard off;
	syslog_catch_up_locked();
	return log_ring.syslog_seq != log_ring.next_seq;
}

void
syslog_advance_locked(const log_record *r)
{
	log_ring.syslog_idx = log_record_next_index(log_ring.syslog_idx);
	log_ring.syslog_seq++;
	log_ring.syslog_prev = log_record_flags(r);
	log_ring.syslog_partial = 0;
}

int
syslog_unread_size()
{
	irq_guard off;
	syslog_catch_up_locked();
	size_t size = 0;
	u32 idx = log_ring.syslog_idx;
	u8 prev = log_ring.syslog_prev;
	for (u64 seq = log_ring.syslog_seq; seq < log_ring.next_seq; seq++) {
		const log_record *r = log_record_at(idx);
		size += log_record_format_text(r, prev, true, nullptr, 0);
		prev = log_record_flags(r);
		idx = log_record_next_index(idx);
	}
	size -= size >= log_ring.syslog_partial ? log_ring.syslog_partial : size;
	return size > 0x7fffffff ? 0x7fffffff : int(size);
}

// The proc file only asks whether anything is unread: it gets the number of unread records.
int
syslog_unread_records()
{
	irq_guard off;
	syslog_catch_up_locked();
	return int(u32(log_ring.next_seq - log_ring.syslog_seq));
}

// Takes the next piece of unread text into text: its length (0 when nothing is unread or
// when a record would have to be cut after earlier text in this read) and its offset.
size_t
syslog_take_locked(char *text, size_t room, bool copied_some, size_t *skip)
{
	syslog_catch_up_locked();
	if (log_ring.syslog_seq == log_ring.next_seq)
		return 0;
	const log_record *r = log_record_at(log_ring.syslog_idx);
	*skip = log_ring.syslog_partial;
	size_t n = log_record_format_text(r, log_ring.syslog_prev, true, text, SYSLOG_TEXT_MAX);
	if (n - *skip <= room) {
		syslog_advance_locked(r);
		return n - *skip;
	}
	if (copied_some)
		return 0;
	log_ring.syslog_partial += room;
	return room;
}

int
syslog_read(user_ptr<char> buf, int len)
{
	if (!buf.unsafe_address() || len < 0)
		return -EINVAL;
	if (!len)
		return 0;
	if (int err = wait_event_interruptible(&log_wait, syslog_unread))
		return err;
	char *text = static_cast<char *>(kmalloc(SYSLOG_TEXT_MAX, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	int copied = 0;
	while (len > 0) {
		size_t skip = 0, n;
		{
			irq_guard off;
			n = syslog_take_locked(text, size_t(len), copied > 0, &skip);
		}
		if (!n)
			break;
		if (copy_to_user(user_ptr<void>(buf.unsafe_address() + u32(copied)), text + skip, n)) {
			if (!copied)
				copied = -EFAULT;
			break;
		}
		len -= int(n);
		copied += int(n);
	}
	kfree(text);
	return copied;
}

void
clear_catch_up_locked()
{
	if (log_ring.clear_seq < log_ring.first_seq) {
		log_ring.clear_seq = log_ring.first_seq;
		log_ring.clear_idx = log_ring.first_idx;
	}
}

// The newest whole records from the clear position on that fit into len bytes, copied one by
// one with interrupts on during each copy; the clear position moves to the end with clear.
int
syslog_read_all(user_ptr<char> buf, int len, bool clear)
{
	char *text = static_cast<char *>(kmalloc(SYSLOG_TEXT_MAX, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	u32 irqs = local_irq_save();
	clear_catch_up_locked();
	size_t total = 0;
	u32 idx = log_ring.clear_idx;
	u8 prev = 0;
	for (u64 seq = log_ring.clear_seq; seq < log_ring.next_seq; seq++) {
		const log_record *r = log_record_at(idx);
		total += log_record_format_text(r, prev, true, nullptr, 0);
		prev = log_record_flags(r);
		idx = log_record_next_index(idx);
	}
	u64 seq = log_ring.clear_seq;
	idx = log_ring.clear_idx;
	prev = 0;
	while (total > size_t(len) && seq < log_ring.next_seq) {
		const log_record *r = log_record_at(idx);
		total -= log_record_format_text(r, prev, true, nullptr, 0);
		prev = log_record_flags(r);
		idx = log_record_next_index(idx);
		seq++;
	}
	int copied = 0;
	const u64 end_seq = log_ring.next_seq;
	while (seq < end_seq && copied >= 0) {
		const log_record *r = log_record_at(idx);
		const size_t n = log_record_format_text(r, prev, true, text, SYSLOG_TEXT_MAX);
		prev = log_record_flags(r);
		idx = log_record_next_index(idx);
		seq++;
		if (size_t(copied) + n > size_t(len))
			break;
		local_irq_restore(irqs);
		const bool fault = copy_to_user(user_ptr<void>(buf.unsafe_address() + u32(copied)),
						text, n) != 0;
		irqs = local_irq_save();
		if (fault) {
			copied = -EFAULT;
			break;
		}
		copied += int(n);
		// The ring overwrote the next record while we copied: go on at the oldest one.
		if (seq < log_ring.first_seq) {
			seq = log_ring.first_seq;
			idx = log_ring.first_idx;
			prev = 0;
		}
	}
	if (clear) {
		log_ring.clear_seq = log_ring.next_seq;
		log_ring.clear_idx = log_ring.next_idx;
	}
	local_irq_restore(irqs);
	kfree(text);
	return copied;
}

int
syslog_read_args_check(user_ptr<char> buf, int len)
{
	if (!buf.unsafe_address() || len < 0)
		return -EINVAL;
	if (len && !access_ok(buf.unsafe_address(), size_t(len)))
		return -EFAULT;
	return 0;
}

int
syslog_console_level(int level)
{
	if (level < 1 || level > 8)
		return -EINVAL;
	if (level < minimum_console_loglevel)
		level = minimum_console_loglevel;
	console_loglevel = level;
	saved_console_loglevel = -1;
	return 0;
}

bool
syslog_action_is_public(int action)
{
	return action == SYSLOG_ACTION_READ_ALL || action == SYSLOG_ACTION_SIZE_BUFFER;
}

} // namespace

bool
log_wait_active()
{
	return waitqueue_active(&log_wait);
}

void
log_wait_wake()
{
	wake_up_interruptible(&log_wait);
}

int
syslog_check_permission(int action, int source)
{
	if (source == SYSLOG_FROM_PROC && action != SYSLOG_ACTION_OPEN)
		return 0;
	if (source != SYSLOG_FROM_PROC && syslog_action_is_public(action) && !dmesg_restrict)
		return 0;
	if (capable(CAP_SYSLOG))
		return 0;
	if (capable(CAP_SYS_ADMIN)) {
		static bool warned;
		if (!warned) {
			warned = true;
			task_struct *self = get_current();
			printk(KERN_WARNING "%s (%d): Attempt to access syslog with CAP_SYS_ADMIN but "
					    "no CAP_SYSLOG (deprecated).\n",
			       task_comm(self), int(self->pid_nr));
		}
		return 0;
	}
	return -EPERM;
}

int
syslog_do_action(int action, user_ptr<char> buf, int len, int source)
{
	if (int err = syslog_check_permission(action, source))
		return err;
	switch (action) {
	case SYSLOG_ACTION_CLOSE:
	case SYSLOG_ACTION_OPEN:
		return 0;
	case SYSLOG_ACTION_READ:
		if (int err = syslog_read_args_check(buf, len))
			return err;
		return syslog_read(buf, len);
	case SYSLOG_ACTION_READ_ALL:
	case SYSLOG_ACTION_READ_CLEAR:
		if (int err = syslog_read_args_check(buf, len))
			return err;
		if (!len)
			return 0;
		return syslog_read_all(buf, len, action == SYSLOG_ACTION_READ_CLEAR);
	case SYSLOG_ACTION_CLEAR: {
		irq_guard off;
		log_ring.clear_seq = log_ring.next_seq;
		log_ring.clear_idx = log_ring.next_idx;
		return 0;
	}
	case SYSLOG_ACTION_CONSOLE_OFF:
		if (saved_console_loglevel == -1)
			saved_console_loglevel = console_loglevel;
		console_loglevel = minimum_console_loglevel;
		return 0;
	case SYSLOG_ACTION_CONSOLE_ON:
		if (saved_console_loglevel != -1) {
			console_loglevel = saved_console_loglevel;
			saved_console_loglevel = -1;
		}
		return 0;
	case SYSLOG_ACTION_CONSOLE_LEVEL:
		return syslog_console_level(len);
	case SYSLOG_ACTION_SIZE_UNREAD:
		return source == SYSLOG_FROM_PROC ? syslog_unread_records() : syslog_unread_size();
	case SYSLOG_ACTION_SIZE_BUFFER:
		return int(log_ring.len);
	default:
		return -EINVAL;
	}
}

long
syslog_sys_call(int action, user_ptr<char> buf, int len)
{
	return syslog_do_action(action, buf, len, SYSLOG_FROM_READER);
}

} // namespace kernel
