// list_lru from a shrinker's side: adding and removing keep the count honest, and the walk
// obeys its budget and every answer an isolate callback can give.
#include <kernel/ktest.h>
#include <kernel/mm/reclaim/list_lru.h>

namespace kernel {

namespace {

struct item {
	list_link link;
	lru_status answer;
	int visits;
};

lru_status
isolate(list_link *l, spinlock *, void *arg)
{
	item *it = container_of(l, item, link);
	it->visits++;
	++*static_cast<int *>(arg);
	if (it->answer == LRU_REMOVED)
		list_del_init(l);
	if (it->answer == LRU_REMOVED_RETRY) {
		list_del_init(l);
		it->answer = LRU_SKIP;
		return LRU_REMOVED_RETRY;
	}
	return it->answer;
}

} // namespace

KTEST(list_lru, an_item_is_counted_once_however_often_it_is_added_or_removed)
{
	list_lru lru;
	KTEST_EXPECT_EQ(list_lru_init(&lru), 0);
	item a = {}, b = {};
	list_init(&a.link);
	list_init(&b.link);
	KTEST_EXPECT(list_lru_add(&lru, &a.link));
	KTEST_EXPECT(!list_lru_add(&lru, &a.link));
	KTEST_EXPECT(list_lru_add(&lru, &b.link));
	KTEST_EXPECT_EQ(list_lru_count(&lru), 2);
	KTEST_EXPECT(list_lru_del(&lru, &a.link));
	KTEST_EXPECT(!list_lru_del(&lru, &a.link));
	KTEST_EXPECT_EQ(list_lru_count(&lru), 1);
	KTEST_EXPECT(list_lru_del(&lru, &b.link));
	KTEST_EXPECT_EQ(list_lru_count(&lru), 0);
	KTEST_EXPECT_EQ(lru.active_nodes, 0ul);
	list_lru_destroy(&lru);
}

KTEST(list_lru, the_walk_keeps_to_its_budget_and_follows_each_answer)
{
	list_lru lru;
	KTEST_EXPECT_EQ(list_lru_init(&lru), 0);
	// Head to tail: removed, rotated, skipped, removed with the walk started again.
	item items[4] = {{{}, LRU_REMOVED, 0}, {{}, LRU_ROTATE, 0}, {{}, LRU_SKIP, 0},
			 {{}, LRU_REMOVED_RETRY, 0}};
	for (item &it : items) {
		list_init(&it.link);
		(void)list_lru_add(&lru, &it.link);
	}
	int calls = 0;
	unsigned long budget = 0;
	KTEST_EXPECT_EQ(list_lru_walk_node(&lru, 0, isolate, &calls, &budget), 0ul);
	KTEST_EXPECT_EQ(calls, 0);
	// 4 visits reach the retrying item, whose restart finds the skipped item first (the
	// rotated one went behind it) and then the rotated one again: 6 visits of 7 allowed.
	budget = 7;
	KTEST_EXPECT_EQ(list_lru_walk_node(&lru, 0, isolate, &calls, &budget), 2ul);
	KTEST_EXPECT_EQ(calls, 6);
	KTEST_EXPECT_EQ(budget, 1ul);
	KTEST_EXPECT_EQ(list_lru_count(&lru), 2);
	KTEST_EXPECT(list_empty(&items[0].link) && list_empty(&items[3].link));
	// The rotated item went to the tail: after the skipped one.
	KTEST_EXPECT(lru.node[0].list.next == &items[2].link);
	KTEST_EXPECT_EQ(items[1].visits, 2);
	(void)list_lru_del(&lru, &items[1].link);
	(void)list_lru_del(&lru, &items[2].link);
	list_lru_destroy(&lru);
}

} // namespace kernel
