// A bridge under /sys/class/net/<bridge>: the "bridge" group of settings, the binary
// "brforward" of 16-byte FDB records and the "brif" directory of port links. Times are
// shown and written in ticks. Writers need the network-administration capability; the
// ones that need RTNL take it by trylock and restart the call when it is busy, since
// unregistration holds RTNL while it waits for sysfs users to leave. A read shows its one
// value as it is, without the bridge lock.
#include <kernel/device/device.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <lib/text/hexdump.h>
#include <lib/text/vsprintf.h>

#include "br_sysfs.h"

namespace kernel {

namespace {

struct bridge_file {
	device_file file;
	ssize_t (*show)(bridge_device *br, char *buf);
	int (*set)(bridge_device *br, unsigned long value);
};

bridge_device *
file_bridge(device *d)
{
	return netdev_bridge(to_net_dev(d));
}

ssize_t
bridge_file_show(device *d, const device_file *file, char *buf)
{
	const bridge_file *f = container_of(const_cast<device_file *>(file), bridge_file, file);
	return f->show(file_bridge(d), buf);
}

// A number for the file's setter, called under neither lock (the setters lock themselves).
ssize_t
bridge_file_store(device *d, const device_file *file, const char *buf, size_t len)
{
	const bridge_file *f = container_of(const_cast<device_file *>(file), bridge_file, file);
	bridge_device *br = file_bridge(d);
	unsigned long value;
	int err = br_sysfs_read_setting(br->dev, buf, &value);
	if (err)
		return err;
	err = f->set(br, value);
	return err ? err : ssize_t(len);
}

// ---- Spanning tree and forwarding ----

BR_SYSFS_SHOW(bridge_device, forward_delay, br_sysfs_show_ulong, read_unlocked(&o->forward_delay))
BR_SYSFS_SHOW(bridge_device, hello_time, br_sysfs_show_ulong, read_unlocked(&o->hello_time))
BR_SYSFS_SHOW(bridge_device, max_age, br_sysfs_show_ulong, read_unlocked(&o->max_age))
BR_SYSFS_SHOW(bridge_device, ageing_time, br_sysfs_show_ulong, o->ageing_time)

// Refuses what the signed tick comparisons of the expiry checks cannot hold, as the ioctl does.
int
set_ageing_time(bridge_device *br, unsigned long v)
{
	if (v > BR_MAX_AGEING)
		return -EINVAL;
	bridge_fdb_set_ageing_time(br, v);
	return 0;
}

BR_SYSFS_SHOW(bridge_device, stp_state, br_sysfs_show_int, int(o->stp_enabled))

ssize_t
store_stp_state(device *d, const device_file *, const char *buf, size_t len)
{
	bridge_device *br = file_bridge(d);
	unsigned long value;
	if (const int err = br_sysfs_read_setting(br->dev, buf, &value))
		return err;
	if (!rtnl_trylock())
		return bridge_sysfs_restart();
	bridge_stp_set_mode(br, u32(value));
	rtnl_unlock();
	return ssize_t(len);
}

ssize_t
show_group_fwd_mask(bridge_device *br, char *buf)
{
	return scnprintf(buf, BR_SYSFS_PAGE, "%#x\n", unsigned(br->group_fwd_mask));
}

// Bits 0, 1, 2 and 14 (STP, pause frames, slow protocols, LLDP's nearest bridge) never pass.
int
set_group_fwd_mask(bridge_device *br, unsigned long v)
{
	if (v & 0x4007ul)
		return -EINVAL;
	br->group_fwd_mask = u16(v);
	return 0;
}

ssize_t
show_priority(bridge_device *br, char *buf)
{
	const bridge_id id = read_unlocked(&br->bridge_id);
	return br_sysfs_show_int(buf, (id.prio[0] << 8) | id.prio[1]);
}

int
set_priority(bridge_device *br, unsigned long v)
{
	bridge_stp_set_priority(br, u16(v));
	return 0;
}

BR_SYSFS_SHOW(bridge_device, bridge_id, br_sysfs_show_id, read_unlocked(&o->bridge_id))
BR_SYSFS_SHOW(bridge_device, root_id, br_sysfs_show_id, read_unlocked(&o->designated_root))
BR_SYSFS_SHOW(bridge_device, root_path_cost, br_sysfs_show_int,
	      int(read_unlocked(&o->root_path_cost)))
BR_SYSFS_SHOW(bridge_device, root_port, br_sysfs_show_int, read_unlocked(&o->root_port))
BR_SYSFS_SHOW(bridge_device, topology_change, br_sysfs_show_int,
	      read_unlocked(&o->topology_change))
BR_SYSFS_SHOW(bridge_device, topology_change_detected, br_sysfs_show_int,
	      read_unlocked(&o->topology_change_detected))
BR_SYSFS_SHOW(bridge_device, hello_timer, br_sysfs_show_timer, &o->hello_timer)
BR_SYSFS_SHOW(bridge_device, tcn_timer, br_sysfs_show_timer, &o->tcn_timer)
BR_SYSFS_SHOW(bridge_device, topology_change_timer, br_sysfs_show_timer, &o->topology_change_timer)
BR_SYSFS_SHOW(bridge_device, gc_timer, br_sysfs_show_timer, &o->gc_timer)

ssize_t
show_group_addr(bridge_device *br, char *buf)
{
	const u8 *a = br->group_addr;
	return scnprintf(buf, BR_SYSFS_PAGE, "%x:%x:%x:%x:%x:%x\n", a[0], a[1], a[2], a[3], a[4],
			 a[5]);
}

// Six hexadecimal bytes separated by colons, at most two digits each.
bool
parse_group_addr(const char *s, u8 *addr)
{
	for (unsigned i = 0; i < 6; i++) {
		int v = -1;
		for (unsigned n = 0; n < 2 && hex_to_bin(*s) >= 0; n++, s++)
			v = (v < 0 ? 0 : v * 16) + hex_to_bin(*s);
		if (v < 0 || (i < 5 && *s++ != ':'))
			return false;
		addr[i] = u8(v);
	}
	return true;
}

ssize_t
store_group_addr(device *d, const device_file *, const char *buf, size_t len)
{
	bridge_device *br = file_bridge(d);
	if (!br_sysfs_may_change(br->dev))
		return -EPERM;
	u8 addr[6];
	if (!parse_group_addr(buf, addr))
		return -EINVAL;
	static const u8 prefix[5] = {0x01, 0x80, 0xC2, 0x00, 0x00};
	if (memcmp(addr, prefix, 5) || addr[5] > 15 || (addr[5] >= 1 && addr[5] <= 3))
		return -EINVAL;
	if (!rtnl_trylock())
		return bridge_sysfs_restart();
	{
		spin_bh_guard guard(&br->lock);
		memcpy(br->group_addr, addr, 6);
	}
	rtnl_unlock();
	return ssize_t(len);
}

ssize_t
store_flush(device *d, const device_file *, const char *, size_t len)
{
	bridge_device *br = file_bridge(d);
	if (!br_sysfs_may_change(br->dev))
		return -EPERM;
	bridge_fdb_flush_dynamic(br);
	return ssize_t(len);
}

// ---- Snooping ----

BR_SYSFS_SHOW(bridge_device, multicast_router, br_sysfs_show_int, o->multicast_router)
BR_SYSFS_SHOW(bridge_device, multicast_snooping, br_sysfs_show_int, !o->multicast_disabled)
BR_SYSFS_SHOW(bridge_device, multicast_querier, br_sysfs_show_int, o->multicast_querier)
BR_SYSFS_SHOW(bridge_device, query_use_ifaddr, br_sysfs_show_int, o->multicast_query_use_ifaddr)

int
set_query_use_ifaddr(bridge_device *br, unsigned long v)
{
	br->multicast_query_use_ifaddr = v != 0;
	return 0;
}

// A setting kept in a field of the bridge: shown by show, stored as value, an expression
// of the number v.
#define BRIDGE_SETTING(name, field, show, value)                                            \
	BR_SYSFS_SHOW(bridge_device, name, show, o->field)                                  \
	int set_##name(bridge_device *br, unsigned long v)                                  \
	{                                                                                   \
		br->field = value;                                                          \
		return 0;                                                                   \
	}

BR_SYSFS_SHOW(bridge_device, hash_max, br_sysfs_show_uint, o->hash_max)

BRIDGE_SETTING(hash_elasticity, hash_elasticity, br_sysfs_show_uint, u32(v))
BRIDGE_SETTING(last_member_count, multicast_last_member_count, br_sysfs_show_uint, u32(v))
BRIDGE_SETTING(startup_query_count, multicast_startup_query_count, br_sysfs_show_uint, u32(v))
BRIDGE_SETTING(last_member_interval, multicast_last_member_interval, br_sysfs_show_ulong, v)
BRIDGE_SETTING(membership_interval, multicast_membership_interval, br_sysfs_show_ulong, v)
BRIDGE_SETTING(querier_interval, multicast_querier_interval, br_sysfs_show_ulong, v)
BRIDGE_SETTING(query_interval, multicast_query_interval, br_sysfs_show_ulong, v)
BRIDGE_SETTING(query_response_interval, multicast_query_response_interval, br_sysfs_show_ulong, v)
BRIDGE_SETTING(startup_query_interval, multicast_startup_query_interval, br_sysfs_show_ulong, v)
BRIDGE_SETTING(nf_call_iptables, nf_call_iptables, br_sysfs_show_uint, v ? 1 : 0)
BRIDGE_SETTING(nf_call_ip6tables, nf_call_ip6tables, br_sysfs_show_uint, v ? 1 : 0)
BRIDGE_SETTING(nf_call_arptables, nf_call_arptables, br_sysfs_show_uint, v ? 1 : 0)

#define RW(fname, name)                                                                     \
	{{{fname, 0644}, bridge_file_show, bridge_file_store}, show_##name, set_##name}
#define RO(fname, name) {{{fname, 0444}, bridge_file_show, nullptr}, show_##name, nullptr}
#define OWN(fname, mode, show, store) {{{fname, mode}, show, store}, nullptr, nullptr}
#define RW_SHOWN(fname, name, set)                                                          \
	{{{fname, 0644}, bridge_file_show, bridge_file_store}, show_##name, set}

bridge_file bridge_files[] = {
	RW_SHOWN("forward_delay", forward_delay, bridge_stp_set_forward_delay),
	RW_SHOWN("hello_time", hello_time, bridge_stp_set_hello_time),
	RW_SHOWN("max_age", max_age, bridge_stp_set_max_age),
	RW("ageing_time", ageing_time),
	{{{"stp_state", 0644}, bridge_file_show, store_stp_state}, show_stp_state, nullptr},
	RW("group_fwd_mask", group_fwd_mask),
	RW("priority", priority),
	RO("bridge_id", bridge_id),
	RO("root_id", root_id),
	RO("root_path_cost", root_path_cost),
	RO("root_port", root_port),
	RO("topology_change", topology_change),
	RO("topology_change_detected", topology_change_detected),
	RO("hello_timer", hello_timer),
	RO("tcn_timer", tcn_timer),
	RO("topology_change_timer", topology_change_timer),
	RO("gc_timer", gc_timer),
	{{{"group_addr", 0644}, bridge_file_show, store_group_addr}, show_group_addr, nullptr},
	OWN("flush", 0200, nullptr, store_flush),
	RW_SHOWN("multicast_router", multicast_router, br_snoop_set_router),
	RW_SHOWN("multicast_snooping", multicast_snooping, br_snoop_set_enabled),
	RW_SHOWN("multicast_querier", multicast_querier, br_snoop_set_querier),
	RW("multicast_query_use_ifaddr", query_use_ifaddr),
	RW("hash_elasticity", hash_elasticity),
	RW_SHOWN("hash_max", hash_max, br_snoop_set_hash_max),
	RW("multicast_last_member_count", last_member_count),
	RW("multicast_startup_query_count", startup_query_count),
	RW("multicast_last_member_interval", last_member_interval),
	RW("multicast_membership_interval", membership_interval),
	RW("multicast_querier_interval", querier_interval),
	RW("multicast_query_interval", query_interval),
	RW("multicast_query_response_interval", query_response_interval),
	RW("multicast_startup_query_interval", startup_query_interval),
	RW("nf_call_iptables", nf_call_iptables),
	RW("nf_call_ip6tables", nf_call_ip6tables),
	RW("nf_call_arptables", nf_call_arptables),
};

constexpr unsigned BRIDGE_FILES = sizeof bridge_files / sizeof bridge_files[0];
sysfs_attribute *bridge_attrs[BRIDGE_FILES + 1];

const sysfs_attribute_set bridge_group = {
	.name = "bridge",
	.is_visible = nullptr,
	.attributes = bridge_attrs,
	.binary_attributes = nullptr,
};

// Records of the FDB from the record offset / 16; a partial record offset is refused.
ssize_t
brforward_read(file *, kobject *kobj, sysfs_binary_attribute *, char *buf, s64 pos,
	       size_t count)
{
	if (pos < 0 || pos % sizeof(__fdb_entry))
		return -EINVAL;
	device *d = container_of(kobj, device, kobj);
	bridge_device *br = file_bridge(d);
	const unsigned long max = count / sizeof(__fdb_entry);
	if (!max)
		return 0;
	const int n = bridge_fdb_fill_legacy(br, buf, max,
					     static_cast<unsigned long>(pos) / sizeof(__fdb_entry));
	return n > 0 ? ssize_t(n) * ssize_t(sizeof(__fdb_entry)) : n;
}

sysfs_binary_attribute brforward_file = {
	.attr = {"brforward", 0444},
	.size = 0,
	.private_data = nullptr,
	.read = brforward_read,
	.write = nullptr,
	.mmap = nullptr,
};

void
fill_bridge_attrs()
{
	if (bridge_attrs[0])
		return;
	for (unsigned i = 0; i < BRIDGE_FILES; i++)
		bridge_attrs[i] = &bridge_files[i].file.attr;
}

} // namespace

void
bridge_sysfs_add_bridge(net_device *dev)
{
	static const char who[] = "br_sysfs_addbr";
	bridge_device *br = netdev_bridge(dev);
	kobject *kobj = &dev->dev.kobj;
	fill_bridge_attrs();
	if (sysfs_create_group(kobj, &bridge_group)) {
		printk(KERN_INFO "%s: can't create group %s/%s\n", who, dev->name, "bridge");
		return;
	}
	if (sysfs_create_bin_file(kobj, &brforward_file)) {
		printk(KERN_INFO "%s: can't create attribute file %s/%s\n", who, dev->name,
		       brforward_file.attr.name);
		sysfs_remove_group(kobj, &bridge_group);
		return;
	}
	br->ifobj = kobject_create_and_add("brif", kobj);
	if (!br->ifobj) {
		printk(KERN_INFO "%s: can't add kobject (directory) %s/%s\n", who, dev->name,
		       "brif");
		sysfs_remove_bin_file(kobj, &brforward_file);
		sysfs_remove_group(kobj, &bridge_group);
	}
}

void
bridge_sysfs_del_bridge(net_device *dev)
{
	bridge_device *br = netdev_bridge(dev);
	kobject *kobj = &dev->dev.kobj;
	if (!br->ifobj)
		return;
	kobject_put(br->ifobj);
	br->ifobj = nullptr;
	sysfs_remove_bin_file(kobj, &brforward_file);
	sysfs_remove_group(kobj, &bridge_group);
}

} // namespace kernel
