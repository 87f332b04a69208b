// Received neighbour discovery: the checks every message passes, then the handler of its
// type under the device's settings. Solicitations and advertisements meet this host's one
// address (usable, tentative, optimistic or absent), an anycast and a proxied address;
// router advertisements set the default route, timers and MTU and hand prefixes and DNS
// options on; redirects hand the packet they quote to the error path. Everything a handler
// hands on is caught where it would go: link-layer addresses and options are read in full
// inside the message, MTUs are in range, and every reference taken (neighbour entries, the
// address, the device, the default route) is given back.
// Input: a control byte (bits 0-1: the host's address usable, tentative, optimistic or
// absent; bit 2: forwarding; bit 3: accept_ra; bit 4: proxy_ndp; bit 5: the sender is
// marked a host by the bridge; bit 6: reassembled, with suppress_frag_ndisc; bit 7: a
// default route through the sender exists), the source and destination addresses, the
// hop limit, then the ICMPv6 message.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ndisc.h>
#include <uapi/net/if_packet.h>

#include "fuzz.h"
#include "host_doubles.h"
#include "ndisc_internal.h"

using namespace kernel;

namespace {

using fuzz::fail;

constexpr unsigned message_max = 1400;
constexpr unsigned header = sizeof(ipv6hdr);

const in6_addr local_addr = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
const in6_addr anycast_addr = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a}}};
const in6_addr proxied_addr = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0b}}};

uint8_t packet[header + message_max];
unsigned packet_len;

// The host's state: its device's IPv6 record, its one address, the default route.
inet6_device idev;
inet6_device_config all_conf;
inet6_address address;
bool address_present;
proxy_neighbour *proxy;
alignas(proxy_neighbour) u8 proxy_room[sizeof(proxy_neighbour) + 16];
ipv6_route router;
u32 router_metrics[RTAX_MAX];
bool router_present;
u8 dev_addr[6] = {2, 0, 0x5e, 0, 0, 1};

// The received message in the packet's buffer.
const uint8_t *message_start, *message_end;

// The bytes p..p+len must lie in the received message.
void
check_inside(const void *p, size_t len, const char *what)
{
	const auto *at = static_cast<const uint8_t *>(p);
	if (at < message_start || at + len > message_end)
		fail(what);
	volatile uint8_t sink = 0;
	for (size_t i = 0; i < len; i++)
		sink = sink + at[i];
	(void)sink;
}

void
set_up(uint8_t control)
{
	net_device *dev = fuzz::device();
	dev->addr_len = 6;
	dev->dev_addr = dev_addr;
	dev->mtu = 1500;
	dev->type = 1;
	dev->ip6_ptr = &idev;
	std::memset(&idev, 0, sizeof idev);
	idev.dev = dev;
	atomic_set(&idev.refcnt, 1);
	idev.nd_parms = &fuzz::neighbour_parms;
	idev.cnf.forwarding = control & 4 ? 1 : 0;
	idev.cnf.accept_ra = control & 8 ? (idev.cnf.forwarding ? 2 : 1) : 0;
	idev.cnf.accept_ra_defrtr = 1;
	idev.cnf.accept_ra_pinfo = 1;
	idev.cnf.hop_limit = 64;
	idev.cnf.mtu6 = 1500;
	idev.cnf.proxy_ndp = control & 0x10 ? 1 : 0;
	idev.cnf.suppress_frag_ndisc = 1;
	all_conf = idev.cnf;
	init_net.ipv6.devconf_all = &all_conf;
	fuzz::neighbour_parms = {};
	fuzz::neighbour_parms.proxy_delay = 80;
	fuzz::neighbours_reset();

	static const u32 address_flags[4] = {0, IFA_F_TENTATIVE, IFA_F_OPTIMISTIC, 0};
	address_present = (control & 3) != 3;
	address = {};
	address.addr = local_addr;
	address.prefix_len = 64;
	address.flags = address_flags[control & 3];
	address.idev = &idev;
	atomic_set(&address.refcnt, 1);

	proxy = reinterpret_cast<proxy_neighbour *>(proxy_room);
	std::memset(proxy_room, 0, sizeof proxy_room);
	std::memcpy(proxy->key, &proxied_addr, 16);
	proxy->flags = NTF_ROUTER;

	// The usual sender is known already, as a router.
	const in6_addr peer = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}}};
	neighbour *known = fuzz::neighbour_make(&ndisc_table, &peer, dev);
	known->flags = NTF_ROUTER;
	known->state = NUD_REACHABLE;
	neigh_put(known);

	router = {};
	atomic_set(&router.base.refs, 1);
	router.base.dev = dev;
	router.base.metrics = reinterpret_cast<uintptr_t>(router_metrics);
	router_present = control & 0x80;
}

// What the handlers handed on.
int advertisements_sent;
int prefixes, redirects, errors_delivered, purges;

} // namespace

