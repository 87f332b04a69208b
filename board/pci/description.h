// The description the board builds its PCI bus from: the functions in the slots, each with
// its identity, base address registers, capabilities and interrupt pin, and for a
// PCI-to-PCI bridge the functions on the bus behind it.
//
// The host bridge itself is not described: it is part of the chip and always answers at
// bus 0, device 0, function 0. The real board has nothing else on the bus.
#pragma once

#include <cstdint>
#include <vector>

namespace board::pci {

enum class bar_kind : uint8_t {
	io,			// I/O space, 32-bit decode
	memory32,
	memory32_prefetch,
	memory64,		// takes two registers
	memory64_prefetch,
};

struct bar_desc {
	bar_kind kind;
	uint64_t size;		// bytes, a power of two (memory at least 16, I/O at least 4)
};

// One capability: its identifier and the bytes after the identifier and next pointer.
// The board lays the list out from offset 0x40 on and fills in the links.
struct capability_desc {
	uint8_t id;
	std::vector<uint8_t> body;
};

// A USB host controller that firmware still drives at power-on (board/pci/usb.h): its
// interface, and how its firmware and hardware misbehave.
enum class usb_kind : uint8_t { none, uhci, ohci, ehci, xhci };

struct usb_desc {
	usb_kind kind = usb_kind::none;
	uint32_t release_polls = 3;	// polls of the ownership bit after the system asks
					// before firmware lets go; retry_forever: never
	uint32_t ready_polls = 2;	// xHCI: status reads before controller-not-ready
					// clears; retry_forever: never
	bool never_halts = false;	// EHCI, xHCI: stopping never shows halted
	bool reset_hangs = false;	// UHCI: the reset bit stays until the next command
	bool capability_loop = false;	// EHCI: the legacy capability links to itself
	bool capability_past_bar = false;	// xHCI: the first extended capability lies
						// beyond the registers
};

struct function_desc {
	uint8_t slot = 0;		// device number 0-31
	uint8_t function = 0;		// 0-7
	uint16_t vendor_id = 0;
	uint16_t device_id = 0;
	uint32_t class_code = 0;	// base class << 16 | subclass << 8 | programming interface
	uint8_t revision = 0;
	uint8_t header_type = 0;	// 0 normal function, 1 PCI-to-PCI bridge
	uint16_t subsystem_vendor_id = 0;	// header type 0 only
	uint16_t subsystem_id = 0;
	uint8_t interrupt_pin = 0;	// 1-4 INTA-INTD, 0 none
	std::vector<bar_desc> bars;	// in register order (6 registers, 2 for a bridge)
	std::vector<capability_desc> capabilities;
	std::vector<function_desc> behind;	// a bridge's secondary bus
	// Faults and extras of the test fixtures.
	uint32_t vendor_retries = 0;	// reads of the identifiers answering "retry" (vendor
					// 0x0001); retry_forever never stops
	bool looping_capabilities = false;	// the last capability links back to the first
	bool doorbell = false;		// BAR 0 is RAM with a doorbell at offset 0 (writing
					// non-zero raises INTx, zero lowers it); BAR 1 is storage
	std::vector<uint8_t> rom;	// the expansion ROM window (a power of two of at least
					// 2 KiB) behind the ROM register; empty: none
	std::vector<uint8_t> vpd;	// the store behind a VPD capability (identifier 3) of
					// the capability list; empty: none
	uint32_t vpd_delay = 2;		// reads of the address word before the flag flips;
					// retry_forever never flips it
	// The power-management capability's state bits take effect: D3hot to D0 without
	// no-soft-reset puts the function back to its power-on state. Off: they read D0.
	bool live_power_management = false;
	// Reads of the PCI Express or advanced-features transactions-pending bit that still
	// find it set after each power-on or reset; retry_forever holds it for good.
	uint32_t pending_reads = 0;
	usb_desc usb;			// a USB host controller's registers behind BAR 0
};

constexpr uint32_t retry_forever = 0xffffffffu;

// The real board's bus: the host bridge alone.
inline std::vector<function_desc>
real_board_devices()
{
	return {};
}

} // namespace board::pci
