// The generic sock and its accounting: forward allocation against a protocol pool and its
// return to zero, receive and transmit charges given back by the buffers' release, a sock
// outliving its holders until its last sent buffer, the refusals of the receive queue, the
// owner lock with the backlog delivered on release, the protocol registry and in-use
// counters, option memory, the send wait's non-blocking refusal, the per-namespace blocks
// and the "net/core" settings as /proc/sys shows them.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <ktest/net_sock_fixture.h>
#include <ktest/proc_test_fixture.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_family.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/preempt.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// A protocol with a page pool: marks {2, 4, 6} pages, per-sock minimums 4096 bytes.
constinit net_test_pool pool = {{0}, 1, 0, {2, 4, 6}, {4096, 16384, 65536}, {4096, 16384, 65536}};
// This counter is never zeroed before a case, so a test takes a snapshot first and expects the
// snapshot plus one.
int destroyed;
int write_spaces;
int data_readies;

// Installed in place of the default destructor and passes on to it, so the sock is still torn down
// as usual while the tests see the exact moment it happens.
void
count_destruct(sock *sk)
{
	destroyed++;
	sock_default_destruct(sk);
}

// Counts and then runs the default callback, so the flags and wakeups of a real write-space event
// still take place.
void
count_write_space(sock *sk)
{
	write_spaces++;
	sock_default_write_space(sk);
}

void
count_data_ready(sock *)
{
	data_readies++;
}

// Stands in as the protocol's pressure hook: it only raises the flag. Lowering it is left to the
// reclaim, or to a test that resets the pool by hand.
void
pool_enter_pressure(sock *)
{
	pool.pressure = 1;
}

proto
plain_proto(const char *name)
{
	proto p{};
	strlcpy(p.name, name, sizeof(p.name));
	p.obj_size = sizeof(sock);
	return p;
}

// The two differ in the pool alone: a sock of plain has no page accounting, while a sock of pooled
// draws its forward allocation from pool.
proto plain;
proto pooled;

// Static constructors do not run in the kernel: the protocols are filled on first use.
void
protos_setup()
{
	// A filled protocol has obj_size equal to sizeof(sock), which is never zero, so the size
	// doubles as the "already done" mark and repeated calls do nothing.
	if (plain.obj_size)
		return;
	plain = plain_proto("KT_PLAIN");
	pooled = plain_proto("KT_POOLED");
	net_test_pool_attach(&pooled, &pool);
	pooled.enter_memory_pressure = pool_enter_pressure;
}

// A sock of the protocol with counting callbacks; freed (and checked) by the fixture.
class sock_fixture {
public:
	// On failure sk stays null and the constructor still completes. Whoever builds a fixture must
	// check sk, which WITH_SOCK does for the tests.
	[[gnu::noinline]] sock_fixture(ktest_result *self, proto *prot, int type = SOCK_DGRAM)
		: self_(self), destroyed_before_(destroyed)
	{
		// The caller has only passed the protocol's address so far. It must be filled before
		// sk_alloc reads the object size from it.
		protos_setup();
		init_waitqueue_head(&wq_.wait);
		sock_.type = static_cast<u16>(type);
		sock_.wq = &wq_;
		sk = sk_alloc(&init_net, 1, GFP_KERNEL, prot);
		if (sk) {
			sock_init_data(&sock_, sk);
			// The counting callbacks go in after sock_init_data, because that call installs the
			// defaults and would overwrite them.
			sk->destruct = count_destruct;
			sk->write_space = count_write_space;
		}
	}
	// The teardown is itself a test: every case using the fixture must end with all charges
	// returned and the fixture's reference as the last one. A test that sets counters by hand has
	// to undo them before this runs.
	[[gnu::noinline]] ~sock_fixture()
	{
		// The expectation macros reach the result through a variable of this name, which a test
		// body has and a destructor has not.
		ktest_result *ktest_self = self_;
		if (!sk)
			return;
		// Freeing the queued buffers gives their receive charges back, so this must come before
		// the check that rmem_alloc is zero.
		skb_queue_purge(&sk->receive_queue);
		KTEST_EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);
		// The resting value is 1, not 0: the sock itself holds one unit of wmem_alloc, and that
		// unit goes only when the sock is freed.
		KTEST_EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1);
		KTEST_EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);
		// Reclaim returns whole pages only. A forward allocation that is still nonzero afterwards
		// means some charge was not given back in full.
		sk_mem_reclaim(sk);
		KTEST_EXPECT_EQ(sk->forward_alloc, 0);
		if (sk_has_account(sk))
			KTEST_EXPECT_EQ(atomic_read(&pool.allocated), 0);
		// Cuts the sock loose from sock_ and wq_, which are members of this fixture and vanish
		// with it.
		sock_orphan(sk);
		sock_put(sk);
		// Exactly one destruction is allowed between constructor and destructor. A test that
		// destroys another counted sock in between must set the counter back.
		KTEST_EXPECT_EQ(destroyed, destroyed_before_ + 1);
	}

	sock *sk;
	socket sock_{};

private:
	ktest_result *self_;
	int destroyed_before_;
	socket_waitq wq_{};
};

// Declares sock *name of a fresh fixture, ending the case when none could be had.
#define WITH_SOCK(name, ...)                                                                \
	sock_fixture name##_fixture(ktest_self, __VA_ARGS__);                               \
	sock *name = name##_fixture.sk;                                                     \
	if (!name) {                                                                        \
		ktest_fail(ktest_self, __FILE__, __LINE__, "no sock");                      \
		return;                                                                     \
	}

// The bytes are left unset; only the length matters here, and the backlog test uses it to tell
// buffers apart. Returns null when the allocation fails.
sk_buff *
buffer_of(unsigned size)
{
	sk_buff *skb = alloc_skb(size, GFP_KERNEL);
	if (skb)
		skb_put(skb, size);
	return skb;
}

} // namespace

