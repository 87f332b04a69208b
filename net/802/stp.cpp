// Spanning-tree PDUs on SAP 0x42: a default protocol for every group address and one per
// address 01:80:C2:00:00:2X, chosen by the destination's last byte. The registry changes
// under stp_proto_mutex and is read under RCU; the SAP is held while any protocol is.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/llc.h>
#include <lib/env.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr unsigned GARP_ADDR_MIN = 0x20;
constexpr unsigned GARP_ADDR_MAX = 0x2F;
constexpr unsigned GARP_ADDR_RANGE = GARP_ADDR_MAX - GARP_ADDR_MIN + 1;

mutex stp_proto_mutex = MUTEX_INITIALIZER(stp_proto_mutex);
const stp_proto *stp_proto_default;
const stp_proto *garp_protos[GARP_ADDR_RANGE];
unsigned sap_registered;
llc_sap *stp_sap;

bool
is_garp_address(const u8 *addr)
{
	return addr[5] >= GARP_ADDR_MIN && addr[5] <= GARP_ADDR_MAX;
}

const stp_proto *&
slot_of(const stp_proto *proto)
{
	return is_zero_ether_addr(proto->group_address)
		       ? stp_proto_default
		       : garp_protos[proto->group_address[5] - GARP_ADDR_MIN];
}

int
stp_pdu_receive(sk_buff *skb, net_device *dev, packet_handler *, net_device *)
{
	const u8 *llc = skb->head + skb->l3_off;
	const u8 *dest = skb->head + skb->l2_off;
	if (llc[0] != LLC_SAP_BSPAN || llc[1] != LLC_SAP_BSPAN || llc[2] != LLC_UI) {
		kfree_skb(skb);
		return 0;
	}
	rcu_read_lock();
	const stp_proto *proto;
	if (is_garp_address(dest)) {
		proto = rcu_dereference(garp_protos[dest[5] - GARP_ADDR_MIN]);
		if (proto && !ether_addr_equal(dest, proto->group_address))
			proto = nullptr;
	} else {
		proto = rcu_dereference(stp_proto_default);
	}
	if (proto)
		proto->rcv(proto, skb, dev);
	else
		kfree_skb(skb);
	rcu_read_unlock();
	return 0;
}

} // namespace

int
stp_proto_register(const stp_proto *proto)
{
	mutex_guard guard(&stp_proto_mutex);
	if (sap_registered == 0) {
		stp_sap = llc_sap_open(LLC_SAP_BSPAN, stp_pdu_receive);
		if (!stp_sap)
			return -ENOMEM;
	}
	sap_registered++;
	rcu_assign_pointer(slot_of(proto), proto);
	return 0;
}

void
stp_proto_unregister(const stp_proto *proto)
{
	mutex_guard guard(&stp_proto_mutex);
	rcu_assign_pointer(slot_of(proto), static_cast<const stp_proto *>(nullptr));
	synchronize_rcu();
	if (--sap_registered == 0)
		llc_sap_put(stp_sap);
}

} // namespace kernel
