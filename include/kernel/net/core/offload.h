// Segmentation and receive-offload merging: the per-link-type offload handlers, the two
// control blocks a buffer carries while it is being segmented or merged, software
// segmentation of a large buffer into wire-sized ones, the merge of a received segment
// into a held packet, the TSO helpers of drivers, and the receive-offload (GRO) entries
// of polling contexts.
//
// Handlers are read under RCU; registration takes a lock and removal waits for a grace
// period. Segmentation runs on buffers its caller owns; merging runs in the NET_RX
// softirq on the context's own held list.
#pragma once

#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct napi;

// ---- Offload handlers (offload_handlers.cpp) ----

// The segmentation and merge callbacks of one link-level type. Any callback may be null;
// a search takes the newest handler of the type whose needed callback is present.
struct offload_handler {
	u16 type;		// network order
	u16 priority;		// kept, not used for ordering
	sk_buff *(*gso_segment)(sk_buff *skb, netdev_features_t features);
	// The link of a held packet to complete now, or null.
	sk_buff **(*gro_receive)(sk_buff **head, sk_buff *skb);
	// Fixes the headers of a merged packet whose header of this layer is at nhoff.
	int (*gro_complete)(sk_buff *skb, int nhoff);
	list_link list;
};

void dev_add_offload(offload_handler *handler);
// Waits for a grace period; sleeps.
void dev_remove_offload(offload_handler *handler);
// RCU readers.
[[nodiscard]] const offload_handler *gro_find_receive_by_type(u16 type);
[[nodiscard]] const offload_handler *gro_find_complete_by_type(u16 type);
[[nodiscard]] const offload_handler *gso_find_segment_by_type(u16 type);

// ---- Segmentation (skb_segment.cpp) ----

// At the start of control_block while a buffer is being segmented.
struct skb_gso_cb {
	s32 mac_offset;		// from head, the outermost link header
	s32 encap_level;	// header bytes of tunnels already passed
	u16 csum_start;		// from head, where a software checksum begins
};
static_assert(sizeof(skb_gso_cb) <= sizeof(sk_buff::control_block));

inline skb_gso_cb *
skb_gso_cb_of(sk_buff *skb)
{
	return reinterpret_cast<skb_gso_cb *>(skb->control_block);
}

// The headers of the tunnels around the inner link header.
inline unsigned
skb_tnl_header_len(sk_buff *skb)
{
	return static_cast<unsigned>(skb->l2_off - skb_gso_cb_of(skb)->mac_offset);
}

// Cuts the buffer (data at the payload, link header at l2_off, gso_size set) into a list
// of segments (the first's prev is the last), or an error pointer: -EINVAL when the
// network protocol is unknown, -ENOMEM. The buffer stays the caller's, data moved back to
// its link header.
[[nodiscard]] sk_buff *skb_segment(sk_buff *skb, netdev_features_t features);
// Transport header plus gso_size of one segment.
[[nodiscard]] unsigned skb_gso_transport_seglen(const sk_buff *skb);
// Whether the features let the device segment the buffer itself.
[[nodiscard]] bool skb_gso_ok(const sk_buff *skb, netdev_features_t features);

// The device can checksum this network protocol (network order).
[[nodiscard]] bool can_checksum_protocol(netdev_features_t features, u16 protocol);

// ---- TSO helpers of drivers (tso.cpp) ----

struct tso_state {
	s32 next_frag_idx;
	u8 *data;
	s32 size;
	u16 ip_id;
	u32 tcp_seq;
};

[[nodiscard]] int tso_count_descs(const sk_buff *skb);
void tso_start(sk_buff *skb, tso_state *tso);
void tso_build_hdr(sk_buff *skb, u8 *hdr, tso_state *tso, int size, bool is_last);
void tso_build_data(sk_buff *skb, tso_state *tso, int size);

// ---- Receive-offload merging (gro.cpp, skb_gro_merge.cpp) ----

// Results of a receive through GRO.
enum gro_result : int {
	GRO_MERGED = 0,
	GRO_MERGED_FREE = 1,
	GRO_HELD = 2,
	GRO_NORMAL = 3,
	GRO_DROP = 4,
};

constexpr unsigned GRO_MAX_HELD = 8;
constexpr u8 GRO_FREE = 1;		// free the merged buffer
constexpr u8 GRO_FREE_STOLEN_HEAD = 2;	// its data went to the held packet: free the head

// Overlaid on control_block while GRO owns the buffer.
struct napi_gro_cb {
	u8 *frag0;		// the first fragment's data, when headers are read in place
	u32 frag0_len;
	s32 data_offset;	// the header of the layer being examined, from data
	u16 flush;
	u16 flush_id;
	u16 count;
	u8 same_flow;
	u8 free;
	unsigned long age;
	u16 proto;		// for the protocols: the inner protocol
	u8 udp_mark : 1;
	u8 csum_valid : 1;
	u8 csum_cnt : 3;
	u8 is_ipv6 : 1;
	u8 : 2;
	u32 csum;
	sk_buff *last;
};
static_assert(sizeof(napi_gro_cb) <= sizeof(sk_buff::control_block));

inline napi_gro_cb *
gro_cb(sk_buff *skb)
{
	return reinterpret_cast<napi_gro_cb *>(skb->control_block);
}

inline unsigned
skb_gro_offset(sk_buff *skb)
{
	return static_cast<unsigned>(gro_cb(skb)->data_offset);
}

inline unsigned
skb_gro_len(sk_buff *skb)
{
	return skb->len - skb_gro_offset(skb);
}

inline void
skb_gro_pull(sk_buff *skb, unsigned len)
{
	gro_cb(skb)->data_offset += static_cast<s32>(len);
}

// The network header of the buffer being examined: in the first fragment while the
// headers are read there.
inline u8 *
skb_gro_network_header(sk_buff *skb)
{
	const napi_gro_cb *cb = gro_cb(skb);
	return (cb->frag0 ? cb->frag0 : skb->data) + (skb->head + skb->l3_off - skb->data);
}

// hlen bytes of header readable from data, with the header of this layer at offset
// (from data): in place in the first fragment, or after making them linear. Null when
// the buffer is too short.
[[nodiscard]] u8 *skb_gro_header(sk_buff *skb, unsigned hlen, unsigned offset);

// Appends the received buffer to the held packet *held (which may be replaced by a new
// head): 0, -E2BIG or -ENOMEM.
[[nodiscard]] int skb_gro_merge(sk_buff **held, sk_buff *skb);

// GRO's entries for drivers (softirq, inside the context's poll).
int napi_gro_receive(napi *context, sk_buff *skb);
[[nodiscard]] sk_buff *napi_get_frags(napi *context);
int napi_gro_frags(napi *context);
// Completes held packets; with flush_old, those held during this tick stay.
void napi_gro_flush(napi *context, bool flush_old);

// The folded checksum of the data not yet examined plus the control block's sum: 0 when
// it verifies.
[[nodiscard]] u16 __skb_gro_checksum_complete(sk_buff *skb);

// Verifies a transport checksum whose pseudo-header sum is pseudo: true when it is good
// (or known good). Counts one known-good level used.
[[nodiscard]] bool skb_gro_checksum_validate(sk_buff *skb, u32 pseudo);
// Removes the bytes about to be pulled from a carried valid sum.
void skb_gro_postpull_rcsum(sk_buff *skb, const void *start, unsigned len);

} // namespace kernel
