// Resources: ranges of I/O ports, memory, interrupts, DMA channels or bus numbers. Only the
// record and the flag bits are declared here; the resource tree keeps them.
#pragma once

#include <kernel/types.h>

namespace kernel {

enum : unsigned long {
	IORESOURCE_IO = 0x100,
	IORESOURCE_MEM = 0x200,
	IORESOURCE_IRQ = 0x400,
	IORESOURCE_DMA = 0x800,
	IORESOURCE_BUS = 0x1000,
	IORESOURCE_PREFETCH = 0x2000,
	IORESOURCE_DISABLED = 0x10000000,
	IORESOURCE_UNSET = 0x20000000,
	IORESOURCE_MEM_64 = 0x100000,
	IORESOURCE_WINDOW = 0x200000,
};

struct resource {
	u32 start;
	u32 end;		// inclusive
	const char *name;
	unsigned long flags;
};

} // namespace kernel
