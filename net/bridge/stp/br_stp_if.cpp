// The spanning tree's entry points from the rest of the bridge: enabling and disabling
// ports and bridges, the bridge address, the STP mode with the user-space helper, and the
// settings with their ranges.
//
// Callers hold RTNL; the protocol state changes under the bridge lock, which the setters
// below expect held unless they say otherwise.
#include <kernel/errno.h>
#include <kernel/module/umh.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>

#include "../br_private.h"

namespace kernel {

namespace {

// Applies configuration to the spanning tree and restarts the election where the change can affect
// it. Setters that alter an identity, priority or cost edit the stored records first, then run the
// configuration update and the port state selection. Where the bridge may gain the root role, the
// old role is read beforehand and bridge_stp_become_root runs only on the transition. Timing
// settings go to the bridge_* fields and reach the live fields at once only on a root bridge. The
// user-space helper is run without the bridge lock, because waiting for it sleeps.
constexpr char BR_STP_PROG[] = "/sbin/bridge-stp";

int
run_stp_helper(bridge_device *br, const char *action)
{
	char *argv[] = {const_cast<char *>(BR_STP_PROG), br->dev->name, const_cast<char *>(action),
			nullptr};
	char *envp[] = {nullptr};
	// Waits for the helper to exit, so the result reflects its exit status and not just whether it
	// started.
	return call_usermodehelper(BR_STP_PROG, argv, envp, UMH_WAIT_PROC);
}

void
stp_start(bridge_device *br)
{
	const int r = run_stp_helper(br, "start");
	spin_bh_guard guard(&br->lock);
	// With STP off, bridge_stp_set_forward_delay accepts any value, so it is brought into the 2 to
	// 30 s range here; a delay of 0 becomes 2 s.
	if (br->bridge_forward_delay < 2 * HZ)
		br->bridge_forward_delay = 2 * HZ;
	else if (br->bridge_forward_delay > 30 * HZ)
		br->bridge_forward_delay = 30 * HZ;
	// Only a root uses its own delay; other bridges keep the one learned from the root.
	if (br_is_root_bridge(br))
		br->forward_delay = br->bridge_forward_delay;
	// The helper's success hands the protocol to user space; any other result, including a missing
	// program, falls back to the kernel's.
	if (r == 0) {
		br->stp_enabled = BR_USER_STP;
	} else {
		// The mode is set before the selection because make_forwarding reads it to choose the next
		// port state.
		br->stp_enabled = BR_KERNEL_STP;
		bridge_stp_port_state_selection(br);
	}
}

void
stp_stop(bridge_device *br)
{
	if (br->stp_enabled == BR_USER_STP) {
		const int r = run_stp_helper(br, "stop");
		printk(KERN_INFO "%s: userspace STP stopped, return code %d\n", br->dev->name, r);
		spin_bh_guard guard(&br->lock);
		bridge_stp_port_state_selection(br);
	}
	br->stp_enabled = BR_NO_STP;
}

// Port records that name the old address are rewritten along with the bridge's own. Otherwise its
// ports would no longer count as designated, and the old address would look like a different
// bridge.
void
change_bridge_id(bridge_device *br, const u8 *addr)
{
	u8 oldaddr[6];
	// Saved first, since bridge_id.addr is overwritten before the port loop compares against it.
	memcpy(oldaddr, br->bridge_id.addr, 6);
	bridge_fdb_bridge_address_changed(br, addr);
	memcpy(br->bridge_id.addr, addr, 6);
	memcpy(br->dev->dev_addr, addr, 6);
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list) {
		if (!memcmp(p->designated_bridge.addr, oldaddr, 6))
			memcpy(p->designated_bridge.addr, addr, 6);
		if (!memcmp(p->designated_root.addr, oldaddr, 6))
			memcpy(p->designated_root.addr, addr, 6);
	}
}

// After a change of identity or priority: the tree again, and root when it became so.
void
reselect(bridge_device *br, bool was_root) REQUIRES(br->lock)
{
	bridge_stp_configuration_update(br);
	bridge_stp_port_state_selection(br);
	// Only a bridge that has just become root needs its own timers and a topology change; one that
	// was root before already has them.
	if (br_is_root_bridge(br) && !was_root)
		bridge_stp_become_root(br);
}

} // namespace

