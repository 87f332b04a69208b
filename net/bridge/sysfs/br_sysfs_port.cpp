// A port under /sys/class/net/<port>/brport: its settings, a link "bridge" to the bridge
// device and, in the bridge's "brif", a link named after the port device. Writes run under
// RTNL (by trylock, restarting when busy) and the bridge lock.
#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "br_sysfs.h"

namespace kernel {

namespace {

struct port_file {
	sysfs_attribute attr;
	ssize_t (*show)(bridge_port *p, char *buf);
	int (*store)(bridge_port *p, unsigned long value);
};

bridge_port *
kobj_port(kobject *kobj)
{
	return container_of(kobj, bridge_port, kobj);
}

ssize_t
brport_show(kobject *kobj, sysfs_attribute *attr, char *buf)
{
	const port_file *f = container_of(attr, port_file, attr);
	return f->show ? f->show(kobj_port(kobj), buf) : -EIO;
}

ssize_t
brport_store(kobject *kobj, sysfs_attribute *attr, const char *buf, size_t len)
{
	const port_file *f = container_of(attr, port_file, attr);
	bridge_port *p = kobj_port(kobj);
	unsigned long value;
	int err = br_sysfs_read_setting(p->dev, buf, &value);
	if (err)
		return err;
	if (!rtnl_trylock())
		return bridge_sysfs_restart();
	err = -EINVAL;
	if (p->dev && p->br && f->store) {
		spin_bh_guard guard(&p->br->lock);
		err = f->store(p, value);
	}
	rtnl_unlock();
	return err ? err : ssize_t(len);
}

const sysfs_ops brport_sysfs_ops = {.show = brport_show, .store = brport_store};

// The port record is freed by the bridge after a grace period, not by its directory.
void
brport_release(kobject *)
{
}

const ktype brport_ktype = {
	.release = brport_release,
	.ops = &brport_sysfs_ops,
	.default_attributes = nullptr,
	.child_ns_type = nullptr,
	.namespace_tag = nullptr,
};

BR_SYSFS_SHOW(bridge_port, path_cost, br_sysfs_show_int, int(read_unlocked(&o->path_cost)))
BR_SYSFS_SHOW(bridge_port, priority, br_sysfs_show_int, read_unlocked(&o->priority))
BR_SYSFS_SHOW(bridge_port, port_id, br_sysfs_show_hex, read_unlocked(&o->port_id))
BR_SYSFS_SHOW(bridge_port, port_no, br_sysfs_show_hex, o->port_no)
BR_SYSFS_SHOW(bridge_port, designated_root, br_sysfs_show_id, read_unlocked(&o->designated_root))
BR_SYSFS_SHOW(bridge_port, designated_bridge, br_sysfs_show_id,
	      read_unlocked(&o->designated_bridge))
BR_SYSFS_SHOW(bridge_port, designated_port, br_sysfs_show_int, read_unlocked(&o->designated_port))
BR_SYSFS_SHOW(bridge_port, designated_cost, br_sysfs_show_int,
	      int(read_unlocked(&o->designated_cost)))
BR_SYSFS_SHOW(bridge_port, state, br_sysfs_show_int, o->state)
BR_SYSFS_SHOW(bridge_port, change_ack, br_sysfs_show_int,
	      read_unlocked(&o->topology_change_ack))
BR_SYSFS_SHOW(bridge_port, config_pending, br_sysfs_show_int, read_unlocked(&o->config_pending))
BR_SYSFS_SHOW(bridge_port, message_age_timer, br_sysfs_show_timer, &o->message_age_timer)
BR_SYSFS_SHOW(bridge_port, forward_delay_timer, br_sysfs_show_timer, &o->forward_delay_timer)
BR_SYSFS_SHOW(bridge_port, hold_timer, br_sysfs_show_timer, &o->hold_timer)

int
store_flush(bridge_port *p, unsigned long)
{
	bridge_fdb_delete_port_entries(p->br, p, false);
	return 0;
}

BR_SYSFS_SHOW(bridge_port, multicast_router, br_sysfs_show_int, o->multicast_router)

// Sets or clears the flag without a link notification.
int
store_isolate_mode(bridge_port *p, unsigned long v)
{
	if (v)
		p->flags |= BR_ISOLATED;
	else
		p->flags &= ~BR_ISOLATED;
	return 0;
}

#define PORT_FLAG(name, mask)                                                               \
	ssize_t show_##name(bridge_port *p, char *buf)                                      \
	{                                                                                   \
		return br_sysfs_show_int(buf, (p->flags & (mask)) ? 1 : 0);                 \
	}                                                                                   \
	int store_##name(bridge_port *p, unsigned long v) REQUIRES(rtnl_mutex)              \
	{                                                                                   \
		return bridge_port_flag_set(p, v != 0, mask);                               \
	}

PORT_FLAG(hairpin_mode, BR_HAIRPIN_MODE)
PORT_FLAG(bpdu_guard, BR_BPDU_GUARD)
PORT_FLAG(root_block, BR_ROOT_BLOCK)
PORT_FLAG(learning, BR_LEARNING)
PORT_FLAG(unicast_flood, BR_FLOOD)
PORT_FLAG(multicast_fast_leave, BR_MULTICAST_FAST_LEAVE)
PORT_FLAG(multicast_to_unicast, BR_MULTICAST_TO_UNICAST)

BR_SYSFS_SHOW(bridge_port, isolate_mode, br_sysfs_show_int, (o->flags & BR_ISOLATED) ? 1 : 0)

ssize_t
show_learning_limit(bridge_port *p, char *buf)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "%u\n", p->learning_limit);
}

