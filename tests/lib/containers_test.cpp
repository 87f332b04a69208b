// The small containers: list_link and hlist surgery, lockref's answers, the lock-less list
// under concurrent adders, and the flexible array's limits, part mapping and part lifetime
// with a counted allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <lib/list.h>
#include <lib/list/flex_array.h>
#include <lib/list/llist.h>
#include <lib/list/lockref.h>

#include "host_env.h"

namespace {

// Carries both kinds of link, so list and hlist tests share one type. The entry macros get from a
// link back to its item by the member's offset.
struct item {
	int value;
	kernel::list_link link;
	kernel::hlist_node hash;
};

// Walks the list forwards and backwards and returns the forward order. Inserting at the front
// turns the backward walk round, so a wrong prev pointer shows up as a mismatch.
std::vector<int>
values(kernel::list_link *head)
{
	std::vector<int> out;
	item *pos;
	list_for_each_entry(pos, head, link)
		out.push_back(pos->value);
	// The back links must mirror the forward ones.
	std::vector<int> back;
	list_for_each_entry_reverse(pos, head, link)
		back.insert(back.begin(), pos->value);
	EXPECT_EQ(out, back);
	return out;
}

using ints = std::vector<int>;

// Starts each test with 0, 1, 2 on a and 3, 4, 5 on b. The items are members, so the links between
// them stay valid for the whole test.
class ListTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The heads must point to themselves before anything is added.
		kernel::list_init(&a);
		kernel::list_init(&b);
		for (int i = 0; i < 6; i++) {
			items[i].value = i;
			kernel::list_add_tail(&items[i].link, i < 3 ? &a : &b);
		}
	}

	kernel::list_link a, b;
	item items[6];
};

TEST_F(ListTest, SplicesMovesAndCuts)
{
	EXPECT_EQ(values(&a), (ints{0, 1, 2}));
	// The whole of b goes in front of a's entries. The init form also resets b, so it can be
	// tested and reused below.
	kernel::list_splice_init(&b, &a);
	EXPECT_EQ(values(&a), (ints{3, 4, 5, 0, 1, 2}));
	EXPECT_TRUE(kernel::list_empty(&b));

	// 3 goes to the end, giving 4, 5, 0, 1, 2, 3, and then 2 to the front.
	kernel::list_move_tail(&items[3].link, &a);
	kernel::list_move(&items[2].link, &a);
	EXPECT_EQ(values(&a), (ints{2, 4, 5, 0, 1, 3}));
	// Only the first entry moves, to the end.
	kernel::list_rotate_left(&a);
	EXPECT_EQ(values(&a), (ints{4, 5, 0, 1, 3, 2}));

	// Everything up to and including item 0 moves to b. What b held before would be lost, so it
	// has to be empty here.
	kernel::list_cut_position(&b, &a, &items[0].link);
	EXPECT_EQ(values(&b), (ints{4, 5, 0}));
	EXPECT_EQ(values(&a), (ints{1, 3, 2}));
	kernel::list_splice_tail_init(&b, &a);
	EXPECT_EQ(values(&a), (ints{1, 3, 2, 4, 5, 0}));
	EXPECT_TRUE(kernel::list_is_last(&items[0].link, &a));
}

TEST_F(ListTest, DeleteReplaceAndSafeWalk)
{
	// The new links can start as null because replacing fills in both of them.
	item fresh{9, {}, {}};
	kernel::list_replace_init(&items[1].link, &fresh.link);
	EXPECT_EQ(values(&a), (ints{0, 9, 2}));
	// The replaced entry points to itself again, and for a list that is the same as empty.
	EXPECT_TRUE(kernel::list_empty(&items[1].link));

	kernel::list_del(&items[0].link);
	// The plain delete leaves poison in the links, so unlike after the init form the entry cannot
	// be tested with list_empty or walked from.
	EXPECT_EQ(items[0].link.next, reinterpret_cast<kernel::list_link *>(kernel::LIST_POISON1));
	EXPECT_EQ(values(&a), (ints{9, 2}));

	item *pos, *tmp;
	// tmp holds the next entry before the body runs. The deleted entry points to itself, so a
	// plain walk would never get past it.
	list_for_each_entry_safe(pos, tmp, &b, link)
		kernel::list_del_init(&pos->link);
	EXPECT_TRUE(kernel::list_empty(&b));
	// 9 and 2 are still on the list; removing 9 leaves one.
	EXPECT_FALSE(kernel::list_is_singular(&a));
	kernel::list_del_init(&fresh.link);
	EXPECT_TRUE(kernel::list_is_singular(&a));
}

