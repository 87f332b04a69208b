// The PCI host bridge: configuration cycles through the address/data registers, BAR sizing,
// bridges and their bus numbers and windows, and the interrupt wiring.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "board.h"
#include "pci/fixtures.h"
#include "pci/host.h"

using namespace board;
using namespace board::pci;

namespace {

constexpr uint32_t cfg_addr(unsigned bus, unsigned dev, unsigned fn, uint32_t reg)
{
	return 0x80000000u | bus << 16 | dev << 11 | fn << 8 | (reg & 0xfc);
}

// A bus built from a description, reached the way the kernel reaches it: through the
// address and data registers.
struct pci_fixture : ::testing::Test {
	std::vector<std::pair<unsigned, bool>> edges;

	std::unique_ptr<host> make(const std::vector<function_desc> &devices)
	{
		return std::make_unique<host>(
			devices, [this](unsigned line, bool level) { edges.push_back({line, level}); });
	}

	static uint32_t read(host &h, unsigned bus, unsigned dev, unsigned fn, uint32_t reg,
			     unsigned size = 4)
	{
		h.config_address().write(0, cfg_addr(bus, dev, fn, reg), 4);
		return h.config_data().read(reg & 3, size);
	}
	static void write(host &h, unsigned bus, unsigned dev, unsigned fn, uint32_t reg,
			  uint32_t value, unsigned size = 4)
	{
		h.config_address().write(0, cfg_addr(bus, dev, fn, reg), 4);
		h.config_data().write(reg & 3, value, size);
	}
};

function_desc
plain(uint8_t slot, uint8_t fn, uint16_t device_id, std::vector<bar_desc> bars = {})
{
	function_desc d;
	d.slot = slot;
	d.function = fn;
	d.vendor_id = 0x1af4;
	d.device_id = device_id;
	d.class_code = 0x020000;
	d.bars = std::move(bars);
	return d;
}

function_desc
bridge(uint8_t slot, std::vector<function_desc> behind)
{
	function_desc d = plain(slot, 0, 0x0001);
	d.class_code = 0x060400;
	d.header_type = 1;
	d.behind = std::move(behind);
	return d;
}

TEST_F(pci_fixture, host_bridge_identifies_itself_at_bus_0_device_0)
{
	auto h = make(real_board_devices());
	EXPECT_EQ(read(*h, 0, 0, 0, 0x00), 0x86881317u);
	EXPECT_EQ(read(*h, 0, 0, 0, 0x08) >> 8, 0x060000u);	// class: host bridge
	EXPECT_EQ(read(*h, 0, 0, 0, 0x0e, 1), 0u);		// header type 0, one function
	EXPECT_EQ(read(*h, 0, 0, 0, 0x10), 0u);			// no BARs
	EXPECT_EQ(read(*h, 0, 0, 0, 0x02, 2), 0x8688u);

	// What the kernel's fix-up writes sticks where the registers hold it.
	write(*h, 0, 0, 0, 0x04, 7);
	write(*h, 0, 0, 0, 0x0c, 4, 1);
	EXPECT_EQ(read(*h, 0, 0, 0, 0x04) & 0xffff, 7u);
	EXPECT_EQ(read(*h, 0, 0, 0, 0x0c, 1), 4u);
}

TEST_F(pci_fixture, the_real_board_has_only_the_host_bridge_and_the_machine_maps_it)
{
	machine m{machine_config{}};
	uint32_t v = 0;
	ASSERT_TRUE(m.memory.write(0x12200000, cfg_addr(0, 0, 0, 0), 4));
	ASSERT_TRUE(m.memory.read(0x12400000, 4, v));
	EXPECT_EQ(v, 0x86881317u);
	for (unsigned dev = 1; dev < 32; dev++) {
		ASSERT_TRUE(m.memory.write(0x12200000, cfg_addr(0, dev, 0, 0), 4));
		ASSERT_TRUE(m.memory.read(0x12400000, 4, v));
		EXPECT_EQ(v, 0xffffffffu) << dev;
	}
	// Nothing decodes in the windows: master aborts read all ones.
	ASSERT_TRUE(m.memory.read(0x16000000, 4, v));
	EXPECT_EQ(v, 0xffffffffu);
	ASSERT_TRUE(m.memory.read(0x127ffffc, 2, v));
	EXPECT_EQ(v, 0xffffu);
}

TEST_F(pci_fixture, absent_functions_and_disabled_cycles_read_all_ones)
{
	auto h = make({plain(1, 0, 0x10)});
	struct {
		unsigned bus, dev, fn, size;
	} cases[] = {{0, 2, 0, 4}, {0, 1, 1, 4}, {0, 0, 7, 2}, {1, 0, 0, 4}, {255, 31, 7, 1}};
	for (auto c : cases)
		EXPECT_EQ(read(*h, c.bus, c.dev, c.fn, 0, c.size),
			  c.size == 4 ? 0xffffffffu : (1u << (8 * c.size)) - 1)
			<< c.bus << ":" << c.dev << "." << c.fn;
	write(*h, 0, 2, 0, 0x04, 7);	// dropped, harmlessly

	// With the enable bit clear the data register selects nothing.
	h->config_address().write(0, cfg_addr(0, 1, 0, 0) & 0x7fffffff, 4);
	EXPECT_EQ(h->config_data().read(0, 4), 0xffffffffu);
	h->config_data().write(0, 0, 4);
	EXPECT_EQ(read(*h, 0, 1, 0, 0), 0x00101af4u);
}

TEST_F(pci_fixture, address_register_keeps_only_its_fields_and_data_lanes_are_narrow)
{
	auto h = make({plain(1, 0, 0x10)});
	h->config_address().write(0, 0xffffffff, 4);
	EXPECT_EQ(h->config_address().read(0, 4), 0x80fffffcu);
	EXPECT_EQ(h->config_address().read(2, 2), 0x80ffu);

	h->config_address().write(0, cfg_addr(0, 1, 0, 0x04), 4);
	EXPECT_EQ(h->config_data().read(2, 2), 0u);	// status
	h->config_data().write(0, 0x0006, 2);		// command: memory, master
	h->config_data().write(2, 0xffff, 2);		// status: write ones to clear
	EXPECT_EQ(h->config_data().read(0, 4), 0x00000006u);
	h->config_address().write(0, cfg_addr(0, 1, 0, 0x3c), 4);
	h->config_data().write(0, 0x0e, 1);		// interrupt line
	h->config_data().write(1, 0x04, 1);		// interrupt pin: read-only
	EXPECT_EQ(h->config_data().read(0, 4), 0x0000000eu);
}

TEST_F(pci_fixture, offsets_from_256_alias_the_first_256_bytes)
{
	function fn(plain(0, 0, 0x10, {{bar_kind::memory32, 0x1000}}));
	for (uint32_t off : {0x000u, 0x008u, 0x010u, 0x03cu, 0x0fcu})
		for (uint32_t alias : {0x100u, 0x200u, 0xf00u})
			EXPECT_EQ(fn.config_read(off + alias, 4), fn.config_read(off, 4)) << off + alias;
	fn.config_write(0x13c, 0x0b, 1);
	EXPECT_EQ(fn.config_read(0x3c, 1), 0x0bu);

	// The address register has no room for them: the extended bits read as 0.
	auto h = make({plain(1, 0, 0x10)});
	h->config_address().write(0, cfg_addr(0, 1, 0, 0) | 0x0f000000, 4);
	EXPECT_EQ(h->config_data().read(0, 4), 0x00101af4u);
}

// Writing all ones and reading back gives the size in the address bits and the type in the
// low bits; the original value restores.
TEST_F(pci_fixture, bars_size_by_writing_all_ones)
{
	struct {
		bar_kind kind;
		uint64_t size;
		uint32_t low, high;	// read back after all ones
	} cases[] = {
		{bar_kind::memory32, 0x100000, 0xfff00000, 0},
		{bar_kind::memory32, 16, 0xfffffff0, 0},
		{bar_kind::memory32_prefetch, 0x10000, 0xffff0008, 0},
		{bar_kind::io, 256, 0xffffff01, 0},
		{bar_kind::io, 4, 0xfffffffd, 0},
		{bar_kind::memory64, 0x4000, 0xffffc004, 0xffffffff},
		{bar_kind::memory64_prefetch, 1ull << 33, 0x0000000c, 0xfffffffe},
	};
	for (auto c : cases) {
		function_desc d = plain(1, 0, 0x10, {{c.kind, c.size}, {bar_kind::io, 32}});
		auto h = make({d});
		SCOPED_TRACE(c.size);
		uint32_t original = read(*h, 0, 1, 0, 0x10);
		write(*h, 0, 1, 0, 0x10, 0xffffffff);
		EXPECT_EQ(read(*h, 0, 1, 0, 0x10), c.low);
		bool wide = c.kind == bar_kind::memory64 || c.kind == bar_kind::memory64_prefetch;
		uint32_t next = wide ? 0x18 : 0x14;
		if (wide) {
			write(*h, 0, 1, 0, 0x14, 0xffffffff);
			EXPECT_EQ(read(*h, 0, 1, 0, 0x14), c.high);
		}
		// The second BAR sits in the register after the first one's.
		write(*h, 0, 1, 0, next, 0xffffffff);
		EXPECT_EQ(read(*h, 0, 1, 0, next), 0xffffffe1u);
		write(*h, 0, 1, 0, next + 4, 0xffffffff);
		EXPECT_EQ(read(*h, 0, 1, 0, next + 4), 0u);	// unused register
		write(*h, 0, 1, 0, 0x10, original);
		EXPECT_EQ(read(*h, 0, 1, 0, 0x10), original);
	}
}

TEST_F(pci_fixture, descriptions_that_cannot_be_hardware_are_refused)
{
	EXPECT_THROW(make({plain(1, 0, 1, {{bar_kind::memory32, 0x3000}})}), std::invalid_argument);
	EXPECT_THROW(make({plain(1, 0, 1, {{bar_kind::memory32, 8}})}), std::invalid_argument);
	EXPECT_THROW(make({plain(1, 0, 1, std::vector<bar_desc>(7, {bar_kind::io, 4}))}),
		     std::invalid_argument);
	EXPECT_THROW(make({plain(0, 0, 1)}), std::invalid_argument);	// the host bridge's
	EXPECT_THROW(make({plain(3, 0, 1), plain(3, 0, 2)}), std::invalid_argument);
	function_desc b = bridge(2, {});
	b.bars = {{bar_kind::memory64, 16}, {bar_kind::io, 4}};
	EXPECT_THROW(make({b}), std::invalid_argument);
}

// A bridge in slot 2 with a device behind it, and a two-function device in slot 3.
struct pci_topology : pci_fixture {
	std::unique_ptr<host> h;