// Each row starts from a pool partly held by others and asks for one charge. Sizes are rounded up
// to pages, so 4097 bytes take two pages and leave 8192 forward. With 4 pages preset, one more
// makes 5, over the pressure mark of 4; with 6 preset it makes 7, over the maximum of 6.
KTEST(sock, forward_allocation_charges_whole_pages_and_returns_to_zero)
{
	struct pool_case {
		const char *what;
		int kind;
		int type;
		int preset_pages;	// pool pages others hold
		int size;
		// For a stream sender the queue decides the outcome over the maximum: with 8000 bytes
		// queued the charge is let through, with 3000 it is refused.
		int wmem_queued;
		int rmem;
		int expect;
		int expect_forward;	// forward allocation right after the charge
		int expect_pressure;
	};
	const pool_case cases[] = {
		{"under the minimum", SK_MEM_RECV, SOCK_DGRAM, 0, 100, 0, 0, 1, 4096, 0},
		{"two pages", SK_MEM_SEND, SOCK_DGRAM, 0, 4097, 0, 0, 1, 8192, 0},
		{"between the marks, receive minimum", SK_MEM_RECV, SOCK_DGRAM, 2, 1, 0, 0, 1, 4096, 0},
		{"above pressure: pressure entered, minimum still passes", SK_MEM_RECV, SOCK_DGRAM, 4,
		 1, 0, 0, 1, 4096, 1},
		{"above pressure, over the minimum, small share passes", SK_MEM_RECV, SOCK_DGRAM, 4, 1,
		 0, 4096, 1, 4096, 1},
		{"above the maximum: refused and undone", SK_MEM_RECV, SOCK_DGRAM, 6, 1, 0, 0, 0, 0, 1},
		{"stream sender below its minimum under the maximum", SK_MEM_SEND, SOCK_STREAM, 4, 1,
		 100, 0, 1, 4096, 1},
		{"stream sender over the maximum with a full queue", SK_MEM_SEND, SOCK_STREAM, 6, 100,
		 8000, 0, 1, 4096, 1},
		{"stream sender over the maximum, queue not full", SK_MEM_SEND, SOCK_STREAM, 6, 100,
		 3000, 0, 0, 0, 1},
	};
	for (const pool_case &c : cases) {
		// The fixture lives for one round of the loop, so its destructor proves the pool is back
		// at zero before the next row presets it.
		WITH_SOCK(sk, &pooled, c.type);
		sock_assume_unshared(sk);
		// The state is written straight into the pool and the sock, with no buffers behind it. The
		// same numbers have to be taken out by hand below.
		pool.pressure = 0;
		atomic_set(&pool.allocated, c.preset_pages);
		sk->wmem_queued = c.wmem_queued;
		sk->sndbuf = 8192;
		atomic_set(&sk->rmem_alloc, c.rmem);
		int got = __sk_mem_schedule(sk, c.size, c.kind);
		if (got != c.expect || sk->forward_alloc != c.expect_forward ||
		    pool.pressure != c.expect_pressure)
			ktest_fail(ktest_self, __FILE__, __LINE__,
				   "%s: got %d forward %d pressure %d", c.what, got,
				   sk->forward_alloc, pool.pressure);
		// The pool must hold the preset plus what this sock was granted: 0 + 8192 / 4096 = 2 pages
		// in the two-page row, and 6 + 0 in the refused rows.
		KTEST_EXPECT_EQ(atomic_read(&pool.allocated),
				c.preset_pages + c.expect_forward / SK_MEM_QUANTUM);
		// Over the maximum a stream sender also has its send buffer cut to half of what it has
		// queued, but not below SOCK_MIN_SNDBUF. With 8000 queued that is the larger of 4000 and
		// the minimum.
		if (c.type == SOCK_STREAM && c.kind == SK_MEM_SEND && c.preset_pages >= 6)
			KTEST_EXPECT_EQ(sk->sndbuf, c.wmem_queued / 2 > SOCK_MIN_SNDBUF
							? c.wmem_queued / 2 : SOCK_MIN_SNDBUF);
		// Use part of it, give it back, and reclaim: nothing may stay charged.
		sk_mem_charge(sk, c.size);
		// Charge and uncharge cancel out, also after a refusal, where the forward allocation dips
		// below zero for a moment and comes back to it.
		sk_mem_uncharge(sk, c.size);
		sk->wmem_queued = 0;
		atomic_set(&sk->rmem_alloc, 0);
		// The others' pages leave before the reclaim, so that it finds the pool under its low mark
		// and can end the pressure, which the last check of the round expects.
		atomic_sub_return(c.preset_pages, &pool.allocated);
		__sk_mem_reclaim(sk);
		KTEST_EXPECT_EQ(pool.pressure, 0);
	}
}

