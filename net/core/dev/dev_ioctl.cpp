// The classic interface ioctls that reach any socket: the interface list, names and
// indexes, flags, MTU, addresses, maps, queue lengths and the commands handed on to the
// driver. A request names its device in the first 16 bytes of an ifreq; an alias suffix
// ("eth0:1") names the same device and is kept in the answer.
//
// Locks: readers look the device up under RCU; every other command runs under RTNL.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/module/kmod.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/dev/ethtool.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/dev/wext.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/if.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>

namespace kernel {

namespace {

// Copies a request in from user space, runs it against a device and copies the answer back.
// dev_ioctl takes one kernel copy of the ifreq, cuts an alias suffix off it and picks a path by
// command; the helpers read and fill that copy, and the reply value set on the way decides whether
// it goes back. dev_load comes before the locks, because loading a module can sleep. The interface
// list takes a separate path through gifconf_list, which register_gifconf fills by address family;
// a null entry is skipped.
gifconf_func_t gifconf_list[NPROTO];

// Both limits are inclusive: a tx_type of 2 passes hwtstamp_check, 3 gives -ERANGE.
constexpr int HWTSTAMP_TX_MAX = 2;
constexpr int HWTSTAMP_FILTER_MAX = 14;

// Runs under the RTNL that dev_ioctl takes, which keeps the device list stable during the walk.
// Each handler gets the space left after what earlier ones wrote.
int
dev_ifconf(net_namespace *net, user_ptr<void> arg)
{
	ifconf ifc;
	if (copy_from_user(&ifc, arg, sizeof(ifc)))
		return -EFAULT;
	int total = 0;
	net_device *dev;
	for_each_netdev(net, dev) {
		for (unsigned family = 0; family < unsigned(NPROTO); family++) {
			if (!gifconf_list[family])
				continue;
			// A null ifc_buf asks only for the size: handlers get no buffer and return the bytes
			// they would need. If they answer 40 and 80, ifc_len goes back as 120.
			const int done = ifc.ifc_buf ? gifconf_list[family](
						     dev, user_ptr<char>(ifc.ifc_buf + total),
									ifc.ifc_len - total)
						     : gifconf_list[family](dev, user_ptr<char>(0), 0);
			if (done < 0)
				return -EFAULT;
			total += done;
		}
	}
	ifc.ifc_len = total;
	return copy_to_user(arg, &ifc, sizeof(ifc)) ? -EFAULT : 0;
}

// The index comes in and the name goes out in the same ifreq; on a failed lookup nothing is copied
// back.
int
dev_ifname(net_namespace *net, user_ptr<void> arg)
{
	ifreq ifr;
	if (copy_from_user(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	const int err = dev_name_by_index(net, ifr.ifr_name, ifr.ifr_ivalue);
	if (err)
		return err;
	return copy_to_user(arg, &ifr, sizeof(ifr)) ? -EFAULT : 0;
}

// The reading commands, under RCU.
int
dev_ifreq_read(net_namespace *net, ifreq *ifr, unsigned cmd)
{
	// The device may go away once the read lock is dropped, so every value is copied into ifr
	// inside it. The copy to user space can fault and sleep, so it waits until dev_ioctl.
	rcu_read_lock();
	net_device *dev = dev_get_by_name_rcu(net, ifr->ifr_name);
	int err = 0;
	if (!dev) {
		err = -ENODEV;
	} else {
		switch (cmd) {
		case SIOCGIFFLAGS:
			ifr->ifr_flags = static_cast<s16>(dev_get_flags(dev));
			break;
		case SIOCGIFMETRIC:
			ifr->ifr_ivalue = 0;
			break;
		case SIOCGIFMTU:
			ifr->ifr_ivalue = static_cast<int>(dev->mtu);
			break;
		case SIOCGIFHWADDR: {
			// sa_data is treated as 14 bytes: a 6-byte address is copied whole, a 20-byte one is
			// cut to its first 14. Clearing first keeps the caller's old bytes from following a
			// short address.
			const unsigned len = dev->addr_len < 14 ? dev->addr_len : 14;
			memset(ifr->ifr_addr.sa_data, 0, sizeof ifr->ifr_addr.sa_data);
			if (len)
				memcpy(ifr->ifr_addr.sa_data, dev->dev_addr, len);
			ifr->ifr_addr.sa_family = dev->type;
			break;
		}
		case SIOCGIFSLAVE:
			err = -EINVAL;
			break;
		case SIOCGIFINDEX:
			ifr->ifr_ivalue = dev->ifindex;
			break;
		case SIOCGIFTXQLEN:
			ifr->ifr_ivalue = static_cast<int>(dev->tx_queue_len);
			break;
		case SIOCGIFMAP:
			// The map's fields are narrower than the device's, so high bits are dropped: an irq of
			// 300 reads back as 44.
			ifr->ifr_map = {};
			ifr->ifr_map.mem_start = static_cast<u32>(dev->mem_start);
			ifr->ifr_map.mem_end = static_cast<u32>(dev->mem_end);
			ifr->ifr_map.base_addr = static_cast<u16>(dev->base_addr);
			ifr->ifr_map.irq = static_cast<u8>(dev->irq);
			ifr->ifr_map.dma = dev->dma;
			ifr->ifr_map.port = dev->if_port;
			break;
		}
	}
	rcu_read_unlock();
	return err;
}

// Picks the commands dev_ifreq_apply may pass to do_ioctl; whatever is neither handled there nor
// listed here ends in -EINVAL.
bool
is_driver_command(unsigned cmd)
{
	return (cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE_LAST) ||
	       (cmd >= SIOCBONDENSLAVE && cmd <= SIOCBONDCHANGEACTIVE) ||
	       (cmd >= SIOCGMIIPHY && cmd <= SIOCWANDEV) || cmd == SIOCBRADDIF ||
	       cmd == SIOCBRDELIF || cmd == SIOCSHWTSTAMP || cmd == SIOCGHWTSTAMP;
}

int
hwtstamp_check(const ifreq *ifr)
{
	hwtstamp_config cfg;
	if (copy_from_user(&cfg, user_ptr<const void>(ifr->ifr_data), sizeof(cfg)))
		return -EFAULT;
	if (cfg.flags)
		return -EINVAL;
	// The unsigned casts turn negative values into huge ones, so one comparison rejects both ends
	// of the range.
	if (static_cast<unsigned>(cfg.tx_type) > HWTSTAMP_TX_MAX ||
	    static_cast<unsigned>(cfg.rx_filter) > HWTSTAMP_FILTER_MAX)
		return -ERANGE;
	return 0;
}

// The changing commands, under RTNL.
int
dev_ifreq_apply(net_namespace *net, ifreq *ifr, unsigned cmd) REQUIRES(rtnl_mutex)
{
	net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	if (!dev)
		return -ENODEV;
	const netdev_operations *ops = dev->netdev_ops;
	// Sampled once under RTNL; the branches that call the driver directly refuse a device that is
	// not present.
	const bool present = dev->state & (1ul << __LINK_STATE_PRESENT);
	switch (cmd) {
	case SIOCSIFFLAGS:
		return dev_change_flags(dev, static_cast<unsigned>(static_cast<int>(ifr->ifr_flags)));
	case SIOCSIFMETRIC:
		return -EOPNOTSUPP;
	case SIOCSIFMTU:
		return dev_set_mtu(dev, ifr->ifr_ivalue);
	case SIOCSIFHWADDR: {
		sockaddr sa;
		memcpy(&sa, &ifr->ifr_addr, sizeof(sa));
		return dev_set_mac_address(dev, &sa);
	}
	case SIOCSIFHWBROADCAST: {
		if (ifr->ifr_addr.sa_family != dev->type)
			return -EINVAL;
		// Copies at most the 14 bytes the request carries; with a longer address the rest of
		// dev->broadcast keeps its old content.
		const unsigned len = dev->addr_len < 14 ? dev->addr_len : 14;
		memcpy(dev->broadcast, ifr->ifr_addr.sa_data, len);
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
		return 0;
	}
	case SIOCSIFMAP:
		if (!ops->set_config)
			return -EOPNOTSUPP;
		if (!present)
			return -ENODEV;
		return ops->set_config(dev, &ifr->ifr_map);
	case SIOCADDMULTI:
	case SIOCDELMULTI: {
		if (!ops->set_rx_mode || ifr->ifr_addr.sa_family != AF_UNSPEC)
			return -EINVAL;
		if (!present)
			return -ENODEV;
		const u8 *addr = reinterpret_cast<const u8 *>(ifr->ifr_addr.sa_data);
		// The address must come from the 14 data bytes the request holds.
		if (dev->addr_len > sizeof ifr->ifr_addr.sa_data)
			return -EINVAL;
		return cmd == SIOCADDMULTI ? dev_mc_add_global(dev, addr)
					   : dev_mc_del_global(dev, addr);
	}
	case SIOCSIFTXQLEN:
		// Checked before the cast, which would turn -1 into the largest unsigned long.
		if (ifr->ifr_ivalue < 0)
			return -EINVAL;
		dev->tx_queue_len = static_cast<unsigned long>(ifr->ifr_ivalue);
		return 0;
	case SIOCSIFNAME:
		// The new name comes from user space and may fill all its bytes, so it is terminated
		// before being read as a string.
		ifr->ifr_newname[IFNAMSIZ - 1] = '\0';
		return netdev_change_name(dev, ifr->ifr_newname);
	default:
		break;
	}
	if (is_driver_command(cmd)) {
		// The timestamp settings are checked before the driver is looked at, so a bad request
		// fails the same way whether or not do_ioctl exists.
		if (cmd == SIOCSHWTSTAMP) {
			const int err = hwtstamp_check(ifr);
			if (err)
				return err;
		}
		if (!ops->do_ioctl)
			return -EOPNOTSUPP;
		if (!present)
			return -ENODEV;
		return ops->do_ioctl(dev, ifr, static_cast<int>(cmd));
	}
	return -EINVAL;
}

// The module load must finish before RTNL is taken, since a module that registers a device needs
// that lock itself. dev_ifreq_apply then looks the name up afresh, and the guard releases RTNL on
// return.
int
dev_ifreq_locked(net_namespace *net, ifreq *ifr, unsigned cmd)
{
	dev_load(net, ifr->ifr_name);
	rtnl_guard guard;
	const int err = dev_ifreq_apply(net, ifr, cmd);
	return err;
}

// What dev_ioctl does with ifr after success: none returns only the code, restore_alias puts the
// colon back before copying, and raw copies with the suffix still cut, so "eth0:1" returns as
// "eth0".
enum class reply { none, restore_alias, raw };

} // namespace

// A second registration for a family replaces the first.
__init int
register_gifconf(unsigned family, gifconf_func_t gifconf)
{
	if (family >= unsigned(NPROTO))
		return -EINVAL;
	gifconf_list[family] = gifconf;
	return 0;
}

void
dev_load(net_namespace *net, const char *name)
{
	rcu_read_lock();
	// Only the yes or no is kept, as the pointer would be unprotected after the unlock.
	const bool found = dev_get_by_name_rcu(net, name);
	rcu_read_unlock();
	if (found)
		return;
	bool loaded = false;
	// CAP_NET_ADMIN reaches only names behind the prefix, "netdev-eth0" for "eth0". The bare name
	// is tried if that did not load, and needs CAP_SYS_MODULE.
	if (capable(CAP_NET_ADMIN))
		loaded = !__request_module(true, "netdev-%s", name);
	if (!loaded && capable(CAP_SYS_MODULE))
		(void)__request_module(true, "%s", name);
}

int
dev_ioctl(net_namespace *net, unsigned cmd, user_ptr<void> arg)
{
	// These two come before the common path because neither starts from a device name: one passes
	// an ifconf, the other an index.
	if (cmd == SIOCGIFCONF) {
		rtnl_lock();
		const int err = dev_ifconf(net, arg);
		rtnl_unlock();
		return err;
	}
	if (cmd == SIOCGIFNAME)
		return dev_ifname(net, arg);

	ifreq ifr;
	if (copy_from_user(&ifr, arg, sizeof(ifr)))
		return -EFAULT;
	ifr.ifr_name[IFNAMSIZ - 1] = '\0';
	// The pointer stays valid because ifr is edited in place; it later marks where the colon goes
	// back.
	char *colon = strchr(ifr.ifr_name, ':');
	if (colon)
		*colon = '\0';

	int err;
	reply answer = reply::none;
	switch (cmd) {
	case SIOCGIFFLAGS:
	case SIOCGIFMETRIC:
	case SIOCGIFMTU:
	case SIOCGIFHWADDR:
	case SIOCGIFSLAVE:
	case SIOCGIFINDEX:
	case SIOCGIFTXQLEN:
	case SIOCGIFMAP:
		dev_load(net, ifr.ifr_name);
		err = dev_ifreq_read(net, &ifr, cmd);
		answer = reply::restore_alias;
		break;
	case SIOCETHTOOL:
		// Each command checks its own privilege; the request goes back only on 0.
		dev_load(net, ifr.ifr_name);
		rtnl_lock();
		err = ethtool_dispatch(net, &ifr);
		rtnl_unlock();
		if (!err)
			answer = reply::restore_alias;
		break;
	case SIOCSIFNAME:
	case SIOCGMIIPHY:
	case SIOCGMIIREG:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		err = dev_ifreq_locked(net, &ifr, cmd);
		answer = reply::restore_alias;
		break;
	case SIOCSIFTXQLEN:
	case SIOCSIFMAP:
	case SIOCSIFFLAGS:
	case SIOCSIFMETRIC:
	case SIOCSIFMTU:
	case SIOCSIFHWADDR:
	case SIOCSIFSLAVE:
	case SIOCADDMULTI:
	case SIOCDELMULTI:
	case SIOCSIFHWBROADCAST:
	case SIOCSMIIREG:
	case SIOCBONDENSLAVE:
	case SIOCBONDRELEASE:
	case SIOCBONDSETHWADDR:
	case SIOCBONDCHANGEACTIVE:
	case SIOCBRADDIF:
	case SIOCBRDELIF:
	case SIOCSHWTSTAMP:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		[[fallthrough]];
	// The two bond queries enter below the capability check but share the locked path.
	case SIOCBONDSLAVEINFOQUERY:
	case SIOCBONDINFOQUERY:
		err = dev_ifreq_locked(net, &ifr, cmd);
		break;
	case SIOCSIFLINK:
	case SIOCGIFMEM:
	case SIOCSIFMEM:
		return -ENOTTY;
	default:
		if (cmd == SIOCWANDEV || cmd == SIOCGHWTSTAMP ||
		    (cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE_LAST)) {
			err = dev_ifreq_locked(net, &ifr, cmd);
			answer = reply::raw;
			break;
		}
		if (cmd >= SIOCIWFIRST && cmd <= SIOCIWLAST) {
			// A wireless request is an interface request with its own union.
			static_assert(sizeof(wext_request) == sizeof(ifreq));
			// Returns directly, past the common copy-back, which is why arg is handed along.
			return wext_dispatch_ioctl(net, reinterpret_cast<wext_request *>(&ifr), cmd,
						   arg);
		}
		return -ENOTTY;
	}
	// A positive result is not an error: it survives the copy-back and reaches the caller.
	if (err < 0 || answer == reply::none)
		return err;
	if (answer == reply::restore_alias && colon)
		*colon = ':';
	return copy_to_user(arg, &ifr, sizeof(ifr)) ? -EFAULT : err;
}

} // namespace kernel
