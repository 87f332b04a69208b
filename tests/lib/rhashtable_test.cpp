// The resizable hash table and the hash functions on the host: table sizes, growth and
// shrink at their thresholds, readers that stand in the table while it resizes, and a long
// random run against std::unordered_map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include <kernel/container_of.h>
#include <lib/hash.h>
#include <lib/hash/half_md4.h>
#include <lib/hash/reciprocal_div.h>
#include <lib/hash/rhashtable.h>

#include "host_env.h"
#include "kernel_errno.h"

namespace {

using kernel::rhash_head;
using kernel::rhashtable;
using kernel::rhashtable_params;
using kernel::u32;

// The kernel's numbers; the host's errno macros shadow the kernel's names.

struct item {
	u32 key;
	rhash_head node;
	// make() sets this to three times the key, so a compare callback can be given something to
	// match other than the key.
	u32 value;
};

// Bucket = low bits of the key, so tests can place objects where they want.
u32
identity_hash(const void *key, u32, u32)
{
	// The table hands over a bare pointer into the object, so the key is copied out rather than
	// read through a cast. Seed and length are ignored, which lets a test work out a bucket by
	// hand: key 13 falls in bucket 1 of 4 and bucket 5 of 8.
	u32 k;
	std::memcpy(&k, key, sizeof(k));
	return k;
}

// The grow and shrink callbacks stay null, so a table built from these parameters keeps its size
// until a test resizes it or installs them. The fixed nonzero seed keeps placement the same from
// run to run.
rhashtable_params
item_params(kernel::rht_hashfn_t hashfn = kernel::arch_fast_hash)
{
	rhashtable_params p = {};
	p.key_len = sizeof(u32);
	p.key_offset = offsetof(item, key);
	p.head_offset = offsetof(item, node);
	p.hash_rnd = 0x1234;
	p.hashfn = hashfn;
	return p;
}

// Returns the keys from head to tail. Inserts go in at the head, so keys 1, 5 and 9 put into one
// bucket come back as 9, 5, 1.
std::vector<u32>
chain_keys(const kernel::bucket_table *tbl, size_t bucket)
{
	std::vector<u32> keys;
	for (rhash_head *he = tbl->buckets[bucket]; he; he = he->next)
		keys.push_back(container_of(he, item, node)->key);
	return keys;
}

class RhashtableTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The grace period counter and hook are set by hand below, so that a test neither inherits
		// a count nor runs a hook left by an earlier one.
		host_double::reset_env();
		host_double::grace_periods = 0;
		host_double::on_grace_period = nullptr;
	}
	void TearDown() override
	{
		// The hook captures locals of the test body by reference, and those are gone by now. It
		// has to be dropped before destroying the table, which could otherwise call into it.
		host_double::on_grace_period = nullptr;
		if (ht.tbl)
			kernel::rhashtable_destroy(&ht);
		// Bucket arrays are what this balance covers. The items come from operator new and are not
		// counted, so a nonzero value points to a table that was not released.
		EXPECT_EQ(host_double::live_allocations, 0);
	}

	// Each item has its own heap block because its node is linked into chains by address; growth
	// of the vector moves the owning pointers, not the items. A removed item stays allocated until
	// the fixture is destroyed, so a paused reader may still stand on it.
	item *make(u32 key)
	{
		items.push_back(std::make_unique<item>(item{key, {nullptr}, key * 3}));
		return items.back().get();
	}
	item *find(u32 key) { return static_cast<item *>(kernel::rhashtable_lookup(&ht, &key)); }

	rhashtable ht = {};
	std::vector<std::unique_ptr<item>> items;
};

TEST_F(RhashtableTest, InitialSizeFollowsHintAndMinimumShift)
{
	// With no hint the expected size is the default 64, even though a minimum shift of 8 would
	// mean 256. A hint of 100 expects 256 because 128 buckets would be 78 percent full. Hints 1
	// and 3 are small enough for the minimum shift to decide, 2 being the lowest shift allowed.
	struct {
		size_t hint, min_shift, buckets, shift;
	} cases[] = {
		{0, 8, 64, 6},
		{100, 0, 256, 8},
		{1, 0, 4, 2},
		{3, 5, 32, 5},
	};
	for (auto c : cases) {
		rhashtable_params p = item_params();
		p.nelem_hint = c.hint;
		p.min_shift = c.min_shift;
		ASSERT_EQ(kernel::rhashtable_init(&ht, &p), 0);
		EXPECT_EQ(ht.tbl->size, c.buckets) << "hint " << c.hint;
		EXPECT_EQ(ht.shift, c.shift);
		// Init writes the raised minimum back into the caller's parameters as well as into the
		// table's copy, so a requested shift of 0 reads as at least 2 in both.
		EXPECT_GE(p.min_shift, 2u);
		EXPECT_EQ(ht.p.min_shift, p.min_shift);
		kernel::rhashtable_destroy(&ht);
	}
}

