// Parsing and applying the fault commands (see fault_command.h).
#include "fault_command.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace board::net {

namespace {

std::vector<std::string_view>
words(std::string_view s)
{
	std::vector<std::string_view> out;
	size_t at = 0;
	while (at < s.size()) {
		size_t start = s.find_first_not_of(" \t", at);
		if (start == std::string_view::npos)
			break;
		size_t end = s.find_first_of(" \t", start);
		if (end == std::string_view::npos)
			end = s.size();
		out.push_back(s.substr(start, end - start));
		at = end;
	}
	return out;
}

// A whole decimal or 0x hexadecimal number no larger than max.
bool
number(std::string_view s, uint32_t max, uint32_t &v)
{
	unsigned base = 10;
	if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		s.remove_prefix(2);
	}
	if (s.empty() || s.size() > 10)
		return false;
	uint64_t n = 0;
	for (char c : s) {
		unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
			     : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
			     : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
						    : 99;
		if (d >= base)
			return false;
		n = n * base + d;
	}
	if (n > max)
		return false;
	v = uint32_t(n);
	return true;
}

std::string
rx_fault(tulip &nic, const std::vector<std::string_view> &w)
{
	uint32_t status = 0, length = 0;
	bool with_length = w.size() == 4 && w[2] == "length";
	if ((w.size() != 2 && !with_length) || !number(w[1], 0xffff, status) ||
	    (status & ~tulip::rx_fault_bits))
		return "error: rx-fault STATUS [length N], STATUS within 0xfcff";
	if (with_length && !number(w[3], desc::rx_length_mask, length))
		return "error: the length field holds 0 to 16383";
	nic.inject_rx_fault(status, with_length ? std::optional<uint32_t>(length) : std::nullopt);
	char reply[64];
	std::snprintf(reply, sizeof reply, "ok rx-fault 0x%04x queued, %zu pending", status,
		      nic.rx_faults_pending());
	return reply;
}

std::string
cable(tulip &nic, const std::vector<std::string_view> &w)
{
	if (w.size() != 2 || (w[1] != "off" && w[1] != "on"))
		return "error: cable off or cable on";
	nic.set_link(w[1] == "on");
	return "ok cable " + std::string(w[1]) + (nic.phy().link() ? ", link up" : ", no link");
}

// A new partner mode is negotiated again as after a cable change, so the driver's media
// check sees the link drop and come back with the new speed.
std::string
partner(tulip &nic, const std::vector<std::string_view> &w)
{
	if (w.size() != 3 || (w[1] != "10" && w[1] != "100") || (w[2] != "half" && w[2] != "full"))
		return "error: partner 10|100 half|full";
	nic.set_partner(w[1] == "100", w[2] == "full");
	const bool link = nic.phy().link();
	if (link) {
		nic.set_link(false);
		nic.set_link(true);
	}
	return "ok partner " + std::string(w[1]) + " " + std::string(w[2]);
}

std::string
storm(tulip &nic, const std::vector<std::string_view> &w)
{
	uint32_t causes = 0, times = 0;
	if (w.size() != 3 || !number(w[1], tulip::storm_bits, causes) || !causes ||
	    !number(w[2], 1000000, times))
		return "error: storm CAUSES N, CAUSES within 0x7fff, N up to 1000000";
	nic.storm(causes, times);
	return "ok storm";
}

} // namespace

std::string
tulip_fault_command(tulip &nic, std::string_view command)
{
	std::vector<std::string_view> w = words(command);
	if (w.empty())
		return "error: no command (rx-fault, unplug, plug, cable, partner, wedge-tx or storm)";
	if (w[0] == "rx-fault")
		return rx_fault(nic, w);
	if (w[0] == "storm")
		return storm(nic, w);
	if (w[0] == "cable")
		return cable(nic, w);
	if (w[0] == "partner")
		return partner(nic, w);
	if (w.size() != 1)
		return "error: " + std::string(w[0]) + " takes no arguments";
	if (w[0] == "unplug")
		nic.unplug();
	else if (w[0] == "plug")
		nic.plug();
	else if (w[0] == "wedge-tx")
		nic.wedge_transmitter();
	else
		return "error: unknown command '" + std::string(w[0]) +
		       "' (rx-fault, unplug, plug, cable, partner, wedge-tx or storm)";
	return "ok " + std::string(w[0]);
}

} // namespace board::net
