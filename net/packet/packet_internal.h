// The packet family's own record and what its files share: the per-socket record with its
// protocol hook, the control area of queued buffers, the membership list, the namespace's
// list of packet socks, and the functions one file of the family calls in another.
//
// Locks: the hook state (running, device, protocol) changes under the sock's owner lock;
// the namespace list under its sklist_lock; the membership list and device lookups by
// index for it under RTNL. Receive functions run in the receive softirq and take only the
// receive queue's lock. Order: RTNL before sklist_lock.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/net/if_packet.h>

namespace kernel {

// One membership of a socket in a device's address lists or counters.
struct packet_mc_entry {
	packet_mc_entry *next;
	int ifindex;
	int count;			// repeated joins
	u16 type;			// PACKET_MR_*
	u16 alen;
	u8 addr[MAX_ADDR_LEN];		// zero-padded
};

struct packet_stats {
	u32 packets;			// delivered and dropped
	u32 drops;
	u32 freezes;			// version 3 receive rings
};

// A version 3 receive ring's block state.
struct packet_block_core {
	u8 **blocks;
	u32 feature;			// bit 0: fill the flow hash
	unsigned hdrlen;
	u8 frozen;
	u8 timer_deleted;
	u16 active;
	u16 priv_size;			// rounded up to 8
	u16 last_seen;
	u8 *start;
	u8 *end;
	unsigned block_size;
	unsigned max_pkt;
	unsigned block_count;
	u64 seq;
	u8 *prev;			// the last packet written into the active block
	u8 *next_pos;
	atomic_t copies;
	u16 tov_ms;
	u16 version;
	unsigned long tov_ticks;
	wheel_timer timer;
};

struct packet_ring {
	u8 **blocks;			// null: no ring
	unsigned head;
	unsigned frames_per_block;
	unsigned frame_size;
	unsigned frame_max;		// frame count - 1
	unsigned order;
	unsigned pages_per_block;
	unsigned block_count;
	unsigned pending;		// transmit buffers not yet completed
	packet_block_core core;
};

struct packet_fanout_group;

// Frames are delivered only of the packet types whose bit is set; looped-back frames
// never are.
constexpr u32 PACKET_RECV_TYPE_DEFAULT = ~(1u << PACKET_LOOPBACK);

struct packet_sock {
	struct sock sk;			// first: a packet sock is its sock
	packet_stats stats;
	int copy_thresh;
	// Under the owner lock.
	u32 running : 1;		// the hook is attached
	u32 auxdata : 1;
	u32 origdev : 1;
	u32 has_vnet_hdr : 1;
	u32 tp_loss : 1;
	u32 tp_tx_has_off : 1;
	int ifindex;			// 0: every device; -1: the bound device went away
	u16 num;			// protocol, network order; 0: receives nothing
	packet_mc_entry *mclist;	// under RTNL
	int tp_version;
	unsigned tp_reserve;
	unsigned tp_tstamp;
	net_device *cached_dev;		// the bound device; the hook's reference keeps it
	int (*xmit)(sk_buff *skb);
	packet_handler prot_hook;
	u32 recv_type_mask;
	list_link net_link;		// the namespace's list, under sklist_lock
	packet_ring rx_ring;
	packet_ring tx_ring;
	unsigned tp_hdrlen;		// frame header length of the installed rings
	atomic_t mapped;
	mutex pg_vec_lock;
	packet_fanout_group *fanout;
};

inline packet_sock *
pkt_sk(struct sock *sk)
{
	return reinterpret_cast<packet_sock *>(sk);
}

// What a queued buffer's control area carries: the frame's length before trimming and
// the sender's address as recvfrom reports it.
struct packet_skb_cb {
	u32 origlen;
	union {
		sockaddr_ll ll;
		sockaddr_pkt pkt;
	} sa;
};
static_assert(sizeof(packet_skb_cb) <= sizeof(sk_buff::control_block));

inline packet_skb_cb *
packet_cb(sk_buff *skb)
{
	return reinterpret_cast<packet_skb_cb *>(skb->control_block);
}

// ---- The family (af_packet.cpp) ----

extern const socket_ops packet_socket_ops;
extern const socket_ops packet_spkt_socket_ops;

// ---- Hooks, binding and device events (packet_bind.cpp) ----

// Attaches the sock's protocol hook and takes a sock reference for it; the detach drops
// them, waiting for running receive functions when wait is set (may sleep then).
void packet_hook_attach(struct sock *sk);
void packet_hook_detach(struct sock *sk, bool wait);
// The bound device with a reference of the caller's, or null.
[[nodiscard]] net_device *packet_cached_dev_hold(packet_sock *po);
int packet_bind(socket *sock, sockaddr *uaddr, int addr_len);
int packet_bind_spkt(socket *sock, sockaddr *uaddr, int addr_len);
// 0, or the error of registering the device-event listener.
[[nodiscard]] int packet_notifier_register();

// ---- Receive (packet_recv.cpp) ----

int packet_deliver(sk_buff *skb, net_device *dev, packet_handler *pt, net_device *orig_dev);
int packet_deliver_spkt(sk_buff *skb, net_device *dev, packet_handler *pt,
			net_device *orig_dev);
int packet_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len, int flags);

