// USB host controllers as firmware leaves them at power-on: running, owned by firmware,
// their interrupts routed to it. Each interface has its own ownership handshake:
//
//   UHCI  legacy-support word at configuration 0xc0 (routing bit 0x2000, SMI enables
//         0x00bf, write-one-to-clear status 0x8f00); I/O registers: command (+0: run 0x1,
//         reset 0x2, configured 0x40), interrupt enable (+4)
//   OHCI  memory registers: control (+0x04: interrupt routing 0x100 = firmware owns,
//         functional state 0xc0), command status (+0x08: reset 0x1, ownership request
//         0x8), interrupt enable/disable (+0x10/+0x14), frame interval (+0x34)
//   EHCI  capability length 0x20, the legacy-support capability at configuration 0x68
//         (firmware semaphore byte +2, system semaphore byte +3, SMI control +4);
//         operational command (+0x20), status (+0x24, halted 0x1000), interrupts (+0x28)
//   xHCI  capability length 0x20, the legacy-support extended capability at +0x800
//         (firmware bit 16, system bit 24, SMI control +4); operational command (+0x20),
//         status (+0x24: halted 0x1, not ready 0x800)
//
// Firmware gives the controller up after a number of polls of its ownership bit once the
// system has asked (or never). The waits the system makes are measured in the board's
// time and reported, with the state the controller ends in, when the run ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "function.h"

namespace board::pci {

// The board's time: its cycle count and cycles per second.
struct time_source {
	std::function<uint64_t()> now;
	uint64_t hz = 1;
	double ms() const { return now ? double(now()) * 1000.0 / double(hz) : 0.0; }
};

std::unique_ptr<function> make_usb_controller(const function_desc &desc,
					      const time_source *time);

} // namespace board::pci
