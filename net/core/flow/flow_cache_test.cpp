// The flow cache: hits without the resolver, misses after a generation change, cached
// negative answers, uncached families and the shrink past 4096 entries.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/core/flow_cache.h>
#include <kernel/scope_exit.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/byteorder.h>
#include <lib/err.h>

namespace kernel {

namespace {

struct counted {
	flow_cache_object head;
	int refs;
	bool dead;
};

flow_cache_object *
counted_get(flow_cache_object *o)
{
	auto *c = reinterpret_cast<counted *>(o);
	if (c->dead)
		return nullptr;
	c->refs++;
	return o;
}

int
counted_check(flow_cache_object *o)
{
	return !reinterpret_cast<counted *>(o)->dead;
}

void
counted_del(flow_cache_object *o)
{
	reinterpret_cast<counted *>(o)->refs--;
}

constexpr flow_cache_ops counted_ops = {counted_get, counted_check, counted_del};

struct resolver_ctx {
	counted *answer;	// null: a negative answer
	int calls;
	flow_cache_object *last_old;
	long error;
};

flow_cache_object *
resolve(const flow_key *, u16, u8, flow_cache_object *old, void *ctx)
{
	auto *r = static_cast<resolver_ctx *>(ctx);
	r->calls++;
	r->last_old = old;
	if (old)
		counted_del(old);
	if (r->error)
		return ERR_PTR<flow_cache_object>(r->error);
	if (!r->answer)
		return nullptr;
	r->answer->refs += 2;
	return &r->answer->head;
}

flow_key
v4_flow(u32 dst)
{
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.u.ip4.daddr = cpu_to_be32(dst);
	fl.u.ip4.saddr = cpu_to_be32(0xc0000202);
	return fl;
}

// Drops a reference a lookup handed back.
void
release(flow_cache_object *o)
{
	if (o && !IS_ERR(o))
		counted_del(o);
}

} // namespace

KTEST(flow_cache, hits_until_the_generation_moves)
{
	atomic_t gen;
	atomic_set(&gen, 0);
	flow_cache fc;
	KTEST_ASSERT_EQ(flow_cache_init(&fc, &gen), 0);
	scope_exit fini([&] { flow_cache_fini(&fc); });
	counted obj{{&counted_ops}, 0, false};
	resolver_ctx r{&obj, 0, nullptr, 0};
	const flow_key fl = v4_flow(0xc0000201);
	for (int i = 0; i < 3; i++) {
		flow_cache_object *o = flow_cache_lookup(&fc, &fl, 2, 1, resolve, &r);
		KTEST_EXPECT(o == &obj.head);
		release(o);
	}
	KTEST_EXPECT_EQ(r.calls, 1);
	KTEST_EXPECT_EQ(obj.refs, 1);	// the cache's
	// Another direction is another flow.
	release(flow_cache_lookup(&fc, &fl, 2, 0, resolve, &r));
	KTEST_EXPECT_EQ(r.calls, 2);
	// A new generation resolves again, handing over the old object.
	atomic_add_return(1, &gen);
	release(flow_cache_lookup(&fc, &fl, 2, 1, resolve, &r));
	KTEST_EXPECT_EQ(r.calls, 3);
	KTEST_EXPECT(r.last_old == nullptr);	// a stale entry drops its object first
	// An object that went invalid is resolved again with the old one handed over.
	obj.dead = true;
	flow_cache_object *o = flow_cache_lookup(&fc, &fl, 2, 1, resolve, &r);
	KTEST_EXPECT_EQ(r.calls, 4);
	KTEST_EXPECT(r.last_old == &obj.head);
	release(o);
	obj.dead = false;
	// A family that is not cached always resolves and keeps nothing.
	const int refs = obj.refs;
	for (int i = 0; i < 2; i++)
		release(flow_cache_lookup(&fc, &fl, 4, 1, resolve, &r));
	KTEST_EXPECT_EQ(r.calls, 6);
	KTEST_EXPECT_EQ(obj.refs, refs);
	flow_cache_fini(&fc);
	KTEST_EXPECT_EQ(obj.refs, 0);
}

// The entry of the last lookup is found without the hash: it must answer only for its own
// flow (every word of the key, its family and direction), and never once it left the table.
KTEST(flow_cache, the_last_flow_answers_only_for_itself_while_in_the_table)
{
	struct cache {
		atomic_t gen;
		flow_cache fc;
		int made;
		cache()
		{
			atomic_set(&gen, 0);
			made = flow_cache_init(&fc, &gen);
		}
		~cache() { flow_cache_fini(&fc); }
	} c;
	KTEST_ASSERT_EQ(c.made, 0);
	flow_cache &fc = c.fc;
	counted obj{{&counted_ops}, 0, false};
	resolver_ctx r{&obj, 0, nullptr, 0};
	flow_key a = v4_flow(0xc0000201), a_port = a;
	a_port.u.ip4.transport.ports.dport = cpu_to_be16(9);	// the key's last word
	flow_key b;
	flow_key_clear(&b);
	b.u.ip6.daddr[0] = 0x20;
	flow_key b_port = b;
	b_port.u.ip6.transport.ports.dport = cpu_to_be16(9);	// word 15 of 15
	struct {
		const flow_key *key;
		u16 family;
		u8 dir;
		int calls;	// the resolver's calls after the lookup
	} const steps[] = {
		{&a, 2, 1, 1}, {&a, 2, 1, 1}, {&a_port, 2, 1, 2}, {&a, 2, 1, 2}, {&a, 2, 0, 3},
		{&a, 12, 0, 4}, {&b, 10, 0, 5}, {&b_port, 10, 0, 6}, {&b, 10, 0, 6},
	};
	for (const auto &st : steps) {
		flow_cache_object *o = flow_cache_lookup(&fc, st.key, st.family, st.dir, resolve, &r);
		KTEST_EXPECT(o == &obj.head);
		release(o);
		KTEST_EXPECT_EQ(r.calls, st.calls);
	}
	// A flush that removes the last entry: the flow's next lookup makes a new one.
	obj.dead = true;
	flow_cache_flush(&fc);
	KTEST_EXPECT_EQ(fc.entry_count, 0u);
	obj.dead = false;
	release(flow_cache_lookup(&fc, &b, 10, 0, resolve, &r));
	KTEST_EXPECT_EQ(r.calls, 7);
	KTEST_EXPECT(r.last_old == nullptr);
	KTEST_EXPECT_EQ(fc.entry_count, 1u);
	// An object refused by its check on the last entry is resolved again, handed over.
	obj.dead = true;
	flow_cache_object *o = flow_cache_lookup(&fc, &b, 10, 0, resolve, &r);
	KTEST_EXPECT_EQ(r.calls, 8);
	KTEST_EXPECT(r.last_old == &obj.head);
	release(o);
	obj.dead = false;
	flow_cache_fini(&fc);
	KTEST_EXPECT_EQ(obj.refs, 0);
}

KTEST(flow_cache, negative_answers_are_cached_and_errors_are_not)
{
	atomic_t gen;
	atomic_set(&gen, 7);
	flow_cache fc;
	KTEST_ASSERT_EQ(flow_cache_init(&fc, &gen), 0);
	scope_exit fini([&] { flow_cache_fini(&fc); });
	resolver_ctx r{nullptr, 0, nullptr, 0};
	const flow_key a = v4_flow(0xc0000201), b = v4_flow(0xc0000203);
	KTEST_EXPECT(!flow_cache_lookup(&fc, &a, 2, 1, resolve, &r));
	KTEST_EXPECT(!flow_cache_lookup(&fc, &a, 2, 1, resolve, &r));
	KTEST_EXPECT_EQ(r.calls, 1);
	r.error = -EAGAIN;
	for (int i = 0; i < 2; i++)
		KTEST_EXPECT_EQ(PTR_ERR(flow_cache_lookup(&fc, &b, 2, 1, resolve, &r)), -EAGAIN);
	KTEST_EXPECT_EQ(r.calls, 3);
	atomic_add_return(1, &gen);
	KTEST_EXPECT(IS_ERR(flow_cache_lookup(&fc, &a, 2, 1, resolve, &r)));
	KTEST_EXPECT_EQ(r.calls, 4);
}

KTEST(flow_cache, past_4096_entries_a_miss_keeps_2_a_bucket)
{
	atomic_t gen;
	atomic_set(&gen, 0);
	flow_cache fc;
	KTEST_ASSERT_EQ(flow_cache_init(&fc, &gen), 0);
	scope_exit fini([&] { flow_cache_fini(&fc); });
	counted obj{{&counted_ops}, 0, false};
	resolver_ctx r{&obj, 0, nullptr, 0};
	for (u32 i = 0; i < 4097; i++) {
		const flow_key fl = v4_flow(0x0a000000 + i);
		release(flow_cache_lookup(&fc, &fl, 2, 1, resolve, &r));
	}
	KTEST_EXPECT_EQ(fc.entry_count, 4097u);
	const flow_key fl = v4_flow(0x0b000000);
	release(flow_cache_lookup(&fc, &fl, 2, 1, resolve, &r));
	KTEST_EXPECT(fc.entry_count <= 2049u);
	u32 longest = 0;
	for (u32 b = 0; b < (1u << flow_cache_bucket_shift); b++) {
		u32 n = 0;
		hlist_node *pos;
		hlist_for_each(pos, &fc.buckets[b])
			n++;
		longest = n > longest ? n : longest;
	}
	KTEST_EXPECT(longest <= 3u);	// 2, and the new flow's bucket one more
	KTEST_EXPECT_EQ(obj.refs, static_cast<int>(fc.entry_count));
	// A flush keeps valid entries; a generation change makes every one go.
	flow_cache_flush(&fc);
	KTEST_EXPECT_EQ(obj.refs, static_cast<int>(fc.entry_count));
	atomic_add_return(1, &gen);
	flow_cache_flush(&fc);
	KTEST_EXPECT_EQ(fc.entry_count, 0u);
	KTEST_EXPECT_EQ(obj.refs, 0);
	// A reseed empties the table at the next lookup.
	release(flow_cache_lookup(&fc, &fl, 2, 1, resolve, &r));
	flow_cache_reseed(&fc);
	const int calls = r.calls;
	release(flow_cache_lookup(&fc, &fl, 2, 1, resolve, &r));
	KTEST_EXPECT_EQ(r.calls, calls + 1);
	KTEST_EXPECT_EQ(fc.entry_count, 1u);
}

} // namespace kernel