// Follows one buffer in each direction. Charges are counted in mem_size, not in data length, and a
// receive charge is drawn from the forward allocation, which gets it back when the buffer is
// freed.
KTEST(sock, receive_and_send_charges_go_back_with_the_buffers)
{
	WITH_SOCK(sk, &pooled);
	sock_assume_unshared(sk);
	sk_buff *rx = buffer_of(1000);
	sk_buff *tx = buffer_of(1500);
	KTEST_ASSERT(rx && tx);
	unsigned rx_size = rx->mem_size, tx_size = tx->mem_size;
	// The page has to be reserved first: skb_set_owner_r only draws the forward allocation down
	// and has no way to refuse.
	KTEST_EXPECT(__sk_mem_schedule(sk, static_cast<int>(rx_size), SK_MEM_RECV));
	skb_set_owner_r(rx, sk);
	KTEST_EXPECT_EQ(atomic_read(&sk->rmem_alloc), static_cast<int>(rx_size));
	KTEST_EXPECT_EQ(sk->forward_alloc, 4096 - static_cast<int>(rx_size));
	// Set before the buffer is charged, because skb_set_owner_w copies the hash into the buffer at
	// that moment.
	sk->txhash = 0x1234;
	skb_set_owner_w(tx, sk);
	KTEST_EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1 + static_cast<int>(tx_size));
	KTEST_EXPECT_EQ(tx->flow_hash, 0x1234u);
	KTEST_EXPECT_EQ(tx->hash_is_l4, 1u);
	// Re-owning a buffer gives the old charge back first.
	sk_buff *moved = buffer_of(10);
	skb_set_owner_w(moved, sk);
	skb_set_owner_r(moved, sk);
	KTEST_EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1 + static_cast<int>(tx_size));
	kfree_skb(moved);
	// The snapshot is taken only now, since moving the buffer from the send to the receive side
	// has already released one send charge and may have run the callback.
	int spaces = write_spaces;
	kfree_skb(tx);
	KTEST_EXPECT_EQ(write_spaces, spaces + 1);
	kfree_skb(rx);
	KTEST_EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);
	// The reserved page is whole again but still belongs to the sock; the fixture's reclaim is
	// what hands it back to the pool.
	KTEST_EXPECT_EQ(sk->forward_alloc, 4096);
}

// Built without the fixture, because the sock has to die in the middle of the case. Each send
// buffer's charge in wmem_alloc keeps the sock alive after its last reference is gone.
KTEST(sock, a_freed_sock_lives_until_its_last_sent_buffer)
{
	protos_setup();
	int before = destroyed;
	sock *sk = sk_alloc(&init_net, 1, GFP_KERNEL, &plain);
	KTEST_ASSERT(sk);
	sock_init_data(nullptr, sk);
	sk->destruct = count_destruct;
	sk_buff *a = sock_wmalloc(sk, 100, false, GFP_KERNEL);
	sk_buff *b = sock_wmalloc(sk, 100, false, GFP_KERNEL);
	KTEST_EXPECT(a && b);
	sk_buff *c = sock_wmalloc(sk, 100, false, GFP_KERNEL);
	// The buffer gives up all but one byte of its charge. That single byte still pins the sock
	// until the buffer is freed.
	skb_orphan_partial(c);
	KTEST_EXPECT_EQ(c->mem_size, 1u);
	// Drops the only reference. Destruction is put off, as three buffers still hold charges.
	sock_put(sk);
	KTEST_EXPECT_EQ(destroyed, before);
	kfree_skb(a);
	kfree_skb(c);
	KTEST_EXPECT_EQ(destroyed, before);
	// The last charge goes here, so this free, and not the sock_put above, runs the destructor.
	kfree_skb(b);
	KTEST_EXPECT_EQ(destroyed, before + 1);
}

// Releasing a sock must kill its policies at once, without waiting for the final reference, so a
// lingering holder cannot keep them in force.
KTEST(sock, the_common_release_deletes_the_socks_ipsec_policies)
{
	protos_setup();
	sock *sk = sk_alloc(&init_net, 1, GFP_KERNEL, &plain);
	KTEST_ASSERT(sk);
	sock_init_data(nullptr, sk);
	sk->common.family = AF_INET;
	xfrm_policy *pol = xfrm_policy_alloc(&init_net.xfrm);
	KTEST_ASSERT(pol);
	pol->family = AF_INET;
	pol->selector.family = AF_INET;
	KTEST_EXPECT_EQ(xfrm_socket_policy_set(&init_net.xfrm, sk, XFRM_POLICY_OUT, pol), 0);
	// A holder keeps the sock past its release; the policy goes all the same.
	sock_hold(sk);
	sk_common_release(sk);
	// The policy can still be read because the test holds the reference it got from
	// xfrm_policy_alloc until the end of the case.
	KTEST_EXPECT(pol->dead);
	KTEST_EXPECT(!sk->policy[0] && !sk->policy[1]);
	// Gives back the extra hold; the release above dropped the reference that came from sk_alloc.
	sock_put(sk);
	xfrm_policy_put(pol);
}