	void SetUp() override
	{
		function_desc nic = plain(0, 0, 0x20, {{bar_kind::memory32, 0x1000},
						       {bar_kind::io, 128}});
		nic.capabilities = {{0x01, {0x03, 0x00, 0x00, 0x00, 0x00, 0x00}},
				    {0x05, {0x80, 0x00}}};
		nic.interrupt_pin = 1;
		function_desc f0 = plain(3, 0, 0x30), f1 = plain(3, 1, 0x31);
		f0.interrupt_pin = 1;
		f1.interrupt_pin = 2;
		function_desc wired_d = plain(4, 0, 0x40);
		wired_d.interrupt_pin = 4;
		h = make({bridge(2, {nic}), f0, f1, wired_d});
	}

	// Depth-first enumeration as the kernel does it: scan a bus, number each bridge on
	// it with the next bus number, scan behind, then close its subordinate number.
	unsigned scan(unsigned bus, unsigned next, std::vector<std::tuple<unsigned, unsigned, uint32_t>> &found)
	{
		for (unsigned dev = 0; dev < 32; dev++) {
			for (unsigned fn = 0; fn < 8; fn++) {
				uint32_t id = read(*h, bus, dev, fn, 0);
				if (id == 0xffffffffu) {
					if (fn == 0)
						break;
					continue;
				}
				found.push_back({bus, dev << 3 | fn, id});
				uint32_t type = read(*h, bus, dev, fn, 0x0e, 1);
				if ((type & 0x7f) == 1) {
					unsigned secondary = next++;
					write(*h, bus, dev, fn, 0x18, 0xff << 16 | secondary << 8 | bus);
					next = scan(secondary, next, found);
					write(*h, bus, dev, fn, 0x1a, next - 1, 1);
				}
				if (fn == 0 && !(type & 0x80))
					break;
			}
		}
		return next;
	}
};

TEST_F(pci_topology, depth_first_walk_finds_the_bridge_and_the_device_behind_it)
{
	EXPECT_EQ(read(*h, 1, 0, 0, 0), 0xffffffffu);	// bridge not yet numbered
	std::vector<std::tuple<unsigned, unsigned, uint32_t>> found;
	EXPECT_EQ(scan(0, 1, found), 2u);
	std::vector<std::tuple<unsigned, unsigned, uint32_t>> expected = {
		{0, 0x00, 0x86881317}, {0, 0x10, 0x00011af4}, {1, 0x00, 0x00201af4},
		{0, 0x18, 0x00301af4}, {0, 0x19, 0x00311af4}, {0, 0x20, 0x00401af4}};
	EXPECT_EQ(found, expected);
	EXPECT_EQ(read(*h, 0, 2, 0, 0x18), 0x00010100u);
	EXPECT_EQ(read(*h, 0, 2, 0, 0x08) >> 8, 0x060400u);
	EXPECT_EQ(read(*h, 0, 3, 1, 0x0e, 1), 0x80u);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x0e, 1), 0xffu);	// nothing in slot 1
	EXPECT_EQ(read(*h, 2, 0, 0, 0), 0xffffffffu);	// beyond the subordinate bus

	// The capability list of the device behind the bridge.
	ASSERT_TRUE(read(*h, 1, 0, 0, 0x06, 2) & 0x10);
	std::vector<std::pair<uint32_t, uint32_t>> caps;
	for (uint32_t pos = read(*h, 1, 0, 0, 0x34, 1); pos >= 0x40 && caps.size() < 48;
	     pos = read(*h, 1, 0, 0, pos + 1, 1) & 0xfc)
		caps.push_back({pos, read(*h, 1, 0, 0, pos, 1)});
	EXPECT_EQ(caps, (std::vector<std::pair<uint32_t, uint32_t>>{{0x40, 0x01}, {0x48, 0x05}}));
	EXPECT_EQ(read(*h, 1, 0, 0, 0x42, 2), 0x0003u);
	EXPECT_FALSE(read(*h, 0, 3, 0, 0x06, 2) & 0x10);	// no list: status bit clear
}

