// The 802.1D spanning tree: root and designated-port selection, port states, reception of
// configuration and topology-change BPDUs, and what a bridge transmits in answer.
//
// Everything here runs under the bridge lock.
#include <kernel/net/core/net_utils.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>

#include "../br_private.h"

namespace kernel {

namespace {

// Elects the bridge's root port, decides which ports are designated for their segments, and moves
// port states to match. A received BPDU that beats a port's record overwrites the designated_*
// fields; root_selection then compares those records, designated_port_selection claims segments
// using its result, and the state selection blocks or opens ports. The designated_* fields on each
// port and the root fields on the bridge are the shared state, so a change to either must be
// followed by the configuration update and then the state selection, in that order. Transmission
// copies the bridge's current view, rate limited per port by hold_timer.
const char *const br_port_state_names[] = {"disabled", "listening", "learning", "forwarding",
					   "blocking"};

// Identifiers are compared as raw bytes and the smaller one wins. The prio bytes must therefore be
// stored high byte first, as bridge_stp_set_priority does; that way 0x1000 sorts below 0x8000 on
// any CPU.
int
id_cmp(const bridge_id *a, const bridge_id *b)
{
	return memcmp(a, b, sizeof(bridge_id));
}

// A port is designated when its own record names this bridge and this port. Code that changes
// bridge_id or port_id must rewrite the record too, or the port silently stops being designated.
bool
is_designated_port(const bridge_port *p) REQUIRES(p->br->lock)
{
	return !id_cmp(&p->designated_bridge, &p->br->bridge_id) &&
	       p->designated_port == p->port_id;
}

bridge_port *
get_port(bridge_device *br, u16 port_no)
{
	return bridge_port_by_number(br, port_no);
}

// Whether p beats the current root port candidate.
bool
should_become_root_port(const bridge_port *p, u16 root_port) REQUIRES(p->br->lock)
{
	bridge_device *br = p->br;
	bridge_of_port_locked(br, p);
	// A designated port's record holds this bridge's own claim, so it cannot offer a path to
	// another root.
	if (p->state == BR_STATE_DISABLED || is_designated_port(p))
		return false;
	// The advertised root must be strictly better than this bridge; an equal identifier would mean
	// the path leads back here.
	if (id_cmp(&br->bridge_id, &p->designated_root) <= 0)
		return false;
	if (!root_port)
		return true;
	const bridge_port *rp = get_port(br, root_port);
	bridge_port_of(br, rp);
	int t = id_cmp(&p->designated_root, &rp->designated_root);
	if (t)
		return t < 0;
	// The comparison uses the total cost through each port, not the advertised one. A neighbour
	// advertising 10 over a link of 4 totals 14 and beats one advertising 8 over a link of 10,
	// which totals 18.
	const u32 pc = p->designated_cost + p->path_cost;
	const u32 rc = rp->designated_cost + rp->path_cost;
	if (pc != rc)
		return pc < rc;
	t = id_cmp(&p->designated_bridge, &rp->designated_bridge);
	if (t)
		return t < 0;
	if (p->designated_port != rp->designated_port)
		return p->designated_port < rp->designated_port;
	// Reached when both ports hear the same designated port, so only the local port identifiers
	// can break the tie.
	return p->port_id < rp->port_id;
}

// Refuses the root role by putting the port in listening. Each further call restarts the
// forward-delay timer, so a neighbour that keeps claiming to be a better root keeps delaying the
// port.
void
root_port_block(bridge_port *p) REQUIRES(p->br->lock)
{
	bridge_device *br = p->br;
	bridge_of_port_locked(br, p);
	printk(KERN_NOTICE "%s: port %u(%s) tried to become root port (blocked)", br->dev->name,
	       p->port_no, p->dev->name);
	bridge_stp_set_state(p, BR_STATE_LISTENING);
	bridge_stp_log_state(p);
	bridge_port_notify(RTM_NEWLINK, p);
	if (br->forward_delay)
		mod_timer(&p->forward_delay_timer, jiffies + br->forward_delay);
}

void
root_selection(bridge_device *br) REQUIRES(br->lock)
{
	// Zero stands for "no root port", both here and in br->root_port, so a real port must not be
	// numbered 0.
	u16 root_port = 0;
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list) {
		bridge_port_of(br, p);
		if (!should_become_root_port(p, root_port))
			continue;
		if (p->flags & BR_ROOT_BLOCK)
			root_port_block(p);
		else
			root_port = p->port_no;
	}
	br->root_port = root_port;
	if (!root_port) {
		// With no port offering a better root, the bridge regards itself as root, at cost 0.
		br->designated_root = br->bridge_id;
		br->root_path_cost = 0;
	} else {
		p = get_port(br, root_port);
		bridge_port_of(br, p);
		br->designated_root = p->designated_root;
		// An advertised cost of 100 heard over a link of cost 19 gives 119, which this bridge then
		// advertises on its designated ports.
		br->root_path_cost = p->designated_cost + p->path_cost;
	}
}

bool
should_become_designated_port(const bridge_port *p) REQUIRES(p->br->lock)
{
	const bridge_device *br = p->br;
	bridge_of_port_locked(br, p);
	if (is_designated_port(p))
		return true;
	// The record names a root this bridge no longer accepts, so it is out of date and is replaced
	// with the bridge's own view.
	if (id_cmp(&p->designated_root, &br->designated_root))
		return true;
	// The bridge closer to the root serves the segment: with a root path cost of 10 here against
	// an advertised 20, this port takes over. Equal costs fall through to the bridge identifiers,
	// then to the port identifiers.
	if (br->root_path_cost < p->designated_cost)
		return true;
	if (br->root_path_cost > p->designated_cost)
		return false;
	const int t = id_cmp(&br->bridge_id, &p->designated_bridge);
	if (t < 0)
		return true;
	if (t > 0)
		return false;
	return p->port_id < p->designated_port;
}

void
designated_port_selection(bridge_device *br) REQUIRES(br->lock)
{
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list) {
		bridge_port_of(br, p);
		if (p->state != BR_STATE_DISABLED && should_become_designated_port(p))
			bridge_stp_become_designated_port(p);
	}
}

