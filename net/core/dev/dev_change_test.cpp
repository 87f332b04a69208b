// Device state changes from a driver's side: a test driver records opens, stops and
// receive-filter updates; the cases change flags, counts, names, addresses and stacking
// through the device layer and its ioctls, and read the log for the messages. Every device
// is named "ks..." and every case unregisters and frees what it made.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/notifier.h>
#include <kernel/printk/syslog.h>
#include <ktest/cred_scope_test.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/if.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>

namespace kernel {

namespace {

// Exercises the device layer through a fake driver and a notifier listener, both of which write to
// file-wide state that the cases read back. A case registers its devices, resets the driver
// counters or event log where it needs them, makes changes directly under RTNL or through
// dev_ioctl, and compares results, events and log text. Resets come after registration, so that
// the events of registering do not count. RTNL is released before the ioctl and unregister helpers
// run, since these take it themselves.
struct ks_driver_state {
	int opens;
	int stops;
	int rx_modes;
	int open_result;
};
// One instance serves all test devices, so a case that counts calls must clear it first.
ks_driver_state ks_driver;

int
ks_open(net_device *)
{
	// A refused open is counted too; open_result decides what the device layer sees.
	ks_driver.opens++;
	return ks_driver.open_result;
}

int
ks_stop(net_device *)
{
	ks_driver.stops++;
	return 0;
}

void
ks_set_rx_mode(net_device *)
{
	ks_driver.rx_modes++;
}

int
ks_set_mac_address(net_device *dev, void *p)
{
	// The family has already been compared with dev->type by dev_set_mac_address, and addr_len is
	// 6 here, which fits sa_data.
	memcpy(dev->dev_addr, static_cast<sockaddr *>(p)->sa_data, dev->addr_len);
	return 0;
}

const netdev_operations ks_netdev_ops = {
	.open = ks_open,
	.stop = ks_stop,
	.set_rx_mode = ks_set_rx_mode,
	.set_mac_address = ks_set_mac_address,
};

void
ks_setup(net_device *dev)
{
	// IFF_UNICAST_FLT is not set, which the address-list case relies on: an extra unicast address
	// must make the device promiscuous. The MTU of 1500 is likewise expected by later checks.
	dev->netdev_ops = &ks_netdev_ops;
	dev->type = ARPHRD_ETHER;
	dev->addr_len = 6;
	dev->mtu = 1500;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	dev->tx_queue_len = 1000;
}

net_device *
ks_register(const char *name)
{
	net_device *dev = alloc_netdev(0, name, NET_NAME_UNKNOWN, ks_setup);
	// A device whose registration fails is freed here, so the caller sees either a registered
	// device it must pass to ks_unregister or null. register_netdev takes RTNL, so the caller must
	// not hold it.
	if (dev && register_netdev(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	return dev;
}

void
ks_unregister(net_device *dev)
{
	unregister_netdev(dev);
	free_netdev(dev);
}

// Records the events of "ks" devices, in order.
struct ks_recorder {
	notifier_block nb;
	// events and changed are parallel arrays: entry i of both belongs to the same event.
	unsigned long events[32];
	unsigned changed[32];
	int count;
};
ks_recorder recorder;

int
ks_record(notifier_block *, unsigned long event, void *ptr)
{
	const net_device *dev = netdev_notifier_info_to_dev(ptr);
	// Events past the 32nd are dropped rather than written beyond the arrays. NOTIFY_DONE is
	// returned either way, so recording never vetoes a change.
	if (strncmp(dev->name, "ks", 2) || recorder.count >= 32)
		return NOTIFY_DONE;
	// Only NETDEV_CHANGE is read as the larger info structure with flags_changed; for other events
	// the cast would read a field that may not be there.
	recorder.changed[recorder.count] =
		event == NETDEV_CHANGE
			? static_cast<const netdev_notifier_change_info *>(ptr)->flags_changed
			: 0;
	recorder.events[recorder.count++] = event;
	return NOTIFY_DONE;
}

// Keeps the listener registered for the life of the object. It works on the single global
// recorder, so two objects must not overlap.
class recording {
public:
	recording()
	{
		recorder = {};
		recorder.nb.notifier_call = ks_record;
		ok = register_netdevice_notifier(&recorder.nb) == 0;
		// Registering a listener replays events for devices that already exist, so the count
		// starts again from zero afterwards.
		recorder.count = 0;
	}
	~recording() { (void)unregister_netdevice_notifier(&recorder.nb); }
	bool ok;
};

// How often text appears in the log.
int
log_count(const char *text)
{
	constexpr int size = 16384;
	char *buf = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	if (!buf)
		return -1;
	// One byte is held back for the terminator, so even a full read leaves buf[len] inside the
	// buffer.
	const int len = syslog_do_action(SYSLOG_ACTION_READ_ALL, uptr(buf), size - 1,
					 SYSLOG_FROM_PROC);
	int n = 0;
	if (len > 0) {
		buf[len] = '\0';
		// The search resumes one character after each match. Failure to allocate gives -1, while a
		// log without the text gives 0.
		for (const char *p = buf; (p = strstr(p, text)); p++)
			n++;
	}
	kfree(buf);
	return n;
}

int
ifreq_call(unsigned cmd, ifreq *ifr)
{
	return dev_ioctl(&init_net, cmd, uptr(static_cast<void *>(ifr)));
}

ifreq
ifreq_named(const char *name)
{
	ifreq ifr = {};
	// strlcpy keeps at most 15 characters and always terminates the name.
	strlcpy(ifr.ifr_name, name, IFNAMSIZ);
	return ifr;
}

} // namespace

KTEST(devchange, up_with_promisc_opens_counts_one_user_and_sends_up_without_change_event)
{
	recording rec;
	KTEST_EXPECT(rec.ok);
	net_device *dev = ks_register("ksflags0");
	KTEST_ASSERT(dev != nullptr);
	recorder.count = 0;
	ks_driver = {};
	// The log outlives a single case, so the later check looks for one more line than this
	// baseline.
	const int entered = log_count("device ksflags0 entered promiscuous mode");

	ifreq ifr = ifreq_named("ksflags0");
	// IFF_MULTICAST repeats what ks_setup set. Leaving it out would clear a user-settable flag on
	// a device that ends up open, and the expected two events would become three with
	// NETDEV_CHANGE.
	ifr.ifr_flags = static_cast<s16>(IFF_UP | IFF_PROMISC | IFF_BROADCAST | IFF_MULTICAST);
	KTEST_EXPECT_EQ(ifreq_call(SIOCSIFFLAGS, &ifr), 0);
	KTEST_EXPECT_EQ(ks_driver.opens, 1);
	KTEST_EXPECT_EQ(read_unlocked(&dev->promiscuity), 1u);
	KTEST_EXPECT_EQ(log_count("device ksflags0 entered promiscuous mode"), entered + 1);
	// pre-up, then up; neither a change event nor a second up.
	KTEST_EXPECT_EQ(recorder.count, 2);
	KTEST_EXPECT_EQ(recorder.events[0], NETDEV_PRE_UP);
	KTEST_EXPECT_EQ(recorder.events[1], NETDEV_UP);

	// The device has carrier by default: the user sees it up, running and promiscuous.
	ifreq got = ifreq_named("ksflags0");
	KTEST_EXPECT_EQ(ifreq_call(SIOCGIFFLAGS, &got), 0);
	const unsigned flags = static_cast<u16>(got.ifr_flags);
	KTEST_EXPECT((flags & (IFF_UP | IFF_PROMISC)) == (IFF_UP | IFF_PROMISC));

	// A second user keeps it promiscuous when the first goes; "left" only at zero.
	rtnl_lock();
	// The count goes from 1 to 2. The ioctl below withdraws only its own request, bringing it to
	// 1, and this direct user's -1 then reaches 0 and clears the flag.
	KTEST_EXPECT_EQ(dev_set_promiscuity(dev, 1), 0);
	rtnl_unlock();
	ifr.ifr_flags = static_cast<s16>(IFF_UP | IFF_BROADCAST | IFF_MULTICAST);
	KTEST_EXPECT_EQ(ifreq_call(SIOCSIFFLAGS, &ifr), 0);
	KTEST_EXPECT(dev->flags & IFF_PROMISC);
	KTEST_EXPECT_EQ(log_count("device ksflags0 left promiscuous mode"), 0);
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_set_promiscuity(dev, -1), 0);
	rtnl_unlock();
	KTEST_EXPECT(!(dev->flags & IFF_PROMISC));
	KTEST_EXPECT_EQ(log_count("device ksflags0 left promiscuous mode"), 1);
	KTEST_EXPECT_EQ(log_count("device ksflags0 entered promiscuous mode"), entered + 1);

	// Closing: going down, then down, and the driver stopped once.
	recorder.count = 0;
	ifr.ifr_flags = static_cast<s16>(IFF_BROADCAST | IFF_MULTICAST);
	KTEST_EXPECT_EQ(ifreq_call(SIOCSIFFLAGS, &ifr), 0);
	KTEST_EXPECT_EQ(ks_driver.stops, 1);
	KTEST_EXPECT_EQ(recorder.count, 2);
	// The first event comes from closing the device, the second from the flag notification that
	// follows it.
	KTEST_EXPECT_EQ(recorder.events[0], NETDEV_GOING_DOWN);
	KTEST_EXPECT_EQ(recorder.events[1], NETDEV_DOWN);
	ks_unregister(dev);
}

KTEST(devchange, a_refused_open_leaves_the_device_down_and_a_debug_flag_change_is_announced)
{
	recording rec;
	net_device *dev = ks_register("ksflags1");
	KTEST_ASSERT(dev != nullptr);
	ks_driver = {};
	ks_driver.open_result = -EIO;
	rtnl_lock();
	// The driver's -EIO must come back unchanged through dev_change_flags, with both the running
	// bit and IFF_UP clear.
	KTEST_EXPECT_EQ(dev_change_flags(dev, IFF_UP), -EIO);
	KTEST_EXPECT(!(dev->flags & IFF_UP));
	KTEST_EXPECT(!netif_running(dev));
	ks_driver.open_result = 0;
	KTEST_EXPECT_EQ(dev_open(dev), 0);
	recorder.count = 0;
	// Passing the current flags keeps IFF_UP in the request, so the device stays open and
	// IFF_DEBUG is the sole difference reported.
	KTEST_EXPECT_EQ(dev_change_flags(dev, dev->flags | IFF_DEBUG), 0);
	KTEST_EXPECT_EQ(recorder.count, 1);
	KTEST_EXPECT_EQ(recorder.events[0], NETDEV_CHANGE);
	KTEST_EXPECT_EQ(recorder.changed[0], IFF_DEBUG);
	KTEST_EXPECT_EQ(dev_close(dev), 0);
	rtnl_unlock();
	ks_unregister(dev);
}

KTEST(devchange, promiscuity_and_allmulti_refuse_to_wrap_and_keep_their_counts)
{
	net_device *dev = ks_register("kscount0");
	KTEST_ASSERT(dev != nullptr);
	const int roofs = log_count("kscount0: promiscuity touches roof");
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_set_promiscuity(dev, 1), 0);
	KTEST_EXPECT_EQ(dev_set_promiscuity(dev, -1), 0);
	// The counter is set to its maximum by hand, since 4294967295 plus 1 wraps to 0. The failed
	// call must leave that maximum in place.
	dev->promiscuity = ~0u;
	KTEST_EXPECT_EQ(dev_set_promiscuity(dev, 1), -EOVERFLOW);
	KTEST_EXPECT_EQ(dev->promiscuity, ~0u);
	dev->promiscuity = 0;
	dev->flags &= ~IFF_PROMISC;
	dev->allmulti = ~0u;
	KTEST_EXPECT_EQ(dev_set_allmulti(dev, 1), -EOVERFLOW);
	KTEST_EXPECT_EQ(dev->allmulti, ~0u);
	// The flag was clear before the failed call, so it must be clear again although the adjustment
	// sets it before adding.
	KTEST_EXPECT(!(dev->flags & IFF_ALLMULTI));
	dev->allmulti = 0;
	rtnl_unlock();
	KTEST_EXPECT_EQ(log_count("kscount0: promiscuity touches roof"), roofs + 1);
	ks_unregister(dev);
}

KTEST(devchange, rename_is_refused_while_up_and_templates_pick_the_lowest_free_unit)
{
	net_device *a = ks_register("ksname0");
	net_device *b = ks_register("ksname1");
	KTEST_ASSERT(a && b);
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_open(a), 0);
	KTEST_EXPECT_EQ(netdev_change_name(a, "ksother"), -EBUSY);
	KTEST_EXPECT_STREQ(a->name, "ksname0");
	// The same rename attempts need the device down, or each would stop at -EBUSY before its name
	// was looked at.
	KTEST_EXPECT_EQ(dev_close(a), 0);
	KTEST_EXPECT_EQ(netdev_change_name(a, "ksname1"), -EEXIST);
	// A set-link request checks a template before its other settings apply: the check
	// answers as the rename would and renames nothing.
	KTEST_EXPECT_EQ(dev_alloc_name_check(&init_net, "ksname%0"), -EINVAL);
	KTEST_EXPECT_EQ(netdev_change_name(a, "ksname%0"), -EINVAL);
	KTEST_EXPECT_EQ(dev_alloc_name_check(&init_net, "ksname%d"), 2);
	KTEST_EXPECT_STREQ(a->name, "ksname0");
	// The device still holds its own name while it picks a unit.
	KTEST_EXPECT_EQ(netdev_change_name(a, "ksname%d"), 2);
	// Unit 0 is still held by this device and unit 1 by the other, so 2 is the lowest free one.
	KTEST_EXPECT_STREQ(a->name, "ksname2");
	KTEST_EXPECT_EQ(netdev_change_name(a, "ksrenamed"), 0);
	KTEST_EXPECT(__dev_get_by_name(&init_net, "ksrenamed") == a);
	KTEST_EXPECT(__dev_get_by_name(&init_net, "ksname2") == nullptr);
	// The first device has moved to "ksrenamed", which frees unit 0; the second picks it although
	// it holds unit 1 itself.
	KTEST_EXPECT_EQ(netdev_change_name(b, "ksname%d"), 0);
	KTEST_EXPECT_STREQ(b->name, "ksname0");
	rtnl_unlock();
	ks_unregister(a);
	ks_unregister(b);
}

