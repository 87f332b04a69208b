// The neighbour cache on a table of its own (4-byte keys) over a registered Ethernet test
// device whose driver records every frame it is given, so the probes are visible: their
// count, their spacing in virtual time, broadcast or unicast. Probes are frames of the local
// experimental Ethernet type. Each case builds the table and the device and takes them down
// again; taking the device down waits for its last reference, so a leaked entry hangs the
// case.
#include <lib/atomic.h>
#include <kernel/errno.h>
#include <lib/err.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/fs/seq_file.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/net/core/socket.h>
#include <kernel/sched/preempt.h>
#include <ktest/inet_test_link.h>
#include <ktest/proc_test_fixture.h>
#include <ktest/user_program_check.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/sockaddr.h>

extern "C" const kernel::u8 user_program_neigh_netlink[], user_program_neigh_netlink_end[];

namespace kernel {

namespace {

constexpr int test_family = 40;
constexpr u16 probe_type = 0x88b5;	// the IEEE 802 local experimental Ethernet type
constexpr int retrans = 100;		// jiffies: one second
constexpr u8 peer_addr[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
constexpr u8 other_addr[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x02};

// What the test driver was given, in order.
struct frame_log {
	int count;
	unsigned long at[16];
	bool broadcast[16];
	u16 type[16];
};
frame_log sent;
int reported;		// packets handed to error_report
int solicited;		// probes asked of the family
unsigned long solicited_at[8];

u8 last_frame[ETH_HLEN];	// the header of the last frame sent, and its length
unsigned last_frame_len;

int
recording_xmit(sk_buff *skb, net_device *)
{
	memcpy(last_frame, skb->data, ETH_HLEN);
	last_frame_len = skb->len;
	if (sent.count < 16) {
		const auto *eth = reinterpret_cast<const ethhdr *>(skb->data);
		sent.at[sent.count] = jiffies;
		sent.broadcast[sent.count] = is_multicast_ether_addr(eth->h_dest);
		sent.type[sent.count] = be16_to_cpu(eth->h_proto);
	}
	sent.count++;
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations recording_ops = {.start_xmit = recording_xmit};

void
test_device_setup(net_device *dev)
{
	ether_setup(dev);
	// Below IPv6's minimum: IPv6 keeps no state on the device, so sends no discovery
	// messages of its own and registers no neighbour files for it.
	dev->mtu = 1000;
	dev->netdev_ops = &recording_ops;
	memcpy(dev->dev_addr, other_addr, ETH_ALEN);
	dev->dev_addr[5] = 0x10;
}

constexpr unsigned roomy = NET_SKB_PAD + ETH_HLEN;

sk_buff *
frame_for(net_device *dev, unsigned payload, unsigned headroom = roomy)
{
	sk_buff *skb = alloc_skb(payload + headroom, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, static_cast<int>(headroom));
	memset(skb_put(skb, payload), 0, payload);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(probe_type);
	return skb;
}

// The family's probe: broadcast while resolving, unicast to the cached address in probe.
void
test_solicit(neighbour *n, sk_buff *)
{
	if (solicited < 8)
		solicited_at[solicited] = jiffies;
	solicited++;
	sk_buff *skb = frame_for(n->dev, 46);
	if (!skb)
		return;
	const bool unicast = atomic_read(&n->probes) < n->parms->ucast_solicit &&
			     (n->state & NUD_PROBE);
	memcpy(skb->data, n->key, 4);
	if (n->dev->header_ops->create(skb, n->dev, probe_type,
				       unicast ? n->link_addr : n->dev->broadcast, nullptr,
				       skb->len) < 0) {
		kfree_skb(skb);
		return;
	}
	(void)dev_queue_xmit(skb);
}

void
test_error_report(neighbour *, sk_buff *skb)
{
	reported++;
	kfree_skb(skb);
}

const neigh_operations test_ops = {
	.family = test_family,
	.solicit = test_solicit,
	.error_report = test_error_report,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

int
test_constructor(neighbour *n)
{
	n->ops = &test_ops;
	n->type = 1;
	n->output = test_ops.output;
	return 0;
}

u32
test_hash(const void *key, const net_device *dev, const u32 random[4])
{
	u32 k;
	memcpy(&k, key, 4);
	u32 x = (k ^ static_cast<u32>(reinterpret_cast<uintptr_t>(dev))) * random[0];
	x ^= x >> 15;
	return x * random[1];
}

neigh_table table;

void
table_defaults(int family)
{
	memset(&table, 0, sizeof(table));
	table.family = family;
	table.key_bytes = 4;
	table.hash = test_hash;
	table.constructor = test_constructor;
	table.name = "neigh_test";
	neigh_parms &p = table.default_parms;
	p.mcast_solicit = 3;
	p.ucast_solicit = 3;
	p.app_solicit = 0;
	p.retrans_time = retrans;
	p.base_reachable_time = 1000;
	p.delay_first_probe_time = 500;
	p.gc_stale_time = 6000;
	p.unres_qlen_bytes = 65536;
	p.proxy_qlen = 64;
	p.anycast_delay = 100;
	p.proxy_delay = 80;
	p.locktime = 100;
	table.gc_interval = 3000;
	table.gc_thresh1 = 128;
	table.gc_thresh2 = 512;
	table.gc_thresh3 = 1024;
}

// The route packets travel on, so the resolving output takes them.
dst_operations route_ops;

// The table and a registered, running test device (or eth0, as the board has it); taking
// it down flushes the table, unregisters the test device (waiting for its references) or
// closes eth0 again, and clears the table.
class neigh_fixture {
public:
	[[gnu::noinline]] explicit neigh_fixture(int family = test_family,
						 const char *existing = nullptr)
	{
		sent = {};
		reported = 0;
		solicited = 0;
		table_defaults(family);
		neigh_table_init(&table);
		route_ops.family = static_cast<u16>(family);
		route_ops.protocol = cpu_to_be16(probe_type);
		if (!route_ops.kmem_cachep)
			route_ops.kmem_cachep = kmem_cache_create("kt_neigh_route", sizeof(dst), 0, 0,
								  nullptr);
		if (existing) {
			dev = dev_get_by_name(&init_net, existing);
		} else {
			dev = alloc_netdev(0, "ntest%d", NET_NAME_UNKNOWN, test_device_setup);
			if (dev && register_netdev(dev)) {
				free_netdev(dev);
				dev = nullptr;
			}
		}
		owned = !existing;
		if (dev) {
			rtnl_lock();
			was_up = dev->flags & IFF_UP;
			ok = was_up || dev_open(dev) == 0;
			rtnl_unlock();
		}
	}
	[[gnu::noinline]] ~neigh_fixture()
	{
		if (dev)
			neigh_ifdown(&table, dev);
		if (dev && owned) {
			unregister_netdev(dev);
			free_netdev(dev);
		} else if (dev) {
			rtnl_lock();
			if (!was_up)
				(void)dev_close(dev);
			rtnl_unlock();
			dev_ref_put(dev);
		}
		neigh_table_clear(&table);
		synchronize_rcu();
	}
	neigh_fixture(const neigh_fixture &) = delete;
	neigh_fixture &operator=(const neigh_fixture &) = delete;

	neighbour *entry(u32 key)
	{
		neighbour *n = neigh_create(&table, &key, dev);
		return IS_ERR(n) ? nullptr : n;
	}
	// A packet with a counted route, as a protocol would hand it over.
	sk_buff *packet(unsigned payload = 100, unsigned headroom = roomy)
	{
		sk_buff *skb = frame_for(dev, payload, headroom);
		dst *route = dst_alloc(&route_ops, dev, 1, DST_OBSOLETE_NONE, DST_NOCACHE);
		if (!skb || !route) {
			if (skb)
				kfree_skb(skb);
			if (route)
				dst_release(route);
			return nullptr;
		}
		skb->dst_ref = reinterpret_cast<uintptr_t>(route);
		return skb;
	}

	net_device *dev = nullptr;
	bool ok = false;

private:
	bool owned = true;
	bool was_up = false;
};

void
sleep_jiffies(unsigned long j)
{
	schedule_timeout_uninterruptible(static_cast<long>(j));
}

} // namespace

KTEST(neigh, unanswered_entry_sends_three_probes_a_second_apart_and_reports_its_packets)
{
	neigh_fixture f;
	KTEST_EXPECT(f.ok);
	neighbour *n = f.entry(0x0a000001);
	KTEST_EXPECT(n != nullptr);
	if (!f.ok || !n)
		return;
	KTEST_EXPECT_EQ(neigh_resolve_output(n, f.packet()), 0);
	KTEST_EXPECT_EQ(neigh_resolve_output(n, f.packet()), 0);
	KTEST_EXPECT_EQ(n->state, NUD_INCOMPLETE);
	KTEST_EXPECT_EQ(skb_queue_len(&n->pending_queue), 2u);
	KTEST_EXPECT_EQ(sent.count, 1);		// the first probe goes at once
	sleep_jiffies(3 * retrans + 20);
	KTEST_EXPECT_EQ(sent.count, 3);
	KTEST_EXPECT_EQ(sent.at[1] - sent.at[0], static_cast<unsigned long>(retrans));
	KTEST_EXPECT_EQ(sent.at[2] - sent.at[1], static_cast<unsigned long>(retrans));
	for (int i = 0; i < 3; i++) {
		KTEST_EXPECT(sent.broadcast[i]);
		KTEST_EXPECT_EQ(sent.type[i], probe_type);
	}
	KTEST_EXPECT_EQ(n->state, NUD_FAILED);
	KTEST_EXPECT_EQ(reported, 2);
	KTEST_EXPECT_EQ(read_unlocked(&n->queued_bytes), 0u);
	KTEST_EXPECT_EQ(table.stats.res_failed, 1u);
	KTEST_EXPECT_EQ(atomic_read(&n->refs), 2);	// the table and ours: no timer left
	// One more chance resolves again for a retransmission time, without a probe.
	local_bh_disable();
	__neigh_set_probe_once(n);
	local_bh_enable();
	KTEST_EXPECT_EQ(n->state, NUD_INCOMPLETE);
	sleep_jiffies(retrans + 60);
	KTEST_EXPECT_EQ(n->state, NUD_FAILED);
	KTEST_EXPECT_EQ(sent.count, 3);
	neigh_put(n);
}

KTEST(neigh, answered_entry_walks_reachable_stale_delay_probe_and_flushes_its_queue)
{
	neigh_fixture f;
	neighbour *n = f.ok ? f.entry(0x0a000002) : nullptr;
	KTEST_ASSERT(n != nullptr);
	KTEST_EXPECT_EQ(neigh_resolve_output(n, f.packet()), 0);
	KTEST_EXPECT_EQ(sent.count, 1);
	// The answer sends what waited, to the address learned.
	KTEST_EXPECT_EQ(neigh_update(n, peer_addr, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE), 0);
	KTEST_EXPECT_EQ(n->state, NUD_REACHABLE);
	KTEST_EXPECT_EQ(sent.count, 2);
	KTEST_EXPECT(!sent.broadcast[1]);
	KTEST_EXPECT(n->output == neigh_connected_output);
	// Unconfirmed and unused past the reachable time: stale.
	sleep_jiffies(static_cast<unsigned long>(n->parms->reachable_time) + 60);
	KTEST_EXPECT_EQ(n->state, NUD_STALE);
	// Used while stale: delay, and the packet goes out at once, filling the header cache.
	KTEST_EXPECT_EQ(neigh_resolve_output(n, f.packet()), 0);
	KTEST_EXPECT_EQ(n->state, NUD_DELAY);
	KTEST_EXPECT_EQ(sent.count, 3);
	KTEST_EXPECT_EQ(n->hdr_cache.len, ETH_HLEN);
	KTEST_EXPECT(!memcmp(n->hdr_cache.data + 2, peer_addr, ETH_ALEN));
	KTEST_EXPECT_EQ(get_be16(n->hdr_cache.data + 14), probe_type);
	// No confirmation within delay_first_probe_time: probe, unicast to the cached address.
	sleep_jiffies(static_cast<unsigned long>(n->parms->delay_first_probe_time) + 10);
	KTEST_EXPECT_EQ(n->state, NUD_PROBE);
	KTEST_EXPECT_EQ(sent.count, 4);
	KTEST_EXPECT(!sent.broadcast[3]);
	// A new address seen without override is ignored; with it, the header cache follows.
	KTEST_EXPECT_EQ(neigh_update(n, other_addr, NUD_STALE, 0), 0);
	KTEST_EXPECT(!memcmp(n->link_addr, peer_addr, ETH_ALEN));
	KTEST_EXPECT_EQ(neigh_update(n, other_addr, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE), 0);
	KTEST_EXPECT(!memcmp(n->hdr_cache.data + 2, other_addr, ETH_ALEN));
	// A family's fast path puts the cached header in front of the packet as it is.
	KTEST_EXPECT_EQ(neigh_hh_output(&n->hdr_cache, f.packet()), NETDEV_TX_OK);
	KTEST_EXPECT_EQ(sent.count, 5);
	KTEST_EXPECT(!memcmp(last_frame, other_addr, ETH_ALEN));
	KTEST_EXPECT(!memcmp(last_frame + 6, f.dev->dev_addr, ETH_ALEN));
	KTEST_EXPECT_EQ(get_be16(last_frame + 12), probe_type);
	KTEST_EXPECT_EQ(last_frame_len, 100u + ETH_HLEN);
	neigh_put(n);
}

// Each row updates a fresh entry that first became old_state with peer_addr.
// A sendable entry that is not connected still goes through the resolving output: what
// that output owes each state stays, and the header it puts in front is always the current
// one, cached or built.
KTEST(neigh, resolving_output_keeps_state_steps_and_sends_the_current_header)
{
	neigh_fixture f;
	neighbour *n = f.ok ? f.entry(0x0a000005) : nullptr;
	KTEST_ASSERT(n != nullptr);
	// Unresolved: the packet waits, only the probe goes out.
	KTEST_EXPECT_EQ(neigh_resolve_output(n, f.packet()), 0);
	KTEST_EXPECT_EQ(n->state, NUD_INCOMPLETE);
	KTEST_EXPECT_EQ(skb_queue_len(&n->pending_queue), 1u);
	KTEST_EXPECT_EQ(sent.count, 1);
	KTEST_EXPECT(sent.broadcast[0]);
	KTEST_EXPECT_EQ(neigh_update(n, peer_addr, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE), 0);
	// What waited goes out on the answer, filling the header cache on the way.
	KTEST_EXPECT_EQ(sent.count, 2);
	KTEST_EXPECT(!memcmp(last_frame, peer_addr, ETH_ALEN));
	KTEST_EXPECT_EQ(n->hdr_cache.len, ETH_HLEN);
	KTEST_EXPECT_EQ(neigh_update(n, peer_addr, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE), 0);

	// Each send leaves the entry in delay: a stale one starts it on use.
	struct send_case {
		const char *what;
		const u8 *learned;	// a new address learned before the send, or null
		u8 state_before;
		u16 type;
		unsigned headroom;
		const u8 *dest;
	};
	const send_case cases[] = {
		{"stale", nullptr, NUD_STALE, probe_type, roomy, peer_addr},
		{"address changed", other_addr, NUD_STALE, probe_type, roomy, other_addr},
		{"another protocol than the cached one", nullptr, NUD_DELAY, probe_type + 1u, roomy,
		 other_addr},
		{"room for the header but not its cached block", nullptr, NUD_DELAY, probe_type,
		 ETH_HLEN, other_addr},
		{"address changed in delay", peer_addr, NUD_DELAY, probe_type, roomy, peer_addr},
		{"the cached protocol again", nullptr, NUD_DELAY, probe_type, roomy, peer_addr},
	};
	for (const send_case &c : cases) {
		// Learned in the state the entry is in: stale stays stale, delay keeps its timer.
		if (c.learned)
			KTEST_EXPECT_EQ(neigh_update(n, c.learned, c.state_before,
						     NEIGH_UPDATE_F_OVERRIDE),
					0);
		const bool from_expected = n->state == c.state_before;
		const int before = sent.count;
		sk_buff *skb = f.packet(100, c.headroom);
		if (skb)
			skb->protocol = cpu_to_be16(c.type);
		const bool sent_current = skb && neigh_resolve_output(n, skb) == 0 &&
					  n->state == NUD_DELAY && sent.count == before + 1 &&
					  !memcmp(last_frame, c.dest, ETH_ALEN) &&
					  !memcmp(last_frame + 6, f.dev->dev_addr, ETH_ALEN) &&
					  get_be16(last_frame + 12) == c.type &&
					  last_frame_len == 100u + ETH_HLEN;
		if (!from_expected || !sent_current)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s", c.what);
	}
	KTEST_EXPECT_EQ(n->hdr_cache.len, ETH_HLEN);
	KTEST_EXPECT(!memcmp(n->hdr_cache.data + 2, peer_addr, ETH_ALEN));

	// A failed entry runs its event with the header cached: it resolves again, the packet
	// waits and only the probe goes out.
	KTEST_EXPECT_EQ(neigh_update(n, nullptr, NUD_FAILED, NEIGH_UPDATE_F_ADMIN), 0);
	int before = sent.count;
	KTEST_EXPECT_EQ(neigh_resolve_output(n, f.packet()), 0);
	KTEST_EXPECT_EQ(n->state, NUD_INCOMPLETE);
	KTEST_EXPECT_EQ(skb_queue_len(&n->pending_queue), 1u);
	KTEST_EXPECT_EQ(sent.count, before + 1);
	KTEST_EXPECT(sent.broadcast[before]);
	KTEST_EXPECT_EQ(neigh_update(n, peer_addr, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE), 0);
	KTEST_EXPECT(!memcmp(last_frame, peer_addr, ETH_ALEN));

	// The device's own address changes: its entries are flushed, and one still held sends
	// from the new address, not the one its cache was built with.
	u8 old_own[ETH_ALEN];
	memcpy(old_own, f.dev->dev_addr, ETH_ALEN);
	f.dev->dev_addr[4] ^= 0x40;
	neigh_changeaddr(&table, f.dev);
	before = sent.count;
	KTEST_EXPECT_EQ(neigh_resolve_output(n, f.packet()), 0);
	KTEST_EXPECT_EQ(sent.count, before + 1);
	KTEST_EXPECT(!memcmp(last_frame, peer_addr, ETH_ALEN));
	KTEST_EXPECT(!memcmp(last_frame + 6, f.dev->dev_addr, ETH_ALEN));
	memcpy(f.dev->dev_addr, old_own, ETH_ALEN);
	neigh_put(n);
}

KTEST(neigh, updates_decide_between_override_ignore_and_refusal)
{
	struct row {
		u8 old_state;
		const u8 *addr;
		u8 new_state;
		u32 flags;
		int result;
		u8 state_after;
		const u8 *addr_after;
	};
	const row rows[] = {
		{NUD_REACHABLE, peer_addr, NUD_STALE, NEIGH_UPDATE_F_WEAK_OVERRIDE, 0, NUD_REACHABLE,
		 peer_addr},
		{NUD_REACHABLE, other_addr, NUD_REACHABLE, NEIGH_UPDATE_F_WEAK_OVERRIDE, 0, NUD_STALE,
		 peer_addr},
		{NUD_REACHABLE, other_addr, NUD_REACHABLE, 0, 0, NUD_REACHABLE, peer_addr},
		{NUD_PERMANENT, other_addr, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE, -EPERM,
		 NUD_PERMANENT, peer_addr},
		{NUD_PERMANENT, other_addr, NUD_PERMANENT,
		 NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0, NUD_PERMANENT, other_addr},
		{NUD_NONE, nullptr, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE, -EINVAL, NUD_NONE,
		 nullptr},
	};
	neigh_fixture f;
	KTEST_EXPECT(f.ok);
	u32 key = 0x0a000100;
	for (const row &r : rows) {
		neighbour *n = f.entry(key++);
		if (!n)
			break;
		if (r.old_state != NUD_NONE)
			(void)neigh_update(n, peer_addr, r.old_state,
					   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
		KTEST_EXPECT_EQ(neigh_update(n, r.addr, r.new_state, r.flags), r.result);
		KTEST_EXPECT_EQ(n->state, r.state_after);
		if (r.addr_after)
			KTEST_EXPECT(!memcmp(n->link_addr, r.addr_after, ETH_ALEN));
		neigh_put(n);
	}
	// A solicitation seen from an address makes a stale entry of it, and a later one from
	// another address overrides it.
	u32 asking = 0x0a000200;
	neighbour *seen = neigh_event_ns(&table, peer_addr, &asking, f.dev);
	KTEST_EXPECT(seen && seen->state == NUD_STALE && !memcmp(seen->link_addr, peer_addr, 6));
	if (seen)
		neigh_put(seen);
	seen = neigh_event_ns(&table, other_addr, &asking, f.dev);
	KTEST_EXPECT(seen && !memcmp(seen->link_addr, other_addr, ETH_ALEN));
	if (seen)
		neigh_put(seen);
}

KTEST(neigh, queue_keeps_the_newest_packets_within_its_byte_limit)
{
	neigh_fixture f;
	neighbour *n = f.ok ? f.entry(0x0a000003) : nullptr;
	KTEST_ASSERT(n != nullptr);
	sk_buff *probe = f.packet();
	const unsigned one = probe ? probe->mem_size : 0;
	if (probe)
		kfree_skb(probe);
	n->parms->unres_qlen_bytes = static_cast<int>(2 * one);
	for (int i = 0; i < 4; i++)
		KTEST_EXPECT_EQ(neigh_resolve_output(n, f.packet()), 0);
	KTEST_EXPECT_EQ(skb_queue_len(&n->pending_queue), 2u);
	KTEST_EXPECT_EQ(read_unlocked(&n->queued_bytes), 2 * one);
	KTEST_EXPECT_EQ(table.stats.unresolved_discards, 2u);
	// Smaller than one packet: each new one evicts the whole queue and waits alone.
	n->parms->unres_qlen_bytes = 1;
	KTEST_EXPECT_EQ(neigh_resolve_output(n, f.packet()), 0);
	KTEST_EXPECT_EQ(skb_queue_len(&n->pending_queue), 1u);
	// With no multicast or user-space probes a new entry fails at once.
	n->parms->unres_qlen_bytes = 65536;
	n->parms->mcast_solicit = 0;
	neighbour *m = f.entry(0x0a000004);
	const int before = sent.count;
	if (m) {
		KTEST_EXPECT_EQ(neigh_resolve_output(m, f.packet()), 0);
		KTEST_EXPECT_EQ(m->state, NUD_FAILED);
		KTEST_EXPECT_EQ(sent.count, before);
		neigh_put(m);
	}
	n->parms->mcast_solicit = 3;
	neigh_put(n);
}

// Every key in one bucket, so that a lookup walks past the entries it must not take.
u32
one_bucket_hash(const void *, const net_device *, const u32 *)
{
	return 0;
}

// The lookup without a reference takes only the entry of its key on its device, and counts
// each lookup and each hit.
KTEST(neigh, lookup_without_reference_matches_key_and_device_and_counts)
{
	neigh_fixture f;
	KTEST_ASSERT(f.ok);
	table.hash = one_bucket_hash;
	neighbour *entries[3] = {};
	for (u32 k = 1; k <= 3; k++)
		entries[k - 1] = f.entry(k);
	int elsewhere;	// a device the entries are not on; the lookup never reads it
	const auto *other_dev = reinterpret_cast<const net_device *>(&elsewhere);
	const struct {
		u32 key;
		bool on_other_device;
		int found;	// index into entries, -1: none
	} cases[] = {{1, false, 0}, {2, false, 1}, {3, false, 2}, {4, false, -1}, {2, true, -1}};
	rcu_read_lock();
	for (const auto &c : cases) {
		const u32 lookups = table.stats.lookups, hits = table.stats.hits;
		const neighbour *n =
			__neigh_lookup_noref(&table, &c.key, c.on_other_device ? other_dev : f.dev);
		KTEST_EXPECT(n == (c.found < 0 ? nullptr : entries[c.found]));
		KTEST_EXPECT_EQ(table.stats.lookups, lookups + 1);
		KTEST_EXPECT_EQ(table.stats.hits, hits + (c.found < 0 ? 0 : 1));
	}
	rcu_read_unlock();
	for (neighbour *n : entries)
		if (n)
			neigh_put(n);
}

KTEST(neigh, buckets_double_when_the_ninth_entry_is_linked_and_lookups_still_find_all)
{
	neigh_fixture f;
	KTEST_ASSERT(f.ok);
	KTEST_EXPECT_EQ(rcu_dereference_at(&table.buckets)->shift, 3u);
	for (u32 k = 1; k <= 8; k++)
		(void)__neigh_create(&table, &k, f.dev, false);
	KTEST_EXPECT_EQ(rcu_dereference_at(&table.buckets)->shift, 3u);
	u32 ninth = 9;
	(void)__neigh_create(&table, &ninth, f.dev, false);
	KTEST_EXPECT_EQ(rcu_dereference_at(&table.buckets)->shift, 4u);
	KTEST_EXPECT_EQ(table.stats.hash_grows, 1u);
	for (u32 k = 1; k <= 9; k++) {
		neighbour *n = neigh_lookup(&table, &k, f.dev);
		KTEST_EXPECT(n != nullptr);
		if (n)
			neigh_put(n);
	}
	// A second creation of a key hands back the entry already there.
	u32 again = 5;
	neighbour *a = neigh_lookup(&table, &again, f.dev);
	neighbour *b = neigh_create(&table, &again, f.dev);
	KTEST_EXPECT(a == b);
	synchronize_rcu();
	KTEST_EXPECT_EQ(atomic_read(&table.entries), 9);
	if (a)
		neigh_put(a);
	if (!IS_ERR(b))
		neigh_put(b);
}

KTEST(neigh, collection_respects_thresholds_holders_and_permanent_entries)
{
	neigh_fixture f;
	KTEST_ASSERT(f.ok);
	table.gc_thresh1 = 4;
	table.gc_thresh2 = 6;
	table.gc_thresh3 = 8;
	u32 permanent_key = 100, held_key = 101;
	neighbour *permanent = f.entry(permanent_key);
	neighbour *held = f.entry(held_key);
	if (!permanent || !held)
		return;
	(void)neigh_update(permanent, peer_addr, NUD_PERMANENT, NEIGH_UPDATE_F_ADMIN);
	neigh_put(permanent);
	for (u32 k = 1; k <= 6; k++)
		(void)__neigh_create(&table, &k, f.dev, false);
	KTEST_EXPECT_EQ(atomic_read(&table.entries), 8);
	// At gc_thresh3 creation first collects: every unheld entry but the permanent one goes.
	u32 k9 = 9;
	neighbour *n9 = neigh_create(&table, &k9, f.dev);
	KTEST_EXPECT(!IS_ERR(n9));
	KTEST_EXPECT_EQ(table.stats.forced_gc_runs, 1u);
	KTEST_EXPECT_EQ(atomic_read(&table.entries), 3);
	neighbour *p = neigh_lookup(&table, &permanent_key, f.dev);
	KTEST_EXPECT(p != nullptr);
	if (p)
		neigh_put(p);
	// Full and nothing to free: ENOBUFS, and nothing is counted.
	table.gc_thresh3 = 3;
	u32 k10 = 10;
	neighbour *refused = neigh_create(&table, &k10, f.dev);
	KTEST_EXPECT(IS_ERR(refused) && PTR_ERR(refused) == -ENOBUFS);
	KTEST_EXPECT_EQ(atomic_read(&table.entries), 3);
	table.gc_thresh3 = 1024;
	// Below gc_thresh1 the periodic pass keeps even failed entries.
	if (!IS_ERR(n9)) {
		(void)neigh_update(n9, nullptr, NUD_FAILED, NEIGH_UPDATE_F_ADMIN);
		neigh_put(n9);
	}
	neigh_periodic_collect(&table.periodic_gc_work.work);
	KTEST_EXPECT_EQ(atomic_read(&table.entries), 3);
	table.gc_thresh1 = 0;
	neigh_periodic_collect(&table.periodic_gc_work.work);
	KTEST_EXPECT_EQ(atomic_read(&table.entries), 2);	// the failed one went
	neigh_put(held);
}

KTEST(neigh, flushing_a_device_leaves_holders_a_dead_entry_that_drops_packets)
{
	neigh_fixture f;
	neighbour *n = f.ok ? f.entry(0x0a000005) : nullptr;
	if (!n)
		return;
	(void)neigh_update(n, peer_addr, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE);
	neigh_ifdown(&table, f.dev);
	KTEST_EXPECT_EQ(n->dead, 1);
	KTEST_EXPECT_EQ(n->state, NUD_NOARP);
	KTEST_EXPECT_EQ(n->output(n, f.packet()), -ENETDOWN);
	KTEST_EXPECT_EQ(atomic_read(&n->refs), 1);
	u32 key = 0x0a000005;
	KTEST_EXPECT(neigh_lookup(&table, &key, f.dev) == nullptr);
	neigh_put(n);
	KTEST_EXPECT_EQ(atomic_read(&table.entries), 0);
}

// A timer armed while already pending (a state the machine should never reach) keeps one
// reference, so the device can still go away.
KTEST(neigh, double_timer_add_keeps_one_timer_reference)
{
	neigh_fixture f;
	neighbour *n = f.ok ? f.entry(0x0a000006) : nullptr;
	if (!n)
		return;
	(void)neigh_update(n, peer_addr, NUD_REACHABLE, NEIGH_UPDATE_F_OVERRIDE);
	KTEST_EXPECT_EQ(atomic_read(&n->refs), 3);	// table, timer, ours
	n->state = NUD_STALE;		// the timer stays pending behind the machine's back
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(neigh_event_check(n, nullptr), 0);
	KTEST_EXPECT(ktest_logged_since(mark, "NEIGH: BUG, double timer add, state is 8"));
	KTEST_EXPECT_EQ(atomic_read(&n->refs), 3);
	neigh_put(n);
	// The fixture's unregistration waits for the device's references.
}

KTEST(neigh, proxy_entries_match_their_device_or_every_device)
{
	neigh_fixture f;
	if (!f.ok)
		return;
	u32 key = 0xc0000201;
	rtnl_lock();
	proxy_neighbour *any = pneigh_lookup(&table, &key, nullptr, 1);
	rtnl_unlock();
	KTEST_EXPECT(any != nullptr);
	KTEST_EXPECT(pneigh_lookup(&table, &key, f.dev, 0) == any);
	KTEST_EXPECT_EQ(pneigh_remove(&table, &key, f.dev), -ENOENT);
	KTEST_EXPECT_EQ(pneigh_remove(&table, &key, nullptr), 0);
	KTEST_EXPECT(pneigh_lookup(&table, &key, f.dev, 0) == nullptr);
	// A delayed request waits its random delay, bounded by proxy_delay, then is dropped
	// (this table has no replay).
	sk_buff *skb = f.packet();
	if (skb)
		pneigh_enqueue(&table, &table.default_parms, skb);
	KTEST_EXPECT_EQ(skb_queue_len(&table.proxy_pending), 1u);
	sleep_jiffies(static_cast<unsigned long>(table.default_parms.proxy_delay) + 2);
	KTEST_EXPECT_EQ(skb_queue_len(&table.proxy_pending), 0u);
}

KTEST(neigh, statistics_file_has_its_header_and_one_line_of_counters)
{
	neigh_fixture f;
	neighbour *n = f.ok ? f.entry(7) : nullptr;
	if (n)
		neigh_put(n);
	char text[512];
	proc_file_read("net/stat/neigh_test", text, sizeof text);
	const char *header = "entries  allocs destroys hash_grows  lookups hits  res_failed  "
			     "rcv_probes_mcast rcv_probes_ucast  periodic_gc_runs forced_gc_runs "
			     "unresolved_discards\n";
	KTEST_EXPECT(!strncmp(text, header, strlen(header)));
	KTEST_EXPECT_STREQ(text + strlen(header),
			   "00000001  00000001 00000000 00000000  00000000 00000000  00000000  "
			   "00000000 00000000  00000000 00000000 00000000\n");
}

KTEST(neigh, sysctl_files_convert_their_units_and_defaults_reach_unset_devices)
{
	neigh_fixture f(AF_INET6);
	if (!f.ok)
		return;
	// IPv6's own default files step aside while the test's table takes their path.
	neigh_sysctl_unregister(&ndisc_table.default_parms);
	KTEST_EXPECT_EQ(neigh_sysctl_register(nullptr, &table.default_parms, nullptr), 0);
	neigh_parms *block = neigh_parms_alloc(f.dev, &table);
	KTEST_ASSERT(block != nullptr);
	KTEST_EXPECT_EQ(neigh_sysctl_register(f.dev, block, nullptr), 0);
	char path[64], text[32];
	snprintf(path, sizeof path, "sys/net/ipv6/neigh/%s/unres_qlen", f.dev->name);
	KTEST_EXPECT_EQ(proc_file_write(path, "3\n", 2), 2);
	KTEST_EXPECT_EQ(block->unres_qlen_bytes, 5694);
	snprintf(path, sizeof path, "sys/net/ipv6/neigh/%s/unres_qlen_bytes", f.dev->name);
	KTEST_EXPECT_EQ(proc_file_write(path, "4000\n", 5), 5);
	snprintf(path, sizeof path, "sys/net/ipv6/neigh/%s/unres_qlen", f.dev->name);
	proc_file_read(path, text, sizeof text);
	KTEST_EXPECT_STREQ(text, "2\n");
	KTEST_EXPECT(proc_file_write(path, "1131446\n", 8) < 0);
	// retrans_time is in hundredths, retrans_time_ms in milliseconds, of the same value.
	KTEST_EXPECT_EQ(proc_file_write("sys/net/ipv6/neigh/default/retrans_time_ms", "2500\n",
					5), 5);
	KTEST_EXPECT_EQ(table.default_parms.retrans_time, 250);
	// The default reaches the device, which never set it; the device's own value stays.
	KTEST_EXPECT_EQ(block->retrans_time, 250);
	KTEST_EXPECT_EQ(proc_file_write("sys/net/ipv6/neigh/default/unres_qlen_bytes", "9000\n",
					5), 5);
	KTEST_EXPECT_EQ(block->unres_qlen_bytes, 4000);
	proc_file_read("sys/net/ipv6/neigh/default/gc_thresh3", text, sizeof text);
	KTEST_EXPECT_STREQ(text, "1024\n");
	KTEST_EXPECT(proc_file_write("sys/net/ipv6/neigh/default/gc_thresh1", "-1\n", 3) < 0);
	neigh_sysctl_unregister(block);
	neigh_parms_release(&table, block);
	neigh_sysctl_unregister(&table.default_parms);
	KTEST_EXPECT_EQ(neigh_sysctl_register(nullptr, &ndisc_table.default_parms,
					      ndisc_neigh_sysctl), 0);
}

// What a family's /proc file walks: the header token, the entries, then the proxy entries.
KTEST(neigh, proc_iteration_gives_entries_then_proxies_as_its_flags_ask)
{
	neigh_fixture f;
	if (!f.ok)
		return;
	for (u32 k = 1; k <= 3; k++)
		(void)__neigh_create(&table, &k, f.dev, false);
	u32 resolved_key = 2;
	if (neighbour *n = neigh_lookup(&table, &resolved_key, f.dev)) {
		(void)neigh_update(n, peer_addr, NUD_STALE, NEIGH_UPDATE_F_OVERRIDE);
		neigh_put(n);
	}
	u32 proxy_key = 9;
	rtnl_lock();
	(void)pneigh_lookup(&table, &proxy_key, nullptr, 1);
	rtnl_unlock();
	struct row {
		unsigned flags;
		int entries;
		int proxies;
	};
	const row rows[] = {{0, 3, 1}, {NEIGH_SEQ_NEIGH_ONLY, 3, 0}, {NEIGH_SEQ_SKIP_NOARP, 1, 1}};
	for (const row &r : rows) {
		neigh_seq_state state = {};
		seq_file seq = {};
		seq.private_data = &state;
		s64 pos = 0;
		void *v = neigh_seq_start(&seq, &pos, &table, r.flags);
		KTEST_EXPECT(v == NEIGH_SEQ_START_TOKEN);
		int entries = 0, proxies = 0;
		while ((v = neigh_seq_next(&seq, v, &pos)) && entries + proxies < 10)
			(state.flags & NEIGH_SEQ_IS_PNEIGH) ? proxies++ : entries++;
		neigh_seq_stop(&seq, v);
		KTEST_EXPECT_EQ(entries, r.entries);
		KTEST_EXPECT_EQ(proxies, r.proxies);
		// Starting again at a position finds the element there.
		pos = 2;
		v = neigh_seq_start(&seq, &pos, &table, r.flags);
		KTEST_EXPECT(v != nullptr && v != NEIGH_SEQ_START_TOKEN);
		neigh_seq_stop(&seq, v);
	}
	KTEST_EXPECT_EQ(pneigh_remove(&table, &proxy_key, nullptr), 0);
}

namespace {

// The IPv4 address a.b.c.d in network order.
constexpr u32
v4(u8 a, u8 b, u8 c, u8 d)
{
	return cpu_to_be32(u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d);
}

} // namespace

// A socket's sends outside soft interrupts hold them off over the IPv4 neighbour step and
// find their entry as a forwarded packet does: each send counts one lookup and one hit, goes
// to the entry's current address (after the entry was replaced, and in delay), and leaves
// soft interrupts as they were.
KTEST(neigh, a_sender_outside_soft_interrupts_reaches_the_current_entry)
{
	net_device *dev = inet_test_link_up("kngh%d", ether_test_link_setup<&recording_ops>,
					    v4(192, 0, 2, 2), 24);
	KTEST_ASSERT(dev);
	const u32 peer = v4(192, 0, 2, 1);
	constexpr u8 replaced_addr[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x03};
	socket *s = nullptr;
	KTEST_EXPECT(inet_test_neigh_permanent(dev, peer, peer_addr));
	KTEST_EXPECT_EQ(sock_create_kern(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &s), 0);
	enum class change { none, replace, stale };
	const struct {
		change before;
		const u8 *addr;
		u8 state_after;
	} rows[] = {
		{change::none, peer_addr, NUD_PERMANENT},
		{change::none, peer_addr, NUD_PERMANENT},
		{change::replace, replaced_addr, NUD_PERMANENT},
		{change::stale, other_addr, NUD_DELAY},
		{change::none, other_addr, NUD_DELAY},
	};
	for (const auto &r : rows) {
		if (!s)
			break;
		if (r.before == change::replace) {
			neigh_changeaddr(&arp_tbl, dev);	// unlinks the device's entries
			KTEST_EXPECT(inet_test_neigh_permanent(dev, peer, replaced_addr));
		}
		if (r.before == change::stale) {
			neighbour *n = neigh_lookup(&arp_tbl, &peer, dev);
			KTEST_EXPECT(n);
			if (n) {
				(void)neigh_update(n, other_addr, NUD_STALE,
						   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
				neigh_put(n);
			}
		}
		const u32 count = preempt_count();
		const u32 lookups = arp_tbl.stats.lookups;
		const u32 hits = arp_tbl.stats.hits;
		const int frames = sent.count;
		KTEST_EXPECT_EQ(inet_test_udp_send(s, v4(192, 0, 2, 1)), 8);
		KTEST_EXPECT_EQ(preempt_count(), count);
		KTEST_EXPECT_EQ(sent.count, frames + 1);
		KTEST_EXPECT_EQ(memcmp(last_frame, r.addr, ETH_ALEN), 0);
		KTEST_EXPECT_EQ(arp_tbl.stats.lookups - lookups, 1u);
		KTEST_EXPECT_EQ(arp_tbl.stats.hits - hits, 1u);
		neighbour *n = neigh_lookup(&arp_tbl, &peer, dev);
		KTEST_EXPECT(n && n->state == r.state_after);
		if (n)
			neigh_put(n);
	}
	if (s)
		sock_release(s);
	inet_test_link_free(dev);
}

// The messages as a program sends them: see the program for its cases.
KTEST(neigh, netlink_program_passes_every_case)
{
	neigh_fixture f;
	if (!f.ok)
		return;
	(void)user_program_expect_passes(ktest_self, user_program_neigh_netlink,
					 user_program_neigh_netlink_end, 400);
}

} // namespace kernel

namespace kernel {

// The unanswered entry again, over the board's first Ethernet port: the probes leave on the
// wire: a host peer on the port's cable sees three broadcast frames of the experimental type
// carrying the key. Without an eth0 there is nothing to check.
KTEST(neigh_eth0, unanswered_entry_probes_through_eth0_then_fails)
{
	neigh_fixture f(test_family, "eth0");
	if (!f.dev) {
		printk("neigh_eth0: no eth0, nothing to check\n");
		return;
	}
	KTEST_EXPECT(f.ok);
	neighbour *n = f.ok ? f.entry(0x630200c0) : nullptr;	// the bytes of 192.0.2.99
	KTEST_ASSERT(n != nullptr);
	KTEST_EXPECT_EQ(neigh_resolve_output(n, f.packet()), 0);
	sleep_jiffies(3 * retrans + 20);
	KTEST_EXPECT_EQ(n->state, NUD_FAILED);
	KTEST_EXPECT_EQ(reported, 1);
	KTEST_EXPECT_EQ(solicited, 3);
	printk("neigh_eth0: probes at +0 +%lu +%lu jiffies\n", solicited_at[1] - solicited_at[0],
	       solicited_at[2] - solicited_at[0]);
	neigh_put(n);
}

} // namespace kernel