TEST_F(RhashtableTest, InitChecksCallbacksDrawsSeedAndFallsBackToLargeAllocation)
{
	// A key length with no key hash is refused, and so is the reverse below: no key length and no
	// object hash to replace it.
	rhashtable_params keyed = item_params(nullptr);
	EXPECT_EQ(kernel::rhashtable_init(&ht, &keyed), -kEINVAL);
	rhashtable_params by_object = item_params();
	by_object.key_len = 0;
	EXPECT_EQ(kernel::rhashtable_init(&ht, &by_object), -kEINVAL);

	rhashtable_params p = item_params();
	p.hash_rnd = 0;
	// Zero fails just the next allocation and then switches the knob off, so the second attempt
	// goes through.
	host_double::fail_alloc_after = 0;	// kmalloc fails, vzalloc serves
	ASSERT_EQ(kernel::rhashtable_init(&ht, &p), 0);
	// A zero seed asks init to draw one, and the random pool double fills all four bytes with
	// 0x5a.
	EXPECT_EQ(ht.p.hash_rnd, 0x5a5a5a5au);
	for (size_t i = 0; i < ht.tbl->size; i++)
		EXPECT_EQ(ht.tbl->buckets[i], nullptr);
}

// Growth needs a count above 75 percent of 64, which is 48, so the 49th object triggers it.
// Shrinking needs a count below 30 percent of 128, which is 38 after rounding down, so 38 objects
// keep the size and 37 halve it.
TEST_F(RhashtableTest, GrowsOnThe49thInsertAndShrinksWhenCountDropsTo37)
{
	rhashtable_params p = item_params();
	p.grow_decision = kernel::rht_grow_above_75;
	p.shrink_decision = kernel::rht_shrink_below_30;
	ASSERT_EQ(kernel::rhashtable_init(&ht, &p), 0);

	for (u32 k = 0; k < 48; k++)
		kernel::rhashtable_insert(&ht, &make(k)->node, kernel::GFP_KERNEL);
	EXPECT_EQ(ht.tbl->size, 64u);
	kernel::rhashtable_insert(&ht, &make(48)->node, kernel::GFP_KERNEL);
	EXPECT_EQ(ht.tbl->size, 128u);
	EXPECT_EQ(ht.nelems, 49u);

	// Eleven removals, keys 48 down to 38, bring the count from 49 to 38, the last value that must
	// not shrink the table.
	for (u32 k = 48; k > 37; k--) {
		ASSERT_TRUE(kernel::rhashtable_remove(&ht, &find(k)->node, kernel::GFP_KERNEL));
		EXPECT_EQ(ht.tbl->size, 128u) << "count " << ht.nelems;
	}
	ASSERT_TRUE(kernel::rhashtable_remove(&ht, &find(37)->node, kernel::GFP_KERNEL));
	EXPECT_EQ(ht.nelems, 37u);
	EXPECT_EQ(ht.tbl->size, 64u);
	for (u32 k = 0; k < 37; k++)
		EXPECT_NE(find(k), nullptr) << k;
}

TEST_F(RhashtableTest, RemoveOfAbsentObjectChangesNothing)
{
	rhashtable_params p = item_params(identity_hash);
	// A hint of 1 gives 4 buckets, so keys 1, 5 and 9 all share bucket 1.
	p.nelem_hint = 1;
	ASSERT_EQ(kernel::rhashtable_init(&ht, &p), 0);
	for (u32 k : {1u, 5u, 9u})
		kernel::rhashtable_insert(&ht, &make(k)->node, kernel::GFP_KERNEL);

	// Removal goes by the address of the node, not by key. An equal key in the same chain must
	// therefore unlink nothing and leave the count alone.
	item stranger = {5, {nullptr}, 0};	// same key and bucket, other object
	EXPECT_FALSE(kernel::rhashtable_remove(&ht, &stranger.node, kernel::GFP_KERNEL));
	EXPECT_EQ(ht.nelems, 3u);
	EXPECT_EQ(chain_keys(ht.tbl, 1), (std::vector<u32>{9, 5, 1}));

	// Key 5 sits in the middle of the chain, so its predecessor 9 has to be relinked to 1.
	EXPECT_TRUE(kernel::rhashtable_remove(&ht, &find(5)->node, kernel::GFP_KERNEL));
	EXPECT_EQ(chain_keys(ht.tbl, 1), (std::vector<u32>{9, 1}));
	EXPECT_EQ(find(5), nullptr);
}