TEST(HlistTest, LinksKeepBackPointersRight)
{
	kernel::hlist_head bucket, other;
	kernel::hlist_head_init(&bucket);
	kernel::hlist_head_init(&other);
	item items[4] = {};
	for (int i = 0; i < 4; i++) {
		items[i].value = i;
		// Marks the nodes as unhashed, the state the repeated delete below depends on.
		kernel::hlist_node_init(&items[i].hash);
	}
	// Built out of order to use each kind of insert: 1, then 0 1, then 0 1 3, then 0 1 2 3. Adding
	// 0 before the first node must also change the head.
	kernel::hlist_add_head(&items[1].hash, &bucket);
	kernel::hlist_add_before(&items[0].hash, &items[1].hash);
	kernel::hlist_add_behind(&items[3].hash, &items[1].hash);
	kernel::hlist_add_behind(&items[2].hash, &items[1].hash);

	// Collects the values and checks each node's pprev: it must point to the pointer that leads to
	// this node, either the head's first or the previous node's next. Deletion writes through it.
	auto order = [](kernel::hlist_head *h) {
		ints out;
		item *pos;
		hlist_for_each_entry(pos, h, hash) {
			EXPECT_EQ(*pos->hash.pprev, &pos->hash);
			out.push_back(pos->value);
		}
		return out;
	};
	EXPECT_EQ(order(&bucket), (ints{0, 1, 2, 3}));

	kernel::hlist_del_init(&items[0].hash);
	kernel::hlist_del_init(&items[0].hash);	// unhashed: nothing to do
	kernel::hlist_del(&items[2].hash);
	EXPECT_TRUE(kernel::hlist_unhashed(&items[0].hash));
	EXPECT_EQ(order(&bucket), (ints{1, 3}));

	// The first node's pprev has to be changed to the new head. Otherwise the check in order()
	// fails, as pprev would still point into bucket.
	kernel::hlist_move_list(&bucket, &other);
	EXPECT_TRUE(kernel::hlist_empty(&bucket));
	EXPECT_EQ(order(&other), (ints{1, 3}));

	item *pos;
	kernel::hlist_node *tmp;
	hlist_for_each_entry_safe(pos, tmp, &other, hash)
		kernel::hlist_del_init(&pos->hash);
	EXPECT_TRUE(kernel::hlist_empty(&other));
}

TEST(LockrefTest, AnswersByCount)
{
	// One call on a fresh lockref: the starting count, the operation, its return value, and the
	// count it must leave.
	struct row {
		int count;
		int (*op)(kernel::lockref *);
		int result;
		int count_after;
	};
	// A result of 0 always comes with an unchanged count. The not-dead form may raise a count of 0
	// where the not-zero form refuses, and put_or_lock will not take the last reference.
	const row rows[] = {
		{0, kernel::lockref_get_not_zero, 0, 0},
		{2, kernel::lockref_get_not_zero, 1, 3},
		{0, kernel::lockref_get_or_lock, 0, 0},
		{1, kernel::lockref_get_or_lock, 1, 2},
		{1, kernel::lockref_put_or_lock, 0, 1},
		{2, kernel::lockref_put_or_lock, 1, 1},
		{0, kernel::lockref_get_not_dead, 1, 1},
		{kernel::LOCKREF_DEAD, kernel::lockref_get_not_dead, 0, kernel::LOCKREF_DEAD},
		{kernel::LOCKREF_DEAD, kernel::lockref_get_not_zero, 0, kernel::LOCKREF_DEAD},
		{5, kernel::lockref_put_return, -1, 5},
	};
	for (const row &r : rows) {
		// Each row gets its own object, so whatever state one operation leaves cannot affect the
		// next row.
		kernel::lockref lr{r.count};
		EXPECT_EQ(r.op(&lr), r.result) << "count " << r.count;
		EXPECT_EQ(lr.count, r.count_after) << "count " << r.count;
	}
	kernel::lockref lr{3};
	// Marking as dead must stop new references even though the count was 3.
	kernel::lockref_mark_dead(&lr);
	EXPECT_EQ(kernel::lockref_get_not_dead(&lr), 0);
}

// A value with its list node; llist_entry finds the value again from the node.
struct lnode {
	int value;
	kernel::llist_node node;
};

