// A socket's memberships: one record per (group, interface) it joined, each with a filter
// mode and a source list charged to the socket's option memory. Every change also updates
// the device's merged filter. Changes hold RTNL; delivery reads the list under RCU.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockaddr.h>

#include "igmp_internal.h"

namespace kernel {

namespace {

// Implements joining, leaving, source filtering and filter queries for a socket. Each change takes
// RTNL, resolves the device with mc_find_in_device, finds the socket's membership by group and
// interface index, and then updates both the membership and the device's counts. The two must stay
// in step, because the counts a membership added are withdrawn later using its own filter mode and
// list. Delivery calls sock_mc_filter_allows, which takes no lock, so records and lists are
// published with release stores and freed after a grace period.
struct sock_mc_sources {
	// Fixed for the life of the list, because the charge given back on release is computed from
	// it.
	u32 capacity;
	u32 count;
	rcu_head rcu;
	// Slots from count up to capacity hold nothing valid.
	u32 addresses[];
};

struct sock_mc_membership {
	sock_mc_membership *next;
	u32 group;
	u32 interface_address;
	s32 ifindex;
	// Says what the list means: an exclude list blocks its sources, and an include list admits no
	// others.
	u32 filter_mode;
	// Null until a source is named. A null list accepts everything in exclude mode and nothing in
	// include mode.
	sock_mc_sources *sources;
	rcu_head rcu;
};

net_namespace *
mc_sock_net(const sock *)
{
	return &init_net;
}

// Returns the list head by reference, so callers can both walk the list and store a new head
// through it.
sock_mc_membership *&
memberships(sock *sk)
{
	return reinterpret_cast<sock_mc_membership *&>(inet_sk(sk)->multicast_memberships);
}

sock_mc_membership *
first_membership(const sock *sk)
{
	return static_cast<sock_mc_membership *>(
		__atomic_load_n(&inet_sk(sk)->multicast_memberships, __ATOMIC_CONSUME));
}

unsigned
sources_size(unsigned capacity)
{
	// Sizes both the allocation and the charge; ten slots are the header plus 40 bytes.
	return sizeof(sock_mc_sources) + 4 * capacity;
}

void
membership_rcu_free(rcu_head *head)
{
	kfree(container_of(head, sock_mc_membership, rcu));
}

void
sources_rcu_free(rcu_head *head)
{
	kfree(container_of(head, sock_mc_sources, rcu));
}

sock_mc_sources *
sources_alloc(sock *sk, unsigned capacity)
{
	auto *list = static_cast<sock_mc_sources *>(
		sock_kmalloc(sk, static_cast<int>(sources_size(capacity)), GFP_KERNEL));
	if (list) {
		list->capacity = capacity;
		list->count = 0;
	}
	return list;
}

// The memory goes back at once; the list itself after readers are done with it.
void
sources_release(sock *sk, sock_mc_sources *list)
{
	// add_source passes null here when the socket had no list yet.
	if (!list)
		return;
	(void)atomic_sub_return(static_cast<int>(sources_size(list->capacity)), &sk->omem_alloc);
	call_rcu(&list->rcu, sources_rcu_free);
}

// The record must already be unlinked. Its charge is returned now, while its memory waits for
// readers in sock_mc_filter_allows.
void
membership_release(sock *sk, sock_mc_membership *ml)
{
	(void)atomic_sub_return(static_cast<int>(sizeof *ml), &sk->omem_alloc);
	call_rcu(&ml->rcu, membership_rcu_free);
}

// The device of a request: by index, by address, else by the route to the group. A device
// found by address or route writes its index into the request.
in_device *
mc_find_in_device(net_namespace *net, ip_mc_request *req)
{
	if (req->ifindex)
		return inetdev_by_index(net, req->ifindex);
	net_device *dev = nullptr;
	if (req->interface_address) {
		dev = __ip_dev_find(net, req->interface_address, false);
	} else {
		flow_key fl;
		flow_key_ipv4_clear(&fl);
		fl.u.ip4.daddr = req->group;
		ipv4_route *rt = ip_route_output_key(net, &fl);
		if (!IS_ERR(rt)) {
			dev = rt->entry.dev;
			dst_release(&rt->entry);
		}
	}
	if (!dev)
		return nullptr;
	// Memberships are matched by index, so a request made by address or route needs this to find
	// the one it joined.
	req->ifindex = dev->ifindex;
	return __in_dev_get_rtnl(dev);
}

sock_mc_membership *
find_membership(sock *sk, u32 group, int ifindex)
{
	for (sock_mc_membership *ml = memberships(sk); ml; ml = ml->next)
		if (ml->group == group && ml->ifindex == ifindex)
			return ml;
	return nullptr;
}

// Withdraws the whole filter from the device before the list goes, since the addresses are needed
// for that. A null in_dev yields -ENODEV from the device side, but the list is still released and
// its charge returned.
int
release_sources(sock *sk, sock_mc_membership *ml, in_device *in_dev)
{
	sock_mc_sources *list = ml->sources;
	if (!list)
		return mc_group_del_sources(in_dev, ml->group, ml->filter_mode, 0, nullptr, false);
	const int err = mc_group_del_sources(in_dev, ml->group, ml->filter_mode, list->count,
					     list->addresses, false);
	__atomic_store_n(&ml->sources, static_cast<sock_mc_sources *>(nullptr), __ATOMIC_RELEASE);
	sources_release(sk, list);
	return err;
}

int
leave_locked(sock *sk, ip_mc_request *req) REQUIRES(rtnl_mutex)
{
	in_device *in_dev = mc_find_in_device(mc_sock_net(sk), req);
	if (!in_dev)
		return -ENODEV;
	for (sock_mc_membership **p = &memberships(sk); *p; p = &(*p)->next) {
		sock_mc_membership *ml = *p;
		if (ml->group != req->group)
			continue;
		if (req->ifindex) {
			if (ml->ifindex != req->ifindex)
				continue;
		} else if (req->interface_address &&
			   ml->interface_address != req->interface_address) {
			continue;
		}
		(void)release_sources(sk, ml, in_dev);
		__atomic_store_n(p, ml->next, __ATOMIC_RELEASE);
		// The filter was withdrawn above while the group record was certain to exist; this call
		// may remove that record.
		ip_mc_dec_group(in_dev, req->group);
		membership_release(sk, ml);
		return 0;
	}
	return -EADDRNOTAVAIL;
}

// An empty filter taking the other mode: the device counts the new mode before the old goes.
void
switch_empty_mode(in_device *in_dev, sock_mc_membership *ml, u32 mode)
{
	(void)mc_group_add_sources(in_dev, ml->group, mode, 0, nullptr, false);
	(void)mc_group_del_sources(in_dev, ml->group, ml->filter_mode, 0, nullptr, false);
	ml->filter_mode = mode;
}

// A null list holds nothing and gives -1.
int
list_index(const sock_mc_sources *list, u32 source)
{
	for (u32 j = 0; list && j < list->count; j++)
		if (!memcmp(&list->addresses[j], &source, 4))
			return static_cast<int>(j);
	return -1;
}

int
remove_source(sock_mc_membership *ml, in_device *in_dev, u32 mode, u32 source, bool *leave)
{
	sock_mc_sources *list = ml->sources;
	const int at = list_index(list, source);
	if (at < 0)
		return -EADDRNOTAVAIL;
	// An include filter without sources would accept nothing, so removing the last one means
	// leaving the group. Nothing is removed here; leave_locked withdraws the source together with
	// the rest.
	if (list->count == 1 && mode == MCAST_INCLUDE) {
		*leave = true;
		return 0;
	}
	(void)mc_group_del_sources(in_dev, ml->group, mode, 1, &source, true);
	// Closes the gap: with five sources and at equal to 1, the three after it, 12 bytes, move down
	// one slot.
	memmove(&list->addresses[at], &list->addresses[at + 1], 4 * (list->count - at - 1));
	list->count--;
	return 0;
}

// Appends one source to the socket's list and to the device's counts. The device call uses delta
// because this membership's mode is already counted there.
int
add_source(sock *sk, sock_mc_membership *ml, in_device *in_dev, u32 mode, u32 source)
{
	sock_mc_sources *list = ml->sources;
	if (list && list->count >= unsigned(mc_sock_net(sk)->ipv4.sysctl_igmp_max_msf))
		return -ENOBUFS;
	if (!list || list->count == list->capacity) {
		// Lists grow by ten slots, so the eleventh source moves the list from 10 to 20. The copy
		// is complete before it is published, and the old list is released after that.
		const unsigned capacity = list ? list->capacity + 10 : 10;
		sock_mc_sources *grown = sources_alloc(sk, capacity);
		if (!grown)
			return -ENOBUFS;
		if (list) {
			memcpy(grown->addresses, list->addresses, 4 * list->count);
			grown->count = list->count;
		}
		__atomic_store_n(&ml->sources, grown, __ATOMIC_RELEASE);
		sources_release(sk, list);
		list = grown;
	}
	if (list_index(list, source) >= 0)
		return -EADDRNOTAVAIL;
	list->addresses[list->count] = source;
	// The address is stored before the count that covers it, so a raised count does not become
	// visible ahead of its entry.
	__atomic_store_n(&list->count, list->count + 1, __ATOMIC_RELEASE);
	(void)mc_group_add_sources(in_dev, ml->group, mode, 1, &source, true);
	return 0;
}

void
fill_sockaddr(u8 *out, u32 address)
{
	// The whole sockaddr_storage is cleared, so the bytes after the address reach user space as
	// zeros.
	memset(out, 0, sizeof(sockaddr_storage));
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	memcpy(sin.sin_addr, &address, 4);
	memcpy(out, &sin, sizeof sin);
}

} // namespace

int
ip_mc_join_group(sock *sk, ip_mc_request *req)
{
	if (!ipv4_is_multicast(req->group))
		return -EINVAL;
	net_namespace *net = mc_sock_net(sk);
	rtnl_lock();
	int err = 0;
	in_device *in_dev = mc_find_in_device(net, req);
	unsigned count = 0;
	if (!in_dev) {
		err = -ENODEV;
		goto out;
	}
	// One pass does two jobs: it refuses a second join on the same interface and counts
	// memberships for the limit below. The same group may be joined on several interfaces.
	for (sock_mc_membership *ml = memberships(sk); ml; ml = ml->next) {
		if (ml->group == req->group && ml->ifindex == req->ifindex) {
			err = -EADDRINUSE;
			goto out;
		}
		count++;
	}
	if (count >= unsigned(net->ipv4.sysctl_igmp_max_memberships)) {
		err = -ENOBUFS;
		goto out;
	}
	{
		auto *ml = static_cast<sock_mc_membership *>(
			sock_kmalloc(sk, sizeof(sock_mc_membership), GFP_KERNEL));
		if (!ml) {
			err = -ENOBUFS;
			goto out;
		}
		ml->group = req->group;
		ml->interface_address = req->interface_address;
		ml->ifindex = req->ifindex;
		// A new membership excludes nothing, which matches the exclude listener that
		// ip_mc_inc_group counts.
		ml->filter_mode = MCAST_EXCLUDE;
		ml->sources = nullptr;
		ml->next = memberships(sk);
		// Published after every field is set, since delivery may read the record at once.
		__atomic_store_n(&memberships(sk), ml, __ATOMIC_RELEASE);
		ip_mc_inc_group(in_dev, req->group);
	}
out:
	rtnl_unlock();
	return err;
}

int
ip_mc_leave_group(sock *sk, ip_mc_request *req)
{
	rtnl_lock();
	// The work is in leave_locked because sock_mc_source_change and sock_mc_set_filter also leave
	// groups with RTNL already held.
	const int err = leave_locked(sk, req);
	rtnl_unlock();
	return err;
}

int
sock_mc_source_change(bool add, u32 mode, sock *sk, const ip_mc_source_request *sreq,
		      int ifindex)
{
	if (!ipv4_is_multicast(sreq->group))
		return -EINVAL;
	ip_mc_request mreq = {.group = sreq->group, .interface_address = sreq->interface_address,
			      .ifindex = ifindex};
	rtnl_lock();
	int err = 0;
	bool leave = false;
	in_device *in_dev = mc_find_in_device(mc_sock_net(sk), &mreq);
	sock_mc_membership *ml = in_dev ? find_membership(sk, sreq->group, mreq.ifindex) : nullptr;
	if (!in_dev) {
		err = -ENODEV;
	} else if (!ml) {
		err = -EINVAL;
	} else if (ml->sources && ml->filter_mode != mode) {
		err = -EINVAL;
	} else {
		if (!ml->sources && ml->filter_mode != mode)
			switch_empty_mode(in_dev, ml, mode);
		if (add)
			err = add_source(sk, ml, in_dev, mode, sreq->source);
		else if (!ml->sources)
			err = -EADDRNOTAVAIL;
		else
			err = remove_source(ml, in_dev, mode, sreq->source, &leave);
	}
	// Set by remove_source when the last included source goes; RTNL is still held, as leave_locked
	// requires.
	if (leave)
		err = leave_locked(sk, &mreq);
	rtnl_unlock();
	return err;
}

int
sock_mc_set_filter(sock *sk, const ip_mc_filter *filter, int ifindex)
{
	if (!ipv4_is_multicast(filter->group) || filter->mode > MCAST_INCLUDE)
		return -EINVAL;
	ip_mc_request mreq = {.group = filter->group,
			      .interface_address = filter->interface_address,
			      .ifindex = ifindex};
	rtnl_lock();
	int err = 0;
	in_device *in_dev = mc_find_in_device(mc_sock_net(sk), &mreq);
	sock_mc_membership *ml = nullptr;
	sock_mc_sources *fresh = nullptr;
	if (!in_dev) {
		err = -ENODEV;
		goto out;
	}
	// Including no sources accepts nothing, so it is carried out as leaving the group.
	if (filter->mode == MCAST_INCLUDE && !filter->count) {
		err = leave_locked(sk, &mreq);
		goto out;
	}
	ml = find_membership(sk, filter->group, mreq.ifindex);
	if (!ml) {
		err = -EINVAL;
		goto out;
	}
	if (filter->count) {
		fresh = sources_alloc(sk, filter->count);
		if (!fresh) {
			err = -ENOBUFS;
			goto out;
		}
		memcpy(fresh->addresses, filter->sources, 4 * filter->count);
		fresh->count = filter->count;
		// The new filter is counted before the old one is withdrawn. A failure therefore leaves
		// the old filter in force, and a source present in both under the same mode does not drop
		// to zero in between.
		err = mc_group_add_sources(in_dev, filter->group, filter->mode, fresh->count,
					   fresh->addresses, false);
		if (err) {
			(void)atomic_sub_return(static_cast<int>(sources_size(fresh->capacity)), &sk->omem_alloc);
			// The list was not published, so no reader can hold it and it is freed without a grace
			// period.
			kfree(fresh);
			goto out;
		}
	} else {
		(void)mc_group_add_sources(in_dev, filter->group, filter->mode, 0, nullptr, false);
	}
	if (sock_mc_sources *old = ml->sources) {
		(void)mc_group_del_sources(in_dev, ml->group, ml->filter_mode, old->count,
					   old->addresses, false);
		sources_release(sk, old);
	} else {
		(void)mc_group_del_sources(in_dev, ml->group, ml->filter_mode, 0, nullptr, false);
	}
	__atomic_store_n(&ml->sources, fresh, __ATOMIC_RELEASE);
	// Changed last, because the withdrawal above had to use the mode under which the old filter
	// was counted.
	ml->filter_mode = filter->mode;
out:
	rtnl_unlock();
	return err;
}

int
sock_mc_get_filter(sock *sk, ip_mc_filter *head, user_ptr<void> optval, user_ptr<int> optlen,
		   int)
{
	if (!ipv4_is_multicast(head->group))
		return -EINVAL;
	ip_mc_request mreq = {.group = head->group, .interface_address = head->interface_address,
			      .ifindex = 0};
	rtnl_lock();
	in_device *in_dev = mc_find_in_device(mc_sock_net(sk), &mreq);
	sock_mc_membership *ml = in_dev ? find_membership(sk, head->group, mreq.ifindex) : nullptr;
	rtnl_unlock();
	if (!in_dev)
		return -ENODEV;
	if (!ml)
		return -EADDRNOTAVAIL;
	const sock_mc_sources *list = ml->sources;
	const u32 held = list ? list->count : 0;
	// With ten sources held and room for four, four addresses are copied, yet the returned count
	// is 10, so the caller learns how much space it needs.
	const u32 copied = held < head->count ? held : head->count;
	head->mode = ml->filter_mode;
	head->count = held;
	const int length = static_cast<int>(sizeof(ip_mc_filter) + 4 * copied);
	if (put_user(length, optlen) || copy_to_user(optval, head, sizeof(ip_mc_filter)))
		return -EFAULT;
	if (copied && copy_to_user(user_ptr<void>(optval.unsafe_address() + sizeof(ip_mc_filter)),
				   list->addresses, 4 * copied))
		return -EFAULT;
	return 0;
}

int
sock_mc_get_group_filter(sock *sk, const u8 *request, user_ptr<void> optval,
			 user_ptr<int> optlen, int)
{
	// The fields are copied in and out at fixed offsets: interface index at 0, group address at 4,
	// mode at 132 and count at 136. memcpy is used because a byte buffer promises no alignment.
	u8 head[GROUP_FILTER_HEAD];
	memcpy(head, request, sizeof head);
	s32 ifindex;
	sockaddr_in group_addr;
	u32 wanted;
	memcpy(&ifindex, head, 4);
	memcpy(&group_addr, head + 4, sizeof group_addr);
	memcpy(&wanted, head + 136, 4);
	u32 group;
	memcpy(&group, group_addr.sin_addr, 4);
	if (group_addr.sin_family != AF_INET || !ipv4_is_multicast(group))
		return -EINVAL;
	rtnl_lock();
	// The index is matched as given, with no device lookup, so it must equal the one stored at
	// join time.
	sock_mc_membership *ml = find_membership(sk, group, ifindex);
	rtnl_unlock();
	if (!ml)
		return -EADDRNOTAVAIL;
	const sock_mc_sources *list = ml->sources;
	const u32 held = list ? list->count : 0;
	const u32 copied = held < wanted ? held : wanted;
	memcpy(head + 132, &ml->filter_mode, 4);
	memcpy(head + 136, &held, 4);
	// Each source takes a full sockaddr_storage here, not the four bytes used by
	// sock_mc_get_filter.
	const int length = static_cast<int>(GROUP_FILTER_HEAD + sizeof(sockaddr_storage) * copied);
	if (put_user(length, optlen) || copy_to_user(optval, head, sizeof head))
		return -EFAULT;
	for (u32 j = 0; j < copied; j++) {
		u8 field[sizeof(sockaddr_storage)];
		fill_sockaddr(field, list->addresses[j]);
		const uintptr_t at = optval.unsafe_address() + GROUP_FILTER_HEAD +
				     sizeof(sockaddr_storage) * j;
		if (copy_to_user(user_ptr<void>(at), field, sizeof field))
			return -EFAULT;
	}
	return 0;
}

bool
sock_mc_filter_allows(const sock *sk, u32 group, u32 source, int ifindex)
{
	if (!ipv4_is_multicast(group))
		return true;
	rcu_read_lock();
	// This default applies when the socket has no membership for the group on this interface.
	bool allows = inet_sk(const_cast<sock *>(sk))->multicast_all;
	for (const sock_mc_membership *ml = first_membership(sk); ml;
	     ml = __atomic_load_n(&ml->next, __ATOMIC_CONSUME)) {
		if (ml->group != group || ml->ifindex != ifindex)
			continue;
		const sock_mc_sources *list = __atomic_load_n(&ml->sources, __ATOMIC_CONSUME);
		// A listed source passes in include mode and fails in exclude mode; an unlisted one does
		// the reverse.
		if (!list)
			allows = ml->filter_mode == MCAST_EXCLUDE;
		else
			allows = (list_index(list, source) >= 0) == (ml->filter_mode == MCAST_INCLUDE);
		// ip_mc_join_group refuses duplicates, so the first match is the sole one.
		break;
	}
	rcu_read_unlock();
	return allows;
}

void
sock_mc_drop_all(sock *sk)
{
	// A socket without memberships skips taking RTNL.
	if (!memberships(sk))
		return;
	rtnl_lock();
	while (sock_mc_membership *ml = memberships(sk)) {
		__atomic_store_n(&memberships(sk), ml->next, __ATOMIC_RELEASE);
		// The device may be gone by now. The socket's memory is still released then, and the
		// device's group count is left alone.
		in_device *in_dev = inetdev_by_index(mc_sock_net(sk), ml->ifindex);
		(void)release_sources(sk, ml, in_dev);
		if (in_dev)
			ip_mc_dec_group(in_dev, ml->group);
		membership_release(sk, ml);
	}
	rtnl_unlock();
}

} // namespace kernel
