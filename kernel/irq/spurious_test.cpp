// The spurious detector on a line that floods with nobody claiming it, and the report of
// handler results that make no sense.
#include <kernel/ktest.h>
#include <kernel/time/jiffies.h>

#include "test_chip.h"

namespace kernel {

namespace {

using namespace irq_test;

constexpr unsigned line = first_free_line + 6;

int
handler_bogus(unsigned, void *)
{
	return 4;
}

KTEST(irq_spurious, unclaimed_flood_is_reported_and_disabled)
{
	int cookie;
	// The simple flow: no chip calls, so the 100000 interrupts cost little more than the
	// accounting under test.
	irq_set_chip_and_handler_name(line, &dummy_irq_chip, handle_simple_irq, "ktest");
	KTEST_EXPECT_EQ(request_irq(line, handler_unclaimed, 0, "flood", &cookie), 0);
	irq_descriptor *desc = irq_to_desc(line);
	u32 mark = ktest_log_mark();
	{
		// With interrupts off the tick stands still: every unclaimed interrupt falls
		// within the 10-jiffy window of the one before.
		irq_guard off;
		for (int i = 0; i < 99999; i++)
			(void)generic_handle_irq(line);
		KTEST_EXPECT(!(desc->data.state & IRQD_DISABLED));
		(void)generic_handle_irq(line);
	}
	KTEST_EXPECT(ktest_logged_since(mark,
		"irq 30: nobody cared (try booting with the \"irqpoll\" option)"));
	KTEST_EXPECT(ktest_logged_since(mark, "handlers:"));
	KTEST_EXPECT(ktest_logged_since(mark, "Disabling IRQ #30"));
	KTEST_EXPECT(desc->data.state & IRQD_DISABLED);
	KTEST_EXPECT(desc->core_state & IRQS_SPURIOUS_OFF);
	KTEST_EXPECT_EQ(desc->depth, 1u);
	KTEST_EXPECT_EQ(desc->unhandled_count, 0u);

	free_irq(line, &cookie);
	irq_free_descs(line, 1);
}

struct window_end_case {
	const char *name;
	irq_handler handler;
	u32 unhandled_before;	// unclaimed interrupts counted earlier in the window
	bool disabled;
};

// The verdict at the end of a window of 100000 interrupts: the line goes only when more
// than 99900 of them were unclaimed. The window is entered 10 interrupts before its end.
const window_end_case window_end_cases[] = {
	{"99900 unclaimed", handler_unclaimed, 99890, false},
	{"99901 unclaimed", handler_unclaimed, 99891, true},
	{"claimed at the end", handler_counts, 99890, false},
};

KTEST(irq_spurious, a_window_disables_only_past_99900_unclaimed)
{
	int cookie;
	for (const window_end_case &c : window_end_cases) {
		irq_set_chip_and_handler_name(line, &dummy_irq_chip, handle_level_irq, "ktest");
		KTEST_EXPECT_EQ(request_irq(line, c.handler, 0, "window", &cookie), 0);
		irq_descriptor *desc = irq_to_desc(line);
		{
			irq_guard off;
			raise(line);	// starts the unhandled count afresh when unclaimed
			desc->spurious_count = 100000 - 10;
			desc->unhandled_count = c.unhandled_before;
			for (int i = 0; i < 10; i++)
				(void)generic_handle_irq(line);
		}
		if (bool(desc->data.state & IRQD_DISABLED) != c.disabled)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: state %#x", c.name,
				desc->data.state);
		KTEST_EXPECT_EQ(desc->spurious_count, 0u);
		KTEST_EXPECT_EQ(desc->unhandled_count, 0u);
		free_irq(line, &cookie);
		irq_free_descs(line, 1);
	}
}

struct counting_case {
	const char *name;
	irq_handler handler;
	u32 status;		// extra line settings
	u32 counted;		// spurious_count afterwards
	u32 unhandled;		// unhandled_count afterwards
};

// What one interrupt adds to the window: a claimed one counts, an unclaimed one counts
// twice over, and a line excluded from detection (polled) counts nothing.
const counting_case counting_cases[] = {
	{"claimed", handler_counts, 0, 1, 0},
	{"unclaimed", handler_unclaimed, 0, 1, 1},
	{"claimed on a polled line", handler_counts, IRQ_POLLED, 0, 0},
};

KTEST(irq_spurious, each_interrupt_counts_in_the_window_unless_polled)
{
	int cookie;
	for (const counting_case &c : counting_cases) {
		irq_set_chip_and_handler_name(line, &dummy_irq_chip, handle_level_irq, "ktest");
		irq_set_status_flags(line, c.status);
		KTEST_EXPECT_EQ(request_irq(line, c.handler, 0, "count", &cookie), 0);
		raise(line);
		const irq_descriptor *desc = irq_to_desc(line);
		if (desc->spurious_count != c.counted || desc->unhandled_count != c.unhandled)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: counted %u, unhandled %u",
				c.name, desc->spurious_count, desc->unhandled_count);
		free_irq(line, &cookie);
		irq_free_descs(line, 1);
	}
}

