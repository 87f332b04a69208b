// The spanning tree's timers: hello, topology-change notification and topology change per
// bridge; message age, forward delay and hold per port. Each runs under the bridge lock.
#include <kernel/net/sched/sch_generic.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>

#include "../br_private.h"

namespace kernel {

namespace {

void
hello_timer_expired(unsigned long data)
{
	auto *br = reinterpret_cast<bridge_device *>(data);
	spin_guard guard(&br->lock);
	if (br->dev->flags & IFF_UP) {
		bridge_stp_config_bpdu_generation(br);
		mod_timer(&br->hello_timer, round_jiffies(jiffies + br->hello_time));
	}
}

void
tcn_timer_expired(unsigned long data)
{
	auto *br = reinterpret_cast<bridge_device *>(data);
	spin_guard guard(&br->lock);
	if (!br_is_root_bridge(br) && (br->dev->flags & IFF_UP)) {
		bridge_stp_transmit_tcn(br);
		mod_timer(&br->tcn_timer, jiffies + br->bridge_hello_time);
	}
}

void
topology_change_timer_expired(unsigned long data)
{
	auto *br = reinterpret_cast<bridge_device *>(data);
	spin_guard guard(&br->lock);
	br->topology_change_detected = 0;
	br->topology_change = 0;
}

void
message_age_timer_expired(unsigned long data)
{
	auto *p = reinterpret_cast<bridge_port *>(data);
	bridge_device *br = p->br;
	spin_guard guard(&br->lock);
	bridge_port_of(br, p);
	if (p->state == BR_STATE_DISABLED)
		return;
	const bridge_id *id = &p->designated_bridge;
	printk(KERN_INFO "%s: port %u(%s) neighbor %.2x%.2x.%02x:%02x:%02x:%02x:%02x:%02x lost\n",
	       br->dev->name, p->port_no, p->dev->name, id->prio[0], id->prio[1], id->addr[0],
	       id->addr[1], id->addr[2], id->addr[3], id->addr[4], id->addr[5]);
	const bool was_root = br_is_root_bridge(br);
	bridge_stp_become_designated_port(p);
	bridge_stp_configuration_update(br);
	bridge_stp_port_state_selection(br);
	if (br_is_root_bridge(br) && !was_root)
		bridge_stp_become_root(br);
}

bool
bridge_designates_a_port(const bridge_device *br)
{
	const bridge_port *p;
	list_for_each_entry(p, &br->port_list, list)
		if (p->state != BR_STATE_DISABLED &&
		    !memcmp(&p->designated_bridge, &br->bridge_id, sizeof(bridge_id)))
			return true;
	return false;
}

void
forward_delay_timer_expired(unsigned long data)
{
	auto *p = reinterpret_cast<bridge_port *>(data);
	bridge_device *br = p->br;
	spin_guard guard(&br->lock);
	if (p->state == BR_STATE_LISTENING) {
		bridge_stp_set_state(p, BR_STATE_LEARNING);
		mod_timer(&p->forward_delay_timer, jiffies + br->forward_delay);
	} else if (p->state == BR_STATE_LEARNING) {
		bridge_stp_set_state(p, BR_STATE_FORWARDING);
		if (bridge_designates_a_port(br))
			bridge_stp_topology_change_detection(br);
		netif_carrier_on(br->dev);
	} else {
		return;
	}
	bridge_stp_log_state(p);
	bridge_port_notify(RTM_NEWLINK, p);
}

void
hold_timer_expired(unsigned long data)
{
	auto *p = reinterpret_cast<bridge_port *>(data);
	spin_guard guard(&p->br->lock);
	if (p->config_pending)
		bridge_stp_transmit_config(p);
}

} // namespace

void
bridge_stp_timers_init(bridge_device *br)
{
	const auto data = reinterpret_cast<unsigned long>(br);
	setup_timer(&br->hello_timer, hello_timer_expired, data);
	setup_timer(&br->tcn_timer, tcn_timer_expired, data);
	setup_timer(&br->topology_change_timer, topology_change_timer_expired, data);
	setup_timer(&br->gc_timer, bridge_fdb_ageing_timer, data);
}

void
bridge_stp_port_timers_init(bridge_port *p)
{
	const auto data = reinterpret_cast<unsigned long>(p);
	setup_timer(&p->message_age_timer, message_age_timer_expired, data);
	setup_timer(&p->forward_delay_timer, forward_delay_timer_expired, data);
	setup_timer(&p->hold_timer, hold_timer_expired, data);
}

} // namespace kernel
