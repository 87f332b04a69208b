// Board clocks for drivers: one stored rate each, looked up by device or name.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct device;

struct clk {
	const char *name;
	unsigned long rate;	// Hz
};

// The clock of the device (by its name) or, without a device, of the given name; an error
// pointer for -ENOENT when there is none.
[[nodiscard]] clk *clk_get(device *dev, const char *name);
[[nodiscard]] int clk_enable(clk *c);
void clk_disable(clk *c);
unsigned long clk_get_rate(clk *c);
void clk_put(clk *c);

// clk_get whose clock is put when the device's driver is unbound; an error pointer of
// clk_get's error, or of -ENOMEM without memory. May sleep.
[[nodiscard]] clk *devm_clk_get(device *dev, const char *name);
// Puts a clock of devm_clk_get at once; warns when the device holds no such clock.
void devm_clk_put(device *dev, clk *c);

} // namespace kernel
