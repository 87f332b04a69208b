// ARP from the wire: two registered Ethernet devices whose driver records every ARP frame
// it is given, arpt0 with 192.0.2.2/24 and arpt1 with 198.51.100.2/24. Each case feeds
// frames through the receive path and checks what was answered and what the table learned.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/if_ether.h>
#include <uapi/netlink/netconf.h>
#include <uapi/netlink/rtnetlink.h>
#include <ktest/inet_test_address.h>
#include <uapi/net/sockaddr.h>

namespace kernel {

namespace {

// Runs ARP test cases end to end through the stack's receive path. arp_feed builds a frame from an
// arp_frame and hands it to netif_receive_skb; any reply leaves through arp_recording_xmit, which
// notes it in the global sent. Each case builds its own arp_fixture, which resets sent and
// provides two open, addressed devices, then compares sent and the neighbour entries with what it
// expects. Since sent and the device settings outlive a single frame, the table-driven case clears
// or restores them around every row.
constexpr u8 peer_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x20, 0x00, 0x01};
constexpr u8 other_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x20, 0x00, 0x02};

// Builds the address in network order, the form used by the neighbour table and the frame bytes,
// so the result can be copied or compared without a swap. ip(192, 0, 2, 2) is 0xc0000202 before
// cpu_to_be32 and the bytes c0 00 02 02 in memory.
u32
ip(u8 a, u8 b, u8 c, u8 d)
{
	return cpu_to_be32(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d);
}

// The last ARP frame a test device sent, and how many.
struct arp_sent {
	int count;
	u16 op;
	u32 sip;
	u32 tip;
	u8 dest[ETH_ALEN];
	u8 tha[ETH_ALEN];
};
// Shared by both devices, so a reply is noted whichever of them sent it.
arp_sent sent;

// Stands in for a driver's transmit: it notes ARP frames and consumes every skb, since a transmit
// that returns NETDEV_TX_OK owns the buffer. Frames too short for an Ethernet header and 28 bytes
// of ARP, or of another protocol, are freed without being counted.
int
arp_recording_xmit(sk_buff *skb, net_device *)
{
	const auto *eth = reinterpret_cast<const ethhdr *>(skb->data);
	if (skb->len >= ETH_HLEN + 28 && eth->h_proto == cpu_to_be16(ETH_P_ARP)) {
		const u8 *a = skb->data + ETH_HLEN;
		sent.count++;
		// Put together bytewise, so op is in host order and compares directly with ARPOP_REPLY,
		// while sip and tip stay in network order as copied.
		sent.op = u16(a[6] << 8 | a[7]);
		memcpy(&sent.sip, a + 14, 4);
		memcpy(sent.tha, a + 18, ETH_ALEN);
		memcpy(&sent.tip, a + 24, 4);
		memcpy(sent.dest, eth->h_dest, ETH_ALEN);
	}
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations arp_recording_ops = {.start_xmit = arp_recording_xmit};

void
arp_test_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &arp_recording_ops;
	// Only a starting address; the fixture gives each device its own last byte, so neither ends up
	// sharing other_mac with a simulated sender.
	memcpy(dev->dev_addr, other_mac, ETH_ALEN);
}

// An ARP packet as the wire carries it, with knobs for the bad-input cases.
struct arp_frame {
	u16 op = ARPOP_REQUEST;
	u32 sip = 0;
	u32 tip = 0;
	// Fills both the Ethernet source and the ARP sender field, so the two agree in every frame.
	const u8 *sha = peer_mac;
	bool to_host = false;	// unicast to the device, else broadcast
	u16 hrd = ARPHRD_ETHER;
	u16 pro = ETH_P_IP;
	u8 hln = ETH_ALEN;
	u8 pln = 4;
	unsigned cut = 0;	// bytes missing at the end
};

