/*
 * Routes physical accesses: an access wholly inside RAM is a plain copy, and anything else goes to
 * the device whose window holds the address, or fails. Writes to RAM, single or block, also report
 * the changed range through ram_written. Block transfers never reach devices.
 */
#include "bus.h"

#include <cstring>
#include <stdexcept>

namespace board {

bus::bus(uint32_t ram_bytes) : ram(ram_bytes, 0) {}

void
bus::map(uint32_t base, uint32_t size, device *dev)
{
	uint64_t end = uint64_t(base) + size;
	if (base < ram.size() || size == 0 || end > (uint64_t(1) << 32))
		throw std::invalid_argument("device window overlaps RAM or is empty");
	for (const auto &w : windows)
		if (base < uint64_t(w.base) + w.size && w.base < end)
			throw std::invalid_argument("device windows overlap");
	windows.push_back({base, size, dev});
	// push_back may have moved the vector's storage, which would leave last dangling.
	last = nullptr;
}

const bus::window *
bus::find(uint32_t paddr)
{
	// One unsigned compare tests both ends: an address below base wraps to a huge offset and
	// fails.
	if (last && paddr - last->base < last->size)
		return last;
	for (const auto &w : windows)
		if (paddr - w.base < w.size)
			return last = &w;
	return nullptr;
}

bool
bus::read_is_stable(uint32_t paddr)
{
	if (paddr < ram.size())
		return true;
	const window *w = find(paddr);
	return w && w->dev->read_is_stable(paddr - w->base);
}

bool
bus::read(uint32_t paddr, unsigned size, uint32_t &value)
{
	if (uint64_t(paddr) + size <= ram.size()) {
		// Cleared first because a 1- or 2-byte copy fills only the low bytes.
		value = 0;
		std::memcpy(&value, ram.data() + paddr, size);
		return true;
	}
	const window *w = find(paddr);
	if (!w)
		return false;
	value = w->dev->read(paddr - w->base, size);
	return true;
}

bool
bus::write(uint32_t paddr, uint32_t value, unsigned size)
{
	if (uint64_t(paddr) + size <= ram.size()) {
		std::memcpy(ram.data() + paddr, &value, size);
		ram_written(paddr, size);
		return true;
	}
	const window *w = find(paddr);
	if (!w)
		return false;
	w->dev->write(paddr - w->base, value, size);
	return true;
}

bool
bus::read_block(uint32_t paddr, void *dst, uint32_t len)
{
	if (uint64_t(paddr) + len > ram.size())
		return false;
	std::memcpy(dst, ram.data() + paddr, len);
	return true;
}

bool
bus::write_block(uint32_t paddr, const void *src, uint32_t len)
{
	if (uint64_t(paddr) + len > ram.size())
		return false;
	std::memcpy(ram.data() + paddr, src, len);
	ram_written(paddr, len);
	return true;
}

} // namespace board
