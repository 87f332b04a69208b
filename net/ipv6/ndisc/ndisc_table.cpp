// The IPv6 neighbour table: its defaults and hash, the constructor that chooses an entry's
// state and output by device and address, the solicitation of unresolved entries, the
// multicast mapping, the device events and the start of it all with its control socket.
#include <kernel/errno.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/sockaddr.h>
#include <uapi/netlink/rtnetlink.h>

#include "ndisc_internal.h"

namespace kernel {

namespace {

// Supplies the callbacks that make the generic neighbour code work for IPv6, and sets up and tears
// down what they need. An entry gets its state, operations and output function in
// ndisc_neigh_construct; unresolved ones are later probed by ndisc_table_solicit, which sends
// through the namespace's control socket. Proxy entries join and leave multicast groups, and
// device events flush entries and may announce addresses. ndisc_subsystem_init must run before the
// notifier is registered, since the event handler works on ndisc_table.
u32
ndisc_key_hash(const void *key, const net_device *dev, const u32 random[4])
{
	u32 k[4];
	__builtin_memcpy(k, key, sizeof(k));
	const u32 d = static_cast<u32>(reinterpret_cast<uintptr_t>(dev));
	return (k[0] ^ d) * random[0] + k[1] * random[1] + k[2] * random[2] + k[3] * random[3];
}

// Picks the kind of probe by how many were made. With ucast_solicit 3 and app_solicit 1, probes 0
// to 2 go straight to the target, probe 3 is left to user space, and from 4 on the solicited-node
// group is asked.
void
ndisc_table_solicit(neighbour *n, sk_buff *skb)
{
	in6_addr target;
	memcpy(&target, n->key, sizeof(target));
	net_device *dev = n->dev;
	in6_addr saddr;
	const in6_addr *src = nullptr;
	// The waiting packet's source is used if the packet has a network header (0xffff marks none)
	// and the address belongs to this device. Otherwise src stays null and ndisc_ns_send picks a
	// link-local address.
	if (skb && skb->l3_off != 0xffff) {
		memcpy(&saddr, &ipv6_hdr(skb)->saddr, sizeof(saddr));
		if (ipv6_chk_addr(dev_net(dev), &saddr, dev, 1))
			src = &saddr;
	}
	const int probes = atomic_read(&n->probes) - n->parms->ucast_solicit;
	if (probes < 0) {
		ndisc_ns_send(dev, n, &target, &target, src);
	} else if (probes - n->parms->app_solicit < 0) {
		neigh_app_ns(n);
	} else {
		in6_addr mcaddr;
		addrconf_solicited_node(&target, &mcaddr);
		ndisc_ns_send(dev, nullptr, &target, &mcaddr, src);
	}
}

void
ndisc_table_error_report(neighbour *, sk_buff *skb)
{
	// The route hears of the failure before the packet is freed, because link_failure still reads
	// it. This function owns skb and frees it in either case.
	if (dst *route = skb_dst(skb); route && route->ops && route->ops->link_failure)
		route->ops->link_failure(skb);
	kfree_skb(skb);
}

// For devices without link-layer headers: nothing to resolve, so no solicitation and no error
// report.
const neigh_operations ndisc_ops_direct = {
	.family = AF_INET6,
	.solicit = nullptr,
	.error_report = nullptr,
	.output = neigh_direct_output,
	.connected_output = neigh_direct_output,
};

// For devices that can cache headers: both outputs are neigh_resolve_output, so the entry's state
// makes no difference to the function used.
const neigh_operations ndisc_ops_cached = {
	.family = AF_INET6,
	.solicit = ndisc_table_solicit,
	.error_report = ndisc_table_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_resolve_output,
};

// Without a header cache, a connected entry can use the shorter neigh_connected_output.
const neigh_operations ndisc_ops_generic = {
	.family = AF_INET6,
	.solicit = ndisc_table_solicit,
	.error_report = ndisc_table_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

// Fails with -EINVAL if the device has no IPv6 state. The reference on that state is held only
// while the entry is set up, so each later return must drop it.
int
ndisc_neigh_construct(neighbour *n)
{
	net_device *dev = n->dev;
	in6_addr addr;
	memcpy(&addr, n->key, sizeof(addr));
	inet6_device *idev = in6_dev_get(dev);
	if (!idev)
		return -EINVAL;
	if (idev->nd_parms) {
		neigh_parms *old = n->parms;
		n->parms = idev->nd_parms;
		// The new reference is taken before the old one is dropped, so the block survives even if
		// both are the same.
		atomic_inc(&n->parms->refs);
		neigh_parms_put(old);
	}
	const bool multicast = ipv6_addr_is_multicast(&addr);
	n->type = multicast ? RTN_MULTICAST : RTN_UNICAST;
	if (!dev->header_ops) {
		n->state = NUD_NOARP;
		n->ops = &ndisc_ops_direct;
		n->output = neigh_direct_output;
		in6_dev_put(idev);
		return 0;
	}
	if (multicast) {
		// NUD_NOARP entries are never probed; their link-layer address has to be complete here. It
		// comes from the group mapping, the device's own address, or, for point-to-point links,
		// the device's broadcast field.
		n->state = NUD_NOARP;
		(void)ndisc_mc_map(&addr, n->link_addr, dev, 1);
	} else if (dev->flags & (IFF_NOARP | IFF_LOOPBACK)) {
		n->state = NUD_NOARP;
		memcpy(n->link_addr, dev->dev_addr, dev->addr_len);
		if (dev->flags & IFF_LOOPBACK)
			n->type = RTN_LOCAL;
	} else if (dev->flags & IFF_POINTOPOINT) {
		n->state = NUD_NOARP;
		memcpy(n->link_addr, dev->broadcast, dev->addr_len);
	}
	n->ops = dev->header_ops->cache ? &ndisc_ops_cached : &ndisc_ops_generic;
	// NUD_NOARP counts as valid, so the entries fixed above start with the connected output; an
	// ordinary unicast entry starts unresolved and goes through ops->output.
	n->output = (n->state & NUD_VALID) ? n->ops->connected_output : n->ops->output;
	in6_dev_put(idev);
	return 0;
}

// Joins the solicited-node group of the proxied address, without which the device would not
// receive solicitations for it. ndisc_proxy_destruct computes the same group from the key to leave
// it again.
int
ndisc_proxy_construct(proxy_neighbour *pn)
{
	in6_addr mcaddr;
	addrconf_solicited_node(reinterpret_cast<const in6_addr *>(pn->key), &mcaddr);
	if (!pn->dev || !__in6_dev_get(pn->dev))
		return -EINVAL;
	return mc6_dev_join(pn->dev, &mcaddr);
}

void
ndisc_proxy_destruct(proxy_neighbour *pn)
{
	in6_addr mcaddr;
	addrconf_solicited_node(reinterpret_cast<const in6_addr *>(pn->key), &mcaddr);
	if (pn->dev)
		(void)mc6_dev_leave(pn->dev, &mcaddr);
}

void
ndisc_proxy_replay(sk_buff *skb) REQUIRES(bh_off)
{
	// The delayed copy carries its packet state: the handler reads it as on arrival.
	ndisc_ns_receive(skb);
	kfree_skb(skb);
}

int
ndisc_device_event(notifier_block *, unsigned long event, void *info)
{
	net_device *dev = netdev_notifier_info_to_dev(info);
	net_namespace *net = dev_net(dev);
	switch (event) {
	case NETDEV_CHANGEADDR: {
		// Entries go first, so that the announcement below follows the flush of what was learnt
		// under the old address.
		neigh_changeaddr(&ndisc_table, dev);
		fib6_collect_garbage(0, net, false);
		const inet6_device *idev = __in6_dev_get(dev);
		if (idev && idev->cnf.ndisc_notify)
			ndisc_unsolicited_na(dev);
		break;
	}
	case NETDEV_DOWN:
		(void)neigh_ifdown(&ndisc_table, dev);
		fib6_collect_garbage(0, net, false);
		break;
	case NETDEV_NOTIFY_PEERS:
		ndisc_unsolicited_na(dev);
		break;
	default:
		break;
	}
	// The result is the same for all events: this handler never vetoes one.
	return NOTIFY_DONE;
}

notifier_block ndisc_device_notifier = {.notifier_call = ndisc_device_event};

// The control socket of a namespace: every message leaves with hop limit 255 and is not
// looped back to the sender's own groups.
int
ndisc_net_init(net_namespace *net)
{
	sock *sk = nullptr;
	const int err = icmp6_control_sock_create(net, &sk);
	if (err) {
		if (net_ratelimit())
			printk(KERN_ERR "ICMPv6: NDISC: Failed to initialize the control socket "
					"(err %d)\n", err);
		return err;
	}
	ipv6_sock_state *np = inet6_sk(sk);
	// ndisc_packet_send reads the hop limit from here. Receivers discard discovery messages with
	// any other value, as 255 shows that no router has forwarded them.
	np->hop_limit = 255;
	np->mc_loop = 0;
	net->ipv6.ndisc_sk = sk;
	return 0;
}

void
ndisc_net_exit(net_namespace *net)
{
	// The check covers a namespace that has no control socket.
	if (sock *sk = net->ipv6.ndisc_sk)
		sock_release(sk->sk_socket);
	net->ipv6.ndisc_sk = nullptr;
}

pernet_ops ndisc_net_ops = {
	.list = {},
	.init = ndisc_net_init,
	.exit = ndisc_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

// key_bytes must stay 16: the hash, the constructor and the proxy callbacks all read the key as a
// whole IPv6 address.
constinit neigh_table ndisc_table = {
	.next = nullptr,
	.family = AF_INET6,
	.entry_bytes = 0,
	.key_bytes = sizeof(in6_addr),
	.hash = ndisc_key_hash,
	.constructor = ndisc_neigh_construct,
	.proxy_constructor = ndisc_proxy_construct,
	.proxy_destructor = ndisc_proxy_destruct,
	.proxy_replay = ndisc_proxy_replay,
	.name = "ndisc_cache",
	.default_parms = neigh_default_parms(0),
	.gc_interval = 30 * HZ,
	.gc_thresh1 = 128,
	.gc_thresh2 = 512,
	.gc_thresh3 = 1024,
};

sock *
ndisc_control_sock(const net_namespace *net)
{
	return net->ipv6.ndisc_sk;
}

// Writes the link-layer form of a group to buf, which must have room for the device's address
// length, up to 20 bytes for InfiniBand. A nonzero dir lets unknown device types fall back to the
// broadcast address; with 0 they give -EINVAL.
int
ndisc_mc_map(const in6_addr *addr, u8 *buf, const net_device *dev, int dir)
{
	switch (dev->type) {
	case ARPHRD_ETHER:
	case ARPHRD_IEEE802:
	case ARPHRD_FDDI:
		buf[0] = 0x33;
		buf[1] = 0x33;
		// Only the last 32 bits of the group survive: ff02::1:ff00:1 becomes 33:33:ff:00:00:01,
		// and groups with equal last words share one address.
		memcpy(buf + 2, &addr->s6_addr32[3], 4);
		return 0;
	case ARPHRD_ARCNET:
		buf[0] = 0;
		return 0;
	case ARPHRD_INFINIBAND: {
		const u8 head[10] = {0, 0xff, 0xff, 0xff, 0xff,
				     u8(0x10 | (dev->broadcast[5] & 0x0f)), 0x60, 0x1b,
				     dev->broadcast[8], dev->broadcast[9]};
		memcpy(buf, head, sizeof(head));
		// Ten bytes built from the device's broadcast address are followed by the low 80 bits of
		// the group, bytes 6 to 15.
		memcpy(buf + 10, addr->s6_addr + 6, 10);
		return 0;
	}
	case ARPHRD_IPGRE: {
		u32 bcast;
		memcpy(&bcast, dev->broadcast, 4);
		// A configured broadcast address wins for every group; otherwise only a v4-mapped address
		// can be mapped, by its last four bytes.
		if (bcast) {
			memcpy(buf, dev->broadcast, 4);
			return 0;
		}
		if (!ipv6_addr_v4mapped(addr))
			return -EINVAL;
		memcpy(buf, &addr->s6_addr32[3], 4);
		return 0;
	}
	default:
		if (!dir)
			return -EINVAL;
		memcpy(buf, dev->broadcast, dev->addr_len);
		return 0;
	}
}

// The control sockets come first, then the table, then its settings files. A failure undoes the
// finished steps in reverse order, as ndisc_subsystem_exit does.
int
ndisc_subsystem_init()
{
	int err = register_pernet_subsys(&ndisc_net_ops);
	if (err)
		return err;
	neigh_table_init(&ndisc_table);
	err = neigh_sysctl_register(nullptr, &ndisc_table.default_parms, ndisc_neigh_sysctl);
	if (err) {
		(void)neigh_table_clear(&ndisc_table);
		unregister_pernet_subsys(&ndisc_net_ops);
	}
	return err;
}

void
ndisc_subsystem_exit()
{
	neigh_sysctl_unregister(&ndisc_table.default_parms);
	(void)neigh_table_clear(&ndisc_table);
	unregister_pernet_subsys(&ndisc_net_ops);
}

int
ndisc_notifier_init()
{
	return register_netdevice_notifier(&ndisc_device_notifier);
}

void
ndisc_notifier_exit()
{
	(void)unregister_netdevice_notifier(&ndisc_device_notifier);
}

} // namespace kernel
