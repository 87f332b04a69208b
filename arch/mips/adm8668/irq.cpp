// The board's 16-line interrupt controller, wired as a whole to the processor's interrupt
// line 2. Lines are masked and unmasked by writing one bit to the disable or enable register,
// so no lock is needed.
#include <asm/io.h>
#include <asm/mipsregs.h>

#include "adm8668.h"

namespace kernel {

namespace {

constexpr u32 all_board_lines = 0xffff;
constexpr u32 cause_soft_interrupts = 3u << 8;
constexpr u32 status_line2 = 1u << 10;

void
write_register(uintptr_t address, u32 value)
{
	iowrite32(value, reinterpret_cast<volatile void *>(address));
}

void
cpu_irq_lines_setup()
{
	write_c0_status(read_c0_status() & ~cp0::st_im);
	write_c0_register(13, 0, read_c0_cause() & ~cause_soft_interrupts);
}

} // namespace

void
board_irq_mask(unsigned irq)
{
	write_register(adm8668::intc_disable, 1u << irq);
}

void
board_irq_unmask(unsigned irq)
{
	write_register(adm8668::intc_enable, 1u << irq);
}

// The controller starts with every board line masked; only processor line 2 is let through.
// (The interrupt descriptors of the lines are set up by the interrupt core.)
void
board_irq_setup()
{
	cpu_irq_lines_setup();
	write_register(adm8668::intc_disable, all_board_lines);
	write_c0_status(read_c0_status() | status_line2);
}

// The processor's and the board's interrupt controllers, at start-up.
void
irq_controllers_setup()
{
	board_irq_setup();
}

} // namespace kernel