// The error tells which step refused: -ENOMEM for the receive limit or the filter, -ENOBUFS for
// the pool. After a refusal the buffer still belongs to the caller, which is why the same one is
// offered again and again.
KTEST(sock, the_receive_queue_refuses_full_buffers_and_pool_refusals)
{
	WITH_SOCK(sk, &pooled);
	sock_assume_unshared(sk);
	sk->data_ready = count_data_ready;
	sk_buff *first = buffer_of(100);
	// With the first buffer queued, rmem_alloc stands exactly one byte under this limit.
	sk->rcvbuf = static_cast<int>(first->mem_size) + 1;
	int readies = data_readies;
	KTEST_EXPECT_EQ(sock_queue_rcv_skb(sk, first), 0);
	KTEST_EXPECT_EQ(data_readies, readies + 1);
	KTEST_EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	// One byte below the limit: a buffer of any size passes the first check.
	sk_buff *big = buffer_of(3000);
	// The check looks at what is already charged and not at the newcomer's size, so the queue may
	// overshoot the limit by one buffer.
	KTEST_EXPECT_EQ(sock_queue_rcv_skb(sk, big), 0);
	// A queued buffer carries the sock's drop count of that moment in its mark; nothing has been
	// dropped yet.
	KTEST_EXPECT_EQ(big->mark, 0u);
	// At the limit: refused, counted, the buffer stays the caller's.
	sk_buff *over = buffer_of(10);
	KTEST_EXPECT_EQ(sock_queue_rcv_skb(sk, over), -ENOMEM);
	KTEST_EXPECT_EQ(atomic_read(&sk->drops), 1);
	KTEST_EXPECT_EQ(over->sock, nullptr);
	skb_queue_purge(&sk->receive_queue);
	// Empties the sock's reserve first, so that the next charge really has to ask the pool and the
	// preset of 6 pages is exact.
	sk_mem_reclaim(sk);
	// The pool over its maximum: refused unless the buffer came from the reserves.
	sk->rcvbuf = 1 << 20;
	atomic_set(&pool.allocated, 6);
	atomic_set(&sk->rmem_alloc, 8192);	// above the receive minimum
	KTEST_EXPECT_EQ(sock_queue_rcv_skb(sk, over), -ENOBUFS);
	KTEST_EXPECT_EQ(atomic_read(&sk->drops), 2);
	KTEST_EXPECT_EQ(atomic_read(&pool.allocated), 6);
	// The refused page was taken back out of both the pool and the sock.
	KTEST_EXPECT_EQ(sk->forward_alloc, 0);
	// This charge was written by hand with no buffer behind it, so no release would ever remove
	// it.
	atomic_set(&sk->rmem_alloc, 0);
	over->from_reserves = 1;
	// The filter step refuses reserve buffers to socks not entitled to them.
	KTEST_EXPECT_EQ(sock_queue_rcv_skb(sk, over), -ENOMEM);
	sock_set_flag(sk, SOCK_MEMALLOC);
	KTEST_EXPECT_EQ(sock_queue_rcv_skb(sk, over), 0);
	sock_reset_flag(sk, SOCK_MEMALLOC);
	// The mark is 2 and not 3: the refusals by limit and by pool were counted, the one by the
	// filter was not.
	KTEST_EXPECT_EQ(over->mark, 2u);
	skb_queue_purge(&sk->receive_queue);
	sk_mem_reclaim(sk);
	// Takes out the six preset pages. The pool is shared by the cases, so what stays here would
	// fail the fixture's check and leak into later ones.
	atomic_sub_return(6, &pool.allocated);
	pool.pressure = 0;
}

namespace {

// Holds the lengths of delivered buffers in order of arrival, so a test can check the sequence as
// well as the number.
int backlog_seen[8];
int backlog_count;

// Takes over the buffer and frees it, as a backlog handler must. Lengths past the eighth are not
// recorded, which keeps the array in bounds.
int
record_backlog(sock *, sk_buff *skb)
{
	if (backlog_count < 8)
		backlog_seen[backlog_count++] = static_cast<int>(skb->len);
	kfree_skb(skb);
	return 0;
}

} // namespace

// sk_receive_skb uses up one sock reference and the buffer whatever the outcome, so each call here
// is preceded by a sock_hold. The final reference count of 1 proves that dropped buffers gave
// theirs back too.
KTEST(sock, an_owned_sock_collects_its_backlog_and_delivers_it_on_release)
{
	WITH_SOCK(sk, &plain);
	sk->backlog_rcv = record_backlog;
	backlog_count = 0;
	// Not owned: delivered at once; the call consumes a sock reference.
	sock_hold(sk);
	KTEST_EXPECT_EQ(sk_receive_skb(sk, buffer_of(1), false), 0);
	KTEST_EXPECT_EQ(backlog_count, 1);
	lock_sock(sk);
	KTEST_EXPECT(sock_owned_by_user(sk));
	for (unsigned len = 2; len <= 4; len++) {
		sock_hold(sk);
		KTEST_EXPECT_EQ(sk_receive_skb(sk, buffer_of(len), false), 0);
	}
	// Still 1: while the sock is owned the three buffers wait in the backlog and the handler is
	// not called.
	KTEST_EXPECT_EQ(backlog_count, 1);
	KTEST_EXPECT(read_unlocked(&sk->backlog.len) > 0);
	// From the reserves to a sock not entitled to them: dropped.
	sk_buff *reserve = buffer_of(9);
	reserve->from_reserves = 1;
	sock_hold(sk);
	KTEST_EXPECT_EQ(sk_receive_skb(sk, reserve, false), 0);
	// Backlog and receive memory above the limit: dropped and counted (the reserve buffer
	// went at the filter step, which counts nothing).
	sk->rcvbuf = read_unlocked(&sk->backlog.len) - 1;
	sk_buff *late = buffer_of(5);
	sock_hold(sk);
	KTEST_EXPECT_EQ(sk_receive_skb(sk, late, false), 0);
	KTEST_EXPECT_EQ(atomic_read(&sk->drops), 1);
	release_sock(sk);
	KTEST_EXPECT(!sock_owned_by_user(sk));
	// One direct delivery plus the three that waited. The buffers of length 9 and 5 were dropped
	// and must not show up.
	KTEST_EXPECT_EQ(backlog_count, 4);
	KTEST_EXPECT_EQ(backlog_seen[1], 2);
	KTEST_EXPECT_EQ(backlog_seen[2], 3);
	KTEST_EXPECT_EQ(backlog_seen[3], 4);
	KTEST_EXPECT_EQ(read_unlocked(&sk->backlog.len), 0);
	KTEST_EXPECT_EQ(read_unlocked(&sk->backlog.head), nullptr);
	KTEST_EXPECT_EQ(atomic_read(&sk->common.refcnt), 1);
	// The fast form on an unowned sock: not owned, bottom halves left off.
	u32 count = preempt_count();
	// False means the fast path was taken: ownership was not claimed, and bottom halves stay
	// disabled until the unlock.
	bool slow = lock_sock_fast(sk);
	KTEST_EXPECT(!slow);
	KTEST_EXPECT_EQ(preempt_count(), count + 0x200);
	// The returned value must be handed back, because the unlock uses it to choose which of the
	// two ways of locking to undo.
	unlock_sock_fast(sk, slow);
	KTEST_EXPECT_EQ(preempt_count(), count);
}

