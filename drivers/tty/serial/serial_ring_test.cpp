// The serial terminal operations' transmit ring on a fixture line whose operations only
// count: a write fills at most 4095 of the 4096 bytes, room and queued counts agree, a held
// output does not start the transmitter, and put_char refuses a full ring.
#include <kernel/ktest.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/tty/serial_core.h>
#include <kernel/tty/tty.h>
#include <lib/string.h>

namespace kernel {

namespace {

int transmit_starts;

void
count_start(uart_line *)
{
	transmit_starts++;
}

const uart_line_operations counting_ops = {
	.start_transmit = count_start,
};

struct ring_fixture {
	uart_line_state state = {};
	uart_line line = {};
	tty_struct tty = {};

	ring_fixture()
	{
		state.ring.buf = reinterpret_cast<u8 *>(get_zeroed_page(GFP_KERNEL));
		state.line = &line;
		line.state = &state;
		line.ops = &counting_ops;
		line.type = 32;
		tty.driver_data = &state;
		transmit_starts = 0;
	}
	~ring_fixture() { free_page(reinterpret_cast<unsigned long>(state.ring.buf)); }
};

} // namespace

KTEST(serial_ring, a_write_fills_at_most_4095_bytes)
{
	ring_fixture f;
	KTEST_ASSERT(f.state.ring.buf != nullptr);
	static u8 text[5000];
	memset(text, 'x', sizeof text);
	KTEST_EXPECT_EQ(uart_tty_ops.write_room(&f.tty), 4095);
	KTEST_EXPECT_EQ(uart_tty_ops.write(&f.tty, text, 1000), 1000);
	KTEST_EXPECT_EQ(transmit_starts, 1);
	KTEST_EXPECT_EQ(uart_tty_ops.chars_in_buffer(&f.tty), 1000);
	// The transmitter takes 900: the next write wraps around the end of the page.
	f.state.ring.tail = 900;
	KTEST_EXPECT_EQ(uart_tty_ops.write(&f.tty, text, 5000), 4095 - 100);
	KTEST_EXPECT_EQ(uart_tty_ops.write_room(&f.tty), 0);
	KTEST_EXPECT_EQ(uart_tty_ops.chars_in_buffer(&f.tty), 4095);
	KTEST_EXPECT_EQ(uart_tty_ops.put_char(&f.tty, 'y'), 0);
	KTEST_EXPECT_EQ(f.state.ring.head, 899u);

	// Output held by flow control queues but does not start the transmitter.
	f.state.ring.head = f.state.ring.tail = 0;
	f.tty.flow = TTY_FLOW_STOPPED;
	transmit_starts = 0;
	KTEST_EXPECT_EQ(uart_tty_ops.put_char(&f.tty, 'y'), 1);
	KTEST_EXPECT_EQ(uart_tty_ops.write(&f.tty, text, 10), 10);
	KTEST_EXPECT_EQ(transmit_starts, 0);
	KTEST_EXPECT_EQ(uart_tty_ops.chars_in_buffer(&f.tty), 11);

	// Without a ring (the line never started) a write is dropped.
	free_page(reinterpret_cast<unsigned long>(f.state.ring.buf));
	f.state.ring.buf = nullptr;
	KTEST_EXPECT_EQ(uart_tty_ops.write(&f.tty, text, 10), 0);
}

} // namespace kernel