// A reader walking one chain of the table, the way a lookup does, collecting the objects
// of its bucket and skipping the others.
struct chain_reader {
	const kernel::bucket_table *tbl = nullptr;
	size_t bucket = 0;
	rhash_head *pos = nullptr;
	std::vector<u32> seen;

	// Stands on the head without consuming it. An empty bucket leaves pos null, which finish()
	// accepts but step() does not.
	void start(const kernel::bucket_table *t, size_t b)
	{
		tbl = t;
		bucket = b;
		pos = t->buckets[b];
		seen.clear();
	}
	void step()
	{
		u32 key = container_of(pos, item, node)->key;
		// During a resize a chain can hold objects of a neighbouring bucket. The mask comes from
		// the array the walk began on, so an old reader keeps filtering by the old size after a
		// new table is in place.
		if ((key & (tbl->size - 1)) == bucket)
			seen.push_back(key);
		// The link is read at the moment of the step, so a relink made while the reader was paused
		// takes effect on its next move.
		pos = pos->next;
	}
	void finish()
	{
		while (pos)
			step();
	}
};

// Expected keys of bucket b in a table of size n, in chain order (newest first).
std::vector<u32>
bucket_keys(const std::vector<u32> &inserted, size_t b, size_t n)
{
	std::vector<u32> keys;
	// Walking the insertions backwards mirrors insertion at the head. For bucket 1 of 8, inserted
	// keys 1, 5, 9, 13 give 9, 1.
	for (auto it = inserted.rbegin(); it != inserted.rend(); ++it)
		if ((*it & (n - 1)) == b)
			keys.push_back(*it);
	return keys;
}

TEST_F(RhashtableTest, ExpandUnzipsChainsWhileReadersWalkThem)
{
	rhashtable_params p = item_params(identity_hash);
	p.nelem_hint = 1;	// 4 buckets
	ASSERT_EQ(kernel::rhashtable_init(&ht, &p), 0);
	// Old buckets 0 and 1 mix objects of new buckets 0/4 and 1/5; bucket 2 stays pure.
	std::vector<u32> keys = {0, 4, 8, 12, 16, 20, 28, 1, 5, 9, 13, 2, 6};
	for (u32 k : keys)
		kernel::rhashtable_insert(&ht, &make(k)->node, kernel::GFP_KERNEL);

	// A reader that began on the old array before the resize, paused after one object.
	chain_reader old_reader;
	old_reader.start(ht.tbl, 0);
	// The reader has now collected 28 and is paused on 20, with five more objects of its bucket
	// ahead.
	old_reader.step();

	// Each grace period ends the walk begun during the previous one, after the unzip pass
	// that ran meanwhile, and begins a new walk that the next pass will cut through.
	chain_reader reader;
	const size_t walk_order[] = {0, 4, 1, 5};
	size_t walks_started = 0;
	int walks_checked = 0;
	// Called from inside expand at each wait for readers, so the code here sees the table half
	// unzipped. Old bucket 0 reads 28, 20, 16, 12, 8, 4, 0 and alternates between new buckets 4
	// and 0, which takes several passes to separate.
	host_double::on_grace_period = [&] {
		if (old_reader.tbl) {
			old_reader.finish();
			EXPECT_EQ(old_reader.seen, bucket_keys(keys, 0, 4));
			// Clearing the table pointer makes this a one-time check. The walk must end within the
			// first grace period, since step() reads the size from the old array.
			old_reader.tbl = nullptr;
		}
		if (reader.tbl) {
			reader.finish();
			EXPECT_EQ(reader.seen, bucket_keys(keys, reader.bucket, 8))
				<< "bucket " << reader.bucket;
			walks_checked++;
		}
		// A lookup must succeed for each key at every stage, including those whose chain is still
		// mixed.
		for (u32 k : keys)
			EXPECT_NE(find(k), nullptr) << k;
		reader.start(ht.tbl, walk_order[walks_started++ % 4]);
		if (reader.pos)
			reader.step();
	};
	ASSERT_EQ(kernel::rhashtable_expand(&ht, kernel::GFP_KERNEL), 0);
	host_double::on_grace_period = nullptr;
	// The walk begun in the last grace period has no later callback to end it, so it is completed
	// here.
	reader.finish();
	EXPECT_EQ(reader.seen, bucket_keys(keys, reader.bucket, 8));

	EXPECT_GE(host_double::grace_periods, 3);
	// The first callback only starts a walk, so three grace periods complete at least two.
	EXPECT_GE(walks_checked, 2);
	EXPECT_EQ(ht.tbl->size, 8u);
	EXPECT_EQ(ht.shift, 3u);
	// Once expand has returned the chains must be fully separated, with the objects still in their
	// original relative order.
	for (size_t b = 0; b < 8; b++)
		EXPECT_EQ(chain_keys(ht.tbl, b), bucket_keys(keys, b, 8)) << "bucket " << b;
}

