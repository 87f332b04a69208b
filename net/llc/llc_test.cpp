// LLC receive, its clients and the PTP classifier, fed frames as the receive dispatch hands
// them over (data at the LLC header): lying or short 802.3 lengths, DSAP 0, the STP
// demultiplexer's group addresses, client registration, SNAP identifiers, and the
// classifier's table.
#include <kernel/ktest.h>
#include <kernel/net/dev/llc.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <kernel/time/timer.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>

namespace kernel {

namespace {

struct seen_record {
	int count;
	unsigned len;
	u8 first;
	u16 pt_type;
	const stp_proto *proto;
};
seen_record seen;

int
count_rcv(sk_buff *skb, net_device *, packet_handler *pt, net_device *)
{
	seen.count++;
	seen.len = skb->len;
	seen.first = skb->len ? skb->data[0] : 0;
	seen.pt_type = pt ? pt->type : 0;
	kfree_skb(skb);
	return 0;
}

void
stp_count(const stp_proto *proto, sk_buff *skb, net_device *)
{
	seen.count++;
	seen.proto = proto;
	kfree_skb(skb);
}

// An Ethernet frame to dst with the type/length field, then body; data at the body as the
// dispatch leaves it.
sk_buff *
frame(const u8 *dst, u16 type_len, const u8 *body, unsigned n)
{
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 16);
	u8 *eth = skb_put(skb, ETH_HLEN + n);
	memcpy(eth, dst, 6);
	memset(eth + 6, 0x02, 6);
	eth[12] = u8(type_len >> 8);
	eth[13] = u8(type_len);
	memcpy(eth + ETH_HLEN, body, n);
	skb_reset_mac_header(skb);
	(void)skb_pull(skb, ETH_HLEN);
	skb_reset_network_header(skb);
	skb->protocol = cpu_to_be16(type_len < 0x600 ? ETH_P_802_2 : type_len);
	skb->packet_type = PACKET_HOST;
	return skb;
}

int
deliver(const u8 *dst, u16 type_len, const u8 *body, unsigned n)
{
	seen = {};
	sk_buff *skb = frame(dst, type_len, body, n);
	if (!skb)
		return -1;
	(void)llc_receive(skb, nullptr, nullptr, nullptr);
	return seen.count;
}

const u8 host_mac[6] = {0x02, 0, 0, 0, 0, 1};
const u8 stp_all[6] = {0x01, 0x80, 0xC2, 0, 0, 0};
const u8 stp_21[6] = {0x01, 0x80, 0xC2, 0, 0, 0x21};
const u8 stp_22[6] = {0x01, 0x80, 0xC2, 0, 0, 0x22};

} // namespace

KTEST(llc, lengths_dsap_zero_and_802_2_clients)
{
	llc_client *client = register_8022_client(0x60, count_rcv);
	KTEST_ASSERT(client);
	KTEST_EXPECT(register_8022_client(0x60, count_rcv) == nullptr);
	const u8 ui[] = {0x60, 0x60, 0x03, 0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0, 0, 0};
	// The length field counts the LLC header and four bytes; the rest is padding.
	KTEST_EXPECT_EQ(deliver(host_mac, 7, ui, sizeof ui), 1);
	KTEST_EXPECT_EQ(seen.len, 4u);
	KTEST_EXPECT_EQ(seen.first, 0xA1);
	KTEST_EXPECT_EQ(deliver(host_mac, 2, ui, sizeof ui), 0);	// shorter than the header
	KTEST_EXPECT_EQ(deliver(host_mac, 200, ui, sizeof ui), 0);	// longer than the frame
	const u8 to_zero[] = {0x00, 0x60, 0x03, 1, 2, 3};
	KTEST_EXPECT_EQ(deliver(host_mac, 6, to_zero, sizeof to_zero), 0);
	const u8 unknown_sap[] = {0x62, 0x60, 0x03, 1, 2, 3};
	KTEST_EXPECT_EQ(deliver(host_mac, 6, unknown_sap, sizeof unknown_sap), 0);
	// An I frame has a 4-byte header; with no type-2 handler it goes to the SAP's user.
	const u8 i_frame[] = {0x60, 0x60, 0x00, 0x00, 0xB1, 0xB2};
	KTEST_EXPECT_EQ(deliver(host_mac, 6, i_frame, sizeof i_frame), 1);
	KTEST_EXPECT_EQ(seen.len, 2u);
	KTEST_EXPECT_EQ(seen.first, 0xB1);
	sk_buff *other = frame(host_mac, 7, ui, sizeof ui);
	KTEST_ASSERT(other);
	other->packet_type = PACKET_OTHERHOST;
	seen = {};
	(void)llc_receive(other, nullptr, nullptr, nullptr);
	KTEST_EXPECT_EQ(seen.count, 0);
	unregister_8022_client(client);
	KTEST_EXPECT_EQ(deliver(host_mac, 7, ui, sizeof ui), 0);
	client = register_8022_client(0x60, count_rcv);	// the SAP is free again
	KTEST_EXPECT(client != nullptr);
	if (client)
		unregister_8022_client(client);
}