void
make_forwarding(bridge_port *p) REQUIRES(p->br->lock)
{
	bridge_device *br = p->br;
	bridge_of_port_locked(br, p);
	// A port already listening or learning is left alone; starting it again on every state
	// selection would keep pushing its timer back.
	if (p->state != BR_STATE_BLOCKING)
		return;
	// Without STP, or with a zero delay, there is nothing to wait for and the port skips the
	// intermediate states.
	if (br->stp_enabled == BR_NO_STP || !br->forward_delay) {
		bridge_stp_set_state(p, BR_STATE_FORWARDING);
		bridge_stp_topology_change_detection(br);
		del_timer(&p->forward_delay_timer);
	} else if (br->stp_enabled == BR_KERNEL_STP) {
		bridge_stp_set_state(p, BR_STATE_LISTENING);
	} else {
		bridge_stp_set_state(p, BR_STATE_LEARNING);
	}
	br_snoop_port_enable(p);
	bridge_stp_log_state(p);
	bridge_port_notify(RTM_NEWLINK, p);
	if (br->forward_delay)
		mod_timer(&p->forward_delay_timer, jiffies + br->forward_delay);
}

void
make_blocking(bridge_port *p) REQUIRES(p->br->lock)
{
	if (p->state == BR_STATE_DISABLED || p->state == BR_STATE_BLOCKING)
		return;
	// Must be tested before the state is overwritten. Only a learning or forwarding port can have
	// affected where addresses were learned, so leaving listening is no topology change.
	if (p->state == BR_STATE_FORWARDING || p->state == BR_STATE_LEARNING)
		bridge_stp_topology_change_detection(p->br);
	bridge_stp_set_state(p, BR_STATE_BLOCKING);
	bridge_stp_log_state(p);
	bridge_port_notify(RTM_NEWLINK, p);
	del_timer(&p->forward_delay_timer);
}

bool
supersedes_port_info(const bridge_port *p, const bridge_config_bpdu *bpdu) REQUIRES(p->br->lock)
{
	int t = id_cmp(&bpdu->root, &p->designated_root);
	if (t)
		return t < 0;
	if (bpdu->root_path_cost != p->designated_cost)
		return bpdu->root_path_cost < p->designated_cost;
	t = id_cmp(&bpdu->bridge_id, &p->designated_bridge);
	if (t)
		return t < 0;
	// News from the neighbour already on record is accepted even from a different port of it. Only
	// a BPDU carrying this bridge's own identifier goes on to the port comparison.
	if (id_cmp(&bpdu->bridge_id, &p->br->bridge_id))
		return true;
	// Equality counts as superseding, so that a repeat of the recorded BPDU is recorded again and
	// restarts message_age_timer.
	return bpdu->port_id <= p->designated_port;
}

void
record_config_information(bridge_port *p, const bridge_config_bpdu *bpdu) REQUIRES(p->br->lock)
{
	p->designated_root = bpdu->root;
	p->designated_cost = bpdu->root_path_cost;
	p->designated_bridge = bpdu->bridge_id;
	p->designated_port = bpdu->port_id;
	// Backdated by the age the information had on arrival, so jiffies - designated_age later
	// yields its total age.
	p->designated_age = jiffies - bpdu->message_age;
	// Only the remaining lifetime is armed: a max_age of 20 s and a message_age of 2 s leave 18 s.
	// The subtraction needs message_age <= max_age, which the BPDU receiver checks.
	mod_timer(&p->message_age_timer, jiffies + (bpdu->max_age - bpdu->message_age));
}