// Frames one ARP packet and runs it through the receive path before returning. When the allocation
// fails nothing is fed, and the caller's expectations then show it.
void
arp_feed(net_device *dev, const arp_frame &f)
{
	// The last 18 bytes are tailroom that is never put: 28 + 18 gives the 46-byte minimum Ethernet
	// payload, but the frame itself ends after the ARP fields.
	sk_buff *skb = alloc_skb(NET_SKB_PAD + ETH_HLEN + 28 + 18, GFP_KERNEL);
	if (!skb)
		return;
	skb_reserve(skb, NET_SKB_PAD);
	auto *eth = reinterpret_cast<ethhdr *>(skb_put(skb, ETH_HLEN));
	// Uses the address the device has now, so to_host frames match it and eth_type_trans classes
	// them as addressed to this host; the others count as broadcast.
	memcpy(eth->h_dest, f.to_host ? dev->dev_addr : dev->broadcast, ETH_ALEN);
	memcpy(eth->h_source, f.sha, ETH_ALEN);
	eth->h_proto = cpu_to_be16(ETH_P_ARP);
	u8 *a = skb_put(skb, 28);
	const u16 hrd = cpu_to_be16(f.hrd), pro = cpu_to_be16(f.pro), op = cpu_to_be16(f.op);
	memcpy(a, &hrd, 2);
	memcpy(a + 2, &pro, 2);
	a[4] = f.hln;
	a[5] = f.pln;
	memcpy(a + 6, &op, 2);
	memcpy(a + 8, f.sha, ETH_ALEN);
	memcpy(a + 14, &f.sip, 4);
	// The target hardware address stays zero, even in frames sent as replies.
	memset(a + 18, 0, ETH_ALEN);
	memcpy(a + 24, &f.tip, 4);
	// Trimmed while the Ethernet header still counts: cut = 1 turns 42 bytes into 41, leaving 27
	// of the 28 ARP bytes once eth_type_trans has pulled the header.
	skb_trim(skb, skb->len - f.cut);
	skb->dev = dev;
	skb->protocol = eth_type_trans(skb, dev);
	// The receive path expects to run as it would from a softirq, so bottom halves are off around
	// it; enabling them again runs softirqs raised meanwhile.
	local_bh_disable();
	(void)netif_receive_skb(skb);
	local_bh_enable();
}

// Owns both devices from construction to destruction. Construction cannot return an error, so a
// case must check ok before it uses dev; the destructor copes with a half-built fixture.
class arp_fixture {
public:
	net_device *dev[2] = {};
	bool ok = false;

	[[gnu::noinline]] arp_fixture()
	{
		sent = {};
		const u32 addrs[2] = {ip(192, 0, 2, 2), ip(198, 51, 100, 2)};
		ok = true;
		for (int i = 0; i < 2; i++) {
			// A device that could not be registered is freed here and its slot nulled, so the
			// destructor never unregisters it. One that is registered but fails to open keeps its
			// slot and is torn down normally.
			dev[i] = alloc_netdev(0, "arpt%d", NET_NAME_UNKNOWN, arp_test_setup);
			if (!dev[i] || register_netdev(dev[i])) {
				if (dev[i])
					free_netdev(dev[i]);
				dev[i] = nullptr;
				ok = false;
				continue;
			}
			// Gives 02:00:5e:20:00:10 and 02:00:5e:20:00:11, distinct from each other and from the
			// last bytes 01 and 02 of the simulated peers.
			dev[i]->dev_addr[5] = static_cast<u8>(0x10 + i);
			rtnl_lock();
			// Once ok is false the short circuit skips opening and addressing the remaining
			// device, though it is still registered.
			ok = ok && dev_open(dev[i]) == 0 &&
			     inet_test_address_add(dev[i], addrs[i], 24) == 0;
			rtnl_unlock();
		}
	}
	[[gnu::noinline]] ~arp_fixture()
	{
		// These values belong to the namespace and outlive the devices, so they are zeroed for
		// whichever case runs next. Ids start at 1, hence the index id - 1.
		inet_devconf *all = ipv4_devconf_all(&init_net);
		const int ids[] = {IPV4_DEVCONF_ARP_IGNORE, IPV4_DEVCONF_ARPFILTER,
				   IPV4_DEVCONF_ARP_ACCEPT, IPV4_DEVCONF_PROXY_ARP};
		for (int id : ids)
			all->data[id - 1] = 0;
		for (net_device *d : dev) {
			if (!d)
				continue;
			unregister_netdev(d);
			free_netdev(d);
		}
		// Waits out RCU readers that began before the teardown, so none carries on into the next
		// case.
		synchronize_rcu();
	}
	arp_fixture(const arp_fixture &) = delete;
	arp_fixture &operator=(const arp_fixture &) = delete;

