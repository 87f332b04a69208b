// The receive address filter (see address_filter.h).
#include "address_filter.h"

#include <algorithm>

#include "boot/crc32.h"

namespace board::net {

namespace {
bool
is_multicast(const mac_address &a)
{
	return a[0] & 1;
}

bool
is_broadcast(const mac_address &a)
{
	return std::all_of(a.begin(), a.end(), [](uint8_t b) { return b == 0xff; });
}

// One 16-bit word of the setup frame: the first of its two stored copies, little-endian.
uint16_t
setup_word(const uint8_t *frame, unsigned index)
{
	return uint16_t(frame[4 * index] | frame[4 * index + 1] << 8);
}

// An address from three setup words starting at word index.
mac_address
setup_address(const uint8_t *frame, unsigned index)
{
	mac_address a;
	for (unsigned i = 0; i < 3; i++) {
		uint16_t w = setup_word(frame, index + i);
		a[2 * i] = uint8_t(w);
		a[2 * i + 1] = uint8_t(w >> 8);
	}
	return a;
}
} // namespace

void
address_filter::reset()
{
	*this = address_filter{};
}

// The running CRC without the final inversion is the complement of the finished CRC.
uint32_t
address_filter::address_crc(const mac_address &a)
{
	return ~crc32(a.data(), a.size());
}

mac_address
address_filter::station() const
{
	mac_address a;
	for (unsigned i = 0; i < 4; i++)
		a[i] = uint8_t(station_regs[0] >> (8 * i));
	a[4] = uint8_t(station_regs[1]);
	a[5] = uint8_t(station_regs[1] >> 8);
	return a;
}

void
address_filter::load_setup(const uint8_t *frame, bool hash)
{
	if (hash) {
		for (unsigned i = 0; i < 32; i++)
			hash512[i] = setup_word(frame, i);
		setup_station = setup_address(frame, 39);	// bytes 156-167
		current = mode::hash;
		return;
	}
	for (unsigned e = 0; e < 16; e++)
		perfect[e] = setup_address(frame, 3 * e);
	current = mode::perfect;
}

bool
address_filter::accepts(const mac_address &dst) const
{
	switch (current) {
	case mode::registers:
		if (dst == station() || is_broadcast(dst))
			return true;
		if (is_multicast(dst)) {
			unsigned bit = address_crc(dst) & 0x3f;
			return (hash64[bit / 32] >> (bit % 32)) & 1;
		}
		return false;
	case mode::perfect:
		return std::find(perfect.begin(), perfect.end(), dst) != perfect.end();
	case mode::hash:
		if (!is_multicast(dst))
			return dst == setup_station;
		{
			unsigned bit = address_crc(dst) & 0x1ff;
			return (hash512[bit / 16] >> (bit % 16)) & 1;
		}
	}
	return false;
}

} // namespace board::net