TEST_F(pci_topology, bridge_windows_hold_their_address_bits)
{
	write(*h, 0, 2, 0, 0x1c, 0xffff, 2);
	EXPECT_EQ(read(*h, 0, 2, 0, 0x1c, 2), 0xf1f1u);	// 32-bit I/O decode
	write(*h, 0, 2, 0, 0x20, 0xffffffff);
	EXPECT_EQ(read(*h, 0, 2, 0, 0x20), 0xfff0fff0u);
	write(*h, 0, 2, 0, 0x24, 0xffffffff);
	EXPECT_EQ(read(*h, 0, 2, 0, 0x24), 0xfff0fff0u);
	write(*h, 0, 2, 0, 0x28, 0xffffffff);
	EXPECT_EQ(read(*h, 0, 2, 0, 0x28), 0u);		// 32-bit prefetchable window
	write(*h, 0, 2, 0, 0x30, 0xffffffff);
	EXPECT_EQ(read(*h, 0, 2, 0, 0x30), 0xffffffffu);
	write(*h, 0, 2, 0, 0x10, 0xffffffff);
	EXPECT_EQ(read(*h, 0, 2, 0, 0x10), 0u);		// no BARs on this bridge
}

TEST_F(pci_topology, window_accesses_reach_only_enabled_bars_inside_open_bridges)
{
	std::vector<std::tuple<unsigned, unsigned, uint32_t>> found;
	scan(0, 1, found);
	write(*h, 1, 0, 0, 0x10, 0x16101000);
	write(*h, 1, 0, 0, 0x14, 0x12601080);
	write(*h, 1, 0, 0, 0x04, 3);
	auto mem = [&] { return h->memory_window().read(0x00101ffc, 4); };
	auto io = [&] { return h->io_window().read(0x000010fe, 2); };
	EXPECT_EQ(mem(), 0xffffffffu);		// the bridge forwards nothing yet
	write(*h, 0, 2, 0, 0x20, 0x16101610);	// memory window 0x16100000-0x161fffff
	write(*h, 0, 2, 0, 0x1c, 0x1111, 2);	// I/O window 0x12601000-0x12601fff
	write(*h, 0, 2, 0, 0x30, 0x12601260);
	EXPECT_EQ(mem(), 0xffffffffu);		// its decoding is still off
	write(*h, 0, 2, 0, 0x04, 3);
	EXPECT_EQ(mem(), 0u);
	EXPECT_EQ(io(), 0u);
	EXPECT_EQ(h->memory_window().read(0x00102000, 4), 0xffffffffu);	// past the BAR
	EXPECT_EQ(h->io_window().read(0x00001100, 1), 0xffu);
	write(*h, 1, 0, 0, 0x04, 2);		// the device turns I/O decoding off
	EXPECT_EQ(io(), 0xffffu);
	h->memory_window().write(0x00101000, 0x12345678, 4);	// a no-op region
	EXPECT_EQ(mem(), 0u);
}

