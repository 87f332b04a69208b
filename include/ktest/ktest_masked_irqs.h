// For in-kernel tests of code that must run with interrupts enabled (bottom-half enable, the
// softirq loop): the guard sets the Status register's interrupt enable with every interrupt
// line masked, so that the code sees interrupts on while nothing can interrupt the case even
// before start-up has enabled interrupts. The whole Status word comes back afterwards.
#pragma once

#include <asm/irqflags.h>
#include <asm/mipsregs.h>

namespace kernel {

class ktest_masked_irqs_on {
public:
	ktest_masked_irqs_on() : saved(read_c0_status())
	{
		status_write_barriered((saved & ~(cp0::st_im | cp0::st_irq_off_mask)) | cp0::st_ie);
	}
	~ktest_masked_irqs_on() { status_write_barriered(saved); }
	ktest_masked_irqs_on(const ktest_masked_irqs_on &) = delete;
	ktest_masked_irqs_on &operator=(const ktest_masked_irqs_on &) = delete;

private:
	u32 saved;
};

} // namespace kernel
