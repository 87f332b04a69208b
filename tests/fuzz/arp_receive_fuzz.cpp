// Received ARP: the length and address-size checks of the packet handler, then the
// processing of requests and replies under the device's settings (ignore, filter, proxy,
// accept, locktime). Every answer is caught where it would be sent: its addresses must be
// the packet's, read inside the bytes the handler pulled, and every neighbour entry taken
// must be given back.
// Input: a control byte (bits 0-1: the device type, Ethernet, IEEE 1394, DLCI or AX.25;
// bit 2: the packet was for this host, else broadcast; bits 3-4: arp_ignore 0, 1, 2 or
// 8; bit 5: arp_filter; bit 6: proxy_arp and forwarding; bit 7: arp_accept), then the
// ARP packet.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kernel/errno.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <lib/err.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>
#include <uapi/netlink/netconf.h>
#include <uapi/netlink/rtnetlink.h>

#include "arp_internal.h"
#include "fuzz.h"
#include "host_doubles.h"

// The host's C headers define the host's error numbers as macros; the kernel's are meant.
#undef ENOBUFS
#undef ENETUNREACH

using namespace kernel;

namespace {

using fuzz::fail;

struct sent {
	int op;
	u32 dest_ip, src_ip;
};
sent answers[4];
int answer_count;
int proxied;

} // namespace

namespace kernel {

neigh_table arp_tbl = {.key_bytes = 4};

// Nothing here remembers routing decisions.
void
ipv4_devconf_changed()
{
}

void
arp_send(int op, int, u32 dest_ip, net_device *dev, u32 src_ip, const u8 *dest_hw,
	 const u8 *src_hw, const u8 *target_hw)
{
	for (const u8 *hw : {dest_hw, src_hw, target_hw})
		if (hw)
			fuzz::read_link_addr(hw, dev);
	if (answer_count == 4)
		fail("more answers than a packet asks for");
	answers[answer_count++] = {op, dest_ip, src_ip};
}

neighbour *
neigh_event_ns(neigh_table *table, const u8 *link_addr, const void *key, net_device *dev)
{
	fuzz::read_link_addr(link_addr, dev);
	return fuzz::neighbour_make(table, key, dev);
}

proxy_neighbour *
__pneigh_lookup(neigh_table *, const void *, const net_device *)
{
	return nullptr;
}

void
pneigh_enqueue(neigh_table *, neigh_parms *, sk_buff *skb)
{
	proxied++;
	kfree_skb(skb);
}

// Answers for this host's addresses: every one, on the device asked on.
u32
inet_confirm_addr(net_namespace *net, in_device *, u32, u32 local, int)
{
	return inet_addr_type(net, local) == RTN_LOCAL ? local : 0;
}

// Replies would leave elsewhere: arp_filter refuses.
ipv4_route *
ip_route_output_flow(net_namespace *, flow_key *, const sock *)
{
	return ERR_PTR<ipv4_route>(-ENETUNREACH);
}

} // namespace kernel

namespace {

struct device_kind {
	u16 type;
	u8 addr_len;
};
const device_kind kinds[4] = {
	{ARPHRD_ETHER, 6}, {ARPHRD_IEEE1394, 16}, {ARPHRD_DLCI, 2}, {ARPHRD_AX25, 7},
};

in_device in_dev;
inet_devconf all_conf;
u8 dev_addr[MAX_ADDR_LEN] = {2, 0, 0, 0, 0, 1};

void
set_up(uint8_t control)
{
	static ipv4_mib mib;
	static const bool once = [] {
		init_net.mib = &mib;
		init_net.ipv4.devconf_all = &all_conf;
		return true;
	}();
	(void)once;
	net_device *dev = fuzz::device();
	dev->type = kinds[control & 3].type;
	dev->addr_len = kinds[control & 3].addr_len;
	dev->dev_addr = dev_addr;
	std::memset(dev->broadcast, 0xff, sizeof(dev->broadcast));
	dev->flags = 0;
	dev->ip_ptr = &in_dev;
	in_dev.dev = dev;
	in_dev.arp_parms = &fuzz::neighbour_parms;
	std::memset(&in_dev.conf, 0, sizeof(in_dev.conf));
	static const int ignore[4] = {0, 1, 2, 8};
	ipv4_devconf_set(&in_dev.conf, IPV4_DEVCONF_ARP_IGNORE, ignore[(control >> 3) & 3]);
	ipv4_devconf_set(&in_dev.conf, IPV4_DEVCONF_ARPFILTER, (control >> 5) & 1);
	ipv4_devconf_set(&in_dev.conf, IPV4_DEVCONF_PROXY_ARP, (control >> 6) & 1);
	ipv4_devconf_set(&in_dev.conf, IPV4_DEVCONF_FORWARDING, (control >> 6) & 1);
	ipv4_devconf_set(&in_dev.conf, IPV4_DEVCONF_ARP_ACCEPT, control >> 7);
	fuzz::neighbour_parms.proxy_delay = 80;
	fuzz::neighbour_parms.locktime = 100;
	fuzz::neighbours_reset();
	answer_count = 0;
	proxied = 0;
}

// A well-formed Ethernet request for a local address from a unicast sender, asked of a
// device that answers everything: exactly one reply, to the asker, from the address.
void
check_plain_request(uint8_t control, const uint8_t *p, size_t len)
{
	if ((control & 3) != 0 || (control & 0x38) != 0 || len < 28)
		return;
	const u8 request[8] = {0, 1, 8, 0, 6, 4, 0, 1};
	if (std::memcmp(p, request, 8))
		return;
	u32 sip, tip;
	std::memcpy(&sip, p + 14, 4);
	std::memcpy(&tip, p + 24, 4);
	const u8 tip_first = p[24];
	if (sip == 0 || inet_addr_type(&init_net, tip) != RTN_LOCAL || tip_first == 127 ||
	    (tip_first & 0xf0) == 0xe0)
		return;
	if (answer_count != 1 || answers[0].op != ARPOP_REPLY || answers[0].dest_ip != sip ||
	    answers[0].src_ip != tip)
		fail("a plain request for a local address was not answered");
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	set_up(control);
	const int allocations = host_double::live_allocations;
	sk_buff *skb = fuzz::skb_from(in.data, in.size);
	skb_reset_network_header(skb);
	skb->dev = fuzz::device();
	skb->packet_type = control & 4 ? PACKET_HOST : PACKET_BROADCAST;
	(void)arp_packet_handler.func(skb, skb->dev, &arp_packet_handler, skb->dev);
	check_plain_request(control, in.data, in.size);
	if (proxied && answer_count)
		fail("a request queued for a later proxy answer was answered now as well");
	if (!fuzz::neighbour_references_given_back())
		fail("a neighbour reference was not dropped");
	fuzz::check_no_leaks(allocations);
	return 0;
}
