// The board's 16-line interrupt controller, wired as a whole to the processor's interrupt
// line 2, and the dispatcher every interrupt exception passes through. Lines are masked and
// unmasked by writing one bit to the disable or enable register, so no lock is needed. The
// controller's lines are level-triggered: a line stays asserted until its device is served.
#include <asm/mm/io.h>
#include <asm/irq_cpu.h>
#include <asm/mipsregs.h>
#include <kernel/irq/irq.h>
#include <kernel/irq/irqdomain.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>

#include "adm8668.h"

namespace kernel {

namespace {

constexpr u32 all_board_lines = 0xffff;
constexpr unsigned board_lines = 16;
constexpr unsigned cpu_irq_base = 16;
constexpr unsigned timer_irq = 23;
constexpr u32 status_line2 = 1u << 10;
constexpr u32 cause_timer_line = 1u << 15;
constexpr u32 cause_board_line = 1u << 10;

void
write_register(uintptr_t address, u32 value)
{
	iowrite32(value, reinterpret_cast<volatile void *>(address));
}

u32
pending_board_lines()
{
	return ioread32(reinterpret_cast<const volatile void *>(adm8668::intc_status)) &
		all_board_lines;
}

void
board_chip_mask(irq_data *d)
{
	board_irq_mask(d->irq);
}

void
board_chip_unmask(irq_data *d)
{
	board_irq_unmask(d->irq);
}

const irq_chip board_irq_chip = {
	.name = "adm8668",
	.ack = board_chip_mask,
	.mask = board_chip_mask,
	.unmask = board_chip_unmask,
};

int
board_irq_domain_map(irq_domain *, unsigned irq, u32)
{
	irq_set_chip_and_handler(irq, &board_irq_chip, handle_level_irq);
	irq_set_status_flags(irq, IRQ_LEVEL);
	return 0;
}

const irq_domain_callbacks board_irq_domain_ops = {
	.map = board_irq_domain_map,
	.xlate = irq_domain_xlate_onecell,
};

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
__init void
board_irq_setup()
{
	cpu_irq_lines_setup();
	write_register(adm8668::intc_disable, all_board_lines);
	if (!irq_domain_add_legacy(nullptr, board_lines, 0, 0, &board_irq_domain_ops, nullptr))
		panic("Failed to add irqdomain for the ADM8668 controller");
	write_c0_status(read_c0_status() | status_line2);
}

// The processor's and the board's interrupt controllers, at start-up.
__init void
irq_controllers_setup()
{
	for (unsigned irq = 0; irq < NR_IRQS; irq++)
		irq_set_status_flags(irq, IRQ_NOPROBE);
	board_irq_setup();
}

// The timer (processor line 7) first; else the highest pending board line, when the
// controller's output (processor line 2) is up and a line really is pending; else the
// highest other processor line (the software interrupts stay pending in Cause until
// handled, so leaving them undispatched would raise the exception again for ever).
void
board_irq_dispatch()
{
	u32 pending = read_c0_cause() & read_c0_status() & cp0::st_im;
	if (pending & cause_timer_line) {
		irq_dispatch_number(timer_irq);
		return;
	}
	u32 lines = pending & cause_board_line ? pending_board_lines() : 0;
	u32 other_cpu_lines = (pending & ~cause_board_line) >> 8;
	if (lines)
		irq_dispatch_number(31 - unsigned(__builtin_clz(lines)));
	else if (other_cpu_lines)
		irq_dispatch_number(cpu_irq_base + 31 - unsigned(__builtin_clz(other_cpu_lines)));
	else
		irq_spurious_count();
}

} // namespace kernel
