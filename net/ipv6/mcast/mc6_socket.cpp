// A socket's IPv6 group memberships and their source filters: joins and leaves, per-source
// changes and whole filters, each first applied to the device group's merged state and only
// then to the socket's own lists. Lists are read under RCU by the receive paths.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <lib/string.h>

#include "mc6_socket.h"
#include "mld_internal.h"

namespace kernel {

// Changes enter through the mc6_sock_* functions, which take RTNL, look up the device and the
// membership, and pass the work to the helpers in the unnamed namespace. RTNL keeps writers apart,
// and idev->mld.lock is taken inside it around the calls that add or remove a group's sources.
// mc6_sock_filter_pass takes neither lock, so memory it may still be reading is freed through
// call_rcu. Allocations are charged to sk->omem_alloc, and each release must give back the same
// amount.
extern int sysctl_mld_max_msf;

namespace {

constexpr unsigned SOURCES_STEP = 10;

// Takes the capacity, not the count: allocation and release must arrive at the same size or
// omem_alloc drifts. A capacity of 10 adds 160 bytes to the header.
unsigned
sources_size(unsigned capacity)
{
	return sizeof(mc6_sock_source_list) + 16 * capacity;
}

// Pairs with the release stores to ipv6_mc_list, so a reader that sees a membership also sees its
// fields filled in. The IPv6 state must exist, as it is dereferenced unchecked.
mc6_sock_membership *
first_membership(const sock *sk)
{
	return static_cast<mc6_sock_membership *>(
		__atomic_load_n(&inet6_sk(sk)->ipv6_mc_list, __ATOMIC_CONSUME));
}

void
sources_rcu_free(rcu_head *head)
{
	kfree(container_of(head, mc6_sock_source_list, rcu));
}

void
membership_rcu_free(rcu_head *head)
{
	kfree(container_of(head, mc6_sock_membership, rcu));
}

mc6_sock_source_list *
sources_alloc(sock *sk, unsigned capacity, gfp_t gfp)
{
	auto *sl = static_cast<mc6_sock_source_list *>(
		sock_kmalloc(sk, static_cast<int>(sources_size(capacity)), gfp));
	if (sl) {
		sl->capacity = capacity;
		sl->count = 0;
	}
	return sl;
}

// Gives the charge back at once and delays only the memory, as a receive path may still be walking
// the list. Null is accepted: a membership without a filter has no list.
void
sources_release(sock *sk, mc6_sock_source_list *sl)
{
	if (!sl)
		return;
	(void)atomic_sub_return(static_cast<int>(sources_size(sl->capacity)), &sk->omem_alloc);
	call_rcu(&sl->rcu, sources_rcu_free);
}

// The membership for (group, ifindex); ifindex 0 matches any, exact insists on equality.
mc6_sock_membership *
find_membership(const sock *sk, const in6_addr *group, int ifindex, bool exact)
{
	// Joins put new memberships at the head, so ifindex 0 picks the latest join of the group. With
	// the group joined on device 2 and then on 3, a leave with 0 takes the one on 3; with exact
	// set, 0 matches neither.
	for (mc6_sock_membership *m = first_membership(sk); m; m = m->next)
		if (ipv6_addr_equal(&m->addr, group) &&
		    (m->ifindex == ifindex || (!exact && ifindex == 0)))
			return m;
	return nullptr;
}

net_device *
device_for(net_namespace *net, const in6_addr *group, int ifindex)
{
	if (ifindex)
		return __dev_get_by_index(net, ifindex);
	ipv6_route *rt = rt6_lookup(net, group, nullptr, 0, false);
	if (!rt)
		return nullptr;
	net_device *dev = rt->base.dev;
	dst_release(&rt->base);
	return dev;
}

// The live IPv6 state of the request's device, or null.
inet6_device *
mc6_find_dev(net_namespace *net, const in6_addr *group, int ifindex)
{
	net_device *dev = device_for(net, group, ifindex);
	inet6_device *idev = dev ? __in6_dev_get(dev) : nullptr;
	return idev && !idev->dead ? idev : nullptr;
}

int
mc6_sock_filter_remove(sock *sk, mc6_sock_membership *m, inet6_device *idev)
{
	mc6_sock_source_list *sl = m->sources;
	int err = -ENODEV;
	if (idev) {
		spin_bh_guard guard(&idev->mld.lock);
		err = mc6_group_del_sources(idev, &m->addr, m->mode, sl ? sl->count : 0,
					    sl ? sl->addr : nullptr, false);
	}
	m->sources = nullptr;
	sources_release(sk, sl);
	return err;
}

// Unlinks and frees m (the caller holds RTNL).
void
membership_drop(sock *sk, mc6_sock_membership *m)
{
	ipv6_sock_state *np = inet6_sk(sk);
	// link is the address of the pointer that leads to m, so the head and a later entry are
	// unlinked alike. m->next stays intact, so a reader standing on m can still walk on.
	for (void **link = &np->ipv6_mc_list; *link;
	     link = reinterpret_cast<void **>(&static_cast<mc6_sock_membership *>(*link)->next)) {
		if (*link != m)
			continue;
		__atomic_store_n(link, static_cast<void *>(m->next), __ATOMIC_RELEASE);
		break;
	}
	net_device *dev = __dev_get_by_index(&init_net, m->ifindex);
	inet6_device *idev = dev ? __in6_dev_get(dev) : nullptr;
	// The filter is taken out before the leave, while this socket's membership still holds the
	// device group. With the device gone, only the socket's own memory is left to give back.
	if (dev) {
		(void)mc6_sock_filter_remove(sk, m, idev);
		if (idev)
			(void)__mc6_dev_leave(idev, &m->addr);
	} else {
		sources_release(sk, m->sources);
	}
	(void)atomic_sub_return(static_cast<int>(sizeof(*m)), &sk->omem_alloc);
	call_rcu(&m->rcu, membership_rcu_free);
}

int
device_call(inet6_device *idev, bool add, const in6_addr *group, u32 mode, unsigned n,
	    const in6_addr *srcs, bool delta)
{
	spin_bh_guard guard(&idev->mld.lock);
	return add ? mc6_group_add_sources(idev, group, mode, n, srcs, delta)
		   : mc6_group_del_sources(idev, group, mode, n, srcs, delta);
}

int
leave_locked(sock *sk, int ifindex, const in6_addr *group)
{
	mc6_sock_membership *m = find_membership(sk, group, ifindex, false);
	if (!m)
		return -EADDRNOTAVAIL;
	membership_drop(sk, m);
	return 0;
}

int
source_delete(sock *sk, inet6_device *idev, mc6_sock_membership *m, const in6_addr *group,
	      const in6_addr *source, int ifindex)
{
	mc6_sock_source_list *sl = m->sources;
	unsigned i = 0;
	while (sl && i < sl->count && !ipv6_addr_equal(&sl->addr[i], source))
		i++;
	if (!sl || i == sl->count)
		return -EADDRNOTAVAIL;
	// Including no source means hearing nobody, so removing the last one leaves the group, which
	// frees m and sl. In EXCLUDE mode the emptied list stays and every sender passes.
	if (sl->count == 1 && m->mode == MC6_INCLUDE)
		return leave_locked(sk, ifindex, group);
	(void)device_call(idev, false, group, m->mode, 1, source, true);
	memmove(&sl->addr[i], &sl->addr[i + 1], 16 * (sl->count - i - 1));
	sl->count--;
	return 0;
}

int
source_add(sock *sk, inet6_device *idev, mc6_sock_membership *m, const in6_addr *group,
	   const in6_addr *source)
{
	mc6_sock_source_list *sl = m->sources;
	if (sl && sl->count >= unsigned(sysctl_mld_max_msf))
		return -ENOBUFS;
	for (unsigned i = 0; sl && i < sl->count; i++)
		if (ipv6_addr_equal(&sl->addr[i], source))
			return -EADDRNOTAVAIL;
	// Lists grow by ten places: the first source allocates 10, the eleventh 20. The larger copy is
	// complete before it is published and the old list is released after, so a reader finds one or
	// the other.
	if (!sl || sl->count == sl->capacity) {
		mc6_sock_source_list *grown =
			sources_alloc(sk, (sl ? sl->capacity : 0) + SOURCES_STEP, GFP_ATOMIC);
		if (!grown)
			return -ENOBUFS;
		if (sl) {
			grown->count = sl->count;
			memcpy(grown->addr, sl->addr, 16 * sl->count);
		}
		__atomic_store_n(&m->sources, grown, __ATOMIC_RELEASE);
		sources_release(sk, sl);
		sl = grown;
	}
	if (const int err = device_call(idev, true, group, m->mode, 1, source, true))
		return err;
	// The address goes into a slot beyond the count readers go by, and the release store then
	// admits it. In the other order a reader could compare against an unwritten slot.
	sl->addr[sl->count] = *source;
	__atomic_store_n(&sl->count, sl->count + 1, __ATOMIC_RELEASE);
	return 0;
}

} // namespace

int
mc6_sock_join(sock *sk, int ifindex, const in6_addr *group)
{
	if (!ipv6_addr_is_multicast(group))
		return -EINVAL;
	rtnl_guard rtnl;
	if (find_membership(sk, group, ifindex, false))
		return -EADDRINUSE;
	auto *m = static_cast<mc6_sock_membership *>(sock_kmalloc(sk, sizeof(mc6_sock_membership),
							      GFP_KERNEL));
	if (!m)
		return -ENOMEM;
	auto release = [sk, m] {
		(void)atomic_sub_return(static_cast<int>(sizeof(*m)), &sk->omem_alloc);
		kfree(m);
	};
	net_device *dev = device_for(&init_net, group, ifindex);
	if (!dev) {
		release();
		return -ENODEV;
	}
	memset(m, 0, sizeof(*m));
	m->addr = *group;
	// The index of the device found is stored, not the one asked for, which may be 0;
	// membership_drop looks the device up by it.
	m->ifindex = dev->ifindex;
	m->mode = MC6_EXCLUDE;
	if (const int err = mc6_dev_join(dev, group)) {
		release();
		return err;
	}
	ipv6_sock_state *np = inet6_sk(sk);
	m->next = first_membership(sk);
	__atomic_store_n(&np->ipv6_mc_list, static_cast<void *>(m), __ATOMIC_RELEASE);
	return 0;
}

int
mc6_sock_leave(sock *sk, int ifindex, const in6_addr *group)
{
	if (!ipv6_addr_is_multicast(group))
		return -EINVAL;
	rtnl_guard rtnl;
	return leave_locked(sk, ifindex, group);
}

void
mc6_sock_close(sock *sk)
{
	ipv6_sock_state *np = inet6_sk(sk);
	// Tested before RTNL is taken, so a socket without memberships never waits for it. np comes
	// first because first_membership would dereference it.
	if (!np || !first_membership(sk))
		return;
	rtnl_guard rtnl;
	while (mc6_sock_membership *m = first_membership(sk))
		membership_drop(sk, m);
}

int
mc6_sock_source_change(sock *sk, bool add, u32 mode, int ifindex, const in6_addr *group,
		       const in6_addr *source)
{
	if (!ipv6_addr_is_multicast(group))
		return -EINVAL;
	rtnl_guard rtnl;
	inet6_device *idev = mc6_find_dev(&init_net, group, ifindex);
	if (!idev)
		return -ENODEV;
	mc6_sock_membership *m = find_membership(sk, group, ifindex, false);
	if (!m || (m->mode != mode && m->sources))
		return -EINVAL;
	// The new mode is added to the device group before the old one is removed, so the socket stays
	// counted there throughout.
	if (m->mode != mode) {
		(void)device_call(idev, true, group, mode, 0, nullptr, false);
		(void)device_call(idev, false, group, m->mode, 0, nullptr, false);
		m->mode = mode;
	}
	return add ? source_add(sk, idev, m, group, source)
		   : source_delete(sk, idev, m, group, source, ifindex);
}

int
mc6_sock_set_filter(sock *sk, int ifindex, const in6_addr *group, u32 mode, unsigned n,
		    const in6_addr *srcs)
{
	if (!ipv6_addr_is_multicast(group) || mode > MC6_INCLUDE)
		return -EINVAL;
	rtnl_guard rtnl;
	inet6_device *idev = mc6_find_dev(&init_net, group, ifindex);
	if (!idev)
		return -ENODEV;
	// An empty INCLUDE filter is a leave. An empty EXCLUDE filter goes on and ends with sources
	// null, which accepts every sender.
	if (mode == MC6_INCLUDE && n == 0)
		return leave_locked(sk, ifindex, group);
	mc6_sock_membership *m = find_membership(sk, group, ifindex, true);
	if (!m)
		return -EINVAL;
	mc6_sock_source_list *fresh = nullptr;
	if (n) {
		fresh = sources_alloc(sk, n, GFP_ATOMIC);
		if (!fresh)
			return -ENOBUFS;
		fresh->count = n;
		memcpy(fresh->addr, srcs, 16 * n);
		// The device group takes the new filter while the old one still counts, so a failure here
		// leaves the socket's previous filter in force.
		if (const int err = device_call(idev, true, group, mode, n, fresh->addr, false)) {
			sources_release(sk, fresh);
			return err;
		}
	} else {
		(void)device_call(idev, true, group, mode, 0, nullptr, false);
	}
	// The old list has to be removed under the old mode, so m->mode changes only after this call.
	mc6_sock_source_list *old = m->sources;
	(void)device_call(idev, false, group, m->mode, old ? old->count : 0,
			  old ? old->addr : nullptr, false);
	sources_release(sk, old);
	__atomic_store_n(&m->sources, fresh, __ATOMIC_RELEASE);
	m->mode = mode;
	return 0;
}

int
mc6_sock_get_filter(sock *sk, int ifindex, const in6_addr *group, u32 *mode, unsigned *count,
		    in6_addr *out, unsigned room)
{
	if (!ipv6_addr_is_multicast(group))
		return -EINVAL;
	rtnl_guard rtnl;
	if (!mc6_find_dev(&init_net, group, ifindex))
		return -ENODEV;
	const mc6_sock_membership *m = find_membership(sk, group, ifindex, true);
	if (!m)
		return -EADDRNOTAVAIL;
	*mode = m->mode;
	*count = m->sources ? m->sources->count : 0;
	for (unsigned i = 0; i < *count && i < room; i++)
		out[i] = m->sources->addr[i];
	return 0;
}

bool
mc6_sock_filter_pass(const sock *sk, const in6_addr *group, const in6_addr *src)
{
	if (!inet6_sk(sk))
		return true;
	rcu_read_lock();
	bool pass = true;
	const mc6_sock_membership *m = first_membership(sk);
	while (m && !ipv6_addr_equal(&m->addr, group))
		m = m->next;
	if (m) {
		const mc6_sock_source_list *sl = __atomic_load_n(&m->sources, __ATOMIC_CONSUME);
		if (!sl) {
			pass = m->mode == MC6_EXCLUDE;
		} else {
			bool listed = false;
			const unsigned n = __atomic_load_n(&sl->count, __ATOMIC_ACQUIRE);
			for (unsigned i = 0; i < n && !listed; i++)
				listed = ipv6_addr_equal(&sl->addr[i], src);
			// Being listed must agree with the mode: a listed sender passes for INCLUDE (true ==
			// true) and is refused for EXCLUDE (false == true); for an unlisted one it is the
			// reverse.
			pass = (m->mode == MC6_INCLUDE) == listed;
		}
	}
	rcu_read_unlock();
	return pass;
}

} // namespace kernel
