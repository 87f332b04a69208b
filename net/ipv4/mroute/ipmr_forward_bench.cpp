// The cost of multicast forwarding: a 64-byte frame to a group handed to the receive core by
// one link's driver, through IPv4 receive, the multicast input route, the entry lookup and
// the copies to two vifs, to the frames queued on the other links' drivers, which free them.
// The vifs and the (S,G) entry are set up in the default table before the measured part.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <ktest/inet_test_link.h>
#include <ktest/net_test_device.h>

#include "../icmp/icmp_test_frames.h"
#include "ipmr_internal.h"

namespace kernel {

namespace {

constexpr u32 burst = 64;

void
set_mc_forwarding(inet_devconf *conf, int value)
{
	ipv4_devconf_store(conf, IPV4_DEVCONF_MC_FORWARDING, value);
}

void
vif_set(mr_table *t, int index, net_device *dev)
{
	t->vifs[index] = {};
	t->vifs[index].dev = dev;
	t->vifs[index].link = dev->ifindex;
}

u32
mforward_burst(unsigned ip_len)
{
	mr_table *t = ipmr_default_table();
	if (!slab_allocator_ready() || !t || t->vif_end)
		return 0;
	net_device *in = inet_test_link_up("kbmf%d", ether_sink_test_setup, test_v4(192, 0, 2, 2), 24);
	net_device *out1 = inet_test_link_up("kbmf%d", ether_sink_test_setup,
					     test_v4(198, 51, 100, 2), 24);
	net_device *out2 = inet_test_link_up("kbmf%d", ether_sink_test_setup,
					     test_v4(203, 0, 113, 2), 24);
	const u32 group = test_v4(239, 7, 0, 1);
	mr_entry *c = mr_entry_alloc(&ipmr_family, GFP_KERNEL);
	u32 made = 0;
	if (in && out1 && out2 && c) {
		inet_devconf *all = ipv4_devconf_all(&init_net);
		set_mc_forwarding(all, 1);
		net_device *const links[] = {in, out1, out2};
		for (net_device *dev : links)
			set_mc_forwarding(&__in_dev_get_rtnl(dev)->conf, 1);
		vif_set(t, 0, in);
		vif_set(t, 1, out1);
		vif_set(t, 2, out2);
		t->vif_end = 3;
		c->origin = ipmr_addr(test_v4(192, 0, 2, 1));
		c->group = ipmr_addr(group);
		c->parent = 0;
		u8 ttls[MAXVIFS] = {0, 1, 1};
		mr_set_ttls(t, c, ttls);
		mr_entry **line = &t->lines[ipmr_family.line(&c->origin, &c->group)];
		c->next = *line;
		*line = c;
		ipv4_route_multicast_changed();
		static sk_buff *skbs[burst + 1];
		const ip_frame frame = {.daddr = group, .payload = ip_len - 20, .link_broadcast = true};
		while (made <= burst && (skbs[made] = ip_frame_build(in, frame)))
			made++;
		local_bh_disable();
		if (made)
			(void)netif_receive_skb(skbs[0]);	// the neighbours of the groups
		local_bh_enable();
		kbench_setup_done();
		local_bh_disable();
		for (u32 i = 1; i < made; i++)
			(void)netif_receive_skb(skbs[i]);
		local_bh_enable();
		kbench_teardown_begins();
		*line = c->next;
		for (int v = 0; v < 3; v++)
			t->vifs[v] = {};
		t->vif_end = 0;
		set_mc_forwarding(all, 0);
		for (net_device *dev : links)
			set_mc_forwarding(&__in_dev_get_rtnl(dev)->conf, 0);
		ipv4_route_multicast_changed();
		synchronize_rcu();
	}
	if (c)
		mr_entry_free(&ipmr_family, c);
	net_device *const made_links[] = {in, out1, out2};
	for (net_device *dev : made_links)
		if (dev)
			inet_test_link_free(dev);
	return made > 1 ? made - 1 : 0;
}

} // namespace

// A minimal Ethernet frame: 64 bytes with the check sequence, a 46-byte IPv4 packet.
KBENCH(ipv4_mforward_64_byte_frame_to_two_vifs, "packet")
{
	return mforward_burst(64 - ETH_HLEN - 4);
}

} // namespace kernel