	// Changes a setting of one device only. The caller holds RTNL, which __in_dev_get_rtnl relies
	// on; a device without IPv4 state is left as it is.
	void
	set(int i, int id, int value)
	{
		in_device *in_dev = __in_dev_get_rtnl(dev[i]);
		if (in_dev)
			ipv4_devconf_set(&in_dev->conf, id, value);
	}

	// The state of the entry for addr on device i, 0 without one.
	u8
	state_of(int i, u32 addr)
	{
		neighbour *n = neigh_lookup(&arp_tbl, &addr, dev[i]);
		if (!n)
			return 0;
		// Copied before neigh_put, because the entry may be freed once the reference is gone.
		const u8 state = n->state;
		neigh_put(n);
		return state;
	}

	// Makes state_of report 0 again. Failing the entry is not enough, since a failed entry that is
	// still in the table reads as NUD_FAILED, so arp_device_down follows. The admin flag lets the
	// update apply to permanent entries as well.
	void
	forget(int i, u32 addr)
	{
		if (neighbour *n = neigh_lookup(&arp_tbl, &addr, dev[i])) {
			(void)neigh_update(n, nullptr, NUD_FAILED,
					   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
			neigh_put(n);
		}
		arp_device_down(dev[i]);
	}
};

// One frame, the setting it arrives under and the two outcomes checked. The outcomes are
// independent: an address probe is answered but teaches nothing, while an accepted unsolicited
// reply teaches without being answered.
struct receive_row {
	const char *name;
	int setting;		// an IPV4_DEVCONF_* id set for the row, 0 for none
	int value;
	int on_device;		// where the request arrives and the setting is made
	arp_frame frame;
	bool answered;
	u8 learned;		// the sender's entry state afterwards, 0 for none
};

} // namespace

