// Cases of the address lists and the IPv4 device state: primary and secondary order with
// promotion (watched through the address notifier chain), lifetimes, relabelling on rename,
// the MTU floor and the reserved device names.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/notifier.h>
#include <kernel/time/timer.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

// Each case builds an addr_fixture, which registers a throwaway Ethernet device and then hooks
// record_event into the address notifier chain. The cases change addresses through add() and
// remove(), or through the device itself, and compare two strings: list(), built from the device's
// address list, and events.text, the order in which changes were announced. The log is one global
// shared by all fixtures, so only one fixture may live at a time. The last case hands an embedded
// user program to the test runner instead.
extern "C" const kernel::u8 user_program_ipv4_addresses[], user_program_ipv4_addresses_end[];

namespace kernel {

namespace {

// Once start_xmit returns 0 the driver owns the packet, so it is freed here; otherwise each packet
// sent through the test device would leak.
int
drop_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return 0;
}

const netdev_operations test_ops = {.start_xmit = drop_xmit};

void
test_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &test_ops;
}

u32
ip(u8 a, u8 b, u8 c, u8 d)
{
	// The casts come before the shifts because a u8 promotes to int, where shifting 128 or more
	// left by 24 would not fit. ip(10, 0, 0, 1) is 0x0a000001, stored as the bytes 10, 0, 0, 1.
	return cpu_to_be32(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d);
}

// The events of the address chain, as "+a.b.c.d" and "-a.b.c.d" in order.
struct event_log {
	notifier_block nb;
	char text[256];
};
event_log events;

int
record_event(notifier_block *, unsigned long event, void *data)
{
	auto *ifa = static_cast<in_address *>(data);
	u32 a = be32_to_cpu(ifa->ifa_local);
	// Appends behind what is already logged. snprintf gets only the room left, so an overfull log
	// is cut short and still ends in a null byte.
	size_t len = strlen(events.text);
	// Any event other than NETDEV_UP is logged as a minus.
	snprintf(events.text + len, sizeof(events.text) - len, "%c%u.%u.%u.%u ",
		 event == NETDEV_UP ? '+' : '-', a >> 24, (a >> 16) & 255, (a >> 8) & 255,
		 a & 255);
	return NOTIFY_DONE;
}

// A registered test device with IPv4 state, and the address chain recorded.
class addr_fixture {
public:
	[[gnu::noinline]] explicit addr_fixture(const char *name = "atest%d")
	{
		// The address subsystem starts with IPv4; start it when nothing has yet.
		if (!ipv4_devconf_all(&init_net))
			(void)devinet_start();
		dev = alloc_netdev(0, name, NET_NAME_UNKNOWN, test_setup);
		// A refused registration leaves dev null, which in_dev(), list() and the destructor
		// accept. The case on reserved names relies on this.
		if (dev && register_netdev(dev)) {
			free_netdev(dev);
			dev = nullptr;
		}
		events.nb = {record_event, nullptr, 0};
		// Empties what the previous fixture left, before the notifier can add to it.
		events.text[0] = 0;
		(void)register_inetaddr_notifier(&events.nb);
	}
	[[gnu::noinline]] ~addr_fixture()
	{
		(void)unregister_inetaddr_notifier(&events.nb);
		// The notifier is already gone here, so addresses that vanish with the device are not
		// logged.
		if (dev) {
			unregister_netdev(dev);
			free_netdev(dev);
		}
	}
	// Looked up afresh on each call, because the state can go away and come back during a case, as
	// the MTU case shows.
	in_device *in_dev() const { return dev ? __in_dev_get_rtnl(dev) : nullptr; }

