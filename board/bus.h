// The board's physical address space: RAM from address 0 and device windows above it.
//
// The processor reaches RAM through host pointers (ram_ptr) on its fast paths and everything
// else through read/write. Anything that changes RAM behind the processor's back (device DMA,
// the boot loader, the debugger) goes through write_block or calls ram_written, so that the
// processor can drop code it has decoded from those bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace board {

// A memory-mapped device window. Offsets are relative to the window's base; size is 1, 2
// or 4 bytes and the offset is aligned to it.
class device {
public:
	virtual ~device() = default;
	virtual uint32_t read(uint32_t offset, unsigned size) = 0;
	virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
	// True when a read at offset changes nothing and reads what it read before until the
	// next write or clock event; a loop that only polls it may then be skipped ahead.
	virtual bool read_is_stable(uint32_t /*offset*/) const { return false; }
};

class bus {
public:
	explicit bus(uint32_t ram_bytes);

	uint32_t ram_size() const { return uint32_t(ram.size()); }

	// Host pointer to RAM at paddr, or nullptr when paddr is not RAM.
	uint8_t *ram_ptr(uint32_t paddr)
	{
		return paddr < ram.size() ? ram.data() + paddr : nullptr;
	}

	// Maps dev at [base, base + size). Windows must not overlap RAM or each other.
	void map(uint32_t base, uint32_t size, device *dev);

	// Single accesses of 1, 2 or 4 bytes, little-endian. false: nothing answers there
	// (the processor raises a bus error).
	bool read(uint32_t paddr, unsigned size, uint32_t &value);
	bool write(uint32_t paddr, uint32_t value, unsigned size);
	// RAM, or a device read as device::read_is_stable says.
	bool read_is_stable(uint32_t paddr);

	// Bulk RAM access for DMA, loaders and the debugger. false when any byte is not RAM.
	bool read_block(uint32_t paddr, void *dst, uint32_t len);
	bool write_block(uint32_t paddr, const void *src, uint32_t len);

	// Tells the RAM observer (the processor's decoded-code cache) that bytes changed.
	void ram_written(uint32_t paddr, uint32_t len)
	{
		if (on_ram_write)
			on_ram_write(paddr, len);
	}
	std::function<void(uint32_t paddr, uint32_t len)> on_ram_write;

private:
	struct window {
		uint32_t base, size;
		device *dev;
	};
	const window *find(uint32_t paddr);

	std::vector<uint8_t> ram;
	std::vector<window> windows;
	const window *last = nullptr;	// the window found last: drivers poll one device
};

} // namespace board
