// Ethernet framing shared by every Ethernet-like device: the receive classifier, the
// link-header operations, the device defaults and the stock address and MTU operations.
// The rebuild slot waits for ARP.
#include <kernel/errno.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

constexpr unsigned eth_min_mtu = 68;
constexpr unsigned page_size_text = 4096;
constexpr unsigned IFF_TX_SKB_SHARING = 0x10000;

// The destination differs from ours in a bit no upper device's address explains.
bool
dest_beyond_upper_mask(const u8 *dest, const net_device *dev)
{
	for (unsigned i = 0; i < ETH_ALEN; i++) {
		if ((dest[i] ^ dev->dev_addr[i]) & ~dev->upper_addr_mask[i])
			return true;
	}
	return false;
}

// A length-typed frame is raw 802.3 when its payload starts with 0xFFFF, else 802.2.
u16
length_typed_protocol(const sk_buff *skb)
{
	u8 first[2];
	if (skb_headlen(skb) >= 2)
		memcpy(first, skb->data, 2);
	else if (skb_copy_bits(skb, 0, first, 2))
		return cpu_to_be16(ETH_P_802_2);
	if (first[0] == 0xff && first[1] == 0xff)
		return cpu_to_be16(ETH_P_802_3);
	return cpu_to_be16(ETH_P_802_2);
}

// A type (in network order) at or above 0x0600 has its high byte, the first in the frame,
// at 6 or more.
[[gnu::always_inline]] inline bool
is_type_field(u16 proto)
{
	static_assert(ETH_P_802_3_MIN == 0x0600);
	return (proto & 0xff) >= ETH_P_802_3_MIN >> 8;
}

// A halfword of a header the receive path keeps on a 2-byte boundary, as the device
// address is: one load (a misaligned frame still reads right, by the address-error fixup).
[[gnu::always_inline]] inline u32
halfword_at(const u8 *p, unsigned offset)
{
	u16 v;
	__builtin_memcpy(&v, __builtin_assume_aligned(p + offset, 2), sizeof v);
	return v;
}

// Nonzero unless the frame is the usual one: a typed frame for the device's own (unicast)
// address. The three halfwords of the destination (each compared by a difference, which
// the compiler cannot narrow to 16 bits and then mask again, as it does a XOR), its group
// bit (the first byte's low bit, the first halfword's on this little-endian core) and the
// type go into one word: one branch.
[[gnu::always_inline]] inline u32
usual_frame_declines(const ethhdr *eth, const u8 *own, u16 proto)
{
	const u8 *dest = eth->h_dest;
	const u32 first = halfword_at(dest, 0);
	return (first - halfword_at(own, 0)) | (halfword_at(dest, 2) - halfword_at(own, 2)) |
	       (halfword_at(dest, 4) - halfword_at(own, 4)) | (first & 0x01) |
	       !is_type_field(proto);
}

// Any frame but the usual one: the destination classified, the protocol found.
[[gnu::noinline]] u16
classify_the_rest(sk_buff *skb, net_device *dev)
{
	const auto *eth = reinterpret_cast<const ethhdr *>(skb->head + skb->l2_off);
	if (is_multicast_ether_addr(eth->h_dest)) {
		skb->packet_type = ether_addr_equal(eth->h_dest, dev->broadcast) ?
					   PACKET_BROADCAST : PACKET_MULTICAST;
	} else if (!ether_addr_equal(eth->h_dest, dev->dev_addr)) {
		skb->packet_type = PACKET_OTHERHOST;
		if (dest_beyond_upper_mask(eth->h_dest, dev))
			skb->gro_bypass = 1;
	}
	if (is_type_field(eth->h_proto))
		return eth->h_proto;
	return length_typed_protocol(skb);
}

} // namespace

u16
eth_type_trans(sk_buff *skb, net_device *dev)
{
	skb->dev = dev;
	skb_reset_mac_header(skb);
	const ethhdr *eth = reinterpret_cast<const ethhdr *>(skb->data);
	if (skb->len >= ETH_HLEN) {
		skb->len -= ETH_HLEN;
		skb->data += ETH_HLEN;
	}
	// The usual frame, typed and for the device's own address, is done here without a call.
	const u16 proto = static_cast<u16>(halfword_at(eth->h_dest, offsetof(ethhdr, h_proto)));
	if (!usual_frame_declines(eth, dev->dev_addr, proto)) [[likely]]
		return proto;
	[[clang::musttail]] return classify_the_rest(skb, dev);
}

