// The cost of a VLAN tag: 64-byte frames received tagged on a real device and delivered to
// its VLAN device (against the same frames untagged on the real device), and frames sent
// through the VLAN device to the real device's driver (against frames sent to that driver
// directly). Each receive ends at the protocol lookup, which finds no handler for the
// frames' type and frees them; the sink driver frees what it is sent.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <ktest/net_test_device.h>
#include <lib/string.h>

#include "vlan_test_device.h"

namespace kernel {

namespace {

constexpr u32 burst = 64;
constexpr u8 peer_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x50, 0x00, 0x01};

enum class path { rx_tagged, rx_plain, tx_vlan, tx_plain };

sk_buff *
frame_build(net_device *dev, bool tagged, bool received)
{
	sk_buff *skb = test_frame_alloc(60);
	if (!skb)
		return nullptr;
	u8 *data = skb->data;
	memcpy(data, received ? dev->dev_addr : peer_mac, ETH_ALEN);
	memcpy(data + ETH_ALEN, received ? peer_mac : dev->dev_addr, ETH_ALEN);
	const u8 tag[] = {0x81, 0x00, 0x00, 0x05, 0x88, 0xb5};
	memcpy(data + 12, tagged ? tag : tag + 4, tagged ? 6 : 2);
	skb->dev = dev;
	if (received) {
		skb->protocol = eth_type_trans(skb, dev);
	} else {
		skb_reset_mac_header(skb);
		skb->protocol = 0xb588;		// 0x88b5 in network order
	}
	return skb;
}

u32
vlan_burst(path which)
{
	if (!slab_allocator_ready())
		return 0;
	// The VLAN device takes this address; a zero one would not open.
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x50, 0x00, 0x02};
	net_device *real = ether_sink_test_device_open("kbvlr%d", mac);
	if (!real)
		return 0;
	net_device *vlan = test_vlan_open(real);
	u32 made = 0;
	if (vlan) {
		static sk_buff *skbs[burst];
		net_device *target = which == path::tx_vlan ? vlan : real;
		const bool received = which == path::rx_tagged || which == path::rx_plain;
		while (made < burst &&
		       (skbs[made] = frame_build(target, which == path::rx_tagged, received)))
			made++;
		kbench_setup_done();
		local_bh_disable();
		for (u32 i = 0; i < made; i++)
			(void)(received ? netif_receive_skb(skbs[i]) : dev_queue_xmit(skbs[i]));
		local_bh_enable();
		kbench_teardown_begins();
	}
	test_vlan_close(vlan, real);
	return made;
}

} // namespace

KBENCH(vlan_rx_64_byte_tagged_frame_to_vlan_device, "frame")
{
	return vlan_burst(path::rx_tagged);
}

KBENCH(vlan_rx_64_byte_untagged_frame_on_real_device, "frame")
{
	return vlan_burst(path::rx_plain);
}

KBENCH(vlan_tx_64_byte_frame_through_vlan_device, "frame")
{
	return vlan_burst(path::tx_vlan);
}

KBENCH(vlan_tx_64_byte_frame_on_real_device, "frame")
{
	return vlan_burst(path::tx_plain);
}

} // namespace kernel
