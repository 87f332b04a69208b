// Received ICMP: the checksum, length, type and broadcast checks, then the handler of the
// type (answers to Echo and Timestamp, errors handed to the protocol they quote). The
// answers are caught where they would be pushed: an Echo reply whose checksum is final
// must sum to zero over its header and the echoed data. The protocol handlers the errors
// reach read the quoted header and its first eight bytes, which must have been pulled.
// Input: a control byte (bits 0-1: the route, unicast, broadcast, multicast or local;
// bits 2-3: the checksum state, none as given, or with the checksum made right
// unnecessary, complete (the device's sum given) or none; bits 4-5: ip_no_pmtu_disc; bit 6: ignore bogus error responses; bit 7:
// ignore broadcast requests), then the ICMP message (header and data).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kernel/checksum.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/ping.h>
#include <kernel/net/ipv4/raw.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <uapi/net/icmp.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>

#include "fuzz.h"
#include "host_doubles.h"
#include "icmp_internal.h"

using namespace kernel;

namespace {

using fuzz::fail;

// The 16-bit one's complement sum of len bytes as stored, not yet complemented.
u32
sum_bytes(const u8 *p, size_t len, u32 sum)
{
	for (size_t i = 0; i + 1 < len; i += 2)
		sum += u32(p[i]) | u32(p[i + 1]) << 8;
	if (len & 1)
		sum += p[len - 1];
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return sum;
}

// An error's quoted header and the eight bytes behind it, read as a transport would.
void
read_quoted(const sk_buff *skb, int offset)
{
	if (offset < 0 || skb_headlen(skb) < unsigned(offset) + 8)
		fail("an error's quoted header was not pulled");
	volatile u8 sink = 0;
	for (int i = 0; i < offset + 8; i++)
		sink = sink + skb->data[i];
	(void)sink;
}

void
transport_err_handler(sk_buff *skb, u32)
{
	const auto *iph = reinterpret_cast<const iphdr *>(skb->data);
	read_quoted(skb, iph->ihl * 4);
}

const inet_protocol udp_like = {.early_demux = nullptr, .handler = nullptr,
				.err_handler = transport_err_handler, .flags = 0};
const inet_protocol icmp_record = {.early_demux = nullptr, .handler = icmp_receive,
				     .err_handler = icmp_error_handler, .flags = 0};

int replies;

} // namespace

// What the handlers call on: the ping sockets, raw sockets, the route's learning and the
// message push, each checking what it is handed.
namespace kernel {

void
ping_rcv(sk_buff *skb)
{
	if (!skb)
		fail("impossible");
}

void
ping_err(sk_buff *skb, int offset, u32)
{
	read_quoted(skb, offset);
}

void
raw4_icmp_error(sk_buff *skb, int protocol, u32)
{
	const auto *iph = reinterpret_cast<const iphdr *>(skb->data);
	if (iph->protocol != protocol)
		fail("raw sockets told another protocol");
	read_quoted(skb, iph->ihl * 4);
}

void
ipv4_update_pmtu(sk_buff *, net_namespace *, u32, int, u32, u8, u8)
{
}

void
ipv4_redirect(sk_buff *, net_namespace *, int, u32, u8, u8)
{
}

u32
inet_current_timestamp()
{
	return cpu_to_be32(12345678);
}

void
icmp_send_reply(icmp_message *msg, sk_buff *skb)
{
	replies++;
	if (msg->offset < 0 || msg->data_len < 0 || msg->quoted != skb ||
	    unsigned(msg->offset + msg->data_len) > skb->len)
		fail("a reply quotes bytes the request does not have");
	u8 data[1500];
	if (skb_copy_bits(skb, msg->offset, data, msg->data_len))
		fail("a reply's data is unreadable");
	if (!msg->checksum_final)
		return;
	u32 sum = sum_bytes(reinterpret_cast<const u8 *>(&msg->header), sizeof(msg->header), 0);
	sum = sum_bytes(data, size_t(msg->data_len), sum);
	if (sum != 0xffff)
		fail("a final reply checksum does not sum to zero");
}

} // namespace kernel

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static ipv4_mib mib;
	static const bool ready = (init_net.mib = &mib,
				   (void)inet_add_protocol(&udp_like, IPPROTO_UDP),
				   (void)inet_add_protocol(&udp_like, IPPROTO_TCP),
				   (void)inet_add_protocol(&icmp_record, IPPROTO_ICMP), true);
	(void)ready;
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	if (in.size > 1400)
		return 0;
	const int allocations = host_double::live_allocations;

	uint8_t frame[20 + 1400] = {};
	frame[0] = 0x45;
	frame[2] = static_cast<uint8_t>((20 + in.size) >> 8);
	frame[3] = static_cast<uint8_t>(20 + in.size);
	frame[8] = 64;
	frame[9] = IPPROTO_ICMP;
	const uint8_t addrs[8] = {192, 0, 2, 7, 198, 51, 100, 1};
	std::memcpy(frame + 12, addrs, 8);
	std::memcpy(frame + 20, in.data, in.size);
	const unsigned checksum_state = (control >> 2) & 3;
	// A device that vouches for the checksum has checked it: only the unchecked state
	// keeps a checksum the input got wrong.
	if (checksum_state && in.size >= 4) {
		frame[22] = frame[23] = 0;
		const u16 check = static_cast<u16>(~sum_bytes(frame + 20, in.size, 0));
		std::memcpy(frame + 22, &check, 2);
	}

	sk_buff *skb = fuzz::skb_from(frame, 20 + in.size);
	skb_reset_network_header(skb);
	skb_pull(skb, 20);
	skb->dev = fuzz::device();
	static const unsigned types[4] = {RTN_UNICAST, RTN_BROADCAST, RTN_MULTICAST, RTN_LOCAL};
	static const u32 flags[4] = {0, RTCF_BROADCAST, RTCF_MULTICAST, RTCF_LOCAL};
	ipv4_route *rt = fuzz::route_of_type(types[control & 3]);
	rt->route_flags = flags[control & 3];
	rt->entry.dev = fuzz::device();
	fuzz::set_route(skb, types[control & 3]);
	static const u8 summed[4] = {CSUM_NONE, CSUM_UNNECESSARY, CSUM_COMPLETE, CSUM_NONE};
	skb->ip_summed = summed[checksum_state];
	skb->csum = checksum_state == 2 ? csum_partial(skb->data, skb->len, 0) : 0;
	init_net.ipv4.sysctl_ip_no_pmtu_disc = (control >> 4) & 3;
	init_net.ipv4.sysctl_icmp_ignore_bogus_error_responses = (control >> 6) & 1;
	init_net.ipv4.sysctl_icmp_echo_ignore_broadcasts = control >> 7;

	replies = 0;
	(void)icmp_receive(skb);
	fuzz::check_no_leaks(allocations);
	return 0;
}
