// select and poll from the outside: the poll_select program runs as a process of its own
// and must report every case passed; and the slack their sleeps are given.
#include <kernel/file/poll.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <kernel/time/timekeeping.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_poll_select[], user_program_poll_select_end[];

namespace kernel {

KTEST(select, the_poll_select_program_passes)
{
	(void)user_program_expect_passes(ktest_self, user_program_poll_select,
					 user_program_poll_select_end, 400);
}

// A thousandth of the time left, across the 32-bit boundary of the nanoseconds and up to the
// 100 ms cap; the task's own slack is the floor. The clock moves on between the two reads,
// so the slack may come out a little short.
KTEST(select, poll_slack_is_a_thousandth_of_the_time_left_up_to_100_ms)
{
	task_struct *cur = get_current();
	const u32 saved = cur->timer_slack_ns;
	cur->timer_slack_ns = 1;
	struct {
		s64 left;
		u64 slack;
	} const cases[] = {
		{2000000, 2000},
		{999999999, 999999},
		{4294967295, 4294967},
		{4294967296 + 4000000, 4298967},
		{68719476736, 68719476},
		{99999000000, 99999000},
		{100000000000, 100000000},
		{100000001000, 100000000},
		{1000000000000000, 100000000},
	};
	for (const auto &c : cases) {
		const u64 slack = poll_slack_for(ktime_get() + c.left);
		KTEST_EXPECT(slack <= c.slack && slack + 100 >= c.slack);
	}
	cur->timer_slack_ns = 50000;
	KTEST_EXPECT_EQ(poll_slack_for(ktime_get() + 1000000), 50000ul);
	KTEST_EXPECT_EQ(poll_slack_for(ktime_get() - 1), 0ul);
	cur->timer_slack_ns = saved;
}

// poll's and epoll's time-out in milliseconds: the end that many ms after the call's clock
// read and the slack of the whole span (a thousandth, a two-hundredth for a niced task,
// none for a real-time one), up to the cap and the longest time-out an int holds. The
// task's priorities change only with interrupts off, so that nothing schedules by them.
KTEST(select, a_millisecond_time_out_ends_that_long_from_now_with_its_slack)
{
	task_struct *cur = get_current();
	const u32 saved = cur->timer_slack_ns;
	cur->timer_slack_ns = 1;
	const struct {
		int msecs;
		int nice;
		int prio;	// 0: the task's own
		unsigned long slack;
	} cases[] = {
		{1, 0, 0, 1000}, {999, 0, 0, 999000}, {10000, 0, 0, 10000000},
		{99999, 0, 0, 99999000}, {100000, 0, 0, 100000000}, {100001, 0, 0, 100000000},
		{2147483647, 0, 0, 100000000}, {1, 5, 0, 5000}, {20000, 5, 0, 100000000},
		{20001, 5, 0, 100000000}, {19999, 5, 0, 99995000}, {1000, 0, 50, 0},
	};
	for (const auto &c : cases) {
		unsigned long slack = 0;
		ktime_t before, end, after;
		{
			irq_guard irqs_off;
			const int static_prio = cur->static_prio, prio = cur->prio;
			cur->static_prio += c.nice;
			if (c.prio)
				cur->prio = c.prio;
			before = ktime_get();
			end = poll_end_in_ms(c.msecs, &slack);
			after = ktime_get();
			// The general rule gives the same slack for the same span.
			KTEST_EXPECT_EQ(poll_slack_for_left(ktime_t(c.msecs) * 1000000), c.slack);
			cur->static_prio = static_prio;
			cur->prio = prio;
		}
		const ktime_t span = ktime_t(c.msecs) * 1000000;
		KTEST_EXPECT(end >= before + span && end <= after + span);
		KTEST_EXPECT_EQ(slack, c.slack);
	}
	cur->timer_slack_ns = saved;
}

} // namespace kernel