int
eth_header(sk_buff *skb, net_device *dev, u16 type, const void *daddr, const void *saddr,
	   unsigned len)
{
	auto *eth = reinterpret_cast<ethhdr *>(skb_push(skb, ETH_HLEN));
	if (type != ETH_P_802_3 && type != ETH_P_802_2)
		put_be16(type, &eth->h_proto);
	else
		put_be16(static_cast<u16>(len), &eth->h_proto);
	memcpy(eth->h_source, saddr ? saddr : dev->dev_addr, ETH_ALEN);
	if (daddr) {
		memcpy(eth->h_dest, daddr, ETH_ALEN);
		return ETH_HLEN;
	}
	if (dev->flags & (IFF_LOOPBACK | IFF_NOARP)) {
		memset(eth->h_dest, 0, ETH_ALEN);
		return ETH_HLEN;
	}
	return -static_cast<int>(ETH_HLEN);
}

int
eth_header_parse(const sk_buff *skb, u8 *haddr)
{
	const auto *eth = reinterpret_cast<const ethhdr *>(skb->head + skb->l2_off);
	memcpy(haddr, eth->h_source, ETH_ALEN);
	return ETH_ALEN;
}

// The header ends on the cache's first 16-byte boundary: bytes 2 to 15 of data.
int
eth_header_cache(const neighbour *neigh, header_cache *hh, u16 type)
{
	if (type == cpu_to_be16(ETH_P_802_3))
		return -1;
	auto *eth = reinterpret_cast<ethhdr *>(hh->data + 2);
	eth->h_proto = type;
	memcpy(eth->h_source, neigh->dev->dev_addr, ETH_ALEN);
	memcpy(eth->h_dest, neigh->link_addr, ETH_ALEN);
	hh->len = ETH_HLEN;
	return 0;
}

void
eth_header_cache_update(header_cache *hh, const net_device *, const u8 *haddr)
{
	memcpy(hh->data + 2, haddr, ETH_ALEN);
}

const link_header_ops eth_header_ops = {
	.create = eth_header,
	.parse = eth_header_parse,
	.rebuild = nullptr,
	.cache = eth_header_cache,
	.cache_update = eth_header_cache_update,
};

void
ether_setup(net_device *dev)
{
	dev->header_ops = &eth_header_ops;
	dev->type = ARPHRD_ETHER;
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = ETH_DATA_LEN;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	dev->priv_flags |= IFF_TX_SKB_SHARING;
	memset(dev->broadcast, 0xff, ETH_ALEN);
}

net_device *
alloc_etherdev_mqs(size_t priv, unsigned txqs, unsigned rxqs)
{
	return alloc_netdev_mqs(priv, "eth%d", NET_NAME_UNKNOWN, ether_setup, txqs, rxqs);
}

int
eth_prepare_mac_addr_change(net_device *dev, void *p)
{
	const auto *addr = static_cast<const sockaddr *>(p);
	if (!(dev->priv_flags & IFF_LIVE_ADDR_CHANGE) && netif_running(dev))
		return -EBUSY;
	if (!is_valid_ether_addr(reinterpret_cast<const u8 *>(addr->sa_data)))
		return -EADDRNOTAVAIL;
	return 0;
}

void
eth_commit_mac_addr_change(net_device *dev, void *p)
{
	const auto *addr = static_cast<const sockaddr *>(p);
	memcpy(dev->dev_addr, addr->sa_data, ETH_ALEN);
}

int
eth_mac_addr(net_device *dev, void *p)
{
	const int err = eth_prepare_mac_addr_change(dev, p);
	if (err)
		return err;
	eth_commit_mac_addr_change(dev, p);
	return 0;
}

int
eth_change_mtu(net_device *dev, int new_mtu)
{
	if (new_mtu < static_cast<int>(eth_min_mtu) || new_mtu > static_cast<int>(ETH_DATA_LEN))
		return -EINVAL;
	dev->mtu = static_cast<unsigned>(new_mtu);
	return 0;
}

int
eth_validate_addr(net_device *dev)
{
	return is_valid_ether_addr(dev->dev_addr) ? 0 : -EADDRNOTAVAIL;
}

int
sysfs_format_mac(char *buf, const u8 *addr, int len)
{
	return scnprintf(buf, page_size_text, "%*phC\n", len, addr);
}

unsigned
eth_get_headlen(const void *data, unsigned len)
{
	if (len < ETH_HLEN)
		return len;
	const auto *eth = static_cast<const ethhdr *>(data);
	dissected_flow keys;
	if (!__skb_flow_dissect(nullptr, &keys, data, eth->h_proto, ETH_HLEN, len))
		return keys.transport_offset > ETH_HLEN ? keys.transport_offset : ETH_HLEN;
	const unsigned payload = flow_payload_offset(nullptr, data, &keys, len);
	return payload < len ? payload : len;
}

} // namespace kernel
