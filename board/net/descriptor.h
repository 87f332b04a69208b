// The controller's DMA descriptor: four little-endian 32-bit words in board RAM, the same
// layout for the receive and the transmit list.
//
//   word 0 status   bit 31 owned by the controller; receive: bits 16-29 frame length with
//                   the CRC, 0x0200 first / 0x0100 last descriptor of the frame, 0x8000 error
//                   summary; transmit: 0x8000 error summary, 0x0c00 carrier lost / no carrier
//   word 1 control  bits 0-10 size of buffer 1, bits 11-21 size of buffer 2, 0x02000000 end
//                   of ring, 0x01000000 word 3 is the next descriptor (chained); transmit
//                   only: 0x80000000 interrupt on completion, 0x40000000 last segment,
//                   0x20000000 first segment, 0x08000000 setup frame, 0x00400000 hash setup
//   word 2          bus address of buffer 1
//   word 3          bus address of buffer 2, or of the next descriptor when chained
//
// In ring mode the next descriptor follows this one (plus the skip length of the bus-mode
// register); end of ring sends the controller back to the list base in either mode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board::net {

struct descriptor {
	uint32_t status;
	uint32_t control;
	uint32_t buffer1;
	uint32_t buffer2;	// or the next descriptor when chained
};
static_assert(sizeof(descriptor) == 16, "the controller reads 16-byte descriptors");
static_assert(offsetof(descriptor, control) == 4 && offsetof(descriptor, buffer1) == 8 &&
		      offsetof(descriptor, buffer2) == 12,
	      "descriptor words are at 0, 4, 8 and 12");

namespace desc {
constexpr uint32_t own = 0x80000000u;

// Status word, receive.
constexpr uint32_t rx_length_shift = 16, rx_length_mask = 0x3fff;
constexpr uint32_t rx_error_summary = 0x8000, rx_first = 0x0200, rx_last = 0x0100;

// Status word, transmit.
constexpr uint32_t tx_error_summary = 0x8000, tx_carrier_lost = 0x0800, tx_no_carrier = 0x0400;

// Control word.
constexpr uint32_t size1_mask = 0x7ff, size2_shift = 11, size2_mask = 0x7ff;
constexpr uint32_t end_of_ring = 0x02000000u, chained = 0x01000000u;
constexpr uint32_t tx_interrupt = 0x80000000u, tx_last = 0x40000000u, tx_first = 0x20000000u;
constexpr uint32_t tx_setup = 0x08000000u, tx_hash_setup = 0x00400000u;
} // namespace desc

} // namespace board::net