KTEST(devchange, mtu_alias_and_address_changes_check_their_input)
{
	recording rec;
	net_device *dev = ks_register("ksattr0");
	KTEST_ASSERT(dev != nullptr);
	rtnl_lock();
	recorder.count = 0;
	KTEST_EXPECT_EQ(dev_set_mtu(dev, -1), -EINVAL);
	// Setting the current MTU succeeds before any notifier is called, so after this and the
	// refused -1 the event count is still 0.
	KTEST_EXPECT_EQ(dev_set_mtu(dev, 1500), 0);
	KTEST_EXPECT_EQ(recorder.count, 0);
	KTEST_EXPECT_EQ(dev_set_mtu(dev, 1400), 0);
	KTEST_EXPECT_EQ(dev->mtu, 1400u);
	KTEST_EXPECT_EQ(recorder.count, 2);
	KTEST_EXPECT_EQ(recorder.events[0], NETDEV_PRECHANGEMTU);
	KTEST_EXPECT_EQ(recorder.events[1], NETDEV_CHANGEMTU);

	char alias[300];
	memset(alias, 'a', sizeof alias);
	// 256 is the first length refused. The buffer is longer than that, so the length check alone
	// decides the result.
	KTEST_EXPECT_EQ(dev_set_ifalias(dev, alias, 256), -EINVAL);
	KTEST_EXPECT_EQ(dev_set_ifalias(dev, "uplink", 6), 6);
	KTEST_EXPECT_STREQ(dev->ifalias, "uplink");
	// Length 0 removes the alias, leaving a null pointer rather than an empty string.
	KTEST_EXPECT_EQ(dev_set_ifalias(dev, "", 0), 0);
	KTEST_EXPECT(dev->ifalias == nullptr);

	sockaddr sa = {};
	// An address is accepted only if its family equals the device type, so one off is enough for
	// -EINVAL.
	sa.sa_family = ARPHRD_ETHER + 1;
	KTEST_EXPECT_EQ(dev_set_mac_address(dev, &sa), -EINVAL);
	sa.sa_family = ARPHRD_ETHER;
	memcpy(sa.sa_data, "\x02\x00\x00\x00\x00\x07", 6);
	KTEST_EXPECT_EQ(dev_set_mac_address(dev, &sa), 0);
	KTEST_EXPECT_EQ(memcmp(dev->dev_addr, "\x02\x00\x00\x00\x00\x07", 6), 0);
	rtnl_unlock();
	ks_unregister(dev);
}

