// The processor's eight interrupt lines as interrupt numbers 16-23, masked and unmasked in
// the Status register's IM bits (8-15), and the entry from the board dispatcher into the
// interrupt core with the spurious-interrupt count.
#include <asm/cpu_data.h>
#include <asm/irq_cpu.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <lib/atomic.h>
#include <lib/compiler.h>
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irqdesc.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/irqdomain.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/irq/softirq.h>

namespace kernel {

namespace {

constexpr unsigned cpu_irq_base = 16;
constexpr unsigned cpu_irq_lines = 8;
constexpr u32 cause_soft_interrupts = 3u << 8;

atomic_t spurious_interrupts;

u32
status_bit(const irq_data *d)
{
	return 1u << (8 + d->irq - cpu_irq_base);
}

void
cpu_irq_mask(irq_data *d)
{
	irq_guard off;
	write_c0_status(read_c0_status() & ~status_bit(d));
}

void
cpu_irq_unmask(irq_data *d)
{
	irq_guard off;
	write_c0_status(read_c0_status() | status_bit(d));
}

// The two software interrupts stay pending in Cause until cleared; a processor with the MT
// extension shares Cause between its thread contexts, so the lines get their pending bit
// cleared at start-up and on acknowledge. The 4KEc has no MT extension; the chip is kept for
// the processors that do.
void
cpu_irq_clear_pending(irq_data *d)
{
	u32 bit = 1u << (8 + d->irq - cpu_irq_base);
	irq_guard off;
	write_c0_register(13, 0, read_c0_cause() & ~bit);
}

unsigned
cpu_irq_mt_startup(irq_data *d)
{
	cpu_irq_clear_pending(d);
	cpu_irq_unmask(d);
	return 0;
}

void
cpu_irq_mt_ack(irq_data *d)
{
	cpu_irq_clear_pending(d);
	cpu_irq_mask(d);
}

const irq_chip cpu_irq_chip = {
	.name = "MIPS",
	.enable = cpu_irq_unmask,
	.disable = cpu_irq_mask,
	.ack = cpu_irq_mask,
	.mask = cpu_irq_mask,
	.mask_ack = cpu_irq_mask,
	.unmask = cpu_irq_unmask,
	.eoi = cpu_irq_unmask,
};

const irq_chip cpu_irq_chip_mt = {
	.name = "MIPS",
	.startup = cpu_irq_mt_startup,
	.enable = cpu_irq_unmask,
	.disable = cpu_irq_mask,
	.ack = cpu_irq_mt_ack,
	.mask = cpu_irq_mask,
	.mask_ack = cpu_irq_mt_ack,
	.unmask = cpu_irq_unmask,
	.eoi = cpu_irq_unmask,
};

int
cpu_irq_domain_map(irq_domain *, unsigned irq, u32 line)
{
	bool mt = cpu_data[0].ases & cpu_ase::mt;
	const irq_chip *chip = mt && line < 2 ? &cpu_irq_chip_mt : &cpu_irq_chip;
	irq_set_chip_and_handler(irq, chip, irq_flow_percpu);
	return 0;
}

const irq_domain_callbacks cpu_irq_domain_ops = {
	.map = cpu_irq_domain_map,
	.xlate = irq_domain_xlate_onecell,
};

} // namespace

__init int
irq_arch_early_hook()
{
	return 0;
}

void
irq_dispatch_number(unsigned irq)
{
	hardirq_enter();
	// The controllers pass only lines of their own domains, which all have descriptors.
	(void)generic_handle_irq(irq);
	hardirq_exit();
}

void
irq_spurious_count()
{
	atomic_inc(&spurious_interrupts);
}

u32
irq_spurious_total()
{
	return u32(atomic_read(&spurious_interrupts));
}

void
irq_report_unexpected(unsigned irq)
{
	printk("unexpected IRQ # %d\n", irq);
}

void
irq_show_error_count(irq_seq *m, int width)
{
	irq_seq_printf(m, "%*s: %10u\n", width, "ERR", irq_spurious_total());
}

// The lines 16-23 as a fixed domain whose map gives each its chip and the per-CPU flow.
__init void
cpu_irq_lines_setup()
{
	write_c0_status(read_c0_status() & ~cp0::st_im);
	write_c0_register(13, 0, read_c0_cause() & ~cause_soft_interrupts);
	if (!irq_domain_add_legacy(nullptr, cpu_irq_lines, cpu_irq_base, 0, &cpu_irq_domain_ops,
				   nullptr))
		panic("Failed to add irqdomain for MIPS CPU");
}

} // namespace kernel