TEST(LlistTest, BatchAddDeleteFirstAndReverse)
{
	kernel::llist_head head;
	kernel::init_llist_head(&head);
	// Taking from an empty list gives null.
	EXPECT_EQ(kernel::llist_del_first(&head), nullptr);

	lnode n[4] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}};
	// True means that the list was empty before this add; the batch below finds a node there and
	// gets false.
	EXPECT_TRUE(kernel::llist_add(&n[0].node, &head));
	// The caller links the inside of a batch. The add itself connects the last node, 3, to the old
	// first node, 0.
	n[1].node.next = &n[2].node;
	n[2].node.next = &n[3].node;
	EXPECT_FALSE(kernel::llist_add_batch(&n[1].node, &n[3].node, &head));

	ints order;
	kernel::llist_node *pos;
	llist_for_each(pos, head.first)
		order.push_back(llist_entry(pos, lnode, node)->value);
	EXPECT_EQ(order, (ints{1, 2, 3, 0}));

	EXPECT_EQ(kernel::llist_del_first(&head), &n[1].node);
	order.clear();
	// Node 1 is gone, leaving 2, 3, 0. The list is taken as a whole first, so the reversal works
	// on a private chain and the head is already empty.
	llist_for_each(pos, kernel::llist_reverse_order(kernel::llist_del_all(&head)))
		order.push_back(llist_entry(pos, lnode, node)->value);
	EXPECT_EQ(order, (ints{0, 3, 2}));
	EXPECT_TRUE(kernel::llist_empty(&head));
	EXPECT_EQ(kernel::llist_reverse_order(nullptr), nullptr);
}

TEST(LlistTest, ConcurrentAddersAgainstOneDeleterLoseNothing)
{
	constexpr int adders = 4, per_adder = 20000;
	// Sized in advance so that no node moves while it is linked. Each thread uses its own block:
	// thread 2 at i = 5 has node 40005.
	std::vector<lnode> nodes(adders * per_adder);
	kernel::llist_head head;
	kernel::init_llist_head(&head);
	std::atomic<int> running{adders};
	std::atomic<int> became_nonempty{0};

	std::vector<std::thread> threads;
	for (int t = 0; t < adders; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < per_adder; i++) {
				lnode *n = &nodes[t * per_adder + i];
				n->value = t * per_adder + i;
				// Counts how often an add found the list empty. The number depends on timing, but
				// the first add always does, hence the check for at least one.
				if (kernel::llist_add(&n->node, &head))
					became_nonempty++;
			}
			// Must come after the thread's last add, because the loop below takes zero as proof
			// that no more nodes will arrive.
			running--;
		});

	// Used only by this thread, which matters because neighbouring flags share storage.
	std::vector<bool> seen(nodes.size());
	size_t taken = 0;
	// running is read before the list. In the other order, a thread could add a node and finish
	// between the two checks, and that node would be left behind.
	while (running > 0 || !kernel::llist_empty(&head)) {
		// Several threads may add at once, but removing the first node is allowed to only one
		// thread at a time.
		kernel::llist_node *n = kernel::llist_del_first(&head);
		// An empty list only means that the adders are behind, so try again.
		if (!n)
			continue;
		int v = llist_entry(n, lnode, node)->value;
		// A node handed out twice fails here; a lost one shows in the final total.
		ASSERT_FALSE(seen[v]);
		seen[v] = true;
		taken++;
	}
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(taken, nodes.size());
	EXPECT_GE(became_nonempty.load(), 1);
}

// Starts each test with a clean allocator and requires that all allocations are released by its
// end.
class FlexArrayTest : public ::testing::Test {
protected:
	void SetUp() override { host_double::reset_env(); }
	void TearDown() override { EXPECT_EQ(host_double::live_allocations, 0); }
};

TEST_F(FlexArrayTest, AllocLimitsBySizeAndTotal)
{
	struct row {
		int element_size;
		unsigned total;
		bool ok;
	};
	// A part holds 4096 bytes and there can be 1019 parts, so 1024 elements of 4 bytes per part
	// give the first limit. Sizes that cannot fit in a part, and size 0, work only with no
	// elements at all.
	const row rows[] = {
		{4, 1019 * 1024, true},
		{4, 1019 * 1024 + 1, false},
		{0, 0, true},
		{0, 1, false},
		{4096, 1019, true},
		{4096, 1020, false},
		{4097, 0, true},
		{4097, 1, false},
		{-1, 0, false},
	};
	for (const row &r : rows) {
		kernel::flex_array *fa = kernel::flex_array_alloc(r.element_size, r.total, 0);
		EXPECT_EQ(fa != nullptr, r.ok) << r.element_size << " x " << r.total;
		// Released at once, or TearDown would count it as still live.
		if (fa)
			kernel::flex_array_free(fa);
	}
	// Makes the very next allocation fail.
	host_double::fail_alloc_after = 0;
	EXPECT_EQ(kernel::flex_array_alloc(4, 10, 0), nullptr);
}