	// Adds a.b.c.d/len with a label (the device name when null): ifa_insert's result.
	int add(u32 local, int len, const char *label = nullptr, u8 scope = 0,
		u32 valid = INFINITY_LIFE_TIME, u32 preferred = INFINITY_LIFE_TIME)
	{
		in_address *ifa = inet_alloc_ifa();
		if (!ifa || !in_dev())
			return -ENOMEM;
		ifa->ifa_local = ifa->ifa_address = local;
		ifa->ifa_prefixlen = u8(len);
		ifa->ifa_mask = inet_make_mask(len);
		ifa->ifa_scope = scope;
		strlcpy(ifa->ifa_label, label ? label : dev->name, IFNAMSIZ);
		// The address keeps a pointer to the in_device, so it takes a counted reference of its own
		// first.
		in_dev_hold(in_dev());
		ifa->ifa_dev = in_dev();
		ifa_set_lifetime(ifa, valid, preferred);
		rtnl_lock();
		// Hands the address over: add() does not touch or free it afterwards, whatever the result.
		int err = ifa_insert(ifa, nullptr, 0);
		rtnl_unlock();
		return err;
	}
	void remove(u32 local)
	{
		rtnl_lock();
		// Walks the links rather than the entries, so that ifa_delete gets the very pointer that
		// leads to the entry and can unlink it, even at the head. The loop stops at once, since
		// the list has changed; an address that is not found changes nothing.
		for (in_address **ifap = &in_dev()->ifa_list; *ifap; ifap = &(*ifap)->ifa_next)
			if ((*ifap)->ifa_local == local) {
				ifa_delete(in_dev(), ifap, true, nullptr, 0);
				break;
			}
		rtnl_unlock();
	}
	// The list as "a.b.c.d[s] ..." (s for secondaries).
	const char *list()
	{
		// The text is rebuilt in the fixture's own buffer, so a returned pointer shows the new
		// list after the next call.
		text[0] = 0;
		for (in_address *ifa = in_dev() ? in_dev()->ifa_list : nullptr; ifa;
		     ifa = ifa->ifa_next) {
			u32 a = be32_to_cpu(ifa->ifa_local);
			size_t len = strlen(text);
			snprintf(text + len, sizeof(text) - len, "%u.%u.%u.%u%s ", a >> 24,
				 (a >> 16) & 255, (a >> 8) & 255, a & 255,
				 ifa->ifa_flags & IFA_F_SECONDARY ? "s" : "");
		}
		return text;
	}

	net_device *dev;
	char text[256];
};

} // namespace

KTEST(ipv4_addr, same_subnet_addresses_become_secondaries_and_conflicts_are_refused)
{
	addr_fixture f;
	KTEST_EXPECT(f.in_dev() != nullptr);
	KTEST_EXPECT_EQ(f.add(ip(10, 0, 0, 1), 24), 0);
	KTEST_EXPECT_EQ(f.add(ip(10, 0, 0, 2), 24), 0);
	KTEST_EXPECT_EQ(f.add(ip(10, 0, 1, 1), 24, nullptr, 253), 0);
	KTEST_EXPECT_EQ(f.add(ip(10, 0, 0, 1), 24), -EEXIST);
	KTEST_EXPECT_EQ(f.add(ip(10, 0, 0, 3), 24, nullptr, 200), -EINVAL);
	// Primaries by scope, the narrower first; secondaries last.
	KTEST_EXPECT_STREQ(f.list(), "10.0.1.1 10.0.0.1 10.0.0.2s ");
	// The log keeps the order of insertion, while the list is sorted by scope.
	KTEST_EXPECT_STREQ(events.text, "+10.0.0.1 +10.0.0.2 +10.0.1.1 ");
	KTEST_EXPECT(__ip_dev_find(&init_net, ip(10, 0, 0, 2), false) == f.dev);
	// The last argument is the largest scope value accepted. With 253 the address in the
	// destination's subnet wins; with 0 the one of scope 253 is passed over.
	KTEST_EXPECT_EQ(inet_select_addr(f.dev, ip(10, 0, 1, 9), 253), ip(10, 0, 1, 1));
	KTEST_EXPECT_EQ(inet_select_addr(f.dev, ip(10, 0, 0, 9), 0), ip(10, 0, 0, 1));
}

KTEST(ipv4_addr, deleting_a_primary_drops_or_promotes_its_secondaries)
{
	struct {
		int promote;
		const char *list;
		const char *events;
	} cases[] = {
		{0, "10.0.1.1 ", "-10.0.0.2 -10.0.0.3 -10.0.0.1 "},
		// The promoted one moves behind the last primary of its scope.
		{1, "10.0.1.1 10.0.0.2 10.0.0.3s ", "-10.0.0.1 +10.0.0.2 "},
	};
	inet_devconf *all = ipv4_devconf_all(&init_net);
	for (auto &c : cases) {
		addr_fixture f;
		KTEST_EXPECT_EQ(f.add(ip(10, 0, 0, 1), 24), 0);
		KTEST_EXPECT_EQ(f.add(ip(10, 0, 1, 1), 24), 0);
		KTEST_EXPECT_EQ(f.add(ip(10, 0, 0, 2), 24), 0);
		KTEST_EXPECT_EQ(f.add(ip(10, 0, 0, 3), 24), 0);
		// Drops the four additions, so that the log holds only what the removal causes.
		events.text[0] = 0;
		// This is the setting for the whole namespace, so it goes back to 0 right after the
		// removal.
		ipv4_devconf_store(all, IPV4_DEVCONF_PROMOTE_SECONDARIES, c.promote);
		f.remove(ip(10, 0, 0, 1));
		ipv4_devconf_store(all, IPV4_DEVCONF_PROMOTE_SECONDARIES, 0);
		KTEST_EXPECT_STREQ(f.list(), c.list);
		KTEST_EXPECT_STREQ(events.text, c.events);
	}
}