// A limit below what the port holds keeps those entries; it learns again once they age.
int
store_learning_limit(bridge_port *p, unsigned long v)
{
	p->learning_limit = u32(v);
	return 0;
}

ssize_t
show_learning_skipped(bridge_port *p, char *buf)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "%lu\n", p->learning_skipped);
}

#define RW(name) {{#name, 0644}, show_##name, store_##name}
#define RO(name) {{#name, 0444}, show_##name, nullptr}
#define RW_SET(name, set) {{#name, 0644}, show_##name, set}

port_file port_files[] = {
	RW_SET(path_cost, bridge_stp_set_path_cost),
	RW_SET(priority, bridge_stp_set_port_priority),
	RO(port_id),
	RO(port_no),
	RO(designated_root),
	RO(designated_bridge),
	RO(designated_port),
	RO(designated_cost),
	RO(state),
	RO(change_ack),
	RO(config_pending),
	RO(message_age_timer),
	RO(forward_delay_timer),
	RO(hold_timer),
	{{"flush", 0200}, nullptr, store_flush},
	RW(hairpin_mode),
	RW(bpdu_guard),
	RW(root_block),
	RW(learning),
	RW(unicast_flood),
	RW_SET(multicast_router, br_snoop_set_port_router),
	RW(multicast_fast_leave),
	RW(multicast_to_unicast),
	RW(isolate_mode),
	RW(learning_limit),
	RO(learning_skipped),
};

} // namespace

int
bridge_sysfs_add_port(bridge_port *p)
{
	bridge_device *br = p->br;
	net_device *dev = p->dev;
	int err = kobject_init_and_add(&p->kobj, &brport_ktype, &dev->dev.kobj, "brport");
	if (err) {
		kobject_put(&p->kobj);
		return err;
	}
	err = sysfs_create_link(&p->kobj, &br->dev->dev.kobj, "bridge");
	for (const port_file &f : port_files) {
		if (err)
			break;
		err = sysfs_create_file(&p->kobj, &f.attr);
	}
	if (!err) {
		strlcpy(p->sysfs_name, dev->name, sizeof p->sysfs_name);
		err = br->ifobj ? sysfs_create_link(br->ifobj, &p->kobj, p->sysfs_name) : 0;
	}
	if (err) {
		p->sysfs_name[0] = '\0';
		kobject_put(&p->kobj);
	}
	return err;
}

void
bridge_sysfs_del_port(bridge_port *p)
{
	if (p->br->ifobj && p->sysfs_name[0])
		sysfs_remove_link(p->br->ifobj, p->sysfs_name);
	kobject_put(&p->kobj);
}

int
bridge_sysfs_rename_port(bridge_port *p)
{
	bridge_device *br = p->br;
	const char *name = p->dev->name;
	if (!strncmp(p->sysfs_name, name, sizeof p->sysfs_name) || !br->ifobj)
		return 0;
	const int err = sysfs_rename_link_ns(br->ifobj, &p->kobj, p->sysfs_name, name, nullptr);
	if (err) {
		netdev_notice(br->dev, "unable to rename link %s to %s", p->sysfs_name, name);
		return err;
	}
	strlcpy(p->sysfs_name, name, sizeof p->sysfs_name);
	return 0;
}

} // namespace kernel
