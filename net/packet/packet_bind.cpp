// Where a packet socket listens: its protocol hook in the receive dispatch (the tap list
// for ETH_P_ALL, the per-type table otherwise), binding to a device and a protocol, and
// the device events that unhook a socket when its device goes down, hook it again when
// the device comes up, and leave it bound to nothing (index -1) when the device goes away.
//
// The hook holds the bound device's reference and, while attached, a reference on the
// sock. Bind and the hook changes run under the sock's owner lock; the device events run
// under RTNL and walk the namespace's list under its sklist_lock.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/notifier.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/net/if.h>

#include "packet_internal.h"

namespace kernel {

void
packet_hook_attach(struct sock *sk)
{
	packet_sock *po = pkt_sk(sk);
	if (po->fanout)
		packet_fanout_hook_attach(sk);
	else
		dev_add_pack(&po->prot_hook);
	sock_hold(sk);
	po->running = 1;
}

void
packet_hook_detach(struct sock *sk, bool wait)
{
	packet_sock *po = pkt_sk(sk);
	po->running = 0;
	if (po->fanout)
		packet_fanout_hook_detach(sk);
	else
		__dev_remove_pack(&po->prot_hook);
	sock_put(sk);
	if (wait)
		synchronize_net();
}

net_device *
packet_cached_dev_hold(packet_sock *po)
{
	rcu_read_lock();
	net_device *dev = po->cached_dev;
	if (dev)
		dev_ref_get(dev);
	rcu_read_unlock();
	return dev;
}

namespace {

// The sock error of a socket whose device is down, reported to its owner.
void
packet_report_netdown(struct sock *sk)
{
	sk->err = ENETDOWN;
	if (!sock_flag(sk, SOCK_DEAD))
		sk->error_report(sk);
}

// Binds to the device of that name or index (none: every device) and the protocol.
int
packet_bind_device(struct sock *sk, const char *name, int ifindex, u16 protocol)
{
	packet_sock *po = pkt_sk(sk);
	net_device *dev = nullptr;
	int err = 0;

	sock_guard guard(sk);
	rcu_read_lock();
	if (name)
		dev = dev_get_by_name_rcu(&init_net, name);
	else if (ifindex)
		dev = dev_get_by_index_rcu(&init_net, ifindex);
	if (dev)
		dev_ref_get(dev);
	rcu_read_unlock();
	if ((name || ifindex) && !dev) {
		err = -ENODEV;
		goto out;
	}

	{
		const bool need_rehook = po->prot_hook.type != protocol || po->prot_hook.dev != dev;
		if (!need_rehook) {
			// The hook keeps its own reference on the device.
			if (dev)
				dev_ref_put(dev);
			goto out;
		}
		bool unlisted = false;
		if (po->running) {
			packet_hook_detach(sk, true);
			if (dev) {
				rcu_read_lock();
				unlisted = dev_get_by_index_rcu(&init_net, dev->ifindex) != dev;
				rcu_read_unlock();
			}
		}
		net_device *previous = po->prot_hook.dev;
		po->num = protocol;
		po->prot_hook.type = protocol;
		if (unlisted) {
			dev_ref_put(dev);
			po->prot_hook.dev = nullptr;
			po->ifindex = -1;
			po->cached_dev = nullptr;
		} else {
			po->prot_hook.dev = dev;
			po->ifindex = dev ? dev->ifindex : 0;
			po->cached_dev = dev;
		}
		if (previous)
			dev_ref_put(previous);

		if (protocol) {
			if (unlisted || (dev && !(dev->flags & IFF_UP)))
				packet_report_netdown(sk);
			else if (!po->running)
				packet_hook_attach(sk);
		}
	}
out:
	return err;
}

} // namespace

int
packet_bind(socket *sock, sockaddr *uaddr, int addr_len)
{
	auto *sll = reinterpret_cast<const sockaddr_ll *>(uaddr);
	if (addr_len < int(sizeof(sockaddr_ll)) || sll->sll_family != AF_PACKET)
		return -EINVAL;
	packet_sock *po = pkt_sk(sock->sk);
	return packet_bind_device(sock->sk, nullptr, sll->sll_ifindex,
				  sll->sll_protocol ? sll->sll_protocol : po->num);
}

int
packet_bind_spkt(socket *sock, sockaddr *uaddr, int addr_len)
{
	if (addr_len != int(sizeof(sockaddr)))
		return -EINVAL;
	char name[sizeof uaddr->sa_data + 1];
	memcpy(name, uaddr->sa_data, sizeof uaddr->sa_data);
	name[sizeof uaddr->sa_data] = 0;
	return packet_bind_device(sock->sk, name, 0, pkt_sk(sock->sk)->num);
}

namespace {

struct device_event {
	unsigned long event;
	net_device *dev;
};

void
packet_sock_device_event(struct sock *sk, void *arg) REQUIRES(rtnl_mutex)
{
	const auto *ev = static_cast<const device_event *>(arg);
	packet_sock *po = pkt_sk(sk);
	net_device *dev = ev->dev;
	switch (ev->event) {
	case NETDEV_UNREGISTER:
		packet_members_device_gone(po, dev);
		[[fallthrough]];
	case NETDEV_DOWN:
		if (dev->ifindex == po->ifindex) {
			if (po->running) {
				packet_hook_detach(sk, false);
				packet_report_netdown(sk);
			}
			if (ev->event == NETDEV_UNREGISTER) {
				po->cached_dev = nullptr;
				po->ifindex = -1;
				if (po->prot_hook.dev)
					dev_ref_put(po->prot_hook.dev);
				po->prot_hook.dev = nullptr;
			}
		}
		break;
	case NETDEV_UP:
		if (dev->ifindex == po->ifindex && po->num && !po->running)
			packet_hook_attach(sk);
		break;
	}
}

int
packet_device_event(notifier_block *, unsigned long event, void *ptr)
{
	device_event ev = {event, netdev_notifier_info_to_dev(ptr)};
	if (event == NETDEV_UNREGISTER || event == NETDEV_DOWN || event == NETDEV_UP)
		packet_sklist_for_each(dev_net(ev.dev), packet_sock_device_event, &ev);
	return NOTIFY_DONE;
}

notifier_block packet_netdev_notifier = {
	.notifier_call = packet_device_event,
	.next = nullptr,
	.priority = 0,
};

} // namespace

__init int
packet_notifier_register()
{
	return register_netdevice_notifier(&packet_netdev_notifier);
}

} // namespace kernel
