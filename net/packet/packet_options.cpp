// The options of level SOL_PACKET and the membership list behind options 1 and 2: each
// entry is one counted request on a device (a multicast or unicast address, or a
// promiscuous or all-multicast count), applied when the first join of its kind arrives
// and undone by the last leave, by release, or when the device goes away.
//
// The ring and fan-out options go to their own files.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>

#include "packet_internal.h"

namespace kernel {

namespace {

// ---- Membership ----

int
packet_dev_member_change(net_device *dev, const packet_mc_entry *entry, int what)
	REQUIRES(rtnl_mutex)
{
	switch (entry->type) {
	case PACKET_MR_MULTICAST:
	case PACKET_MR_UNICAST:
		if (entry->alen != dev->addr_len)
			return -EINVAL;
		if (entry->type == PACKET_MR_MULTICAST)
			return what > 0 ? dev_mc_add(dev, entry->addr) : dev_mc_del(dev, entry->addr);
		return what > 0 ? dev_uc_add(dev, entry->addr) : dev_uc_del(dev, entry->addr);
	case PACKET_MR_PROMISC:
		return dev_set_promiscuity(dev, what);
	case PACKET_MR_ALLMULTI:
		return dev_set_allmulti(dev, what);
	default:
		return 0;
	}
}

bool
packet_entry_matches(const packet_mc_entry *entry, const packet_mreq_max *mreq)
{
	return entry->ifindex == mreq->mr_ifindex && entry->type == mreq->mr_type &&
	       entry->alen == mreq->mr_alen && !memcmp(entry->addr, mreq->mr_address, entry->alen);
}

int
packet_member_join_locked(packet_sock *po, const packet_mreq_max *mreq) REQUIRES(rtnl_mutex)
{
	net_device *dev = __dev_get_by_index(&init_net, mreq->mr_ifindex);
	if (!dev)
		return -ENODEV;
	if (mreq->mr_alen > dev->addr_len)
		return -EINVAL;
	for (packet_mc_entry *entry = po->mclist; entry; entry = entry->next) {
		if (packet_entry_matches(entry, mreq)) {
			entry->count++;
			return 0;
		}
	}
	auto *entry = static_cast<packet_mc_entry *>(kmalloc(sizeof(packet_mc_entry), GFP_KERNEL));
	if (!entry)
		return -ENOBUFS;
	*entry = {};
	entry->ifindex = mreq->mr_ifindex;
	entry->count = 1;
	entry->type = mreq->mr_type;
	entry->alen = mreq->mr_alen;
	memcpy(entry->addr, mreq->mr_address, entry->alen);
	const int err = packet_dev_member_change(dev, entry, +1);
	if (err) {
		kfree(entry);
		return err;
	}
	entry->next = po->mclist;
	po->mclist = entry;
	return 0;
}

int
packet_member_leave_locked(packet_sock *po, const packet_mreq_max *mreq) REQUIRES(rtnl_mutex)
{
	for (packet_mc_entry **link = &po->mclist; *link; link = &(*link)->next) {
		packet_mc_entry *entry = *link;
		if (!packet_entry_matches(entry, mreq))
			continue;
		if (--entry->count == 0) {
			*link = entry->next;
			if (net_device *dev = __dev_get_by_index(&init_net, entry->ifindex))
				(void)packet_dev_member_change(dev, entry, -1);
			kfree(entry);
		}
		return 0;
	}
	return -EADDRNOTAVAIL;
}

int
packet_member_option(packet_sock *po, int optname, user_ptr<const void> optval,
		     unsigned optlen)
{
	if (optlen < sizeof(packet_mreq))
		return -EINVAL;
	packet_mreq_max mreq = {};
	if (optlen > sizeof mreq)
		optlen = sizeof mreq;
	if (copy_from_user(&mreq, optval, optlen))
		return -EFAULT;
	if (optlen < __builtin_offsetof(packet_mreq_max, mr_address) + mreq.mr_alen)
		return -EINVAL;
	rtnl_guard guard;
	const int err = optname == PACKET_ADD_MEMBERSHIP ? packet_member_join_locked(po, &mreq)
							 : packet_member_leave_locked(po, &mreq);
	return err;
}

// ---- Setting ----

int
packet_read_int(user_ptr<const void> optval, unsigned optlen, bool exact, int *val)
{
	if (exact ? optlen != sizeof(int) : optlen < sizeof(int))
		return -EINVAL;
	return copy_from_user(val, optval, sizeof(int)) ? -EFAULT : 0;
}

int
packet_ring_option(packet_sock *po, int optname, user_ptr<const void> optval, unsigned optlen)
{
	tpacket_req3 req = {};
	const unsigned want = po->tp_version == TPACKET_V3 ? sizeof req : TPACKET_REQ_LEN;
	if (optlen < want)
		return -EINVAL;
	if (po->has_vnet_hdr)
		return -EINVAL;
	if (copy_from_user(&req, optval, want))
		return -EFAULT;
	return packet_ring_setup(&po->sk, &req, false, optname == PACKET_TX_RING);
}

// The options that shape ring frames cannot change under an installed ring.
bool
packet_option_needs_no_ring(int optname)
{
	return optname == PACKET_VERSION || optname == PACKET_RESERVE ||
	       optname == PACKET_LOSS || optname == PACKET_VNET_HDR ||
	       optname == PACKET_TX_HAS_OFF;
}

// The int options that read at least four bytes; the others read exactly four.
bool
packet_option_takes_longer(int optname)
{
	return optname == PACKET_AUXDATA || optname == PACKET_ORIGDEV ||
	       optname == PACKET_VNET_HDR;
}

} // namespace

int
packet_setsockopt(socket *sock, int level, int optname, user_ptr<const void> optval,
		  unsigned optlen)
{
	packet_sock *po = pkt_sk(sock->sk);
	if (level != SOL_PACKET)
		return -ENOPROTOOPT;
	switch (optname) {
	case PACKET_ADD_MEMBERSHIP:
	case PACKET_DROP_MEMBERSHIP:
		return packet_member_option(po, optname, optval, optlen);
	case PACKET_RX_RING:
	case PACKET_TX_RING:
		return packet_ring_option(po, optname, optval, optlen);
	case PACKET_VNET_HDR:
		if (sock->type != SOCK_RAW)
			return -EINVAL;
		break;
	case PACKET_COPY_THRESH:
	case PACKET_AUXDATA:
	case PACKET_ORIGDEV:
	case PACKET_VERSION:
	case PACKET_RESERVE:
	case PACKET_LOSS:
	case PACKET_TIMESTAMP:
	case PACKET_FANOUT:
	case PACKET_TX_HAS_OFF:
	case PACKET_QDISC_BYPASS:
	case PACKET_RECV_TYPE:
		break;
	default:
		return -ENOPROTOOPT;
	}
	int val;
	const int err = packet_read_int(optval, optlen, !packet_option_takes_longer(optname), &val);
	if (err)
		return err;
	if (packet_option_needs_no_ring(optname) && packet_ring_exists(po))
		return -EBUSY;
	switch (optname) {
	case PACKET_COPY_THRESH:
		po->copy_thresh = val;
		break;
	case PACKET_AUXDATA:
		po->auxdata = val != 0;
		break;
	case PACKET_ORIGDEV:
		po->origdev = val != 0;
		break;
	case PACKET_VERSION:
		if (val < 0 || val > TPACKET_V3)
			return -EINVAL;
		po->tp_version = val;
		break;
	case PACKET_RESERVE:
		po->tp_reserve = unsigned(val);
		break;
	case PACKET_LOSS:
		po->tp_loss = val != 0;
		break;
	case PACKET_VNET_HDR:
		po->has_vnet_hdr = val != 0;
		break;
	case PACKET_TIMESTAMP:
		po->tp_tstamp = unsigned(val);
		break;
	case PACKET_FANOUT:
		return packet_fanout_join(&po->sk, u16(u32(val) & 0xFFFF), u16(u32(val) >> 16));
	case PACKET_TX_HAS_OFF:
		po->tp_tx_has_off = val != 0;
		break;
	case PACKET_QDISC_BYPASS:
		po->xmit = val ? packet_xmit_direct : dev_queue_xmit;
		break;
	case PACKET_RECV_TYPE:
		po->recv_type_mask = u32(val) & PACKET_RECV_TYPE_DEFAULT;
		break;
	}
	return 0;
}

namespace {

constexpr int FRAME_HEADER_LEN_V1 = 24;
constexpr int FRAME_HEADER_LEN_V2 = 32;
constexpr int FRAME_HEADER_LEN_V3 = 48;

// The statistics since the last read, cleared by it; their size.
unsigned
packet_stats_take(packet_sock *po, tpacket_stats_v3 *st)
{
	local_bh_disable();
	st->tp_packets = po->stats.packets + po->stats.drops;
	st->tp_drops = po->stats.drops;
	st->tp_freeze_q_cnt = po->stats.freezes;
	po->stats = {};
	local_bh_enable();
	return po->tp_version == TPACKET_V3 ? sizeof(tpacket_stats_v3) : sizeof(tpacket_stats);
}

} // namespace

int
packet_getsockopt(socket *sock, int level, int optname, user_ptr<void> optval,
		  user_ptr<int> optlen)
{
	packet_sock *po = pkt_sk(sock->sk);
	if (level != SOL_PACKET)
		return -ENOPROTOOPT;
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;

	int val = 0;
	tpacket_stats_v3 st;
	const void *data = &val;
	unsigned size = sizeof val;
	switch (optname) {
	case PACKET_STATISTICS:
		size = packet_stats_take(po, &st);
		data = &st;
		break;
	case PACKET_AUXDATA:
		val = po->auxdata;
		break;
	case PACKET_ORIGDEV:
		val = po->origdev;
		break;
	case PACKET_VNET_HDR:
		val = po->has_vnet_hdr;
		break;
	case PACKET_VERSION:
		val = po->tp_version;
		break;
	case PACKET_HDRLEN: {
		const unsigned n = unsigned(len) < sizeof val ? unsigned(len) : sizeof val;
		if (copy_from_user(&val, user_ptr<const void>(optval), n))
			return -EFAULT;
		switch (val) {
		case 0:
			val = FRAME_HEADER_LEN_V1;
			break;
		case 1:
			val = FRAME_HEADER_LEN_V2;
			break;
		case TPACKET_V3:
			val = FRAME_HEADER_LEN_V3;
			break;
		default:
			return -EINVAL;
		}
		break;
	}
	case PACKET_RESERVE:
		val = int(po->tp_reserve);
		break;
	case PACKET_LOSS:
		val = po->tp_loss;
		break;
	case PACKET_TIMESTAMP:
		val = int(po->tp_tstamp);
		break;
	case PACKET_FANOUT:
		val = packet_fanout_value(po);
		break;
	case PACKET_TX_HAS_OFF:
		val = po->tp_tx_has_off;
		break;
	case PACKET_QDISC_BYPASS:
		val = po->xmit == packet_xmit_direct;
		break;
	case PACKET_RECV_TYPE:
		val = int(po->recv_type_mask);
		break;
	default:
		return -ENOPROTOOPT;
	}
	if (unsigned(len) > size)
		len = int(size);
	if (put_user(len, optlen))
		return -EFAULT;
	return copy_to_user(optval, data, size_t(len)) ? -EFAULT : 0;
}

void
packet_members_flush(packet_sock *po)
{
	if (!po->mclist)
		return;
	rtnl_guard guard;
	while (packet_mc_entry *entry = po->mclist) {
		po->mclist = entry->next;
		if (net_device *dev = __dev_get_by_index(&init_net, entry->ifindex))
			(void)packet_dev_member_change(dev, entry, -1);
		kfree(entry);
	}
}

// The entries go with the device: kept, a later device given the same index would have
// their requests undone on it.
void
packet_members_device_gone(packet_sock *po, net_device *dev) REQUIRES(rtnl_mutex)
{
	for (packet_mc_entry **link = &po->mclist; *link;) {
		packet_mc_entry *entry = *link;
		if (entry->ifindex != dev->ifindex) {
			link = &entry->next;
			continue;
		}
		(void)packet_dev_member_change(dev, entry, -1);
		*link = entry->next;
		kfree(entry);
	}
}

} // namespace kernel