KTEST(arp, received_packets_are_answered_learned_or_ignored_by_the_settings)
{
	arp_fixture f;
	KTEST_ASSERT(f.ok);
	const u32 us = ip(192, 0, 2, 2), peer = ip(192, 0, 2, 1), far = ip(203, 0, 113, 9),
		  other_dev = ip(198, 51, 100, 2);
	const receive_row rows[] = {
		{"request for our address", 0, 0, 0, {.sip = peer, .tip = us}, true, NUD_STALE},
		{"probe for our address", 0, 0, 0, {.sip = 0, .tip = us}, true, 0},
		{"probe for another address", 0, 0, 0, {.sip = 0, .tip = ip(192, 0, 2, 99)}, false,
		 0},
		{"target in 127/8", 0, 0, 0, {.sip = peer, .tip = ip(127, 0, 0, 1)}, false, 0},
		{"multicast target", 0, 0, 0, {.sip = peer, .tip = ip(224, 0, 0, 1)}, false, 0},
		{"another device's address, arp_ignore 0", 0, 0, 0,
		 {.sip = peer, .tip = other_dev}, true, NUD_STALE},
		{"another device's address, arp_ignore 1", IPV4_DEVCONF_ARP_IGNORE, 1, 0,
		 {.sip = peer, .tip = other_dev}, false, 0},
		{"own address, arp_ignore 1", IPV4_DEVCONF_ARP_IGNORE, 1, 0,
		 {.sip = peer, .tip = us}, true, NUD_STALE},
		{"sender off the subnet, arp_ignore 2", IPV4_DEVCONF_ARP_IGNORE, 2, 0,
		 {.sip = far, .tip = us}, false, 0},
		{"sender on the subnet, arp_ignore 2", IPV4_DEVCONF_ARP_IGNORE, 2, 0,
		 {.sip = peer, .tip = us}, true, NUD_STALE},
		{"arp_ignore 4 answers", IPV4_DEVCONF_ARP_IGNORE, 4, 0,
		 {.sip = peer, .tip = other_dev}, true, NUD_STALE},
		{"arp_ignore 8 answers nothing", IPV4_DEVCONF_ARP_IGNORE, 8, 0,
		 {.sip = peer, .tip = us}, false, 0},
		{"arp_filter, reply would leave elsewhere", IPV4_DEVCONF_ARPFILTER, 1, 1,
		 {.sip = peer, .tip = other_dev}, false, 0},
		{"no arp_filter, reply would leave elsewhere", 0, 0, 1,
		 {.sip = peer, .tip = other_dev}, true, NUD_STALE},
		{"arp_filter, reply leaves here", IPV4_DEVCONF_ARPFILTER, 1, 0,
		 {.sip = peer, .tip = us}, true, NUD_STALE},
		{"proxy_arp off", IPV4_DEVCONF_PROXY_ARP, 0, 0,
		 {.sip = peer, .tip = ip(198, 51, 100, 7), .to_host = true}, false, 0},
		{"proxy_arp on, unicast request", IPV4_DEVCONF_PROXY_ARP, 1, 0,
		 {.sip = peer, .tip = ip(198, 51, 100, 7), .to_host = true}, true, NUD_STALE},
		{"unsolicited reply, arp_accept 0", 0, 0, 0,
		 {.op = ARPOP_REPLY, .sip = peer, .tip = us, .to_host = true}, false, 0},
		{"unsolicited reply, arp_accept 1", IPV4_DEVCONF_ARP_ACCEPT, 1, 0,
		 {.op = ARPOP_REPLY, .sip = peer, .tip = us, .to_host = true}, false,
		 NUD_REACHABLE},
		{"gratuitous request, arp_accept 1", IPV4_DEVCONF_ARP_ACCEPT, 1, 0,
		 {.sip = peer, .tip = peer}, false, NUD_STALE},
		{"gratuitous request, arp_accept 0", 0, 0, 0, {.sip = peer, .tip = peer}, false,
		 0},
		{"truncated", 0, 0, 0, {.sip = peer, .tip = us, .cut = 1}, false, 0},
		{"hardware length 5", 0, 0, 0, {.sip = peer, .tip = us, .hln = 5}, false, 0},
		{"protocol length 6", 0, 0, 0, {.sip = peer, .tip = us, .pln = 6}, false, 0},
		{"foreign hardware type", 0, 0, 0, {.sip = peer, .tip = us, .hrd = 0x0200}, false,
		 0},
		{"IEEE 802 hardware type", 0, 0, 0, {.sip = peer, .tip = us, .hrd = ARPHRD_IEEE802},
		 true, NUD_STALE},
		{"foreign protocol", 0, 0, 0, {.sip = peer, .tip = us, .pro = ETH_P_ARP}, false, 0},
		{"operation 3", 0, 0, 0, {.op = 3, .sip = peer, .tip = us}, false, 0},
	};
	for (const receive_row &r : rows) {
		const int d = r.on_device;
		rtnl_lock();
		if (r.setting) {
			// Forwarding is on for both proxy_arp rows, including the one with value 0, so the
			// proxy setting itself is what separates them.
			f.set(d, IPV4_DEVCONF_FORWARDING, r.setting == IPV4_DEVCONF_PROXY_ARP);
			f.set(d, r.setting, r.value);
		}
		rtnl_unlock();
		// Rows reuse the same senders. Without this the stale entry left by the first row would
		// make the probe row, which expects 0, fail.
		f.forget(d, peer);
		f.forget(d, far);
		sent = {};
		arp_feed(f.dev[d], r.frame);
		// Exactly one frame must have left and it must be a reply; a second frame, or a request
		// sent by the stack itself, makes the row count as unanswered.
		const bool answered = sent.count == 1 && sent.op == ARPOP_REPLY;
		if (answered != r.answered)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: answered %d (%d frames)", r.name,
				   answered, sent.count);
		if (answered) {
			// Replies go back to the asker, from the address asked for.
			KTEST_EXPECT(memcmp(sent.dest, peer_mac, ETH_ALEN) == 0);
			KTEST_EXPECT(memcmp(sent.tha, peer_mac, ETH_ALEN) == 0);
			KTEST_EXPECT_EQ(sent.sip, r.frame.tip);
			KTEST_EXPECT_EQ(sent.tip, r.frame.sip);
		}
		const u8 learned = f.state_of(d, r.frame.sip ? r.frame.sip : peer);
		if (learned != r.learned)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: state %#x, expected %#x", r.name,
				   learned, r.learned);
		rtnl_lock();
		// Settings stay on the device between rows: an arp_ignore of 8 left behind would silence
		// the rows after it.
		if (r.setting)
			f.set(d, r.setting, 0);
		f.set(d, IPV4_DEVCONF_FORWARDING, 0);
		rtnl_unlock();
	}
}