KTEST(irq_spurious, bogus_result_is_reported_not_counted)
{
	int cookie;
	irq_set_chip_and_handler_name(line, &dummy_irq_chip, handle_level_irq, "ktest");
	KTEST_EXPECT_EQ(request_irq(line, handler_bogus, 0, "bogus", &cookie), 0);
	u32 mark = ktest_log_mark();
	raise(line);
	KTEST_EXPECT(ktest_logged_since(mark, "irq event 30: bogus return value 4"));
	KTEST_EXPECT_EQ(irq_to_desc(line)->unhandled_count, 0u);
	KTEST_EXPECT_EQ(irq_to_desc(line)->spurious_count, 0u);
	free_irq(line, &cookie);
	irq_free_descs(line, 1);
}

// With "irqfixup" an unclaimed interrupt tries the handlers of the shared lines, in case it
// was routed to the wrong line; one that claims it keeps the line's unhandled count down.
KTEST(irq_spurious, irqfixup_polls_shared_lines_for_a_claimant)
{
	constexpr unsigned shared_line = first_free_line + 1;
	int cookie, shared_cookie;
	irq_set_chip_and_handler_name(line, &dummy_irq_chip, handle_level_irq, "ktest");
	irq_set_chip_and_handler_name(shared_line, &dummy_irq_chip, handle_level_irq, "ktest");
	KTEST_EXPECT_EQ(request_irq(line, handler_unclaimed, 0, "stray", &cookie), 0);
	KTEST_EXPECT_EQ(request_irq(shared_line, handler_counts, IRQ_REQ_SHARED, "owner",
		&shared_cookie), 0);
	log_reset();
	raise(line);
	KTEST_EXPECT_EQ(calls.handler_runs, 0);
	KTEST_EXPECT_EQ(irq_to_desc(line)->unhandled_count, 1u);

	irqfixup = 1;
	raise(line);
	irqfixup = 0;
	KTEST_EXPECT_EQ(calls.handler_runs, 1);
	KTEST_EXPECT_EQ(irq_to_desc(line)->unhandled_count, 1u);
	KTEST_EXPECT(!(irq_to_desc(shared_line)->core_state & IRQS_POLLING));
	free_irq(shared_line, &shared_cookie);
	free_irq(line, &cookie);
	irq_free_descs(shared_line, 1);
	irq_free_descs(line, 1);
}

struct thread_verdict_case {
	const char *name;
	bool threads_claim;	// the woken thread claims each interrupt before the next
	bool disabled;
};

// A primary handler that only wakes its thread is judged at the next interrupt, by whether
// the thread claimed anything in between.
const thread_verdict_case thread_verdict_cases[] = {
	{"threads claim", true, false},
	{"threads idle", false, true},
};

KTEST(irq_spurious, woken_threads_are_judged_by_what_they_handled)
{
	int cookie;
	for (const thread_verdict_case &c : thread_verdict_cases) {
		irq_set_chip_and_handler_name(line, &dummy_irq_chip, handle_level_irq, "ktest");
		KTEST_EXPECT_EQ(request_irq(line, handler_unclaimed, 0, "woken", &cookie), 0);
		irq_descriptor *desc = irq_to_desc(line);
		{
			// The last 1000 interrupts of a window that was unclaimed so far; the
			// first verdict waits for the second interrupt.
			irq_guard off;
			desc->spurious_count = desc->unhandled_count = 100000 - 1000;
			desc->last_unhandled = jiffies;
			for (int i = 0; i < 1001; i++) {
				irq_note_result(line, desc, IRQ_WAKE_THREAD);
				if (c.threads_claim)
					atomic_inc(&desc->threads_handled);
			}
		}
		if (bool(desc->data.state & IRQD_DISABLED) != c.disabled)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: state %#x", c.name,
				desc->data.state);
		free_irq(line, &cookie);
		irq_free_descs(line, 1);
	}
}

} // namespace

} // namespace kernel