TEST_F(RhashtableTest, ShrinkJoinsChainPairsUnderAReaderOfTheOldArray)
{
	rhashtable_params p = item_params(identity_hash);
	p.nelem_hint = 6;	// 8 buckets
	ASSERT_EQ(kernel::rhashtable_init(&ht, &p), 0);
	// Lower bucket 1 empty, so new bucket 1 is old bucket 5 alone.
	std::vector<u32> keys = {0, 8, 4, 12, 5, 13, 2, 6};
	for (u32 k : keys)
		kernel::rhashtable_insert(&ht, &make(k)->node, kernel::GFP_KERNEL);

	chain_reader old_reader;
	old_reader.start(ht.tbl, 0);
	// Key 8 is collected and the reader waits on 0, the tail of lower bucket 0, where the chain of
	// bucket 4 gets attached.
	old_reader.step();
	host_double::on_grace_period = [&] {
		old_reader.finish();	// runs on into the joined upper chain, skipping it
		EXPECT_EQ(old_reader.seen, bucket_keys(keys, 0, 8));
		for (u32 k : keys)
			EXPECT_NE(find(k), nullptr) << k;
	};
	ASSERT_EQ(kernel::rhashtable_shrink(&ht, kernel::GFP_KERNEL), 0);
	// Joining needs no repeated passes: a reader that runs into the extra objects skips them, so
	// one wait is enough.
	EXPECT_EQ(host_double::grace_periods, 1);
	EXPECT_EQ(ht.tbl->size, 4u);
	// The upper chain follows the lower one, each in its own order: 8, 0 from bucket 0, then 12, 4
	// from bucket 4.
	EXPECT_EQ(chain_keys(ht.tbl, 0), (std::vector<u32>{8, 0, 12, 4}));
	EXPECT_EQ(chain_keys(ht.tbl, 1), (std::vector<u32>{13, 5}));
	EXPECT_EQ(chain_keys(ht.tbl, 2), (std::vector<u32>{2, 6}));
	EXPECT_TRUE(chain_keys(ht.tbl, 3).empty());

	// At the minimum shift (2) shrinking is a no-op.
	ASSERT_EQ(kernel::rhashtable_shrink(&ht, kernel::GFP_KERNEL), 0);
	EXPECT_EQ(ht.tbl->size, 4u);
}

TEST_F(RhashtableTest, ResizeLimitsAndFailedAllocationLeaveTableIntact)
{
	rhashtable_params p = item_params();
	p.nelem_hint = 1;
	p.max_shift = 3;
	ASSERT_EQ(kernel::rhashtable_init(&ht, &p), 0);
	for (u32 k = 0; k < 20; k++)
		kernel::rhashtable_insert(&ht, &make(k)->node, kernel::GFP_KERNEL);
	ASSERT_EQ(kernel::rhashtable_expand(&ht, kernel::GFP_KERNEL), 0);
	// The first call reaches 8 buckets, the limit set by shift 3. The second reports success and
	// leaves the size as it is.
	ASSERT_EQ(kernel::rhashtable_expand(&ht, kernel::GFP_KERNEL), 0);
	EXPECT_EQ(ht.tbl->size, 8u);

	host_double::fail_alloc_after = 0;	// kmalloc fails, vzalloc serves
	ASSERT_EQ(kernel::rhashtable_shrink(&ht, kernel::GFP_KERNEL), 0);
	EXPECT_EQ(ht.tbl->size, 4u);
	for (u32 k = 0; k < 20; k++)
		EXPECT_NE(find(k), nullptr) << k;
}

