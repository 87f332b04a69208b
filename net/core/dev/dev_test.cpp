// The device registry from a driver's side: a test driver whose devices count their init
// and uninit calls registers and unregisters devices, and a recording listener on the
// device chain checks which events arrive in which order. Every device of a case is named
// "kt..." so that the recorder ignores the loopback device, and every case unregisters and
// frees what it made.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/dev/napi.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/notifier.h>
#include <kernel/time/jiffies.h>
#include <kernel/workqueue/work_queue.h>
#include <ktest/proc_test_fixture.h>
#include <lib/string.h>

namespace kernel {

namespace {

// One set of counts serves every test device, because the driver functions ignore the device they
// are given. A case that compares a count with a fixed number must therefore clear kt_driver
// first, or compare with a value read beforehand.
struct kt_driver_state {
	int inits;
	int uninits;
	// Returned by kt_init: 0 lets registration go on, a negative value is passed to the caller as
	// it is, and a positive one is turned into -EIO by register_netdevice.
	int init_result;
	int stops;
};
kt_driver_state kt_driver;

// The call is counted before the result is returned, so a refused init is counted as well.
int
kt_init(net_device *)
{
	kt_driver.inits++;
	return kt_driver.init_result;
}

void
kt_uninit(net_device *)
{
	kt_driver.uninits++;
}

int
kt_stop(net_device *)
{
	kt_driver.stops++;
	return 0;
}

// The entries not named here are null. The missing VLAN filter entries pass vlan_filter_is_sound
// as long as no test device sets NETIF_F_HW_VLAN_CTAG_FILTER.
const netdev_operations kt_netdev_ops = {
	.init = kt_init,
	.uninit = kt_uninit,
	.stop = kt_stop,
};

// Handed to alloc_netdev as the setup function. The operations table must be in place before
// registration, since register_netdevice reads dev->netdev_ops without checking it for null.
void
kt_setup(net_device *dev)
{
	dev->netdev_ops = &kt_netdev_ops;
	dev->type = ARPHRD_ETHER;
	dev->addr_len = 6;
	dev->mtu = 1500;
}

// The name may still be a template such as "kteth%d": it is resolved by dev_settle_name when the
// device is registered, not here.
net_device *
kt_alloc(const char *name)
{
	return alloc_netdev(0, name, NET_NAME_UNKNOWN, kt_setup);
}

// A registered test device, or null.
net_device *
kt_register(const char *name)
{
	net_device *dev = kt_alloc(name);
	// A failed registration leaves the device with its caller, so it is freed here and null is
	// returned.
	if (dev && register_netdev(dev)) {
		free_netdev(dev);
		return nullptr;
	}
	return dev;
}

// Null is accepted, so a case whose setup half failed can pass all its devices. The caller must
// not hold RTNL, because unregister_netdev takes it; releasing the lock there completes the
// release, and freeing is allowed after that.
void
kt_unregister(net_device *dev)
{
	if (!dev)
		return;
	unregister_netdev(dev);
	free_netdev(dev);
}

// One heard event: its number and the device's name.
struct heard {
	unsigned long event;
	char name[IFNAMSIZ];
};

// The notifier block is embedded so that recorder_call can find its recorder from the block
// pointer alone.
struct recorder {
	notifier_block nb;
	heard events[32];
	// Counts events heard, not events stored: it goes on past the 32 slots, so a reader that uses
	// it as a bound must also stop at 32.
	int count;
	unsigned long refuse_event;	// 0: refuse nothing
	const char *refuse_name;
};

// The event is stored before the decision to refuse it, so a refused event appears in the record
// too.
int
recorder_call(notifier_block *nb, unsigned long event, void *info)
{
	auto *r = container_of(nb, recorder, nb);
	net_device *dev = netdev_notifier_info_to_dev(info);
	if (strncmp(dev->name, "kt", 2))
		return NOTIFY_DONE;
	if (r->count < int(sizeof r->events / sizeof r->events[0])) {
		r->events[r->count].event = event;
		strlcpy(r->events[r->count].name, dev->name, IFNAMSIZ);
	}
	r->count++;
	// For -EPERM, which is -1, notifier_from_errno gives NOTIFY_OK + 1 with the stop bit set.
	// notifier_to_errno clears that bit and computes NOTIFY_OK - (NOTIFY_OK + 1) = -1 again.
	if (event == r->refuse_event && r->refuse_name && !strcmp(dev->name, r->refuse_name))
		return notifier_from_errno(-EPERM);
	return NOTIFY_DONE;
}

// Clears the whole recorder, chain link and refusal settings included. Call it while the block is
// on no chain, and set refuse_event and refuse_name afterwards.
void
recorder_init(recorder *r)
{
	memset(r, 0, sizeof *r);
	r->nb.notifier_call = recorder_call;
}

// Whether r heard exactly want, in order.
bool
heard_exactly(const recorder &r, const heard *want, int n)
{
	// Comparing the counts first makes a surplus event fail the check as well. The loop then reads
	// n slots, so n must not exceed 32.
	if (r.count != n)
		return false;
	for (int i = 0; i < n; i++) {
		if (r.events[i].event != want[i].event || strcmp(r.events[i].name, want[i].name))
			return false;
	}
	return true;
}

} // namespace

KTEST(netdev, the_loopback_device_is_lo_with_index_1_and_its_settings)
{
	// This lookup takes a reference, which the put at the end of the case gives back.
	net_device *lo = dev_get_by_index(&init_net, 1);
	KTEST_ASSERT(lo != nullptr);
	KTEST_EXPECT_STREQ(lo->name, "lo");
	KTEST_EXPECT(init_net.loopback_dev == lo);
	KTEST_EXPECT_EQ(lo->mtu, 65536u);
	KTEST_EXPECT_EQ(lo->type, ARPHRD_LOOPBACK);
	// Equality, not a bit test: the device must not be up at this point.
	KTEST_EXPECT_EQ(lo->flags, IFF_LOOPBACK);
	KTEST_EXPECT_EQ(lo->ethtool_ops->get_link(lo), 1u);
	KTEST_EXPECT((lo->features & (NETIF_F_LOOPBACK | NETIF_F_NETNS_LOCAL | NETIF_F_GSO)) ==
		     (NETIF_F_LOOPBACK | NETIF_F_NETNS_LOCAL | NETIF_F_GSO));
	// Only devices that leave the machine may turn cache-bypassing copies on.
	KTEST_EXPECT(!(lo->hw_features & NETIF_F_NOCACHE_COPY));
	KTEST_EXPECT(lo->priv_flags & IFF_LIVE_ADDR_CHANGE);
	KTEST_EXPECT(!(lo->priv_flags & IFF_XMIT_DST_RELEASE));
	KTEST_EXPECT(__dev_get_by_name(&init_net, "lo") == lo);
	dev_ref_put(lo);
}

KTEST(netdev, names_are_valid_only_without_separators_and_under_16_characters)
{
	// The limit is 15 characters plus the terminator, hence the pair of 16 and 15 letters. A
	// template such as "eth%d" passes, because this check is about characters and length;
	// formatting is judged when the unit is chosen.
	static const struct {
		const char *name;
		bool valid;
	} cases[] = {
		{"", false},	     {".", false},		    {"..", false},
		{"a/b", false},	     {"a:b", false},		    {"a b", false},
		{"a\tb", false},     {"abcdefghijklmnop", false}, {"abcdefghijklmno", true},
		{"eth0", true},	     {"...", true},		    {"eth%d", true},
	};
	for (const auto &c : cases) {
		if (dev_valid_name(c.name) != c.valid)
			ktest_fail(ktest_self, __FILE__, __LINE__, "\"%s\" should be %s", c.name,
				   c.valid ? "valid" : "invalid");
	}
}

KTEST(netdev, a_template_takes_the_lowest_free_unit_and_names_collide)
{
	net_device *a = kt_register("kteth%d");
	net_device *b = kt_register("kteth%d");
	KTEST_EXPECT(a && b);
	if (!a || !b) {
		kt_unregister(a);
		kt_unregister(b);
		return;
	}
	KTEST_EXPECT_STREQ(a->name, "kteth0");
	KTEST_EXPECT_STREQ(b->name, "kteth1");
	kt_unregister(a);
	// Units 0 and 1 were given out and 0 was freed again, so the lowest free unit is 0, not 2.
	net_device *c = kt_register("kteth%d");
	KTEST_EXPECT(c && !strcmp(c->name, "kteth0"));

	// A fixed name already taken, and templates that cannot be formatted safely.
	static const struct {
		const char *name;
		int error;
	} refused[] = {
		{"kteth1", -EEXIST}, {"kt%d%d", -EINVAL}, {"kt%s", -EINVAL},
		{"kt%", -EINVAL},    {"kt%d%s", -EINVAL}, {"kt/%d", -EINVAL},
	};
	for (const auto &r : refused) {
		net_device *d = kt_alloc(r.name);
		// An allocation failure becomes -ENOMEM, which matches no expected error and so is
		// reported by the comparison below.
		const int err = d ? register_netdev(d) : -ENOMEM;
		if (err != r.error)
			ktest_fail(ktest_self, __FILE__, __LINE__, "\"%s\": %d, not %d", r.name, err,
				   r.error);
		// These registrations fail while the name is being settled, before the driver's init runs,
		// so freeing the device is all the cleanup needed.
		if (d)
			free_netdev(d);
	}
	kt_unregister(b);
	kt_unregister(c);
}

KTEST(netdev, a_template_whose_units_no_longer_fit_runs_out_with_enfile)
{
	// 14 characters before the unit: units 10 and up are cut to a name that exists.
	constexpr const char *tight = "ktlongnamexyzw%d";
	// 13 characters and two digits make 15, which still fits with the terminator.
	constexpr const char *roomy = "ktlongnamexyz%d";
	list_link batch;
	list_init(&batch);
	net_device *devs[10] = {};
	bool ok = true;
	// The mutex is held over the whole sequence, so the variants that expect it held are used:
	// register_netdevice here and the queue and batch calls below. register_netdev would take the
	// mutex itself.
	rtnl_lock();
	for (int i = 0; i < 10 && ok; i++) {
		devs[i] = kt_alloc("kt");
		// dev_alloc_name writes the name into the device and returns the unit. Each device is
		// registered before the next one asks, which is what makes unit i taken and i + 1 the next
		// answer.
		ok = devs[i] && dev_alloc_name(devs[i], tight) == i && !register_netdevice(devs[i]);
	}
	KTEST_EXPECT(ok);
	KTEST_EXPECT(ok && !strcmp(devs[9]->name, "ktlongnamexyzw9"));
	net_device *extra = kt_alloc("kt");
	KTEST_EXPECT(extra != nullptr);
	if (extra) {
		KTEST_EXPECT_EQ(dev_alloc_name(extra, tight), -ENFILE);
		// One fewer character leaves room for two digits.
		KTEST_EXPECT_EQ(dev_alloc_name(extra, roomy), 0);
		KTEST_EXPECT_STREQ(extra->name, "ktlongnamexyz0");
	}
	for (net_device *d : devs) {
		// After a failure in the loop above, entries may be null or not registered. Just the
		// registered ones may join the batch: rollback_registered_many warns about an
		// uninitialised device and panics on other states.
		if (d && d->reg_state == NETREG_REGISTERED)
			unregister_netdevice_queue(d, &batch);
	}
	unregister_netdevice_many(&batch);
	KTEST_EXPECT(list_empty(&batch));
	// The batch has merely queued the devices for their release, and this unlock completes it.
	// Freeing them before this point would pull them from under the release.
	rtnl_unlock();
	for (net_device *d : devs) {
		if (d)
			free_netdev(d);
	}
	if (extra)
		free_netdev(extra);
	KTEST_EXPECT(!dev_get_by_name_rcu(&init_net, "ktlongnamexyzw0"));
}

KTEST(netdev, indexes_grow_a_taken_one_is_busy_and_lookups_take_references)
{
	// The fixed counts expected below need a start from zero.
	kt_driver = {};
	net_device *a = kt_register("ktidx%d");
	net_device *b = kt_register("ktidx%d");
	KTEST_EXPECT(a && b);
	if (!a || !b) {
		kt_unregister(a);
		kt_unregister(b);
		return;
	}
	KTEST_EXPECT(a->ifindex > 1);
	// dev_new_index continues from the last index given out, so two registrations in a row get
	// neighbouring numbers.
	KTEST_EXPECT_EQ(b->ifindex, a->ifindex + 1);
	KTEST_EXPECT_EQ(a->iflink, a->ifindex);
	KTEST_EXPECT_EQ(kt_driver.inits, 2);

	// A fixed index already taken: EBUSY, and the driver's init is undone.
	net_device *c = kt_alloc("ktidx%d");
	// A nonzero index set before registration is a request for exactly that index.
	// register_netdevice looks it up after init has run, so the refusal goes through err_uninit.
	c->ifindex = a->ifindex;
	KTEST_EXPECT_EQ(register_netdev(c), -EBUSY);
	KTEST_EXPECT_EQ(kt_driver.uninits, 1);
	free_netdev(c);
	// A positive answer of init becomes EIO, and nothing is undone that init did not do.
	kt_driver.init_result = 3;
	c = kt_alloc("ktidx%d");
	KTEST_EXPECT_EQ(register_netdev(c), -EIO);
	KTEST_EXPECT_EQ(kt_driver.uninits, 1);
	free_netdev(c);
	// The state is shared, so a nonzero result left here would make the registrations of later
	// cases fail.
	kt_driver.init_result = 0;

	// Other holders may have references of their own, so the checks compare with this starting
	// value: each lookup adds exactly one.
	const int refs = netdev_refcnt_read(b);
	net_device *found = dev_get_by_name(&init_net, b->name);
	KTEST_EXPECT(found == b);
	KTEST_EXPECT_EQ(netdev_refcnt_read(b), refs + 1);
	net_device *by_index = dev_get_by_index(&init_net, b->ifindex);
	KTEST_EXPECT(by_index == b);
	KTEST_EXPECT_EQ(netdev_refcnt_read(b), refs + 2);
	// Both references must be given back, or the unregistration of b at the end would wait for
	// them.
	dev_ref_put(found);
	dev_ref_put(by_index);
	char name[IFNAMSIZ];
	KTEST_EXPECT_EQ(dev_name_by_index(&init_net, name, a->ifindex), 0);
	KTEST_EXPECT_STREQ(name, a->name);
	KTEST_EXPECT_EQ(dev_name_by_index(&init_net, name, 0x7ffffff0), -ENODEV);
	KTEST_EXPECT(!dev_get_by_index(&init_net, 0x7ffffff0));
	KTEST_EXPECT(!dev_get_by_name(&init_net, "ktnone"));

	static const u8 addr[6] = {2, 0, 0, 0, 0, 0x42};
	memcpy(b->dev_addr, addr, sizeof addr);
	// The lookups by type and by flags assert RTNL. Holding it also keeps the device list steady
	// for the address lookup, which is used here outside an RCU read section.
	rtnl_lock();
	KTEST_EXPECT(dev_getbyhwaddr_rcu(&init_net, ARPHRD_ETHER, addr) == b);
	KTEST_EXPECT(__dev_getfirstbyhwtype(&init_net, ARPHRD_LOOPBACK) == init_net.loopback_dev);
	KTEST_EXPECT(__dev_get_by_flags(&init_net, IFF_LOOPBACK, IFF_LOOPBACK) ==
		     init_net.loopback_dev);
	// The loopback device carries NETIF_F_NETNS_LOCAL and is refused. For a the call succeeds
	// without changing anything, so a keeps its name despite the pattern.
	KTEST_EXPECT_EQ(dev_change_net_namespace(init_net.loopback_dev, &init_net, "dev%d"),
			-EINVAL);
	KTEST_EXPECT_EQ(dev_change_net_namespace(a, &init_net, "dev%d"), 0);
	rtnl_unlock();

	const int uninits = kt_driver.uninits;
	kt_unregister(a);
	kt_unregister(b);
	KTEST_EXPECT_EQ(kt_driver.uninits, uninits + 2);
}

// Frames still waiting in the receive backlog for a device go with its unregistration,
// before any handler could see them; frames of other devices stay.
KTEST(netdev, unregistration_drops_the_devices_frames_from_the_backlog)
{
	net_device *gone = kt_register("kteth%d");
	KTEST_ASSERT(gone);
	sk_buff *mine = alloc_skb(64, GFP_KERNEL), *other = alloc_skb(64, GFP_KERNEL);
	KTEST_EXPECT(mine && other);
	if (!mine || !other) {
		kfree_skb(mine);
		kfree_skb(other);
		kt_unregister(gone);
		return;
	}
	mine->dev = gone;
	other->dev = init_net.loopback_dev;
	// The backlog need not be empty, so the result is measured against this length: two frames are
	// added, one is dropped, before + 1 remain.
	const unsigned before = skb_queue_len(&softnet.input_pkt_queue);
	// Queued by hand, without raising the receive softirq, so nothing drains them.
	skb_queue_tail(&softnet.input_pkt_queue, mine);
	skb_queue_tail(&softnet.input_pkt_queue, other);
	kt_unregister(gone);
	KTEST_EXPECT_EQ(skb_queue_len(&softnet.input_pkt_queue), before + 1);
	// The queue is circular, so prev of its head is the last frame, and other was queued last. It
	// is unlinked by hand only when found there, since unlinking a frame that is not queued would
	// corrupt the list.
	const bool other_stays = softnet.input_pkt_queue.prev == other;
	KTEST_EXPECT(other_stays);
	if (other_stays) {
		skb_unlink(other, &softnet.input_pkt_queue);
		kfree_skb(other);
	}
}

KTEST(netdev, a_lookup_that_needs_rtnl_reports_a_caller_without_it)
{
	// The call below is made without RTNL on purpose. The assertion logs and the lookup carries
	// on, so the log is what gets checked.
	const u32 mark = ktest_log_mark();
	(void)__dev_getfirstbyhwtype(&init_net, ARPHRD_LOOPBACK);
	KTEST_EXPECT(ktest_logged_since(
		mark, "RTNL: assertion failed at net/core/dev/dev_registry.cpp ("));
}

KTEST(netdev, a_late_listener_hears_every_device_replayed_and_their_going)
{
	kt_driver = {};
	net_device *a = kt_register("ktlate%d");
	net_device *b = kt_register("ktlate%d");
	net_device *c = kt_register("ktlate%d");
	KTEST_EXPECT(a && b && c);
	if (!a || !b || !c) {
		kt_unregister(a);
		kt_unregister(b);
		kt_unregister(c);
		return;
	}
	rtnl_lock();
	// The flag is set directly instead of opening the device: the replay and the unregistration
	// look at IFF_UP and nothing else to decide whether a device is up.
	b->flags |= IFF_UP;
	rtnl_unlock();

	static recorder r;
	recorder_init(&r);
	KTEST_EXPECT_EQ(register_netdevice_notifier(&r.nb), 0);
	static const heard replayed[] = {
		{NETDEV_REGISTER, "ktlate0"},
		{NETDEV_REGISTER, "ktlate1"},
		{NETDEV_UP, "ktlate1"},
		{NETDEV_REGISTER, "ktlate2"},
	};
	// The order is that of the device list, which is registration order. Loopback is replayed too,
	// but the recorder skips it by name.
	KTEST_EXPECT(heard_exactly(r, replayed, 4));

	r.count = 0;
	KTEST_EXPECT_EQ(unregister_netdevice_notifier(&r.nb), 0);
	static const heard gone[] = {
		{NETDEV_UNREGISTER, "ktlate0"},
		{NETDEV_GOING_DOWN, "ktlate1"},
		{NETDEV_DOWN, "ktlate1"},
		{NETDEV_UNREGISTER, "ktlate1"},
		{NETDEV_UNREGISTER, "ktlate2"},
	};
	KTEST_EXPECT(heard_exactly(r, gone, 5));
	// The block is no longer on the chain, so the call fails and no departures are replayed.
	KTEST_EXPECT_EQ(unregister_netdevice_notifier(&r.nb), -ENOENT);

	// A listener that refuses the second device is told the first one went, and is gone.
	recorder_init(&r);
	r.refuse_event = NETDEV_REGISTER;
	r.refuse_name = "ktlate1";
	// ktlate0 is accepted and ktlate1 refused, so the replay stops before ktlate2.
	// replay_gone_until ends in front of the refusing device, so no NETDEV_UNREGISTER follows for
	// ktlate1.
	KTEST_EXPECT_EQ(register_netdevice_notifier(&r.nb), -EPERM);
	static const heard undone[] = {
		{NETDEV_REGISTER, "ktlate0"},
		{NETDEV_REGISTER, "ktlate1"},
		{NETDEV_UNREGISTER, "ktlate0"},
	};
	KTEST_EXPECT(heard_exactly(r, undone, 3));
	rtnl_lock();
	// An event sent after the failed registration shows that the block is off the chain: the count
	// stays at 3.
	call_netdevice_notifiers(NETDEV_CHANGE, a);
	rtnl_unlock();
	KTEST_EXPECT_EQ(r.count, 3);

	// Unregistration closes the device that is up.
	kt_unregister(b);
	// Checked before a and c go. Only b has IFF_UP set, and the count was cleared at the start of
	// the case.
	KTEST_EXPECT_EQ(kt_driver.stops, 1);
	kt_unregister(a);
	kt_unregister(c);
}

KTEST(netdev, a_refused_register_event_leaves_the_device_unregistered)
{
	static recorder r;
	recorder_init(&r);
	r.refuse_event = NETDEV_REGISTER;
	r.refuse_name = "ktrefused";
	KTEST_EXPECT_EQ(register_netdevice_notifier(&r.nb), 0);
	net_device *dev = kt_alloc("ktrefused");
	// NETDEV_POST_INIT is let through and NETDEV_REGISTER refused, so the device is already listed
	// and hashed when the refusal comes and takes the full rollback. The whole chain, the refusing
	// listener included, then hears NETDEV_UNREGISTER.
	KTEST_EXPECT_EQ(register_netdev(dev), -EPERM);
	KTEST_EXPECT_EQ(dev->reg_state, NETREG_UNREGISTERED);
	KTEST_EXPECT(!dev_get_by_name(&init_net, "ktrefused"));
	rcu_barrier();	// what listeners made for the device lets go after a grace period
	// The registration reference was dropped by the rollback. The device itself still belongs to
	// the caller, who frees it below.
	KTEST_EXPECT_EQ(netdev_refcnt_read(dev), 0);
	static const heard heard_then[] = {
		{NETDEV_POST_INIT, "ktrefused"},
		{NETDEV_REGISTER, "ktrefused"},
		{NETDEV_UNREGISTER, "ktrefused"},
	};
	KTEST_EXPECT(heard_exactly(r, heard_then, 3));
	free_netdev(dev);
	KTEST_EXPECT_EQ(unregister_netdevice_notifier(&r.nb), 0);
}

namespace {

// The work function receives just its work item, so the device it must let go of is passed through
// this variable. Set it before scheduling the work.
net_device *leaked_dev;
delayed_work leak_end;

// Drops the extra reference taken by the case below, which lets the waiting unregister_netdev
// return.
void
leak_end_run(work_struct *)
{
	dev_ref_put(leaked_dev);
}

} // namespace

KTEST(netdev, a_held_reference_keeps_the_release_waiting_and_reported)
{
	net_device *dev = kt_register("ktheld");
	KTEST_ASSERT(dev != nullptr);
	static recorder r;
	recorder_init(&r);
	KTEST_EXPECT_EQ(register_netdevice_notifier(&r.nb), 0);
	// Discards the replayed NETDEV_REGISTER of ktheld, so that only events of the unregistration
	// are counted.
	r.count = 0;

	leaked_dev = dev;
	dev_ref_get(dev);
	INIT_DELAYED_WORK(&leak_end, leak_end_run);
	const u32 mark = ktest_log_mark();
	const unsigned long start = jiffies;
	(void)schedule_delayed_work(&leak_end, 12 * HZ);
	// Blocks until the delayed work drops the reference: the guard's unlock performs the release
	// and waits there.
	unregister_netdev(dev);
	const unsigned long waited = jiffies - start;

	KTEST_EXPECT(waited >= 12 * HZ && waited < 13 * HZ);
	// The registration's own reference is gone by then, so the one reported is the reference held
	// by this case.
	KTEST_EXPECT(ktest_logged_since(
		mark, "unregister_netdevice: waiting for ktheld to become free. Usage count = 1"));
	int unregisters = 0, finals = 0;
	for (int i = 0; i < r.count && i < 32; i++) {
		unregisters += r.events[i].event == NETDEV_UNREGISTER;
		finals += r.events[i].event == NETDEV_UNREGISTER_FINAL;
	}
	// Once at unregistration and the release, then about every 1.25 s of the wait.
	KTEST_EXPECT(unregisters >= 8 && unregisters <= 12);
	KTEST_EXPECT_EQ(finals, unregisters);
	KTEST_EXPECT_EQ(dev->reg_state, NETREG_UNREGISTERED);
	{
		// The block ends the guard before unregister_netdevice_notifier takes the mutex itself.
		rtnl_guard guard;
		KTEST_EXPECT_EQ(init_net.dev_unreg_count, 0u);
	}
	KTEST_EXPECT_EQ(unregister_netdevice_notifier(&r.nb), 0);
	free_netdev(dev);
}

KTEST(netdev, features_drop_combinations_that_cannot_work)
{
	// In the third case TSO stays because IP_CSUM covers IPv4, while TSO6 goes because no checksum
	// covers IPv6. UFO needs scatter-gather as well as a checksum for both protocols, either
	// HW_CSUM or the IPv4 and IPv6 pair.
	static const struct {
		netdev_features_t features;
		netdev_features_t result;
	} cases[] = {
		// Segmentation without scatter-gather, and TCP without a usable checksum.
		{NETIF_F_TSO | NETIF_F_HW_CSUM, NETIF_F_HW_CSUM},
		{NETIF_F_SG | NETIF_F_TSO | NETIF_F_TSO_ECN, NETIF_F_SG},
		{NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_TSO | NETIF_F_TSO6,
		 NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_TSO},
		{NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_TSO_ECN, NETIF_F_SG | NETIF_F_HW_CSUM},
		{NETIF_F_GSO, 0},
		{NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_UFO, NETIF_F_SG | NETIF_F_IP_CSUM},
		{NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_UFO,
		 NETIF_F_SG | NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_UFO},
		{NETIF_F_HW_CSUM | NETIF_F_UFO, NETIF_F_HW_CSUM},
	};
	net_device *dev = kt_alloc("ktfeat");
	rtnl_lock();
	for (const auto &c : cases) {
		// Starting from no features makes the return value predictable: 1 for a change when the
		// result is nonzero, 0 when it stays empty, as for GSO alone.
		dev->features = 0;
		dev->hw_features = c.features;
		dev->wanted_features = c.features;
		if (netdev_features_recompute(dev) != (c.result ? 1 : 0) || dev->features != c.result)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%llx gave %llx, not %llx",
				   (unsigned long long)c.features,
				   (unsigned long long)dev->features, (unsigned long long)c.result);
	}
	const u32 mark = ktest_log_mark();
	// With both kinds of checksum requested, the general one wins, the IPv4 one is dropped and a
	// warning is logged.
	dev->wanted_features = dev->hw_features = NETIF_F_HW_CSUM | NETIF_F_IP_CSUM;
	(void)netdev_features_recompute(dev);
	KTEST_EXPECT(dev->features == NETIF_F_HW_CSUM);
	KTEST_EXPECT(ktest_logged_since(
		mark, "ktfeat (uninitialized): mixed HW and IP checksum settings."));
	rtnl_unlock();
	free_netdev(dev);

