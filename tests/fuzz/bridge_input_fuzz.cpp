// Frames a bridge of three ports takes apart itself: spanning-tree BPDUs through the SAP's
// receiver into the protocol's state machine, and IGMP and MLD messages through snooping
// into the group database and the querier election, each group frame then forwarded by the
// database. Frames arrive whole or with their tail in a chained buffer, as reassembly
// leaves them, so that a field read without being pulled shows. The timers fire between
// frames. Everything the bridge sends is caught on its way out: BPDUs of the two sizes
// with their 802.3 length and LLC header, queries with right checksums, forwarded frames
// never back out of their port. When the bridge stops no group, timer or buffer is left.
// Input: a control byte (bit 0: the kernel's spanning tree; bit 1: snooping off; bit 2:
// this bridge is a querier), then frames: a byte (bits 0-1: the port; bits 2-3: a BPDU,
// IPv4 or IPv6 payload, or a raw frame; bit 4: the timers fire first; bit 5: the frame is
// split), the split point, a length byte and that many bytes behind the Ethernet header.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <kernel/checksum.h>
#include <kernel/module/umh.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <uapi/net/if.h>

#include "../br_forward.h"
#include "../br_private.h"
#include "br_multicast.h"
#include "fuzz.h"
#include "host_doubles.h"

using namespace kernel;

namespace {

using fuzz::fail;

constexpr unsigned ports = 3;
constexpr unsigned eth_hlen = 14;

net_device br_dev, port_devs[ports];
bridge_device br;
bridge_port port[ports];
u8 addrs[ports + 1][6] = {
	{2, 0, 0x5e, 0, 1, 0}, {2, 0, 0x5e, 0, 1, 1}, {2, 0, 0x5e, 0, 1, 2}, {2, 0, 0x5e, 0, 1, 3}};
packet_handler *stp_handler;
const net_device *ingress;	// the device of the frame being forwarded
int local_deliveries;

u16
be16_at(const u8 *p)
{
	return u16(p[0] << 8 | p[1]);
}

// A BPDU the bridge sends: an 802.3 frame to the group address, the spanning-tree SAP, a
// configuration or topology-change BPDU of its size.
void
check_bpdu(const u8 *f, unsigned len)
{
	const unsigned length = be16_at(f + 12);
	if (length + eth_hlen != len || std::memcmp(f, br.group_addr, 6) ||
	    f[14] != 0x42 || f[15] != 0x42 || f[16] != 0x03)
		fail("a BPDU without its 802.3 length or LLC header");
	const u8 type = f[20];
	if (!((type == 0x00 && length == 3 + 35) || (type == 0x80 && length == 3 + 4)))
		fail("a BPDU of a type and size that do not go together");
}

// A query the bridge sends as querier.
void
check_query(const u8 *f, unsigned len)
{
	const u16 proto = be16_at(f + 12);
	const u8 *ip = f + eth_hlen;
	if (proto == 0x0800) {
		const unsigned ihl = (ip[0] & 15) * 4u;
		if (ihl < 20 || len < eth_hlen + ihl + 8 || ip_fast_csum(ip, ihl / 4) ||
		    csum_fold(csum_partial(ip + ihl, be16_at(ip + 2) - ihl, 0)))
			fail("an IGMP query with a wrong checksum");
		return;
	}
	if (proto != 0x86dd || len < eth_hlen + 48 + 24)
		fail("a query of neither family");
	const unsigned payload = be16_at(ip + 4);
	const unsigned msg_len = payload - 8;
	const u8 *msg = ip + 48;
	in6_addr saddr, daddr;
	std::memcpy(&saddr, ip + 8, 16);
	std::memcpy(&daddr, ip + 24, 16);
	if (csum_ipv6_magic(&saddr, &daddr, msg_len, 58, csum_partial(msg, msg_len, 0)))
		fail("an MLD query with a wrong checksum");
}

} // namespace

