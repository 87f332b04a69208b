// The transmit ring: a send hands every frame the process marked "send requested" to the
// device without copying its payload. The link header goes into the buffer's linear part,
// the rest is attached as page fragments pointing into the ring pages themselves, so the
// frame stays "being sent" until the driver frees the buffer; the completion (the
// buffer's owner release) makes it available again, with its transmit time stamp. The
// frame rides with the buffer as its destructor argument: no zero-copy mark is set, so
// no completion callback is ever read from it.
//
// Locks: the send holds pg_vec_lock (the ring cannot change under it); completions run
// in any context and touch only the frame's status and time words and the pending count.
#include <asm/mm/cacheflush.h>
#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/printk/printk.h>
#include <kernel/time/time.h>
#include <lib/atomic.h>
#include <lib/byteorder.h>
#include <lib/env.h>
#include <lib/string.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/if_ether.h>

#include "packet_internal.h"

namespace kernel {

namespace {

constexpr unsigned RING_PAGE = 4096;
constexpr unsigned VLAN_TAG_LEN = 4;
// The frame header length counts a link address the transmit frames do not carry.
constexpr unsigned LL_ADDR_LEN = sizeof(sockaddr_ll);

// Frame words shared by versions 1 and 2: length at 4, link and network offsets at 12
// and 14, seconds and sub-seconds at 16 and 20.
u32
frame_word(const u8 *frame, unsigned at)
{
	u32 v;
	memcpy(&v, frame + at, sizeof v);
	return v;
}

u16
frame_half(const u8 *frame, unsigned at)
{
	u16 v;
	memcpy(&v, frame + at, sizeof v);
	return v;
}

// The buffer's transmit stamp for the frame: a raw hardware one when asked for, else the
// software one; 0 (and *ts untouched) when there is none.
u32
packet_frame_timestamp(const sk_buff *skb, unsigned flags, timespec64 *ts)
{
	if ((flags & 0x40) && skb_shinfo(skb)->hw_stamp) {
		*ts = ns_to_timespec64(s64(skb_shinfo(skb)->hw_stamp));
		return TP_STATUS_TS_RAW_HARDWARE;
	}
	if (skb->stamp) {
		*ts = ns_to_timespec64(skb->stamp);
		return TP_STATUS_TS_SOFTWARE;
	}
	return 0;
}

void
packet_tx_frame_done(sk_buff *skb)
{
	packet_sock *po = pkt_sk(skb->sock);
	auto *frame = static_cast<u8 *>(skb_shinfo(skb)->zerocopy_record);
	if (po->tx_ring.blocks && frame) {
		__atomic_fetch_sub(&po->tx_ring.pending, 1u, __ATOMIC_RELAXED);
		timespec64 ts;
		const u32 stamp = packet_frame_timestamp(skb, po->tp_tstamp, &ts);
		if (stamp) {
			const u32 sec = u32(ts.tv_sec);
			const u32 sub = po->tp_version == TPACKET_V1 ? u32(ts.tv_nsec / 1000)
								      : u32(ts.tv_nsec);
			memcpy(frame + 16, &sec, sizeof sec);
			memcpy(frame + 20, &sub, sizeof sub);
		}
		packet_frame_set_status(frame, TP_STATUS_AVAILABLE | stamp);
	}
	skb_shinfo(skb)->zerocopy_record = nullptr;
	sock_wfree(skb);
}

// The rest of the frame as fragments on the ring's pages, charged to the sock.
int
tx_attach_pages(struct sock *sk, sk_buff *skb, const u8 *data, unsigned len)
{
	skb_shared_block *shinfo = skb_shinfo(skb);
	while (len) {
		if (shinfo->frag_count == SKB_MAX_FRAGS) {
			printk(KERN_ERR "Packet exceed the number of skb frags(%lu)\n",
			       static_cast<unsigned long>(SKB_MAX_FRAGS));
			return -EFAULT;
		}
		page *pg = ring_page_of(data);
		const unsigned offset = unsigned(uintptr_t(data) & (RING_PAGE - 1));
		const unsigned n = len < RING_PAGE - offset ? len : RING_PAGE - offset;
		get_page(compound_head(pg));
		flush_dcache_page(pg);
		shinfo->page_frags[shinfo->frag_count++] = {pg, u16(offset), u16(n)};
		data += n;
		len -= n;
		skb->len += n;
		skb->data_len += n;
		skb->mem_size += n;
		(void)atomic_add_return(int(n), &sk->wmem_alloc);
	}
	return 0;
}

struct tx_send {
	struct sock *sk;
	packet_sock *po;
	net_device *dev;
	packet_destination to;
	unsigned reserve;		// link header bytes a SOCK_RAW frame carries
	unsigned size_max;
	unsigned hdr_data;		// where a frame's data start without option 19
};

// Where the frame's data start: with option 19 the frame's own offset field, checked.
int
tx_data_start(const tx_send *t, u8 *frame, unsigned len, const u8 **data)
{
	if (!t->po->tp_tx_has_off) {
		*data = frame + t->hdr_data;
		return 0;
	}
	const unsigned off = frame_half(frame, t->sk->sk_socket->type == SOCK_DGRAM ? 14 : 12);
	if (off < t->hdr_data || off > t->po->tx_ring.frame_size - len)
		return -EINVAL;
	*data = frame + off;
	return 0;
}

// Builds the buffer of one frame: 0, or the error that makes it a bad frame.
int
tx_fill(tx_send *t, sk_buff *skb, u8 *frame, unsigned len)
{
	net_device *dev = t->dev;
	skb->protocol = t->to.proto;
	skb->dev = dev;
	skb->priority = t->sk->priority;
	skb->mark = t->sk->mark;
	__sock_tx_timestamp(t->sk, &skb_shinfo(skb)->tx_marks);
	skb_shinfo(skb)->zerocopy_record = frame;
	if (len > t->size_max) {
		printk(KERN_ERR "packet size is too long (%d > %d)\n", int(len), int(t->size_max));
		return -EMSGSIZE;
	}
	skb_reserve(skb, packet_headroom(dev));
	skb_reset_network_header(skb);
	const u8 *data;
	if (int err = tx_data_start(t, frame, len, &data))
		return err;
	unsigned rest = len;
	if (t->sk->sk_socket->type == SOCK_DGRAM) {
		const int hh = dev->header_ops && dev->header_ops->create
				       ? dev->header_ops->create(skb, dev, be16_to_cpu(t->to.proto),
								 t->to.addr, nullptr, len)
				       : 0;
		if (hh < 0)
			return -EINVAL;
		skb_reset_mac_header(skb);
	} else if (dev->hard_header_len) {
		const unsigned hh = dev->hard_header_len;
		if (len <= hh) {
			printk(KERN_ERR "packet size is too short (%d < %d)\n", int(len), int(hh));
			return -EINVAL;
		}
		skb_reset_mac_header(skb);
		(void)skb_put(skb, hh);
		if (skb_store_bits(skb, 0, data, int(hh)))
			return -EFAULT;
		skb->l3_off = u16(skb->l2_off + hh);
		if (!skb->protocol && dev->type == ARPHRD_ETHER)
			memcpy(&skb->protocol, data + 12, sizeof skb->protocol);
		data += hh;
		rest -= hh;
	} else {
		skb_reset_mac_header(skb);
	}
	if (int err = tx_attach_pages(t->sk, skb, data, rest))
		return err;
	if (len > dev->mtu + t->reserve && !packet_carries_vlan_tag(dev, skb))
		return -EMSGSIZE;
	packet_set_transport_header(skb);
	return 0;
}

// Hands the frame's buffer to the device: 0, or -ENOBUFS when the frame must be sent
// again later (its status is "send requested" once more).
int
tx_xmit(tx_send *t, sk_buff *skb, u8 *frame)
{
	packet_ring *rb = &t->po->tx_ring;
	packet_choose_tx_queue(t->dev, skb);
	skb->owner_release = packet_tx_frame_done;
	packet_frame_set_status(frame, TP_STATUS_SENDING);
	__atomic_fetch_add(&rb->pending, 1u, __ATOMIC_RELAXED);
	const int rc = t->po->xmit(skb);
	if (rc > 0 && rc != NET_XMIT_CN && packet_frame_get_status(frame) == TP_STATUS_AVAILABLE) {
		packet_frame_set_status(frame, TP_STATUS_SEND_REQUEST);
		return -ENOBUFS;
	}
	return 0;
}

void
tx_advance(packet_ring *rb)
{
	rb->head = rb->head == rb->frame_max ? 0 : rb->head + 1;
}

// Every requested frame in turn; a blocking send then waits for the device to complete
// them all.
int
tx_send_frames(tx_send *t, bool dontwait)
{
	packet_ring *rb = &t->po->tx_ring;
	int total = 0;
	do {
		u8 *frame;
		while ((frame = packet_frame_lookup(rb, rb->head, TP_STATUS_SEND_REQUEST))) {
			int err;
			sk_buff *skb = sock_alloc_send_skb(t->sk,
				packet_headroom(t->dev) + t->dev->needed_tailroom + LL_ADDR_LEN,
				dontwait, &err);
			if (!skb)
				return err;
			const unsigned len = frame_word(frame, 4);
			err = tx_fill(t, skb, frame, len);
			if (err) {
				skb_shinfo(skb)->zerocopy_record = nullptr;
				kfree_skb(skb);
				if (!t->po->tp_loss) {
					packet_frame_set_status(frame, TP_STATUS_WRONG_FORMAT);
					return err;
				}
				packet_frame_set_status(frame, TP_STATUS_AVAILABLE);
				tx_advance(rb);
				continue;
			}
			if (int xerr = tx_xmit(t, skb, frame))
				return xerr;
			tx_advance(rb);
			total += int(len);
		}
		if (dontwait)
			break;
		(void)_cond_resched();
	} while (__atomic_load_n(&rb->pending, __ATOMIC_RELAXED));
	return total;
}

} // namespace

int
packet_ring_sendmsg(struct sock *sk, msghdr *msg)
{
	packet_sock *po = pkt_sk(sk);
	mutex_guard guard(&po->pg_vec_lock);
	tx_send t = {sk, po, nullptr, {}, 0, 0, 0};
	if (int err = packet_destination_of(po, msg, &t.to))
		return err;
	t.dev = t.to.dev;
	if (!t.dev)
		return -ENXIO;
	int err = -ENETDOWN;
	if (t.dev->flags & IFF_UP) {
		t.reserve = sk->sk_socket->type == SOCK_RAW ? t.dev->hard_header_len : 0;
		t.hdr_data = po->tp_hdrlen - LL_ADDR_LEN;
		t.size_max = po->tx_ring.frame_size - t.hdr_data;
		if (t.size_max > t.dev->mtu + t.reserve + VLAN_TAG_LEN)
			t.size_max = t.dev->mtu + t.reserve + VLAN_TAG_LEN;
		err = tx_send_frames(&t, msg->msg_flags & MSG_DONTWAIT);
	}
	dev_ref_put(t.dev);
	return err;
}

} // namespace kernel
