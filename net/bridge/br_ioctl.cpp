// The bridge's ioctls: creating and deleting bridges through any socket, adding and
// removing ports through the bridge device, and the legacy command block with its bridge,
// port and FDB records.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/if_bridge.h>
#include <uapi/net/sockios.h>

#include "br_private.h"

namespace kernel {

namespace {

// Two entry points dispatch here: bridge_socket_ioctl for requests not tied to a device, and
// bridge_ndo_ioctl for one bridge, run under RTNL. Each has a legacy form whose argument is an
// array of 32-bit words, the first choosing the command and the rest holding values or user
// addresses. Commands that change something test CAP_NET_ADMIN before they act; the queries do
// not. Queries gather their answer in kernel memory and copy it out after leaving any lock or RCU
// section taken here, because that copy may sleep.
u64
id_word(const bridge_id &id)
{
	u64 v;
	memcpy(&v, &id, sizeof v);
	return v;
}

int
get_bridge_ifindices(net_namespace *net, int *indices, int num)
{
	int i = 0;
	net_device *dev;
	rcu_read_lock();
	for_each_netdev(net, dev) {
		// Stops when the caller's array is full; with num 0 nothing is written and the result is
		// 0.
		if (i >= num)
			break;
		if (dev->priv_flags & IFF_EBRIDGE)
			indices[i++] = dev->ifindex;
	}
	rcu_read_unlock();
	return i;
}

// Serves both the legacy commands and SIOCBRADDIF/SIOCBRDELIF, so the capability test sits here
// and legacy_needs_admin leaves these two commands out. The lookup takes no reference on the
// device; RTNL keeps it in place until attach or detach is done.
int
add_del_if(bridge_device *br, int ifindex, bool add) REQUIRES(rtnl_mutex)
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	net_device *dev = __dev_get_by_index(dev_net(br->dev), ifindex);
	if (!dev)
		return -EINVAL;
	return add ? bridge_port_attach(br, dev) : bridge_port_detach(br, dev);
}

int
get_bridge_info(bridge_device *br, user_ptr<void> to)
{
	// Zeroed so that a member not assigned below reaches user space as 0 and not as old stack
	// contents.
	__bridge_info b{};
	{
		// One hold of the lock makes the values belong together. The scope closes before
		// copy_to_user, which may fault and sleep and so must not run under a spinlock.
		spin_bh_guard guard(&br->lock);
		b.designated_root = id_word(br->designated_root);
		b.bridge_id = id_word(br->bridge_id);
		b.root_path_cost = br->root_path_cost;
		b.max_age = static_cast<u32>(br->max_age);
		b.hello_time = static_cast<u32>(br->hello_time);
		b.forward_delay = static_cast<u32>(br->forward_delay);
		b.bridge_max_age = static_cast<u32>(br->bridge_max_age);
		b.bridge_hello_time = static_cast<u32>(br->bridge_hello_time);
		b.bridge_forward_delay = static_cast<u32>(br->bridge_forward_delay);
		b.topology_change = br->topology_change;
		b.topology_change_detected = br->topology_change_detected;
		b.root_port = static_cast<u8>(br->root_port);
		b.stp_enabled = br->stp_enabled != BR_NO_STP;
		b.ageing_time = static_cast<u32>(br->ageing_time);
		b.hello_timer_value = static_cast<u32>(bridge_stp_timer_remaining(&br->hello_timer));
		b.tcn_timer_value = static_cast<u32>(bridge_stp_timer_remaining(&br->tcn_timer));
		b.topology_change_timer_value =
			static_cast<u32>(bridge_stp_timer_remaining(&br->topology_change_timer));
		b.gc_timer_value = static_cast<u32>(bridge_stp_timer_remaining(&br->gc_timer));
	}
	return copy_to_user(to, &b, sizeof b) ? -EFAULT : 0;
}

// Fills an array indexed by port number and returns its length, not the number of ports. With num
// 4 and ports 1 and 3, the user gets {0, ifindex of 1, 0, ifindex of 3} and the result is 4. The
// list is walked without the bridge lock, relying on the RTNL held by bridge_legacy_ioctl.
int
get_port_list(bridge_device *br, user_ptr<void> to, long num)
{
	if (num < 0)
		return -EINVAL;
	if (num == 0)
		num = 256;
	if (num > static_cast<long>(BR_MAX_PORTS))
		num = BR_MAX_PORTS;
	auto *indices = static_cast<int *>(kzalloc(static_cast<size_t>(num) * sizeof(int),
						   GFP_KERNEL));
	if (!indices)
		return -ENOMEM;
	bridge_port *p;
	list_for_each_entry(p, &br->port_list, list)
		if (p->port_no < num)
			indices[p->port_no] = p->dev->ifindex;
	const int err = copy_to_user(to, indices, static_cast<size_t>(num) * sizeof(int)) ? -EFAULT
											  : 0;
	kfree(indices);
	return err ? err : static_cast<int>(num);
}

int
get_port_info(bridge_device *br, user_ptr<void> to, unsigned long port_no)
{
	__port_info pi{};
	{
		spin_bh_guard guard(&br->lock);
		const bridge_port *p = bridge_port_by_number(br, static_cast<u16>(port_no));
		// The guard drops the lock on this return too, and nothing is copied out.
		if (!p)
			return -EINVAL;
		bridge_port_of(br, p);
		pi.designated_root = id_word(p->designated_root);
		pi.designated_bridge = id_word(p->designated_bridge);
		pi.port_id = p->port_id;
		pi.designated_port = p->designated_port;
		pi.path_cost = p->path_cost;
		pi.designated_cost = p->designated_cost;
		pi.state = p->state;
		pi.top_change_ack = p->topology_change_ack;
		pi.config_pending = p->config_pending;
		pi.message_age_timer_value =
			static_cast<u32>(bridge_stp_timer_remaining(&p->message_age_timer));
		pi.forward_delay_timer_value =
			static_cast<u32>(bridge_stp_timer_remaining(&p->forward_delay_timer));
		pi.hold_timer_value = static_cast<u32>(bridge_stp_timer_remaining(&p->hold_timer));
	}
	return copy_to_user(to, &pi, sizeof pi) ? -EFAULT : 0;
}

int
get_fdb_entries(bridge_device *br, user_ptr<void> to, unsigned long maxnum, unsigned long skip)
{
	// Bounds the kernel allocation: a request for 1000 entries gets at most 256 in one call.
	if (maxnum > 256)
		maxnum = 256;
	void *buf = kzalloc(maxnum * sizeof(__fdb_entry), GFP_KERNEL);
	// A zero-sized request may legitimately have no buffer, so null is a failure only when entries
	// were asked for.
	if (!buf && maxnum)
		return -ENOMEM;
	const int num = bridge_fdb_fill_legacy(br, buf, maxnum, skip);
	// The result is the entry count, or the negative error from the fill; only a positive count
	// has anything to copy.
	int err = num;
	if (num > 0 && copy_to_user(to, buf, static_cast<size_t>(num) * sizeof(__fdb_entry)))
		err = -EFAULT;
	kfree(buf);
	return err;
}

// Unlisted commands pass without a check, so a new command that changes state must be added here
// or test the capability itself, as add_del_if does.
bool
legacy_needs_admin(unsigned long cmd)
{
	switch (cmd) {
	case BRCTL_SET_BRIDGE_FORWARD_DELAY:
	case BRCTL_SET_BRIDGE_HELLO_TIME:
	case BRCTL_SET_BRIDGE_MAX_AGE:
	case BRCTL_SET_AGEING_TIME:
	case BRCTL_SET_BRIDGE_STP_STATE:
	case BRCTL_SET_BRIDGE_PRIORITY:
	case BRCTL_SET_PORT_PRIORITY:
	case BRCTL_SET_PATH_COST:
		return true;
	default:
		return false;
	}
}

// A port setting under the bridge lock; a missing port number is -EINVAL.
int
port_setting(bridge_device *br, unsigned long port_no, unsigned long value,
	     int (*set)(bridge_port *p, unsigned long value))
{
	spin_bh_guard guard(&br->lock);
	bridge_port *p = bridge_port_by_number(br, static_cast<u16>(port_no));
	// The setter runs with the bridge lock held and softirqs off, so it must neither sleep nor
	// take that lock again. port_apply calls the same setters under the same lock.
	return p ? set(p, value) : -EINVAL;
}

int
bridge_legacy_ioctl(net_device *dev, ifreq *rq) REQUIRES(rtnl_mutex)
{
	bridge_device *br = netdev_bridge(dev);
	u32 args[4];
	if (copy_from_user(args, user_ptr<const void>(rq->ifr_data), sizeof args))
		return -EFAULT;
	if (legacy_needs_admin(args[0]) && !capable(CAP_NET_ADMIN))
		return -EPERM;
	// Only the queries use this as an address; for the setters args[1] is a plain value or a port
	// number, read directly.
	const user_ptr<void> buf(args[1]);
	switch (args[0]) {
	case BRCTL_ADD_IF:
	case BRCTL_DEL_IF:
		return add_del_if(br, static_cast<int>(args[1]), args[0] == BRCTL_ADD_IF);
	case BRCTL_GET_BRIDGE_INFO:
		return get_bridge_info(br, buf);
	case BRCTL_GET_PORT_LIST:
		// The signed cast keeps negative counts negative: 0xFFFFFFFF becomes -1 and is refused
		// with -EINVAL, where a 64-bit long would otherwise hold 4294967295 and be clamped to
		// BR_MAX_PORTS.
		return get_port_list(br, buf, static_cast<s32>(args[2]));
	case BRCTL_SET_BRIDGE_FORWARD_DELAY:
		return bridge_stp_set_forward_delay(br, args[1]);
	case BRCTL_SET_BRIDGE_HELLO_TIME:
		return bridge_stp_set_hello_time(br, args[1]);
	case BRCTL_SET_BRIDGE_MAX_AGE:
		return bridge_stp_set_max_age(br, args[1]);
	case BRCTL_SET_AGEING_TIME:
		if (args[1] > BR_MAX_AGEING)
			return -EINVAL;
		bridge_fdb_set_ageing_time(br, args[1]);
		return 0;
	case BRCTL_GET_PORT_INFO:
		return get_port_info(br, buf, args[2]);
	case BRCTL_SET_BRIDGE_STP_STATE:
		bridge_stp_set_mode(br, args[1]);
		return 0;
	case BRCTL_SET_BRIDGE_PRIORITY:
		bridge_stp_set_priority(br, static_cast<u16>(args[1]));
		return 0;
	case BRCTL_SET_PORT_PRIORITY:
		return port_setting(br, args[1], args[2], bridge_stp_set_port_priority);
	case BRCTL_SET_PATH_COST:
		return port_setting(br, args[1], args[2], bridge_stp_set_path_cost);
	case BRCTL_GET_FDB_ENTRIES:
		return get_fdb_entries(br, buf, args[2], args[3]);
	default:
		return -EOPNOTSUPP;
	}
}

int
legacy_socket_ioctl(net_namespace *net, user_ptr<void> uarg)
{
	u32 args[3];
	if (copy_from_user(args, uarg, sizeof args))
		return -EFAULT;
	switch (args[0]) {
	case BRCTL_GET_VERSION:
		return 1;
	case BRCTL_GET_BRIDGES: {
		// Checked before the multiplication and the cast to int, so both work on at most 2047.
		if (args[2] >= 2048)
			return -ENOMEM;
		// The extra byte keeps the size above zero when no slots are asked for, so a null result
		// always means that memory ran out.
		auto *indices = static_cast<int *>(kzalloc(args[2] * sizeof(int) + 1, GFP_KERNEL));
		if (!indices)
			return -ENOMEM;
		const int n = get_bridge_ifindices(net, indices, static_cast<int>(args[2]));
		const bool fault = copy_to_user(user_ptr<void>(args[1]), indices,
						static_cast<size_t>(n) * sizeof(int));
		kfree(indices);
		return fault ? -EFAULT : n;
	}
	case BRCTL_ADD_BRIDGE:
	case BRCTL_DEL_BRIDGE: {
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		char name[IFNAMSIZ];
		if (copy_from_user(name, user_ptr<const void>(args[1]), IFNAMSIZ))
			return -EFAULT;
		// The user's bytes need not be terminated; a name filling all IFNAMSIZ bytes loses its
		// last one.
		name[IFNAMSIZ - 1] = 0;
		return args[0] == BRCTL_ADD_BRIDGE ? bridge_create(net, name)
						   : bridge_delete_by_name(net, name);
	}
	default:
		return -EOPNOTSUPP;
	}
}

} // namespace