TEST_F(pci_topology, interrupt_pins_reach_board_lines_14_13_12_after_the_swizzle)
{
	function *f0 = h->find(0, 0x18), *f1 = h->find(0, 0x19), *d = h->find(0, 0x20);
	ASSERT_TRUE(f0 && f1 && d);
	f0->set_interrupt(true);	// INTA
	f1->set_interrupt(true);	// INTB
	d->set_interrupt(true);		// INTD: not wired
	EXPECT_EQ(edges, (std::vector<std::pair<unsigned, bool>>{{14, true}, {13, true}}));
	EXPECT_TRUE(read(*h, 0, 3, 0, 0x06, 2) & 0x08);	// interrupt status

	// INTA of slot 0 behind the bridge comes out of the bridge as INTA: shared with f0.
	std::vector<std::tuple<unsigned, unsigned, uint32_t>> found;
	scan(0, 1, found);
	function *nic = h->find(1, 0);
	ASSERT_TRUE(nic);
	edges.clear();
	nic->set_interrupt(true);
	f0->set_interrupt(false);
	EXPECT_TRUE(edges.empty());	// still driven by the device behind the bridge
	write(*h, 1, 0, 0, 0x04, 0x400);	// INTx disable
	EXPECT_EQ(edges, (std::vector<std::pair<unsigned, bool>>{{14, false}}));
	write(*h, 1, 0, 0, 0x04, 0);
	f1->set_interrupt(false);
	EXPECT_EQ(edges, (std::vector<std::pair<unsigned, bool>>{{14, false}, {14, true}, {13, false}}));
	EXPECT_EQ(host::line_of_pin(3), 12);
}