// ---- Send (packet_send.cpp) ----

int packet_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int packet_sendmsg_spkt(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
// Where a send goes: the device with a reference (null: none), the protocol and the link
// address; -EINVAL for a short address.
struct packet_destination {
	net_device *dev;
	u16 proto;
	const u8 *addr;
};
[[nodiscard]] int packet_destination_of(packet_sock *po, const msghdr *msg,
					packet_destination *to);
// Head room for the device's link header and what it needs in front of it.
[[nodiscard]] unsigned packet_headroom(const net_device *dev);
void packet_choose_tx_queue(net_device *dev, sk_buff *skb);
// A frame above the MTU is one VLAN tag longer: true only on Ethernet with the tag.
[[nodiscard]] bool packet_carries_vlan_tag(const net_device *dev, const sk_buff *skb);
void packet_set_transport_header(sk_buff *skb);
// Hands a buffer straight to the driver, past the discipline: the driver's status, 16
// (busy) for a stopped queue, 1 when dropped.
int packet_xmit_direct(sk_buff *skb);

// ---- Options and membership (packet_options.cpp) ----

int packet_setsockopt(socket *sock, int level, int optname, user_ptr<const void> optval,
		      unsigned optlen);
int packet_getsockopt(socket *sock, int level, int optname, user_ptr<void> optval,
		      user_ptr<int> optlen);
// Undoes and frees every membership of the sock (takes RTNL), or those of a device going
// away (RTNL held).
void packet_members_flush(packet_sock *po) EXCLUDES(rtnl_mutex);
void packet_members_device_gone(packet_sock *po, net_device *dev) REQUIRES(rtnl_mutex);

// ---- Rings (packet_ring.cpp) ----

void packet_ring_sock_init(packet_sock *po);
// Options 5 and 13 (closing clear) and release (closing set, a zeroed request).
[[nodiscard]] int packet_ring_setup(struct sock *sk, const tpacket_req3 *req, bool closing,
				    bool tx);
int packet_ring_deliver(sk_buff *skb, net_device *dev, packet_handler *pt,
			net_device *orig_dev);
int packet_mmap(file *f, socket *sock, vm_area_struct *vma);
u32 packet_poll(file *f, socket *sock, poll_registration *reg);
// Frames of versions 1 and 2 by index, and their status words (the page flushed).
[[nodiscard]] u8 *packet_frame_at(const packet_ring *rb, unsigned index);
[[nodiscard]] u32 packet_frame_get_status(const u8 *frame);
void packet_frame_set_status(u8 *frame, u32 status);
[[nodiscard]] u8 *packet_frame_lookup(const packet_ring *rb, unsigned index, u32 status);
// The page holding a ring byte (a block may be virtually mapped).
[[nodiscard]] page *ring_page_of(const void *p);
// ---- The transmit ring (packet_tx_ring.cpp) ----
// Sends every frame the process marked, from the ring's pages: the bytes sent or an error.
int packet_ring_sendmsg(struct sock *sk, msghdr *msg);
// Whether the sock can take the buffer now (a free frame or block, or receive memory).
[[nodiscard]] bool packet_has_room(struct sock *sk, const sk_buff *skb);
inline bool
packet_ring_exists(const packet_sock *po)
{
	return po->rx_ring.blocks || po->tx_ring.blocks;
}

// ---- Fan-out (packet_fanout.cpp) ----

[[nodiscard]] int packet_fanout_join(struct sock *sk, u16 id, u16 type_flags);
void packet_fanout_leave(struct sock *sk);
// Option 18's value for the sock's group: 0 outside one.
[[nodiscard]] int packet_fanout_value(const packet_sock *po);
// The hook a running sock's frames arrive through: its own, or its group's.
void packet_fanout_hook_attach(struct sock *sk);
void packet_fanout_hook_detach(struct sock *sk);

// ---- The namespace list and /proc/net/packet (packet_proc.cpp) ----

void packet_sklist_add(struct sock *sk);
void packet_sklist_del(struct sock *sk);
// Calls fn for every packet sock of the namespace under its sklist_lock.
void packet_sklist_for_each(net_namespace *net, void (*fn)(struct sock *sk, void *arg),
			    void *arg);
[[nodiscard]] int packet_pernet_register();

} // namespace kernel