void
bridge_stp_port_init(bridge_port *p) REQUIRES(p->br->lock)
{
	// The identifier must be built before the next call, which copies it into designated_port.
	p->port_id = bridge_stp_make_port_id(p->priority, p->port_no);
	bridge_stp_become_designated_port(p);
	// Blocking is the one state make_forwarding acts on, so the selection after this can start the
	// port on its way.
	bridge_stp_set_state(p, BR_STATE_BLOCKING);
	p->topology_change_ack = 0;
	p->config_pending = 0;
}

void
bridge_stp_enable_port(bridge_port *p) REQUIRES(p->br->lock)
{
	bridge_stp_port_init(p);
	bridge_stp_port_state_selection(p->br);
	bridge_stp_log_state(p);
	bridge_port_notify(RTM_NEWLINK, p);
}

void
bridge_stp_disable_port(bridge_port *p) REQUIRES(p->br->lock)
{
	bridge_device *br = p->br;
	bridge_of_port_locked(br, p);
	const bool was_root = br_is_root_bridge(br);
	// Discards what was heard from the neighbour; together with the disabled state this takes the
	// port out of both elections below.
	bridge_stp_become_designated_port(p);
	bridge_stp_set_state(p, BR_STATE_DISABLED);
	br_snoop_port_disable(p);
	p->topology_change_ack = 0;
	p->config_pending = 0;
	bridge_stp_log_state(p);
	bridge_port_notify(RTM_NEWLINK, p);
	del_timer(&p->message_age_timer);
	del_timer(&p->forward_delay_timer);
	del_timer(&p->hold_timer);
	bridge_fdb_delete_port_entries(br, p, false);
	bridge_stp_configuration_update(br);
	bridge_stp_port_state_selection(br);
	// Losing the root port may leave no path to a better root, and then this bridge takes the role
	// itself.
	if (br_is_root_bridge(br) && !was_root)
		bridge_stp_become_root(br);
}

void
bridge_stp_enable_bridge(bridge_device *br)
{
	spin_bh_guard guard(&br->lock);
	// The timer runs on a non-root bridge too at this point; bridge_stp_received_config stops it
	// when the root role is lost.
	mod_timer(&br->hello_timer, jiffies + br->hello_time);
	mod_timer(&br->gc_timer, jiffies + HZ / 10);
	bridge_stp_config_bpdu_generation(br);
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list) {
		bridge_port_of(br, p);
		if (br_port_dev_up(p->dev))
			bridge_stp_enable_port(p);
	}
}

void
bridge_stp_disable_bridge(bridge_device *br)
{
	{
		spin_bh_guard guard(&br->lock);
		bridge_port *p;
		list_for_each_entry(p, &br->port_list, list) {
			bridge_port_of(br, p);
			if (p->state != BR_STATE_DISABLED)
				bridge_stp_disable_port(p);
		}
		// Cleared after the loop, because disabling a port can make the bridge root and so set
		// these flags again.
		br->topology_change = 0;
		br->topology_change_detected = 0;
	}
	// The timers go last for the same reason: bridge_stp_become_root may have armed them during
	// the loop.
	del_timer(&br->hello_timer);
	del_timer(&br->topology_change_timer);
	del_timer(&br->tcn_timer);
	del_timer(&br->gc_timer);
}

void
bridge_stp_set_address(bridge_device *br, const u8 *addr) REQUIRES(br->lock)
{
	const bool was_root = br_is_root_bridge(br);
	change_bridge_id(br, addr);
	reselect(br, was_root);
}

void
bridge_stp_set_mode(bridge_device *br, u32 val)
{
	// Acts only on a change between off and on. A nonzero value while either form of STP runs
	// changes nothing, so the helper is not started twice.
	if (val && br->stp_enabled == BR_NO_STP)
		stp_start(br);
	else if (!val && br->stp_enabled != BR_NO_STP)
		stp_stop(br);
}

int
bridge_stp_set_hello_time(bridge_device *br, unsigned long t)
{
	// Accepts 1 to 10 s, given in jiffies.
	if (t < HZ || t > 10 * HZ)
		return -ERANGE;
	spin_bh_guard guard(&br->lock);
	br->bridge_hello_time = t;
	// On a non-root bridge the live value belongs to the root; the new setting waits in
	// bridge_hello_time until this bridge becomes root.
	if (br_is_root_bridge(br))
		br->hello_time = t;
	return 0;
}