	// An upper device gets scatter-gather from either lower device, but bypassing the
	// cache only when both allow it.
	netdev_features_t all = netdev_increment_features(NETIF_F_NOCACHE_COPY, NETIF_F_SG | NETIF_F_NOCACHE_COPY,
					NETIF_F_ONE_FOR_ALL);
	// A second lower device without any features: scatter-gather, gained from the first, stays,
	// while the cache bypass is lost.
	all = netdev_increment_features(all, 0, NETIF_F_ONE_FOR_ALL);
	KTEST_EXPECT(all == NETIF_F_SG);
	KTEST_EXPECT(netdev_increment_features(0, NETIF_F_HW_CSUM | NETIF_F_IP_CSUM, ~0ull) ==
		     NETIF_F_HW_CSUM);
}

KTEST(netdev, statistics_widen_the_legacy_counters_and_add_the_core_drops)
{
	net_device *dev = kt_alloc("ktstats");
	dev->stats.rx_packets = 0xffffffffu;
	dev->stats.tx_compressed = 7;
	dev->stats.rx_dropped = 2;
	dev->rx_dropped = 3;
	dev->tx_dropped = 4;
	link_stats64 s;
	// Filled with a nonzero pattern so that a field dev_get_stats failed to write would show, such
	// as collisions, expected to be 0.
	memset(&s, 0xa5, sizeof s);
	KTEST_EXPECT(dev_get_stats(dev, &s) == &s);
	KTEST_EXPECT_EQ(s.rx_packets, 0xffffffffull);
	KTEST_EXPECT_EQ(s.tx_compressed, 7ull);
	// The driver's 2 and the core's 3 are added up.
	KTEST_EXPECT_EQ(s.rx_dropped, 5ull);
	KTEST_EXPECT_EQ(s.tx_dropped, 4ull);
	KTEST_EXPECT_EQ(s.collisions, 0ull);
	free_netdev(dev);

	// The loopback device counts what it looped back, not what it had to drop.
	net_device *lo = init_net.loopback_dev;
	link_stats64 before, after;
	(void)dev_get_stats(lo, &before);
	sk_buff *skb = alloc_skb(100, GFP_KERNEL);
	KTEST_EXPECT(skb != nullptr);
	if (skb)
		KTEST_EXPECT_EQ(lo->netdev_ops->start_xmit(skb, lo), 0);
	(void)dev_get_stats(lo, &after);
	// The bare frame is expected to be dropped although the transmit call returns 0: the packet
	// counts stand still and rx_dropped rises by one.
	KTEST_EXPECT_EQ(after.tx_packets, before.tx_packets);
	KTEST_EXPECT_EQ(after.rx_packets, after.tx_packets);
	KTEST_EXPECT_EQ(after.rx_dropped, before.rx_dropped + (skb ? 1 : 0));
}

