// The timer wheel on a private base whose clock the test drives: placement by distance,
// firing on the exact jiffy across the 32-bit wrap (through the cascades), re-arming and
// deleting, slack and whole-second rounding.
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>

#include "timer_wheel_base.h"

namespace kernel {

namespace {

// Interrupts off, a fresh base as the current one and jiffies set to now; all put back at
// the end, so the real wheel never sees the test's clock.
struct wheel_fixture {
	timer_wheel_base base;
	timer_wheel_base *saved_base;
	unsigned long saved_jiffies;
	u32 flags;

	explicit wheel_fixture(unsigned long now)
	{
		flags = local_irq_save();
		saved_base = timer_base_current;
		saved_jiffies = jiffies;
		jiffies = now;
		timer_wheel_base_init(&base);
		timer_base_current = &base;
	}
	~wheel_fixture()
	{
		timer_base_current = saved_base;
		jiffies = saved_jiffies;
		local_irq_restore(flags);
	}
	void advance_to(unsigned long when)
	{
		jiffies = when;
		timer_softirq_run(nullptr);
	}
};

constexpr unsigned long boot_jiffies = 0xffff8ad0;

struct fire_record {
	int count;
	unsigned long at;
};

void
record_fire(unsigned long data)
{
	auto *record = reinterpret_cast<fire_record *>(data);
	record->count++;
	record->at = jiffies;
}

// The level (1-5) whose slot lists hold the timer, 0 when none does.
int
timer_level(const timer_wheel_base *base, const wheel_timer *timer)
{
	const list_link *link = timer->entry.next;
	while (link != &timer->entry) {
		auto in = [link](const list_link *vec, unsigned n) { return link >= vec && link < vec + n; };
		if (in(base->tv1, TVR_SIZE))
			return 1;
		if (in(base->tv2, TVN_SIZE))
			return 2;
		if (in(base->tv3, TVN_SIZE))
			return 3;
		if (in(base->tv4, TVN_SIZE))
			return 4;
		if (in(base->tv5, TVN_SIZE))
			return 5;
		link = link->next;
	}
	return 0;
}

} // namespace

KTEST(timer_wheel, placement_level_follows_distance_from_the_wheel_clock)
{
	static const struct {
		long delta;
		int level;
	} cases[] = {
		{0, 1}, {255, 1}, {256, 2}, {(1 << 14) - 1, 2}, {1 << 14, 3},
		{(1 << 20) - 1, 3}, {1 << 20, 4}, {1 << 26, 5}, {-5, 1},
	};
	for (const auto &c : cases) {
		wheel_fixture wheel(boot_jiffies);
		fire_record record = {};
		wheel_timer timer;
		setup_timer(&timer, record_fire, reinterpret_cast<unsigned long>(&record));
		mod_timer_pinned(&timer, boot_jiffies + c.delta);
		KTEST_EXPECT_EQ(timer_level(&wheel.base, &timer), c.level);
		KTEST_EXPECT_EQ(wheel.base.all_timers, 1ul);
		KTEST_EXPECT_EQ(del_timer(&timer), 1);
	}
}

KTEST(timer_wheel, timers_fire_on_their_jiffy_across_the_wrap)
{
	// Boot jiffies lie 30,000 ticks before the wrap: the longer delays cross it and come
	// down through one or two cascades.
	static const unsigned long deltas[] = {1, 2, 255, 256, 257, 16383, 16384, 30000, 30001,
					       40000};
	for (unsigned long delta : deltas) {
		wheel_fixture wheel(boot_jiffies);
		fire_record record = {};
		wheel_timer timer;
		setup_timer(&timer, record_fire, reinterpret_cast<unsigned long>(&record));
		mod_timer_pinned(&timer, boot_jiffies + delta);

		wheel.advance_to(boot_jiffies + delta - 1);
		KTEST_EXPECT_EQ(record.count, 0);
		KTEST_EXPECT(timer_pending(&timer));
		wheel.advance_to(boot_jiffies + delta);
		KTEST_EXPECT_EQ(record.count, 1);
		KTEST_EXPECT_EQ(record.at, boot_jiffies + delta);
		KTEST_EXPECT(!timer_pending(&timer));
		KTEST_EXPECT_EQ(wheel.base.all_timers, 0ul);
	}
}

KTEST(timer_wheel, outer_slots_cascade_down_when_the_clock_reaches_them)
{
	// The wheel clock starts 16 jiffies before a level boundary; crossing it moves the
	// timer one level down, without running it.
	static const struct {
		unsigned long now, delta;
		int before, after;
	} cases[] = {
		{0x00003ff0, 1ul << 14, 3, 2},
		{0x000ffff0, 1ul << 20, 4, 3},
		{0x03fffff0, 1ul << 26, 5, 4},
		{0xfffffff0, 1ul << 20, 4, 3},	// across the wrap
	};
	for (const auto &c : cases) {
		wheel_fixture wheel(c.now);
		fire_record record = {};
		wheel_timer timer;
		setup_timer(&timer, record_fire, reinterpret_cast<unsigned long>(&record));
		mod_timer_pinned(&timer, c.now + c.delta);
		KTEST_EXPECT_EQ(timer_level(&wheel.base, &timer), c.before);
		wheel.advance_to(c.now + 16);
		KTEST_EXPECT_EQ(timer_level(&wheel.base, &timer), c.after);
		KTEST_EXPECT_EQ(record.count, 0);
		KTEST_EXPECT_EQ(wheel.base.all_timers, 1ul);
		KTEST_EXPECT_EQ(del_timer(&timer), 1);
	}
}

KTEST(timer_wheel, a_due_or_past_timer_runs_in_the_next_slot)
{
	wheel_fixture wheel(boot_jiffies);
	fire_record now_record = {}, past_record = {};
	wheel_timer now_timer, past_timer, keeper;
	setup_timer(&keeper, record_fire, 0);
	mod_timer_pinned(&keeper, boot_jiffies + 1000);	// keeps the wheel clock from resyncing
	wheel.advance_to(boot_jiffies + 10);
	setup_timer(&now_timer, record_fire, reinterpret_cast<unsigned long>(&now_record));
	setup_timer(&past_timer, record_fire, reinterpret_cast<unsigned long>(&past_record));
	mod_timer_pinned(&now_timer, boot_jiffies + 10);
	mod_timer_pinned(&past_timer, boot_jiffies + 3);
	wheel.advance_to(boot_jiffies + 11);
	KTEST_EXPECT_EQ(now_record.count, 1);
	KTEST_EXPECT_EQ(past_record.count, 1);
	KTEST_EXPECT_EQ(del_timer(&keeper), 1);
}

KTEST(timer_wheel, arming_and_deleting_report_the_previous_state)
{
	wheel_fixture wheel(boot_jiffies);
	wheel_timer timer;
	setup_timer(&timer, record_fire, 0);

	KTEST_EXPECT_EQ(mod_timer_pending(&timer, boot_jiffies + 5), 0);
	KTEST_EXPECT(!timer_pending(&timer));
	KTEST_EXPECT_EQ(mod_timer(&timer, boot_jiffies + 5), 0);
	KTEST_EXPECT_EQ(mod_timer(&timer, boot_jiffies + 5), 1);	// same expiry: nothing moves
	KTEST_EXPECT_EQ(mod_timer_pending(&timer, boot_jiffies + 7), 1);
	KTEST_EXPECT_EQ(timer.expires, boot_jiffies + 7);
	KTEST_EXPECT_EQ(wheel.base.all_timers, 1ul);
	KTEST_EXPECT_EQ(wheel.base.next_timer, boot_jiffies + 7);
	KTEST_EXPECT_EQ(del_timer(&timer), 1);
	KTEST_EXPECT_EQ(del_timer(&timer), 0);
	KTEST_EXPECT_EQ(try_to_del_timer_sync(&timer), 0);
	KTEST_EXPECT(timer.entry.prev == reinterpret_cast<list_link *>(LIST_POISON2));
	KTEST_EXPECT_EQ(wheel.base.all_timers, 0ul);

	// A deferrable timer is counted but does not set the next-expiry mark.
	wheel_timer lazy;
	setup_timer(&lazy, record_fire, 0, TIMER_DEFERRABLE);
	mod_timer_pinned(&lazy, boot_jiffies + 3);
	KTEST_EXPECT_EQ(wheel.base.all_timers, 1ul);
	KTEST_EXPECT_EQ(wheel.base.active_timers, 0ul);
	KTEST_EXPECT_EQ(del_timer(&lazy), 1);
}

namespace {

struct periodic_record {
	wheel_timer timer;
	int count;
	int delete_result;
};

void
periodic_fire(unsigned long data)
{
	auto *record = reinterpret_cast<periodic_record *>(data);
	record->count++;
	record->delete_result = try_to_del_timer_sync(&record->timer);
	if (record->count < 3)
		mod_timer_pinned(&record->timer, jiffies + 1);
}

} // namespace

KTEST(timer_wheel, a_callback_may_rearm_its_own_timer)
{
	wheel_fixture wheel(boot_jiffies);
	periodic_record record = {};
	setup_timer(&record.timer, periodic_fire, reinterpret_cast<unsigned long>(&record));
	mod_timer_pinned(&record.timer, boot_jiffies + 1);
	for (unsigned long t = 1; t <= 5; t++)
		wheel.advance_to(boot_jiffies + t);
	KTEST_EXPECT_EQ(record.count, 3);
	KTEST_EXPECT_EQ(record.delete_result, -1);	// its own function was running
	KTEST_EXPECT(!timer_pending(&record.timer));
	KTEST_EXPECT(wheel.base.running_timer == nullptr);
}

KTEST(timer_wheel, slack_moves_the_expiry_within_its_window)
{
	static const struct {
		int slack;
		unsigned long delay;
		unsigned long expected;	// relative to boot_jiffies
	} cases[] = {
		{-1, 100, 100},		// under 256 jiffies: unchanged
		{-1, 1000, 1002},	// window 3: 0xffff8eb8..bb, highest differing bit 1
		{0, 1000, 1000},
		{100, 48, 112},		// 0xffff8b00..64: bit 6 is the highest that differs
	};
	for (const auto &c : cases) {
		wheel_fixture wheel(boot_jiffies);
		wheel_timer timer;
		setup_timer(&timer, record_fire, 0);
		if (c.slack >= 0)
			set_timer_slack(&timer, c.slack);
		mod_timer(&timer, boot_jiffies + c.delay);
		KTEST_EXPECT_EQ(timer.expires - boot_jiffies, c.expected);
		KTEST_EXPECT_EQ(del_timer(&timer), 1);
	}
}

KTEST(timer_wheel, rounding_to_whole_seconds)
{
	// 0xffff8ad0 + 14 = 4,294,937,310: 10 jiffies past a whole second.
	wheel_fixture wheel(boot_jiffies + 14);
	const unsigned long second = boot_jiffies + 4;	// a multiple of 100
	static const struct {
		unsigned long j;	// relative to second
		unsigned long plain, up;
	} cases[] = {
		{224, 200, 300}, {225, 300, 300}, {300, 300, 400}, {299, 300, 300},
		{15, 15, 100},	// rounding down would not be after jiffies: unchanged
	};
	for (const auto &c : cases) {
		KTEST_EXPECT_EQ(round_jiffies(second + c.j) - second, c.plain);
		KTEST_EXPECT_EQ(round_jiffies_up(second + c.j) - second, c.up);
	}
	KTEST_EXPECT_EQ(round_jiffies_relative(214), 190ul);
	KTEST_EXPECT_EQ(round_jiffies_up_relative(100), 190ul);
	// CPU skew: CPU 1 rounds at 3 jiffies before each whole second.
	KTEST_EXPECT_EQ(__round_jiffies(second + 221, 1) - second, 197ul);

	// Across the wrap the rounding still lands after jiffies.
	wheel.advance_to(0xffffffe0);
	KTEST_EXPECT_EQ(round_jiffies(18), 0ul);
}

// On the real wheel: schedule_timeout lets other tasks run, and a timer one of them arms
// while a private base stood in for the real one would be lost with that base.
KTEST(timer_wheel, schedule_timeout_edge_values)
{
	KTEST_EXPECT_EQ(schedule_timeout(0), 0);
	KTEST_EXPECT_EQ(schedule_timeout(MAX_SCHEDULE_TIMEOUT), MAX_SCHEDULE_TIMEOUT);
}

} // namespace kernel