// What the bridge calls below it and beside it.
namespace kernel {

void
dev_add_pack(packet_handler *handler)
{
	stp_handler = handler;
}

int
dev_queue_xmit(sk_buff *skb)
{
	u8 frame[2048];
	if (skb->len > sizeof frame || skb_copy_bits(skb, 0, frame, int(skb->len)))
		fail("a frame the bridge sends is unreadable");
	if (skb->protocol == cpu_to_be16(ETH_P_802_2))
		check_bpdu(frame, skb->len);
	else if (skb->dev == ingress)
		fail("a frame forwarded back out of its port");
	else if (!ingress)
		check_query(frame, skb->len);
	kfree_skb(skb);
	return 0;
}

bool
is_skb_forwardable(const net_device *dev, const sk_buff *)
{
	return dev->flags & IFF_UP;
}

void
__skb_warn_lro_forwarding(const sk_buff *)
{
	fail("a frame under test was aggregated");
}

rx_handler_result
bridge_port_rx_handler(sk_buff **)
{
	fail("the frame path was entered");
}

bridge_port *
bridge_port_by_number(bridge_device *, u16 port_no)
{
	return port_no >= 1 && port_no <= ports ? &port[port_no - 1] : nullptr;
}

void
bridge_port_notify(int, bridge_port *)
{
}

void
br_mdb_group_event(bridge_device *, const bridge_port *, const br_group_key &, int)
{
}

void
bridge_fdb_bridge_address_changed(bridge_device *, const u8 *)
{
}

void
bridge_fdb_delete_port_entries(bridge_device *, bridge_port *, bool)
{
}

void
bridge_fdb_ageing_timer(unsigned long)
{
}

void
netif_carrier_on(net_device *dev)
{
	dev->state &= ~(1ul << __LINK_STATE_NOCARRIER);
}

void
netif_carrier_off(net_device *dev)
{
	dev->state |= 1ul << __LINK_STATE_NOCARRIER;
}

// The bridge's own queries reach its host as well: checked there too.
int
netif_rx(sk_buff *skb)
{
	u8 frame[2048];
	if (skb->len > sizeof frame || skb_copy_bits(skb, 0, frame, int(skb->len)))
		fail("a query handed to the host is unreadable");
	local_deliveries++;
	kfree_skb(skb);
	return 0;
}

u16
eth_type_trans(sk_buff *skb, net_device *dev)
{
	skb->dev = dev;
	skb_reset_mac_header(skb);
	const u8 *eth = skb->data;
	skb_pull(skb, eth_hlen);
	u16 proto;
	std::memcpy(&proto, eth + 12, 2);
	return proto;
}

// The bridge device has no addresses of its own: its queries go from 0.0.0.0 and ::.
u32
inet_select_addr(const net_device *, u32, int)
{
	return 0;
}

int
ipv6_dev_get_saddr(net_namespace *, const net_device *, const in6_addr *, unsigned, in6_addr *)
{
	return -EADDRNOTAVAIL;
}

// A private copy for a port that wants its own (unicast conversion): the bytes from the
// head on, with the frame's offsets.
sk_buff *
skb_copy(const sk_buff *skb, gfp_t)
{
	const unsigned headroom = skb_headroom(skb);
	uint8_t bytes[2048];
	if (skb->len > sizeof bytes || skb_copy_bits(skb, 0, bytes, int(skb->len)))
		fail("a frame to copy is unreadable");
	sk_buff *copy = fuzz::skb_from(bytes, skb->len, headroom);
	copy->l2_off = skb->l2_off;
	copy->l3_off = skb->l3_off;
	copy->l4_off = skb->l4_off;
	copy->dev = skb->dev;
	copy->protocol = skb->protocol;
	std::memcpy(copy->control_block, skb->control_block, sizeof copy->control_block);
	// The link header in front of the data comes along.
	std::memcpy(copy->head + copy->l2_off, skb->head + skb->l2_off, eth_hlen);
	return copy;
}

// No helper runs: the kernel keeps the tree.
int
call_usermodehelper(const char *, char **, char **, int)
{
	return -ENOENT;
}

} // namespace kernel

