// Auto-probing: the lines that fire between probe_irq_on and probe_irq_off.
#include <kernel/ktest.h>

#include "test_chip.h"

namespace kernel {

namespace {

using namespace irq_test;

constexpr unsigned first_line = first_free_line + 2;
constexpr unsigned second_line = first_free_line + 3;
constexpr unsigned probed_lines[] = {first_line, second_line};

struct probe_case {
	bool first_fires;
	bool second_fires;
	int result;
};

const probe_case probe_cases[] = {
	{true, true, -int(first_line)},
	{false, true, int(second_line)},
};

KTEST(irq_autoprobe, probe_names_the_line_that_fired)
{
	for (const probe_case &c : probe_cases) {
		for (unsigned irq : probed_lines) {
			irq_set_chip_and_handler_name(irq, &plain_chip, handle_level_irq, "ktest");
			irq_clear_status_flags(irq, IRQ_NOPROBE);
		}
		unsigned long candidates = probe_irq_on();
		KTEST_EXPECT(candidates & (1ul << first_line));
		KTEST_EXPECT(candidates & (1ul << second_line));
		KTEST_EXPECT(!(candidates & (1ul << 6)));	// board lines are not probed
		if (c.first_fires)
			raise(first_line);
		if (c.second_fires)
			raise(second_line);
		KTEST_EXPECT_EQ(probe_irq_off(candidates), c.result);
		for (unsigned irq : probed_lines) {
			KTEST_EXPECT(!(irq_to_desc(irq)->core_state & IRQS_AUTODETECT));
			KTEST_EXPECT(irq_to_desc(irq)->data.state & IRQD_DISABLED);
			irq_free_descs(irq, 1);
		}
	}
}

} // namespace

} // namespace kernel
