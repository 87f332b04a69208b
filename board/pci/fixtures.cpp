// The PCI test fixtures (see fixtures.h).
#include "fixtures.h"

namespace board::pci {

namespace {

constexpr uint16_t test_vendor = 0x1317;
constexpr uint16_t test_card_device = 0x7e57;
constexpr uint16_t test_bridge_device = 0x7e50;
constexpr uint16_t test_multi_device = 0x7e58;

// Power-management capability: version 3, D1 and D2 supported, PME from D0; the control
// word reads D0.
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

} // namespace

bool
fixture_devices(const std::string &name, std::vector<function_desc> &out)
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
	else
		return false;
	return true;
}

std::string
fixture_names()
{
	return "none, card, bridge, wide, faulty";
}

} // namespace board::pci