KTEST(netdev, proc_net_dev_shows_each_counter_in_its_column)
{
	net_device *dev = kt_register("ktproc");
	KTEST_ASSERT(dev != nullptr);
	// Every counter a value of its own, so that a column fed from the wrong one shows.
	unsigned long *counter = &dev->stats.rx_packets;
	// The counters are filled as one array of 23 unsigned longs starting at rx_packets, so a
	// member added or moved in that structure changes which value lands where. Each number is the
	// value given to the counter at that position.
	static const int order[23] = {2, 14, 1, 13, 3, 15, 4, 16, 12, 18, 7, 8, 9, 10, 6, 5,
				      20, 19, 17, 22, 21, 11, 23};
	for (int i = 0; i < 23; i++)
		counter[i] = static_cast<unsigned long>(order[i]);
	// The drop column must add this to the driver's own drops and the missed frames: 4 + 100 + 5 =
	// 109. Likewise the frame column is 7 + 8 + 9 + 10 = 34 and the carrier column 19 + 20 + 21 +
	// 22 = 82.
	dev->rx_dropped = 100;
	static char text[2048];
	proc_file_read("net/dev", text, sizeof text);
	KTEST_EXPECT(strstr(text, "Inter-|   Receive     ") == text);
	KTEST_EXPECT(strstr(text, "\n    lo: ") != nullptr);
	// Drops with missed frames, frame with length, overrun and CRC errors, carrier with
	// aborted, window and heartbeat errors.
	KTEST_EXPECT(strstr(text, "\nktproc:       1       2    3  109    6    34         11   "
				  "     12       13      14   15   16   17    18      82         "
				  "23\n") != nullptr);
	kt_unregister(dev);
	proc_file_read("net/dev", text, sizeof text);
	KTEST_EXPECT(strstr(text, "ktproc") == nullptr);
}

