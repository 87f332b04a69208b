// A port under /sys/class/net/<port>/brport: its settings, a link "bridge" to the bridge
// device and, in the bridge's "brif", a link named after the port device. Writes run under
// RTNL (by trylock, restarting when busy) and the bridge lock.
#include <kernel/cred/capability.h>
#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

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
	if (!ns_capable(dev_net(p->dev)->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	unsigned long value;
	int err = br_sysfs_parse_number(buf, &value);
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

ssize_t
show_int(char *buf, int v)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "%d\n", v);
}

ssize_t
show_hex(char *buf, unsigned v)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "0x%x\n", v);
}

ssize_t
show_timer(char *buf, const wheel_timer *t)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "%ld\n", long(bridge_stp_timer_remaining(t)));
}

ssize_t
show_path_cost(bridge_port *p, char *buf)
{
	return show_int(buf, int(p->path_cost));
}

int
store_path_cost(bridge_port *p, unsigned long v) REQUIRES(p->br->lock)
{
	return bridge_stp_set_path_cost(p, v);
}

ssize_t
show_priority(bridge_port *p, char *buf)
{
	return show_int(buf, p->priority);
}

int
store_priority(bridge_port *p, unsigned long v) REQUIRES(p->br->lock)
{
	return bridge_stp_set_port_priority(p, v);
}

ssize_t
show_port_id(bridge_port *p, char *buf)
{
	return show_hex(buf, p->port_id);
}

ssize_t
show_port_no(bridge_port *p, char *buf)
{
	return show_hex(buf, p->port_no);
}

ssize_t
show_designated_root(bridge_port *p, char *buf)
{
	return br_sysfs_show_id(buf, p->designated_root);
}

ssize_t
show_designated_bridge(bridge_port *p, char *buf)
{
	return br_sysfs_show_id(buf, p->designated_bridge);
}

ssize_t
show_designated_port(bridge_port *p, char *buf)
{
	return show_int(buf, p->designated_port);
}

ssize_t
show_designated_cost(bridge_port *p, char *buf)
{
	return show_int(buf, int(p->designated_cost));
}

ssize_t
show_state(bridge_port *p, char *buf)
{
	return show_int(buf, p->state);
}

ssize_t
show_change_ack(bridge_port *p, char *buf)
{
	return show_int(buf, p->topology_change_ack);
}

ssize_t
show_config_pending(bridge_port *p, char *buf)
{
	return show_int(buf, p->config_pending);
}

ssize_t
show_message_age_timer(bridge_port *p, char *buf)
{
	return show_timer(buf, &p->message_age_timer);
}

ssize_t
show_forward_delay_timer(bridge_port *p, char *buf)
{
	return show_timer(buf, &p->forward_delay_timer);
}

ssize_t
show_hold_timer(bridge_port *p, char *buf)
{
	return show_timer(buf, &p->hold_timer);
}

int
store_flush(bridge_port *p, unsigned long)
{
	bridge_fdb_delete_port_entries(p->br, p, false);
	return 0;
}

ssize_t
show_multicast_router(bridge_port *p, char *buf)
{
	return show_int(buf, p->multicast_router);
}

int
store_multicast_router(bridge_port *p, unsigned long v)
{
	return br_snoop_set_port_router(p, v);
}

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
	ssize_t show_##name(bridge_port *p, char *buf)                                     \
	{                                                                                   \
		return show_int(buf, (p->flags & (mask)) ? 1 : 0);                          \
	}                                                                                   \
	int store_##name(bridge_port *p, unsigned long v)                                  \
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

ssize_t
show_isolate_mode(bridge_port *p, char *buf)
{
	return show_int(buf, (p->flags & BR_ISOLATED) ? 1 : 0);
}

#define RW(name) {{#name, 0644}, show_##name, store_##name}
#define RO(name) {{#name, 0444}, show_##name, nullptr}

port_file port_files[] = {
	RW(path_cost),
	RW(priority),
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
	RW(multicast_router),
	RW(multicast_fast_leave),
	RW(multicast_to_unicast),
	RW(isolate_mode),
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
