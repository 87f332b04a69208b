// LLC receive: the 802.2 packet handlers' function. The header (3 bytes for U format, 4
// otherwise) is removed, an 802.3 frame is trimmed to its length field, and the frame goes
// to the destination SAP's user or to the type handler of its kind. Frames that cannot be
// parsed or have no consumer are freed; the dispatch always hears success.
#include <kernel/init/initcall.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/llc.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>

#include "llc_internal.h"

namespace kernel {

namespace {

// 1 for UI, XID and TEST; 2 for I and S frames and the connection U frames; 0 invalid.
int
llc_frame_type(u8 control)
{
	if ((control & 3) != 3)
		return 2;
	switch (control & 0xEC) {
	case 0x00:
	case 0xAC:
	case 0xE0:
		return 1;
	case 0x6C:
	case 0x40:
	case 0x60:
	case 0x0C:
	case 0x84:
		return 2;
	default:
		return 0;
	}
}

// The header pulled off and an 802.3 frame cut to its length: false to drop.
bool
llc_pull_header(sk_buff *skb, u8 *dsap, u8 *control)
{
	if (!pskb_may_pull(skb, 3))
		return false;
	const unsigned hdr_len = (skb->data[2] & 3) == 3 ? 3 : 4;
	if (!pskb_may_pull(skb, hdr_len))
		return false;
	*dsap = skb->data[0];
	*control = skb->data[2];
	(void)skb_pull(skb, hdr_len);
	skb_reset_transport_header(skb);
	if (skb->protocol != cpu_to_be16(ETH_P_802_2))
		return true;
	const u8 *mac = skb->head + skb->l2_off;
	const int data_size = int(mac[12] << 8 | mac[13]) - int(hdr_len);
	if (data_size < 0 || !pskb_may_pull(skb, unsigned(data_size)))
		return false;
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;
	return pskb_trim(skb, unsigned(data_size)) == 0;
}

void
llc_deliver(llc_sap *sap, sk_buff *skb, int type, net_device *dev, packet_handler *pt,
	    net_device *orig_dev)
{
	llc_type_handler handler = type ? rcu_dereference(llc_type_handlers[type - 1]) : nullptr;
	if (!handler) {
		if (sap->rcv_func)
			(void)sap->rcv_func(skb, dev, pt, orig_dev);
		else
			kfree_skb(skb);
		return;
	}
	if (sap->rcv_func)
		if (sk_buff *copy = skb_clone(skb, GFP_ATOMIC))
			(void)sap->rcv_func(copy, dev, pt, orig_dev);
	handler(sap, skb);
}

} // namespace

int
llc_receive(sk_buff *skb, net_device *dev, packet_handler *pt, net_device *orig_dev)
{
	if (skb->packet_type == PACKET_OTHERHOST)
		goto drop;
	if (skb_shared(skb)) {
		sk_buff *own = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!own)
			return 0;
		skb = own;
	}
	{
		u8 dsap, control;
		if (!llc_pull_header(skb, &dsap, &control))
			goto drop;
		if (!dsap) {
			llc_station_handler station = rcu_dereference(llc_station_handler_fn);
			if (!station)
				goto drop;
			station(skb);
			return 0;
		}
		llc_sap *sap = llc_sap_find(dsap);
		if (!sap)
			goto drop;
		llc_deliver(sap, skb, llc_frame_type(control), dev, pt, orig_dev);
		llc_sap_put(sap);
		return 0;
	}
drop:
	kfree_skb(skb);
	return 0;
}

namespace {

packet_handler llc_packet_type = {
	.type = cpu_to_be16(ETH_P_802_2),
	.func = llc_receive,
};

packet_handler llc_tr_packet_type = {
	.type = cpu_to_be16(ETH_P_TR_802_2),
	.func = llc_receive,
};

__init int
llc_start()
{
	dev_add_pack(&llc_packet_type);
	dev_add_pack(&llc_tr_packet_type);
	return 0;
}

} // namespace

device_initcall(llc_start);

} // namespace kernel