// Takes over the root's timing for live use. The bridge's configured bridge_* values stay
// untouched, and bridge_stp_become_root puts them back in force.
void
record_config_timeout_values(bridge_device *br, const bridge_config_bpdu *bpdu) REQUIRES(br->lock)
{
	br->max_age = bpdu->max_age;
	br->hello_time = bpdu->hello_time;
	br->forward_delay = bpdu->forward_delay;
	br->topology_change = bpdu->topology_change;
}

void
topology_change_acknowledged(bridge_device *br) REQUIRES(br->lock)
{
	br->topology_change_detected = 0;
	del_timer(&br->tcn_timer);
}

void
topology_change_acknowledge(bridge_port *p) REQUIRES(p->br->lock)
{
	// Set before transmitting because the flag is copied into the BPDU and cleared once that is
	// sent. If hold_timer delays the BPDU, the flag stays set for a later one.
	p->topology_change_ack = 1;
	bridge_stp_transmit_config(p);
}

} // namespace

void
bridge_stp_set_state(bridge_port *p, u8 state)
{
	p->state = state;
}

void
bridge_stp_log_state(const bridge_port *p)
{
	// The state indexes the name table directly, so the table's order must match the BR_STATE_*
	// values.
	printk(KERN_INFO "%s: port %u(%s) entered %s state\n", p->br->dev->name, p->port_no,
	       p->dev->name, br_port_state_names[p->state]);
}

u16
bridge_stp_make_port_id(u8 priority, u16 port_no)
{
	// Priority fills the high bits and so outweighs the port number in comparisons; the mask keeps
	// a large port number from spilling into it.
	return static_cast<u16>((priority << BR_PORT_BITS) | (port_no & ((1 << BR_PORT_BITS) - 1)));
}

void
bridge_stp_become_designated_port(bridge_port *p) REQUIRES(p->br->lock)
{
	bridge_device *br = p->br;
	bridge_of_port_locked(br, p);
	p->designated_root = br->designated_root;
	p->designated_cost = br->root_path_cost;
	p->designated_bridge = br->bridge_id;
	p->designated_port = p->port_id;
}

void
bridge_stp_configuration_update(bridge_device *br) REQUIRES(br->lock)
{
	// The root must be chosen first, since the designated comparison reads the designated_root and
	// root_path_cost that root_selection stores.
	root_selection(br);
	designated_port_selection(br);
}

void
bridge_stp_port_state_selection(bridge_device *br) REQUIRES(br->lock)
{
	unsigned forwarding = 0;
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list) {
		bridge_port_of(br, p);
		if (p->state == BR_STATE_DISABLED)
			continue;
		// With user-space STP the port states are set from outside, so only the carrier is worked
		// out here.
		if (br->stp_enabled != BR_USER_STP) {
			if (p->port_no == br->root_port) {
				p->config_pending = 0;
				p->topology_change_ack = 0;
				make_forwarding(p);
			} else if (is_designated_port(p)) {
				// The record is now the bridge's own, so there is no neighbour's information left
				// to expire.
				del_timer(&p->message_age_timer);
				make_forwarding(p);
			} else {
				p->config_pending = 0;
				p->topology_change_ack = 0;
				make_blocking(p);
			}
		}
		if (p->state == BR_STATE_FORWARDING)
			forwarding++;
	}
	// The bridge device shows carrier only while at least one port forwards.
	if (forwarding)
		netif_carrier_on(br->dev);
	else
		netif_carrier_off(br->dev);
}

void
bridge_stp_become_root(bridge_device *br) REQUIRES(br->lock)
{
	// Callers must have run the configuration update already, because the topology-change call
	// below takes its root or non-root path from the current election result.
	br->max_age = br->bridge_max_age;
	br->hello_time = br->bridge_hello_time;
	br->forward_delay = br->bridge_forward_delay;
	bridge_stp_topology_change_detection(br);
	del_timer(&br->tcn_timer);
	if (br->dev->flags & IFF_UP) {
		bridge_stp_config_bpdu_generation(br);
		mod_timer(&br->hello_timer, jiffies + br->hello_time);
	}
}

void
bridge_stp_config_bpdu_generation(bridge_device *br) REQUIRES(br->lock)
{
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list) {
		bridge_port_of(br, p);
		if (p->state != BR_STATE_DISABLED && is_designated_port(p))
			bridge_stp_transmit_config(p);
	}
}