KTEST(llc, snap_clients_by_identifier)
{
	const u8 id[5] = {0x00, 0x00, 0x0C, 0x20, 0x00};
	llc_client *client = register_snap_client(id, count_rcv);
	KTEST_ASSERT(client);
	KTEST_EXPECT(register_snap_client(id, count_rcv) == nullptr);
	const u8 known[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x00, 0xC1, 0xC2};
	KTEST_EXPECT_EQ(deliver(host_mac, sizeof known, known, sizeof known), 1);
	KTEST_EXPECT_EQ(seen.len, 2u);
	KTEST_EXPECT_EQ(seen.first, 0xC1);
	KTEST_EXPECT_EQ(seen.pt_type, cpu_to_be16(0x0005));
	const u8 unknown[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x01, 0xC1, 0xC2};
	KTEST_EXPECT_EQ(deliver(host_mac, sizeof unknown, unknown, sizeof unknown), 0);
	// snap_receive itself on an unknown identifier: freed, 1.
	sk_buff *skb = frame(host_mac, sizeof unknown, unknown, sizeof unknown);
	KTEST_ASSERT(skb);
	(void)skb_pull(skb, 3);
	skb_reset_transport_header(skb);
	KTEST_EXPECT_EQ(snap_receive(skb, nullptr, nullptr, nullptr), 1);
	unregister_snap_client(client);
	KTEST_EXPECT_EQ(deliver(host_mac, sizeof known, known, sizeof known), 0);
}

KTEST(llc, stp_pdus_by_group_address)
{
	static const stp_proto dflt = {{0, 0, 0, 0, 0, 0}, stp_count, nullptr};
	static const stp_proto garp21 = {{0x01, 0x80, 0xC2, 0, 0, 0x21}, stp_count, nullptr};
	KTEST_ASSERT(stp_proto_register(&dflt) == 0);
	KTEST_ASSERT(stp_proto_register(&garp21) == 0);
	const u8 bpdu[] = {0x42, 0x42, 0x03, 0, 0, 0, 0, 0x80};
	KTEST_EXPECT_EQ(deliver(stp_all, sizeof bpdu, bpdu, sizeof bpdu), 1);
	KTEST_EXPECT(seen.proto == &dflt);
	KTEST_EXPECT_EQ(deliver(stp_21, sizeof bpdu, bpdu, sizeof bpdu), 1);
	KTEST_EXPECT(seen.proto == &garp21);
	KTEST_EXPECT_EQ(deliver(stp_22, sizeof bpdu, bpdu, sizeof bpdu), 0);
	const u8 wrong_ssap[] = {0x42, 0x43, 0x03, 0, 0, 0, 0, 0x80};
	KTEST_EXPECT_EQ(deliver(stp_all, sizeof wrong_ssap, wrong_ssap, sizeof wrong_ssap), 0);
	stp_proto_unregister(&garp21);
	KTEST_EXPECT_EQ(deliver(stp_21, sizeof bpdu, bpdu, sizeof bpdu), 0);
	stp_proto_unregister(&dflt);
	KTEST_EXPECT_EQ(deliver(stp_all, sizeof bpdu, bpdu, sizeof bpdu), 0);
}

namespace {

// A PTP frame: IPv4/UDP (ipv6 false) or IPv6/UDP to port, behind a VLAN tag when tagged,
// the PTP header's first two bytes type and version.
unsigned
ptp_udp(u8 *f, bool ipv6, bool tagged, u16 port, u8 version, bool fragment)
{
	memset(f, 0, 128);
	unsigned at = 12;
	if (tagged) {
		f[at] = 0x81;
		f[at + 2] = 0x00;
		f[at + 3] = 0x05;
		at += 4;
	}
	f[at] = ipv6 ? 0x86 : 0x08;
	f[at + 1] = ipv6 ? 0xDD : 0x00;
	const unsigned ip = at + 2;
	unsigned udp;
	if (ipv6) {
		f[ip] = 0x60;
		f[ip + 6] = 17;
		udp = ip + 40;
	} else {
		f[ip] = 0x45;
		f[ip + 9] = 17;
		if (fragment)
			f[ip + 7] = 0x10;
		udp = ip + 20;
	}
	f[udp + 2] = u8(port >> 8);
	f[udp + 3] = u8(port);
	f[udp + 9] = version;
	return udp + 8 + 34;
}

u32
classify(const u8 *f, unsigned n)
{
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	if (!skb)
		return 0xFFFFFFFF;
	memcpy(skb_put(skb, n), f, n);
	skb_reset_mac_header(skb);
	const u32 cls = ptp_classify_raw(skb);
	kfree_skb(skb);
	return cls;
}

} // namespace

