// The wait set of one select or poll call. The first pass over the files registers one
// entry per wait queue a file's poll operation names (18 inline, then whole pages of them);
// a wake-up on any of those queues marks the set as triggered and wakes the caller. The
// flag is checked after the task state is set, so a wake-up between a pass and the sleep
// is never lost. Entries hold file references, which keep the queues alive until
// poll_freewait.
#include <kernel/file/file.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/file/poll.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/time/hrtimer.h>
#include <kernel/sched/task_state.h>
#include <kernel/errno.h>

namespace kernel {

// A page of entries: this header, then as many entries as fit.
struct poll_entry_page {
	poll_entry_page *next;		// older page
	poll_wait_entry *free;		// next unused entry
	poll_wait_entry entries[];
};

namespace {

constexpr size_t page_bytes = 4096;

poll_wait_entry *
page_end(poll_entry_page *pg)
{
	return reinterpret_cast<poll_wait_entry *>(reinterpret_cast<char *>(pg) + page_bytes);
}

bool
page_full(poll_entry_page *pg)
{
	return pg->free + 1 > page_end(pg);
}

int
poll_wake_entry(wait_queue_entry *wait, unsigned mode, int sync, void *key)
{
	poll_wait_entry *e = container_of(wait, poll_wait_entry, wait);
	// A wake-up for events nobody here asked about.
	if (key && !(u32(reinterpret_cast<uintptr_t>(key)) & e->key))
		return 0;
	e->set->triggered = 1;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return default_wake_function(wait, mode, sync, key);
}

poll_wait_entry *
poll_entry_take(poll_wait_set *set)
{
	if (set->inline_used < POLL_INLINE_ENTRIES)
		return &set->inline_entries[set->inline_used++];
	poll_entry_page *pg = set->pages;
	if (!pg || page_full(pg)) {
		auto *fresh = reinterpret_cast<poll_entry_page *>(__get_free_pages(GFP_KERNEL, 0));
		if (!fresh) {
			set->error = -ENOMEM;
			return nullptr;
		}
		fresh->next = pg;
		fresh->free = fresh->entries;
		set->pages = fresh;
		pg = fresh;
	}
	return pg->free++;
}

void
poll_queue_entry(file *f, wait_queue_head *head, poll_registration *reg)
{
	poll_wait_set *set = container_of(reg, poll_wait_set, registration);
	poll_wait_entry *e = poll_entry_take(set);
	if (!e)
		return;
	e->f = get_file(f);
	e->head = head;
	e->key = reg->key;
	e->set = set;
	init_waitqueue_func_entry(&e->wait, set->polling_task, poll_wake_entry);
	add_wait_queue(head, &e->wait);
}

void
poll_entry_free(poll_wait_entry *e)
{
	remove_wait_queue(e->head, &e->wait);
	fput(e->f);
}

} // namespace

void
poll_initwait(poll_wait_set *set)
{
	set->registration.queue_fn = poll_queue_entry;
	set->registration.key = ~0u;
	set->pages = nullptr;
	set->polling_task = get_current();
	set->triggered = 0;
	set->error = 0;
	set->inline_used = 0;
}

void
poll_freewait(poll_wait_set *set)
{
	for (unsigned i = 0; i < set->inline_used; i++)
		poll_entry_free(&set->inline_entries[i]);
	poll_entry_page *pg = set->pages;
	while (pg) {
		poll_wait_entry *e = pg->free;
		while (e > pg->entries)
			poll_entry_free(--e);
		poll_entry_page *older = pg->next;
		free_page(reinterpret_cast<unsigned long>(pg));
		pg = older;
	}
	set->pages = nullptr;
	set->inline_used = 0;
}

int
poll_schedule_timeout(poll_wait_set *set, long state, const ktime_t *expires,
		      unsigned long slack)
{
	int rc = -EINTR;
	set_current_state(state);
	if (!set->triggered) {
		ktime_t when = expires ? *expires : 0;
		rc = schedule_hrtimeout_range(expires ? &when : nullptr, slack, HRTIMER_MODE_ABS);
	}
	__set_current_state(TASK_RUNNING);
	// The flag may be cleared only once the task runs again: a wake-up that set it after
	// the state change has already made the sleep return.
	__atomic_store_n(&set->triggered, 0, __ATOMIC_SEQ_CST);
	return rc;
}

namespace {

ktime_t
poll_end_after(ktime_t now, ktime_t span)
{
	return span > KTIME_MAX - now ? KTIME_MAX : now + span;
}

} // namespace

int
poll_timeout_set(ktime_t *end, s64 sec, s64 nsec)
{
	if (sec < 0 || nsec < 0 || nsec > 999999999)
		return -EINVAL;
	if (!sec && !nsec) {
		*end = 0;
		return 0;
	}
	constexpr s64 max_sec = KTIME_MAX / 1000000000;
	if (sec >= max_sec) {
		*end = KTIME_MAX;
		return 0;
	}
	*end = poll_end_after(ktime_get(), sec * 1000000000 + nsec);
	return 0;
}

namespace {

constexpr u32 slack_cap = 100000000;

// The share of the time left a sleep may slip by, as its divisor: 0.1%, 0.5% for niced
// tasks, and none (0) for real-time tasks.
u32
slack_divisor(const task_struct *cur)
{
	if (cur->prio < 100)
		return 0;
	return task_nice(cur) > 0 ? 200 : 1000;
}

// x / d for x below 2^48, d below 2^16 and a quotient below 2^32, by long division in two
// 16-bit digits: each step is a 32-bit division by a constant, a multiplication, where a
// 64-bit division is a call.
template <u32 d>
u32
divide_below_2_48(u64 x)
{
	const u32 high = u32(x >> 16);
	const u32 low = (high % d) << 16 | u32(x & 0xffff);
	return (high / d) << 16 | low / d;
}

u32
slack_at_least_own(const task_struct *cur, u32 slack)
{
	return slack < cur->timer_slack_ns ? cur->timer_slack_ns : slack;
}

// A whole number of milliseconds divides exactly by either divisor: its share is a product.
u32
slack_of_ms(int msecs, u32 divisor)
{
	const u32 per_ms = divisor == 200 ? 1000000 / 200 : 1000000 / 1000;
	const u32 most_ms = slack_cap / per_ms;
	return u32(msecs) <= most_ms ? u32(msecs) * per_ms : slack_cap;
}

} // namespace

ktime_t
poll_end_in_ms(int msecs, unsigned long *slack)
{
	// One clock read: the whole span is left when the slack is taken.
	const ktime_t span = s64(msecs) * 1000000;
	task_struct *cur = get_current();
	const u32 divisor = slack_divisor(cur);
	*slack = divisor && msecs >= 0 ? slack_at_least_own(cur, slack_of_ms(msecs, divisor)) : 0;
	return poll_end_after(ktime_get(), span);
}

// The sleep's slack: the task's share of the time left up to 100 ms, and at least the
// task's own timer slack; none for real-time tasks.
unsigned long
poll_slack_for_left(ktime_t left)
{
	task_struct *cur = get_current();
	const u32 divisor = slack_divisor(cur);
	if (!divisor || left < 0)
		return 0;
	// Beyond the cap times the divisor the share is the cap; below it the time left is
	// under 2^37.
	u32 slack = slack_cap;
	if (u64(left) <= u64(slack_cap) * divisor)
		slack = divisor == 200 ? divide_below_2_48<200>(u64(left))
				       : divide_below_2_48<1000>(u64(left));
	return slack_at_least_own(cur, slack);
}

unsigned long
poll_slack_for(ktime_t end)
{
	return poll_slack_for_left(end - ktime_get());
}

} // namespace kernel
