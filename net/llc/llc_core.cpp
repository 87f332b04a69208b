// The LLC core: the registry of open SAPs (changed under a lock with bottom halves off,
// read under RCU by the receive path), the type and station handlers, and UI transmission.
#include <kernel/errno.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/llc.h>
#include <kernel/printk/printk.h>
#include <lib/env.h>
#include <lib/string.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/if_ether.h>

#include "llc_internal.h"

namespace kernel {

namespace {

// Keeps the open SAPs on one circular list and builds outgoing UI frames. llc_sap_open adds a SAP
// with one reference for its opener, llc_sap_find takes another for each lookup, and the
// llc_sap_put that drops the last one unlinks and frees it. The type and station handlers are
// single pointers, published for the receive path to read under RCU.
spinlock llc_sap_list_lock;
list_link llc_sap_list = {&llc_sap_list, &llc_sap_list};

llc_sap *
sap_of(list_link *l)
{
	return reinterpret_cast<llc_sap *>(reinterpret_cast<u8 *>(l) - __builtin_offsetof(llc_sap, node));
}

llc_sap *
find_locked(u8 lsap)
{
	for (list_link *l = llc_sap_list.next; l != &llc_sap_list; l = l->next)
		if (sap_of(l)->laddr_lsap == lsap)
			return sap_of(l);
	return nullptr;
}

void
llc_sap_close(llc_sap *sap)
{
	if (sap->sk_count)
		warn_slowpath_fmt("net/llc/llc_core", __LINE__, "SAP %02x still has sockets\n",
				  sap->laddr_lsap);
	{
		spin_bh_guard guard(&llc_sap_list_lock);
		list_del(&sap->node);
	}
	// Readers may still be walking through the unlinked entry, so its memory is kept until they
	// finish. The wait can sleep, which is why the spinlock is released first.
	synchronize_rcu();
	kfree(sap);
}

} // namespace

llc_type_handler llc_type_handlers[2];
llc_station_handler llc_station_handler_fn;

llc_sap *
llc_sap_open(u8 lsap, llc_rcv_fn func)
{
	spin_bh_guard guard(&llc_sap_list_lock);
	// The check and the insertion share one lock hold, so two opens of the same lsap cannot both
	// succeed. The lock also forces GFP_ATOMIC below.
	if (find_locked(lsap))
		return nullptr;
	auto *sap = static_cast<llc_sap *>(kzalloc(sizeof(llc_sap), GFP_ATOMIC));
	if (!sap)
		return nullptr;
	sap->state = 2;
	atomic_set(&sap->refcnt, 1);
	sap->laddr_lsap = lsap;
	sap->rcv_func = func;
	list_add_tail(&sap->node, &llc_sap_list);
	return sap;
}

llc_sap *
llc_sap_find(u8 lsap)
{
	rcu_read_lock();
	llc_sap *sap = nullptr;
	for (list_link *l = rcu_dereference(llc_sap_list.next); l != &llc_sap_list;
	     l = rcu_dereference(l->next)) {
		if (sap_of(l)->laddr_lsap == lsap) {
			sap = sap_of(l);
			// Taken inside the read section, so the caller can use the SAP after it ends and owes
			// an llc_sap_put.
			atomic_inc(&sap->refcnt);
			break;
		}
	}
	rcu_read_unlock();
	return sap;
}

void
llc_sap_put(llc_sap *sap)
{
	if (atomic_dec_and_test(&sap->refcnt))
		llc_sap_close(sap);
}

void
llc_add_pack(int type, llc_type_handler handler)
{
	if (type == 1 || type == 2)
		rcu_assign_pointer(llc_type_handlers[type - 1], handler);
}

void
llc_remove_pack(int type)
{
	if (type == 1 || type == 2)
		rcu_assign_pointer(llc_type_handlers[type - 1], llc_type_handler(nullptr));
	// After this wait no receiver is still running the removed handler.
	synchronize_net();
}

void
llc_set_station_handler(llc_station_handler handler)
{
	rcu_assign_pointer(llc_station_handler_fn, handler);
	if (!handler)
		synchronize_net();
}

int
llc_mac_hdr_init(sk_buff *skb, const u8 *sa, const u8 *da)
{
	net_device *dev = skb->dev;
	if (dev->type != ARPHRD_ETHER && dev->type != ARPHRD_LOOPBACK)
		return -EINVAL;
	if (!dev->header_ops || !dev->header_ops->create)
		return 0;
	// skb->len becomes the 802.3 length field, before the MAC header is added: 10 bytes of payload
	// plus the 3-byte LLC header give 13. A positive result is the header's size, 14 on Ethernet,
	// and is turned into 0.
	const int rc = dev->header_ops->create(skb, dev, ETH_P_802_2, da, sa, skb->len);
	return rc > 0 ? 0 : rc;
}

// Consumes skb whether or not it can be sent. The caller sets skb->dev and leaves headroom for the
// LLC and MAC headers.
void
llc_build_and_send_ui_pkt(llc_sap *sap, sk_buff *skb, const u8 *dmac, u8 dsap)
{
	u8 *llc = skb_push(skb, 3);
	skb_reset_network_header(skb);
	llc[0] = dsap;
	llc[1] = sap->laddr_lsap;
	llc[2] = LLC_UI;
	if (llc_mac_hdr_init(skb, skb->dev->dev_addr, dmac) == 0)
		(void)dev_queue_xmit(skb);
	else
		kfree_skb(skb);
}

} // namespace kernel
