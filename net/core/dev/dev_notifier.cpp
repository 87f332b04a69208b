// The two event chains of the device layer. The network-device chain is a raw chain
// serialised by RTNL: a listener that joins late is told of every device that exists as
// if it had been there (register, then up for devices that are up), and one that leaves
// is told they all went away. The network-event chain (neighbour updates, redirects) is
// atomic, for callers in softirq context.
#include <kernel/errno.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/notifier.h>

namespace kernel {

namespace {

raw_notifier_head netdev_chain = RAW_NOTIFIER_INIT(netdev_chain);
atomic_notifier_head netevent_notif_chain = ATOMIC_NOTIFIER_INIT(netevent_notif_chain);

int
call_one(notifier_block *nb, unsigned long event, net_device *dev)
{
	netdev_notifier_info info = {dev};
	return nb->notifier_call(nb, event, &info);
}

// What a listener that is leaving, or whose replay failed, must hear of one device.
void
replay_gone(notifier_block *nb, net_device *dev)
{
	if (dev->flags & IFF_UP) {
		call_one(nb, NETDEV_GOING_DOWN, dev);
		call_one(nb, NETDEV_DOWN, dev);
	}
	call_one(nb, NETDEV_UNREGISTER, dev);
}

// Tells nb of every device up to (not including) last, in list order, that they are gone.
void
replay_gone_until(notifier_block *nb, net_device *last)
{
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		if (dev == last)
			return;
		replay_gone(nb, dev);
	}
}

} // namespace

int
notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

int
notifier_from_errno(int err)
{
	return err ? NOTIFY_STOP_MASK | (NOTIFY_OK - err) : NOTIFY_OK;
}

int
register_netdevice_notifier(notifier_block *nb)
{
	rtnl_guard guard;
	int err = raw_notifier_chain_register(&netdev_chain, nb);
	if (err || dev_boot_phase)
		return err;
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		err = notifier_to_errno(call_one(nb, NETDEV_REGISTER, dev));
		if (err) {
			replay_gone_until(nb, dev);
			(void)raw_notifier_chain_unregister(&netdev_chain, nb);
			return err;
		}
		if (dev->flags & IFF_UP)
			call_one(nb, NETDEV_UP, dev);
	}
	return 0;
}

int
unregister_netdevice_notifier(notifier_block *nb)
{
	rtnl_guard guard;
	const int err = raw_notifier_chain_unregister(&netdev_chain, nb);
	if (!err) {
		net_device *dev;
		for_each_netdev(&init_net, dev)
			replay_gone(nb, dev);
	}
	return err;
}

int
netdev_notifier_call(unsigned long event, net_device *dev, netdev_notifier_info *info)
{
	ASSERT_RTNL();
	info->dev = dev;
	return raw_notifier_call_chain(&netdev_chain, event, info);
}

int
call_netdevice_notifiers(unsigned long event, net_device *dev)
{
	netdev_notifier_info info;
	return netdev_notifier_call(event, dev, &info);
}

void
netdev_features_change(net_device *dev)
{
	call_netdevice_notifiers(NETDEV_FEAT_CHANGE, dev);
}

void
netdev_notify_peers(net_device *dev)
{
	rtnl_guard guard;
	call_netdevice_notifiers(NETDEV_NOTIFY_PEERS, dev);
}

int
register_netevent_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&netevent_notif_chain, nb);
}

int
unregister_netevent_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&netevent_notif_chain, nb);
}

int
call_netevent_notifiers(unsigned long event, void *ptr)
{
	return atomic_notifier_call_chain(&netevent_notif_chain, event, ptr);
}

} // namespace kernel