// Registers protocols until one lands on the last counter, which is shared by all that come after.
// How many it takes depends on the protocols already registered, so the loop stops on the index
// and not on a count.
KTEST(sock, protocols_take_the_lowest_free_counter_and_share_the_last)
{
	auto *many = static_cast<proto *>(kzalloc(PROTO_INUSE_NR * sizeof(proto), GFP_KERNEL));
	KTEST_ASSERT(many);
	int registered = 0;
	unsigned last = 0;
	u32 mark = ktest_log_mark();
	for (unsigned i = 0; i < PROTO_INUSE_NR; i++) {
		proto &p = many[i];
		p = plain_proto("KT_MANY");
		KTEST_EXPECT_EQ(proto_register(&p, false), 0);
		registered++;
		// Indexes must rise, since the lowest free one is taken each time, but they may skip slots
		// in use. The first round has nothing to compare with, and the shared last slot may
		// repeat.
		if (registered > 1 && p.inuse_idx != PROTO_INUSE_NR - 1)
			KTEST_EXPECT(p.inuse_idx > last);
		last = p.inuse_idx;
		if (p.inuse_idx == PROTO_INUSE_NR - 1)
			break;
	}
	KTEST_EXPECT_EQ(last, PROTO_INUSE_NR - 1);
	KTEST_EXPECT(ktest_logged_since(mark, "sock: PROTO_INUSE_NR exhausted"));
	proto &shared = many[registered - 1];
	proto &first = many[0];
	// Unbalanced counts never read negative.
	sock_prot_inuse_add(&init_net, &first, 2);
	KTEST_EXPECT_EQ(sock_prot_inuse_get(&init_net, &first), 2);
	sock_prot_inuse_add(&init_net, &first, -5);
	KTEST_EXPECT_EQ(sock_prot_inuse_get(&init_net, &first), 0);
	sock_prot_inuse_add(&init_net, &first, 3);
	KTEST_EXPECT_EQ(sock_prot_inuse_get(&init_net, &first), 0);
	sock_prot_inuse_add(&init_net, &first, 1);
	KTEST_EXPECT_EQ(sock_prot_inuse_get(&init_net, &first), 1);
	sock_prot_inuse_add(&init_net, &first, -1);
	// The shared slot stays unmarked: another protocol gets it again.
	proto_unregister(&shared);
	proto again = plain_proto("KT_AGAIN");
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(proto_register(&again, false), 0);
	KTEST_EXPECT_EQ(again.inuse_idx, PROTO_INUSE_NR - 1);
	// A freed slot below it is taken first.
	unsigned freed = first.inuse_idx;
	proto_unregister(&first);
	proto refill = plain_proto("KT_REFILL");
	KTEST_EXPECT_EQ(proto_register(&refill, false), 0);
	KTEST_EXPECT_EQ(refill.inuse_idx, freed);
	proto_unregister(&refill);
	proto_unregister(&again);
	// The first and the last entries were unregistered above, so the loop leaves both ends out.
	// All must be off the registry before the array holding them is freed.
	for (int i = 1; i < registered - 1; i++)
		proto_unregister(&many[i]);
	kfree(many);
}

// Registering with true as second argument creates a cache for the socks and one for the request
// socks, whose name is built from the protocol's. Unregistering must destroy both and clear the
// pointers.
KTEST(sock, a_protocol_with_caches_allocates_from_them)
{
	request_sock_ops rsk{.obj_size = 64, .slab = nullptr, .slab_name = nullptr};
	proto p = plain_proto("KT_CACHED");
	// Larger than a bare sock, as for a protocol that keeps its own state behind it.
	p.obj_size = sizeof(sock) + 16;
	p.rsk_prot = &rsk;
	KTEST_EXPECT_EQ(proto_register(&p, true), 0);
	KTEST_EXPECT(p.slab);
	KTEST_EXPECT_STREQ(rsk.slab_name, "request_sock_KT_CACHED");
	int before = destroyed;
	sock *sk = sk_alloc(&init_net, 1, GFP_KERNEL, &p);
	sock_assume_unshared(sk);
	KTEST_EXPECT(sk);
	if (sk) {
		KTEST_EXPECT_EQ(sk->common.prot, &p);
		KTEST_EXPECT_EQ(sk->common.tx_queue_mapping, -1);
		KTEST_EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1);
		sock_init_data(nullptr, sk);
		KTEST_EXPECT_EQ(sk->rcvbuf, sysctl_rmem_default);
		KTEST_EXPECT_EQ(sk->sndbuf, sysctl_wmem_default);
		KTEST_EXPECT_EQ(sk->common.state, SOCK_STATE_CLOSE);
		KTEST_EXPECT_EQ(sk->peek_off, -1);
		// Minus one second in nanoseconds is the "never stamped" value that the stamp ioctls
		// report as -ENOENT.
		KTEST_EXPECT_EQ(sk->stamp, -1000000000LL);
		KTEST_EXPECT(sock_flag(sk, SOCK_ZAPPED));
		sk->destruct = count_destruct;
		// With no other holder and no buffers in flight, the release destroys the sock on the
		// spot.
		sk_common_release(sk);
		KTEST_EXPECT_EQ(destroyed, before + 1);
	}
	// Must follow the sock's destruction, since the sock's memory came from the cache that goes
	// away here.
	proto_unregister(&p);
	KTEST_EXPECT_EQ(p.slab, nullptr);
	KTEST_EXPECT_EQ(rsk.slab_name, nullptr);
}