namespace kernel {

// The re-seed timer is armed ten minutes ahead; when it fires (brought forward here) it
// re-arms itself, and the next lookup draws a new seed and starts from an empty table.
KTEST(flow_cache, the_reseed_timer_empties_the_table_and_rearms)
{
	atomic_t gen;
	atomic_set(&gen, 0);
	flow_cache fc;
	const unsigned long armed = jiffies;
	KTEST_ASSERT_EQ(flow_cache_init(&fc, &gen), 0);
	scope_exit fini([&] { flow_cache_fini(&fc); });
	KTEST_EXPECT(timer_pending(&fc.reseed_timer));
	// Automatic slack may move a timer this far out later by up to 1/256.
	KTEST_EXPECT(fc.reseed_timer.expires - armed - 60000 <= 60000 / 256 + 1);
	counted obj{{&counted_ops}, 0, false};
	resolver_ctx r{&obj, 0, nullptr, 0};
	const flow_key fl = v4_flow(0xc0000201);
	for (int i = 0; i < 2; i++)
		release(flow_cache_lookup(&fc, &fl, 2, 1, resolve, &r));
	KTEST_EXPECT_EQ(r.calls, 1);
	KTEST_EXPECT_EQ(fc.entry_count, 1u);
	(void)mod_timer(&fc.reseed_timer, jiffies + 1);
	const unsigned long fired = jiffies + 1;
	msleep(50);
	KTEST_EXPECT(fc.reseed_pending);
	KTEST_EXPECT(timer_pending(&fc.reseed_timer));
	KTEST_EXPECT(fc.reseed_timer.expires - fired - 60000 <= 60000 / 256 + 2);
	KTEST_EXPECT_EQ(fc.entry_count, 1u);	// nothing changes until the next lookup
	release(flow_cache_lookup(&fc, &fl, 2, 1, resolve, &r));
	KTEST_EXPECT_EQ(r.calls, 2);
	KTEST_EXPECT(!fc.reseed_pending);
	KTEST_EXPECT_EQ(fc.entry_count, 1u);
	KTEST_EXPECT_EQ(obj.refs, 1);	// the old entry's reference went with it
	flow_cache_fini(&fc);
	KTEST_EXPECT(!timer_pending(&fc.reseed_timer));
}

} // namespace kernel
