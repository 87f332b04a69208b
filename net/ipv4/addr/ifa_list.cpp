// The address list of a device and the namespace-wide address hash: insertion in primary and
// secondary order, deletion with promotion of the next secondary, lifetimes, and the address
// notifier chain the routing tables listen on.
//
// Every change runs under RTNL; readers (packet paths, source selection) walk the lists and
// the hash under RCU, so the links change with bottom halves off and unlinked addresses are
// freed after a grace period. Each change sends its routing-netlink message before the
// notifier chain runs.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/notifier.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <uapi/netlink/rtnetlink.h>

#include "addr_internal.h"

namespace kernel {

hlist_head ifa_address_hash[ifa_hash_size];

namespace {

blocking_notifier_head inetaddr_chain = BLOCKING_NOTIFIER_INIT(inetaddr_chain);

void
ifa_hash_insert(in_address *ifa)
{
	hlist_add_head(&ifa->hash, &ifa_address_hash[ifa_hash_bucket(ifa->ifa_local)]);
}

void
ifa_rcu_free(rcu_head *head)
{
	in_address *ifa = container_of(head, in_address, rcu);
	if (ifa->ifa_dev)
		in_dev_put(ifa->ifa_dev);
	kfree(ifa);
}

// Unlinks *ifap from the list and the hash.
void
ifa_unlink(in_address **ifap)
{
	in_address *ifa = *ifap;
	bh_guard guard;
	*ifap = ifa->ifa_next;
	hlist_del_init(&ifa->hash);
	dev_net(ifa->ifa_dev->dev)->ipv4.dev_addr_genid++;
}

// Removes a secondary that goes with its primary: message, event, free.
void
ifa_drop_secondary(in_address **ifap, const nlmsghdr *nlh, u32 portid)
{
	in_address *ifa = *ifap;
	ifa_unlink(ifap);
	ifa_notify(RTM_DELADDR, ifa, nlh, portid);
	inetaddr_chain_call(NETDEV_DOWN, ifa);
	inet_free_ifa(ifa);
}

bool
promotion_on(const in_device *in_dev)
{
	return in_dev_conf_or(in_dev, IPV4_DEVCONF_PROMOTE_SECONDARIES);
}

} // namespace

void
inetaddr_chain_call(unsigned long event, in_address *ifa)
{
	blocking_notifier_call_chain(&inetaddr_chain, event, ifa);
}

__init int
register_inetaddr_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_register(&inetaddr_chain, nb);
}

int
unregister_inetaddr_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&inetaddr_chain, nb);
}

in_address *
inet_alloc_ifa()
{
	auto *ifa = static_cast<in_address *>(kzalloc(sizeof(in_address), GFP_KERNEL));
	if (ifa)
		hlist_node_init(&ifa->hash);
	return ifa;
}

void
inet_free_ifa(in_address *ifa)
{
	call_rcu(&ifa->rcu, ifa_rcu_free);
}

u32
inet_make_mask(int prefixlen)
{
	if (prefixlen <= 0)
		return 0;
	return cpu_to_be32(~0u << (32 - prefixlen));
}

int
inet_mask_len(u32 mask)
{
	u32 host = be32_to_cpu(mask);
	return host ? 32 - __builtin_ctz(host) : 0;
}

int
ifa_insert(in_address *ifa, const nlmsghdr *nlh, u32 portid)
{
	ASSERT_RTNL();
	if (!ifa->ifa_local) {
		inet_free_ifa(ifa);
		return 0;
	}
	in_device *in_dev = ifa->ifa_dev;
	ifa->ifa_flags &= ~IFA_F_SECONDARY;
	in_address **last_primary = &in_dev->ifa_list;
	in_address **ifap;
	for (ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next) {
		in_address *cur = *ifap;
		if (!(cur->ifa_flags & IFA_F_SECONDARY) && ifa->ifa_scope <= cur->ifa_scope)
			last_primary = &cur->ifa_next;
		if (!ifa_same_subnet(cur, ifa))
			continue;
		if (cur->ifa_local == ifa->ifa_local) {
			inet_free_ifa(ifa);
			return -EEXIST;
		}
		if (cur->ifa_scope != ifa->ifa_scope) {
			inet_free_ifa(ifa);
			return -EINVAL;
		}
		ifa->ifa_flags |= IFA_F_SECONDARY;
	}
	{
		bh_guard guard;
		if (!(ifa->ifa_flags & IFA_F_SECONDARY))
			ifap = last_primary;
		ifa->ifa_next = *ifap;
		*ifap = ifa;
		ifa_hash_insert(ifa);
		dev_net(in_dev->dev)->ipv4.dev_addr_genid++;
	}
	if (!(ifa->ifa_flags & IFA_F_SECONDARY))
		add_device_randomness(&ifa->ifa_local, sizeof(ifa->ifa_local));
	ifa_lifetime_kick();
	ifa_notify(RTM_NEWADDR, ifa, nlh, portid);
	inetaddr_chain_call(NETDEV_UP, ifa);
	return 0;
}