KTEST(devchange, ioctls_read_through_alias_names_and_check_names_and_rights)
{
	net_device *dev = ks_register("ksioc0");
	KTEST_ASSERT(dev != nullptr);
	// "ksioc0:1" names ksioc0 and the answer keeps the suffix.
	ifreq ifr = ifreq_named("ksioc0:1");
	KTEST_EXPECT_EQ(ifreq_call(SIOCGIFMTU, &ifr), 0);
	KTEST_EXPECT_EQ(ifr.ifr_ivalue, 1500);
	KTEST_EXPECT_STREQ(ifr.ifr_name, "ksioc0:1");
	ifr = ifreq_named("ksioc0");
	KTEST_EXPECT_EQ(ifreq_call(SIOCGIFINDEX, &ifr), 0);
	KTEST_EXPECT_EQ(ifr.ifr_ivalue, dev->ifindex);

	// A name that fills all 16 bytes is cut at 15: no device of the longer name is seen.
	ifreq full;
	memset(&full, 'k', sizeof full);
	KTEST_EXPECT_EQ(ifreq_call(SIOCGIFFLAGS, &full), -ENODEV);

	struct {
		unsigned cmd;
		int result;
	} const cases[] = {
		{SIOCSIFLINK, -ENOTTY},
		{SIOCGIFMEM, -ENOTTY},
		{0x89FE0000u, -ENOTTY},
		{SIOCSIFMETRIC, -EOPNOTSUPP},
		{SIOCGIFSLAVE, -EINVAL},
		{SIOCSIFMAP, -EOPNOTSUPP},
	};
	for (const auto &c : cases) {
		// The request is rebuilt for each command because a call may write its answer into it.
		ifr = ifreq_named("ksioc0");
		KTEST_EXPECT_EQ(ifreq_call(c.cmd, &ifr), c.result);
	}
	// Multicast additions need family 0.
	ifr = ifreq_named("ksioc0");
	ifr.ifr_addr.sa_family = 2;
	KTEST_EXPECT_EQ(ifreq_call(SIOCADDMULTI, &ifr), -EINVAL);
	ifr.ifr_addr.sa_family = 0;
	memcpy(ifr.ifr_addr.sa_data, "\x01\x00\x5e\x00\x00\x01", 6);
	KTEST_EXPECT_EQ(ifreq_call(SIOCADDMULTI, &ifr), 0);
	KTEST_EXPECT_EQ(dev->mc.count, 1);
	KTEST_EXPECT_EQ(ifreq_call(SIOCDELMULTI, &ifr), 0);
	// The first delete removed the only user, so the second finds no entry.
	KTEST_EXPECT_EQ(ifreq_call(SIOCDELMULTI, &ifr), -ENOENT);

	{
		// The capability is dropped only within this block. Setting the MTU then fails while
		// reading still works, and the read replaces the 1400 in the request with 1500, showing
		// that the refused value was not applied.
		cred_scope scope;
		drop_capability(CAP_NET_ADMIN);
		ifr = ifreq_named("ksioc0");
		ifr.ifr_ivalue = 1400;
		KTEST_EXPECT_EQ(ifreq_call(SIOCSIFMTU, &ifr), -EPERM);
		KTEST_EXPECT_EQ(ifreq_call(SIOCGIFMTU, &ifr), 0);
		KTEST_EXPECT_EQ(ifr.ifr_ivalue, 1500);
	}
	ks_unregister(dev);
}

