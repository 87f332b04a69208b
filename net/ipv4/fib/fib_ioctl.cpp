// SIOCADDRT and SIOCDELRT: the old route ioctls, turned into route requests on the main
// table. A device name with a ':' names an address label, whose address becomes the
// preferred source.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/byteorder.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/route.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/sockios.h>

#include "fib_internal.h"

namespace kernel {

namespace {

// Translates the rtentry of the old ioctls into the route_config that the netlink path uses too,
// then adds or removes the route. fib_route_ioctl checks the command and the capability, copies
// the structure in and takes RTNL; rtentry_to_config then fills the request by way of the prefix
// and device helpers. Metrics are written as netlink attributes into a buffer on the caller's
// stack, which the request points to, so that buffer must live until the table call returns.
constexpr int IOCTL_METRICS_BYTES = 3 * nla_total_size(4);

u32
sockaddr_address(const sockaddr &sa)
{
	u32 address;
	memcpy(&address, reinterpret_cast<const sockaddr_in &>(sa).sin_addr, 4);
	return address;
}

int
rtentry_prefix(const rtentry *rt, route_config *cfg)
{
	const u32 dst = sockaddr_address(rt->rt_dst);
	cfg->dst = dst;
	if (rt->rt_flags & RTF_HOST) {
		cfg->dst_len = 32;
		return 0;
	}
	const u32 mask = sockaddr_address(rt->rt_genmask);
	if (rt->rt_genmask.sa_family == AF_INET) {
		const u32 host_mask = be32_to_cpu(mask);
		const int len = host_mask ? __builtin_clz(~host_mask) : 0;
		const u32 contiguous = len ? ~0u << (32 - len) : 0;
		if ((dst & ~mask) || host_mask != contiguous)
			return -EINVAL;
		cfg->dst_len = u8(len);
		return 0;
	}
	// A genmask without a family is accepted only as the default route, with both mask and
	// destination zero.
	if (rt->rt_genmask.sa_family == AF_UNSPEC && mask == 0) {
		if (dst)
			return -EINVAL;
		cfg->dst_len = 0;
		return 0;
	}
	return -EAFNOSUPPORT;
}

// The interface, and for "name:label" the label's address as preferred source.
int
rtentry_device(net_namespace *net, const rtentry *rt, route_config *cfg)
{
	char name[IFNAMSIZ] = {};
	if (strncpy_from_user(name, user_ptr<const char>(rt->rt_dev), IFNAMSIZ - 1) < 0)
		return -EFAULT;
	name[IFNAMSIZ - 1] = '\0';
	char *colon = strchr(name, ':');
	// The name is cut at the colon to find the device, then made whole again because address
	// labels include the suffix: \"eth0:1\" looks up eth0 and then compares labels with
	// \"eth0:1\".
	if (colon)
		*colon = '\0';
	net_device *dev = __dev_get_by_name(net, name);
	if (!dev)
		return -ENODEV;
	cfg->oif = dev->ifindex;
	if (!colon)
		return 0;
	in_device *idev = __in_dev_get_rtnl(dev);
	if (!idev)
		return -ENODEV;
	*colon = ':';
	for (in_address *ifa = idev->ifa_list; ifa; ifa = ifa->ifa_next) {
		if (!strcmp(ifa->ifa_label, name)) {
			cfg->prefsrc = ifa->ifa_local;
			return 0;
		}
	}
	return -ENODEV;
}

// Appends one attribute, 4 bytes of header and 4 of value, and moves the caller's pointer on by 8.
void
put_metric(u8 *&p, u16 type, u32 value)
{
	netlink_attr attr = {u16(nla_attr_size(4)), type};
	memcpy(p, &attr, sizeof(attr));
	memcpy(p + NLA_HDRLEN, &value, 4);
	p += nla_total_size(4);
}

int
rtentry_to_config(net_namespace *net, unsigned cmd, const rtentry *rt, route_config *cfg,
		  u8 *metrics)
{
	*cfg = {};
	cfg->net = net;
	cfg->table = RT_TABLE_MAIN;
	if (rt->rt_dst.sa_family != AF_INET)
		return -EAFNOSUPPORT;
	if (int err = rtentry_prefix(rt, cfg))
		return err;
	if (cmd == SIOCADDRT) {
		cfg->nlflags = NLM_F_CREATE;
		cfg->protocol = RTPROT_BOOT;
	}
	// The ioctl's metric is one higher than the priority: 1 becomes 0 and 5 becomes 4. Zero means
	// none was given.
	if (rt->rt_metric)
		cfg->priority = u32(rt->rt_metric - 1);
	if (rt->rt_flags & RTF_REJECT) {
		cfg->scope = RT_SCOPE_HOST;
		cfg->type = RTN_UNREACHABLE;
		return 0;
	}
	// Nowhere marks the scope as undecided. A unicast gateway makes it universe; otherwise an add
	// falls back to link below, while a delete keeps nowhere.
	cfg->scope = RT_SCOPE_NOWHERE;
	cfg->type = RTN_UNICAST;
	if (rt->rt_dev) {
		if (int err = rtentry_device(net, rt, cfg))
			return err;
	}
	const u32 gateway = sockaddr_address(rt->rt_gateway);
	if (rt->rt_gateway.sa_family == AF_INET && gateway) {
		cfg->gateway = gateway;
		if ((rt->rt_flags & RTF_GATEWAY) && inet_addr_type(net, gateway) == RTN_UNICAST)
			cfg->scope = RT_SCOPE_UNIVERSE;
	}
	if (cmd == SIOCDELRT)
		return 0;
	if ((rt->rt_flags & RTF_GATEWAY) && !cfg->gateway)
		return -EINVAL;
	if (cfg->scope == RT_SCOPE_NOWHERE)
		cfg->scope = RT_SCOPE_LINK;
	if (rt->rt_flags & (RTF_MTU | RTF_WINDOW | RTF_IRTT)) {
		u8 *p = metrics;
		// The MTU is passed on as an advertised segment size: 1500 gives 1460.
		if (rt->rt_flags & RTF_MTU)
			put_metric(p, RTAX_ADVMSS, rt->rt_mtu - 40);
		if (rt->rt_flags & RTF_WINDOW)
			put_metric(p, RTAX_WINDOW, rt->rt_window);
		if (rt->rt_flags & RTF_IRTT)
			put_metric(p, RTAX_RTT, u32(rt->rt_irtt) << 3);
		cfg->metrics = metrics;
		cfg->metrics_len = int(p - metrics);
	}
	return 0;
}

} // namespace

int
fib_route_ioctl(net_namespace *net, unsigned cmd, uintptr_t user_arg)
{
	const user_ptr<const void> arg{user_arg};
	if (cmd != SIOCADDRT && cmd != SIOCDELRT)
		return -EINVAL;
	if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	rtentry rt;
	if (copy_from_user(&rt, arg, sizeof(rt)))
		return -EFAULT;
	// The metrics block is small enough for the stack: three attributes at most.
	alignas(4) u8 metrics[IOCTL_METRICS_BYTES];
	route_config cfg;
	// Taken before the conversion, because the device and address list lookups in it rely on RTNL,
	// and held until the table has been changed.
	rtnl_guard guard;
	int err = rtentry_to_config(net, cmd, &rt, &cfg, metrics);
	if (!err) {
		if (cmd == SIOCDELRT) {
			fib_table *table = fib_table_find(net, RT_TABLE_UNSPEC);
			err = table ? fib_table_remove_route(table, &cfg) : -ESRCH;
		} else {
			fib_table *table = fib_table_create(net, RT_TABLE_UNSPEC);
			err = table ? fib_table_add_route(table, &cfg) : -ENOBUFS;
		}
	}
	return err;
}

} // namespace kernel
