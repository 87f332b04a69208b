// SNAP clients under SAP 0xAA, found by their 5-byte protocol identifier. The client list
// changes under its lock with bottom halves off and is read under RCU by the receive path.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/llc.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/env.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>

namespace kernel {

namespace {

// Shares the one SNAP SAP among many protocols. snap_start opens the SAP with snap_receive as its
// handler, which matches the five bytes at the front of a frame against snap_list, strips them and
// calls the client's rcvfunc. Sending runs the other way: snap_request puts the client's five
// bytes in front and passes the frame to the SAP, so snap_sap must be open by then.
constexpr unsigned SNAP_ID_LEN = 5;

spinlock snap_lock;
list_link snap_list = {&snap_list, &snap_list};
llc_sap *snap_sap;

packet_handler snap_packet_type = {
	.type = cpu_to_be16(ETH_P_SNAP),
};

llc_client *
client_of(list_link *l)
{
	return reinterpret_cast<llc_client *>(reinterpret_cast<u8 *>(l) -
					      __builtin_offsetof(llc_client, node));
}

// Under RCU or the list lock.
llc_client *
find_snap_client(const u8 *desc)
{
	// The list is circular and ends back at its head; an empty list's head points to itself, so
	// the loop body never runs.
	for (list_link *l = rcu_dereference(snap_list.next); l != &snap_list;
	     l = rcu_dereference(l->next))
		if (!memcmp(client_of(l)->type, desc, SNAP_ID_LEN))
			return client_of(l);
	return nullptr;
}

int
snap_request(llc_client *client, sk_buff *skb, const u8 *dest)
{
	memcpy(skb_push(skb, SNAP_ID_LEN), client->type, SNAP_ID_LEN);
	llc_build_and_send_ui_pkt(snap_sap, skb, dest, LLC_SAP_SNAP);
	return 0;
}

__init int
snap_start()
{
	snap_sap = llc_sap_open(LLC_SAP_SNAP, snap_receive);
	if (!snap_sap) {
		printk(KERN_CRIT "SNAP - unable to register with 802.2\n");
		return -EBUSY;
	}
	return 0;
}

} // namespace

device_initcall(snap_start);

int
snap_receive(sk_buff *skb, net_device *dev, packet_handler *, net_device *orig_dev)
{
	// The identifier is compared straight from the linear buffer, so its five bytes must be there
	// first. A shorter frame is freed here.
	if (!pskb_may_pull(skb, SNAP_ID_LEN)) {
		kfree_skb(skb);
		return 1;
	}
	// The read section spans the rcvfunc call as well, so a client being unregistered is not freed
	// while its handler runs.
	rcu_read_lock();
	llc_client *client = find_snap_client(skb->head + skb->l4_off);
	int rc = 1;
	if (client) {
		skb->l4_off = u16(skb->l4_off + SNAP_ID_LEN);
		(void)skb_pull_rcsum(skb, SNAP_ID_LEN);
		rc = client->rcvfunc(skb, dev, &snap_packet_type, orig_dev);
	} else {
		kfree_skb(skb);
	}
	rcu_read_unlock();
	return rc;
}

llc_client *
register_snap_client(const u8 *desc, llc_rcv_fn func)
{
	// Held across lookup and insertion, so two callers cannot both register the same identifier.
	// The allocation under it must not sleep, hence GFP_ATOMIC.
	spin_bh_guard guard(&snap_lock);
	if (find_snap_client(desc))
		return nullptr;
	auto *client = static_cast<llc_client *>(kzalloc(sizeof(llc_client), GFP_ATOMIC));
	if (!client)
		return nullptr;
	client->rcvfunc = func;
	memcpy(client->type, desc, SNAP_ID_LEN);
	// Three bytes of LLC header plus the five of the identifier.
	client->header_length = 8;
	client->request = snap_request;
	list_add(&client->node, &snap_list);
	return client;
}

void
unregister_snap_client(llc_client *client)
{
	{
		spin_bh_guard guard(&snap_lock);
		list_del(&client->node);
	}
	// Called after the lock is dropped because it sleeps.
	synchronize_net();
	kfree(client);
}

} // namespace kernel
