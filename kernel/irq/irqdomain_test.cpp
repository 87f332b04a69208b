// Interrupt domains: legacy ranges, associations and their refusals, mappings made on
// demand through the linear map and the reverse tree.
#include <kernel/errno.h>
#include <kernel/irq/irqdomain.h>
#include <kernel/ktest.h>
#include <lib/text/vsprintf.h>

#include "test_chip.h"

namespace kernel {

namespace {

using namespace irq_test;

int map_result;

int
map_test_line(irq_domain *, unsigned virq, u32)
{
	if (map_result)
		return map_result;
	irq_set_chip_and_handler_name(virq, &plain_chip, handle_level_irq, "ktest");
	return 0;
}

const irq_domain_callbacks test_domain_ops = {
	.map = map_test_line,
	.xlate = irq_domain_xlate_twocell,
};

void
lines_give_back(irq_domain *d, unsigned first, unsigned count)
{
	for (unsigned irq = first; irq < first + count; irq++)
		if (irq_get_irq_data(irq)->domain == d)
			irq_dispose_mapping(irq);
	irq_free_descs(first, count);
}

KTEST(irq_domain, legacy_domain_maps_its_fixed_range)
{
	warnings_recorded recorder;
	map_result = 0;
	irq_domain *d = irq_domain_add_legacy(nullptr, 8, first_free_line, 8, &test_domain_ops,
		nullptr);
	KTEST_EXPECT(d != nullptr);
	for (u32 hwirq = 8; hwirq < 16; hwirq++)
		KTEST_EXPECT_EQ(irq_find_mapping(d, hwirq), first_free_line + hwirq - 8);
	KTEST_EXPECT_EQ(irq_find_mapping(d, 7), 0u);
	KTEST_EXPECT_STREQ(d->name, "ktest");
	KTEST_EXPECT(irq_get_irq_data(first_free_line + 3)->chip == &plain_chip);
	KTEST_EXPECT_EQ(warnings.count, 0);

	KTEST_EXPECT_EQ(irq_domain_associate(d, first_free_line, 16), -EINVAL);
	KTEST_EXPECT_STREQ(warnings.last, "error: hwirq 0x10 is too large for ktest\n");
	// A second association leaves the first mapping as it was.
	KTEST_EXPECT_EQ(irq_domain_associate(d, first_free_line, 9), -EINVAL);
	KTEST_EXPECT_STREQ(warnings.last, "error: virq24 is already associated");
	KTEST_EXPECT_EQ(irq_find_mapping(d, 8), first_free_line);
	KTEST_EXPECT_EQ(irq_get_irq_data(first_free_line)->hwirq, 8u);
	// An existing mapping is returned, nothing allocated.
	KTEST_EXPECT_EQ(irq_create_mapping(d, 12), first_free_line + 4);

	lines_give_back(d, first_free_line, 8);
	irq_domain_remove(d);
}

struct map_refusal_case {
	int result;
	bool reported;
};

const map_refusal_case map_refusals[] = {
	{-EPERM, false},
	{-ENODEV, true},
};

KTEST(irq_domain, refused_map_leaves_the_line_unmapped)
{
	for (const map_refusal_case &c : map_refusals) {
		irq_domain *d = irq_domain_add_linear(nullptr, 4, &test_domain_ops, nullptr);
		KTEST_EXPECT(d != nullptr);
		u32 mark = ktest_log_mark();
		map_result = c.result;
		KTEST_EXPECT_EQ(irq_domain_associate(d, first_free_line, 2), c.result);
		map_result = 0;
		char expected[80];
		snprintf(expected, sizeof expected,
			" didn't like hwirq-0x2 to VIRQ24 mapping (rc=%d)", c.result);
		KTEST_EXPECT_EQ(ktest_logged_since(mark, expected), c.reported);
		KTEST_EXPECT(irq_get_irq_data(first_free_line)->domain == nullptr);
		KTEST_EXPECT_EQ(irq_find_mapping(d, 2), 0u);
		irq_domain_remove(d);
	}
}

// Hardware numbers past the linear map live in the reverse tree.
KTEST(irq_domain, mappings_on_demand_use_linear_map_and_tree)
{
	warnings_recorded recorder;
	irq_domain *d = __irq_domain_add(nullptr, 4, 1024, 0, &test_domain_ops, nullptr);
	KTEST_EXPECT(d != nullptr);
	unsigned near = irq_create_mapping(d, 3);
	unsigned far = irq_create_mapping(d, 1000);
	KTEST_EXPECT(near >= first_free_line && far >= first_free_line && near != far);
	KTEST_EXPECT_EQ(d->linear_revmap[3], near);
	KTEST_EXPECT_EQ(irq_find_mapping(d, 1000), far);
	KTEST_EXPECT_EQ(irq_create_mapping(d, 1000), far);
	KTEST_EXPECT_EQ(irq_get_irq_data(far)->hwirq, 1000u);

	// A specifier's second cell sets the trigger type (the test chip keeps none).
	irq_specifier specifier = {nullptr, 2, {3, IRQ_REQ_TRIGGER_HIGH}};
	irq_set_default_host(d);
	KTEST_EXPECT_EQ(irq_create_of_mapping(&specifier), near);

	irq_dispose_mapping(far);
	KTEST_EXPECT_EQ(irq_find_mapping(d, 1000), 0u);
	KTEST_EXPECT(irq_get_irq_data(far)->domain == nullptr);
	irq_dispose_mapping(near);
	KTEST_EXPECT_EQ(d->linear_revmap[3], 0u);
	irq_domain_remove(d);
	KTEST_EXPECT_EQ(irq_find_mapping(nullptr, 3), 0u);
	KTEST_EXPECT_EQ(warnings.count, 0);
}

KTEST(irq_domain, mapping_without_any_domain_fails)
{
	warnings_recorded recorder;
	KTEST_EXPECT_EQ(irq_create_mapping(nullptr, 5), 0u);
	KTEST_EXPECT_STREQ(warnings.last, "irq_create_mapping(, 5) called with NULL domain\n");
	u32 cells[1] = {5};
	u32 hwirq;
	unsigned type;
	KTEST_EXPECT_EQ(irq_domain_xlate_twocell(nullptr, nullptr, cells, 1, &hwirq, &type),
		-EINVAL);
}

// The board's lines: 0-15 in the controller's domain, 16-23 in the processor's.
KTEST(irq_domain, board_lines_are_mapped_at_start_up)
{
	KTEST_EXPECT_STREQ(irq_get_irq_data(0)->chip->name, "adm8668");
	KTEST_EXPECT_STREQ(irq_get_irq_data(15)->chip->name, "adm8668");
	KTEST_EXPECT_STREQ(irq_get_irq_data(16)->chip->name, "MIPS");
	KTEST_EXPECT_EQ(irq_get_irq_data(23)->hwirq, 7u);
	KTEST_EXPECT(irq_to_desc(23)->handle_irq == irq_flow_percpu);
	KTEST_EXPECT(irq_to_desc(6)->handle_irq == handle_level_irq);
	KTEST_EXPECT(irq_to_desc(6)->status & IRQ_NOPROBE);
	KTEST_EXPECT(irq_get_irq_data(24)->domain == nullptr);
}

} // namespace

} // namespace kernel