KTEST(devchange, address_lists_count_users_and_sync_to_the_lower_device)
{
	net_device *upper = ks_register("ksaddr0");
	net_device *lower = ks_register("ksaddr1");
	KTEST_ASSERT(upper && lower);
	const u8 mc[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x09};
	const u8 uc[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_mc_add(upper, mc), 0);
	KTEST_EXPECT_EQ(dev_mc_add(upper, mc), 0);
	KTEST_EXPECT_EQ(dev_mc_del(upper, mc), 0);
	// count is the number of addresses, not of users: two adds and one delete leave one entry with
	// one user.
	KTEST_EXPECT_EQ(upper->mc.count, 1);
	KTEST_EXPECT_EQ(dev_mc_add_global(upper, mc), 0);
	// A repeated global add takes no further user, so one global delete undoes both and the next
	// answers -ENOENT. The plain user from above keeps the entry.
	KTEST_EXPECT_EQ(dev_mc_add_global(upper, mc), 0);
	KTEST_EXPECT_EQ(dev_mc_del_global(upper, mc), 0);
	KTEST_EXPECT_EQ(dev_mc_del_global(upper, mc), -ENOENT);
	KTEST_EXPECT_EQ(upper->mc.count, 1);

	KTEST_EXPECT_EQ(dev_uc_add(upper, uc), 0);
	KTEST_EXPECT_EQ(dev_uc_add_excl(upper, uc), -EEXIST);

	// Synced down, the copy stays after the upper user leaves until the next sync.
	KTEST_EXPECT_EQ(dev_mc_sync(lower, upper), 0);
	KTEST_EXPECT_EQ(lower->mc.count, 1);
	KTEST_EXPECT_EQ(dev_mc_del(upper, mc), 0);
	// The sync itself holds the upper entry after its last user has gone; the next sync releases
	// it on both devices.
	KTEST_EXPECT_EQ(upper->mc.count, 1);
	KTEST_EXPECT_EQ(lower->mc.count, 1);
	KTEST_EXPECT_EQ(dev_mc_sync(lower, upper), 0);
	KTEST_EXPECT_EQ(upper->mc.count, 0);
	KTEST_EXPECT_EQ(lower->mc.count, 0);

	// An up device without unicast filtering turns promiscuous for extra unicast entries.
	KTEST_EXPECT_EQ(dev_open(upper), 0);
	KTEST_EXPECT(upper->uc_promisc);
	KTEST_EXPECT_EQ(upper->promiscuity, 1u);
	// Deleting the last extra address updates the filter at once, which gives back the one
	// promiscuity count taken at open.
	KTEST_EXPECT_EQ(dev_uc_del(upper, uc), 0);
	KTEST_EXPECT(!upper->uc_promisc);
	KTEST_EXPECT_EQ(upper->promiscuity, 0u);
	KTEST_EXPECT_EQ(dev_close(upper), 0);

	// The own first address with one user stays; a second one can go.
	const u8 own2[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};
	KTEST_EXPECT_EQ(dev_addr_del(upper, upper->dev_addr, NETDEV_HW_ADDR_T_LAN), -ENOENT);
	KTEST_EXPECT_EQ(dev_addr_add(upper, own2, NETDEV_HW_ADDR_T_LAN), 0);
	KTEST_EXPECT_EQ(dev_addr_del(upper, own2, NETDEV_HW_ADDR_T_LAN), 0);

	u8 long_addr[33] = {};
	netdev_hw_addr_list scratch;
	__hw_addr_init(&scratch);
	// The array really has 33 bytes, so -EINVAL comes from the length and not from reading past
	// the data.
	KTEST_EXPECT_EQ(hw_addr_add(&scratch, long_addr, 33, NETDEV_HW_ADDR_T_UNICAST, false,
				    false, 0),
			-EINVAL);
	rtnl_unlock();
	ks_unregister(upper);
	ks_unregister(lower);
}