void
ifa_delete(in_device *in_dev, in_address **ifap, bool destroy, const nlmsghdr *nlh, u32 portid)
{
	ASSERT_RTNL();
	in_address *ifa1 = *ifap;
	in_address *promote = nullptr;
	in_address *prev_prom = nullptr;
	in_address **last_prim = &in_dev->ifa_list;
	const bool do_promote = promotion_on(in_dev);

	if (!in_dev->dead && !(ifa1->ifa_flags & IFA_F_SECONDARY)) {
		in_address **ifap1 = &ifa1->ifa_next;
		while (in_address *ifa = *ifap1) {
			if (!(ifa->ifa_flags & IFA_F_SECONDARY) && ifa1->ifa_scope <= ifa->ifa_scope)
				last_prim = &ifa->ifa_next;
			if (!(ifa->ifa_flags & IFA_F_SECONDARY) || !ifa_same_subnet(ifa1, ifa)) {
				prev_prom = ifa;
				ifap1 = &ifa->ifa_next;
				continue;
			}
			if (!do_promote) {
				ifa_drop_secondary(ifap1, nlh, portid);
				continue;
			}
			promote = ifa;
			break;
		}
	}

	// The routes of the promoted address and of the later ones of its subnet go quietly
	// while they are all still listed; they come back under the new primary below.
	if (promote)
		for (in_address *ifa = promote; ifa; ifa = ifa->ifa_next)
			if (ifa_same_subnet(ifa1, ifa))
				fib_del_ifaddr(ifa, ifa1);

	ifa_unlink(ifap);
	ifa_notify(RTM_DELADDR, ifa1, nlh, portid);
	inetaddr_chain_call(NETDEV_DOWN, ifa1);

	if (promote) {
		if (prev_prom) {
			bh_guard guard;
			prev_prom->ifa_next = promote->ifa_next;
			promote->ifa_next = *last_prim;
			*last_prim = promote;
		}
		promote->ifa_flags &= ~IFA_F_SECONDARY;
		ifa_notify(RTM_NEWADDR, promote, nlh, portid);
		inetaddr_chain_call(NETDEV_UP, promote);
		for (in_address *ifa = promote->ifa_next; ifa; ifa = ifa->ifa_next)
			if (ifa_same_subnet(ifa1, ifa))
				fib_add_ifaddr(ifa);
	}
	if (destroy)
		inet_free_ifa(ifa1);
}

void
ifa_set_lifetime(in_address *ifa, u32 valid_lft, u32 preferred_lft)
{
	ifa->ifa_flags &= ~(IFA_F_PERMANENT | IFA_F_DEPRECATED);
	if (valid_lft == INFINITY_LIFE_TIME)
		ifa->ifa_flags |= IFA_F_PERMANENT;
	else
		ifa->ifa_valid_lft = valid_lft > ADDRCONF_TIMER_FUZZ_MAX ? ADDRCONF_TIMER_FUZZ_MAX
									: valid_lft;
	if (preferred_lft != INFINITY_LIFE_TIME) {
		if (!preferred_lft)
			ifa->ifa_flags |= IFA_F_DEPRECATED;
		ifa->ifa_preferred_lft = preferred_lft > ADDRCONF_TIMER_FUZZ_MAX
						 ? ADDRCONF_TIMER_FUZZ_MAX
						 : preferred_lft;
	}
	ifa->ifa_tstamp = jiffies;
	if (!ifa->ifa_cstamp)
		ifa->ifa_cstamp = ifa->ifa_tstamp;
}

} // namespace kernel