TEST_F(RhashtableTest, RandomOperationsMatchUnorderedMap)
{
	rhashtable_params p = item_params();
	p.grow_decision = kernel::rht_grow_above_75;
	p.shrink_decision = kernel::rht_shrink_below_30;
	ASSERT_EQ(kernel::rhashtable_init(&ht, &p), 0);

	// The fixed seed makes a failing run repeatable.
	std::mt19937 rng(7);
	std::unordered_map<u32, item *> reference;
	std::map<size_t, int> sizes_seen;
	for (int op = 0; op < 6000; op++) {
		// Phases of growth and decline so the table resizes both ways.
		bool growing = (op / 1500) % 2 == 0;
		// With 2000 possible keys, operations often hit a key already present. A growing phase
		// inserts each absent key and removes a present one a quarter of the time; a declining
		// phase swaps these odds.
		u32 key = rng() % 2000;
		auto it = reference.find(key);
		if (it == reference.end() && (growing || rng() % 4 == 0)) {
			// A key that returns after removal gets a new object, so comparing pointers below also
			// catches a lookup that finds a stale one.
			item *obj = make(key);
			kernel::rhashtable_insert(&ht, &obj->node, kernel::GFP_KERNEL);
			reference[key] = obj;
		} else if (it != reference.end() && (!growing || rng() % 4 == 0)) {
			ASSERT_TRUE(kernel::rhashtable_remove(&ht, &it->second->node,
							      kernel::GFP_KERNEL));
			reference.erase(it);
		}
		sizes_seen[ht.tbl->size]++;
		ASSERT_EQ(ht.nelems, reference.size());
		// The full sweep covers absent keys too and is run on every 250th operation to keep the
		// test quick.
		if (op % 250 == 0) {
			for (u32 k = 0; k < 2000; k++) {
				auto ref = reference.find(k);
				item *found = find(k);
				ASSERT_EQ(found, ref == reference.end() ? nullptr : ref->second) << k;
			}
		}
	}
	// Four distinct sizes show that the run really crossed resize thresholds.
	EXPECT_GE(sizes_seen.size(), 4u);
	size_t chained = 0;
	for (size_t b = 0; b < ht.tbl->size; b++) {
		for (u32 k : chain_keys(ht.tbl, b)) {
			// Each object must sit in the bucket its key hashes to at the current size. Together
			// with the total below, this rules out lost or doubly linked objects.
			EXPECT_EQ(kernel::rhashtable_hashfn(&ht, &k, sizeof(k)), b);
			chained++;
		}
	}
	EXPECT_EQ(chained, reference.size());
}

bool
value_is(void *obj, void *arg)
{
	return static_cast<item *>(obj)->value == *static_cast<u32 *>(arg);
}

TEST_F(RhashtableTest, LookupCompareAndKeylessTables)
{
	rhashtable_params p = item_params(identity_hash);
	ASSERT_EQ(kernel::rhashtable_init(&ht, &p), 0);
	kernel::rhashtable_insert(&ht, &make(3)->node, kernel::GFP_KERNEL);
	// The item with key 3 carries value 9, so want matches it and other does not, although both
	// lookups search the same chain.
	u32 key = 3, want = 9, other = 10;
	EXPECT_EQ(kernel::rhashtable_lookup_compare(&ht, &key, value_is, &want), find(3));
	EXPECT_EQ(kernel::rhashtable_lookup_compare(&ht, &key, value_is, &other), nullptr);
	kernel::rhashtable_destroy(&ht);

	// Hashed by object: no key hash exists to find a chain with.
	rhashtable_params by_object = item_params(nullptr);
	by_object.key_len = 0;
	by_object.obj_hashfn = [](const void *obj, u32) { return static_cast<const item *>(obj)->key; };
	ASSERT_EQ(kernel::rhashtable_init(&ht, &by_object), 0);
	kernel::rhashtable_insert(&ht, &make(6)->node, kernel::GFP_KERNEL);
	EXPECT_EQ(kernel::rhashtable_obj_hashfn(&ht, items.back().get()), 6u);
	// With a key length of 0 the compare lookup returns null and leaves one warning, whereas the
	// plain lookup below stops the system.
	EXPECT_EQ(kernel::rhashtable_lookup_compare(&ht, &key, value_is, &want), nullptr);
	EXPECT_EQ(host_double::warnings.size(), 1u);
	// The death test runs the statement in a child process, so the table here stays usable for
	// TearDown.
	EXPECT_DEATH((void)kernel::rhashtable_lookup(&ht, &key), "without keys");
}