KTEST(devchange, stacking_keeps_the_closure_and_refuses_loops_duplicates_and_masters)
{
	net_device *a = ks_register("ksstackA");
	net_device *b = ks_register("ksstackB");
	net_device *c = ks_register("ksstackC");
	KTEST_ASSERT(a && b && c);
	rtnl_lock();
	// The chain is a below b below c, with c as the master of b. No direct link joins a and c, yet
	// a must report c as an upper device.
	KTEST_EXPECT_EQ(netdev_upper_dev_link(a, b), 0);
	KTEST_EXPECT_EQ(netdev_master_upper_dev_link(b, c), 0);
	KTEST_EXPECT(netdev_has_upper_dev(a, b) && netdev_has_upper_dev(a, c));
	KTEST_EXPECT(netdev_master_upper_dev_get(b) == c);
	KTEST_EXPECT(netdev_master_upper_dev_get(a) == nullptr);
	// c already lies above a, so putting a above c would close a loop. A device above itself is
	// refused with the same error.
	KTEST_EXPECT_EQ(netdev_upper_dev_link(c, a), -EBUSY);
	KTEST_EXPECT_EQ(netdev_upper_dev_link(a, a), -EBUSY);
	KTEST_EXPECT_EQ(netdev_upper_dev_link(a, b), -EEXIST);
	// b already has c as its master and can have no second one.
	KTEST_EXPECT_EQ(netdev_master_upper_dev_link(b, a), -EBUSY);
	KTEST_EXPECT(!netdev_has_upper_dev(c, a));
	KTEST_EXPECT_EQ(dev_get_nest_level(a, [](net_device *) { return true; }), 0);
	// With a callback that accepts every device, the level is the number of layers below: none
	// under a, two under c.
	KTEST_EXPECT_EQ(dev_get_nest_level(c, [](net_device *) { return true; }), 2);

	// A changed upper address shows in the lower devices' masks.
	memcpy(c->dev_addr, "\x00\x00\x00\x00\x00\x00", 6);
	// All three addresses start at zero, so the 0x0f expected in the last mask byte can come only
	// from the change to c.
	memcpy(b->dev_addr, "\x00\x00\x00\x00\x00\x00", 6);
	memcpy(a->dev_addr, "\x00\x00\x00\x00\x00\x00", 6);
	sockaddr sa = {};
	sa.sa_family = ARPHRD_ETHER;
	memcpy(sa.sa_data, "\x00\x00\x00\x00\x00\x0f", 6);
	KTEST_EXPECT_EQ(dev_set_mac_address(c, &sa), 0);
	KTEST_EXPECT_EQ(a->upper_addr_mask[5], 0x0f);
	KTEST_EXPECT_EQ(b->upper_addr_mask[5], 0x0f);

	netdev_upper_dev_unlink(b, c);
	// Removing the link between b and c must also remove the indirect relation of a to c, while
	// the direct link from a to b survives.
	KTEST_EXPECT(!netdev_has_upper_dev(a, c));
	KTEST_EXPECT(netdev_has_upper_dev(a, b));
	netdev_upper_dev_unlink(a, b);
	KTEST_EXPECT(list_empty(&a->all_adj_list.upper) && list_empty(&c->all_adj_list.lower));
	rtnl_unlock();
	ks_unregister(a);
	ks_unregister(b);
	ks_unregister(c);
}

