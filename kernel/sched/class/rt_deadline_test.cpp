// The real-time and deadline classes seen from running threads: a FIFO hog is throttled to
// the budget and leaves the rest of each period to the fair class (and the throttling is
// reported once); a deadline hog gets its reservation in every period; admission refuses a
// reservation that would exceed the allowed bandwidth; an RR task alone at its prio keeps
// the processor when its slice expires.
#include <kernel/sched/cond_resched.h>
#include <kernel/errno.h>
#include <kernel/time/hrtimer.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/time/timekeeping.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/time/timer.h>
#include <ktest/test_thread.h>
#include <lib/div64.h>
#include <lib/string.h>

#include "../sched.h"
#include "../sched_policy_internal.h"

namespace kernel {

namespace {

constexpr ktime_t MSEC = 1000000;

struct hog {
	test_thread *thread;
	ktime_t span;		// how long it spins once started (wall time)
	bool align_to_period;	// start at a boundary of the real-time period
	ktime_t spun;		// wall time it actually spun
	u64 runtime;		// processor time it got meanwhile
	ktime_t longest_gap;	// the longest time it was kept off the processor
	volatile bool started;
};

void
nothing(void *)
{
}

sched_attr
normal_attr()
{
	sched_attr a = {};
	a.size = sizeof a;
	return a;
}

void
hog_run(void *arg)
{
	auto *h = static_cast<hog *>(arg);
	if (h->align_to_period) {
		// Sleeping costs nothing and makes the first period a whole one.
		ktime_t boundary = hrtimer_get_expires(&sched_rt_budget.rt_period_timer);
		ktime_t wait = boundary - ktime_get();
		// Whole ticks rounded up: the hog starts less than a tick after the boundary.
		if (wait > 0)
			schedule_timeout_uninterruptible(long(div64_s64(wait + 10 * MSEC - 1, 10 * MSEC)));
	}
	task_struct *self = &h->thread->task;
	const u64 runtime_start = task_runtime_ns(self);
	const ktime_t start = ktime_get();
	ktime_t last = start;
	h->started = true;
	for (;;) {
		ktime_t now = ktime_get();
		if (now - last > h->longest_gap)
			h->longest_gap = now - last;
		last = now;
		if (now - start >= h->span)
			break;
		(void)_cond_resched();
	}
	h->spun = last - start;
	h->runtime = task_runtime_ns(self) - runtime_start;
	// Back to the normal policy before the thread is freed: its bandwidth returns and no
	// replenishment timer stays armed.
	sched_attr normal = normal_attr();
	(void)sched_policy_change(self, &normal, false);
}

// A hog thread without a real-time CPU-time limit (the bare record has none set).
test_thread *
hog_create(hog *h)
{
	h->thread = test_thread_create(hog_run, h, 0);
	if (h->thread)
		h->thread->task.rlim[RLIMIT_RTTIME] = {RLIM_INFINITY, RLIM_INFINITY};
	return h->thread;
}

// Runs the hog to its end while this (fair) task wakes at every tick; true when this task
// got the processor while the hog was spinning.
bool
hog_run_beside(hog *h)
{
	volatile bool *finished = &h->thread->finished;
	test_thread_start(h->thread);
	bool ran_beside = false;
	while (!*finished) {
		if (h->started)
			ran_beside = true;
		schedule_timeout_uninterruptible(1);
	}
	test_thread_finish(h->thread);
	return ran_beside;
}

sched_attr
deadline_attr(u64 runtime_ms, u64 period_ms)
{
	sched_attr a = {};
	a.size = sizeof a;
	a.sched_policy = SCHED_DEADLINE;
	a.sched_runtime = runtime_ms * u64(MSEC);
	a.sched_deadline = period_ms * u64(MSEC);
	a.sched_period = period_ms * u64(MSEC);
	return a;
}

// Writes a value through the entry's handler, as a write to its /proc/sys file would.
int
sysctl_set(const char *name, int *data, proc_handler handler, const char *text)
{
	sysctl_table entry = {};
	entry.procname = name;
	entry.data = data;
	entry.maxlen = sizeof(int);
	entry.mode = 0644;
	entry.handler = handler;
	size_t len = strlen(text);
	s64 pos = 0;
	return handler(&entry, 1, user_ptr<void>(reinterpret_cast<uintptr_t>(text)), &len, &pos);
}

int
rt_period_set(const char *us)
{
	return sysctl_set("sched_rt_period_us", &sysctl_sched_rt_period, sched_rt_sysctl_handler, us);
}

int
rt_runtime_set(const char *us)
{
	return sysctl_set("sched_rt_runtime_us", &sysctl_sched_rt_runtime, sched_rt_sysctl_handler,
			  us);
}

} // namespace

// With a period of 200 ms and a budget of 150 ms (the default 1 s and 950 ms would cost a
// second of spinning), a hog that never sleeps leaves 50 ms of every period to the rest.
KTEST(sched_rt, a_fifo_hog_leaves_the_rest_of_each_period_and_is_reported_once)
{
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(rt_runtime_set("150000"), 0);
	KTEST_EXPECT_EQ(rt_period_set("200000"), 0);
	hog h = {};
	h.span = 260 * MSEC;
	h.align_to_period = true;
	if (hog_create(&h)) {
		sched_param param = {50};
		KTEST_EXPECT_EQ(sched_setscheduler_kernel(&h.thread->task, int(SCHED_FIFO), &param), 0);
		KTEST_EXPECT(hog_run_beside(&h));
		const ktime_t others = h.spun - ktime_t(h.runtime);
		if (others < 40 * MSEC || others > 62 * MSEC)
			ktest_fail(ktest_self, __FILE__, __LINE__, "others ran %lld ns of %lld",
				   (long long)others, (long long)h.spun);
		// The budget is charged at ticks, so the throttle may start a tick late.
		KTEST_EXPECT(h.longest_gap >= 30 * MSEC);
		KTEST_EXPECT(ktest_logged_since(mark, "sched: RT throttling activated"));
		KTEST_EXPECT(!runqueue.rt.rt_throttled);
	}
	KTEST_EXPECT_EQ(rt_period_set("1000000"), 0);
	KTEST_EXPECT_EQ(rt_runtime_set("950000"), 0);
}

// With a slice of 30 ms: two RR hogs of one prio take turns, where FIFO would run the first
// to its end.
KTEST(sched_rt, rr_tasks_of_one_prio_take_turns_by_the_slice)
{
	int slice_ms = 0;
	KTEST_EXPECT_EQ(sysctl_set("sched_rr_timeslice_ms", &slice_ms, sched_rr_sysctl_handler, "30"), 0);
	KTEST_EXPECT_EQ(sched_rr_timeslice, 3);
	hog a = {}, b = {};
	a.span = b.span = 45 * MSEC;
	if (hog_create(&a) && hog_create(&b)) {
		sched_param param = {10};
		KTEST_EXPECT_EQ(sched_setscheduler_kernel(&a.thread->task, int(SCHED_RR), &param), 0);
		KTEST_EXPECT_EQ(sched_setscheduler_kernel(&b.thread->task, int(SCHED_RR), &param), 0);
		test_thread_start(a.thread);
		test_thread_start(b.thread);
		test_thread_finish(a.thread);
		test_thread_finish(b.thread);
		// a runs a slice, b runs one, a finishes: a waited one slice, not b's 45 ms.
		if (a.longest_gap < 25 * MSEC || a.longest_gap > 40 * MSEC)
			ktest_fail(ktest_self, __FILE__, __LINE__, "a waited %lld ns",
				   (long long)a.longest_gap);
	}
	KTEST_EXPECT_EQ(sysctl_set("sched_rr_timeslice_ms", &slice_ms, sched_rr_sysctl_handler, "100"), 0);
	KTEST_EXPECT_EQ(sched_rr_timeslice, RR_TIMESLICE);
}

KTEST(sched_deadline, a_deadline_hog_gets_its_runtime_in_every_period)
{
	hog h = {};
	h.span = 300 * MSEC;
	hog_create(&h);
	KTEST_ASSERT(h.thread != nullptr);
	sched_attr attr = deadline_attr(10, 100);
	KTEST_EXPECT_EQ(sched_policy_change(&h.thread->task, &attr, false), 0);
	KTEST_EXPECT(h.thread->task.sched_class == &deadline_class);
	KTEST_EXPECT(hog_run_beside(&h));
	// 10 ms in each of three periods, a tick either way for the accounting at ticks.
	if (h.runtime < 20 * u64(MSEC) || h.runtime > 45 * u64(MSEC))
		ktest_fail(ktest_self, __FILE__, __LINE__, "the hog ran %llu ns", h.runtime);
	KTEST_EXPECT(h.longest_gap >= 50 * MSEC);
	KTEST_EXPECT_EQ(runqueue.dl.capacity.total_bw, 0ull);	// given back with the policy
}

KTEST(sched_deadline, admission_refuses_what_would_exceed_the_allowed_bandwidth)
{
	test_thread *a = test_thread_create(nothing, nullptr, 0);
	test_thread *b = test_thread_create(nothing, nullptr, 0);
	KTEST_ASSERT(a && b);
	const u64 total_before = runqueue.dl.capacity.total_bw;
	sched_attr half = deadline_attr(50, 100);
	sched_attr half_more = deadline_attr(50, 100);
	sched_attr four_tenths = deadline_attr(40, 100);
	KTEST_EXPECT_EQ(sched_policy_change(&a->task, &half, false), 0);
	// 0.5 + 0.5 is above the allowed 0.95.
	KTEST_EXPECT_EQ(sched_policy_change(&b->task, &half_more, false), -EBUSY);
	KTEST_EXPECT(b->task.policy == SCHED_NORMAL && b->task.sched_class == &fair_class);
	KTEST_EXPECT_EQ(sched_policy_change(&b->task, &four_tenths, false), 0);
	KTEST_EXPECT_EQ(runqueue.dl.capacity.total_bw - total_before, 943718ull);	// 0.9 << 20
	// New parameters for an admitted task are checked against the others' share only.
	sched_attr a_bigger = deadline_attr(55, 100);
	sched_attr a_too_big = deadline_attr(60, 100);
	KTEST_EXPECT_EQ(sched_policy_change(&a->task, &a_bigger, false), 0);
	KTEST_EXPECT_EQ(sched_policy_change(&a->task, &a_too_big, false), -EBUSY);
	KTEST_EXPECT_EQ(a->task.dl.dl_runtime, 55 * u64(MSEC));
	// Leaving the policy hands the bandwidth back.
	sched_attr normal = normal_attr();
	KTEST_EXPECT_EQ(sched_policy_change(&a->task, &normal, false), 0);
	KTEST_EXPECT_EQ(sched_policy_change(&b->task, &normal, false), 0);
	KTEST_EXPECT_EQ(runqueue.dl.capacity.total_bw, total_before);
	KTEST_EXPECT(a->task.sched_class == &fair_class);
	KTEST_EXPECT_EQ(a->task.dl.dl_bw, 0ull);
	test_thread_start(a);
	test_thread_start(b);
	test_thread_finish(a);
	test_thread_finish(b);
}

} // namespace kernel