KTEST(ipv4_addr, lifetimes_are_clamped_deprecate_and_expire)
{
	addr_fixture f;
	KTEST_EXPECT_EQ(f.add(ip(10, 0, 0, 1), 24, nullptr, 0, 2, 1), 0);
	// 0xfffffffe is one below the infinite lifetime, so it counts as finite and is cut to the
	// ceiling checked below.
	KTEST_EXPECT_EQ(f.add(ip(10, 0, 2, 1), 24, nullptr, 0, 0xfffffffe, 0xfffffffe), 0);
	in_address *clamped = f.in_dev()->ifa_list->ifa_next;
	KTEST_EXPECT_EQ(clamped->ifa_valid_lft, 21474836u);
	KTEST_EXPECT_EQ(clamped->ifa_preferred_lft, 21474836u);
	// At 1.5 seconds the first address is past its preferred second but within its two valid ones;
	// at 3 seconds it must be gone.
	msleep(1500);
	KTEST_EXPECT(f.in_dev()->ifa_list->ifa_flags & IFA_F_DEPRECATED);
	KTEST_EXPECT(!(clamped->ifa_flags & IFA_F_DEPRECATED));
	msleep(1500);
	KTEST_EXPECT_STREQ(f.list(), "10.0.2.1 ");
}

KTEST(ipv4_addr, rename_relabels_every_address)
{
	addr_fixture f("atest%d");
	KTEST_EXPECT_EQ(f.add(ip(10, 0, 0, 1), 24), 0);
	char alias[IFNAMSIZ];
	snprintf(alias, sizeof(alias), "%s:foo", f.dev->name);
	KTEST_EXPECT_EQ(f.add(ip(10, 0, 1, 1), 24, alias), 0);
	KTEST_EXPECT_EQ(f.add(ip(10, 0, 2, 1), 24), 0);
	rtnl_lock();
	// The new name has 15 characters, which fills a label completely and leaves no room for a
	// suffix.
	KTEST_EXPECT(netdev_change_name(f.dev, "averylongname15") >= 0);
	rtnl_unlock();
	in_address *ifa = f.in_dev()->ifa_list;
	KTEST_EXPECT_STREQ(ifa->ifa_label, "averylongname15");
	// The suffix is kept and the name cut: 11 characters and ":foo" make 15. The third address had
	// no suffix, so it gets its position in the list, as 13 characters and ":3".
	KTEST_EXPECT_STREQ(ifa->ifa_next->ifa_label, "averylongna:foo");
	KTEST_EXPECT_STREQ(ifa->ifa_next->ifa_next->ifa_label, "averylongname:3");
	KTEST_EXPECT(ipv4_devconf_all(&init_net)->sysctl != nullptr);
	KTEST_EXPECT(f.in_dev()->conf.sysctl != nullptr);
}

KTEST(ipv4_addr, an_mtu_below_68_drops_the_ipv4_state)
{
	addr_fixture f;
	KTEST_EXPECT_EQ(f.add(ip(10, 0, 0, 1), 24), 0);
	rtnl_lock();
	// The device itself accepts 67, so the call succeeds; only the IPv4 state goes.
	KTEST_EXPECT_EQ(dev_set_mtu(f.dev, 67), 0);
	KTEST_EXPECT(f.in_dev() == nullptr);
	KTEST_EXPECT(__ip_dev_find(&init_net, ip(10, 0, 0, 1), false) == nullptr);
	KTEST_EXPECT_EQ(dev_set_mtu(f.dev, 1500), 0);
	// The state that returns is a new one: the old address does not come back.
	KTEST_EXPECT(f.in_dev() != nullptr && f.in_dev()->ifa_list == nullptr);
	rtnl_unlock();
	KTEST_EXPECT_STREQ(events.text, "+10.0.0.1 -10.0.0.1 ");
}

KTEST(ipv4_addr, devices_named_all_or_default_are_refused)
{
	const char *names[] = {"all", "default"};
	for (const char *name : names) {
		addr_fixture f(name);
		KTEST_EXPECT(f.dev == nullptr);
	}
}

KTEST(ipv4_addr, user_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_ipv4_addresses,
					 user_program_ipv4_addresses_end, 2000);
}

} // namespace kernel