// The limit is exclusive, for one request and for the sum. At the default of 10240 a request of
// 10239 passes, and a further single byte would reach 10240 and is refused.
KTEST(sock, option_memory_stays_below_optmem_max)
{
	WITH_SOCK(sk, &plain);
	KTEST_EXPECT_EQ(sock_kmalloc(sk, sysctl_optmem_max + 1, GFP_KERNEL), nullptr);
	KTEST_EXPECT_EQ(sock_kmalloc(sk, sysctl_optmem_max, GFP_KERNEL), nullptr);
	// A negative size must not slip through as being "below" the limit.
	KTEST_EXPECT_EQ(sock_kmalloc(sk, -1, GFP_KERNEL), nullptr);
	KTEST_EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);
	void *a = sock_kmalloc(sk, sysctl_optmem_max - 1, GFP_KERNEL);
	KTEST_EXPECT(a);
	KTEST_EXPECT_EQ(sock_kmalloc(sk, 1, GFP_KERNEL), nullptr);
	// The caller states the size again, and it must match the allocation, as this is the amount
	// taken off omem_alloc.
	sock_kfree_s(sk, a, sysctl_optmem_max - 1);
	KTEST_EXPECT_EQ(atomic_read(&sk->omem_alloc), 0);
}

// Also fixes the order of the checks: a pending error is reported first, then a shut send side,
// and only then the lack of room.
KTEST(sock, a_full_sock_refuses_a_send_buffer_without_waiting)
{
	WITH_SOCK(sk, &plain);
	sock_assume_unshared(sk);
	sk->sndbuf = SOCK_MIN_SNDBUF;
	int err = 0;
	// Passes even though it is larger than the room left, because only the memory already charged
	// is compared with sndbuf. Afterwards the sock is full.
	sk_buff *big = sock_alloc_send_skb(sk, 6000, true, &err);
	KTEST_EXPECT(big);
	sk_buff *none = sock_alloc_send_skb(sk, 10, true, &err);
	KTEST_EXPECT_EQ(none, nullptr);
	KTEST_EXPECT_EQ(err, -EAGAIN);
	// Both flags record that a sender was turned away for lack of room, so the write-space
	// callback knows someone has to be told.
	KTEST_EXPECT(socket_test_flag(&sk_fixture.sock_, SOCKET_NOSPACE));
	KTEST_EXPECT(socket_test_flag(&sk_fixture.sock_, SOCKET_ASYNC_NOSPACE));
	// The sock is still full, but the pending error wins over -EAGAIN. It is reported once and
	// cleared by the report.
	sk->err = 5;
	KTEST_EXPECT_EQ(sock_alloc_send_skb(sk, 10, true, &err), nullptr);
	KTEST_EXPECT_EQ(err, -5);
	KTEST_EXPECT_EQ(sk->err, 0);
	kfree_skb(big);
	// With room, a pending error and a shut send side still refuse, and a blocking
	// caller does not wait for them.
	sk->err = 7;
	KTEST_EXPECT_EQ(sock_alloc_send_skb(sk, 10, false, &err), nullptr);
	KTEST_EXPECT_EQ(err, -7);
	KTEST_EXPECT_EQ(sk->err, 0);
	// Unlike an error, the shutdown is a lasting state: two calls in a row both get -EPIPE.
	sk->shutdown = SEND_SHUTDOWN;
	KTEST_EXPECT_EQ(sock_alloc_send_skb(sk, 10, false, &err), nullptr);
	KTEST_EXPECT_EQ(err, -EPIPE);
	KTEST_EXPECT_EQ(sock_alloc_send_skb(sk, 10, true, &err), nullptr);
	KTEST_EXPECT_EQ(err, -EPIPE);
	sk->shutdown = 0;
	sk_buff *fits = sock_alloc_send_skb(sk, 10, true, &err);
	KTEST_EXPECT(fits);
	kfree_skb(fits);
}

// Arming an idle timer takes a reference, 1 to 2; arming it again while pending takes none.
// Stopping a pending timer gives it back, 2 to 1, and stopping an idle one must not drop another.
KTEST(sock, timers_hold_one_reference_while_pending)
{
	WITH_SOCK(sk, &plain);
	setup_timer(&sk->timer, [](unsigned long) {}, 0);
	sk_reset_timer(sk, &sk->timer, jiffies + 1000);
	sk_reset_timer(sk, &sk->timer, jiffies + 2000);
	KTEST_EXPECT_EQ(atomic_read(&sk->common.refcnt), 2);
	sk_stop_timer(sk, &sk->timer);
	sk_stop_timer(sk, &sk->timer);
	KTEST_EXPECT_EQ(atomic_read(&sk->common.refcnt), 1);
}

// The original is loaded with state that must not be shared: a queued and charged buffer, an
// error, private memory and a credential reference. The copy may keep settings such as the port
// number but starts with fresh counts.
KTEST(sock, a_clone_starts_with_its_own_counts_and_references)
{
	WITH_SOCK(sk, &plain);
	const cred *peer = get_cred(current_cred());
	// Read after get_cred, so the reference handed to the sock is already included and the clone
	// must add exactly one.
	int peer_refs = atomic_read(&peer->ref_count);
	sk->peer_cred = peer;
	sk->common.num = 80;
	sk->userlocks = SOCK_SNDBUF_LOCK | SOCK_BINDPORT_LOCK;
	sock_set_flag(sk, SOCK_DONE);
	sk->err = 3;
	sk->priority = 5;
	sk->protinfo = kmalloc(16, GFP_KERNEL);
	sk_buff *queued = buffer_of(50);
	skb_set_owner_r(queued, sk);
	skb_queue_tail(&sk->receive_queue, queued);
	int before = destroyed;
	sock *copy = sk_clone_lock(sk, GFP_KERNEL);
	KTEST_ASSERT(copy);
	KTEST_EXPECT_EQ(copy->common.num, 80);
	// The clone comes back with two references, hence the two sock_put calls needed to destroy it.
	KTEST_EXPECT_EQ(atomic_read(&copy->common.refcnt), 2);
	KTEST_EXPECT_EQ(atomic_read(&copy->wmem_alloc), 1);
	KTEST_EXPECT_EQ(atomic_read(&copy->rmem_alloc), 0);
	KTEST_EXPECT(skb_queue_empty(&copy->receive_queue));
	// The choice of send buffer size is inherited; the mark of an explicitly bound port is not.
	KTEST_EXPECT_EQ(copy->userlocks, SOCK_SNDBUF_LOCK);
	KTEST_EXPECT(!sock_flag(copy, SOCK_DONE));
	KTEST_EXPECT_EQ(copy->err, 0);
	KTEST_EXPECT_EQ(copy->priority, 0u);
	KTEST_EXPECT_EQ(copy->sk_socket, nullptr);
	// Had the pointer been copied, two socks would own the same allocation.
	KTEST_EXPECT_EQ(copy->protinfo, nullptr);
	KTEST_EXPECT_EQ(copy->peer_cred, peer);
	KTEST_EXPECT_EQ(atomic_read(&peer->ref_count), peer_refs + 1);
	sock_put(copy);
	sock_put(copy);
	KTEST_EXPECT_EQ(destroyed, before + 1);
	destroyed = before;	// the fixture counts its own sock's destruction
	KTEST_EXPECT_EQ(atomic_read(&peer->ref_count), peer_refs);
}