TEST_F(pci_fixture, a_device_in_slot_1_behind_a_bridge_swizzles_inta_to_intb)
{
	function_desc behind = plain(1, 0, 0x21);
	behind.interrupt_pin = 1;
	auto h = make({bridge(5, {behind})});
	write(*h, 0, 5, 0, 0x18, 0x00010100);
	function *fn = h->find(1, 0x08);
	ASSERT_TRUE(fn);
	fn->set_interrupt(true);
	EXPECT_EQ(edges, (std::vector<std::pair<unsigned, bool>>{{13, true}}));
}

// The named fixtures behind --pci-fixture.
TEST_F(pci_fixture, fixture_names_select_descriptions_and_unknown_names_are_refused)
{
	std::vector<function_desc> d;
	for (const char *name : {"none", "card", "bridge", "wide", "faulty", "rom", "badrom",
				 "pcie", "pm", "pm-refuse", "lone", "pcie,pm,lone,wide"})
		EXPECT_TRUE(fixture_devices(name, d)) << name;
	EXPECT_EQ(d.size(), 3u + 1 + 1 + 3);
	EXPECT_FALSE(fixture_devices("cards", d));
	EXPECT_FALSE(fixture_devices("card,", d));
	EXPECT_EQ(fixture_names(),
		  "none, card, bridge, wide, faulty, rom, badrom, pcie, pm, pm-refuse, lone, usb, "
		  "usb-stuck, quirk-ids");
	ASSERT_TRUE(fixture_devices("card,rom", d));
	EXPECT_THROW(make(d), std::invalid_argument);	// both in slot 1
	ASSERT_TRUE(fixture_devices("wide", d));
	auto h = make(d);
	for (unsigned fn : {0u, 1u, 3u})
		EXPECT_EQ(read(*h, 0, 3, fn, 0x0c) >> 16 & 0xff, 0x80u) << fn;	// multifunction
	EXPECT_EQ(read(*h, 0, 3, 2, 0), 0xffffffffu);
	write(*h, 0, 3, 0, 0x18, 0xffffffff);
	write(*h, 0, 3, 0, 0x1c, 0xffffffff);
	EXPECT_EQ(read(*h, 0, 3, 0, 0x18), 0x0000000cu);	// 8 GiB: no low address bits
	EXPECT_EQ(read(*h, 0, 3, 0, 0x1c), 0xfffffffeu);
}

