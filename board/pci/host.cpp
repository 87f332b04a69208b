// The PCI host bridge model (see host.h).
#include "host.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "../soc/registers.h"

namespace board::pci {

namespace {
constexpr uint32_t address_enable = 0x80000000u;
// Bits 30-24 and 1-0 are masked off when the address register is written, so they read back 0:
// 0x80001907 is kept as 0x80001904.
constexpr uint32_t address_bits = address_enable | 0x00fffffcu;	// bus, devfn, register

uint32_t
all_ones(unsigned size)
{
	// Four bytes are handled apart because shifting a 32-bit value by 32 is undefined; size 1
	// gives 0xff and size 2 gives 0xffff.
	return size >= 4 ? 0xffffffffu : (1u << (8 * size)) - 1;
}
} // namespace

host::host(const std::vector<function_desc> &devices, irq_output output)
	: drive(std::move(output))
{
	function_desc self;
	self.vendor_id = vendor_id;
	self.device_id = device_id;
	self.class_code = class_code;
	// The bridge takes devfn 0 before the described functions are added, so a description that
	// also claims slot 0, function 0 of bus 0 ends in add's duplicate exception.
	add(root, 0, std::make_unique<function>(self));
	populate(root, devices);
}

void
host::populate(segment &seg, const std::vector<function_desc> &devices)
{
	for (const function_desc &d : devices) {
		if (d.slot > 31 || d.function > 7)
			throw std::invalid_argument("pci: slot or function number out of range");
		// A USB kind takes precedence over the doorbell flag. The USB models keep a pointer to the
		// host's time member, so a clock installed later through set_time reaches them too.
		std::unique_ptr<function> fn = d.usb.kind != usb_kind::none ? make_usb_controller(d, &time)
					       : d.doorbell ? std::make_unique<doorbell_function>(d)
							    : std::make_unique<function>(d);
		// Slot 3, function 1 packs to 0x19. The range check above keeps the result within one
		// byte.
		add(seg, uint8_t(d.slot << 3 | d.function), std::move(fn));
		// add has just appended this function, so back() is the bridge whose child bus is filled
		// here.
		if (d.header_type == 1) {
			seg.entries.back().behind = std::make_unique<segment>();
			populate(*seg.entries.back().behind, d.behind);
		}
	}
}

// Functions of one slot beyond function 0 make it a multifunction device.
void
host::add(segment &seg, uint8_t devfn, std::unique_ptr<function> fn)
{
	for (entry &e : seg.entries) {
		if (e.devfn == devfn)
			throw std::invalid_argument("pci: two functions at one address");
		// The function already present and the new one are both marked, so the order of the
		// description does not matter: 0x18 and 0x19 both shift down to slot 3.
		if (e.devfn >> 3 == devfn >> 3) {
			e.fn->set_multifunction();
			fn->set_multifunction();
		}
	}
	// The callback captures this, so the host must stay at one address for as long as its
	// functions can report interrupt changes.
	fn->on_interrupt_change = [this] { update_interrupts(); };
	seg.entries.push_back(entry{devfn, std::move(fn), nullptr});
}

// Bus 0 is the root; any other bus is reached through the bridge whose range holds it.
function *
host::find(unsigned bus, unsigned devfn)
{
	segment *seg = &root;
	unsigned number = 0;
	// Each pass handles one bus, with number holding its bus number. For bus 2 behind nested
	// bridges with ranges 1..2 and 2..2, number goes 0, 1, 2. When no function matches and no
	// bridge leads on, next stays null and the search ends.
	while (seg) {
		segment *next = nullptr;
		for (entry &e : seg->entries) {
			if (bus == number && e.devfn == devfn)
				return e.fn.get();
			// Requiring a secondary number above the current one makes the numbers rise on the way
			// down and keeps an unnumbered bridge (secondary 0) from being entered.
			if (bus != number && e.behind && e.fn->secondary_bus() > number &&
			    bus >= e.fn->secondary_bus() && bus <= e.fn->subordinate_bus()) {
				next = e.behind.get();
				number = e.fn->secondary_bus();
				break;
			}
		}
		seg = next;
	}
	return nullptr;
}

uint32_t
host::config_read(unsigned bus, unsigned devfn, uint32_t offset, unsigned size)
{
	function *fn = find(bus, devfn);
	return fn ? fn->identify(offset, size) : all_ones(size);
}

void
host::config_write(unsigned bus, unsigned devfn, uint32_t offset, uint32_t value, unsigned size)
{
	function *fn = find(bus, devfn);
	if (!fn)
		return;
	// Bit 0x40 of bridge control is the secondary bus reset. Its state is sampled before the write
	// so that the check below acts on the 0 to 1 change; writing 1 again while it is held resets
	// nothing.
	bool was_held = fn->is_bridge() && (fn->config_read(reg::bridge_control, 2) & 0x40);
	fn->config_write(offset, value, size);
	static const char *const kinds[] = {nullptr, "function level reset",
					    "advanced features function level reset",
					    "power management reset (D3hot to D0)"};
	// The write may have asked for a reset of the function itself. The request is taken after the
	// write has landed, and its value indexes kinds, which must stay in the order of reset_kind.
	if (function::reset_kind k = fn->take_reset_request(); k != function::reset_kind::none) {
		std::fprintf(stderr, "pci: %02x:%02x.%u %s\n", bus, devfn >> 3, devfn & 7,
			     kinds[unsigned(k)]);
		fn->reset();
	}
	if (fn->is_bridge() && !was_held && (fn->config_read(reg::bridge_control, 2) & 0x40)) {
		std::fprintf(stderr, "pci: %02x:%02x.%u secondary bus reset\n", bus, devfn >> 3,
			     devfn & 7);
		if (segment *behind = segment_behind(root, fn))
			reset_segment(*behind);
	}
}

host::segment *
host::segment_behind(segment &seg, const function *bridge)
{
	// The search follows the tree and not the bus numbers, so it finds the bus of a bridge the
	// system has not numbered yet.
	for (entry &e : seg.entries) {
		if (e.fn.get() == bridge)
			return e.behind.get();
		if (e.behind)
			if (segment *s = segment_behind(*e.behind, bridge))
				return s;
	}
	return nullptr;
}

// Every function on the bus and on the buses behind its bridges.
void
host::reset_segment(segment &seg)
{
	for (entry &e : seg.entries) {
		e.fn->reset();
		if (e.behind)
			reset_segment(*e.behind);
	}
	// A reset may have dropped interrupts. Nested calls repeat this step, but update_interrupts
	// passes on changed levels only.
	update_interrupts();
}

void
host::report_segment(std::FILE *out, const segment &seg, unsigned bus) const
{
	// Unlike dump, this also visits functions behind an unnumbered bridge; they are printed with
	// bus 00.
	for (const entry &e : seg.entries) {
		char where[16];
		std::snprintf(where, sizeof where, "%02x:%02x.%u", bus, e.devfn >> 3, e.devfn & 7);
		e.fn->final_report(out, where);
		if (e.behind)
			report_segment(out, *e.behind, e.fn->secondary_bus());
	}
}

void
host::final_report(std::FILE *out) const
{
	report_segment(out, root, 0);
}

void
host::collect(const segment &seg, unsigned bus, std::vector<located> &out) const
{
	for (const entry &e : seg.entries) {
		out.push_back(located{bus, e.devfn, e.fn.get()});
		if (e.behind && e.fn->secondary_bus())
			collect(*e.behind, e.fn->secondary_bus(), out);
	}
}

// Only buses the system numbered are reachable; functions behind an unnumbered bridge
// are left out, as they are from any scan.
void
host::dump(std::FILE *out) const
{
	std::vector<located> all;
	collect(root, 0, all);
	// collect walks depth first in the order of the description, so sorting is what gives bus
	// order.
	std::sort(all.begin(), all.end(), [](const located &a, const located &b) {
		return a.bus != b.bus ? a.bus < b.bus : a.devfn < b.devfn;
	});
	for (const located &l : all) {
		std::fprintf(out, "%02x:%02x.%u\n", l.bus, l.devfn >> 3, l.devfn & 7);
		for (uint32_t row = 0; row < reg::space_size; row += 16) {
			std::fprintf(out, "%02x:", row);
			for (uint32_t i = 0; i < 16; i++)
				std::fprintf(out, " %02x", l.fn->config_read(row + i, 1));
			std::fprintf(out, "\n");
		}
		std::fprintf(out, "\n");
	}
}

// One line per configuration cycle: bus:slot.function, register offset, size, value and
// the board's time.
void
host::report(const char *what, uint32_t offset, unsigned size, uint32_t value) const
{
	if (!trace_out)
		return;
	// Address 0x80001904 prints as 00:03.1, as its devfn byte is 0x19.
	unsigned devfn = (address >> 8) & 0xff;
	std::fprintf(trace_out, "pci: %s %02x:%02x.%u +0x%03x/%u %s 0x%0*x @%llu\n", what,
		     (address >> 16) & 0xff, devfn >> 3, devfn & 7, offset, size,
		     *what == 'r' ? "->" : "<-", int(2 * size), value,
		     static_cast<unsigned long long>(trace_clock ? trace_clock() : 0));
}

uint32_t
host::data_read(uint32_t offset, unsigned size)
{
	if (!(address & address_enable))
		return all_ones(size);
	// The address register selects the double word and the offset in the data window selects the
	// byte lane: address 0x80001904 with offset 2 reaches register 6.
	uint32_t reg = (address & 0xfc) | (offset & 3);
	uint32_t v = config_read((address >> 16) & 0xff, (address >> 8) & 0xff, reg, size);
	report("read", reg, size, v);
	return v;
}

void
host::data_write(uint32_t offset, uint32_t value, unsigned size)
{
	if (!(address & address_enable))
		return;
	uint32_t reg = (address & 0xfc) | (offset & 3);
	// Traced before the write is carried out, so a reset message caused by it comes after the
	// trace line when both go to stderr.
	report("write", reg, size, value);
	config_write((address >> 16) & 0xff, (address >> 8) & 0xff, reg, value, size);
}

function *
host::route_in(segment &seg, bool io, uint32_t addr, unsigned &bar, uint32_t &offset)
{
	for (entry &e : seg.entries) {
		if (e.fn->claims(io, addr, bar, offset))
			return e.fn.get();
		// The first bridge that forwards the address decides the outcome: if nothing behind it
		// claims the access, later functions on this bus are not tried.
		if (e.behind && e.fn->forwards(io, addr))
			return route_in(*e.behind, io, addr, bar, offset);
	}
	return nullptr;
}

function *
host::route(bool io, uint32_t addr, unsigned &bar, uint32_t &offset)
{
	return route_in(root, io, addr, bar, offset);
}

uint32_t
host::window_read(bool io, uint32_t addr, unsigned size)
{
	unsigned bar;
	uint32_t offset;
	// bar and offset are left unset here and may be used only when a function is returned.
	function *fn = route(io, addr, bar, offset);
	return fn ? fn->region_read(bar, offset, size) : all_ones(size);
}

void
host::window_write(bool io, uint32_t addr, uint32_t value, unsigned size)
{
	unsigned bar;
	uint32_t offset;
	if (function *fn = route(io, addr, bar, offset))
		fn->region_write(bar, offset, value, size);
}

int
host::line_of_pin(unsigned pin)
{
	switch (pin) {
	case 1:
		return 14;
	case 2:
		return 13;
	case 3:
		return 12;
	default:
		return -1;
	}
}

// A bridge turns pin p of the device in slot d behind it into its own pin (p + d) mod 4;
// rotation carries the sum of those slots down the tree.
void
host::collect_pins(const segment &seg, bool at_root, unsigned rotation, bool (&pins)[4]) const
{
	for (const entry &e : seg.entries) {
		// Devices on bus 0 use their pins unrotated. With a bridge in slot 1 of a secondary bus
		// and a device in slot 2 behind it, turn is 3, so the device's pin 1 arrives as pin 4.
		unsigned turn = rotation + (at_root ? 0 : unsigned(e.devfn >> 3));
		if (e.fn->interrupt_asserted())
			pins[(e.fn->interrupt_pin() - 1 + turn) % 4] = true;
		if (e.behind)
			collect_pins(*e.behind, false, turn, pins);
	}
}

// The pins are shared level-triggered lines: high while any function drives them.
void
host::update_interrupts()
{
	// All pins are computed afresh, because one function letting go must not lower a pin that
	// another still holds.
	bool pins[4] = {};
	collect_pins(root, true, 0, pins);
	for (unsigned i = 0; i < 4; i++) {
		if (pins[i] == levels[i])
			continue;
		levels[i] = pins[i];
		int line = line_of_pin(i + 1);
		if (line >= 0 && drive)
			drive(unsigned(line), pins[i]);
	}
}

uint32_t
host::port::read(uint32_t offset, unsigned size)
{
	switch (which) {
	case kind::address:
		return lane_read(owner.address, offset, size);
	case kind::data:
		return owner.data_read(offset, size);
	case kind::io:
		// The base is added back because PCI addresses equal physical ones: offset 0x100 in this
		// window is I/O address 0x12600100.
		return owner.window_read(true, io_window_base + offset, size);
	case kind::memory:
		return owner.window_read(false, memory_window_base + offset, size);
	}
	return 0;
}

void
host::port::write(uint32_t offset, uint32_t value, unsigned size)
{
	switch (which) {
	case kind::address:
		owner.address = lane_merge(owner.address, offset, value, size) & address_bits;
		break;
	case kind::data:
		owner.data_write(offset, value, size);
		break;
	case kind::io:
		owner.window_write(true, io_window_base + offset, value, size);
		break;
	case kind::memory:
		owner.window_write(false, memory_window_base + offset, value, size);
		break;
	}
}

} // namespace board::pci
