// The controller's receive address filter.
//
// Two ways of programming it exist and the last one used decides:
//   - The station-address and hash registers (window offsets 0xa4-0xb0): the station address
//     as a little-endian word of bytes 0-3 and bytes 4-5 in the low half of the next; a
//     64-bit multicast hash table in two words. A multicast address passes when the bit
//     numbered by the low 6 bits of its CRC is set; broadcast always passes. This is how the
//     kernel programs the board's controllers, and the state after a reset.
//   - A 192-byte setup frame queued on the transmit list: 16 entries of 12 bytes, each
//     16-bit word of an address stored twice (perfect filtering, 16 addresses), or a 512-bit
//     table of 32 words stored twice with the station address in bytes 156-167 (hash
//     filtering: the station address perfect, multicast by the low 9 bits of the CRC).
// The CRC is the reflected IEEE 802.3 CRC-32 over the 6 address bytes, started at all ones
// and not inverted at the end.
//
// Promiscuous mode and pass-all-multicast (operation-mode bits) are applied by the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace board::net {

using mac_address = std::array<uint8_t, 6>;

class address_filter {
public:
	void reset();

	// Whether a frame to dst passes, promiscuous and pass-all-multicast aside.
	bool accepts(const mac_address &dst) const;

	// The register interface.
	void set_station_low(uint32_t v) { station_regs[0] = v; register_mode(); }
	void set_station_high(uint32_t v) { station_regs[1] = v & 0xffff; register_mode(); }
	void set_hash(unsigned word, uint32_t v) { hash64[word & 1] = v; register_mode(); }
	uint32_t station_low() const { return station_regs[0]; }
	uint32_t station_high() const { return station_regs[1]; }
	uint32_t hash(unsigned word) const { return hash64[word & 1]; }

	// Loads a setup frame (exactly setup_frame_size bytes); hash selects hash filtering.
	void load_setup(const uint8_t *frame, bool hash);

	static constexpr size_t setup_frame_size = 192;

	// The CRC that both hash tables index.
	static uint32_t address_crc(const mac_address &a);

private:
	enum class mode { registers, perfect, hash };
	void register_mode() { current = mode::registers; }
	mac_address station() const;

	mode current = mode::registers;
	uint32_t station_regs[2] = {0, 0};
	uint32_t hash64[2] = {0, 0};
	std::array<mac_address, 16> perfect{};
	std::array<uint16_t, 32> hash512{};
	mac_address setup_station{};
};

} // namespace board::net