TEST_F(FlexArrayTest, ElementsThatFitLiveInTheHead)
{
	// 4 x 1019 = 4076 bytes, the most that fits in the head without separate parts.
	kernel::flex_array *fa = kernel::flex_array_alloc(4, 1019, 0);
	ASSERT_NE(fa, nullptr);
	EXPECT_EQ(host_double::live_allocations, 1);
	auto *first = static_cast<kernel::u8 *>(kernel::flex_array_get(fa, 0));
	EXPECT_EQ(first, fa->data);
	// 1018 x 4 = 4072, the last four bytes.
	EXPECT_EQ(kernel::flex_array_get(fa, 1018), fa->data + 4072);
	EXPECT_EQ(kernel::flex_array_get(fa, 1019), nullptr);
	EXPECT_EQ(first[0], kernel::FLEX_ARRAY_FREE);

	kernel::u32 v = 0xdeadbeef;
	EXPECT_EQ(kernel::flex_array_put(fa, 1018, &v, 0), 0);
	// The first index past the end is refused by put and gives null from get.
	EXPECT_EQ(kernel::flex_array_put(fa, 1019, &v, 0), -28);
	EXPECT_EQ(std::memcmp(kernel::flex_array_get(fa, 1018), &v, 4), 0);
	// Clearing writes the free pattern back over the stored value.
	EXPECT_EQ(kernel::flex_array_clear(fa, 1018), 0);
	EXPECT_EQ(*static_cast<kernel::u8 *>(kernel::flex_array_get(fa, 1018)), 0x6c);
	// There are no parts to create or to release here, so both calls succeed without touching the
	// allocator.
	EXPECT_EQ(kernel::flex_array_prealloc(fa, 0, 1019, 0), 0);
	EXPECT_EQ(kernel::flex_array_shrink(fa), 0);
	EXPECT_EQ(host_double::live_allocations, 1);
	kernel::flex_array_free(fa);

	// The zero flag replaces the free pattern as the first content.
	kernel::flex_array *zeroed = kernel::flex_array_alloc(8, 10, kernel::FLEX_ARRAY_GFP_ZERO);
	ASSERT_NE(zeroed, nullptr);
	EXPECT_EQ(*static_cast<kernel::u8 *>(kernel::flex_array_get(zeroed, 3)), 0);
	kernel::flex_array_free(zeroed);
}

// Every element of arrays with awkward element sizes gets its own bytes: a wrong part or
// offset computation would make neighbours overwrite each other.
TEST_F(FlexArrayTest, PartMappingGivesEachElementItsOwnBytes)
{
	for (int size : {1, 3, 7, 12, 100, 1365, 2049, 4096}) {
		// Elements never cross parts: size 3 gives 1365 per part with one byte unused, and 2049
		// gives one with 2047 unused.
		unsigned per_part = 4096 / size;
		// Three full parts and one element in a fourth, so the step over a part boundary is
		// tested.
		unsigned total = per_part * 3 + 1;
		// An array of 4076 bytes or less lives in the head and has no parts to inspect, so total
		// must be more than that.
		if (size * total <= 4076)
			total = 4076 / size + 1;
		kernel::flex_array *fa = kernel::flex_array_alloc(size, total, 0);
		ASSERT_NE(fa, nullptr) << size;
		std::vector<kernel::u8> buf(size);
		for (unsigned nr = 0; nr < total; nr++) {
			// The fill byte varies with the index, and the index itself goes in front. The min
			// keeps that copy inside buffers of 1 or 3 bytes.
			std::memset(buf.data(), static_cast<int>(nr * 7 + 1), buf.size());
			std::memcpy(buf.data(), &nr, std::min<size_t>(size, sizeof(nr)));
			ASSERT_EQ(kernel::flex_array_put(fa, nr, buf.data(), 0), 0);
		}
		std::set<kernel::u8 *> places;
		// Read back only after all writes are done, so damage from a later neighbour is seen as
		// well.
		for (unsigned nr = 0; nr < total; nr++) {
			auto *p = static_cast<kernel::u8 *>(kernel::flex_array_get(fa, nr));
			ASSERT_NE(p, nullptr);
			places.insert(p);
			std::memset(buf.data(), static_cast<int>(nr * 7 + 1), buf.size());
			std::memcpy(buf.data(), &nr, std::min<size_t>(size, sizeof(nr)));
			ASSERT_EQ(std::memcmp(p, buf.data(), size), 0) << "size " << size << " nr " << nr;
			// The element must sit inside the part its number names.
			unsigned part = nr / per_part;
			ASSERT_GE(p, fa->parts[part]->elements);
			// Checks the end as well as the start, as an element that began in the right part
			// could still run over its edge.
			ASSERT_LE(p + size, fa->parts[part]->elements + 4096);
		}
		EXPECT_EQ(places.size(), total);
		// The head plus the parts: size 1 has 12289 elements, so 12288 / 4096 + 1 = 4 parts and 5
		// allocations.
		EXPECT_EQ(host_double::live_allocations, 1 + static_cast<int>((total - 1) / per_part + 1));
		kernel::flex_array_free(fa);
	}
}