namespace kernel {

neigh_table ndisc_table = {.key_bytes = 16};

int
neigh_rand_reach_time(int base)
{
	if (base <= 0)
		fail("a reachable time that is not positive");
	return base;
}

proxy_neighbour *
__pneigh_lookup(neigh_table *, const void *key, const net_device *)
{
	return !std::memcmp(key, &proxied_addr, 16) ? proxy : nullptr;
}

void
pneigh_enqueue(neigh_table *, neigh_parms *, sk_buff *skb)
{
	kfree_skb(skb);
}

inet6_address *
inet6_address_lookup(net_namespace *, const in6_addr *addr, const net_device *, int)
{
	if (!address_present || !ipv6_addr_equal(addr, &address.addr))
		return nullptr;
	inet6_address_hold(&address);
	return &address;
}

bool
ipv6_chk_addr(net_namespace *, const in6_addr *addr, const net_device *, int)
{
	return address_present && !(address.flags & IFA_F_TENTATIVE) &&
	       ipv6_addr_equal(addr, &address.addr);
}

void
inet6_address_destroy(inet6_address *)
{
	fail("the address's own reference was dropped");
}

void
addrconf_dad_conflict(inet6_address *ifp)
{
	if (!(ifp->flags & (IFA_F_TENTATIVE | IFA_F_OPTIMISTIC)))
		fail("DAD failed for an address past it");
	inet6_address_put(ifp);
}

bool
anycast_check(net_namespace *, const net_device *, const in6_addr *addr)
{
	return ipv6_addr_equal(addr, &anycast_addr);
}

void
ndisc_na_send(net_device *, neighbour *n, const in6_addr *daddr, const in6_addr *target, bool,
	      bool, bool, bool)
{
	if (!daddr || !target)
		fail("an advertisement without its addresses");
	if (n && atomic_read(&n->refs) < 2)
		fail("an advertisement through an entry without a reference");
	advertisements_sent++;
}

void
addrconf_prefix_option_receive(net_device *, const u8 *opt, int len, bool)
{
	if (len < 8 || opt[0] != ND_OPT_PREFIX_INFO || opt[1] * 8 != len)
		fail("a prefix option handed on with a wrong length");
	check_inside(opt, size_t(len), "a prefix option handed on lies outside the message");
	prefixes++;
}

ipv6_route *
ipv6_default_router_find(const in6_addr *, net_device *)
{
	if (!router_present)
		return nullptr;
	dst_hold(&router.base);
	return &router;
}

ipv6_route *
ipv6_default_router_add(const in6_addr *, net_device *, unsigned)
{
	if (router_present)
		fail("a second default route through one router");
	router_present = true;
	dst_hold(&router.base);
	return &router;
}

int
ipv6_route_delete(ipv6_route *rt)
{
	if (rt != &router || !router_present)
		fail("a route deleted that is not there");
	router_present = false;
	dst_release(&rt->base);
	return 0;
}

void
ipv6_route_device_mtu(net_device *dev, unsigned mtu)
{
	if (mtu < IPV6_MIN_MTU || mtu > dev->mtu)
		fail("an advertised MTU out of range was taken");
}

void
ipv6_route_purge_gateway(net_namespace *, const in6_addr *)
{
	purges++;
}

void
ip6_redirect_from_nd(sk_buff *, net_namespace *, int, u32, const in6_addr *)
{
	redirects++;
}

// The quoted packet of a redirect, from the data on: read as the error path would.
void
icmp6_deliver_error(sk_buff *skb, u8, u8, u32)
{
	if (skb->data < message_start)
		fail("a quoted packet starts before the message");
	uint8_t quoted[message_max];
	if (skb_copy_bits(skb, 0, quoted, int(skb->len)))
		fail("a quoted packet is not readable");
	errors_delivered++;
}

} // namespace kernel

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	if (in.size < 33 || in.size - 33 > message_max)
		return 0;
	set_up(control);
	const unsigned message = unsigned(in.size - 33);
	fuzz::ipv6_header_write(packet, message, NEXTHDR_ICMP, in.data[32], in.data, in.data + 16);
	std::memcpy(packet + header, in.data + 33, message);
	packet_len = header + message;

	const int allocations = host_double::live_allocations;
	sk_buff *skb = fuzz::skb_from(packet, packet_len);
	skb_reset_network_header(skb);
	skb->l4_off = static_cast<u16>(skb->l3_off + header);
	skb_pull(skb, header);
	message_start = skb->data;
	message_end = skb->tail;
	skb->dev = fuzz::device();
	skb->packet_type = PACKET_HOST;
	std::memset(skb->control_block, 0, sizeof skb->control_block);
	skb->nd_node_type = control & 0x20 ? 1 : 0;
	if (control & 0x40)
		IP6CB(skb)->flags |= IP6SKB_FRAGMENTED;
	(void)ndisc_receive(skb);
	kfree_skb(skb);

	if (!fuzz::neighbour_references_given_back())
		fail("a neighbour reference was not given back");
	if (atomic_read(&address.refcnt) != 1)
		fail("an address reference was not given back");
	if (atomic_read(&idev.refcnt) != 1)
		fail("a device reference was not given back");
	if (atomic_read(&router.base.refs) != 1)
		fail("a route reference was not given back");
	fuzz::check_no_leaks(allocations);
	return 0;
}
