// Receive: the functions in the protocol hook that queue a copy of each frame with its
// sender's address in the control area, and recvmsg, which hands the frames out with the
// address, the auxiliary record and the optional virtio header in front of the data.
//
// The hook functions run in the receive softirq on a buffer other handlers may share:
// they move its data pointer to where the socket type wants it (the link header for
// SOCK_RAW, the network header for SOCK_DGRAM) and restore it before letting a shared
// buffer go. A frame that does not fit counts as a drop, never as an error.
#include <kernel/errno.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/filter.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/sock_options.h>
#include <lib/byteorder.h>
#include <lib/string.h>

#include "packet_internal.h"

namespace kernel {

namespace {

u8 *
skb_mac_start(const sk_buff *skb)
{
	return skb->head + skb->l2_off;
}

u8 *
skb_network_start(const sk_buff *skb)
{
	return skb->head + skb->l3_off;
}

// Drops everything the buffer holds of other layers (route, connection, bridge and the
// former owner) before it becomes this sock's.
void
packet_skb_scrub(sk_buff *skb)
{
	skb_orphan(skb);
	skb_release_state(skb);
}

// A buffer this socket may change: itself, or a clone when others share it (the shared
// one restored and released). Null when no clone could be had.
sk_buff *
packet_unshare(sk_buff *skb, u8 *data, u32 len)
{
	if (!skb_shared(skb))
		return skb;
	sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
	if (!nskb)
		return nullptr;
	skb->data = data;
	skb->len = len;
	consume_skb(skb);
	return nskb;
}

void
packet_fill_ll_address(sk_buff *skb, net_device *dev, const net_device *orig_dev,
		       const packet_sock *po)
{
	sockaddr_ll *sll = &packet_cb(skb)->sa.ll;
	sll->sll_family = AF_PACKET;
	sll->sll_protocol = skb->protocol;
	sll->sll_ifindex = po->origdev ? orig_dev->ifindex : dev->ifindex;
	sll->sll_hatype = dev->type;
	sll->sll_pkttype = u8(skb->packet_type);
	sll->sll_halen = 0;
	memset(sll->sll_addr, 0, sizeof sll->sll_addr);
	if (dev->header_ops && dev->header_ops->parse) {
		// A device's address may be longer than the eight bytes the name has room for.
		u8 haddr[MAX_ADDR_LEN];
		int n = dev->header_ops->parse(skb, haddr);
		if (n > int(sizeof sll->sll_addr))
			n = int(sizeof sll->sll_addr);
		if (n > 0) {
			memcpy(sll->sll_addr, haddr, size_t(n));
			sll->sll_halen = u8(n);
		}
	}
}

void
packet_count_drop(packet_sock *po)
{
	po->stats.drops++;
	atomic_inc(&po->sk.drops);
}

} // namespace

int
packet_deliver(sk_buff *skb, net_device *dev, packet_handler *pt, net_device *orig_dev)
{
	struct sock *sk = static_cast<struct sock *>(pt->af_packet_priv);
	packet_sock *po = pkt_sk(sk);
	u8 *const skb_head = skb->data;
	const u32 skb_len = skb->len;
	u32 snaplen;

	if (!(po->recv_type_mask & (1u << skb->packet_type)))
		goto drop;
	skb->dev = dev;
	if (dev->header_ops) {
		if (sk->type != SOCK_DGRAM)
			(void)skb_push(skb, unsigned(skb->data - skb_mac_start(skb)));
		else if (skb->packet_type == PACKET_OUTGOING)
			(void)skb_pull(skb, unsigned(skb_network_start(skb) - skb->data));
	}
	{
		// The filter's result bounds the copy; the length before it is reported.
		rcu_read_lock();
		const u32 res = sk_filter_run(sk, skb);
		rcu_read_unlock();
		if (!res)
			goto drop;
		snaplen = res < skb->len ? res : skb->len;
	}
	if (atomic_read(&sk->rmem_alloc) >= sk_rcvbuf_unlocked(sk))
		goto drop_counted;
	{
		sk_buff *own = packet_unshare(skb, skb_head, skb_len);
		if (!own)
			goto drop_counted;
		skb = own;
	}
	packet_cb(skb)->origlen = skb->len;
	if (pskb_trim(skb, snaplen))
		goto drop_counted;
	packet_fill_ll_address(skb, dev, orig_dev, po);

	packet_skb_scrub(skb);
	skb->dev = nullptr;
	skb_set_owner_r(skb, sk);
	po->stats.packets++;
	skb->mark = u32(atomic_read(&sk->drops));
	skb_queue_tail(&sk->receive_queue, skb);
	sk->data_ready(sk);
	return 0;

drop_counted:
	packet_count_drop(po);
drop:
	if (skb_head != skb->data && skb_shared(skb)) {
		skb->data = skb_head;
		skb->len = skb_len;
	}
	consume_skb(skb);
	return 0;
}

int
packet_deliver_spkt(sk_buff *skb, net_device *dev, packet_handler *pt, net_device *)
{
	struct sock *sk = static_cast<struct sock *>(pt->af_packet_priv);
	packet_sock *po = pkt_sk(sk);
	if (!(po->recv_type_mask & (1u << skb->packet_type))) {
		kfree_skb(skb);
		return 0;
	}
	skb = packet_unshare(skb, skb->data, skb->len);
	if (!skb)
		return 0;
	packet_skb_scrub(skb);
	(void)skb_push(skb, unsigned(skb->data - skb_mac_start(skb)));

	sockaddr_pkt *spkt = &packet_cb(skb)->sa.pkt;
	spkt->spkt_family = dev->type;
	memset(spkt->spkt_device, 0, sizeof spkt->spkt_device);
	strlcpy(spkt->spkt_device, dev->name, sizeof spkt->spkt_device);
	spkt->spkt_protocol = skb->protocol;
	packet_cb(skb)->origlen = skb->len;
	if (sock_queue_rcv_skb(sk, skb))
		kfree_skb(skb);
	return 0;
}

namespace {

constexpr unsigned RECV_FLAGS_KNOWN = MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT | MSG_ERRQUEUE;
constexpr u16 VLAN_TAG_PRESENT_BIT = 0x1000;

// The virtio header describing a received buffer: 0, or -EINVAL for a segmentation kind
// it cannot express.
int
packet_vnet_header_of(const sk_buff *skb, virtio_net_hdr *vh)
{
	*vh = {};
	const skb_shared_block *sh = skb_shinfo(skb);
	if (sh->gso_size) {
		vh->hdr_len = u16(skb_headlen(skb));
		vh->gso_size = sh->gso_size;
		if (sh->gso_type & GSO_TCP4)
			vh->gso_type = VIRTIO_NET_HDR_GSO_TCPV4;
		else if (sh->gso_type & GSO_TCP6)
			vh->gso_type = VIRTIO_NET_HDR_GSO_TCPV6;
		else if (sh->gso_type & GSO_UDP)
			vh->gso_type = VIRTIO_NET_HDR_GSO_UDP;
		else
			return -EINVAL;
		if (sh->gso_type & GSO_TCP_ECN)
			vh->gso_type |= VIRTIO_NET_HDR_GSO_ECN;
	}
	if (skb->ip_summed == CSUM_PARTIAL) {
		vh->flags = VIRTIO_NET_HDR_F_NEEDS_CSUM;
		vh->csum_start = u16(skb->partial.csum_from - (skb->data - skb->head));
		vh->csum_offset = skb->partial.csum_at;
	} else if (skb->ip_summed == CSUM_UNNECESSARY) {
		vh->flags = VIRTIO_NET_HDR_F_DATA_VALID;
	}
	return 0;
}

void
packet_put_auxdata(msghdr *msg, const sk_buff *skb)
{
	tpacket_auxdata aux = {};
	aux.tp_status = TP_STATUS_USER;
	if (skb->ip_summed == CSUM_PARTIAL)
		aux.tp_status |= TP_STATUS_CSUMNOTREADY;
	aux.tp_len = packet_cb(const_cast<sk_buff *>(skb))->origlen;
	aux.tp_snaplen = skb->len;
	aux.tp_mac = 0;
	aux.tp_net = u16(skb_network_start(skb) - skb->data);
	if (skb->vlan_tag & VLAN_TAG_PRESENT_BIT) {
		aux.tp_vlan_tci = u16(skb->vlan_tag & ~VLAN_TAG_PRESENT_BIT);
		aux.tp_vlan_tpid = be16_to_cpu(skb->vlan_tpid);
		aux.tp_status |= TP_STATUS_VLAN_VALID | TP_STATUS_VLAN_TPID_VALID;
	}
	(void)put_cmsg(msg, SOL_PACKET, PACKET_AUXDATA, sizeof aux, &aux);
}

} // namespace

int
packet_recvmsg(kiocb *, socket *sock, msghdr *msg, size_t len, int flags)
{
	struct sock *sk = sock->sk;
	packet_sock *po = pkt_sk(sk);
	if (unsigned(flags) & ~RECV_FLAGS_KNOWN)
		return -EINVAL;
	if (unsigned(flags) & MSG_ERRQUEUE)
		return sock_recv_errqueue(sk, msg, int(len), SOL_PACKET, PACKET_TX_TIMESTAMP);

	int err = 0;
	sk_buff *skb = skb_recv_datagram(sk, unsigned(flags), unsigned(flags) & MSG_DONTWAIT, &err);
	if (!skb)
		return err;

	size_t vnet_len = 0;
	if (po->has_vnet_hdr) {
		err = -EINVAL;
		if (len < sizeof(virtio_net_hdr))
			goto out_free;
		len -= sizeof(virtio_net_hdr);
		virtio_net_hdr vh;
		err = packet_vnet_header_of(skb, &vh);
		if (err)
			goto out_free;
		err = memcpy_toiovec(msg->msg_iov, &vh, sizeof vh);
		if (err < 0)
			goto out_free;
		vnet_len = sizeof vh;
	}
	{
		size_t copied = skb->len;
		if (copied > len) {
			copied = len;
			msg->msg_flags |= MSG_TRUNC;
		}
		err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, int(copied));
		if (err)
			goto out_free;
		__sock_recv_ts_and_drops(msg, sk, skb);
		if (msg->msg_name) {
			const packet_skb_cb *cb = packet_cb(skb);
			msg->msg_namelen = sock->type == SOCK_PACKET
						   ? int(sizeof(sockaddr_pkt))
						   : int(__builtin_offsetof(sockaddr_ll, sll_addr)) +
							     cb->sa.ll.sll_halen;
			memcpy(msg->msg_name, &cb->sa, size_t(msg->msg_namelen));
		}
		if (po->auxdata)
			packet_put_auxdata(msg, skb);
		err = int(vnet_len + ((unsigned(flags) & MSG_TRUNC) ? skb->len : copied));
	}
out_free:
	skb_free_datagram(sk, skb);
	return err;
}

} // namespace kernel
