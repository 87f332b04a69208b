// Socket buffers: the head record (sk_buff) that describes one packet's data area, the
// shared block at the end of every data area, and the entry points that allocate, clone,
// reshape, copy and release them. A data area is a linear part (headroom, data, tailroom)
// followed by the shared block, which lists page fragments and a chain of further buffers.
// Several heads may describe one area (clones, counted in data_refs); several holders may
// share one head (refs).
//
// A holder owns the head it holds alone (refs 1) and changes it without a lock; it writes
// the data area only while no other head shares it (unclone or copy first). The counts are
// atomic, so buffers move freely between process context, softirqs and interrupts.
#pragma once

#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/time/ktime.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <uapi/net/errqueue.h>
#include <uapi/net/if_packet.h>

namespace kernel {

struct net_device;
struct page;
struct sock;
struct sk_buff;

constexpr unsigned SKB_LINE = 32;		// the data cache line every area size is rounded to
constexpr unsigned SKB_SHARED_BLOCK_ROOM = 192;	// the shared block, rounded up to the line
constexpr unsigned SKB_HEAD_CHARGE = 192;	// the head record, rounded up to the line
constexpr unsigned SKB_MAX_FRAGS = 17;		// 64 KiB of payload in pages, plus one
constexpr unsigned NET_SKB_PAD = 64;		// headroom of device receive buffers
constexpr unsigned NET_IP_ALIGN = 2;
constexpr unsigned SKB_EXTRA_TAILROOM = 128;	// added when a pull must reallocate
constexpr u16 SKB_OFFSET_UNSET = 0xffff;

constexpr unsigned
skb_line_align(unsigned n)
{
	return (n + SKB_LINE - 1) & ~(SKB_LINE - 1);
}

// fclone_state
enum : u8 { FCLONE_NONE = 0, FCLONE_ORIGINAL = 1, FCLONE_CLONE = 2, FCLONE_SPARE = 3 };
// ip_summed
enum : u32 { CSUM_NONE = 0, CSUM_UNNECESSARY = 1, CSUM_COMPLETE = 2, CSUM_PARTIAL = 3 };
// packet_type: the PACKET_ numbers of <uapi/net/if_packet.h>, which packet sockets report.

// __alloc_skb flags
constexpr int SKB_ALLOC_FAST_CLONE = 1;
constexpr int SKB_ALLOC_RECEIVE = 2;

// tx_marks of the shared block
constexpr u8 SKB_TX_HW_STAMP = 0x01;
constexpr u8 SKB_TX_SW_STAMP = 0x02;
constexpr u8 SKB_TX_ZEROCOPY = 0x08;
constexpr u8 SKB_TX_WIFI_STATUS = 0x10;
constexpr u8 SKB_TX_SHARED_FRAG = 0x20;
constexpr u8 SKB_TX_SCHED_STAMP = 0x40;
constexpr u8 SKB_TX_ACK_STAMP = 0x80;

// gso_type
constexpr u16 GSO_TCP4 = 0x1, GSO_UDP = 0x2, GSO_UNTRUSTED = 0x4, GSO_TCP_ECN = 0x8,
	      GSO_TCP6 = 0x10, GSO_FCOE = 0x20, GSO_GRE = 0x40, GSO_GRE_CSUM = 0x80,
	      GSO_IPIP = 0x100, GSO_SIT = 0x200, GSO_UDP_TUNNEL = 0x400,
	      GSO_UDP_TUNNEL_CSUM = 0x800, GSO_MPLS = 0x1000;

// A reference-counted record of a later layer (IPsec path, connection, bridge-netfilter
// information): the count is its first word.
struct skb_counted {
	atomic_t refs;
};

struct sk_buff {
	sk_buff *next;		// neighbours on an skb_queue or in a chain; first, so that
	sk_buff *prev;		// a queue head stands in for a buffer
	ktime_t stamp;		// receive or transmit time, 0 when none was taken
	struct sock *sock;
	net_device *dev;
	alignas(8) char control_block[48];	// private to the layer holding the buffer
	uintptr_t dst_ref;	// the dst, bit 0: borrowed (no reference held); 0: none
	void (*owner_release)(sk_buff *skb);
	skb_counted *ipsec_path;
	skb_counted *conntrack_ref;
	skb_counted *bridge_nf_info;
	u32 len;		// linear data + fragments + chain
	u32 data_len;		// fragments + chain; 0 for a linear buffer
	u16 link_header_len;
	u16 writable_header_len;	// bytes from head a clone may still write
	u16 tx_queue_index;
	// Not copied by cloning.
	u8 data_shared : 1;
	u8 payload_only : 1;
	u8 fclone_state : 2;
	u8 was_peeked : 1;
	u8 head_in_page : 1;
	u8 more_to_send : 1;
	u8 : 1;
	// The header block, copied as one from header_flags up to tail. It starts a word of
	// its own: packed behind the bits above, its first fields would miss the copy.
	u32 : 0;
	u32 packet_type : 3;
	u32 from_reserves : 1;
	u32 ignore_dont_fragment : 1;
	u32 conntrack_info : 3;
	u32 nf_trace_mark : 1;
	u32 ip_summed : 2;
	u32 queue_change_ok : 1;
	u32 hash_is_l4 : 1;
	u32 hash_is_sw : 1;
	u32 wifi_ack_valid : 1;
	u32 wifi_ack : 1;
	u32 skip_fcs : 1;
	u32 encapsulated : 1;
	u32 encap_header_csum : 1;
	u32 csum_verified : 1;
	u32 csum_by_software : 1;
	u32 csum_depth : 2;
	u32 csum_failed : 1;
	u32 nd_node_type : 2;
	u32 inner_proto_is_ipproto : 1;	// inner_proto: an IP protocol, else a link type
	u32 : 1;
	u32 gro_bypass : 1;
	u32 : 3;
	u16 tc_class_index;
	u16 tc_verdict;
	union {
		u32 csum;
		struct {
			u16 csum_from;	// from head, where a partial checksum starts
			u16 csum_at;	// from csum_from, the 16-bit result field
		} partial;
	};
	u32 priority;
	s32 arrival_ifindex;
	u32 flow_hash;
	u16 vlan_tpid;		// network order
	u16 vlan_tag;		// host order; 0x1000: a tag is present
	u32 rx_napi_id;
	u32 mark;
	u16 inner_proto;
	u16 inner_l4_off;
	u16 inner_l3_off;
	u16 inner_l2_off;
	u16 protocol;		// network order
	u16 l4_off;		// from head; 0xffff: not set
	u16 l3_off;
	u16 l2_off;
	u8 *tail;
	u8 *end;		// the shared block
	u8 *head;
	u8 *data;
	u32 mem_size;		// bytes charged to a sock
	atomic_t refs;
	// The area's kmalloc class, so that its release need not look the page up: the key of
	// kmalloc_block_key, or 0. Written wherever head is, and trusted only while it names
	// head's address.
	uintptr_t area_class;
};

struct skb_page_frag {
	page *pg;		// possibly a tail page of a compound block
	u16 offset;
	u16 size;
};

struct skb_shared_block {
	u8 frag_count;
	u8 tx_marks;
	u16 gso_size;
	u16 gso_segment_count;
	u16 gso_type;
	sk_buff *frag_chain;
	u64 hw_stamp;
	u32 stamp_key;
	u32 ipv6_frag_id;
	atomic_t data_refs;	// low half: heads; high half: payload-only heads among them
	void *zerocopy_record;	// first member: void (*)(void *record, bool success)
	skb_page_frag page_frags[SKB_MAX_FRAGS];
};

// Two heads and the count of those in use, from "skbuff_fclone_cache".
struct skb_fclone_pair {
	sk_buff first;
	sk_buff second;
	atomic_t pair_refs;
};

#if __SIZEOF_POINTER__ == 4
static_assert(__builtin_offsetof(sk_buff, tail) == 160, "a new head zeroes everything before tail");
static_assert(__builtin_offsetof(sk_buff, tc_class_index) == 112);
static_assert(skb_line_align(sizeof(sk_buff)) == SKB_HEAD_CHARGE);
static_assert(sizeof(skb_shared_block) == 176);
static_assert(__builtin_offsetof(skb_shared_block, data_refs) == 32, "fields 1-9 are the first 32 bytes");
static_assert(__builtin_offsetof(skb_shared_block, page_frags) == 40);
static_assert(skb_line_align(sizeof(skb_shared_block)) <= SKB_SHARED_BLOCK_ROOM);
#endif

inline skb_shared_block *
skb_shinfo(const sk_buff *skb)
{
	return reinterpret_cast<skb_shared_block *>(skb->end);
}

// ---- Geometry (inline) ----

inline unsigned
skb_headlen(const sk_buff *skb)
{
	return skb->len - skb->data_len;
}

inline unsigned
skb_headroom(const sk_buff *skb)
{
	return static_cast<unsigned>(skb->data - skb->head);
}

// Bytes that can still be appended at the tail: none once the buffer holds paged data,
// since appending then belongs to the pages.
inline int
skb_tailroom(const sk_buff *skb)
{
	return skb->data_len ? 0 : static_cast<int>(skb->end - skb->tail);
}

inline unsigned
skb_end_offset(const sk_buff *skb)
{
	return static_cast<unsigned>(skb->end - skb->head);
}

inline bool
skb_is_nonlinear(const sk_buff *skb)
{
	return skb->data_len != 0;
}

// The data area is shared with another head.
inline bool
skb_cloned(const sk_buff *skb)
{
	return skb->data_shared && (atomic_read(&skb_shinfo(skb)->data_refs) & 0xffff) != 1;
}

// The bytes before data are shared with another head.
inline bool
skb_header_cloned(const sk_buff *skb)
{
	if (!skb->data_shared)
		return false;
	int refs = atomic_read(&skb_shinfo(skb)->data_refs);
	return (refs & 0xffff) - (refs >> 16) != 1;
}

inline bool
skb_shared(const sk_buff *skb)
{
	return atomic_read(&skb->refs) != 1;
}

// Another holder reference on the head.
inline sk_buff *
skb_get(sk_buff *skb)
{
	atomic_inc(&skb->refs);
	return skb;
}

// Moves the data window of an empty buffer n bytes into the tailroom.
inline void
skb_reserve(sk_buff *skb, unsigned n)
{
	skb->data += n;
	skb->tail += n;
}

inline void
skb_reset_network_header(sk_buff *skb)
{
	skb->l3_off = static_cast<u16>(skb->data - skb->head);
}

inline void
skb_reset_transport_header(sk_buff *skb)
{
	skb->l4_off = static_cast<u16>(skb->data - skb->head);
}

inline void
skb_reset_mac_header(sk_buff *skb)
{
	skb->l2_off = static_cast<u16>(skb->data - skb->head);
}

// The kernel address of a fragment's first byte.
[[nodiscard]] u8 *skb_frag_address(const skb_page_frag *frag);

// ---- Allocation and release (skbuff_alloc.cpp) ----

// Creates the two head caches; the socket layer's core-level start calls it first.
void skb_caches_init();

// A buffer with at least size bytes of tailroom, or null. Sleeps only when gfp allows.
[[nodiscard]] sk_buff *__alloc_skb(unsigned size, gfp_t gfp, int flags, int node);

[[nodiscard]] inline sk_buff *
alloc_skb(unsigned size, gfp_t gfp)
{
	return __alloc_skb(size, gfp, 0, -1);
}

[[nodiscard]] inline sk_buff *
alloc_skb_fclone(unsigned size, gfp_t gfp)
{
	return __alloc_skb(size, gfp, SKB_ALLOC_FAST_CLONE, -1);
}

// The head's mask of a buffer with page fragments: one that may sleep also repeats.
constexpr gfp_t
skb_frags_head_gfp(gfp_t gfp)
{
	return (gfp & __GFP_WAIT) ? gfp | __GFP_REPEAT : gfp;
}

// alloc_skb_with_frags with data_len above 0.
[[nodiscard]] sk_buff *alloc_skb_with_pages(unsigned header_len, unsigned data_len,
					    int max_page_order, int *err, gfp_t gfp);

// header_len linear bytes and page fragments for data_len bytes (len and data_len left to
// the caller), or null with *err -EMSGSIZE (more than 17 pages) or -ENOBUFS. In line: most
// callers (every datagram send) want no page bytes, the linear buffer alone.
[[nodiscard]] inline sk_buff *
alloc_skb_with_frags(unsigned header_len, unsigned data_len, int max_page_order, int *err,
		     gfp_t gfp)
{
	if (data_len)
		return alloc_skb_with_pages(header_len, data_len, max_page_order, err, gfp);
	*err = -ENOBUFS;
	return __alloc_skb(header_len, skb_frags_head_gfp(gfp), 0, -1);
}
// A head around an existing area whose last 192 bytes take the shared block; frag_size 0:
// a kmalloc area (its size by ksize); otherwise a page fragment of that size. Null when
// no head could be had (the area stays the caller's).
[[nodiscard]] sk_buff *build_skb(void *data, unsigned frag_size);
[[nodiscard]] sk_buff *build_skb_nofrag(void *data, unsigned size);
// A buffer with size bytes of tailroom in a vmalloc area, for large linear buffers that
// need no physically contiguous pages (never for a device's DMA), or null. May sleep.
[[nodiscard]] sk_buff *alloc_skb_vmalloc(unsigned size);

// Receive buffers of devices: 64 bytes of headroom, at least length of tailroom, dev set.
[[nodiscard]] sk_buff *__netdev_alloc_skb(net_device *dev, unsigned length, gfp_t gfp);
[[nodiscard]] sk_buff *__netdev_alloc_skb_ip_align(net_device *dev, unsigned length, gfp_t gfp);

// A new head on the same data, or null; neither head may write the area afterwards
// without copying it first.
[[nodiscard]] sk_buff *skb_clone(sk_buff *skb, gfp_t gfp);
// Turns target into a clone of source after releasing all it held; returns target.
sk_buff *skb_morph(sk_buff *target, sk_buff *source);

// Drop one holder reference; the last releases the buffer. Null is ignored. Any context.
void kfree_skb(sk_buff *skb);
// The same, for a buffer that was used rather than dropped.
void consume_skb(sk_buff *skb);
// Releases at once; the caller holds the only reference.
void __kfree_skb(sk_buff *skb);
void kfree_skb_list(sk_buff *first);
// Makes a buffer the caller holds alone (no other reference, no clone of its data, no
// owner, linear) start over as a new one would for sending: every layer's state released
// and the metadata as allocation leaves it. The data, its place and the area stay, and so
// does arrival_ifindex, for the reclaim that may keep the area for that port.
void skb_renew_for_send(sk_buff *skb);
// Makes a receive buffer in a page block that the caller holds alone and that holds nothing
// (no other reference, no clone of its data, not from the reserves, linear with no chain, no
// sock, owner, route or records of later layers: those fields are trusted to be clear and
// left alone) start over as __netdev_alloc_skb leaves a new one for dev: the same area
// with its charge, NET_SKB_PAD bytes of headroom and no data. Returns skb.
sk_buff *skb_renew_for_receive(sk_buff *skb, net_device *dev);
// head_stolen: another buffer took the data area; only the head (FCLONE_NONE) goes.
void kfree_skb_partial(sk_buff *skb, bool head_stolen);

// What heads and areas are out, for leak checks: ordinary heads, fast-clone pairs, data
// areas (kmalloc or page fragment).
struct skb_usage {
	int heads;
	int pairs;
	int areas;
};
[[nodiscard]] skb_usage skb_usage_now();

// Shared with the reshaping and copying code.
[[nodiscard]] void *skb_data_kmalloc(size_t size, gfp_t gfp, bool *reserves);
void skb_release_state(sk_buff *skb);
void skb_release_data_ref(sk_buff *skb);
void skb_free_data_area(sk_buff *skb);
// Counts a data area made outside __alloc_skb and build_skb.
void skb_area_added();
void skb_copy_header_fields(sk_buff *to, const sk_buff *from);
void skb_copy_header_gso(sk_buff *to, const sk_buff *from);
// Whether sockets entitled to the memory reserves exist.
[[nodiscard]] bool skb_reserves_wanted();

// ---- Page fragments (page_frag.cpp) ----

struct netdev_frag_cache {
	page *pg;		// the current block, null before the first refill
	u8 *va;			// its address, found once a block
	u16 offset;		// next free byte
	u16 size;		// 4096 << order, at most 32768
	u32 bias;		// references of the page not yet handed out
};

// size bytes carved from the cache (interrupts off inside), or null.
[[nodiscard]] void *netdev_frag_alloc(unsigned size, gfp_t gfp);
[[nodiscard]] void *netdev_alloc_frag(unsigned size);
// Releases one fragment given by its address.
void netdev_frag_free(void *data);
// The cache itself, for diagnostics and tests.
[[nodiscard]] const netdev_frag_cache *netdev_frag_cache_get();

// ---- Geometry, reallocation and copies (skbuff_data.cpp, skbuff_copy.cpp) ----

// What put, push and pull do with a length the buffer cannot take: report and stop.
[[noreturn, gnu::cold, gnu::noinline]] void skb_over_panic(const sk_buff *skb, unsigned int len);
[[noreturn, gnu::cold, gnu::noinline]] void skb_under_panic(const sk_buff *skb, unsigned int len);
[[noreturn, gnu::cold, gnu::noinline]] void skb_pull_below_linear_panic(unsigned int len);

// In line: every layer of every packet moves the window, and a call costs more than the move.
inline u8 *
skb_put(sk_buff *skb, unsigned int len)
{
	u8 *old_tail = skb->tail;
	// Compared as sizes, so that a huge len cannot wrap the tail pointer past the check.
	if (skb_is_nonlinear(skb) || len > static_cast<unsigned>(skb->end - skb->tail))
		skb_over_panic(skb, len);
	skb->tail += len;
	skb->len += len;
	return old_tail;
}

u8 *pskb_put(sk_buff *skb, sk_buff *last, unsigned int len);

inline u8 *
skb_push(sk_buff *skb, unsigned int len)
{
	if (len > skb_headroom(skb))
		skb_under_panic(skb, len);
	skb->data -= len;
	skb->len += len;
	return skb->data;
}

// Null (and nothing changed) when len > skb->len.
inline u8 *
skb_pull(sk_buff *skb, unsigned int len)
{
	if (len > skb->len)
		return nullptr;
	if (skb->len - len < skb->data_len)
		skb_pull_below_linear_panic(len);
	skb->len -= len;
	skb->data += len;
	return skb->data;
}
void skb_trim(sk_buff *skb, unsigned int len);
// 0, or an error after freeing the buffer.
[[nodiscard]] int skb_pad(sk_buff *skb, int pad);
void skb_header_offsets_shift(sk_buff *skb, int delta);

// 0 or -ENOMEM; the head must not be shared.
[[nodiscard]] int pskb_expand_head(sk_buff *skb, int nhead, int ntail, gfp_t gfp);
// The new tail after making delta more bytes linear, or null (out of memory, or delta
// beyond the non-linear bytes).
u8 *__pskb_pull_tail(sk_buff *skb, int delta);
[[nodiscard]] int ___pskb_trim(sk_buff *skb, unsigned int len);

[[nodiscard]] inline int
pskb_trim(sk_buff *skb, unsigned int len)
{
	if (len >= skb->len)
		return 0;
	if (skb->data_len)
		return ___pskb_trim(skb, len);
	skb_trim(skb, len);
	return 0;
}

[[nodiscard]] inline bool
pskb_may_pull(sk_buff *skb, unsigned int len)
{
	if (len <= skb_headlen(skb))
		return true;
	if (len > skb->len)
		return false;
	return __pskb_pull_tail(skb, static_cast<int>(len - skb_headlen(skb))) != nullptr;
}

[[nodiscard]] inline int
skb_unclone(sk_buff *skb, gfp_t gfp)
{
	return skb_cloned(skb) ? pskb_expand_head(skb, 0, 0, gfp) : 0;
}

// Makes the data writable with at least headroom bytes in front: 0 or -ENOMEM. In line:
// every forwarded packet asks, and its own area with room is the usual answer.
[[nodiscard]] inline int
skb_cow(sk_buff *skb, unsigned int headroom)
{
	const unsigned have = skb_headroom(skb);
	const unsigned delta = headroom > have ? headroom - have : 0;
	if (delta || skb_cloned(skb))
		return pskb_expand_head(skb, static_cast<int>((delta + 63) & ~63u), 0, GFP_ATOMIC);
	return 0;
}

[[nodiscard]] sk_buff *skb_copy(const sk_buff *skb, gfp_t gfp);
[[nodiscard]] sk_buff *__pskb_copy_fclone(sk_buff *skb, int headroom, gfp_t gfp, bool fast_clone);

[[nodiscard]] inline sk_buff *
pskb_copy(sk_buff *skb, gfp_t gfp)
{
	return __pskb_copy_fclone(skb, static_cast<int>(skb_headroom(skb)), gfp, false);
}

[[nodiscard]] sk_buff *skb_copy_expand(const sk_buff *skb, int new_headroom, int new_tailroom,
				       gfp_t gfp);
[[nodiscard]] sk_buff *skb_realloc_headroom(sk_buff *skb, unsigned int headroom);
[[nodiscard]] int skb_copy_ubufs(sk_buff *skb, gfp_t gfp);
void skb_scrub_packet(sk_buff *skb, bool cross_namespace);
// Makes the whole chain writable with tailbits of room in its last buffer (*trailer):
// the number of buffers, or -ENOMEM.
[[nodiscard]] int skb_cow_data(sk_buff *skb, int tailbits, sk_buff **trailer);

constexpr u16 VLAN_TAG_PRESENT = 0x1000;
// The buffer with its 802.1Q tag moved from the data into vlan_tpid and vlan_tag (possibly
// another head), or null after freeing it.
[[nodiscard]] sk_buff *skb_vlan_untag(sk_buff *skb);

// Whether skb_vlan_untag's steps can be done in place for this tagged frame off the wire:
// not when it needs the general steps (a shared head or area, fewer than 6 linear bytes, a
// checksum to adjust, no plain Ethernet header right in front of the data to move over the
// tag, data at an odd address).
[[nodiscard, gnu::always_inline]] inline bool
skb_vlan_untag_fits_in_place(const sk_buff *skb)
{
	// One test of every condition, without a branch each. A link header that ends where
	// the data starts and is 14 bytes long also lies inside the head (an unset offset,
	// 0xFFFF, cannot give 14), so the addresses can be read and moved as they are.
	// Any bit set declines: the differences count as they are, without a compare each.
	const uintptr_t declined = (atomic_read(&skb->refs) ^ 1) | skb->data_shared |
				   (skb_headlen(skb) < 4 + 2) | (skb->ip_summed & 2) |
				   (skb_headroom(skb) - skb->l2_off - 14) |
				   (reinterpret_cast<uintptr_t>(skb->data) & 1);
	return !declined;
}

// The tag's 4 bytes taken out of the data of a frame skb_vlan_untag_fits_in_place takes:
// the data past them, the protocol from the type behind them, the two addresses moved up
// over them, and the offsets of a link header that is again the 14 bytes in front of the
// data. Where the tag goes is the caller's.
[[gnu::always_inline]] inline void
skb_vlan_tag_pull_in_place(sk_buff *skb)
{
	constexpr unsigned tag_len = 4, eth_len = 14;
	const unsigned headroom = skb_headroom(skb);
	u8 *data = static_cast<u8 *>(__builtin_assume_aligned(skb->data, 2)) + tag_len;
	u16 encapsulated;
	__builtin_memcpy(&encapsulated, data - 2, 2);
	// Raw 802.3 is known by its 0xFFFF, 802.2 by anything else below the type range.
	u16 protocol = encapsulated;
	if (static_cast<u16>(encapsulated >> 8 | encapsulated << 8) < 0x0600)
		protocol = data[0] == 0xff && data[1] == 0xff ? 0x0100 : 0x0400;
	// The two addresses read whole before they are written, and before the buffer's
	// fields, so that those need not be read again after the bytes' stores.
	u16 addresses[6];
	__builtin_memcpy(addresses, data - eth_len - tag_len, sizeof addresses);
	__builtin_memcpy(data - eth_len, addresses, sizeof addresses);
	skb->data = data;
	skb->len -= tag_len;
	skb->protocol = protocol;
	const u16 offset = static_cast<u16>(headroom + tag_len);
	skb->l2_off = static_cast<u16>(offset - eth_len);
	skb->l3_off = skb->l4_off = offset;
	skb->link_header_len = eth_len;
}

// skb_vlan_untag's steps done in place for the usual tagged frame off the wire, in line for
// the receive core: false, with nothing changed, when skb_vlan_untag_fits_in_place refuses
// the frame.
[[nodiscard, gnu::always_inline]] inline bool
skb_vlan_untag_in_place(sk_buff *skb)
{
	if (skb->vlan_tag & VLAN_TAG_PRESENT)
		return true;
	if (!skb_vlan_untag_fits_in_place(skb))
		return false;
	u16 tci;	// network order
	__builtin_memcpy(&tci, __builtin_assume_aligned(skb->data, 2), 2);
	skb->vlan_tpid = skb->protocol;
	skb->vlan_tag = static_cast<u16>((tci >> 8 | tci << 8) | VLAN_TAG_PRESENT);
	skb_vlan_tag_pull_in_place(skb);
	return true;
}
// skb_orphan's work for a buffer with an owner.
void skb_orphan_owned(sk_buff *skb);
// Runs and clears owner_release, clears sock. In line: every received packet is orphaned,
// and almost none has an owner.
inline void
skb_orphan(sk_buff *skb)
{
	if (skb->owner_release || skb->sock)
		skb_orphan_owned(skb);
}

// ---- Walkers and checksums (skbuff_walk.cpp, skbuff_csum.cpp) ----

// 0, or -EFAULT when [offset, offset + len) is not inside the buffer.
[[nodiscard]] int skb_copy_bits(const sk_buff *skb, int offset, void *to, int len);
[[nodiscard]] int skb_store_bits(sk_buff *skb, int offset, const void *from, int len);

struct skb_csum_ops {
	u32 (*update)(const void *mem, int len, u32 sum);
	u32 (*combine)(u32 sum, u32 block_sum, int position, int len);
};
extern const skb_csum_ops skb_default_csum_ops;

u32 __skb_checksum(const sk_buff *skb, int offset, int len, u32 sum, const skb_csum_ops *ops);
u32 skb_checksum(const sk_buff *skb, int offset, int len, u32 sum);
u32 skb_copy_and_csum_bits(const sk_buff *skb, int offset, u8 *to, int len, u32 sum);
void skb_copy_and_csum_dev(const sk_buff *skb, u8 *to);
u8 *skb_pull_rcsum(sk_buff *skb, unsigned int len);
bool skb_partial_csum_set(sk_buff *skb, u16 start, u16 offset);
// Sets a partial checksum on the TCP or UDP header behind the IPv4 or IPv6 header at data;
// with recalculate the field gets the pseudo-header sum. 0, -EPROTO or -ENOMEM.
[[nodiscard]] int skb_checksum_setup(sk_buff *skb, bool recalculate);

// The one's-complement sum helpers the walkers use, in line: every received and sent
// checksum passes through them.
inline u32
csum_block_add(u32 sum, u32 block_sum, int position)
{
	// A block that starts at an odd position has its bytes in the other lanes.
	if (position & 1)
		block_sum = ((block_sum & 0x00ff00ffu) << 8) | ((block_sum >> 8) & 0x00ff00ffu);
	u32 r = sum + block_sum;
	return r + (r < block_sum);
}

inline u32
csum_block_sub(u32 sum, u32 block_sum, int position)
{
	return csum_block_add(sum, ~block_sum, position);
}

inline u16
csum_fold(u32 sum)
{
	sum = (sum & 0xffff) + (sum >> 16);
	sum = (sum & 0xffff) + (sum >> 16);
	return static_cast<u16>(~sum);
}

struct scatterlist;
// Entries filled, or -EMSGSIZE when the range is not inside the buffer.
[[nodiscard]] int skb_to_sgvec_nomark(sk_buff *skb, scatterlist *sg, int offset, int len);
[[nodiscard]] int skb_to_sgvec(sk_buff *skb, scatterlist *sg, int offset, int len);

struct skb_seq_reader {
	u32 lower_offset;
	u32 upper_offset;
	u32 frag_index;
	u32 stepped_offset;
	sk_buff *root;
	sk_buff *current;
	u8 *frag_address;
};
void skb_prepare_seq_read(sk_buff *skb, unsigned from, unsigned to, skb_seq_reader *st);
unsigned skb_seq_read(unsigned consumed, const u8 **data, skb_seq_reader *st);
void skb_abort_seq_read(skb_seq_reader *st);

struct textsearch_config;
struct textsearch_state;
// The offset of the first match in [from, to), or 0xffffffff.
unsigned skb_find_text(sk_buff *skb, unsigned from, unsigned to, textsearch_config *config,
		       textsearch_state *state);

struct pipe;
// Bytes moved into the pipe, 0 when nothing was, or the pipe's error.
[[nodiscard]] long skb_splice_to_pipe(sk_buff *skb, unsigned offset, pipe *p, unsigned len,
				      unsigned flags);

// ---- Moving data between buffers (skbuff_move.cpp) ----
// The caller owns every buffer passed (one holder); page references are atomic.

// Moves everything after the first n bytes of skb into the empty second (mem_size is the
// caller's).
void skb_split(sk_buff *skb, sk_buff *second, u32 n);
// Moves the first n bytes of the paged source behind target's fragments: n, or 0 with
// both unchanged when they do not fit or an area could not be unshared.
[[nodiscard]] int skb_shift_frags(sk_buff *target, sk_buff *source, int n);
// Appends from's data to to: true, with *fragment_stolen when the page of from's linear
// data went along (free from with kfree_skb_partial then) and the charge that moved.
[[nodiscard]] bool skb_try_coalesce(sk_buff *to, sk_buff *from, bool *fragment_stolen,
				    int *delta_mem_size);
// Stores fragment i (the caller's page reference moves in) and counts its bytes.
void skb_add_rx_frag(sk_buff *skb, int i, page *pg, int offset, int size, unsigned charge);
void skb_coalesce_rx_frag(sk_buff *skb, int i, int size, unsigned charge);
// Appends length bytes produced by getfrag as page fragments of the sock's fragment
// cache: 0, -EMSGSIZE, -ENOMEM or -EFAULT. Process context.
[[nodiscard]] int skb_append_datato_frags(struct sock *sk, sk_buff *skb,
					  int (*getfrag)(void *from, char *to, int offset,
							 int len, int odd, sk_buff *skb),
					  void *from, int length);
// The bytes skb_zerocopy must copy into the head; builds to from from's pages: 0 or a
// negative error.
[[nodiscard]] unsigned skb_zerocopy_headlen(const sk_buff *from);
[[nodiscard]] int skb_zerocopy(sk_buff *to, sk_buff *from, int len, int hlen);

// ---- Error-queue reports (skbuff_report.cpp) ----

struct skb_err_cb {
	char protocol_area[24];
	sock_extended_err ee;
	u16 addr_offset;
	u16 port;
};
static_assert(sizeof(skb_err_cb) <= sizeof(sk_buff::control_block));
static_assert(sizeof(skb_err_cb) == 44, "a report clears 44 bytes of the control block");

inline skb_err_cb *
skb_err(sk_buff *skb)
{
	return reinterpret_cast<skb_err_cb *>(skb->control_block);
}

// Fills the control block of a time-stamp or status report.
void skb_stamp_report_fill(sk_buff *skb, u32 type, u32 key);
void __skb_tstamp_tx(sk_buff *sent, const u64 *hw_stamp, struct sock *sk, u32 type);
void skb_tstamp_tx(sk_buff *sent, const u64 *hw_stamp);
void skb_tx_error(sk_buff *skb);

// The sock side of error reports (the sock layer's): queues the buffer on the sock's error
// queue, 0 or -ENOMEM (the caller keeps the buffer then); the key a report carries (0 when
// the sock asked for none).
[[nodiscard]] int sock_queue_err_skb(struct sock *sk, sk_buff *skb);
[[nodiscard]] u32 sock_tstamp_key(const struct sock *sk, const sk_buff *skb);

} // namespace kernel
