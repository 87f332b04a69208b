// In-kernel cases of the small containers: list and hash-list links, lockref, the lock-less
// list and the flexible array's behaviour without an allocator.
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <lib/list.h>
#include <lib/list/flex_array.h>
#include <lib/list/llist.h>
#include <lib/list/lockref.h>

namespace kernel {
namespace {

// Drives each container through a short fixed sequence and checks return values and raw link
// pointers after it. One element type carries a link for each kind of list, so the same three-item
// array serves the list, hash-list and lock-less cases. Heads and items are locals of each case,
// so nothing carries over between cases.
struct item {
	int value;
	list_link link;
	hlist_node hash;
	llist_node lnode;
};

} // namespace
} // namespace kernel

using namespace kernel;

KTEST(containers, list_keeps_order_and_unlinks)
{
	list_link head;
	list_init(&head);
	item items[3] = {{1, {}, {}, {}}, {2, {}, {}, {}}, {3, {}, {}, {}}};
	list_add_tail(&items[1].link, &head);
	list_add(&items[0].link, &head);
	// Tail, front, tail: 2, then 1 2, then 1 2 3.
	list_add_tail(&items[2].link, &head);

	int expected = 1;
	item *pos;
	list_for_each_entry(pos, &head, link)
		KTEST_EXPECT_EQ(pos->value, expected++);
	// Catches a walk that ends early; an empty walk would pass the loop's own checks.
	KTEST_EXPECT_EQ(expected, 4);

	list_del_init(&items[1].link);
	KTEST_EXPECT(list_empty(&items[1].link));
	KTEST_EXPECT(head.next->next == &items[2].link);
	KTEST_EXPECT(items[2].link.prev == &items[0].link);
}

KTEST(containers, hlist_unlinks_from_any_position)
{
	hlist_head bucket;
	hlist_head_init(&bucket);
	item items[3] = {{1, {}, {}, {}}, {2, {}, {}, {}}, {3, {}, {}, {}}};
	for (auto &it : items)
		hlist_add_head(&it.hash, &bucket);	// order 3, 2, 1

	hlist_del_init(&items[1].hash);
	KTEST_EXPECT(hlist_unhashed(&items[1].hash));
	int sum = 0, count = 0;
	item *pos;
	hlist_for_each_entry(pos, &bucket, hash) {
		sum += pos->value;
		count++;
	}
	KTEST_EXPECT_EQ(count, 2);
	KTEST_EXPECT_EQ(sum, 4);
	// Item 3 is first, so its removal must rewrite both the bucket's pointer and the back pointer
	// of item 1.
	hlist_del(&items[2].hash);
	KTEST_EXPECT(bucket.first == &items[0].hash);
	KTEST_EXPECT(items[0].hash.pprev == &bucket.first);
}

KTEST(containers, lockref_refuses_dead_and_last_references)
{
	lockref lr = {1};
	KTEST_EXPECT_EQ(lockref_put_or_lock(&lr), 0);
	// A count of 1 is not dropped: the call returned 0 with the lock held, so it must be released
	// here.
	lockref_unlock(&lr);
	KTEST_EXPECT_EQ(lr.count, 1);
	KTEST_EXPECT_EQ(lockref_get_not_zero(&lr), 1);
	KTEST_EXPECT_EQ(lr.count, 2);
	lockref_mark_dead(&lr);
	KTEST_EXPECT_EQ(lockref_get_not_dead(&lr), 0);
	KTEST_EXPECT_EQ(lockref_get_not_zero(&lr), 0);
	KTEST_EXPECT_EQ(lockref_put_return(&lr), -1);
	KTEST_EXPECT_EQ(lr.count, LOCKREF_DEAD);
}

KTEST(containers, llist_adds_in_front_and_deletes_first)
{
	llist_head head;
	init_llist_head(&head);
	item items[3] = {{1, {}, {}, {}}, {2, {}, {}, {}}, {3, {}, {}, {}}};
	KTEST_EXPECT(llist_del_first(&head) == nullptr);
	KTEST_EXPECT(llist_add(&items[0].lnode, &head));
	// The batch must already be chained from first to last before it is added.
	items[1].lnode.next = &items[2].lnode;
	KTEST_EXPECT(!llist_add_batch(&items[1].lnode, &items[2].lnode, &head));
	KTEST_EXPECT(llist_del_first(&head) == &items[1].lnode);
	// The list was 2 3 1; without 2 it is 3 1, reversed to 1 3.
	llist_node *rest = llist_reverse_order(llist_del_all(&head));
	KTEST_EXPECT(rest == &items[0].lnode);
	KTEST_EXPECT(rest->next == &items[2].lnode);
	KTEST_EXPECT(rest->next->next == nullptr);
	KTEST_EXPECT(llist_empty(&head));
}

KTEST(containers, flex_array_alloc_reports_failed_allocation)
{
	// The image's allocator hands out nothing yet; when one exists this checks the limit.
	KTEST_EXPECT(flex_array_alloc(4, 1019 * 1024 + 1, GFP_KERNEL) == nullptr);
	flex_array *fa = flex_array_alloc(4, 16, GFP_KERNEL);
	if (fa) {
		// Nothing was put yet, so this is non-null only because 64 bytes of elements fit in the
		// head.
		KTEST_EXPECT(flex_array_get(fa, 0) != nullptr);
		// Index 16 is one past the end and gives -ENOSPC.
		KTEST_EXPECT_EQ(flex_array_put(fa, 16, "abcd", GFP_KERNEL), -28);
		flex_array_free(fa);
	}
}
