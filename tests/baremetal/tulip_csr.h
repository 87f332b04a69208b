// The first Ethernet controller as bare-metal programs drive it: its registers through the
// uncached segment, the descriptor words, and the address conversions for what it reads and
// writes by DMA (used through kseg1, past the cache; handed over as bus addresses).
#pragma once

#include <stdint.h>

namespace tulip_csr {

constexpr uintptr_t eth0 = 0xb1a00000;	// uncached view of the controller's registers
constexpr uint32_t csr0 = 0x00, csr1 = 0x08, csr2 = 0x10, csr3 = 0x18, csr4 = 0x20,
		   csr5 = 0x28, csr6 = 0x30, station0 = 0xa4, station1 = 0xa8;
constexpr uint32_t bus_mode_reset = 0x1, op_receive_on = 0x2, op_transmit_on = 0x2000;
constexpr uint32_t own = 0x80000000u, end_of_ring = 0x02000000u;
constexpr uint32_t first_segment = 0x20000000u, last_segment = 0x40000000u;

struct descriptor {
	uint32_t status, control, buffer1, buffer2;
};

template <typename T>
inline volatile T *
uncached(T *p)
{
	return reinterpret_cast<volatile T *>(uintptr_t(p) | 0x20000000u);
}

inline uint32_t
bus_address(const void *p)
{
	return uint32_t(uintptr_t(p)) & 0x1fffffffu;
}

inline void
csr_write(uint32_t reg, uint32_t value)
{
	*reinterpret_cast<volatile uint32_t *>(eth0 + reg) = value;
}

inline uint32_t
csr_read(uint32_t reg)
{
	return *reinterpret_cast<volatile uint32_t *>(eth0 + reg);
}

} // namespace tulip_csr