void
bridge_stp_transmit_config(bridge_port *p) REQUIRES(p->br->lock)
{
	// At most one configuration BPDU per hold period: a second request only leaves a mark in
	// config_pending.
	if (timer_pending(&p->hold_timer)) {
		p->config_pending = 1;
		return;
	}
	bridge_device *br = p->br;
	bridge_of_port_locked(br, p);
	bridge_config_bpdu bpdu = {
		.topology_change = br->topology_change != 0,
		.topology_change_ack = p->topology_change_ack != 0,
		.root = br->designated_root,
		.root_path_cost = br->root_path_cost,
		.bridge_id = br->bridge_id,
		.port_id = p->port_id,
		.message_age = 0,
		.max_age = br->max_age,
		.hello_time = br->hello_time,
		.forward_delay = br->forward_delay,
	};
	if (!br_is_root_bridge(br)) {
		const bridge_port *root = get_port(br, br->root_port);
		bridge_port_of(br, root);
		// The age is what the information had on arrival, plus the time held here, plus one for
		// this hop. Received at age 100 and held for 50 jiffies, it goes out as 151.
		bpdu.message_age = root ? jiffies - root->designated_age + 1 : 1;
	}
	// Information that has reached max_age is not passed on, which stops old news of a lost root
	// from circulating. In that case the pending and acknowledge flags stay set.
	if (bpdu.message_age < br->max_age) {
		bridge_stp_send_config(p, &bpdu);
		p->topology_change_ack = 0;
		p->config_pending = 0;
		mod_timer(&p->hold_timer, round_jiffies(jiffies + HZ));
	}
}

void
bridge_stp_transmit_tcn(bridge_device *br) REQUIRES(br->lock)
{
	bridge_port *p = get_port(br, br->root_port);
	if (p)
		bridge_stp_send_tcn(p);
	else
		printk(KERN_NOTICE "%s: root port %u not found for topology notice\n",
		       br->dev->name, br->root_port);
}

void
bridge_stp_topology_change_detection(bridge_device *br) REQUIRES(br->lock)
{
	if (br->stp_enabled != BR_KERNEL_STP)
		return;
	const bool isroot = br_is_root_bridge(br);
	printk(KERN_INFO "%s: topology change detected, %s\n", br->dev->name,
	       isroot ? "propagating" : "sending tcn bpdu");
	if (isroot) {
		br->topology_change = 1;
		// The root keeps the flag up for the sum of its two own delays: 15 s and 20 s give 35 s.
		mod_timer(&br->topology_change_timer,
			  jiffies + br->bridge_forward_delay + br->bridge_max_age);
	} else if (!br->topology_change_detected) {
		bridge_stp_transmit_tcn(br);
		mod_timer(&br->tcn_timer, jiffies + br->bridge_hello_time);
	}
	br->topology_change_detected = 1;
}

void
bridge_stp_received_config(bridge_port *p, const bridge_config_bpdu *bpdu) REQUIRES(p->br->lock)
{
	bridge_device *br = p->br;
	bridge_of_port_locked(br, p);
	// Read before the update, which may change the answer.
	const bool was_root = br_is_root_bridge(br);
	if (supersedes_port_info(p, bpdu)) {
		record_config_information(p, bpdu);
		bridge_stp_configuration_update(br);
		bridge_stp_port_state_selection(br);
		if (!br_is_root_bridge(br) && was_root) {
			del_timer(&br->hello_timer);
			// A change this bridge was announcing as root must now be reported to the new root, so
			// the notice and its timer replace topology_change_timer.
			if (br->topology_change_detected) {
				del_timer(&br->topology_change_timer);
				bridge_stp_transmit_tcn(br);
				mod_timer(&br->tcn_timer, jiffies + br->bridge_hello_time);
			}
		}
		if (p->port_no == br->root_port) {
			// The root's times are stored before generating BPDUs, because those copy them from
			// the bridge.
			record_config_timeout_values(br, bpdu);
			bridge_stp_config_bpdu_generation(br);
			if (bpdu->topology_change_ack)
				topology_change_acknowledged(br);
		}
	} else if (is_designated_port(p)) {
		// The sender has inferior information, so it is answered at once with this bridge's better
		// claim.
		bridge_stp_transmit_config(p);
	}
}

void
bridge_stp_received_tcn(bridge_port *p) REQUIRES(p->br->lock)
{
	if (!is_designated_port(p))
		return;
	bridge_device *br = p->br;
	bridge_of_port_locked(br, p);
	printk(KERN_INFO "%s: port %u(%s) received tcn bpdu\n", br->dev->name, p->port_no,
	       p->dev->name);
	// Detection comes before the acknowledgement, so that on the root the BPDU carrying the
	// acknowledgement also has the topology-change flag.
	bridge_stp_topology_change_detection(br);
	topology_change_acknowledge(p);
}

} // namespace kernel