// Both legacy numbers lead to the same handler, since the first argument word, not the ioctl
// number, tells a query from a change.
int
bridge_socket_ioctl(net_namespace *net, unsigned cmd, user_ptr<void> uarg)
{
	switch (cmd) {
	case SIOCGIFBR:
	case SIOCSIFBR:
		return legacy_socket_ioctl(net, uarg);
	case SIOCBRADDBR:
	case SIOCBRDELBR: {
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		char name[IFNAMSIZ];
		if (copy_from_user(name, uarg, IFNAMSIZ))
			return -EFAULT;
		name[IFNAMSIZ - 1] = 0;
		return cmd == SIOCBRADDBR ? bridge_create(net, name) : bridge_delete_by_name(net, name);
	}
	default:
		return -EOPNOTSUPP;
	}
}

int
bridge_ndo_ioctl(net_device *dev, ifreq *rq, int cmd) REQUIRES(rtnl_mutex)
{
	bridge_device *br = netdev_bridge(dev);
	switch (cmd) {
	case SIOCDEVPRIVATE:
		return bridge_legacy_ioctl(dev, rq);
	case SIOCBRADDIF:
	case SIOCBRDELIF:
		// Here the port's interface index comes in the request itself, not through a user pointer
		// as in the legacy form.
		return add_del_if(br, rq->ifr_ivalue, cmd == SIOCBRADDIF);
	default:
		return -EOPNOTSUPP;
	}
}

} // namespace kernel