TEST(HashFunctions, Lookup3KnownValuesAndWordEquivalence)
{
	const char text[] = "Four score and seven years ago";
	// With no input and a zero seed, lookup3 returns its starting constant unmixed.
	EXPECT_EQ(kernel::hash_lookup3_bytes("", 0, 0), 0xdeadbeefu);
	EXPECT_EQ(kernel::hash_lookup3_bytes(text, 30, 0), 0x17770551u);
	EXPECT_EQ(kernel::hash_lookup3_bytes(text, 30, 1), 0xcd628161u);

	// Any alignment, any tail length; on little-endian words equal their bytes.
	std::mt19937 rng(3);
	// Eighty bytes of data plus three, so that the same data also fits at offset 3, where it is
	// misaligned for word reads.
	alignas(4) unsigned char buf[4 * 20 + 3];
	for (auto &b : buf)
		b = static_cast<unsigned char>(rng());
	for (u32 len = 0; len <= 4 * 20; len++) {
		u32 aligned = kernel::hash_lookup3_bytes(buf, len, 99);
		unsigned char shifted[sizeof(buf)];
		std::memcpy(shifted + 3, buf, len);
		EXPECT_EQ(kernel::hash_lookup3_bytes(shifted + 3, len, 99), aligned) << len;
		if (len % 4 == 0) {
			u32 words[20];
			std::memcpy(words, buf, len);
			EXPECT_EQ(kernel::arch_fast_hash2(words, len / 4, 99), aligned) << len;
			if (len == 8) {
				EXPECT_EQ(kernel::hash_lookup3_2words(words[0], words[1], 99),
					  aligned);
			}
			if (len == 12) {
				EXPECT_EQ(kernel::hash_lookup3_3words(words[0], words[1], words[2], 99),
					  aligned);
			}
		}
	}
}

TEST(HashFunctions, ReciprocalDivisionIsExactForAllDividends)
{
	auto one = kernel::reciprocal_value(1);
	EXPECT_EQ(one.m, 1u);
	EXPECT_EQ(one.sh1, 0);
	EXPECT_EQ(one.sh2, 0);
	// The next power of two is 4, so m is 2^32 * (4 - 3) / 3 + 1, which is 0x55555556.
	auto three = kernel::reciprocal_value(3);
	EXPECT_EQ(three.m, 0x55555556u);
	EXPECT_EQ(three.sh1, 1);
	EXPECT_EQ(three.sh2, 1);

	std::mt19937 rng(11);
	std::vector<u32> divisors = {1, 2, 3, 5, 7, 641, 4096, 0x7fffffff, 0x80000000,
				     0x80000001, 0xfffffffe, 0xffffffff};
	// The random shift spreads the divisors over all bit lengths, and setting the low bit keeps a
	// divisor from becoming zero.
	for (int i = 0; i < 200; i++)
		divisors.push_back(rng() >> (rng() % 32) | 1);
	for (u32 d : divisors) {
		auto r = kernel::reciprocal_value(d);
		// The dividends next to d are where a quotient changes and an error of one would show. For
		// the largest divisor d + 1 wraps to 0, which is still a valid dividend.
		for (u32 a : {0u, 1u, d - 1, d, d + 1, 0xfffffffeu, 0xffffffffu})
			ASSERT_EQ(kernel::reciprocal_divide(a, r), a / d) << a << " / " << d;
		for (int j = 0; j < 500; j++) {
			u32 a = rng();
			ASSERT_EQ(kernel::reciprocal_divide(a, r), a / d) << a << " / " << d;
		}
	}
}

TEST(HashFunctions, HalfMd4MixesEveryInputWordIntoTheState)
{
	const u32 start[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
	const u32 in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	u32 base[4];
	std::memcpy(base, start, sizeof(base));
	// The transform updates the state in place. The macro takes base[1] by reference, so the
	// comparison sees the word after the call.
	EXPECT_EQ(kernel::half_md4_transform(base, in), base[1]);
	for (int w = 0; w < 8; w++) {
		u32 flipped_in[8];
		std::memcpy(flipped_in, in, sizeof(in));
		flipped_in[w] ^= 1;
		u32 buf[4];
		// Each round restarts from the same state, so a difference in the result can come from the
		// flipped bit alone.
		std::memcpy(buf, start, sizeof(buf));
		kernel::half_md4_transform(buf, flipped_in);
		EXPECT_NE(buf[1], base[1]) << "word " << w;
	}
}

} // namespace