// The ROM register sizes a 64 KiB window that answers only with its enable bit and memory
// decoding on; the VPD flag flips on the second read of the address word after a read or a
// write starts, and never on the "badrom" card.
TEST_F(pci_fixture, the_rom_card_decodes_its_rom_and_answers_vpd_after_polls)
{
	std::vector<function_desc> d;
	ASSERT_TRUE(fixture_devices("rom", d));
	auto h = make(d);
	write(*h, 0, 1, 0, 0x30, 0xffffffff);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x30), 0xffff0001u);
	write(*h, 0, 1, 0, 0x30, 0x16100000);
	write(*h, 0, 1, 0, 0x04, 0x2);
	EXPECT_EQ(h->memory_window().read(0x100000, 2), 0xffffu);	// the decoder is off
	write(*h, 0, 1, 0, 0x30, 0x16100001);
	EXPECT_EQ(h->memory_window().read(0x100000, 2), 0xaa55u);
	EXPECT_EQ(h->memory_window().read(0x100000 + 16 * 1024, 1), 0x55u);	// the second image
	EXPECT_EQ(read(*h, 0, 1, 0, 0x48) & 0xff, 0x03u);	// VPD after power management
	write(*h, 0, 1, 0, 0x4a, 0x0004, 2);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x4a, 2), 0x0004u);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x4a, 2), 0x8004u);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x4c), 0x6f6c6d65u);	// "emlo" of the identifier string
	write(*h, 0, 1, 0, 0x4c, 0x44434241);
	write(*h, 0, 1, 0, 0x4a, 0x8100, 2);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x4a, 2), 0x8100u);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x4a, 2), 0x0100u);
	write(*h, 0, 1, 0, 0x4a, 0x0100, 2);
	read(*h, 0, 1, 0, 0x4a, 2);
	read(*h, 0, 1, 0, 0x4a, 2);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x4c), 0x44434241u);
	ASSERT_TRUE(fixture_devices("badrom", d));
	auto bad = make(d);
	write(*bad, 0, 1, 0, 0x4a, 0x0000, 2);
	for (int i = 0; i < 100; i++)
		read(*bad, 0, 1, 0, 0x4a, 2);
	EXPECT_EQ(read(*bad, 0, 1, 0, 0x4a, 2), 0x0000u);
}

