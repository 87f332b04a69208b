// The interface-address ioctls of INET sockets (SIOCGIFADDR and its kin, SIOCSIFFLAGS on an
// alias) and the AF_INET records of SIOCGIFCONF. A name "eth0:1" names the address labelled
// so on eth0. Requests run under RTNL and copy the answer out after releasing it; every
// change goes through the address list operations.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/bug.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/if.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/sockios.h>

#include "addr_internal.h"

namespace kernel {

namespace {

// The request: a name, then an IPv4 socket address (or the flags in its first bytes).
struct ifaddr_request {
	char name[IFNAMSIZ];
	union {
		sockaddr_in addr;
		s16 flags;
	};
};
// Requests are copied from and to user space with this type's size, so it must match the ifreq
// that callers pass.
static_assert(sizeof(ifaddr_request) == sizeof(ifreq));

// The address stays in network order, as the interface addresses themselves are kept.
u32
sin_address(const sockaddr_in &sin)
{
	u32 addr;
	memcpy(&addr, sin.sin_addr, 4);
	return addr;
}

void
sin_set(sockaddr_in *sin, u32 addr)
{
	// Clearing the whole structure makes the padding after the address zero in what the user
	// receives.
	memset(sin, 0, sizeof(*sin));
	sin->sin_family = AF_INET;
	memcpy(sin->sin_addr, &addr, 4);
}

bool
is_reading(unsigned cmd)
{
	return cmd == SIOCGIFADDR || cmd == SIOCGIFDSTADDR || cmd == SIOCGIFBRDADDR ||
	       cmd == SIOCGIFNETMASK;
}

bool
is_writing(unsigned cmd)
{
	return cmd == SIOCSIFADDR || cmd == SIOCSIFDSTADDR || cmd == SIOCSIFBRDADDR ||
	       cmd == SIOCSIFNETMASK;
}

// The class-based prefix length of an address: 8, 16, 24, 0 for a first byte of 0, or -1
// for class D and E.
int
inet_class_prefix_len(u32 addr)
{
	// The first byte decides: 10 gives 8, 172 gives 16, 192 gives 24 and 224 gives -1.
	u8 first = u8(be32_to_cpu(addr) >> 24);
	if (!first)
		return 0;
	if (first < 128)
		return 8;
	if (first < 192)
		return 16;
	if (first < 224)
		return 24;
	return -1;
}

bool
mask_is_contiguous(u32 mask)
{
	u32 inverted = ~be32_to_cpu(mask);
	return !(inverted & (inverted + 1));
}

// The address the request names: its label and address first (when asked), else the label.
in_address **
find_labelled(in_device *in_dev, const char *label, bool exact, u32 addr)
{
	// Several addresses can carry one label, so the address picks among them. When no pair
	// matches, the search falls back to the first address with the label.
	if (exact)
		for (in_address **ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next)
			if (!strcmp(label, (*ifap)->ifa_label) && (*ifap)->ifa_local == addr)
				return ifap;
	for (in_address **ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next)
		if (!strcmp(label, (*ifap)->ifa_label))
			return ifap;
	return nullptr;
}

// Takes ifa out of the list (keeping it) and puts it back after change.
template <typename Change>
int
ifa_reinsert(in_device *in_dev, in_address **ifap, Change change)
{
	// Fetched before the deletion, since ifap is the link that pointed at it and then no longer
	// does.
	in_address *ifa = *ifap;
	ifa_delete(in_dev, ifap, false, nullptr, 0);
	change(ifa);
	return ifa_insert(ifa, nullptr, 0);
}

// A null ifap means that no address has the label yet, and a new one is made; otherwise the
// labelled one is taken out, changed and inserted again. Class D and E addresses are refused
// before anything is touched.
int
set_address(net_device *dev, in_device *in_dev, in_address **ifap, const ifaddr_request &req)
{
	u32 addr = sin_address(req.addr);
	int prefixlen = inet_class_prefix_len(addr);
	if (prefixlen < 0)
		return -EINVAL;
	in_address *ifa;
	if (!ifap) {
		if (!in_dev)
			return -ENOBUFS;
		ifa = inet_alloc_ifa();
		if (!ifa)
			return -ENOBUFS;
		// An alias keeps its full name as the label; otherwise the label is the device's name.
		strlcpy(ifa->ifa_label, strchr(req.name, ':') ? req.name : dev->name, IFNAMSIZ);
	} else {
		ifa = *ifap;
		// Setting the same address again succeeds and leaves its mask, broadcast and lifetime
		// alone.
		if (ifa->ifa_local == addr)
			return 0;
		ifa_delete(in_dev, ifap, false, nullptr, 0);
		// Both values belonged to the old address and are worked out anew below where they apply.
		ifa->ifa_broadcast = 0;
		ifa->ifa_scope = 0;
	}
	ifa->ifa_local = ifa->ifa_address = addr;
	if (!(dev->flags & IFF_POINTOPOINT)) {
		ifa->ifa_prefixlen = u8(prefixlen);
		ifa->ifa_mask = inet_make_mask(prefixlen);
		if ((dev->flags & IFF_BROADCAST) && prefixlen < 31)
			ifa->ifa_broadcast = addr | ~ifa->ifa_mask;
	} else {
		ifa->ifa_prefixlen = 32;
		ifa->ifa_mask = inet_make_mask(32);
	}
	ifa_set_lifetime(ifa, INFINITY_LIFE_TIME, INFINITY_LIFE_TIME);
	in_dev_conf_setall(in_dev);
	if (!ifa->ifa_dev) {
		// A new address takes a reference on its in_device; a reinserted one still has its ifa_dev
		// and takes no second one.
		in_dev_hold(in_dev);
		ifa->ifa_dev = in_dev;
	} else if (ifa->ifa_dev != in_dev) {
		warn_slowpath_null(__FILE__, __LINE__);
	}
	if ((be32_to_cpu(ifa->ifa_local) >> 24) == 127)
		ifa->ifa_scope = RT_SCOPE_HOST;
	return ifa_insert(ifa, nullptr, 0);
}

int
set_netmask(net_device *dev, in_device *in_dev, in_address **ifap, u32 mask)
{
	if (!mask_is_contiguous(mask))
		return -EINVAL;
	in_address *ifa = *ifap;
	if (ifa->ifa_mask == mask)
		return 0;
	return ifa_reinsert(in_dev, ifap, [&](in_address *a) {
		u32 old_mask = a->ifa_mask;
		a->ifa_mask = mask;
		a->ifa_prefixlen = u8(inet_mask_len(mask));
		// Only a broadcast that followed the old mask follows the new one.
		if ((dev->flags & IFF_BROADCAST) && a->ifa_prefixlen < 31 &&
		    a->ifa_broadcast == (a->ifa_local | ~old_mask))
			a->ifa_broadcast = a->ifa_local | ~mask;
	});
}

int
change_locked(net_namespace *net, unsigned cmd, ifaddr_request *req, bool exact)
	REQUIRES(rtnl_mutex)
{
	char name[IFNAMSIZ];
	strlcpy(name, req->name, IFNAMSIZ);
	// The device is looked up by the part before the colon, while req->name keeps the full label
	// for the address search.
	char *colon = strchr(name, ':');
	if (colon)
		*colon = 0;
	net_device *dev = __dev_get_by_name(net, name);
	if (!dev)
		return -ENODEV;
	in_device *in_dev = __in_dev_get_rtnl(dev);
	in_address **ifap = in_dev ? find_labelled(in_dev, req->name, exact,
						   sin_address(req->addr))
				   : nullptr;
	// Two requests can do without an address: SIOCSIFADDR, which creates one, and SIOCSIFFLAGS on
	// a plain device name. Past this check the other cases may use ifa and ifap freely.
	if (!ifap && cmd != SIOCSIFADDR && (cmd != SIOCSIFFLAGS || colon))
		return -EADDRNOTAVAIL;

	in_address *ifa = ifap ? *ifap : nullptr;
	switch (cmd) {
	case SIOCGIFADDR:
		sin_set(&req->addr, ifa->ifa_local);
		return 0;
	case SIOCGIFBRDADDR:
		sin_set(&req->addr, ifa->ifa_broadcast);
		return 0;
	case SIOCGIFDSTADDR:
		sin_set(&req->addr, ifa->ifa_address);
		return 0;
	case SIOCGIFNETMASK:
		sin_set(&req->addr, ifa->ifa_mask);
		return 0;
	case SIOCSIFFLAGS:
		// Without a colon the flags are the device's own. The cast through u16 stops sign
		// extension: 0x8000 would otherwise become 0xffff8000.
		if (!colon)
			return dev_change_flags(dev, unsigned(u16(req->flags)));
		// On an alias, clearing IFF_UP deletes its address; any other flags change nothing.
		if (!(req->flags & IFF_UP))
			ifa_delete(in_dev, ifap, true, nullptr, 0);
		return 0;
	case SIOCSIFADDR:
		return set_address(dev, in_dev, ifap, *req);
	case SIOCSIFBRDADDR: {
		u32 broadcast = sin_address(req->addr);
		if (ifa->ifa_broadcast == broadcast)
			return 0;
		(void)ifa_reinsert(in_dev, ifap, [&](in_address *a) { a->ifa_broadcast = broadcast; });
		return 0;
	}
	case SIOCSIFDSTADDR: {
		u32 peer = sin_address(req->addr);
		if (ifa->ifa_address == peer)
			return 0;
		// The peer must not be a class D or E address either.
		if (inet_class_prefix_len(peer) < 0)
			return -EINVAL;
		(void)ifa_reinsert(in_dev, ifap, [&](in_address *a) { a->ifa_address = peer; });
		return 0;
	}
	case SIOCSIFNETMASK:
		return set_netmask(dev, in_dev, ifap, sin_address(req->addr));
	}
	return -EINVAL;
}

} // namespace

int
inet_ifaddr_ioctl(net_namespace *net, unsigned cmd, user_ptr<void> arg)
{
	ifaddr_request req;
	if (copy_from_user(&req, arg, sizeof(req)))
		return -EFAULT;
	// The name comes from the user and may lack a terminator, which the string functions below
	// need.
	req.name[IFNAMSIZ - 1] = 0;

	bool exact = false;
	if (is_reading(cmd)) {
		// A reader that fills in AF_INET asks for the address with that label and that value; any
		// other family asks by label alone.
		exact = req.addr.sin_family == AF_INET;
	} else if (cmd == SIOCSIFFLAGS) {
		// The family is not checked here, because the flags occupy the first bytes of the same
		// union.
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
	} else if (is_writing(cmd)) {
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		if (req.addr.sin_family != AF_INET)
			return -EINVAL;
	} else {
		return -EINVAL;
	}

	char name[IFNAMSIZ];
	strlcpy(name, req.name, IFNAMSIZ);
	if (char *colon = strchr(name, ':'))
		*colon = 0;
	// dev_load gets the name without the alias part and runs before RTNL is taken; change_locked
	// looks the device up again under the lock.
	dev_load(net, name);

	rtnl_lock();
	int err = change_locked(net, cmd, &req, exact);
	rtnl_unlock();
	if (!err && is_reading(cmd) && copy_to_user(arg, &req, sizeof(req)))
		return -EFAULT;
	return err;
}

// Returns the bytes written, or with a null buffer the bytes that all the addresses would need.
// The caller holds RTNL.
int
inet_ifconf_list(net_device *dev, user_ptr<char> buf, int len)
{
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return 0;
	constexpr int record = sizeof(ifaddr_request);
	int done = 0;
	for (in_address *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
		if (!buf.unsafe_address()) {
			done += record;
			continue;
		}
		// Records are written whole: room for two and a half gives two. Running out of room is not
		// an error, just a shorter count.
		if (len < record)
			break;
		ifaddr_request out;
		// Cleared first so that the bytes behind a short label reach the user as zeros.
		memset(&out, 0, sizeof(out));
		strlcpy(out.name, ifa->ifa_label, IFNAMSIZ);
		sin_set(&out.addr, ifa->ifa_local);
		if (copy_to_user(user_ptr<void>(buf.unsafe_address() + uintptr_t(done)), &out,
				 sizeof(out)))
			return -EFAULT;
		done += record;
		len -= record;
	}
	return done;
}

} // namespace kernel
