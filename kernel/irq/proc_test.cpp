// The text of /proc/interrupts.
#include <kernel/ktest.h>
#include <lib/text/vsprintf.h>

#include "test_chip.h"

namespace kernel {

namespace {

using namespace irq_test;

constexpr unsigned line = first_free_line + 7;

char text[4096];

KTEST(irq_proc, interrupts_text_shows_lines_with_handlers_or_counts)
{
	int first, second;
	irq_set_chip_and_handler_name(line, &plain_chip, handle_level_irq, "level");
	KTEST_EXPECT_EQ(request_irq(line, handler_claims, IRQ_REQ_SHARED, "first", &first), 0);
	KTEST_EXPECT_EQ(request_irq(line, handler_claims, IRQ_REQ_SHARED, "second", &second), 0);
	raise(line);
	raise(line);
	raise(line);

	size_t length = irq_interrupts_text(text, sizeof text);
	KTEST_EXPECT_EQ(strlen(text), length);
	KTEST_EXPECT(!strncmp(text, "           CPU0       \n", 23));
	KTEST_EXPECT(strstr(text, "\n 31:          3     ktest-level     first, second\n"));
	KTEST_EXPECT(strstr(text, "\nERR: "));
	KTEST_EXPECT(!strncmp(text + length - 16, "ERR: ", 5));
	KTEST_EXPECT_EQ(text[length - 1], '\n');

	// A line keeps its count when its handlers go; one with neither is left out.
	free_irq(line, &first);
	free_irq(line, &second);
	irq_interrupts_text(text, sizeof text);
	KTEST_EXPECT(strstr(text, "\n 31:          3     ktest-level   \n"));
	irq_free_descs(line, 1);
	irq_interrupts_text(text, sizeof text);
	KTEST_EXPECT(!strstr(text, "\n 31:"));

	// A buffer too small for the text is cut, never overrun, and told the length.
	char small[40];
	KTEST_EXPECT_EQ(irq_interrupts_text(small, sizeof small), strlen(text));
	KTEST_EXPECT_EQ(strlen(small), sizeof small - 1);
}

// Lines of a domain show their hardware number after the chip.
KTEST(irq_proc, board_lines_show_their_hardware_number)
{
	int cookie;
	constexpr unsigned board_line = 9;
	KTEST_EXPECT_EQ(request_irq(board_line, handler_claims, 0, "board", &cookie), 0);
	irq_interrupts_text(text, sizeof text);
	char expected[64];
	// The board's flow handlers have no name.
	snprintf(expected, sizeof expected, "\n  9: %10u   adm8668   9  board\n",
		irq_total_count(board_line));
	KTEST_EXPECT(strstr(text, expected));
	free_irq(board_line, &cookie);
}

} // namespace

} // namespace kernel
