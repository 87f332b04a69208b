// The flow handlers' chip calls, line state and counting, on the tests' own chip.
#include <kernel/errno.h>
#include <kernel/ktest.h>

#include "test_chip.h"

namespace kernel {

namespace {

using namespace irq_test;

constexpr unsigned line = first_free_line + 4;

struct flow_case {
	const char *name;
	irq_flow_handler flow;
	const irq_chip *chip;
	bool disabled;		// the line is disabled (depth 1) when the interrupt comes
	const char *calls;	// chip calls and handler runs ("H"), in order
	u32 counted;		// interrupts the line counts
	bool pending;		// IRQS_PENDING left behind
	bool masked;		// IRQD_MASKED afterwards
};

const flow_case flow_cases[] = {
	{"level", handle_level_irq, &plain_chip, false, "mask ack H unmask", 1, false, false},
	{"level, mask_ack", handle_level_irq, &mask_ack_chip, false, "mask_ack H unmask", 1,
		false, false},
	{"level, ack is mask", handle_level_irq, &ack_is_mask_chip, false, "mask H unmask", 1,
		false, false},
	{"level, disabled", handle_level_irq, &plain_chip, true, "mask ack", 1, true, true},
	{"edge", handle_edge_irq, &plain_chip, false, "ack H", 1, false, false},
	{"edge, disabled", handle_edge_irq, &plain_chip, true, "mask ack", 0, true, true},
	{"fasteoi", handle_fasteoi_irq, &plain_chip, false, "H eoi", 1, false, false},
	{"fasteoi, disabled", handle_fasteoi_irq, &plain_chip, true, "mask eoi", 1, true, true},
	{"simple", handle_simple_irq, &plain_chip, false, "H", 1, false, false},
	{"simple, disabled", handle_simple_irq, &plain_chip, true, "", 1, true, false},
	{"percpu", irq_flow_percpu, &plain_chip, false, "ack H eoi", 1, false, false},
};

KTEST(irq_flow, each_flow_makes_its_chip_calls_in_order)
{
	int cookie;
	for (const flow_case &c : flow_cases) {
		irq_set_chip_and_handler_name(line, c.chip, c.flow, "ktest");
		KTEST_EXPECT_EQ(request_irq(line, handler_claims, 0, "flow", &cookie), 0);
		if (c.disabled)
			KTEST_EXPECT_EQ(disable_irq_nosync(line), 0);
		log_reset();
		raise(line);

		irq_descriptor *desc = irq_to_desc(line);
		if (!ktest_streq(calls.text, c.calls))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: calls \"%s\", not \"%s\"",
				c.name, calls.text, c.calls);
		if (irq_total_count(line) != c.counted || bool(desc->core_state & IRQS_PENDING) !=
		    c.pending || bool(desc->data.state & IRQD_MASKED) != c.masked)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				"%s: count %u, core state %#x, irq_data state %#x", c.name,
				irq_total_count(line), desc->core_state, desc->data.state);
		free_irq(line, &cookie);
		irq_free_descs(line, 1);
	}
}

KTEST(irq_flow, removing_the_last_handler_shuts_the_line_down)
{
	int cookie;
	irq_set_chip_and_handler_name(line, &plain_chip, handle_level_irq, "ktest");
	log_reset();
	KTEST_EXPECT_EQ(request_irq(line, handler_claims, 0, "flow", &cookie), 0);
	KTEST_EXPECT_STREQ(calls.text, "unmask");
	irq_descriptor *desc = irq_to_desc(line);
	KTEST_EXPECT_EQ(desc->depth, 0u);
	KTEST_EXPECT(!(desc->data.state & (IRQD_DISABLED | IRQD_MASKED)));

	log_reset();
	free_irq(line, &cookie);
	KTEST_EXPECT_STREQ(calls.text, "mask");
	KTEST_EXPECT_EQ(desc->depth, 1u);
	KTEST_EXPECT(desc->data.state & IRQD_DISABLED);
	KTEST_EXPECT(desc->data.state & IRQD_MASKED);

	// Uninstalling the flow handler masks and acknowledges a live line.
	KTEST_EXPECT_EQ(request_irq(line, handler_claims, 0, "flow", &cookie), 0);
	log_reset();
	irq_set_handler(line, nullptr);
	KTEST_EXPECT_STREQ(calls.text, "mask ack");
	KTEST_EXPECT(desc->handle_irq == irq_flow_unhandled);
	KTEST_EXPECT_EQ(desc->depth, 1u);
	free_irq(line, &cookie);
	irq_free_descs(line, 1);
}

