// The PCI test fixtures (see fixtures.h).
#include "fixtures.h"

namespace board::pci {

namespace {

constexpr uint16_t test_vendor = 0x1317;
constexpr uint16_t test_card_device = 0x7e57;
constexpr uint16_t test_bridge_device = 0x7e50;
constexpr uint16_t test_multi_device = 0x7e58;

// Power-management capability: version 3, D1 and D2 supported, PME from D0; the control
// word reads D0 at power-on.
capability_desc
power_management()
{
	return capability_desc{0x01, {0x03, 0x06, 0x00, 0x00, 0x00, 0x00}};
}

function_desc
card(uint8_t slot, uint8_t pin)
{
	function_desc d;
	d.slot = slot;
	d.vendor_id = test_vendor;
	d.device_id = test_card_device;
	d.class_code = 0xff0000;
	d.revision = 1;
	d.subsystem_vendor_id = test_vendor;
	d.subsystem_id = 0x0001;
	d.interrupt_pin = pin;
	d.bars = {{bar_kind::memory32, 1u << 20}, {bar_kind::io, 256}};
	d.capabilities = {power_management()};
	d.live_power_management = true;
	d.doorbell = true;
	return d;
}

function_desc
bridge(uint8_t slot, std::vector<function_desc> behind)
{
	function_desc d;
	d.slot = slot;
	d.vendor_id = test_vendor;
	d.device_id = test_bridge_device;
	d.class_code = 0x060400;
	d.header_type = 1;
	d.behind = std::move(behind);
	return d;
}

function_desc
plain(uint8_t slot, uint8_t fn, uint32_t class_code, std::vector<bar_desc> bars)
{
	function_desc d;
	d.slot = slot;
	d.function = fn;
	d.vendor_id = test_vendor;
	d.device_id = test_multi_device;
	d.class_code = class_code;
	d.bars = std::move(bars);
	return d;
}

// One ROM image at offset at of the window: the signature, the data structure at 0x1c
// with "PCIR", the length in 512-byte units and the last-image bit.
void
rom_image(std::vector<uint8_t> &w, size_t at, uint16_t blocks, bool last)
{
	w[at] = 0x55;
	w[at + 1] = 0xaa;
	w[at + 0x18] = 0x1c;
	w[at + 0x19] = 0;
	w[at + 0x1c] = 'P';
	w[at + 0x1d] = 'C';
	w[at + 0x1e] = 'I';
	w[at + 0x1f] = 'R';
	w[at + 0x1c + 16] = uint8_t(blocks);
	w[at + 0x1c + 17] = uint8_t(blocks >> 8);
	w[at + 0x1c + 21] = last ? 0x80 : 0;
	for (size_t i = 0x40; i < 0x200u * blocks && at + i < w.size(); i++)
		w[at + i] = uint8_t(at / 0x200 + i);
}

// A 64 KiB window holding a 16 KiB image and a 12 KiB last one: 28 KiB of ROM.
std::vector<uint8_t>
rom_chain()
{
	std::vector<uint8_t> w(64 * 1024, 0xff);
	rom_image(w, 0, 32, false);
	rom_image(w, 16 * 1024, 24, true);
	return w;
}

// The VPD store: the identifier string, the read-only fields (part and serial numbers
// and the checksum) and the end tag; the rest reads as erased.
std::vector<uint8_t>
vpd_store()
{
	std::vector<uint8_t> v(0x8000, 0xff);
	const char name[] = "Vemlo test card";
	const uint8_t fields[] = {'P', 'N', 6, 'V', 'T', '-', '0', '0', '1',
				  'S', 'N', 8, '0', '0', '0', '4', '2', '1', '7', '3',
				  'R', 'V', 1, 0};
	size_t n = 0;
	v[n++] = 0x82;
	v[n++] = sizeof name - 1;
	v[n++] = 0;
	for (size_t i = 0; i + 1 < sizeof name; i++)
		v[n++] = uint8_t(name[i]);
	v[n++] = 0x90;
	v[n++] = sizeof fields;
	v[n++] = 0;
	size_t rv = 0;
	for (size_t i = 0; i < sizeof fields; i++) {
		if (fields[i] == 'R' && fields[i + 1] == 'V')
			rv = n + 3;
		v[n++] = fields[i];
	}
	uint8_t sum = 0;
	for (size_t i = 0; i < rv; i++)
		sum = uint8_t(sum + v[i]);
	v[rv] = uint8_t(-sum);
	v[n++] = 0x78;
	return v;
}

// The card with an expansion ROM and VPD: a good chain, or a window of faults (the first
// image without its last bit running to the window's end, the second with a data
// structure offset past it) with a VPD capability that never answers.
function_desc
rom_card(bool bad)
{
	function_desc d = card(1, 1);
	d.capabilities.push_back(capability_desc{0x03, {0, 0, 0, 0, 0, 0}});
	d.vpd = vpd_store();
	if (!bad) {
		d.rom = rom_chain();
		return d;
	}
	std::vector<uint8_t> w(64 * 1024, 0xff);
	rom_image(w, 0, 96, false);
	rom_image(w, 48 * 1024, 32, false);
	w[48 * 1024 + 0x18] = 0xf0;
	w[48 * 1024 + 0x19] = 0xff;
	d.rom = w;
	d.vpd_delay = retry_forever;
	return d;
}

std::vector<function_desc>
wide()
{
	function_desc f0 = plain(3, 0, 0x058000, {{bar_kind::memory64_prefetch, 16u << 20},
						  {bar_kind::memory64_prefetch, 8ull << 30}});
	function_desc f1 = plain(3, 1, 0x058000, {{bar_kind::memory32, 4096}});
	function_desc f3 = plain(3, 3, 0x058000, {{bar_kind::io, 16}});
	return {f0, f1, f3};
}

std::vector<function_desc>
faulty()
{
	function_desc slow = plain(4, 0, 0xff0000, {{bar_kind::memory32, 4096}});
	slow.vendor_retries = 3;
	function_desc stuck = plain(5, 0, 0xff0000, {});
	stuck.vendor_retries = retry_forever;
	function_desc odd = plain(6, 0, 0xff0000, {});
	odd.header_type = 3;
	function_desc mismatch = plain(7, 0, 0x060400, {{bar_kind::memory32, 4096}});
	function_desc loop = plain(8, 0, 0xff0000, {});
	loop.capabilities = {power_management(), capability_desc{0x09, {0, 0}}};
	loop.looping_capabilities = true;
	return {slow, stuck, odd, mismatch, loop};
}

// A PCI Express capability (version 2, endpoint): 256-byte payloads, function-level
// reset when flr; device control at power-on: relaxed ordering, no-snoop, 512-byte reads.
capability_desc
pci_express(bool flr)
{
	std::vector<uint8_t> body(0x3c - 2, 0);
	body[0] = 0x02;
	body[2] = 0x01;			// device capabilities: payload code 1
	body[5] = flr ? 0x10 : 0x00;	// bit 28
	body[6] = 0x10;			// device control
	body[7] = 0x28;
	return capability_desc{0x10, body};
}

function_desc
pcie_function(uint8_t fn, capability_desc cap)
{
	function_desc d = plain(9, fn, 0xff0000, {{bar_kind::memory32, 4096}});
	d.capabilities = {std::move(cap)};
	return d;
}

// Function 0 resets itself at once (nothing pending), function 1 through the advanced-features capability,
// function 2's transactions never drain.
std::vector<function_desc>
pcie()
{
	function_desc flr = pcie_function(0, pci_express(true));
	function_desc af = pcie_function(1, capability_desc{0x13, {6, 0x03, 0, 0}});
	function_desc held = pcie_function(2, pci_express(true));
	held.pending_reads = retry_forever;
	return {flr, af, held};
}

// The power-management card: D1 and D2, PME from D0 and D3hot; state bits that act, or
// (refuse) that keep reading D0.
function_desc
pm_card(bool live)
{
	function_desc d = plain(10, 0, 0xff0000, {{bar_kind::memory32, 4096}, {bar_kind::io, 16}});
	d.capabilities = {capability_desc{0x01, {0x03, 0x4e, 0x00, 0x00, 0x00, 0x00}}};
	d.live_power_management = live;
	return d;
}

// A bridge with one function behind it that has no reset of its own.
function_desc
lone()
{
	return bridge(11, {plain(0, 0, 0xff0000, {{bar_kind::memory32, 4096}})});
}

// A USB host controller of the test vendor: UHCI with 32 bytes of I/O registers, the
// others with 4 KiB of memory registers.
function_desc
usb_controller(uint8_t slot, uint8_t fn, usb_kind kind)
{
	static const uint32_t interfaces[] = {0, 0x00, 0x10, 0x20, 0x30};
	function_desc d = plain(slot, fn, 0x0c0300 | interfaces[unsigned(kind)],
				{{kind == usb_kind::uhci ? bar_kind::io : bar_kind::memory32,
				  kind == usb_kind::uhci ? 32u : 4096u}});
	d.device_id = uint16_t(0x7e60 + unsigned(kind));
	d.usb.kind = kind;
	return d;
}

// Slot 12: one controller of each interface whose firmware lets go after a few polls;
// slot 13: an EHCI controller of vendor 0x184e, which the system leaves as it is.
std::vector<function_desc>
usb()
{
	std::vector<function_desc> out;
	for (usb_kind k : {usb_kind::uhci, usb_kind::ohci, usb_kind::ehci, usb_kind::xhci})
		out.push_back(usb_controller(12, uint8_t(unsigned(k) - 1), k));
	function_desc other = usb_controller(13, 0, usb_kind::ehci);
	other.vendor_id = 0x184e;
	out.push_back(other);
	return out;
}

// Slot 14: firmware that never lets go and hardware that never finishes: a UHCI reset
// that stays pending, EHCI and xHCI controllers that never halt (the xHCI one never ready
// either), an xHCI controller whose capability list leaves its registers and an EHCI one
// whose legacy capability links to itself.
std::vector<function_desc>
usb_stuck()
{
	std::vector<function_desc> out;
	for (usb_kind k : {usb_kind::uhci, usb_kind::ohci, usb_kind::ehci, usb_kind::xhci}) {
		function_desc d = usb_controller(14, uint8_t(unsigned(k) - 1), k);
		d.usb.release_polls = retry_forever;
		d.usb.ready_polls = retry_forever;
		d.usb.never_halts = true;
		d.usb.reset_hangs = true;
		out.push_back(d);
	}
	function_desc past = usb_controller(14, 4, usb_kind::xhci);
	past.usb.capability_past_bar = true;
	out.push_back(past);
	function_desc loop = usb_controller(14, 5, usb_kind::ehci);
	loop.usb.capability_loop = true;
	out.push_back(loop);
	return out;
}

function_desc
with_ids(function_desc d, uint16_t vendor, uint16_t device, uint32_t class_code,
	 uint8_t revision = 0)
{
	d.vendor_id = vendor;
	d.device_id = device;
	d.class_code = class_code;
	d.revision = revision;
	return d;
}

// Functions whose identifiers reach rows of the kernel's quirk and reset tables, slots
// 16-25: an Intel USB function with a vendor-specific capability, an Intel Ethernet
// function, Chelsio 0x4001 (function-level reset) and 0x5000, Broadcom 0x1639 revision
// 0x10 and 0x164a with VPD, an Atheros wireless function alone behind a bridge, and the
// Realtek and Ralink functions of router cards.
std::vector<function_desc>
quirk_ids()
{
	std::vector<bar_desc> page = {{bar_kind::memory32, 4096}};
	function_desc intel_usb = with_ids(plain(16, 0, 0, page), 0x8086, 0x8c31, 0x0c03fe);
	intel_usb.capabilities = {capability_desc{0x09, {0x08, 0, 0, 0, 0, 0}}};
	function_desc intel_eth = with_ids(plain(17, 0, 0, page), 0x8086, 0x10d3, 0x020000);
	function_desc chelsio_t4 = with_ids(plain(18, 0, 0, page), 0x1425, 0x4001, 0x020000);
	chelsio_t4.capabilities = {pci_express(true)};
	function_desc chelsio_t5 = with_ids(plain(19, 0, 0, page), 0x1425, 0x5000, 0x020000);
	function_desc bcm_full = with_ids(plain(20, 0, 0, page), 0x14e4, 0x1639, 0x020000, 0x10);
	function_desc bcm_short = with_ids(plain(21, 0, 0, page), 0x14e4, 0x164a, 0x020000);
	for (function_desc *b : {&bcm_full, &bcm_short}) {
		b->capabilities = {capability_desc{0x03, {0, 0, 0, 0, 0, 0}}};
		b->vpd = vpd_store();
	}
	function_desc atheros = bridge(22, {with_ids(plain(0, 0, 0, page), 0x168c, 0x0030,
						     0x028000)});
	function_desc realtek = with_ids(plain(23, 0, 0, page), 0x10ec, 0x8169, 0x020000);
	function_desc ralink = with_ids(plain(24, 0, 0, page), 0x1814, 0x0601, 0x028000);
	return {intel_usb, intel_eth, chelsio_t4, chelsio_t5, bcm_full, bcm_short, atheros,
		realtek, ralink};
}

bool
one_fixture(const std::string &name, std::vector<function_desc> &out)
{
	if (name == "none")
		out = real_board_devices();
	else if (name == "card")
		out = {card(1, 1)};
	else if (name == "bridge")
		out = {bridge(2, {card(0, 1), card(1, 2), bridge(2, {})})};
	else if (name == "wide")
		out = wide();
	else if (name == "faulty")
		out = faulty();
	else if (name == "rom")
		out = {rom_card(false)};
	else if (name == "badrom")
		out = {rom_card(true)};
	else if (name == "pcie")
		out = pcie();
	else if (name == "pm")
		out = {pm_card(true)};
	else if (name == "pm-refuse")
		out = {pm_card(false)};
	else if (name == "lone")
		out = {lone()};
	else if (name == "usb")
		out = usb();
	else if (name == "usb-stuck")
		out = usb_stuck();
	else if (name == "quirk-ids")
		out = quirk_ids();
	else
		return false;
	return true;
}

} // namespace

bool
fixture_devices(const std::string &names, std::vector<function_desc> &out)
{
	size_t from = 0;
	out.clear();
	for (;;) {
		size_t comma = names.find(',', from);
		std::vector<function_desc> more;
		if (!one_fixture(names.substr(from, comma == std::string::npos ? comma : comma - from),
				 more))
			return false;
		out.insert(out.end(), more.begin(), more.end());
		if (comma == std::string::npos)
			return true;
		from = comma + 1;
	}
}

std::string
fixture_names()
{
	return "none, card, bridge, wide, faulty, rom, badrom, pcie, pm, pm-refuse, lone, usb, "
	       "usb-stuck, quirk-ids";
}

} // namespace board::pci
