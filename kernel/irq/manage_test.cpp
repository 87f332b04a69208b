// Installing handlers: sharing rules, one-shot bits, threaded requests and their handler
// threads, the edge replay when a disabled line is enabled again, and requests held for a
// device.
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <lib/text/vsprintf.h>

#include "test_chip.h"

namespace kernel {

namespace {

using namespace irq_test;

constexpr unsigned line = first_free_line + 5;

struct share_case {
	const char *name;
	u32 first_flags;
	u32 second_flags;
	int result;
	bool reported;		// the "Flags mismatch" line is printed
};

const share_case share_cases[] = {
	{"both shared", IRQ_REQ_SHARED, IRQ_REQ_SHARED, 0, false},
	{"first not shared", 0, IRQ_REQ_SHARED, -EBUSY, true},
	{"second not shared", IRQ_REQ_SHARED, 0, -EBUSY, true},
	{"trigger differs", IRQ_REQ_SHARED, IRQ_REQ_SHARED | IRQ_REQ_TRIGGER_RISING, -EBUSY, true},
	{"one-shot differs", IRQ_REQ_SHARED, IRQ_REQ_SHARED | IRQ_REQ_ONESHOT, -EBUSY, true},
	{"probing", 0, IRQ_REQ_PROBE_SHARED, -EBUSY, false},
};

KTEST(irq_manage, sharing_needs_agreeing_flags)
{
	int first, second;
	for (const share_case &c : share_cases) {
		irq_set_chip_and_handler_name(line, &plain_chip, handle_level_irq, "ktest");
		KTEST_EXPECT_EQ(request_irq(line, handler_claims, c.first_flags, "first", &first), 0);
		u32 mark = ktest_log_mark();
		int got = request_irq(line, handler_claims, c.second_flags, "second", &second);
		char expected[96];
		snprintf(expected, sizeof expected,
			"genirq: Flags mismatch irq 29. %08x (second) vs. %08x (first)", c.second_flags,
			c.first_flags);
		if (got != c.result || ktest_logged_since(mark, expected) != c.reported)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: result %d, reported %d",
				c.name, got, int(ktest_logged_since(mark, expected)));
		if (got == 0)
			free_irq(line, &second);
		free_irq(line, &first);
		KTEST_EXPECT(irq_to_desc(line)->action == nullptr);
		irq_free_descs(line, 1);
	}
}

KTEST(irq_manage, requests_with_bad_arguments_fail_before_allocating)
{
	irq_set_chip_and_handler_name(line, &plain_chip, handle_level_irq, "ktest");
	KTEST_EXPECT_EQ(request_irq(line, handler_claims, IRQ_REQ_SHARED, "shared", nullptr),
		-EINVAL);
	KTEST_EXPECT_EQ(request_threaded_irq(line, nullptr, nullptr, 0, "neither", nullptr),
		-EINVAL);
	irq_set_status_flags(line, IRQ_NOREQUEST);
	KTEST_EXPECT_EQ(request_irq(line, handler_claims, 0, "closed", nullptr), -EINVAL);
	KTEST_EXPECT(irq_to_desc(line)->action == nullptr);
	irq_free_descs(line, 1);
}

// A threaded request gets its handler thread, named after the line and the action, and
// freeing the line stops that thread again.
KTEST(irq_manage, threaded_request_gets_a_named_handler_thread_that_free_stops)
{
	int cookie;
	irq_set_chip_and_handler_name(line, &plain_chip, handle_level_irq, "ktest");
	KTEST_EXPECT_EQ(request_threaded_irq(line, handler_claims, handler_claims, IRQ_REQ_ONESHOT,
		"threaded", &cookie), 0);
	irq_descriptor *desc = irq_to_desc(line);
	task_struct *thread = desc->action ? desc->action->thread : nullptr;
	KTEST_EXPECT(thread != nullptr);
	if (thread)
		KTEST_EXPECT_STREQ(thread->comm, "irq/29-threaded");
	free_irq(line, &cookie);
	KTEST_EXPECT(desc->action == nullptr);
	irq_free_descs(line, 1);
}

struct thread_run {
	task_struct *task;
	u32 policy;
	int prio;
	bool masked;		// the one-shot line was still masked while the thread ran
};

thread_run threaded_run;

int
thread_fn_records(unsigned irq, void *)
{
	threaded_run.task = get_current();
	threaded_run.policy = threaded_run.task->policy;
	threaded_run.prio = threaded_run.task->prio;
	threaded_run.masked = irqd_has(irq_to_desc(irq), IRQD_MASKED);
	return IRQ_CLAIMED;
}

// The primary half only wakes the thread; the thread function then runs in the handler
// thread at FIFO 50 while the one-shot line stays masked, and synchronize_irq returns only
// after it has finished and the line is unmasked again.
KTEST(irq_manage, a_threaded_handler_runs_in_its_fifo_thread_while_the_line_stays_masked)
{
	int cookie;
	irq_set_chip_and_handler_name(line, &plain_chip, handle_level_irq, "ktest");
	KTEST_EXPECT_EQ(request_threaded_irq(line, nullptr, thread_fn_records, IRQ_REQ_ONESHOT,
		"thr", &cookie), 0);
	irq_descriptor *desc = irq_to_desc(line);
	task_struct *thread = desc->action ? desc->action->thread : nullptr;
	KTEST_EXPECT(thread != nullptr);
	threaded_run = {};
	log_reset();
	raise(line);
	KTEST_EXPECT(irqd_has(desc, IRQD_MASKED));
	KTEST_EXPECT_EQ(atomic_read(&desc->threads_active), 1);
	synchronize_irq(line);
	KTEST_EXPECT(threaded_run.task == thread);
	KTEST_EXPECT_EQ(threaded_run.policy, 1u);
	KTEST_EXPECT_EQ(threaded_run.prio, 49);
	KTEST_EXPECT(threaded_run.masked);
	KTEST_EXPECT(!irqd_has(desc, IRQD_MASKED));
	KTEST_EXPECT_EQ(atomic_read(&desc->threads_active), 0);
	KTEST_EXPECT_EQ(atomic_read(&desc->threads_handled), 1);
	KTEST_EXPECT_STREQ(calls.text, "mask ack unmask");
	free_irq(line, &cookie);
	irq_free_descs(line, 1);
}

// Each one-shot action owns one bit of the line's one-shot mask: 32 fit on a line.
KTEST(irq_manage, thirty_three_oneshot_handlers_cannot_share_a_line)
{
	static int cookies[33];
	irq_set_chip_and_handler_name(line, &plain_chip, handle_level_irq, "ktest");
	constexpr u32 flags = IRQ_REQ_SHARED | IRQ_REQ_ONESHOT;
	for (int i = 0; i < 32; i++)
		KTEST_EXPECT_EQ(request_irq(line, handler_claims, flags, "oneshot", &cookies[i]), 0);
	KTEST_EXPECT_EQ(request_irq(line, handler_claims, flags, "oneshot", &cookies[32]), -EBUSY);
	u32 masks = 0;
	for (irq_action *a = irq_to_desc(line)->action; a; a = a->next)
		masks |= a->thread_mask;
	KTEST_EXPECT_EQ(masks, ~0u);
	for (int i = 0; i < 32; i++)
		free_irq(line, &cookies[i]);
	irq_free_descs(line, 1);
}

KTEST(irq_manage, freeing_an_unknown_cookie_warns_and_changes_nothing)
{
	int cookie, other;
	irq_set_chip_and_handler_name(line, &plain_chip, handle_level_irq, "ktest");
	KTEST_EXPECT_EQ(request_irq(line, handler_claims, 0, "one", &cookie), 0);
	{
		warnings_recorded recorder;
		free_irq(line, &other);
		KTEST_EXPECT_STREQ(warnings.last, "Trying to free already-free IRQ 29\n");
	}
	KTEST_EXPECT(irq_to_desc(line)->action != nullptr);
	free_irq(line, &cookie);
	irq_free_descs(line, 1);
}

struct replay_case {
	const char *name;
	const irq_chip *chip;
	int handler_runs;	// after the enable
	int retriggers;
};

// An edge that came while the line was disabled is replayed once on enable: by the chip's
// retrigger when it has one, else in software, so that it is not lost.
const replay_case replay_cases[] = {
	{"retrigger", &retrigger_chip, 0, 1},
	{"software", &plain_chip, 1, 0},
};

KTEST(irq_manage, edge_arriving_while_disabled_is_replayed_on_enable)
{
	int cookie;
	for (const replay_case &c : replay_cases) {
		irq_set_chip_and_handler_name(line, c.chip, handle_edge_irq, "ktest");
		KTEST_EXPECT_EQ(request_irq(line, handler_counts, 0, "edge", &cookie), 0);
		disable_irq(line);
		log_reset();
		raise(line);
		irq_descriptor *desc = irq_to_desc(line);
		KTEST_EXPECT(desc->core_state & IRQS_PENDING);
		KTEST_EXPECT_EQ(calls.handler_runs, 0);

		enable_irq(line);
		// A second disable and enable before the retriggered edge arrives replays nothing.
		disable_irq(line);
		enable_irq(line);
		if (calls.handler_runs != c.handler_runs || calls.retriggers != c.retriggers)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d runs, %d retriggers",
				c.name, calls.handler_runs, calls.retriggers);
		KTEST_EXPECT(!(desc->core_state & IRQS_PENDING));
		KTEST_EXPECT_EQ(bool(desc->core_state & IRQS_REPLAY), c.retriggers > 0);
		// The retriggered edge arrives: the flow handler runs it and ends the replay.
		raise(line);
		KTEST_EXPECT(!(desc->core_state & IRQS_REPLAY));
		KTEST_EXPECT_EQ(calls.handler_runs, c.handler_runs + 1);
		free_irq(line, &cookie);
		irq_free_descs(line, 1);
	}
}

} // namespace

KTEST(irq_manage, device_held_requests_are_freed_with_the_device_or_on_demand)
{
	device dev = {};
	device_initialize(&dev);
	int a, b;
	irq_set_chip_and_handler_name(line, &plain_chip, handle_level_irq, "ktest");
	KTEST_EXPECT_EQ(devm_request_threaded_irq(&dev, line, handler_claims, nullptr, IRQ_REQ_SHARED,
						  "a", &a),
			0);
	KTEST_EXPECT_EQ(devm_request_any_context_irq(&dev, line, handler_claims, IRQ_REQ_SHARED,
						     "b", &b),
			IRQ_CONTEXT_HARD);
	// A refused request records nothing.
	KTEST_EXPECT_EQ(devm_request_threaded_irq(&dev, line, handler_claims, nullptr, 0, "c", &b),
			-EBUSY);
	devm_free_irq(&dev, line, &a);
	KTEST_EXPECT(irq_to_desc(line)->action != nullptr);
	// The device's release frees what is left: one record, line b.
	KTEST_EXPECT_EQ(devres_drop_all(&dev), 1);
	KTEST_EXPECT(irq_to_desc(line)->action == nullptr);
	irq_free_descs(line, 1);
}

} // namespace kernel