KTEST(netdev, boot_settings_name_a_device_and_existing_names_win)
{
	char with_name[] = "9,0x300,ktboot1";
	char without_name[] = "9,0x300";
	KTEST_EXPECT_EQ(netdev_boot_option(with_name), 1);
	KTEST_EXPECT_EQ(netdev_boot_option(without_name), 0);
	net_device *dev = kt_alloc("ktboot1");
	// The setting is found by the device's name. The two addresses left out of the option string
	// arrive as 0.
	KTEST_EXPECT_EQ(netdev_boot_setup_check(dev), 1);
	KTEST_EXPECT_EQ(dev->irq, 9);
	KTEST_EXPECT_EQ(dev->base_addr, 0x300ul);
	KTEST_EXPECT_EQ(dev->mem_start, 0ul);
	KTEST_EXPECT_EQ(dev->mem_end, 0ul);
	rtnl_lock();
	// Prefix and unit are joined to "ktboot1", which has a setting; "ktboot2" has none and gives
	// 0.
	KTEST_EXPECT_EQ(netdev_boot_io_base("ktboot", 1), 0x300ul);
	KTEST_EXPECT_EQ(netdev_boot_io_base("ktboot", 2), 0ul);
	rtnl_unlock();
	KTEST_EXPECT_EQ(register_netdev(dev), 0);
	rtnl_lock();
	// Once a device of that name is registered the answer is 1 instead of the configured base.
	KTEST_EXPECT_EQ(netdev_boot_io_base("ktboot", 1), 1ul);
	rtnl_unlock();
	kt_unregister(dev);
	net_device *other = kt_alloc("ktboot2");
	KTEST_EXPECT_EQ(netdev_boot_setup_check(other), 0);
	free_netdev(other);
}

} // namespace kernel
