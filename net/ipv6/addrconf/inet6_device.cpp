// The inet6_device record's references and its final release, and the address notifier
// chain. A record whose last reference goes while it is still alive means a reference was
// dropped twice somewhere: it is kept (a leak is safer than a use after free) and the
// warning's backtrace points at the culprit.
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/notifier.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>

#include "addrconf_internal.h"

namespace kernel {

namespace {

atomic_notifier_head inet6addr_chain = ATOMIC_NOTIFIER_INIT(inet6addr_chain);

void
in6_dev_rcu_free(rcu_head *head)
{
	kfree(container_of(head, inet6_device, rcu));
}

} // namespace

void
in6_dev_finish_destroy(inet6_device *idev)
{
	if (!list_empty(&idev->addr_list) || idev->mc_list || timer_pending(&idev->rs_timer))
		warn_slowpath_fmt(__FILE__, __LINE__, "inet6_device %p released while in use\n",
				  idev);
	net_device *dev = idev->dev;
	if (!idev->dead) {
		printk(KERN_WARNING "Freeing alive inet6 device %p\n", idev);
		warn_slowpath_null(__FILE__, __LINE__);
		return;
	}
	dev_ref_put(dev);
	call_rcu(&idev->rcu, in6_dev_rcu_free);
}

inet6_device *
in6_dev_get(const net_device *dev)
{
	if (!dev)
		return nullptr;
	rcu_read_lock();
	inet6_device *idev = __in6_dev_get(dev);
	if (idev)
		in6_dev_hold(idev);
	rcu_read_unlock();
	return idev;
}

int
ipv6_devconf_all_forwarding(const net_namespace *net)
{
	return net->ipv6.devconf_all ? net->ipv6.devconf_all->forwarding : 0;
}

int
register_inet6addr_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&inet6addr_chain, nb);
}

int
unregister_inet6addr_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&inet6addr_chain, nb);
}

int
inet6addr_notifier_call_chain(unsigned long event, void *data)
{
	return atomic_notifier_call_chain(&inet6addr_chain, event, data);
}

} // namespace kernel