KTEST(arp, competing_replies_within_locktime_keep_the_first_unless_gratuitous)
{
	arp_fixture f;
	KTEST_ASSERT(f.ok);
	const u32 us = ip(192, 0, 2, 2), peer = ip(192, 0, 2, 1);
	// The request makes a stale entry with the first address.
	arp_feed(f.dev[0], {.sip = peer, .tip = us});
	// Claims the same IP address with a different hardware address, as a second host would.
	arp_frame second = {.op = ARPOP_REPLY, .sip = peer, .tip = us, .sha = other_mac,
			    .to_host = true};
	// False both for a missing entry and for a different address. The reference is dropped only
	// when the lookup found something.
	auto link_addr_is = [&](const u8 *mac) {
		neighbour *n = neigh_lookup(&arp_tbl, &peer, f.dev[0]);
		const bool same = n && memcmp(n->link_addr, mac, ETH_ALEN) == 0;
		if (n)
			neigh_put(n);
		return same;
	};
	arp_feed(f.dev[0], second);
	KTEST_EXPECT(link_addr_is(peer_mac));
	// Once locktime passed, the next reply wins.
	if (neighbour *n = neigh_lookup(&arp_tbl, &peer, f.dev[0])) {
		// Backdates the entry by twice the locktime instead of sleeping through it.
		n->updated = jiffies - 2 * static_cast<unsigned long>(n->parms->locktime);
		neigh_put(n);
	}
	arp_feed(f.dev[0], second);
	KTEST_EXPECT(link_addr_is(other_mac));
	// Within locktime, a gratuitous announcement overrides when arp_accept is on.
	rtnl_lock();
	f.set(0, IPV4_DEVCONF_ARP_ACCEPT, 1);
	rtnl_unlock();
	// The reply just accepted has refreshed the entry, so locktime is running again and only the
	// gratuitous override can bring peer_mac back.
	arp_feed(f.dev[0], {.sip = peer, .tip = peer});
	KTEST_EXPECT(link_addr_is(peer_mac));
}