KTEST(sock, waiting_for_data_ends_at_the_time_out_or_at_a_queued_buffer)
{
	WITH_SOCK(sk, &plain);
	// The wait must be entered with the sock owned. Declared after the fixture, the guard is
	// destroyed before it and so releases the sock before it is torn down.
	sock_guard guard(sk);
	long timeo = 2;
	// Nothing arrives, so both jiffies run out, the remaining time is written back as 0 and the
	// result is false.
	KTEST_EXPECT(!sk_wait_data(sk, &timeo));
	KTEST_EXPECT_EQ(timeo, 0);
	// The wait gives the lock up while sleeping and must own it again on return, time-out
	// included.
	KTEST_EXPECT(sock_owned_by_user(sk));
	KTEST_EXPECT(!socket_test_flag(&sk_fixture.sock_, SOCKET_ASYNC_WAITDATA));
	sk_buff *skb = buffer_of(20);
	skb_set_owner_r(skb, sk);
	skb_queue_tail(&sk->receive_queue, skb);
	timeo = 100;
	KTEST_EXPECT(sk_wait_data(sk, &timeo));
	// A buffer was queued beforehand, so the call returns without sleeping and leaves the time-out
	// untouched.
	KTEST_EXPECT_EQ(timeo, 100);
}

// ---- The namespace ----

namespace {

int init_runs;
unsigned fixture_id;

int
count_init(net_namespace *)
{
	init_runs++;
	return 0;
}

int
failing_init(net_namespace *)
{
	return -ENOSPC;
}

} // namespace

// Follows identifiers through success, failure and release. The lowest free one is handed out each
// time, so equality with an earlier identifier shows that it was really given back.
KTEST(net_namespace, blocks_get_zeroed_data_and_ids_and_give_them_back)
{
	pernet_ops block{};
	block.init = count_init;
	block.id = &fixture_id;
	block.size = 32;
	init_runs = 0;
	KTEST_EXPECT_EQ(register_pernet_subsys(&block), 0);
	// Registration runs the init for the namespaces that exist, here just the initial one.
	KTEST_EXPECT_EQ(init_runs, 1);
	unsigned id = fixture_id;
	KTEST_EXPECT(id >= 1);
	auto *data = static_cast<u8 *>(net_generic(&init_net, id));
	KTEST_EXPECT(data);
	bool zeroed = true;
	for (int i = 0; data && i < 32; i++)
		zeroed = zeroed && data[i] == 0;
	KTEST_EXPECT(zeroed);
	// A failing init leaves its identifier free for the next block.
	unsigned failed_id = 0;
	pernet_ops failing{};
	failing.init = failing_init;
	failing.id = &failed_id;
	failing.size = 8;
	KTEST_EXPECT_EQ(register_pernet_subsys(&failing), -ENOSPC);
	// Fourteen more blocks grow the array; the first block's data stays where it was.
	static pernet_ops more[14];
	static unsigned more_ids[14];
	for (int i = 0; i < 14; i++) {
		more[i] = {};
		more[i].id = &more_ids[i];
		more[i].size = 4;
		KTEST_EXPECT_EQ(register_pernet_device(&more[i]), 0);
	}
	// The failing block had already been told its identifier when its init refused, and the next
	// block gets that very number.
	KTEST_EXPECT_EQ(more_ids[0], failed_id);
	KTEST_EXPECT(more_ids[13] > INITIAL_NET_GEN_PTRS);
	// Growing replaces the array of pointers and not the data they point to, so a pointer obtained
	// earlier remains valid.
	KTEST_EXPECT_EQ(net_generic(&init_net, id), static_cast<void *>(data));
	// Taken down in the reverse order of registration.
	for (int i = 13; i >= 0; i--)
		unregister_pernet_device(&more[i]);
	unregister_pernet_subsys(&block);
	// The identifier went back.
	pernet_ops next{};
	unsigned next_id = 0;
	next.id = &next_id;
	KTEST_EXPECT_EQ(register_pernet_subsys(&next), 0);
	KTEST_EXPECT_EQ(next_id, id);
	unregister_pernet_subsys(&next);
	KTEST_EXPECT(IS_ERR(get_net_ns_by_fd(0)));
	KTEST_EXPECT_EQ(PTR_ERR(get_net_ns_by_fd(0)), -EINVAL);
	KTEST_EXPECT_EQ(PTR_ERR(get_net_ns_by_pid(0x7ffffff)), -ESRCH);
	net_namespace *mine = get_net_ns_by_pid(1);
	KTEST_EXPECT_EQ(mine, &init_net);
	// A successful lookup returns a counted reference, which the caller must put. An error pointer
	// must not be passed on.
	if (!IS_ERR(mine))
		put_net(mine);
}

