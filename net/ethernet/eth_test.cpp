// The Ethernet link layer on hand-made frames: classification of received frames, the
// header a buffer gets, and the stock address and MTU operations.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// The table stays empty because the tests call the eth_ functions directly, not through the
// device's operations.
const netdev_operations eth_test_ops = {};

void
eth_test_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &eth_test_ops;
}

// Builds a frame of 14 header bytes plus payload in a 128-byte buffer, so payload_len may be at
// most 114. The caller frees the buffer; null means the allocation failed.
sk_buff *
received(const u8 *dest, u16 type, const u8 *payload, unsigned payload_len)
{
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	u8 *p = skb_put(skb, ETH_HLEN + payload_len);
	memcpy(p, dest, ETH_ALEN);
	// In the header the source address starts at byte 6 and the type at byte 12.
	memset(p + 6, 0x22, ETH_ALEN);
	put_be16(type, p + 12);
	memcpy(p + ETH_HLEN, payload, payload_len);
	return skb;
}

} // namespace

KTEST(eth, type_trans_classifies_frames)
{
	net_device *dev = alloc_netdev(0, "kteth", NET_NAME_UNKNOWN, eth_test_setup);
	KTEST_ASSERT(dev);
	static const u8 own[6] = {0x02, 0, 0, 0, 0, 1};
	memcpy(dev->dev_addr, own, 6);
	static const u8 bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	static const u8 mcast[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
	static const u8 other[6] = {0x02, 0, 0, 0, 0, 2};
	// Others that differ from the device's address only in its first or its middle two bytes.
	static const u8 other_first[6] = {0x02, 0x80, 0, 0, 0, 1};
	static const u8 other_middle[6] = {0x02, 0, 0, 0x40, 0, 1};
	// Both payloads follow a length field of 0x05ff: 0xffff selects raw 802.3, while 0xfffe, one
	// bit away, must fall to 802.2.
	static const u8 raw[2] = {0xff, 0xff}, llc[2] = {0xff, 0xfe};
	// The types 0x0600 and 0x05ff sit on either side of the limit between a protocol number and a
	// frame length.
	static const struct {
		const u8 *dest;
		u16 type;
		const u8 *payload;
		u16 proto;
		u8 packet_type;
		u8 gro_bypass;
	} table[] = {
		{bcast, 0x0800, llc, 0x0800, PACKET_BROADCAST, 0},
		{mcast, 0x0800, llc, 0x0800, PACKET_MULTICAST, 0},
		{own, 0x0600, llc, 0x0600, PACKET_HOST, 0},
		{other, 0x0800, llc, 0x0800, PACKET_OTHERHOST, 1},
		{other_first, 0x0800, llc, 0x0800, PACKET_OTHERHOST, 1},
		{other_middle, 0x86dd, llc, 0x86dd, PACKET_OTHERHOST, 1},
		{own, 0x05ff, raw, ETH_P_802_3, PACKET_HOST, 0},
		{own, 0x05ff, llc, ETH_P_802_2, PACKET_HOST, 0},
	};
	for (const auto &row : table) {
		sk_buff *skb = received(row.dest, row.type, row.payload, 2);
		const u16 proto = eth_type_trans(skb, dev);
		// eth_type_trans returns the protocol in network order; the table holds host order.
		KTEST_EXPECT_EQ(be16_to_cpu(proto), row.proto);
		KTEST_EXPECT_EQ(skb->packet_type, row.packet_type);
		KTEST_EXPECT_EQ(skb->gro_bypass, row.gro_bypass);
		// The 16-byte frame loses its 14-byte header.
		KTEST_EXPECT_EQ(skb->len, 2u);
		kfree_skb(skb);
	}
	// Upper devices whose addresses differ in the last byte explain such a destination.
	dev->upper_addr_mask[5] = 0xff;
	// The last bytes 1 and 2 differ in bits 0x03, which the mask 0xff now covers, so gro_bypass
	// stays clear although the frame is still for another host.
	sk_buff *skb = received(other, 0x0800, llc, 2);
	(void)eth_type_trans(skb, dev);
	KTEST_EXPECT_EQ(skb->packet_type, PACKET_OTHERHOST);
	KTEST_EXPECT_EQ(skb->gro_bypass, 0u);
	kfree_skb(skb);
	// A runt is not shortened.
	skb = alloc_skb(64, GFP_KERNEL);
	// Ten bytes cannot hold the 14-byte header, so the length must stay as it was.
	memset(skb_put(skb, 10), 0, 10);
	(void)eth_type_trans(skb, dev);
	KTEST_EXPECT_EQ(skb->len, 10u);
	kfree_skb(skb);
	free_netdev(dev);
}

KTEST(eth, header_and_stock_operations)
{
	net_device *dev = alloc_netdev(0, "kteth", NET_NAME_UNKNOWN, eth_test_setup);
	KTEST_ASSERT(dev);
	KTEST_EXPECT_EQ(dev->mtu, 1500u);
	KTEST_EXPECT_EQ(dev->flags, IFF_BROADCAST | IFF_MULTICAST);
	static const struct {
		u16 type;
		u16 field;
	} types[] = {{ETH_P_802_2, 46}, {ETH_P_IP, 0x0800}};
	for (const auto &row : types) {
		sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		// Headroom for the 14 bytes eth_header pushes in front of the data.
		skb_reserve(skb, 64);
		static const u8 dest[6] = {2, 0, 0, 0, 0, 9};
		// For 802.2 the field carries the length, 46; for IP it carries the type and the length is
		// ignored.
		KTEST_EXPECT_EQ(eth_header(skb, dev, row.type, dest, nullptr, 46), 14);
		KTEST_EXPECT_EQ(get_be16(skb->data + 12), row.field);
		kfree_skb(skb);
	}
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 64);
	// Without a destination, on a device that uses ARP, the header is still pushed but its length
	// comes back negated.
	KTEST_EXPECT_EQ(eth_header(skb, dev, ETH_P_IP, nullptr, nullptr, 0), -14);
	dev->flags |= IFF_NOARP;
	// Takes the unfinished header off so that the second attempt starts from the same place. With
	// IFF_NOARP the missing destination becomes zeros and the result is positive.
	skb_pull(skb, 14);
	KTEST_EXPECT_EQ(eth_header(skb, dev, ETH_P_IP, nullptr, nullptr, 0), 14);
	kfree_skb(skb);

	static const int mtus[] = {67, 68, 1500, 1501};
	for (int mtu : mtus)
		KTEST_EXPECT_EQ(eth_change_mtu(dev, mtu), mtu >= 68 && mtu <= 1500 ? 0 : -EINVAL);
	// The refused 1501 must leave the last accepted value in place.
	KTEST_EXPECT_EQ(dev->mtu, 1500u);
	sockaddr addr = {};
	// The low bit of the first byte marks a group address; clearing it below leaves all zeros,
	// which is refused as well.
	addr.sa_data[0] = 0x01;
	KTEST_EXPECT_EQ(eth_mac_addr(dev, &addr), -EADDRNOTAVAIL);
	addr.sa_data[0] = 0;
	KTEST_EXPECT_EQ(eth_mac_addr(dev, &addr), -EADDRNOTAVAIL);
	addr.sa_data[0] = 0x02;
	// Setting the bit by hand makes the device count as running without opening it. The address is
	// valid by now, so -EBUSY can come from the running check alone.
	dev->state |= 1ul << __LINK_STATE_START;
	KTEST_EXPECT_EQ(eth_mac_addr(dev, &addr), -EBUSY);
	dev->state &= ~(1ul << __LINK_STATE_START);
	KTEST_EXPECT_EQ(eth_mac_addr(dev, &addr), 0);
	KTEST_EXPECT_EQ(dev->dev_addr[0], 0x02);
	char text[32];
	// Twelve digits, five colons and a newline make 18.
	KTEST_EXPECT_EQ(sysfs_format_mac(text, dev->dev_addr, 6), 18);
	KTEST_EXPECT_STREQ(text, "02:00:00:00:00:00\n");
	// One byte short of a header: the length comes back before any dissection.
	static const u8 short_frame[13] = {};
	KTEST_EXPECT_EQ(eth_get_headlen(short_frame, 13), 13u);
	free_netdev(dev);
}

} // namespace kernel
