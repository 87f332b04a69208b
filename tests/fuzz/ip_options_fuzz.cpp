// IPv4 options, received and from a user: the received path compiles the options of a
// header the receive path has checked, answers a source route, builds the options of a
// reply and strips the uncopied ones for a fragment; the user path compiles a record and
// writes it into an outgoing header and restores it.
// Input: a control byte (bit 0: a user's record, bit 1: the packet has a route, bits 2-3:
// the route's type, bit 4: the user holds CAP_NET_RAW, bit 5: addressed to this host),
// then up to 40 option bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/route.h>
#include <uapi/net/if_packet.h>
#include <uapi/netlink/rtnetlink.h>

#include "fuzz.h"
#include "host_doubles.h"

using namespace kernel;

namespace {

// A header of 20 + len bytes: from 192.0.2.7 to 198.51.100.1 (this host), options last.
sk_buff *
received_header(const uint8_t *options, unsigned len)
{
	uint8_t frame[60] = {};
	frame[0] = static_cast<uint8_t>(0x40 | (5 + len / 4));
	frame[3] = static_cast<uint8_t>(20 + len);
	frame[8] = 64;
	frame[9] = 17;
	const uint8_t addrs[8] = {192, 0, 2, 7, 198, 51, 100, 1};
	std::memcpy(frame + 12, addrs, 8);
	std::memcpy(frame + 20, options, len);
	sk_buff *skb = fuzz::skb_from(frame, 20 + len);
	skb_reset_network_header(skb);
	return skb;
}

// An offset the compiled record keeps must point at an option of the header.
void
check_offset(u8 at, const ip_option_info *opt)
{
	if (at && (at < sizeof(iphdr) || at >= sizeof(iphdr) + opt->optlen))
		std::abort();
}

void
check_record(const ip_option_info *opt)
{
	check_offset(opt->srr, opt);
	check_offset(opt->rr, opt);
	check_offset(opt->ts, opt);
	check_offset(opt->router_alert, opt);
	check_offset(opt->cipso, opt);
}

void
received(uint8_t control, const uint8_t *options, unsigned len)
{
	sk_buff *skb = received_header(options, len);
	static const unsigned types[4] = {RTN_UNICAST, RTN_LOCAL, RTN_BROADCAST, RTN_UNREACHABLE};
	if (control & 2)
		fuzz::set_route(skb, types[(control >> 2) & 3]);
	skb->packet_type = control & 0x20 ? PACKET_HOST : PACKET_OTHERHOST;
	ip_option_info *opt = &IPCB(skb)->opt;
	*opt = {};
	opt->optlen = static_cast<u8>(len);
	const int icmp_before = fuzz::icmp_errors;
	if (ip_options_compile(&init_net, opt, skb)) {
		// A refusal names the byte at fault in a Parameter Problem.
		if (fuzz::icmp_errors != icmp_before + 1 || (fuzz::last_icmp.info >> 24) >= 20 + len)
			std::abort();
		kfree_skb(skb);
		return;
	}
	check_record(opt);
	if (opt->srr && skb_dst(skb))
		(void)ip_options_rcv_srr(skb);
	ip_options_data reply;
	if (!ip_options_echo_for_reply(&reply, skb, opt) &&
	    (reply.opt.optlen > MAX_IPOPTLEN || reply.opt.optlen % 4))
		std::abort();
	if (skb_dst(skb) && (opt->rr_needaddr || opt->srr_is_hit))
		ip_forward_options(skb);
	ip_options_strip_uncopied(skb);
	kfree_skb(skb);
}

void
from_user(uint8_t control, const uint8_t *options, unsigned len)
{
	fuzz::capable = control & 0x10;
	ip_options_holder *holder = nullptr;
	if (ip_options_from_buffer(&init_net, &holder, options, len) || !holder)
		return;
	ip_option_info *opt = &holder->opt;
	if (opt->optlen > MAX_IPOPTLEN || opt->optlen % 4)
		std::abort();
	check_record(opt);
	uint8_t frame[60] = {};
	sk_buff *skb = fuzz::skb_from(frame, sizeof(iphdr) + opt->optlen);
	skb_reset_network_header(skb);
	ip_options_write_header(skb, opt, cpu_to_be32(0xc6336401), nullptr, control & 0x20);
	ip_options_restore(opt);
	kfree_skb(skb);
	ip_options_free_record(holder);
	host_double::rcu_barrier();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	uint8_t options[MAX_IPOPTLEN] = {};
	const unsigned len = static_cast<unsigned>(in.size < MAX_IPOPTLEN ? in.size : MAX_IPOPTLEN);
	std::memcpy(options, in.data, len);
	const int allocations = host_double::live_allocations;
	if (control & 1)
		from_user(control, options, len);
	else
		received(control, options, (len + 3) & ~3u);
	fuzz::check_no_leaks(allocations);
	return 0;
}
