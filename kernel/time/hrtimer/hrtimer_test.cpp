// High-resolution timers on a private set of queues with a clock the test sets: queue
// choice by clock and mode, expiry order with slack and ties, forwarding, cancelling and
// restarting from the callback, and the 64-bit helpers.
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/time.h>
#include <lib/string.h>

#include "hrtimer_queues.h"

namespace kernel {

namespace {

ktime_t test_now;

ktime_t
test_clock()
{
	return test_now;
}

// Interrupts off and private low-resolution queues as the current ones, all reading
// test_now; hrtimer_init binds to them while the fixture lives.
struct hrtimer_fixture {
	hrtimer_cpu_queues queues;
	hrtimer_cpu_queues *saved;
	u32 flags;

	hrtimer_fixture()
	{
		flags = local_irq_save();
		saved = hrtimer_queues_current;
		hrtimer_cpu_queues_init(&queues);
		for (auto &base : queues.clock_base)
			base.get_time = test_clock;
		hrtimer_queues_current = &queues;
		test_now = 0;
	}
	~hrtimer_fixture()
	{
		hrtimer_queues_current = saved;
		local_irq_restore(flags);
	}
};

struct order_timer {
	hrtimer timer;
	int tag;
};

int fired_tags[8];
int fired_count;

hrtimer_restart
record_order(hrtimer *timer)
{
	auto *t = container_of(timer, order_timer, timer);
	if (fired_count < 8)
		fired_tags[fired_count] = t->tag;
	fired_count++;
	return HRTIMER_NORESTART;
}

} // namespace

KTEST(hrtimer, clock_and_mode_choose_the_queue)
{
	hrtimer_fixture fixture;
	static const struct {
		s32 clock;
		hrtimer_mode mode;
		int queue;
	} cases[] = {
		{CLOCK_REALTIME, HRTIMER_MODE_ABS, HRTIMER_BASE_REALTIME},
		{CLOCK_REALTIME, HRTIMER_MODE_REL, HRTIMER_BASE_MONOTONIC},
		{CLOCK_MONOTONIC, HRTIMER_MODE_ABS, HRTIMER_BASE_MONOTONIC},
		{CLOCK_BOOTTIME, HRTIMER_MODE_REL, HRTIMER_BASE_BOOTTIME},
		{CLOCK_TAI, HRTIMER_MODE_ABS, HRTIMER_BASE_TAI},
		{CLOCK_MONOTONIC_RAW, HRTIMER_MODE_ABS, HRTIMER_BASE_MONOTONIC},
	};
	for (const auto &c : cases) {
		hrtimer timer;
		hrtimer_init(&timer, c.clock, c.mode);
		KTEST_EXPECT(timer.base == &fixture.queues.clock_base[c.queue]);
		KTEST_EXPECT(!hrtimer_active(&timer));
	}
	timespec res;
	KTEST_EXPECT_EQ(hrtimer_get_res(CLOCK_MONOTONIC, &res), 0);
	KTEST_EXPECT_EQ(res.tv_sec, 0);
	KTEST_EXPECT_EQ(res.tv_nsec, 10000000);
}

KTEST(hrtimer, timers_run_by_hard_expiry_in_arrival_order_for_ties)
{
	hrtimer_fixture fixture;
	// (soft expiry, slack): the hard expiries are 50, 10, 30, 10, 25.
	static const struct {
		ktime_t soft;
		u64 slack;
	} starts[] = {{50, 0}, {10, 0}, {20, 10}, {10, 0}, {5, 20}};
	order_timer timers[5];
	fired_count = 0;
	test_now = 1000;
	for (int i = 0; i < 5; i++) {
		hrtimer_init(&timers[i].timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		timers[i].timer.function = record_order;
		timers[i].tag = i;
		KTEST_EXPECT_EQ(hrtimer_start_range_ns(&timers[i].timer, starts[i].soft,
						       starts[i].slack, HRTIMER_MODE_ABS), 0);
	}
	KTEST_EXPECT_EQ(hrtimer_get_softexpires(&timers[4].timer), 5);
	KTEST_EXPECT_EQ(hrtimer_get_expires(&timers[4].timer), 25);
	KTEST_EXPECT_EQ(fixture.queues.active_bases, 1u);

	// In low-resolution mode a timer whose hard expiry equals the tick time waits.
	hrtimer_clock_queue *mono = &fixture.queues.clock_base[HRTIMER_BASE_MONOTONIC];
	hrtimer_run_queue_before(mono, 30);
	KTEST_EXPECT_EQ(fired_count, 3);
	KTEST_EXPECT_EQ(fired_tags[0], 1);
	KTEST_EXPECT_EQ(fired_tags[1], 3);
	KTEST_EXPECT_EQ(fired_tags[2], 4);
	KTEST_EXPECT(hrtimer_is_queued(&timers[2].timer));
	hrtimer_run_queue_before(mono, 51);
	KTEST_EXPECT_EQ(fired_count, 5);
	KTEST_EXPECT_EQ(fired_tags[3], 2);
	KTEST_EXPECT_EQ(fired_tags[4], 0);
	KTEST_EXPECT_EQ(fixture.queues.active_bases, 0u);
	for (auto &t : timers)
		KTEST_EXPECT(!hrtimer_active(&t.timer));
}

KTEST(hrtimer, relative_start_and_restart_report_the_previous_state)
{
	hrtimer_fixture fixture;
	hrtimer timer;
	hrtimer_init(&timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	timer.function = record_order;
	test_now = 1000;
	KTEST_EXPECT_EQ(hrtimer_start(&timer, 500, HRTIMER_MODE_REL), 0);
	KTEST_EXPECT_EQ(hrtimer_get_expires(&timer), 1500);
	KTEST_EXPECT_EQ(hrtimer_get_remaining(&timer), 500);
	KTEST_EXPECT_EQ(hrtimer_start(&timer, 2000, HRTIMER_MODE_ABS), 1);
	KTEST_EXPECT_EQ(hrtimer_get_expires(&timer), 2000);
	// A sum past the end of time saturates.
	KTEST_EXPECT_EQ(hrtimer_start(&timer, KTIME_MAX - 10, HRTIMER_MODE_REL), 1);
	KTEST_EXPECT_EQ(hrtimer_get_expires(&timer), KTIME_MAX);
	KTEST_EXPECT_EQ(hrtimer_try_to_cancel(&timer), 1);
	KTEST_EXPECT_EQ(hrtimer_try_to_cancel(&timer), 0);
	KTEST_EXPECT_EQ(hrtimer_cancel(&timer), 0);
}

namespace {

struct periodic_hrtimer {
	hrtimer timer;
	int runs;
	int cancel_inside;
};

hrtimer_restart
periodic_expire(hrtimer *timer)
{
	auto *p = container_of(timer, periodic_hrtimer, timer);
	p->runs++;
	p->cancel_inside = hrtimer_try_to_cancel(timer);
	hrtimer_forward(timer, test_now, 100);
	return p->runs < 2 ? HRTIMER_RESTART : HRTIMER_NORESTART;
}

} // namespace

KTEST(hrtimer, a_callback_restarts_its_timer_and_cannot_cancel_it)
{
	hrtimer_fixture fixture;
	hrtimer_clock_queue *mono = &fixture.queues.clock_base[HRTIMER_BASE_MONOTONIC];
	mono->resolution = 1;
	periodic_hrtimer p = {};
	hrtimer_init(&p.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	p.timer.function = periodic_expire;
	hrtimer_start(&p.timer, 100, HRTIMER_MODE_ABS);
	test_now = 150;
	hrtimer_run_queue_before(mono, 150);
	KTEST_EXPECT_EQ(p.runs, 1);
	KTEST_EXPECT_EQ(p.cancel_inside, -1);
	KTEST_EXPECT(hrtimer_is_queued(&p.timer));
	KTEST_EXPECT(!hrtimer_callback_running(&p.timer));
	KTEST_EXPECT_EQ(hrtimer_get_expires(&p.timer), 200);
	test_now = 260;
	hrtimer_run_queue_before(mono, 260);
	KTEST_EXPECT_EQ(p.runs, 2);
	KTEST_EXPECT(!hrtimer_active(&p.timer));
}

KTEST(hrtimer, forward_counts_whole_intervals_past_now)
{
	hrtimer_fixture fixture;
	fixture.queues.clock_base[HRTIMER_BASE_MONOTONIC].resolution = 5;
	static const struct {
		ktime_t expiry, now, interval;
		u64 overruns;
		ktime_t new_expiry;
	} cases[] = {
		{100, 50, 10, 0, 100},		// not yet due: unchanged
		{100, 100, 10, 1, 110},
		{100, 135, 10, 4, 140},
		{100, 130, 10, 4, 140},		// landing on now is not past it
		{100, 105, 1, 2, 110},		// below the resolution: steps of 5
		{KTIME_MAX - 5, KTIME_MAX - 5, 10, 1, KTIME_MAX},
		{0, 0x300000000ll, 0x100000000ll, 4, 0x400000000ll},
	};
	for (const auto &c : cases) {
		hrtimer timer;
		hrtimer_init(&timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_set_expires(&timer, c.expiry);
		KTEST_EXPECT_EQ(hrtimer_forward(&timer, c.now, c.interval), c.overruns);
		KTEST_EXPECT_EQ(hrtimer_get_expires(&timer), c.new_expiry);
		KTEST_EXPECT_EQ(hrtimer_get_softexpires(&timer), c.new_expiry);
	}
}

KTEST(hrtimer, ktime_helpers)
{
	KTEST_EXPECT_EQ(ktime_add_safe(1, 2), 3);
	KTEST_EXPECT_EQ(ktime_add_safe(KTIME_MAX, 1), KTIME_MAX);
	KTEST_EXPECT_EQ(ktime_add_safe(KTIME_MAX - 1, 1), KTIME_MAX);
	KTEST_EXPECT_EQ(ktime_add_safe(-5, 3), KTIME_MAX);	// negative sum
	// A start's hard expiry is the time plus the slack by the same rule, with or without
	// slack: a negative time is the latest expiry either way.
	static const struct {
		ktime_t time;
		u64 slack;
		ktime_t expiry;
	} expiries[] = {
		{0, 0, 0}, {7, 0, 7}, {KTIME_MAX, 0, KTIME_MAX}, {-1, 0, KTIME_MAX},
		{-5, 3, KTIME_MAX}, {KTIME_MAX - 1, 2, KTIME_MAX}, {10, 5, 15},
	};
	for (const auto &e : expiries) {
		hrtimer timer;
		hrtimer_set_expires_range_ns(&timer, e.time, e.slack);
		KTEST_EXPECT_EQ(hrtimer_get_softexpires(&timer), e.time);
		KTEST_EXPECT_EQ(hrtimer_get_expires(&timer), e.expiry);
	}
	static const struct {
		s64 dividend, divisor, quotient;
	} cases[] = {
		{1000000000, 3, 333333333},
		{-7, 2, -3},
		{0x500000000ll, 0x100000000ll, 5},	// the divisor is halved to fit 32 bits
		{0x7fffffffffffffffll, 1000000000, 9223372036ll},
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(__ktime_divns(c.dividend, c.divisor), c.quotient);
}

} // namespace kernel

namespace kernel {

namespace {

ktime_t
earliest_programmable_expiry(const hrtimer_cpu_queues *q)
{
	ktime_t earliest = KTIME_MAX;
	for (const auto &base : q->clock_base) {
		timerqueue_entry *next = timerqueue_getnext(&base.active);
		if (!next)
			continue;
		ktime_t expires = next->expires - base.offset;
		if (expires < 0)
			expires = 0;
		if (expires < earliest)
			earliest = expires;
	}
	return earliest;
}

} // namespace

KTEST(hrtimer, in_high_resolution_mode_the_device_follows_the_earliest_timer)
{
	irq_guard guard;
	hrtimer_cpu_queues *q = &hrtimer_queues;
	if (!q->hres_active || q->hang_detected)
		return;	// still on the periodic tick: nothing is programmed per timer
	KTEST_EXPECT_EQ(q->expires_next, earliest_programmable_expiry(q));

	// A timer before everything else reprograms the device; cancelling it goes back.
	ktime_t before = q->expires_next;
	hrtimer timer;
	hrtimer_init(&timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	timer.function = record_order;
	ktime_t soon = ktime_get() + 1000000;
	if (soon >= before)
		return;
	hrtimer_start(&timer, soon, HRTIMER_MODE_ABS);
	KTEST_EXPECT_EQ(q->expires_next, soon);
	KTEST_EXPECT_EQ(hrtimer_try_to_cancel(&timer), 1);
	KTEST_EXPECT_EQ(q->expires_next, before);
	timespec res;
	KTEST_EXPECT_EQ(hrtimer_get_res(CLOCK_MONOTONIC, &res), 0);
	KTEST_EXPECT_EQ(res.tv_nsec, 1);
}

} // namespace kernel

namespace kernel {

KTEST(hrtimer, the_interrupt_runs_timers_whose_soft_expiry_passed)
{
	hrtimer_fixture fixture;
	fixture.queues.clock_base[HRTIMER_BASE_REALTIME].offset = 1000;
	static const struct {
		s32 clock;
		ktime_t soft;
		u64 slack;
	} starts[] = {
		{CLOCK_MONOTONIC, 10, 32},	// hard 42: runs early, batched with tag 1
		{CLOCK_MONOTONIC, 30, 0},
		{CLOCK_MONOTONIC, 60, 0},
		{CLOCK_REALTIME, 1020, 0},	// 20 on the monotonic clock
		{CLOCK_MONOTONIC, 40, 5},	// soft not yet passed: hard 45 is next
	};
	// Each queue is walked in hard-expiry order and stops at the first timer whose soft
	// expiry lies ahead.
	order_timer timers[5];
	fired_count = 0;
	for (int i = 0; i < 5; i++) {
		hrtimer_init(&timers[i].timer, starts[i].clock, HRTIMER_MODE_ABS);
		timers[i].timer.function = record_order;
		timers[i].tag = i;
		hrtimer_start_range_ns(&timers[i].timer, starts[i].soft, starts[i].slack,
				       HRTIMER_MODE_ABS);
	}
	KTEST_EXPECT_EQ(fixture.queues.active_bases, 3u);
	KTEST_EXPECT_EQ(hrtimer_expire_pass(&fixture.queues, 35), 45);
	KTEST_EXPECT_EQ(fired_count, 3);
	KTEST_EXPECT_EQ(fired_tags[0], 1);	// the monotonic queue first, by hard expiry
	KTEST_EXPECT_EQ(fired_tags[1], 0);
	KTEST_EXPECT_EQ(fired_tags[2], 3);
	KTEST_EXPECT_EQ(fixture.queues.active_bases, 1u);
	KTEST_EXPECT_EQ(hrtimer_expire_pass(&fixture.queues, 100), KTIME_MAX);
	KTEST_EXPECT_EQ(fired_count, 5);
}

} // namespace kernel

namespace kernel {

KTEST(hrtimer, timeouts_that_need_no_sleep)
{
	ktime_t zero = 0;
	KTEST_EXPECT_EQ(schedule_hrtimeout(&zero, HRTIMER_MODE_REL), 0);
	KTEST_EXPECT_EQ(schedule_hrtimeout(&zero, HRTIMER_MODE_ABS), 0);
	KTEST_EXPECT_EQ(schedule_hrtimeout(nullptr, HRTIMER_MODE_REL), -EINTR);
}

KTEST(hrtimer, the_highres_option_takes_on_and_off_only)
{
	const boot_option *option = nullptr;
	for (const boot_option *o = boot_option_table_begin(); o != boot_option_table_end(); o++)
		if (!strcmp(o->name, "highres="))
			option = o;
	KTEST_ASSERT(option != nullptr);
	int saved = hrtimer_highres_enabled;
	static const struct {
		const char *value;
		int handled, enabled;
	} cases[] = {{"off", 1, 0}, {"bogus", 0, 0}, {"on", 1, 1}, {"", 0, 1}, {"OFF", 0, 1}};
	for (const auto &c : cases) {
		char text[8];
		strlcpy(text, c.value, sizeof(text));
		KTEST_EXPECT_EQ(option->handler(text) != 0, c.handled != 0);
		KTEST_EXPECT_EQ(hrtimer_highres_enabled, c.enabled);
	}
	hrtimer_highres_enabled = saved;
}

} // namespace kernel