TEST_F(pci_fixture, the_card_doorbell_drives_inta_and_bar_1_stores)
{
	std::vector<function_desc> d;
	ASSERT_TRUE(fixture_devices("card", d));
	auto h = make(d);
	EXPECT_EQ(read(*h, 0, 1, 0, 0), 0x7e571317u);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x34) & 0xff, 0x40u);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x40) & 0xff, 0x01u);	// power management
	write(*h, 0, 1, 0, 0x10, 0x16000000);
	write(*h, 0, 1, 0, 0x14, 0x12600100);
	write(*h, 0, 1, 0, 0x04, 0x3);
	h->memory_window().write(0x100, 0xdeadbeef, 4);
	EXPECT_EQ(h->memory_window().read(0x100, 4), 0xdeadbeefu);
	h->io_window().write(0x104, 0x5a, 1);
	EXPECT_EQ(h->io_window().read(0x104, 1), 0x5au);
	h->memory_window().write(0, 1, 4);
	EXPECT_EQ(h->memory_window().read(0, 4), 1u);
	h->memory_window().write(0, 0, 4);
	EXPECT_EQ(edges, (std::vector<std::pair<unsigned, bool>>{{14, true}, {14, false}}));
}

// The card lists D1 and D2 and keeps each state written, its BAR too; only D3hot to D0
// returns it to power-on.
TEST_F(pci_fixture, the_card_keeps_the_power_states_it_lists)
{
	std::vector<function_desc> d;
	ASSERT_TRUE(fixture_devices("card", d));
	auto h = make(d);
	ASSERT_EQ(read(*h, 0, 1, 0, 0x40) >> 16 & 0x0600, 0x0600u);	// D1 and D2 listed
	write(*h, 0, 1, 0, 0x10, 0x16000000);
	for (uint32_t state : {1u, 2u, 0u, 2u, 1u, 3u}) {
		write(*h, 0, 1, 0, 0x44, state, 2);
		EXPECT_EQ(read(*h, 0, 1, 0, 0x44) & 3, state);
		EXPECT_EQ(read(*h, 0, 1, 0, 0x10), 0x16000000u) << "in D" << state;
	}
	write(*h, 0, 1, 0, 0x44, 0, 2);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x44) & 3, 0u);
	EXPECT_EQ(read(*h, 0, 1, 0, 0x10), 0u);
}

TEST_F(pci_fixture, faulty_functions_retry_loop_and_carry_odd_headers)
{
	std::vector<function_desc> d;
	ASSERT_TRUE(fixture_devices("faulty", d));
	auto h = make(d);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(read(*h, 0, 4, 0, 0) & 0xffff, 0x0001u);
	EXPECT_EQ(read(*h, 0, 4, 0, 0) & 0xffff, 0x1317u);
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(read(*h, 0, 5, 0, 0) & 0xffff, 0x0001u);
	EXPECT_EQ(read(*h, 0, 6, 0, 0x0c) >> 16 & 0x7f, 3u);
	EXPECT_EQ(read(*h, 0, 7, 0, 0x08) >> 8, 0x060400u);
	uint32_t first = read(*h, 0, 8, 0, 0x34) & 0xff;
	uint32_t second = read(*h, 0, 8, 0, first) >> 8 & 0xff;
	EXPECT_EQ(read(*h, 0, 8, 0, second) >> 8 & 0xff, first);	// back to the start
}

} // namespace

