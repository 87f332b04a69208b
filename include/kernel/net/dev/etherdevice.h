// The Ethernet link layer: the classifier every Ethernet driver runs on a received frame,
// the link-header operations through which upper layers build and parse link headers
// without knowing the link type, the defaults of an Ethernet device and the stock address
// and MTU operations drivers put into their tables.
#pragma once

#include <kernel/locking/seqcount.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/types.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>

namespace kernel {

struct neighbour;
struct sk_buff;

// The wire header: 14 bytes, no alignment.
struct ethhdr {
	u8 h_dest[ETH_ALEN];
	u8 h_source[ETH_ALEN];
	u16 h_proto;		// network order
} __attribute__((packed));
static_assert(sizeof(ethhdr) == ETH_HLEN);

// A prebuilt link header of a neighbour. An Ethernet header ends on the first 16-byte
// boundary of data: bytes 2 to 15.
struct header_cache {
	u16 len;
	seqcount seq;		// writers rewrite data under it
	alignas(16) u8 data[128];
};

// A device's link-header operations; null on a device without a link header. Every slot
// but create may be null.
struct link_header_ops {
	// Pushes a header; its length, or minus it when the destination is still unknown.
	int (*create)(sk_buff *skb, net_device *dev, u16 type, const void *daddr,
		      const void *saddr, unsigned len);
	// Copies the received frame's source address out: its length.
	int (*parse)(const sk_buff *skb, u8 *haddr);
	// 0: the header is complete; non-zero: the buffer was taken over.
	int (*rebuild)(sk_buff *skb);
	// 0, or -1 when headers of that protocol (network order) must not be cached.
	int (*cache)(const neighbour *neigh, header_cache *hh, u16 type);
	// Rewrites a cached destination; the caller holds the cache's seqcount for writing.
	void (*cache_update)(header_cache *hh, const net_device *dev, const u8 *haddr);
};

extern const link_header_ops eth_header_ops;

// Records and removes the link header, sets the packet type and returns the protocol in
// network order. The caller guarantees 14 linear header bytes.
[[nodiscard]] u16 eth_type_trans(sk_buff *skb, net_device *dev);
int eth_header(sk_buff *skb, net_device *dev, u16 type, const void *daddr, const void *saddr,
	       unsigned len);
int eth_header_parse(const sk_buff *skb, u8 *haddr);
int eth_header_cache(const neighbour *neigh, header_cache *hh, u16 type);
void eth_header_cache_update(header_cache *hh, const net_device *dev, const u8 *haddr);

// An Ethernet device's defaults; the set-up callback of alloc_etherdev_mqs ("eth%d").
void ether_setup(net_device *dev);
[[nodiscard]] net_device *alloc_etherdev_mqs(size_t priv, unsigned txqs, unsigned rxqs);
[[nodiscard]] inline net_device *
alloc_etherdev(size_t priv)
{
	return alloc_etherdev_mqs(priv, 1, 1);
}

// Address changes (addr is a generic socket address; the new address is in its data):
// 0, -EBUSY (running without live change) or -EADDRNOTAVAIL. No notifications are sent.
[[nodiscard]] int eth_prepare_mac_addr_change(net_device *dev, void *addr);
void eth_commit_mac_addr_change(net_device *dev, void *addr);
int eth_mac_addr(net_device *dev, void *addr);
// 0, or -EINVAL outside 68..1500.
int eth_change_mtu(net_device *dev, int new_mtu);
int eth_validate_addr(net_device *dev);
// The address as "xx:xx:...\n" in a page buffer: the characters written.
int sysfs_format_mac(char *buf, const u8 *addr, int len);
// The length of a frame's headers.
[[nodiscard]] unsigned eth_get_headlen(const void *data, unsigned len);

[[nodiscard]] inline bool
is_multicast_ether_addr(const u8 *addr)
{
	return addr[0] & 0x01;
}

// Two overlapping words at any alignment (bytes 0-3 and 2-5) cover the six bytes: a
// halfword at an odd address would take two byte loads and a merge instead.
[[nodiscard]] inline bool
is_zero_ether_addr(const u8 *addr)
{
	u32 low, high;
	memcpy(&low, addr, 4);
	memcpy(&high, addr + 2, 4);
	return !(low | high);
}

[[nodiscard]] inline bool
is_broadcast_ether_addr(const u8 *addr)
{
	u32 low, high;
	memcpy(&low, addr, 4);
	memcpy(&high, addr + 2, 4);
	return (low & high) == 0xFFFFFFFFu;
}

[[nodiscard]] inline bool
is_valid_ether_addr(const u8 *addr)
{
	return !is_multicast_ether_addr(addr) && !is_zero_ether_addr(addr);
}

// Whole-word compares at any alignment, overlapping as above: this runs on every bridged
// frame.
[[nodiscard]] inline bool
ether_addr_equal(const u8 *a, const u8 *b)
{
	u32 a_low, b_low, a_high, b_high;
	memcpy(&a_low, a, 4);
	memcpy(&b_low, b, 4);
	memcpy(&a_high, a + 2, 4);
	memcpy(&b_high, b + 2, 4);
	return !((a_low ^ b_low) | (a_high ^ b_high));
}

// A frame's two addresses moved by a tag's length, either way: read whole, then written.
inline void
ether_addr_pair_move(u8 *to, const u8 *from)
{
	u32 words[3];
	__builtin_memcpy(words, from, sizeof words);
	__builtin_memcpy(to, words, sizeof words);
}

} // namespace kernel