KTEST(llc, ptp_classifier_table)
{
	u8 f[128];
	unsigned n = ptp_udp(f, false, false, 319, 2, false);
	KTEST_EXPECT_EQ(classify(f, n), 0x12u);
	n = ptp_udp(f, false, false, 319, 2, true);
	KTEST_EXPECT_EQ(classify(f, n), 0u);		// a fragment
	n = ptp_udp(f, false, false, 320, 2, false);
	KTEST_EXPECT_EQ(classify(f, n), 0u);		// a general message's port
	n = ptp_udp(f, true, false, 319, 2, false);
	KTEST_EXPECT_EQ(classify(f, n), 0x22u);
	n = ptp_udp(f, false, true, 319, 1, false);
	KTEST_EXPECT_EQ(classify(f, n), 0x51u);
	n = ptp_udp(f, true, true, 319, 2, false);
	KTEST_EXPECT_EQ(classify(f, n), 0x62u);
	KTEST_EXPECT_EQ(classify(f, 40), 0u);		// cut short of the port
	u8 l2[60] = {};
	l2[12] = 0x88;
	l2[13] = 0xF7;
	l2[14] = 0x00;
	l2[15] = 0x02;
	KTEST_EXPECT_EQ(classify(l2, sizeof l2), 0x32u);
	l2[14] = 0x0B;					// not an event message
	KTEST_EXPECT_EQ(classify(l2, sizeof l2), 0u);
	u8 tagged[60] = {};
	tagged[12] = 0x81;
	tagged[16] = 0x88;
	tagged[17] = 0xF7;
	tagged[19] = 0x02;
	KTEST_EXPECT_EQ(classify(tagged, sizeof tagged), 0x72u);
}

} // namespace kernel

namespace kernel {

namespace {

bool wire_done;

int
wire_sap_rcv(sk_buff *skb, net_device *, packet_handler *, net_device *)
{
	const u8 first = skb->len ? skb->data[0] : 0;
	printk("llc_eth0: sap 60 len %u first %02x\n", skb->len, first);
	wire_done = wire_done || first == 0xEE;
	kfree_skb(skb);
	return 0;
}

int
wire_snap_rcv(sk_buff *skb, net_device *, packet_handler *pt, net_device *)
{
	printk("llc_eth0: snap len %u first %02x type %04x\n", skb->len,
	       skb->len ? skb->data[0] : 0, be16_to_cpu(pt->type));
	kfree_skb(skb);
	return 0;
}

void
wire_stp_rcv(const stp_proto *, sk_buff *skb, net_device *dev)
{
	printk("llc_eth0: stp len %u on %s\n", skb->len, dev ? dev->name : "?");
	kfree_skb(skb);
}

} // namespace

// Frames from a host peer on eth0's cable reach the SAP, SNAP and STP users registered
// here; the peer sends lying lengths, DSAP 0 and an unknown SNAP identifier among them,
// and a last frame whose payload starts 0xEE. Run alone (ktest=llc_eth0) with a peer.
KTEST(llc_eth0, frames_from_the_wire_reach_their_clients)
{
	if (!ktest_named_alone("llc_eth0"))
		return;
	net_device *dev = dev_get_by_name(&init_net, "eth0");
	if (!dev) {
		printk("llc_eth0: no eth0, nothing to check\n");
		return;
	}
	{
		rtnl_guard guard;
		KTEST_EXPECT_EQ(dev_open(dev), 0);
		KTEST_EXPECT_EQ(dev_set_allmulti(dev, 1), 0);
	}
	static const u8 id[5] = {0x00, 0x00, 0x0C, 0x20, 0x00};
	static const stp_proto dflt = {{0, 0, 0, 0, 0, 0}, wire_stp_rcv, nullptr};
	llc_client *sap = register_8022_client(0x60, wire_sap_rcv);
	llc_client *snap = register_snap_client(id, wire_snap_rcv);
	KTEST_EXPECT(sap && snap);
	KTEST_EXPECT_EQ(stp_proto_register(&dflt), 0);
	wire_done = false;
	printk("llc_eth0: ready\n");
	for (int i = 0; i < 400 && !wire_done; i++)
		msleep(50);
	printk("llc_eth0: %s\n", wire_done ? "done" : "no last frame");
	KTEST_EXPECT(wire_done);
	stp_proto_unregister(&dflt);
	if (snap)
		unregister_snap_client(snap);
	if (sap)
		unregister_8022_client(sap);
	{
		rtnl_guard guard;
		(void)dev_set_allmulti(dev, -1);
	}
	dev_ref_put(dev);
}

} // namespace kernel