KTEST(net_namespace, keyed_hashes_are_stable_and_sequence_numbers_move_with_the_clock)
{
	u32 a = secure_ipv4_port_ephemeral(0x0100000a, 0x0200000a, 80);
	KTEST_EXPECT_EQ(secure_ipv4_port_ephemeral(0x0100000a, 0x0200000a, 80), a);
	KTEST_EXPECT(secure_ipv4_port_ephemeral(0x0100000a, 0x0200000a, 81) != a);
	const u32 s6[4] = {1, 2, 3, 4}, d6[4] = {5, 6, 7, 8};
	u32 b = secure_ipv6_port_ephemeral(s6, d6, 443);
	KTEST_EXPECT_EQ(secure_ipv6_port_ephemeral(s6, d6, 443), b);
	u32 first = secure_tcpv4_sequence_number(0x0100000a, 0x0200000a, 1000, 80);
	u32 second = secure_tcpv4_sequence_number(0x0100000a, 0x0200000a, 1000, 80);
	// The unsigned difference holds across a wrap: from 0xfffffff0 to 0x10 it is 0x20. A step back
	// by one would give 0xffffffff and fail.
	KTEST_EXPECT(second - first < 0x10000000u);	// never behind, and only by the clock
	u32 v6 = secure_tcpv6_sequence_number(s6, d6, 1000, 80);
	KTEST_EXPECT(secure_tcpv6_sequence_number(s6, d6, 1000, 80) - v6 < 0x10000000u);
}

// A write returns the number of bytes taken, so "0" gives 1 and "163840" gives 6. A refused write
// must leave the value alone.
KTEST(net_namespace, core_settings_show_their_defaults_and_keep_their_bounds)
{
	struct setting_case {
		const char *name;
		const char *shown;
	};
	const setting_case defaults[] = {
		{"sys/net/core/wmem_max", "163840\n"}, {"sys/net/core/rmem_default", "163840\n"},
		{"sys/net/core/message_cost", "5\n"}, {"sys/net/core/optmem_max", "10240\n"},
		{"sys/net/core/netdev_budget", "300\n"}, {"sys/net/core/somaxconn", "128\n"},
		{"sys/net/core/dev_weight", "64\n"},
	};
	for (const setting_case &c : defaults) {
		char text[32];
		proc_file_read(c.name, text, sizeof(text));
		KTEST_EXPECT_STREQ(text, c.shown);
	}
	struct bound_case {
		const char *name;
		const char *value;
		long expect;
	};
	// The rows run in order and change live settings. Each accepted trial value is followed by a
	// row that writes the default back, so order matters here.
	const bound_case bounds[] = {
		{"sys/net/core/somaxconn", "70000", -EINVAL},
		{"sys/net/core/somaxconn", "-1", -EINVAL},
		{"sys/net/core/somaxconn", "0", 1},
		{"sys/net/core/somaxconn", "128", 3},
		{"sys/net/core/rmem_max", "2239", -EINVAL},
		{"sys/net/core/rmem_default", "2240", 4},
		{"sys/net/core/rmem_default", "163840", 6},
		{"sys/net/core/wmem_default", "4479", -EINVAL},
		{"sys/net/core/wmem_max", "4480", 4},
		{"sys/net/core/wmem_max", "163840", 6},
	};
	for (const bound_case &c : bounds) {
		long got = proc_file_write(c.name, c.value, strlen(c.value));
		if (got != c.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s <- %s: %ld, expected %ld",
				   c.name, c.value, got, c.expect);
	}
	// Read from the variables themselves, to show that the files are bound to them and that the
	// defaults are back for later cases.
	KTEST_EXPECT_EQ(init_net.core.somaxconn, 128);
	KTEST_EXPECT_EQ(sysctl_wmem_max, 163840);
}

KTEST(net_namespace, privileged_callers_get_the_owner_bits_for_everybody)
{
	sysctl_registration *header = init_net.core.sysctl_header;
	KTEST_ASSERT(header);
	struct mode_case {
		u32 euid;
		u32 group;
		u16 mode;
		int expect;
	};
	// Privileged callers get the owner digit everywhere: 0644 becomes 0666. Members of group 0 get
	// the group digit for group and others: 0640 becomes 0044. Anybody else sees the mode
	// unchanged.
	const mode_case cases[] = {
		{0, 1000, 0644, 0666},
		{1000, 1000, 0644, 0644},
		{1000, 0, 0640, 0044},
		{1000, 1000, 0600, 0600},
	};
	for (const mode_case &c : cases) {
		cred *ids = prepare_creds();
		group_list *groups = groups_alloc(1);
		if (!ids || !groups)
			return;
		ids->euid = ids->fs_uid = c.euid;
		// A nonzero primary group leaves the supplementary list as the only way into group 0.
		ids->egid = 1000;
		// Changing the user id in a prepared copy does not remove capabilities, and with them the
		// caller would still count as privileged.
		if (c.euid != 0)
			ids->caps_effective = kernel_cap_t{};
		group_set(groups, 0, c.group);
		set_groups(ids, groups);
		// set_groups keeps its own reference, so the one from groups_alloc is dropped here.
		put_group_list(groups);
		const cred *old = override_creds(ids);
		sysctl_table entry = {"kt", nullptr, 0, c.mode, nullptr, nullptr, nullptr, nullptr,
				      nullptr};
		int got = net_sysctl_permissions(header, &entry);
		// The borrowed credentials must stop being current before their reference is put, and
		// before any failure is reported.
		revert_creds(old);
		put_cred(ids);
		if (got != c.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "euid %u group %u mode %o: %o",
				   c.euid, c.group, c.mode, got);
	}
}

} // namespace kernel
