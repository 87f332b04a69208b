// poll(2) and ppoll(2): an array of pollfd records copied in (31 on the stack, then chunks
// of up to 511 per allocation), passes over their files until one reports an event, then
// every record's returned events written back. An interrupted poll with a time-out
// restarts with the time that was left, through the thread's restart record.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/signal.h>

#include "select_internal.h"

namespace kernel {

namespace {

constexpr unsigned stack_records = 31;
constexpr unsigned chunk_records = 511;

struct poll_chunk {
	poll_chunk *next;
	unsigned len;
	pollfd entries[];
};

// The records of one call: the first chunk on the caller's stack, the rest allocated. The
// first chunk's entries run on into the room after its header, as an allocated chunk's do.
struct poll_records {
	alignas(poll_chunk) u8 room[sizeof(poll_chunk) + stack_records * sizeof(pollfd)];

	poll_chunk *head() { return reinterpret_cast<poll_chunk *>(room); }
};
static_assert(sizeof(poll_records) == 256);

void
poll_chunks_free(poll_chunk *head)
{
	for (poll_chunk *c = head->next; c;) {
		poll_chunk *next = c->next;
		kfree(c);
		c = next;
	}
}

// Copies nfds records from ufds into the chunks: 0, -EFAULT or -ENOMEM.
int
poll_records_in(poll_records *recs, user_ptr<pollfd> ufds, unsigned nfds)
{
	poll_chunk *c = recs->head();
	c->next = nullptr;
	c->len = nfds < stack_records ? nfds : stack_records;
	uintptr_t from = ufds.unsafe_address();
	unsigned left = nfds;
	for (;;) {
		if (copy_from_user(c->entries, user_ptr<pollfd>(from), c->len * sizeof(pollfd)))
			return -EFAULT;
		from += c->len * sizeof(pollfd);
		left -= c->len;
		if (!left)
			return 0;
		const unsigned len = left < chunk_records ? left : chunk_records;
		auto *next = static_cast<poll_chunk *>(
			kmalloc(sizeof(poll_chunk) + len * sizeof(pollfd), GFP_KERNEL));
		if (!next)
			return -ENOMEM;
		next->next = nullptr;
		next->len = len;
		c->next = next;
		c = next;
	}
}

u32
poll_one(pollfd *pfd, poll_registration *reg)
{
	u32 mask = 0;
	if (pfd->fd >= 0) {
		const fd_ref ref = __fdget(unsigned(pfd->fd));
		file *f = ref.get();
		mask = POLLNVAL;
		if (f) {
			const u32 wanted = u16(pfd->events) | POLLERR | POLLHUP;
			mask = DEFAULT_POLLMASK;
			if (f->ops && f->ops->poll) {
				reg->key = wanted;
				mask = f->ops->poll(f, reg);
			}
			mask &= wanted;
			fd_ref_release(ref);
		}
	}
	pfd->revents = s16(mask);
	return mask;
}

int
poll_passes(poll_chunk *head, ktime_t *end, unsigned long slack)
{
	poll_wait_set table;
	poll_initwait(&table);
	poll_registration *reg = &table.registration;
	bool timed_out = false;
	if (end && !*end) {
		reg->queue_fn = nullptr;
		timed_out = true;
	}
	int count = 0;
	for (;;) {
		for (poll_chunk *c = head; c; c = c->next) {
			for (unsigned i = 0; i < c->len; i++) {
				if (poll_one(&c->entries[i], reg)) {
					count++;
					reg->queue_fn = nullptr;
				}
			}
		}
		reg->queue_fn = nullptr;
		if (!count) {
			count = table.error;
			if (signal_pending(get_current()))
				count = -EINTR;
		}
		if (count || timed_out)
			break;
		if (!poll_schedule_timeout(&table, TASK_INTERRUPTIBLE, end, slack))
			timed_out = true;
	}
	poll_freewait(&table);
	return count;
}

int
poll_records_out(const poll_chunk *head, user_ptr<pollfd> ufds)
{
	uintptr_t to = ufds.unsafe_address();
	for (const poll_chunk *c = head; c; c = c->next) {
		for (unsigned i = 0; i < c->len; i++, to += sizeof(pollfd)) {
			const s16 revents = c->entries[i].revents;
			if (put_user(revents, user_ptr<s16>(to + __builtin_offsetof(pollfd, revents))))
				return -EFAULT;
		}
	}
	return 0;
}

// The restart record of an interrupted poll: the array, the count, whether there is an
// end time, and that time.
long
poll_restart(restart_record *restart)
{
	const user_ptr<pollfd> ufds(restart->args[0]);
	const unsigned nfds = restart->args[1];
	ktime_t end = ktime_t((u64(restart->args[4]) << 32) | restart->args[3]);
	long ret = poll_core(ufds, nfds, restart->args[2] ? &end : nullptr);
	if (ret == -EINTR) {
		restart->fn = poll_restart;
		ret = -SIGNAL_RESTART_BLOCK;
	}
	return ret;
}

// poll_core with the sleep's slack already known.
int
poll_records_run(user_ptr<pollfd> ufds, unsigned nfds, ktime_t *end, unsigned long slack)
{
	if (nfds > current_rlimit(RLIMIT_NOFILE))
		return -EINVAL;
	poll_records recs;
	int err = poll_records_in(&recs, ufds, nfds);
	if (!err) {
		err = poll_passes(recs.head(), end, slack);
		if (poll_records_out(recs.head(), ufds))
			err = -EFAULT;
	}
	poll_chunks_free(recs.head());
	return err;
}

} // namespace

int
poll_core(user_ptr<pollfd> ufds, unsigned nfds, ktime_t *end)
{
	return poll_records_run(ufds, nfds, end, end && *end ? poll_slack_for(*end) : 0);
}

long
sys_poll(user_ptr<pollfd> ufds, unsigned nfds, int timeout_msecs)
{
	ktime_t end = 0, *endp = nullptr;
	unsigned long slack = 0;
	if (timeout_msecs >= 0) {
		endp = &end;
		if (timeout_msecs)
			end = poll_end_in_ms(timeout_msecs, &slack);
	}
	const long ret = poll_records_run(ufds, nfds, endp, slack);
	if (ret != -EINTR)
		return ret;
	restart_record *restart = &current_thread_info()->restart;
	restart->fn = poll_restart;
	restart->args[0] = u32(ufds.unsafe_address());
	restart->args[1] = nfds;
	restart->args[2] = endp ? 1 : 0;
	restart->args[3] = u32(u64(end));
	restart->args[4] = u32(u64(end) >> 32);
	return -SIGNAL_RESTART_BLOCK;
}

long
sys_ppoll(user_ptr<pollfd> ufds, unsigned nfds, user_ptr<timespec> tsp,
	  user_ptr<const sigset_t> sigmask, unsigned sigsetsize)
{
	ktime_t end = 0, *endp = nullptr;
	if (tsp.unsafe_address()) {
		timespec ts;
		if (copy_from_user(&ts, tsp, sizeof ts))
			return -EFAULT;
		if (poll_timeout_set(&end, ts.tv_sec, ts.tv_nsec))
			return -EINVAL;
		endp = &end;
	}
	sigset_t saved;
	const u32 setp = u32(sigmask.unsafe_address());
	if (const int err = poll_sigmask_install(setp, sigsetsize, &saved))
		return err;
	long ret = poll_core(ufds, nfds, endp);
	if (ret == -EINTR)
		ret = -SIGNAL_RESTART_NOHAND;
	if (setp)
		poll_sigmask_restore(&saved, ret == -SIGNAL_RESTART_NOHAND);
	if (endp)
		ret = poll_remaining_write(endp, tsp.unsafe_address(), false, ret);
	return ret;
}

int
poll_sigmask_install(u32 setp, u32 size, sigset_t *saved)
{
	if (!setp)
		return 0;
	if (size != sizeof(sigset_t))
		return -EINVAL;
	sigset_t wanted;
	if (copy_from_user(&wanted, user_ptr<const sigset_t>(setp), sizeof wanted))
		return -EFAULT;
	sigset_del(&wanted, SIGKILL);
	sigset_del(&wanted, SIGSTOP);
	task_struct *cur = get_current();
	*saved = cur->blocked;
	set_current_blocked_safe(&wanted);
	return 0;
}

void
poll_sigmask_restore(const sigset_t *saved, bool restartable)
{
	task_struct *cur = get_current();
	if (!restartable) {
		sigset_t old = *saved;
		set_current_blocked_safe(&old);
		return;
	}
	// The handler runs with the call's mask; the old one comes back after its frame.
	cur->saved_sigmask = *saved;
	current_thread_info()->flags |= thread_flag::restore_sigmask;
	static bool warned;
	if (!signal_pending(cur) && !warned) {
		warned = true;
		warn_slowpath_fmt("include/vemlo/thread_info", 128,
				  "restoring the mask without a pending signal\n");
	}
}

} // namespace kernel