KTEST(devchange, link_watch_absorbs_repeated_events_and_sets_the_operational_state)
{
	net_device *dev = ks_register("kswatch0");
	KTEST_ASSERT(dev != nullptr);
	rtnl_lock();
	KTEST_EXPECT_EQ(dev_open(dev), 0);
	// Taken after the open, so the comparison below sees only what the pending event adds.
	const int refs = netdev_refcnt_read(dev);
	// The bit is written directly so that the two explicit calls below are the only events fired
	// for this change.
	dev->state |= 1ul << __LINK_STATE_NOCARRIER;
	linkwatch_fire_event(dev);
	linkwatch_fire_event(dev);
	// One pending event holds one reference, however often it was fired.
	KTEST_EXPECT_EQ(netdev_refcnt_read(dev), refs + 1);
	linkwatch_flush_all();
	KTEST_EXPECT_EQ(netdev_refcnt_read(dev), refs);
	KTEST_EXPECT_EQ(dev->operstate, IF_OPER_DOWN);
	// The device remains administratively up, but an operational state of down hides IFF_RUNNING
	// from the reported flags.
	KTEST_EXPECT(!(dev_get_flags(dev) & IFF_RUNNING) && (dev_get_flags(dev) & IFF_UP));

	dev->state &= ~(1ul << __LINK_STATE_NOCARRIER);
	// Carrier is back, yet the dormant link mode holds the state at dormant; restoring the default
	// mode and firing again lets it reach up.
	dev->link_mode = IF_LINK_MODE_DORMANT;
	linkwatch_fire_event(dev);
	linkwatch_flush_all();
	KTEST_EXPECT_EQ(dev->operstate, IF_OPER_DORMANT);
	dev->link_mode = IF_LINK_MODE_DEFAULT;
	linkwatch_fire_event(dev);
	linkwatch_flush_all();
	KTEST_EXPECT_EQ(dev->operstate, IF_OPER_UP);
	KTEST_EXPECT(dev_get_flags(dev) & IFF_RUNNING);
	KTEST_EXPECT_EQ(dev_close(dev), 0);
	rtnl_unlock();
	ks_unregister(dev);
}

} // namespace kernel