KTEST(arp, ioctls_set_get_and_delete_entries)
{
	arp_fixture f;
	KTEST_ASSERT(f.ok);
	arpreq r = {};
	auto &pa = reinterpret_cast<sockaddr_in &>(r.arp_pa);
	pa.sin_family = AF_INET;
	const u32 addr = ip(192, 0, 2, 77);
	memcpy(pa.sin_addr, &addr, 4);
	r.arp_ha.sa_family = ARPHRD_ETHER;
	memcpy(r.arp_ha.sa_data, peer_mac, ETH_ALEN);
	r.arp_flags = ATF_PERM;
	strlcpy(r.arp_dev, f.dev[0]->name, sizeof(r.arp_dev));
	// The handler takes a user pointer; this one is made from the address of r, so the handler
	// reads the request straight from it.
	const auto arg = user_ptr<void>(reinterpret_cast<uintptr_t>(&r));
	KTEST_EXPECT_EQ(arp_ioctl_handler(&init_net, SIOCSARP, arg), 0);
	KTEST_EXPECT_EQ(f.state_of(0, addr), NUD_PERMANENT);
	// Flags and hardware address are wiped in the copy, so the values checked below can only have
	// come from the handler.
	arpreq got = r;
	got.arp_flags = 0;
	memset(got.arp_ha.sa_data, 0, sizeof(got.arp_ha.sa_data));
	KTEST_EXPECT_EQ(arp_ioctl_handler(&init_net, SIOCGARP, user_ptr<void>(reinterpret_cast<uintptr_t>(&got))), 0);
	// ATF_COM comes on top of the ATF_PERM that was set, marking an entry whose hardware address
	// is known.
	KTEST_EXPECT_EQ(got.arp_flags, ATF_PERM | ATF_COM);
	KTEST_EXPECT(memcmp(got.arp_ha.sa_data, peer_mac, ETH_ALEN) == 0);
	KTEST_EXPECT_EQ(arp_ioctl_handler(&init_net, SIOCDARP, arg), 0);
	// Deleting fails the entry rather than making it vanish at once, so the state is NUD_FAILED
	// and not 0.
	KTEST_EXPECT_EQ(f.state_of(0, addr), NUD_FAILED);

	struct error_row {
		const char *name;
		unsigned cmd;
		int flags;
		u16 family;
		bool device;
		int error;
	};
	// Each row starts from the valid request in r and alters what its name says.
	const error_row errors[] = {
		{"get without a device", SIOCGARP, 0, AF_INET, false, -ENODEV},
		{"netmask without publish", SIOCSARP, ATF_NETMASK, AF_INET, true, -EINVAL},
		{"another protocol family", SIOCSARP, ATF_PERM, AF_INET6, true, -EPFNOSUPPORT},
		{"unknown command", SIOCSARP + 1, 0, AF_INET, true, -EINVAL},
		{"delete of an absent entry", SIOCDARP, 0, AF_INET, true, -ENXIO},
	};
	for (const error_row &e : errors) {
		arpreq bad = r;
		bad.arp_flags = e.flags;
		bad.arp_pa.sa_family = e.family;
		// An address that was never entered, so the delete row finds nothing and gives -ENXIO.
		const u32 absent = ip(192, 0, 2, 78);
		memcpy(reinterpret_cast<sockaddr_in &>(bad.arp_pa).sin_addr, &absent, 4);
		if (!e.device)
			bad.arp_dev[0] = 0;
		const int err = arp_ioctl_handler(&init_net, e.cmd, user_ptr<void>(reinterpret_cast<uintptr_t>(&bad)));
		if (err != e.error)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, expected %d", e.name, err,
				   e.error);
	}
	// Publishing with netmask 0 turns proxy_arp on for the device.
	arpreq pub = r;
	// Replaces ATF_PERM. With an all-zero mask the request concerns the whole device, so the
	// result shows in its PROXY_ARP setting and not in an entry.
	pub.arp_flags = ATF_PUBL | ATF_NETMASK;
	memset(&pub.arp_netmask, 0, sizeof(pub.arp_netmask));
	KTEST_EXPECT_EQ(arp_ioctl_handler(&init_net, SIOCSARP, user_ptr<void>(reinterpret_cast<uintptr_t>(&pub))), 0);
	rtnl_lock();
	KTEST_EXPECT_EQ(in_dev_conf_get(__in_dev_get_rtnl(f.dev[0]), IPV4_DEVCONF_PROXY_ARP), 1);
	rtnl_unlock();
	f.forget(0, addr);
}

} // namespace kernel
