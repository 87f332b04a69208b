// What board code hands to the drivers of its fixed devices through dev.platform_data.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct amba_device;

// The PL010 UART: the board's hook for the modem-control outputs (may be null).
struct amba_pl010_data {
	void (*set_mctrl)(amba_device *dev, void *base, unsigned mctrl);
};

// A tulip-family Ethernet controller: its station address and the row of the driver's chip
// table that describes it.
struct tulip_platform_data {
	u8 station_address[6];
	u32 chip_id;
};

constexpr u32 TULIP_CHIP_ADM8668 = 15;

// An EHCI host controller on the platform bus: where its capability registers begin inside
// the window, and whether it has an integrated transaction translator.
struct ehci_platform_data {
	u32 caps_offset;
	bool has_tt;
};

} // namespace kernel