KTEST(irq_flow, numbers_without_descriptor_are_refused)
{
	KTEST_EXPECT_EQ(generic_handle_irq(NR_IRQS), -EINVAL);
	KTEST_EXPECT(irq_to_desc(NR_IRQS) == nullptr);
	KTEST_EXPECT(irq_to_desc(NR_IRQS - 1) != nullptr);
	KTEST_EXPECT_EQ(irq_set_chip(NR_IRQS, &plain_chip), -EINVAL);
	KTEST_EXPECT_EQ(irq_total_count(NR_IRQS), 0u);
	KTEST_EXPECT_EQ(request_irq(NR_IRQS, handler_claims, 0, "none", nullptr), -EINVAL);
}

KTEST(irq_flow, descriptor_blocks_are_allocated_from_the_free_numbers)
{
	// The board's lines 0-23 are taken at start-up.
	int got = __irq_alloc_descs(-1, 1, 1, 0, nullptr);
	KTEST_EXPECT_EQ(got, int(first_free_line));
	KTEST_EXPECT_EQ(__irq_alloc_descs(got, unsigned(got), 1, 0, nullptr), -EEXIST);
	KTEST_EXPECT_EQ(__irq_alloc_descs(-1, 1, 8, 0, nullptr), -ENOMEM);
	KTEST_EXPECT_EQ(__irq_alloc_descs(-1, 30, 3, 0, nullptr), -ENOMEM);
	KTEST_EXPECT_EQ(__irq_alloc_descs(-1, 1, 0, 0, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(__irq_alloc_descs(5, 6, 1, 0, nullptr), -EINVAL);
	int block = __irq_alloc_descs(-1, 1, 7, 0, nullptr);
	KTEST_EXPECT_EQ(block, int(first_free_line) + 1);
	irq_free_descs(unsigned(block), 7);
	irq_free_descs(unsigned(got), 1);
	KTEST_EXPECT_EQ(__irq_alloc_descs(-1, 1, 8, 0, nullptr), int(first_free_line));
	irq_free_descs(first_free_line, 8);
}

KTEST(irq_flow, a_line_on_the_none_chip_takes_no_handler)
{
	int cookie;
	warnings_recorded recorder;
	irq_set_handler(line, handle_level_irq);
	KTEST_EXPECT_EQ(warnings.count, 1);
	KTEST_EXPECT(irq_to_desc(line)->handle_irq == irq_flow_unhandled);
	KTEST_EXPECT_EQ(request_irq(line, handler_claims, 0, "none", &cookie), -ENOSYS);
}

// Two disables need two enables; a level line is unmasked only by the last one.
KTEST(irq_flow, disable_nesting_needs_as_many_enables)
{
	int cookie;
	irq_set_chip_and_handler_name(line, &plain_chip, handle_level_irq, "ktest");
	irq_set_status_flags(line, IRQ_LEVEL);
	KTEST_EXPECT_EQ(request_irq(line, handler_claims, 0, "flow", &cookie), 0);
	disable_irq(line);
	disable_irq(line);
	raise(line);	// lazy disable: the interrupt masks the line
	irq_descriptor *desc = irq_to_desc(line);
	log_reset();
	enable_irq(line);
	KTEST_EXPECT_EQ(desc->depth, 1u);
	KTEST_EXPECT_STREQ(calls.text, "");
	enable_irq(line);
	KTEST_EXPECT_EQ(desc->depth, 0u);
	KTEST_EXPECT_STREQ(calls.text, "unmask");
	// A level stays asserted in the hardware: nothing is replayed in software.
	KTEST_EXPECT_EQ(calls.handler_runs, 0);
	KTEST_EXPECT(!(desc->core_state & IRQS_PENDING));

	warnings_recorded recorder;
	enable_irq(line);
	KTEST_EXPECT_EQ(desc->depth, 0u);
	KTEST_EXPECT_STREQ(warnings.last, "Unbalanced enable for IRQ 28\n");
	free_irq(line, &cookie);
	irq_free_descs(line, 1);
}

KTEST(irq_flow, noautoen_line_waits_for_enable_irq)
{
	int cookie;
	irq_set_chip_and_handler_name(line, &plain_chip, handle_level_irq, "ktest");
	irq_set_status_flags(line, IRQ_NOAUTOEN);
	log_reset();
	KTEST_EXPECT_EQ(request_irq(line, handler_claims, 0, "flow", &cookie), 0);
	irq_descriptor *desc = irq_to_desc(line);
	KTEST_EXPECT_EQ(desc->depth, 1u);
	KTEST_EXPECT(desc->data.state & IRQD_DISABLED);
	KTEST_EXPECT_STREQ(calls.text, "");
	enable_irq(line);
	KTEST_EXPECT_EQ(desc->depth, 0u);
	KTEST_EXPECT_STREQ(calls.text, "unmask");
	free_irq(line, &cookie);
	irq_free_descs(line, 1);
}

} // namespace

} // namespace kernel
