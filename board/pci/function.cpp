// The PCI function model (see function.h).
#include "function.h"

#include <stdexcept>

namespace board::pci {

namespace {
bool
power_of_two(uint64_t v)
{
	return v && !(v & (v - 1));
}
} // namespace

function::function(const function_desc &desc)
{
	// Header type 3 is not defined by the standard; a fixture uses it as a faulty
	// function laid out like a normal one.
	if (desc.header_type > 1 && desc.header_type != 3)
		throw std::invalid_argument("pci: only header types 0 and 1 are modelled");
	retries_left = desc.vendor_retries;
	preset(reg::vendor_id, desc.vendor_id, 2, 0);
	preset(reg::device_id, desc.device_id, 2, 0);
	preset(reg::command, 0, 2, command::writable);
	for (unsigned i = 0; i < 2; i++)
		clear_on_one[reg::status + i] = uint8_t(status::write_one_to_clear >> (8 * i));
	preset(reg::revision, desc.revision, 1, 0);
	preset(reg::class_code, desc.class_code, 3, 0);
	preset(reg::cache_line_size, 0, 1, 0xff);
	preset(reg::latency_timer, 0, 1, 0xff);
	preset(reg::header_type, desc.header_type, 1, 0);
	preset(reg::interrupt_line, 0, 1, 0xff);
	preset(reg::interrupt_pin, desc.interrupt_pin, 1, 0);
	if (desc.header_type == 1)
		lay_out_bridge();
	else {
		preset(reg::subsystem_vendor_id, desc.subsystem_vendor_id, 2, 0);
		preset(reg::subsystem_vendor_id + 2, desc.subsystem_id, 2, 0);
	}
	lay_out_bars(desc);
	lay_out_capabilities(desc);
	lay_out_rom(desc);
	pending_reads = desc.pending_reads;
	if (!desc.live_power_management)
		pm_cap = 0;
	else if (!pm_cap)
		throw std::invalid_argument("pci: live power management without the capability");
	if (pm_cap)
		preset(pm_cap + 4u, config_read(pm_cap + 4u, 2), 2, 0x0103);
	if (pm_cap)
		clear_on_one[pm_cap + 5u] = 0x80;	// PME status
	power_on = space;
	reset();
}

// The PCI Express device control word takes every bit (bit 15 starts a function-level
// reset and reads 0); the advanced-features control byte takes its reset bit.
void
function::lay_out_live_capability(uint32_t pos, uint8_t id)
{
	if (id == 0x01)
		pm_cap = uint8_t(pos);
	if (id == 0x10 && !pcie_cap) {
		pcie_cap = uint8_t(pos);
		preset(pos + 8, config_read(pos + 8, 2), 2, 0xffff);
		clear_on_one[pos + 10] = 0x0f;	// the error bits of device status
		preset(pos + 16, config_read(pos + 16, 2), 2, 0x01fb);
	}
	if (id == 0x13 && !af_cap) {
		af_cap = uint8_t(pos);
		preset(pos + 4, 0, 1, 0x01);
	}
}

void
function::reset()
{
	space = power_on;
	pending_left = pending_reads;
	if (pending_left && pcie_cap)
		space[pcie_cap + 10u] |= 0x20;
	if (pending_left && af_cap)
		space[af_cap + 5u] |= 0x01;
	vpd_pending = false;
	requested = reset_kind::none;
}

function::reset_kind
function::take_reset_request()
{
	reset_kind r = requested;
	requested = reset_kind::none;
	return r;
}

// A read of the pending bit counts towards its clearing.
void
function::pending_poll(uint32_t offset, unsigned size)
{
	if (!pending_left || pending_left == retry_forever)
		return;
	uint32_t at = pcie_cap ? pcie_cap + 10u : af_cap ? af_cap + 5u : 0;
	if (!at || offset > at || offset + size <= at || --pending_left)
		return;
	if (pcie_cap)
		space[pcie_cap + 10u] &= uint8_t(~0x20);
	if (af_cap)
		space[af_cap + 5u] &= uint8_t(~0x01);
}

void
function::after_write(uint32_t offset, unsigned size, uint16_t old_pm_control)
{
	auto touches = [&](uint32_t at) { return at && offset <= at && offset + size > at; };
	if (pcie_cap && touches(pcie_cap + 9u) && (space[pcie_cap + 9u] & 0x80)) {
		space[pcie_cap + 9u] &= 0x7f;
		requested = reset_kind::function_level;
	}
	if (af_cap && touches(af_cap + 4u) && (space[af_cap + 4u] & 0x01)) {
		space[af_cap + 4u] = 0;
		requested = reset_kind::advanced_features;
	}
	if (pm_cap && touches(pm_cap + 4u)) {
		uint16_t now = read16(pm_cap + 4u);
		if ((old_pm_control & 3) == 3 && (now & 3) == 0 && !(now & 0x08))
			requested = reset_kind::power_management;
	}
}

// The ROM register keeps its enable bit and the address bits above the window's size; the
// VPD capability's address word and data register are writable.
void
function::lay_out_rom(const function_desc &desc)
{
	if (!desc.rom.empty()) {
		if (!power_of_two(desc.rom.size()) || desc.rom.size() < 2048 || desc.header_type == 1)
			throw std::invalid_argument("pci: a ROM window is a power of two of 2 KiB or more");
		rom = desc.rom;
		preset(reg::rom_address, 0, 4, (~uint32_t(rom.size() - 1)) | 1);
	}
	if (desc.vpd.empty())
		return;
	for (uint32_t pos = space[reg::capabilities]; pos; pos = space[pos + 1]) {
		if (space[pos] != 0x03)
			continue;
		vpd_cap = uint8_t(pos);
		vpd = desc.vpd;
		vpd_delay = desc.vpd_delay;
		preset(pos + 2, 0, 2, 0xffff);
		preset(pos + 4, 0, 4, 0xffffffff);
		return;
	}
	throw std::invalid_argument("pci: VPD data without a VPD capability");
}

// Writing the address word starts an operation: with the flag clear a read of the four
// bytes at the address, with it set a write of the data register there. The flag flips
// once the address word has been read vpd_delay times.
void
function::vpd_start()
{
	vpd_pending = true;
	vpd_left = vpd_delay;
}

void
function::vpd_poll()
{
	if (!vpd_pending || vpd_left == retry_forever || vpd_left-- > 1)
		return;
	vpd_pending = false;
	uint16_t word = read16(vpd_cap + 2);
	uint32_t addr = word & 0x7fff;
	for (unsigned i = 0; i < 4; i++) {
		uint8_t &cell = vpd[(addr + i) % vpd.size()];
		if (word & 0x8000)
			cell = space[vpd_cap + 4 + i];
		else
			space[vpd_cap + 4 + i] = cell;
	}
	word ^= 0x8000;
	space[vpd_cap + 2] = uint8_t(word);
	space[vpd_cap + 3] = uint8_t(word >> 8);
}

// Stores the power-on value of a little-endian register and which of its bits software
// may change.
void
function::preset(uint32_t offset, uint64_t value, unsigned bytes, uint64_t mask)
{
	for (unsigned i = 0; i < bytes; i++) {
		space[offset + i] = uint8_t(value >> (8 * i));
		writable[offset + i] = uint8_t(mask >> (8 * i));
	}
}

// A BAR's type bits are read-only and so are its address bits below the size: writing all
// ones and reading back gives the size as the lowest set address bit.
void
function::lay_out_bars(const function_desc &desc)
{
	unsigned registers = desc.header_type == 1 ? 2 : 6, used = 0;
	for (const bar_desc &b : desc.bars) {
		bool io = b.kind == bar_kind::io;
		bool wide = b.kind == bar_kind::memory64 || b.kind == bar_kind::memory64_prefetch;
		bool prefetch = b.kind == bar_kind::memory32_prefetch ||
				b.kind == bar_kind::memory64_prefetch;
		if (!power_of_two(b.size) || b.size < (io ? 4u : 16u) || (!wide && b.size > (1ull << 31)))
			throw std::invalid_argument("pci: a BAR size must be a power of two that fits");
		if (used + (wide ? 2 : 1) > registers)
			throw std::invalid_argument("pci: more BARs than registers");
		uint32_t reg = reg::bar0 + 4 * used;
		uint32_t type = io ? 1 : (wide ? 4 : 0) | (prefetch ? 8 : 0);
		uint64_t mask = ~(b.size - 1) & (io ? ~uint64_t(3) : ~uint64_t(15));
		if (!wide)
			mask &= 0xffffffff;
		preset(reg, type, wide ? 8 : 4, mask);
		bars[bar_count++] = decoded_bar{uint8_t(reg), io, wide, b.size};
		used += wide ? 2 : 1;
	}
}

// The list starts at 0x40 with each entry on a 4-byte boundary; the last link is 0.
void
function::lay_out_capabilities(const function_desc &desc)
{
	uint32_t pos = reg::first_capability, previous = reg::capabilities;
	for (const capability_desc &c : desc.capabilities) {
		if (pos + 2 + c.body.size() > reg::space_size)
			throw std::invalid_argument("pci: capabilities overflow configuration space");
		space[previous] = uint8_t(pos);
		space[pos] = c.id;
		for (size_t i = 0; i < c.body.size(); i++)
			space[pos + 2 + i] = c.body[i];
		lay_out_live_capability(pos, c.id);
		previous = pos + 1;
		pos = (pos + 2 + uint32_t(c.body.size()) + 3) & ~3u;
	}
	if (desc.looping_capabilities && !desc.capabilities.empty())
		space[previous] = space[reg::capabilities];
	if (!desc.capabilities.empty())
		space[reg::status] |= status::capability_list;
}

// Bus numbers are plain storage; the I/O window decodes 32-bit addresses (type nibble 1),
// the memory windows 32-bit ones, each at the granularity of its address bits.
void
function::lay_out_bridge()
{
	preset(reg::primary_bus, 0, 4, 0xffffffff);
	preset(reg::io_base, 0x01, 1, 0xf0);
	preset(reg::io_limit, 0x01, 1, 0xf0);
	preset(reg::memory_base, 0, 4, 0xfff0fff0);
	preset(reg::prefetch_base, 0, 4, 0xfff0fff0);
	preset(reg::io_base_upper, 0, 4, 0xffffffff);
	preset(reg::bridge_control, 0, 2, 0x006f);
}

void
function::set_multifunction()
{
	space[reg::header_type] |= header_multifunction;
	power_on[reg::header_type] |= header_multifunction;
}

// A function still initialising answers its identifier read with the retry vendor 0x0001.
uint32_t
function::identify(uint32_t offset, unsigned size)
{
	if (retries_left && (offset & (reg::space_size - 1)) < 2) {
		if (retries_left != retry_forever)
			retries_left--;
		uint32_t v = uint32_t(read16(reg::device_id)) << 16 | 0x0001;
		return size >= 4 ? v : v & ((1u << (8 * size)) - 1);
	}
	uint32_t at = offset & (reg::space_size - 1);
	if (vpd_cap && at <= vpd_cap + 2u && at + size > vpd_cap + 2u)
		vpd_poll();
	config_polled(at, size);
	uint32_t v = config_read(offset, size);
	pending_poll(at, size);
	return v;
}

uint32_t
function::config_read(uint32_t offset, unsigned size) const
{
	offset &= reg::space_size - 1;
	uint32_t v = 0;
	for (unsigned i = 0; i < size && offset + i < reg::space_size; i++)
		v |= uint32_t(space[offset + i]) << (8 * i);
	return v;
}

void
function::config_write(uint32_t offset, uint32_t value, unsigned size)
{
	offset &= reg::space_size - 1;
	bool was = interrupt_asserted();
	uint16_t old_pm_control = pm_cap ? read16(pm_cap + 4u) : 0;
	for (unsigned i = 0; i < size && offset + i < reg::space_size; i++) {
		uint8_t b = uint8_t(value >> (8 * i)), &cell = space[offset + i];
		cell = uint8_t((cell & ~writable[offset + i]) | (b & writable[offset + i]));
		cell &= uint8_t(~(b & clear_on_one[offset + i]));
	}
	if (vpd_cap && offset <= vpd_cap + 3u && offset + size > vpd_cap + 2u)
		vpd_start();
	after_write(offset, size, old_pm_control);
	config_written(offset, size);
	if (was != interrupt_asserted() && on_interrupt_change)
		on_interrupt_change();
}

uint16_t
function::read16(uint32_t offset) const
{
	return uint16_t(config_read(offset, 2));
}

uint32_t
function::read32(uint32_t offset) const
{
	return config_read(offset, 4);
}

void
function::set_interrupt(bool level)
{
	bool was = interrupt_asserted();
	intx_level = level;
	if (level)
		space[reg::status] |= status::interrupt;
	else
		space[reg::status] &= uint8_t(~status::interrupt);
	if (was != interrupt_asserted() && on_interrupt_change)
		on_interrupt_change();
}

bool
function::interrupt_asserted() const
{
	return intx_level && interrupt_pin() && !(read16(reg::command) & command::intx_disable);
}

bool
function::claims(bool io, uint32_t addr, unsigned &bar, uint32_t &offset) const
{
	if (!(read16(reg::command) & (io ? command::io : command::memory)))
		return false;
	for (unsigned i = 0; i < bar_count; i++) {
		const decoded_bar &b = bars[i];
		if (b.io != io || (b.wide && read32(b.reg + 4) != 0))
			continue;	// another space, or above the 32-bit windows
		uint64_t base = read32(b.reg) & (io ? ~3u : ~15u);
		if (addr >= base && addr - base < b.size) {
			bar = i;
			offset = uint32_t(addr - base);
			return true;
		}
	}
	uint32_t rom_reg = read32(reg::rom_address);
	if (!io && !rom.empty() && (rom_reg & 1) && addr >= (rom_reg & ~0x7ffu) &&
	    addr - (rom_reg & ~0x7ffu) < rom.size()) {
		bar = rom_region;
		offset = addr - (rom_reg & ~0x7ffu);
		return true;
	}
	return false;
}

// A window whose base is above its limit is closed.
bool
function::forwards_memory(uint32_t offset, uint32_t addr) const
{
	uint32_t base = uint32_t(read16(offset) & 0xfff0) << 16;
	uint32_t limit = (uint32_t(read16(offset + 2) & 0xfff0) << 16) | 0xfffff;
	return addr >= base && addr <= limit;
}

bool
function::forwards(bool io, uint32_t addr) const
{
	if (!is_bridge() || !(read16(reg::command) & (io ? command::io : command::memory)))
		return false;
	if (!io)
		return forwards_memory(reg::memory_base, addr) ||
		       forwards_memory(reg::prefetch_base, addr);
	uint32_t base = (uint32_t(read16(reg::io_base_upper)) << 16) |
			(uint32_t(space[reg::io_base] & 0xf0) << 8);
	uint32_t limit = (uint32_t(read16(reg::io_limit_upper)) << 16) |
			 (uint32_t(space[reg::io_limit] & 0xf0) << 8) | 0xfff;
	return addr >= base && addr <= limit;
}

uint32_t
function::region_read(unsigned bar, uint32_t offset, unsigned size)
{
	if (bar != rom_region || offset + size > rom.size())
		return 0;
	uint32_t v = 0;
	for (unsigned i = 0; i < size; i++)
		v |= uint32_t(rom[offset + i]) << (8 * i);
	return v;
}

void
function::region_write(unsigned, uint32_t, uint32_t, unsigned)
{
}

} // namespace board::pci

namespace board::pci {

doorbell_function::doorbell_function(const function_desc &desc)
	: function(desc), memory_store(desc.bars.at(0).size), io_store(desc.bars.at(1).size)
{
}

uint32_t
doorbell_function::region_read(unsigned bar, uint32_t offset, unsigned size)
{
	if (bar == rom_region)
		return function::region_read(bar, offset, size);
	std::vector<uint8_t> &s = store(bar);
	if (bar > 1 || offset + size > s.size())
		return 0;
	if (bar == 0 && offset < 4)
		return (config_read(reg::status, 2) & status::interrupt) ? 1 : 0;
	uint32_t v = 0;
	for (unsigned i = 0; i < size; i++)
		v |= uint32_t(s[offset + i]) << (8 * i);
	return v;
}

void
doorbell_function::region_write(unsigned bar, uint32_t offset, uint32_t value, unsigned size)
{
	std::vector<uint8_t> &s = store(bar);
	if (bar > 1 || offset + size > s.size())
		return;
	if (bar == 0 && offset < 4) {
		set_interrupt(value != 0);
		return;
	}
	for (unsigned i = 0; i < size; i++)
		s[offset + i] = uint8_t(value >> (8 * i));
}

} // namespace board::pci
