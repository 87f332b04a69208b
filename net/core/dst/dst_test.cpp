// The destination cache: a dropped entry a sock still holds survives collection while the
// others go, and the collector backs off while it is held; a device going down gives its
// entries the discard handlers and its final unregistration moves them to the loopback
// device so that its count reaches zero; metrics are copied before a shared array is
// written, and racing copies agree on one array; uncached entries and only-child chains die
// without the collector.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/sock.h>
#include <kernel/notifier.h>
#include <ktest/net_sock_fixture.h>
#include <lib/atomic.h>
#include <lib/string.h>

namespace kernel {

namespace {

struct test_route {
	dst entry;
	int tag;
};

int destroyed;
int ifdowns;

int
fake_input(sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

void
route_destroy(dst *entry)
{
	destroyed++;
	if (!dst_metrics_read_only(entry))
		__dst_destroy_metrics_generic(entry, entry->metrics);
}

void
route_ifdown(dst *, net_device *, bool)
{
	ifdowns++;
}

int
route_gc_refuses(dst_operations *)
{
	return 1;
}

// A family of test routes with its own cache, two devices and a loopback device standing in
// when the namespace has none; the destructor checks that every entry and every device
// reference is gone.
class route_fixture {
public:
	[[gnu::noinline]] explicit route_fixture(ktest_result *self) : self_(self)
	{
		ops.family = 99;
		ops.cow_metrics = dst_cow_metrics_generic;
		ops.destroy = route_destroy;
		ops.ifdown = route_ifdown;
		ops.kmem_cachep = kmem_cache_create("kt_route", sizeof(test_route), 0, 0, nullptr);
		strlcpy(eth.name, "kt0", sizeof eth.name);
		eth.ifindex = 7;
		eth.flags = IFF_UP;
		strlcpy(other.name, "kt1", sizeof other.name);
		other.ifindex = 8;
		other.flags = IFF_UP;
		strlcpy(test_lo.name, "lo", sizeof test_lo.name);
		test_lo.ifindex = 1;
		test_lo.flags = IFF_UP | IFF_LOOPBACK;
		saved_lo_ = init_net.loopback_dev;
		if (!saved_lo_)
			init_net.loopback_dev = &test_lo;
		destroyed = ifdowns = 0;
	}
	[[gnu::noinline]] ~route_fixture()
	{
		ktest_result *ktest_self = self_;
		rcu_barrier();
		dst_collect();
		KTEST_EXPECT_EQ(dst_collector_state_now().held, 0u);
		KTEST_EXPECT_EQ(ops.entries, 0ull);
		KTEST_EXPECT_EQ(netdev_refcnt_read(&eth), 0);
		KTEST_EXPECT_EQ(netdev_refcnt_read(&other), 0);
		KTEST_EXPECT_EQ(netdev_refcnt_read(&test_lo), 0);
		init_net.loopback_dev = saved_lo_;
		if (ops.kmem_cachep)
			kmem_cache_destroy(ops.kmem_cachep);
	}
	route_fixture(const route_fixture &) = delete;
	route_fixture &operator=(const route_fixture &) = delete;

	dst *
	route(net_device *dev, int refs = 1, u16 flags = 0)
	{
		return dst_alloc(&ops, dev, refs, DST_OBSOLETE_FORCE_CHK, flags);
	}

	dst_operations ops{};
	net_device eth{};
	net_device other{};
	net_device test_lo{};

private:
	ktest_result *self_;
	net_device *saved_lo_;
};

} // namespace

KTEST(dst, a_dropped_entry_a_sock_holds_survives_collection_while_the_others_go)
{
	route_fixture f(ktest_self);
	WITH_NET_SOCK(sk);
	dst *held = f.route(&f.eth);
	dst *loose = f.route(&f.eth);
	if (!held || !loose) {
		dst_release(held);
		dst_release(loose);
		return;
	}
	KTEST_EXPECT_EQ(netdev_refcnt_read(&f.eth), 2);
	KTEST_EXPECT_EQ(f.ops.entries, 2ull);
	sk->dst_cache = held;	// the sock keeps the lookup's reference
	__dst_free(held);
	__dst_free(loose);
	dst_release(loose);
	KTEST_EXPECT_EQ(held->obsolete, DST_OBSOLETE_DEAD);
	dst_collect();
	KTEST_EXPECT_EQ(destroyed, 1);
	dst_collector_state state = dst_collector_state_now();
	KTEST_EXPECT_EQ(state.held, 1u);
	KTEST_EXPECT_EQ(state.garbage, 0u);
	// While it stays held, every run waits longer, by steps that grow.
	for (int run = 0; run < 3; run++) {
		dst_collect();
		const dst_collector_state now = dst_collector_state_now();
		KTEST_EXPECT(now.gc_delay > state.gc_delay && now.gc_delay <= 12000);
		KTEST_EXPECT(now.gc_step > state.gc_step);
		KTEST_EXPECT_EQ(now.held, 1u);
		state = now;
	}
	KTEST_EXPECT_EQ(destroyed, 1);
	dst_release(xchg(&sk->dst_cache, static_cast<dst *>(nullptr)));
	dst_collect();
	KTEST_EXPECT_EQ(destroyed, 2);
	state = dst_collector_state_now();
	KTEST_EXPECT_EQ(state.held, 0u);
	KTEST_EXPECT_EQ(state.gc_step, 12000ul);	// idle: the next hand-over starts it again
}

KTEST(dst, device_down_discards_and_unregistration_moves_entries_to_loopback)
{
	route_fixture f(ktest_self);
	dst *examined = f.route(&f.eth);
	dst *fresh = f.route(&f.eth);
	dst *elsewhere = f.route(&f.other);
	if (!examined || !fresh || !elsewhere) {
		dst_release(examined);
		dst_release(fresh);
		dst_release(elsewhere);
		return;
	}
	dst *const all[] = {examined, fresh, elsewhere};
	for (dst *e : all)
		e->input = fake_input;
	// One entry on the held list, two still on the garbage list.
	__dst_free(examined);
	dst_collect();
	__dst_free(fresh);
	__dst_free(elsewhere);
	KTEST_EXPECT(fresh->input == fake_input);	// its device is up
	net_device *lo = init_net.loopback_dev;
	const int lo_refs = netdev_refcnt_read(lo);
	netdev_notifier_info info = {&f.eth};
	KTEST_EXPECT_EQ(dst_device_event(&dst_device_notifier, NETDEV_DOWN, &info), NOTIFY_DONE);
	KTEST_EXPECT(examined->input == dst_discard_input && fresh->input == dst_discard_input);
	KTEST_EXPECT(elsewhere->input == fake_input);	// only offered to its family
	KTEST_EXPECT_EQ(ifdowns, 3);
	KTEST_EXPECT_EQ(netdev_refcnt_read(&f.eth), 2);
	KTEST_EXPECT_EQ(dst_device_event(&dst_device_notifier, NETDEV_UNREGISTER_FINAL, &info),
			NOTIFY_DONE);
	KTEST_EXPECT(examined->dev == lo && fresh->dev == lo && elsewhere->dev == &f.other);
	KTEST_EXPECT_EQ(netdev_refcnt_read(&f.eth), 0);
	KTEST_EXPECT_EQ(netdev_refcnt_read(lo), lo_refs + 2);
	// Other events change nothing.
	KTEST_EXPECT_EQ(dst_device_event(&dst_device_notifier, NETDEV_UP, &info), NOTIFY_DONE);
	KTEST_EXPECT_EQ(ifdowns, 6);
	for (dst *e : all)
		dst_release(e);
	dst_collect();
	KTEST_EXPECT_EQ(destroyed, 3);
	KTEST_EXPECT_EQ(netdev_refcnt_read(lo), lo_refs);
}

KTEST(dst, metrics_are_copied_before_a_shared_array_is_written)
{
	route_fixture f(ktest_self);
	static u32 family_metrics[RTAX_MAX];
	for (unsigned i = 0; i < RTAX_MAX; i++)
		family_metrics[i] = 100 + i;
	const uintptr_t shared = reinterpret_cast<uintptr_t>(family_metrics) | DST_METRICS_READ_ONLY;
	dst *fresh = f.route(nullptr);
	dst *sharing = f.route(nullptr);
	dst *raced = f.route(nullptr);
	if (!fresh || !sharing || !raced) {
		dst_release(fresh);
		dst_release(sharing);
		dst_release(raced);
		return;
	}
	KTEST_EXPECT(dst_metrics_read_only(fresh));
	KTEST_EXPECT(dst_metrics_ptr(fresh) == dst_default_metrics);
	dst_metric_set(fresh, 2, 1500);
	KTEST_EXPECT(!dst_metrics_read_only(fresh));
	KTEST_EXPECT_EQ(dst_metric_raw(fresh, 2), 1500u);
	KTEST_EXPECT_EQ(dst_default_metrics[1], 0u);
	sharing->metrics = shared;
	dst_metric_set(sharing, 3, 7);
	KTEST_EXPECT_EQ(dst_metric_raw(sharing, 3), 7u);
	KTEST_EXPECT_EQ(dst_metric_raw(sharing, 4), 103u);	// the rest came along
	KTEST_EXPECT_EQ(family_metrics[2], 102u);		// the shared array is untouched
	// Two writers that both saw the shared word: the second uses the first one's copy.
	raced->metrics = shared;
	u32 *winner = dst_cow_metrics_generic(raced, shared);
	u32 *loser = dst_cow_metrics_generic(raced, shared);
	KTEST_EXPECT(winner && winner == loser);
	// A writer whose word was replaced by another read-only array gets none.
	__dst_destroy_metrics_generic(raced, raced->metrics);
	KTEST_EXPECT(dst_metrics_ptr(raced) == dst_default_metrics);
	KTEST_EXPECT(dst_cow_metrics_generic(raced, shared) == nullptr);
	dst *const all[] = {fresh, sharing, raced};
	for (dst *e : all) {
		__dst_free(e);
		dst_release(e);
	}
	dst_collect();
	KTEST_EXPECT_EQ(destroyed, 3);
}

KTEST(dst, uncached_entries_and_only_children_die_without_the_collector)
{
	route_fixture f(ktest_self);
	// Released to zero: destroyed after a grace period.
	dst *uncached = f.route(&f.eth, 1, DST_NOCACHE);
	if (!uncached)
		return;
	// A packet borrowing it takes a counted reference instead, and frees it with itself.
	if (sk_buff *skb = alloc_skb(16, GFP_KERNEL)) {
		__skb_dst_set_noref(skb, uncached, false);
		KTEST_EXPECT_EQ(skb->dst_ref, reinterpret_cast<uintptr_t>(uncached));
		KTEST_EXPECT_EQ(atomic_read(&uncached->refs), 2);
		kfree_skb(skb);
	}
	dst_release(uncached);
	rcu_barrier();
	KTEST_EXPECT_EQ(destroyed, 1);
	// A chain whose unhashed child only its parent holds goes in one call; a child held
	// elsewhere too is handed back, dead once given to the collector.
	struct chain_case {
		int child_refs;
		bool expect_returned;
	};
	const chain_case cases[] = {{1, false}, {2, true}};
	for (const chain_case &c : cases) {
		destroyed = 0;
		dst *parent = f.route(nullptr, 0, 0);
		dst *child = f.route(nullptr, c.child_refs, DST_NOHASH);
		if (!parent || !child)
			return;
		parent->child = child;
		dst *returned = dst_destroy(parent);
		KTEST_EXPECT_EQ(returned == child, c.expect_returned);
		KTEST_EXPECT_EQ(destroyed, c.expect_returned ? 1 : 2);
		if (returned) {
			__dst_free(returned);
			KTEST_EXPECT_EQ(returned->obsolete, DST_OBSOLETE_DEAD);
			dst_release(returned);
			dst_collect();
			KTEST_EXPECT_EQ(destroyed, 2);
		}
	}
	// A family collection that refuses fails the allocation.
	dst *keep = f.route(nullptr);
	f.ops.gc = route_gc_refuses;
	KTEST_EXPECT(f.route(nullptr) == nullptr);
	f.ops.gc = nullptr;
	__dst_free(keep);
	dst_release(keep);
}

} // namespace kernel
