// One PCI function: its 256-byte configuration space and the decoding its registers set up.
//
// The space is a byte image with a write mask and a write-one-to-clear mask per byte, which
// is all the standard header needs: a base address register keeps its type bits and takes
// only the address bits above its size (so writing all ones reads back the size mask), the
// command register takes its enable bits, a bridge's bus numbers and windows take the
// address bits they hold. Offsets at or above 256 alias the first 256 bytes.
//
// Accesses to the address ranges that the registers decode go to region_read/region_write;
// a function built from a description answers there as plain no-op space.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "config_header.h"
#include "description.h"

namespace board::pci {

class function {
public:
	explicit function(const function_desc &desc);
	virtual ~function() = default;
	function(const function &) = delete;
	function &operator=(const function &) = delete;

	// Configuration access; size 1, 2 or 4, offset aligned to it.
	uint32_t config_read(uint32_t offset, unsigned size) const;
	// A read as the bus delivers it: the identifiers may still answer "retry".
	uint32_t identify(uint32_t offset, unsigned size);
	void config_write(uint32_t offset, uint32_t value, unsigned size);

	// Device-side interrupt (INTx) level; status bit 3 follows it, and the function drives
	// its pin while it is high and the command register does not disable INTx.
	void set_interrupt(bool level);
	bool interrupt_asserted() const;
	uint8_t interrupt_pin() const { return space[reg::interrupt_pin]; }
	std::function<void()> on_interrupt_change;	// the host re-evaluates its lines

	// What a configuration write asked of the function (the host carries it out).
	enum class reset_kind : uint8_t { none, function_level, advanced_features, power_management };
	reset_kind take_reset_request();
	// Back to the power-on state, as after a reset signal.
	void reset();

	bool is_bridge() const { return (space[reg::header_type] & 0x7f) == 1; }
	void set_multifunction();
	uint8_t secondary_bus() const { return space[reg::secondary_bus]; }
	uint8_t subordinate_bus() const { return space[reg::subordinate_bus]; }

	// The BAR that claims a memory or I/O address, with the offset into it.
	bool claims(bool io, uint32_t addr, unsigned &bar, uint32_t &offset) const;
	// A bridge passes an address on to its secondary bus.
	bool forwards(bool io, uint32_t addr) const;

	// Accesses to a BAR's range (rom_region for the expansion ROM); size 1, 2 or 4.
	static constexpr unsigned rom_region = 6;
	virtual uint32_t region_read(unsigned bar, uint32_t offset, unsigned size);
	virtual void region_write(unsigned bar, uint32_t offset, uint32_t value, unsigned size);

	// What a model with registers of its own reports when the run ends ("where" is
	// bus:slot.function).
	virtual void final_report(std::FILE *, const char *) const {}

protected:
	// Models with registers of their own see every configuration access: a write after
	// it took effect, a read as the bus delivers it, before the value is taken.
	virtual void config_written(uint32_t, unsigned) {}
	virtual void config_polled(uint32_t, unsigned) {}
	void preset(uint32_t offset, uint64_t value, unsigned bytes, uint64_t writable);
	void set_clear_on_one(uint32_t offset, uint8_t mask) { clear_on_one[offset] = mask; }
	void set_config(uint32_t offset, uint8_t value) { space[offset] = value; }

private:
	struct decoded_bar {
		uint8_t reg;		// configuration offset of the (low) register
		bool io, wide;
		uint64_t size;
	};

	uint16_t read16(uint32_t offset) const;
	uint32_t read32(uint32_t offset) const;
	void lay_out_bars(const function_desc &desc);
	void lay_out_capabilities(const function_desc &desc);
	void lay_out_bridge();
	void lay_out_rom(const function_desc &desc);
	void vpd_start();
	void vpd_poll();
	bool forwards_memory(uint32_t offset, uint32_t addr) const;
	void lay_out_live_capability(uint32_t pos, uint8_t id);
	void after_write(uint32_t offset, unsigned size, uint16_t old_pm_control);
	void pending_poll(uint32_t offset, unsigned size);

	std::array<uint8_t, reg::space_size> space{};
	std::array<uint8_t, reg::space_size> writable{};
	std::array<uint8_t, reg::space_size> clear_on_one{};
	std::array<decoded_bar, 6> bars{};
	unsigned bar_count = 0;
	bool intx_level = false;
	uint32_t retries_left = 0;
	std::vector<uint8_t> rom;
	std::vector<uint8_t> vpd;	// the VPD store and its handshake: the capability's
	uint8_t vpd_cap = 0;		// offset, reads left before the pending operation
	uint32_t vpd_delay = 0;		// completes, and whether one is pending
	uint32_t vpd_left = 0;
	bool vpd_pending = false;
	uint8_t pm_cap = 0, pcie_cap = 0, af_cap = 0;	// live capabilities, 0: none
	uint32_t pending_reads = 0, pending_left = 0;
	reset_kind requested = reset_kind::none;
	std::array<uint8_t, reg::space_size> power_on{};
};

// The test function: BAR 0 is RAM whose first word is a doorbell (writing non-zero raises
// the interrupt, zero lowers it; reads give the level), BAR 1 is plain storage.
class doorbell_function : public function {
public:
	explicit doorbell_function(const function_desc &desc);
	uint32_t region_read(unsigned bar, uint32_t offset, unsigned size) override;
	void region_write(unsigned bar, uint32_t offset, uint32_t value, unsigned size) override;

private:
	std::vector<uint8_t> &store(unsigned bar) { return bar ? io_store : memory_store; }
	std::vector<uint8_t> memory_store, io_store;
};

} // namespace board::pci
