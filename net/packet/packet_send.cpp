// Send: one frame per call. SOCK_RAW frames carry their own link header; SOCK_DGRAM ones
// get it from the device's header operations; SOCK_PACKET names its device by name. A
// frame may be one VLAN tag longer than the device's MTU only when it really carries one.
// Also the transmit-queue choice and the direct hand-over to the driver of option 20.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/printk/printk.h>
#include <kernel/smp.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/if_ether.h>

#include "packet_internal.h"

namespace kernel {

namespace {

constexpr unsigned VLAN_TAG_LEN = 4;
constexpr unsigned FCS_LEN = 4;

} // namespace

// Head room for the device's link header and what it needs in front of it.
unsigned
packet_headroom(const net_device *dev)
{
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}

namespace {

u16
packet_default_tx_queue(net_device *, sk_buff *)
{
	return 0;
}

} // namespace

void
packet_choose_tx_queue(net_device *dev, sk_buff *skb)
{
	u16 index = 0;
	if (dev->netdev_ops->select_queue) {
		index = dev->netdev_ops->select_queue(dev, skb, nullptr, packet_default_tx_queue);
		if (index >= dev->real_num_tx_queues) {
			if (net_ratelimit())
				printk(KERN_WARNING
				       "%s selects TX queue %d, but real number of TX queues is %d\n",
				       dev->name, int(index), int(dev->real_num_tx_queues));
			index = 0;
		}
	}
	skb->tx_queue_index = index;
}

// A frame above the MTU is one VLAN tag longer: accepted only on Ethernet with the tag.
bool
packet_carries_vlan_tag(const net_device *dev, const sk_buff *skb)
{
	if (dev->type != ARPHRD_ETHER || skb_headlen(skb) < ETH_HLEN)
		return false;
	const u8 *mac = skb->head + skb->l2_off;
	return mac[12] == (ETH_P_8021Q >> 8) && mac[13] == (ETH_P_8021Q & 0xff);
}

// The transport header: where the flow dissector finds it, else the network header.
void
packet_set_transport_header(sk_buff *skb)
{
	if (skb->l4_off != SKB_OFFSET_UNSET)
		return;
	dissected_flow flow = {};
	if (__skb_flow_dissect(skb, &flow, nullptr, 0, 0, 0))
		skb->l4_off = u16((skb->data - skb->head) + flow.transport_offset);
	else
		skb->l4_off = skb->l3_off;
}

namespace {

// The no-FCS request of the sock: 0 or the 4 extra bytes a frame then may have;
// -EPROTONOSUPPORT when the device cannot send frames without FCS.
int
packet_nofcs_extra(const struct sock *sk, const net_device *dev)
{
	if (!sock_flag(sk, SOCK_NOFCS))
		return 0;
	if (!(dev->priv_flags & IFF_SUPP_NOFCS))
		return -EPROTONOSUPPORT;
	return int(FCS_LEN);
}

// Reads and checks the virtio header in front of the data; *len loses its 10 bytes.
int
packet_vnet_header_read(msghdr *msg, size_t *len, virtio_net_hdr *vh, u16 *gso_type)
{
	*gso_type = 0;
	if (*len < sizeof *vh)
		return -EINVAL;
	*len -= sizeof *vh;
	int err = memcpy_fromiovec(vh, msg->msg_iov, sizeof *vh);
	if (err < 0)
		return err;
	if ((vh->flags & VIRTIO_NET_HDR_F_NEEDS_CSUM) &&
	    unsigned(vh->csum_start) + vh->csum_offset + 2 > vh->hdr_len)
		vh->hdr_len = u16(vh->csum_start + vh->csum_offset + 2);
	if (vh->hdr_len > *len)
		return -EINVAL;
	if (vh->gso_type == VIRTIO_NET_HDR_GSO_NONE)
		return 0;
	switch (vh->gso_type & ~VIRTIO_NET_HDR_GSO_ECN) {
	case VIRTIO_NET_HDR_GSO_TCPV4:
		*gso_type = GSO_TCP4;
		break;
	case VIRTIO_NET_HDR_GSO_TCPV6:
		*gso_type = GSO_TCP6;
		break;
	case VIRTIO_NET_HDR_GSO_UDP:
		*gso_type = GSO_UDP;
		break;
	default:
		return -EINVAL;
	}
	if (vh->gso_type & VIRTIO_NET_HDR_GSO_ECN)
		*gso_type |= GSO_TCP_ECN;
	if (!vh->gso_size)
		return -EINVAL;
	return 0;
}

} // namespace

int
packet_destination_of(packet_sock *po, const msghdr *msg, packet_destination *to)
{
	if (!msg->msg_name) {
		to->dev = packet_cached_dev_hold(po);
		to->proto = po->num;
		to->addr = nullptr;
		return 0;
	}
	const auto *sll = static_cast<const sockaddr_ll *>(msg->msg_name);
	if (msg->msg_namelen < int(sizeof(sockaddr_ll)) ||
	    msg->msg_namelen < int(__builtin_offsetof(sockaddr_ll, sll_addr)) + sll->sll_halen)
		return -EINVAL;
	to->proto = sll->sll_protocol;
	to->addr = sll->sll_addr;
	to->dev = dev_get_by_index(&init_net, sll->sll_ifindex);
	return 0;
}

namespace {

// The transmit function's result as the send's: congestion and success are success.
int
packet_xmit_result(int rc)
{
	return rc > 0 && rc != NET_XMIT_CN ? -ENOBUFS : 0;
}

} // namespace

int
packet_sendmsg(kiocb *, socket *sock, msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	packet_sock *po = pkt_sk(sk);
	if (po->tx_ring.blocks)
		return packet_ring_sendmsg(sk, msg);
	packet_destination to;
	int err = packet_destination_of(po, msg, &to);
	if (err)
		return err;
	net_device *dev = to.dev;
	sk_buff *skb = nullptr;
	virtio_net_hdr vh = {};
	u16 gso_type = 0;
	unsigned reserve, hlen, tlen, linear;
	int extra_len, offset = 0;

	err = -ENXIO;
	if (!dev)
		goto out;
	err = -ENETDOWN;
	if (!(dev->flags & IFF_UP))
		goto out_put;
	reserve = sock->type == SOCK_RAW ? dev->hard_header_len : 0;
	if (po->has_vnet_hdr) {
		err = packet_vnet_header_read(msg, &len, &vh, &gso_type);
		if (err)
			goto out_put;
	}
	extra_len = packet_nofcs_extra(sk, dev);
	if (extra_len < 0) {
		err = extra_len;
		goto out_put;
	}
	err = -EMSGSIZE;
	if (!gso_type && len > dev->mtu + reserve + VLAN_TAG_LEN + unsigned(extra_len))
		goto out_put;

	hlen = packet_headroom(dev);
	tlen = dev->needed_tailroom;
	linear = unsigned(len);
	if (vh.hdr_len && hlen + tlen + len >= 4096)
		linear = vh.hdr_len;
	skb = sock_alloc_send_pskb(sk, hlen + tlen + linear, len - linear,
				   msg->msg_flags & MSG_DONTWAIT, &err, 0);
	if (!skb)
		goto out_put;
	skb_reserve(skb, hlen);
	(void)skb_put(skb, linear);
	skb->data_len = u32(len - linear);
	skb->len = u32(len);
	skb->l3_off = u16((skb->data - skb->head) + reserve);
	if (sock->type == SOCK_DGRAM) {
		offset = dev->header_ops && dev->header_ops->create
				 ? dev->header_ops->create(skb, dev, be16_to_cpu(to.proto), to.addr,
							   nullptr, unsigned(len))
				 : 0;
		err = -EINVAL;
		if (offset < 0)
			goto out_free;
	}
	skb_reset_mac_header(skb);
	err = skb_copy_datagram_from_iovec(skb, offset, msg->msg_iov, 0, int(len));
	if (err)
		goto out_free;
	__sock_tx_timestamp(sk, &skb_shinfo(skb)->tx_marks);

	if (!gso_type && len > dev->mtu + reserve + unsigned(extra_len) &&
	    !packet_carries_vlan_tag(dev, skb)) {
		err = -EMSGSIZE;
		goto out_free;
	}

	skb->protocol = to.proto;
	skb->dev = dev;
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	packet_choose_tx_queue(dev, skb);
	if (po->has_vnet_hdr) {
		err = -EINVAL;
		if ((vh.flags & VIRTIO_NET_HDR_F_NEEDS_CSUM) &&
		    !skb_partial_csum_set(skb, vh.csum_start, vh.csum_offset))
			goto out_free;
		skb_shinfo(skb)->gso_size = vh.gso_size;
		skb_shinfo(skb)->gso_type = u16(gso_type ? gso_type | GSO_UNTRUSTED : 0);
		skb_shinfo(skb)->gso_segment_count = 0;
		len += sizeof vh;
	}
	packet_set_transport_header(skb);
	if (extra_len)
		skb->skip_fcs = 1;

	err = packet_xmit_result(po->xmit(skb));
	dev_ref_put(dev);
	return err ? err : int(len);

out_free:
	kfree_skb(skb);
out_put:
	dev_ref_put(dev);
out:
	return err;
}

int
packet_sendmsg_spkt(kiocb *, socket *sock, msghdr *msg, size_t len)
{
	struct sock *sk = sock->sk;
	if (!msg->msg_name)
		return -ENOTCONN;
	if (msg->msg_namelen < int(sizeof(sockaddr)))
		return -EINVAL;
	auto *spkt = static_cast<sockaddr_pkt *>(msg->msg_name);
	const u16 proto = msg->msg_namelen == int(sizeof(sockaddr_pkt)) ? spkt->spkt_protocol : 0;
	spkt->spkt_device[sizeof spkt->spkt_device - 1] = 0;

	sk_buff *skb = nullptr;
	int err;
	int extra_len = 0;
	rcu_read_lock();
retry:
	{
		net_device *dev = dev_get_by_name_rcu(&init_net, spkt->spkt_device);
		err = -ENODEV;
		if (!dev)
			goto out_unlock;
		err = -ENETDOWN;
		if (!(dev->flags & IFF_UP))
			goto out_unlock;
		extra_len = packet_nofcs_extra(sk, dev);
		if (extra_len < 0) {
			err = extra_len;
			goto out_unlock;
		}
		err = -EMSGSIZE;
		if (len > dev->mtu + dev->hard_header_len + VLAN_TAG_LEN + unsigned(extra_len))
			goto out_unlock;

		if (!skb) {
			// The allocation may sleep: leave the read section and look the device
			// up again after it.
			const unsigned hlen = packet_headroom(dev);
			const unsigned tlen = dev->needed_tailroom;
			const bool has_header = dev->header_ops != nullptr;
			const unsigned hh_len = dev->hard_header_len;
			rcu_read_unlock();
			skb = sock_wmalloc(sk, len + hlen + tlen, false, GFP_KERNEL);
			if (!skb)
				return -ENOBUFS;
			skb_reserve(skb, hlen);
			skb_reset_network_header(skb);
			if (has_header) {
				skb->data -= hh_len;
				skb->tail -= hh_len;
				if (len < hh_len)
					skb_reset_network_header(skb);
			}
			err = memcpy_fromiovec(skb_put(skb, unsigned(len)), msg->msg_iov, len);
			if (err < 0) {
				kfree_skb(skb);
				return err;
			}
			rcu_read_lock();
			goto retry;
		}

		err = -EMSGSIZE;
		if (len > dev->mtu + dev->hard_header_len + unsigned(extra_len)) {
			skb_reset_mac_header(skb);
			if (!packet_carries_vlan_tag(dev, skb))
				goto out_unlock;
		}
		skb->protocol = proto;
		skb->dev = dev;
		skb->priority = sk->priority;
		skb->mark = sk->mark;
		__sock_tx_timestamp(sk, &skb_shinfo(skb)->tx_marks);
		if (extra_len)
			skb->skip_fcs = 1;
		packet_set_transport_header(skb);
		(void)dev_queue_xmit(skb);
		rcu_read_unlock();
		return int(len);
	}
out_unlock:
	rcu_read_unlock();
	kfree_skb(skb);
	return err;
}

int
packet_xmit_direct(sk_buff *skb)
{
	net_device *dev = skb->dev;
	if (!netif_running(dev) || !netif_carrier_ok(dev))
		goto drop;
	if (skb_is_nonlinear(skb) && !__pskb_pull_tail(skb, int(skb->data_len)))
		goto drop;
	{
		netdev_tx_queue *txq = skb_get_tx_queue(dev, skb);
		int status = NETDEV_TX_BUSY;
		local_bh_disable();
		const bool locked = !(dev->features & NETIF_F_LLTX);
		if (locked)
			txq->xmit_lock_owner = smp_processor_id();
		if (!netif_xmit_frozen_or_stopped(txq)) {
			skb = dev_start_xmit_list(skb, dev, txq, &status);
			if (status == NETDEV_TX_OK)
				txq->trans_start = jiffies;
		}
		if (locked)
			txq->xmit_lock_owner = -1;
		local_bh_enable();
		if (status >= NETDEV_TX_BUSY && skb)
			kfree_skb(skb);
		return status;
	}
drop:
	__atomic_fetch_add(&dev->tx_dropped, 1ul, __ATOMIC_RELAXED);
	kfree_skb(skb);
	return NET_XMIT_DROP;
}

} // namespace kernel