namespace {

void
set_up(uint8_t control)
{
	fuzz::skb_caches_ensure();
	if (!stp_handler)
		(void)bridge_stp_sap_register();
	std::memset(&br, 0, sizeof br);
	br_dev = {};
	br_dev.flags = IFF_UP;
	br_dev.state = 1ul << __LINK_STATE_START;
	br_dev.dev_addr = addrs[0];
	br_dev.mtu = 1500;
	br.dev = &br_dev;
	list_init(&br.port_list);
	list_init(&br.router_list);
	br.bridge_id.prio[0] = 0x80;
	std::memcpy(br.bridge_id.addr, addrs[0], 6);
	br.designated_root = br.bridge_id;
	const u8 group[6] = {0x01, 0x80, 0xc2, 0, 0, 0};
	std::memcpy(br.group_addr, group, 6);
	br.bridge_max_age = br.max_age = 20 * HZ;
	br.bridge_hello_time = br.hello_time = 2 * HZ;
	br.bridge_forward_delay = br.forward_delay = 15 * HZ;
	br.ageing_time = 300 * HZ;
	bridge_stp_timers_init(&br);
	br_snoop_bridge_init(&br);
	br.multicast_disabled = control & 2;
	br.multicast_querier = control & 4;
	for (unsigned i = 0; i < ports; i++) {
		net_device *dev = &port_devs[i];
		*dev = {};
		dev->ifindex = int(3 + i);
		dev->flags = IFF_UP;
		dev->state = 1ul << __LINK_STATE_START;
		dev->mtu = 1500;
		dev->dev_addr = addrs[i + 1];
		dev->priv_flags = IFF_BRIDGE_PORT;
		dev->rx_handler = reinterpret_cast<void *>(bridge_port_rx_handler);
		bridge_port *p = &port[i];
		std::memset(p, 0, sizeof *p);
		dev->rx_handler_data = p;
		p->br = &br;
		p->dev = dev;
		p->port_no = u16(i + 1);
		p->priority = 0x20;
		p->path_cost = 100;
		list_init(&p->mdb_list);
		list_init(&p->rlist);
		bridge_stp_port_timers_init(p);
		br_snoop_port_init(p);
		list_add(&p->list, &br.port_list);
	}
	br.stp_enabled = control & 1 ? BR_KERNEL_STP : BR_NO_STP;
	bridge_stp_enable_bridge(&br);
}

void
tear_down()
{
	{
		spin_bh_guard guard(&br.lock);
		bridge_stp_disable_bridge(&br);
	}
	br_snoop_bridge_stop(&br);
	host_double::rcu_barrier();
}

// Whether body is a configuration BPDU the bridge must take, naming a better root than
// the one it has: the root it names becomes the bridge's.
bool
superior_config(const bridge_port *p, const uint8_t *body, unsigned len)
{
	static const u8 llc[7] = {0x42, 0x42, 0x03, 0, 0, 0, 0x00};
	if (len < 3 + 35 || std::memcmp(body, llc, sizeof llc) || br.stp_enabled != BR_KERNEL_STP ||
	    p->state == BR_STATE_DISABLED || (p->flags & BR_BPDU_GUARD))
		return false;
	if (be16_at(body + 3 + 27) > be16_at(body + 3 + 29))
		return false;	// older than its maximum age
	return std::memcmp(body + 3 + 5, &br.designated_root, sizeof(bridge_id)) < 0;
}

// One frame received on port p: its Ethernet header from the sender, then body.
void
receive(bridge_port *p, unsigned kind, const uint8_t *body, unsigned len, bool split,
	unsigned linear)
{
	uint8_t frame[eth_hlen + 256];
	static const u8 bpdu_group[6] = {0x01, 0x80, 0xc2, 0, 0, 0};
	static const u8 v4_group[6] = {0x01, 0x00, 0x5e, 0, 0, 1};
	static const u8 v6_group[6] = {0x33, 0x33, 0, 0, 0, 1};
	static const u8 sender[6] = {2, 0, 0x5e, 0, 9, 9};
	static const u16 protos[4] = {0, 0x0800, 0x86dd, 0x88b5};
	const u8 *dst = kind == 0 ? bpdu_group : kind == 1 ? v4_group : v6_group;
	std::memcpy(frame, dst, 6);
	std::memcpy(frame + 6, sender, 6);
	const u16 type = kind == 0 ? u16(len) : protos[kind];
	frame[12] = u8(type >> 8);
	frame[13] = u8(type);
	std::memcpy(frame + eth_hlen, body, len);
	sk_buff *skb = split ? fuzz::skb_split_from(frame, eth_hlen + len, eth_hlen + linear)
			     : fuzz::skb_from(frame, eth_hlen + len);
	skb_reset_mac_header(skb);
	skb_pull(skb, eth_hlen);
	skb_reset_network_header(skb);
	skb->dev = p->dev;
	skb->protocol = kind == 0 ? cpu_to_be16(ETH_P_802_2) : cpu_to_be16(protos[kind]);
	std::memset(skb->control_block, 0, sizeof skb->control_block);
	if (kind == 0) {
		const bool superior = superior_config(p, body, len);
		bridge_id root = {};
		if (superior)
			std::memcpy(&root, body + 3 + 5, sizeof root);
		(void)stp_handler->func(skb, p->dev, stp_handler, p->dev);
		if (superior && std::memcmp(&br.designated_root, &root, sizeof root))
			fail("a configuration BPDU with a better root was read as another");
		return;
	}
	if (br_snoop_receive(&br, p, skb)) {
		kfree_skb(skb);
		return;
	}
	bool local = false;
	ingress = p->dev;
	if (!br_snoop_forward(&br, skb, &local))
		kfree_skb(skb);
	ingress = nullptr;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	const int allocations = host_double::live_allocations;
	set_up(control);
	while (in.size >= 3) {
		const uint8_t event = in.byte();
		const unsigned linear = in.byte();
		unsigned len;
		const uint8_t *body = in.counted(&len);
		if (event & 0x10)
			(void)fuzz::run_timers_once();
		receive(&port[(event & 3) % ports], (event >> 2) & 3, body, len, event & 0x20,
			linear);
	}
	(void)fuzz::run_timers_once();
	tear_down();
	if (fuzz::timers_pending())
		fail("a timer outlived the bridge");
	fuzz::check_no_leaks(allocations);
	return 0;
}
