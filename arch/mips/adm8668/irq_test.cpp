// Interrupts taken for real: a processor software interrupt and the UART's board line, each
// raised with interrupts enabled so that the exception entry, the board dispatcher, the
// flow handler and the exit path all run; and the dispatcher's choice of line.
#include <asm/mm/io.h>
#include <asm/mipsregs.h>
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irqdesc.h>
#include <kernel/irq/irqflags.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>

#include "adm8668.h"

namespace kernel {

namespace {

constexpr unsigned soft_irq = 16;		// processor line 0
constexpr u32 cause_soft0 = 1u << 8;
constexpr u32 status_timer_line = 1u << 15;
constexpr unsigned uart_irq = 6;
constexpr uintptr_t uart_control = adm8668::uart_data + 0x14;
constexpr u32 uart_tx_interrupt = 0x20;		// asserted while the transmit FIFO is empty
constexpr u32 uart_flag_tx_empty = 0x80;

int soft_runs;
int uart_runs;

void
cause_write(u32 value)
{
	write_c0_register(13, 0, value);
}

// A software interrupt stays pending until its handler clears it.
int
soft_handler(unsigned, void *)
{
	soft_runs++;
	cause_write(read_c0_cause() & ~cause_soft0);
	return IRQ_CLAIMED;
}

u32
uart_control_read()
{
	return ioread32(reinterpret_cast<const volatile void *>(uart_control));
}

void
uart_control_write(u32 value)
{
	iowrite32(value, reinterpret_cast<volatile void *>(uart_control));
}

// The console may still be sending the last message: the transmit interrupt asserts only
// once the FIFO has drained.
void
uart_tx_drain()
{
	for (int i = 0; i < 1000000; i++)
		if (ioread32(reinterpret_cast<const volatile void *>(adm8668::uart_flags)) &
		    uart_flag_tx_empty)
			return;
}

// Serves the device: the transmit interrupt is switched off, which drops the line.
int
uart_handler(unsigned, void *)
{
	uart_runs++;
	uart_control_write(uart_control_read() & ~uart_tx_interrupt);
	return IRQ_CLAIMED;
}

// Interrupts on with the tick's line masked: the tick is not under test here, and its first
// interrupt would move the tick device to another mode behind the time suites' backs.
class interrupts_on_without_tick {
public:
	interrupts_on_without_tick() : flags(local_irq_save())
	{
		status = read_c0_status();
		write_c0_status(status & ~status_timer_line);
		local_irq_enable();
	}
	~interrupts_on_without_tick()
	{
		local_irq_disable();
		write_c0_status(status);
		local_irq_restore(flags);
	}

private:
	u32 flags;
	u32 status;
};

// Lets pending interrupts in for a moment; the interrupt state of the caller is kept.
void
interrupt_window()
{
	interrupts_on_without_tick on;
	__asm__ volatile("nop; nop; nop; nop" ::: "memory");
}

KTEST(board_irq, software_interrupt_runs_its_handler)
{
	int cookie;
	KTEST_EXPECT_EQ(request_irq(soft_irq, soft_handler, 0, "ktest-soft", &cookie), 0);
	KTEST_EXPECT(read_c0_status() & (1u << 8));
	soft_runs = 0;
	u32 before = irq_total_count(soft_irq);
	{
		irq_guard off;
		cause_write(read_c0_cause() | cause_soft0);
		KTEST_EXPECT_EQ(soft_runs, 0);
	}
	interrupt_window();
	KTEST_EXPECT_EQ(soft_runs, 1);
	KTEST_EXPECT_EQ(irq_total_count(soft_irq), before + 1);
	KTEST_EXPECT(!(read_c0_cause() & cause_soft0));
	free_irq(soft_irq, &cookie);
	KTEST_EXPECT(!(read_c0_status() & (1u << 8)));
}

KTEST(board_irq, uart_line_runs_its_handler_and_is_unmasked_again)
{
	int cookie;
	KTEST_EXPECT_EQ(request_irq(uart_irq, uart_handler, 0, "ktest-uart", &cookie), 0);
	uart_runs = 0;
	{
		irq_guard off;
		uart_tx_drain();
		uart_control_write(uart_control_read() | uart_tx_interrupt);
	}
	interrupt_window();
	KTEST_EXPECT_EQ(uart_runs, 1);
	KTEST_EXPECT(!(irq_to_desc(uart_irq)->data.state & IRQD_MASKED));
	KTEST_EXPECT(ioread32(reinterpret_cast<const volatile void *>(adm8668::intc_enable)) &
		(1u << uart_irq));
	free_irq(uart_irq, &cookie);
	KTEST_EXPECT(!(ioread32(reinterpret_cast<const volatile void *>(adm8668::intc_enable)) &
		(1u << uart_irq)));
}

// With nothing pending the dispatcher only counts a spurious interrupt (the "ERR" line).
KTEST(board_irq, dispatcher_counts_an_interrupt_without_a_line)
{
	irq_guard off;
	// Every processor line masked, so that the tick cannot be pending either.
	u32 status = read_c0_status();
	write_c0_status(status & ~cp0::st_im);
	u32 before = irq_spurious_total();
	board_irq_dispatch();
	write_c0_status(status);
	KTEST_EXPECT_EQ(irq_spurious_total(), before + 1);
}

// A board line and a software interrupt pending together: the board line goes first.
KTEST(board_irq, dispatcher_takes_the_board_line_before_other_processor_lines)
{
	int soft_cookie, uart_cookie;
	KTEST_EXPECT_EQ(request_irq(soft_irq, soft_handler, 0, "ktest-soft", &soft_cookie), 0);
	KTEST_EXPECT_EQ(request_irq(uart_irq, uart_handler, 0, "ktest-uart", &uart_cookie), 0);
	soft_runs = uart_runs = 0;
	{
		irq_guard off;
		// The tick would go first of all: its line stays masked meanwhile.
		u32 status = read_c0_status();
		write_c0_status(status & ~status_timer_line);
		cause_write(read_c0_cause() | cause_soft0);
		uart_tx_drain();
		uart_control_write(uart_control_read() | uart_tx_interrupt);
		board_irq_dispatch();
		KTEST_EXPECT_EQ(uart_runs, 1);
		KTEST_EXPECT_EQ(soft_runs, 0);
		board_irq_dispatch();
		KTEST_EXPECT_EQ(soft_runs, 1);
		write_c0_status(status);
	}
	free_irq(uart_irq, &uart_cookie);
	free_irq(soft_irq, &soft_cookie);
}

constexpr u32 bench_rounds = 1000;

// From raising a processor line to being back after its handler: exception entry, board
// dispatch, the per-CPU flow, the handler, interrupt exit and the return from exception.
KBENCH(irq_software_interrupt_round_trip, "interrupt")
{
	int cookie;
	if (request_irq(soft_irq, soft_handler, 0, "bench-soft", &cookie))
		return 1;
	{
		interrupts_on_without_tick on;
		kbench_setup_done();
		for (u32 i = 0; i < bench_rounds; i++)
			cause_write(read_c0_cause() | cause_soft0);
		kbench_teardown_begins();
	}
	free_irq(soft_irq, &cookie);
	return bench_rounds;
}

int
bench_level_handler(unsigned, void *)
{
	return IRQ_CLAIMED;
}

// The board-line path alone, from the dispatcher's call into the core to the return: the
// level flow's mask, acknowledge and unmask in the controller around one handler.
KBENCH(irq_level_line_dispatch, "interrupt")
{
	int cookie;
	if (request_irq(uart_irq, bench_level_handler, 0, "bench-uart", &cookie))
		return 1;
	u32 flags = local_irq_save();
	kbench_setup_done();
	for (u32 i = 0; i < bench_rounds; i++)
		irq_dispatch_number(uart_irq);
	kbench_teardown_begins();
	local_irq_restore(flags);
	free_irq(uart_irq, &cookie);
	return bench_rounds;
}

} // namespace

} // namespace kernel