int
bridge_stp_set_max_age(bridge_device *br, unsigned long t)
{
	if (t < 6 * HZ || t > 40 * HZ)
		return -ERANGE;
	spin_bh_guard guard(&br->lock);
	br->bridge_max_age = t;
	if (br_is_root_bridge(br))
		br->max_age = t;
	return 0;
}

int
bridge_stp_set_forward_delay(bridge_device *br, unsigned long t)
{
	spin_bh_guard guard(&br->lock);
	// The range applies only while STP is on. With it off, 0 is allowed and lets ports forward at
	// once. The mode is read under the lock, so stp_start cannot switch it in between.
	if (br->stp_enabled != BR_NO_STP && (t < 2 * HZ || t > 30 * HZ))
		return -ERANGE;
	br->bridge_forward_delay = t;
	if (br_is_root_bridge(br))
		br->forward_delay = t;
	return 0;
}

void
bridge_stp_set_priority(bridge_device *br, u16 prio)
{
	spin_bh_guard guard(&br->lock);
	const bool was_root = br_is_root_bridge(br);
	// Stored high byte first to suit the bytewise comparison: 0x8000 becomes 0x80, 0x00.
	const u8 bytes[2] = {static_cast<u8>(prio >> 8), static_cast<u8>(prio)};
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list) {
		bridge_port_of(br, p);
		// Designated ports are recognised by the old identifier, so their records must be updated
		// before bridge_id itself.
		if (p->state != BR_STATE_DISABLED &&
		    !memcmp(&p->designated_bridge, &br->bridge_id, sizeof(bridge_id)) &&
		    p->designated_port == p->port_id)
			memcpy(p->designated_bridge.prio, bytes, 2);
	}
	memcpy(br->bridge_id.prio, bytes, 2);
	reselect(br, was_root);
}

int
bridge_stp_set_port_priority(bridge_port *p, unsigned long prio) REQUIRES(p->br->lock)
{
	if (prio > 63)
		return -ERANGE;
	const u16 new_id = bridge_stp_make_port_id(static_cast<u8>(prio), p->port_no);
	// Worked out before port_id changes; afterwards the comparison with the old designated_port
	// would fail.
	const bool designated = !memcmp(&p->designated_bridge, &p->br->bridge_id, sizeof(bridge_id)) &&
				p->designated_port == p->port_id;
	if (designated)
		p->designated_port = new_id;
	p->port_id = new_id;
	p->priority = static_cast<u8>(prio);
	// True when another port of this same bridge serves the segment and the new identifier is
	// lower, so this port takes over from it.
	if (!memcmp(&p->br->bridge_id, &p->designated_bridge, sizeof(bridge_id)) &&
	    p->port_id < p->designated_port) {
		bridge_stp_become_designated_port(p);
		bridge_stp_port_state_selection(p->br);
	}
	return 0;
}

int
bridge_stp_set_path_cost(bridge_port *p, unsigned long cost) REQUIRES(p->br->lock)
{
	if (cost < 1 || cost > 65535)
		return -ERANGE;
	p->flags |= BR_ADMIN_COST;
	p->path_cost = static_cast<u32>(cost);
	bridge_stp_configuration_update(p->br);
	bridge_stp_port_state_selection(p->br);
	return 0;
}

int
bridge_port_set_state(bridge_port *p, unsigned long state) REQUIRES(p->br->lock)
{
	if (state > BR_STATE_BLOCKING)
		return -EINVAL;
	// The kernel's own protocol controls the states in this mode, so they cannot be set by hand.
	if (p->br->stp_enabled == BR_KERNEL_STP)
		return -EBUSY;
	// A port whose link is not up may only be set to disabled, and a device that is not running
	// accepts no state at all.
	if (!netif_running(p->dev) ||
	    (!br_port_dev_up(p->dev) && state != BR_STATE_DISABLED))
		return -ENETDOWN;
	bridge_stp_set_state(p, static_cast<u8>(state));
	bridge_stp_log_state(p);
	// With user-space STP this only refreshes the bridge's carrier from the new state.
	bridge_stp_port_state_selection(p->br);
	return 0;
}

unsigned long
bridge_stp_timer_remaining(const wheel_timer *t)
{
	if (!timer_pending(t))
		return 0;
	// The signed difference stays correct when jiffies wraps. A timer due in 5 jiffies gives 5;
	// one 3 jiffies overdue but still pending gives -3, reported as 0.
	const long left = static_cast<long>(t->expires - jiffies);
	return left > 0 ? static_cast<unsigned long>(left) : 0;
}

} // namespace kernel
