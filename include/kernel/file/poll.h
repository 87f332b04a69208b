// Polling: the registration every file's poll operation receives, and the wait set of one
// select or poll call. While a file's poll runs for the first time in a call, it registers
// a wait entry on each of its wait queues through the registration's queueing function; a
// wake-up on any of them marks the set as triggered and wakes the caller, which then asks
// every file again (with the queueing function cleared, so each queue is joined once).
#pragma once

#include <kernel/time/ktime.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <kernel/sched/wait.h>
#include <uapi/time.h>
#include <uapi/fs/poll.h>

namespace kernel {

struct file;
struct task_struct;

struct poll_registration {
	void (*queue_fn)(file *f, wait_queue_head *head, poll_registration *reg);
	u32 key;		// the events of interest; all ones when unknown
};

// Called by a poll operation for each of its queues before it computes its mask.
inline void
poll_register_wait(file *f, wait_queue_head *head, poll_registration *reg)
{
	if (reg && reg->queue_fn && head)
		reg->queue_fn(f, head, reg);
}

// The events a file without a poll operation reports: readable and writable.
constexpr u32 DEFAULT_POLLMASK = POLLIN | POLLOUT | POLLRDNORM;

struct poll_wait_set;

// One joined wait queue; the wake-up finds its set through set.
struct poll_wait_entry {
	file *f;		// referenced until poll_freewait
	u32 key;
	wait_queue_entry wait;	// task: the polling task
	wait_queue_head *head;
	poll_wait_set *set;
};

constexpr unsigned POLL_INLINE_ENTRIES = 18;

struct poll_entry_page;

// One select or poll call, on the caller's stack.
struct poll_wait_set {
	poll_registration registration;	// first: the set is found from the registration
	poll_entry_page *pages;		// newest first
	task_struct *polling_task;
	int triggered;
	int error;			// -ENOMEM when an entry could not be had
	unsigned inline_used;
	poll_wait_entry inline_entries[POLL_INLINE_ENTRIES];
};

void poll_initwait(poll_wait_set *set);
// Leaves every queue joined and drops the file references; frees the entry pages.
void poll_freewait(poll_wait_set *set);
// Sleeps in state until a wake-up, a signal or the absolute monotonic time expires (null:
// no limit), with slack in ns. 0 when the time-out expired, else non-zero.
[[nodiscard]] int poll_schedule_timeout(poll_wait_set *set, long state, const ktime_t *expires,
					unsigned long slack);
// The end time sec/nsec from now (saturating), 0 for a zero time (do not wait): 0 or
// -EINVAL for a negative or malformed time.
[[nodiscard]] int poll_timeout_set(ktime_t *end, s64 sec, s64 nsec);

// The end of a sleep of msecs (above 0) from now, as poll_timeout_set makes it, and in
// *slack the sleep's slack (poll_slack_for): both from one clock read.
[[nodiscard]] ktime_t poll_end_in_ms(int msecs, unsigned long *slack);

// The slack for a sleep until end (ns): 0 for real-time tasks, else a small share of the
// time left, at most 100 ms and at least the task's timer slack.
[[nodiscard]] unsigned long poll_slack_for(ktime_t end);
// The same for a sleep with left ns to go (its caller read the clock already).
[[nodiscard]] unsigned long poll_slack_for_left(ktime_t left);

// The select core on kernel bit arrays (in, out, ex, then their results, each of
// (n + 31) / 32 words): the ready count or an error. end null: no limit; *end 0: no wait.
[[nodiscard]] int select_core(int n, u32 *const sets[6], ktime_t *end);
// The poll core on a user pollfd array: the ready count or an error (-EINTR when a signal
// came before any event).
[[nodiscard]] int poll_core(user_ptr<pollfd> ufds, unsigned nfds, ktime_t *end);

// The system calls.
struct sigset_t;
[[nodiscard]] long sys_newselect(int n, user_ptr<u32> inp, user_ptr<u32> outp, user_ptr<u32> exp,
				 user_ptr<timeval> tvp);
[[nodiscard]] long sys_pselect6(int n, user_ptr<u32> inp, user_ptr<u32> outp, user_ptr<u32> exp,
				user_ptr<timespec> tsp, user_ptr<const u32> sig);
[[nodiscard]] long sys_poll(user_ptr<pollfd> ufds, unsigned nfds, int timeout_msecs);
[[nodiscard]] long sys_ppoll(user_ptr<pollfd> ufds, unsigned nfds, user_ptr<timespec> tsp,
			     user_ptr<const sigset_t> sigmask, unsigned sigsetsize);

} // namespace kernel