TEST_F(FlexArrayTest, PartsAppearOnDemandAndShrinkAway)
{
	// 8-byte elements, 512 per part, four parts.
	kernel::flex_array *fa = kernel::flex_array_alloc(8, 2048, 0);
	ASSERT_NE(fa, nullptr);
	// Element 600 belongs to part 1, which does not exist yet. Reading gives null and clearing is
	// an error; neither creates the part.
	EXPECT_EQ(kernel::flex_array_get(fa, 600), nullptr);
	EXPECT_EQ(kernel::flex_array_get_ptr(fa, 600), nullptr);
	EXPECT_EQ(kernel::flex_array_clear(fa, 600), -22);

	// Holds its own address, a value that is easy to recognise when it comes back.
	void *value = &value;
	ASSERT_EQ(kernel::flex_array_put(fa, 600, &value, 0), 0);
	EXPECT_EQ(kernel::flex_array_get_ptr(fa, 600), value);
	// The head and part 1.
	EXPECT_EQ(host_double::live_allocations, 2);
	// The rest of the new part holds the free pattern.
	EXPECT_EQ(*static_cast<kernel::u8 *>(kernel::flex_array_get(fa, 601)), 0x6c);

	host_double::fail_alloc_after = 0;
	// Element 0 needs part 0, and the failed allocation must be reported without leaving anything
	// behind.
	EXPECT_EQ(kernel::flex_array_put(fa, 0, &value, 0), -12);
	// -1 turns the failures off again.
	host_double::fail_alloc_after = -1;

	struct row {
		unsigned start, count;
		int result;
	};
	// 2000 + 49 is one past the end. 0xfffffffe + 3 wraps to 1, so a check on the plain sum would
	// accept it. 1000 + 1048 ends exactly at 2048 and needs parts 1 to 3.
	const row rows[] = {
		{0, 0, 0}, {2048, 1, -28}, {5, 0, 0}, {2000, 49, -28},
		{0xffffffffu - 1, 3, -28}, {1000, 1048, 0},
	};
	for (const row &r : rows)
		EXPECT_EQ(kernel::flex_array_prealloc(fa, r.start, r.count, 0), r.result)
			<< r.start << "+" << r.count;
	EXPECT_EQ(host_double::live_allocations, 4);	// parts 1, 2, 3 and the head

	// Parts 2 and 3 were never written; part 1 is free again once 600 is cleared.
	EXPECT_EQ(kernel::flex_array_clear(fa, 600), 0);
	// Returns the number of parts released. Part 0 was never created, so only the head is left.
	EXPECT_EQ(kernel::flex_array_shrink(fa), 3);
	EXPECT_EQ(host_double::live_allocations, 1);
	EXPECT_EQ(kernel::flex_array_get(fa, 600), nullptr);

	// A zeroed part is not free: zero is data, not the free pattern.
	ASSERT_EQ(kernel::flex_array_prealloc(fa, 0, 1, kernel::FLEX_ARRAY_GFP_ZERO), 0);
	EXPECT_EQ(*static_cast<kernel::u8 *>(kernel::flex_array_get(fa, 0)), 0);
	EXPECT_EQ(kernel::flex_array_shrink(fa), 0);
	kernel::flex_array_free(fa);
}

TEST_F(FlexArrayTest, ZeroSizedElementsStoreNothing)
{
	// With no elements, even index 0 is past the end.
	kernel::flex_array *fa = kernel::flex_array_alloc(0, 0, 0);
	ASSERT_NE(fa, nullptr);
	int v = 1;
	EXPECT_EQ(kernel::flex_array_put(fa, 0, &v, 0), -28);
	EXPECT_EQ(kernel::flex_array_get(fa, 0), nullptr);
	EXPECT_EQ(kernel::flex_array_shrink(fa), 0);
	kernel::flex_array_free(fa);
}

} // namespace
