// The board's clocks: the UART's fixed clock and the system clock, whose rate the clock strap
// sets at reset. The processor's count register runs at half the system clock.
#include <asm/mm/io.h>
#include <kernel/device/clk.h>
#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

#include "adm8668.h"

namespace kernel {

unsigned long count_frequency;

namespace {

clk uart_clock = {"apb:uart0", 62500000};
clk system_clock = {"sys", 0};

} // namespace

// 175 MHz plus 5 MHz per step of the strap's bits 11-14.
unsigned long
board_cpu_clock_read()
{
	u32 strap = ioread32(reinterpret_cast<const volatile void *>(adm8668::clock_strap));
	return 175000000ul + 5000000ul * ((strap >> 11) & 0xf);
}

clk *
clk_get(device *dev, const char *name)
{
	const char *wanted = dev ? dev_name(dev) : name;
	if (wanted && !strcmp(wanted, uart_clock.name))
		return &uart_clock;
	if (wanted && !strcmp(wanted, system_clock.name))
		return &system_clock;
	return static_cast<clk *>(ERR_PTR(-ENOENT));
}

int
clk_enable(clk *)
{
	return 0;
}

void
clk_disable(clk *)
{
}

unsigned long
clk_get_rate(clk *c)
{
	return c->rate;
}

void
clk_put(clk *)
{
}

__init void
board_time_setup()
{
	system_clock.rate = board_cpu_clock_read();
	printk(KERN_INFO "ADM8668 CPU clock: %lu MHz\n", system_clock.rate / 1000000);
	clk *sys = clk_get(nullptr, "sys");
	if (IS_ERR(sys))
		panic("unable to get system clock\n");
	count_frequency = clk_get_rate(sys) / 2;
}

} // namespace kernel