// What each reset signal does: the function (or everything behind the bridge) is back at
// its power-on state, the BAR and command cleared; a held pending bit stays set.
TEST_F(pci_fixture, reset_signals_return_functions_to_power_on)
{
	std::vector<function_desc> d;
	ASSERT_TRUE(fixture_devices("pcie,pm,lone", d));
	auto h = make(d);
	auto program = [&](unsigned bus, unsigned slot, unsigned fn) {
		write(*h, bus, slot, fn, 0x10, 0x17000000);
		write(*h, bus, slot, fn, 0x04, 0x0002);
	};
	auto is_reset = [&](unsigned bus, unsigned slot, unsigned fn) {
		return read(*h, bus, slot, fn, 0x10) == 0 && (read(*h, bus, slot, fn, 0x04) & 0xffff) == 0;
	};
	// Function-level reset through device control bit 15 (capability at 0x40).
	program(0, 9, 0);
	write(*h, 0, 9, 0, 0x48, 0x2030);
	EXPECT_FALSE(is_reset(0, 9, 0));
	EXPECT_EQ(read(*h, 0, 9, 0, 0x48) & 0xffff, 0x2030u);
	write(*h, 0, 9, 0, 0x48, 0xa030);
	EXPECT_TRUE(is_reset(0, 9, 0));
	EXPECT_EQ(read(*h, 0, 9, 0, 0x48) & 0xffff, 0x2810u);	// power-on device control
	EXPECT_EQ(read(*h, 0, 9, 0, 0x0c) >> 16 & 0x80, 0x80u);	// still multifunction
	// Advanced features: the control byte at capability + 4.
	program(0, 9, 1);
	write(*h, 0, 9, 1, 0x44, 0x01);
	EXPECT_TRUE(is_reset(0, 9, 1));
	// The pending bit of function 2 holds for good, across resets too.
	EXPECT_EQ(read(*h, 0, 9, 2, 0x48) >> 16 & 0x20, 0x20u);
	write(*h, 0, 9, 2, 0x48, 0x8000);
	EXPECT_EQ(read(*h, 0, 9, 2, 0x48) >> 16 & 0x20, 0x20u);
	// Power management: D3hot to D0 without no-soft-reset; D0 to D3hot alone keeps it.
	program(0, 10, 0);
	write(*h, 0, 10, 0, 0x44, 0x0003);
	EXPECT_EQ(read(*h, 0, 10, 0, 0x44) & 3, 3u);
	EXPECT_FALSE(is_reset(0, 10, 0));
	write(*h, 0, 10, 0, 0x44, 0x0000);
	EXPECT_TRUE(is_reset(0, 10, 0));
	// Secondary bus reset: the function behind slot 11's bridge, not the bridge itself.
	write(*h, 0, 11, 0, 0x18, 0x00010100);
	program(1, 0, 0);
	write(*h, 0, 11, 0, 0x3c, 0x00400000);
	EXPECT_TRUE(is_reset(1, 0, 0));
	EXPECT_EQ(read(*h, 0, 11, 0, 0x18) & 0xffffff, 0x010100u);
}

// The refusing card's state bits keep reading D0.
TEST_F(pci_fixture, the_refusing_card_stays_in_d0)
{
	std::vector<function_desc> d;
	ASSERT_TRUE(fixture_devices("pm-refuse", d));
	auto h = make(d);
	write(*h, 0, 10, 0, 0x44, 0x0003);
	EXPECT_EQ(read(*h, 0, 10, 0, 0x44) & 3, 0u);
}
