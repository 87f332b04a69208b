// In-kernel cases of klist on caller-supplied nodes: a walker holding a node that is
// deleted, a walk over dead nodes, and removal of a node nobody holds.
#include <kernel/ktest.h>
#include <kernel/klist.h>

namespace kernel {
namespace {

int puts_seen;

void
count_put(klist_node *)
{
	puts_seen++;
}

} // namespace
} // namespace kernel

using namespace kernel;

KTEST(klist, walker_keeps_deleted_node_until_it_moves_on)
{
	klist list;
	klist_node a, b, c;
	puts_seen = 0;
	klist_init(&list, nullptr, count_put);
	klist_add_tail(&a, &list);
	klist_add_tail(&b, &list);
	klist_add_tail(&c, &list);

	klist_iter iter;
	klist_iter_init(&list, &iter);
	KTEST_EXPECT(klist_next(&iter) == &a);
	klist_del(&a);
	KTEST_EXPECT(klist_node_attached(&a));
	KTEST_EXPECT_EQ(puts_seen, 0);
	klist_del(&b);
	KTEST_EXPECT_EQ(puts_seen, 1);
	KTEST_EXPECT(klist_next(&iter) == &c);
	KTEST_EXPECT_EQ(puts_seen, 2);
	KTEST_EXPECT(!klist_node_attached(&a));
	KTEST_EXPECT(klist_next(&iter) == nullptr);
	klist_iter_exit(&iter);
	klist_remove(&c);
	KTEST_EXPECT_EQ(puts_seen, 3);
	KTEST_EXPECT(list_empty(&list.k_list));
}

KTEST(klist, walk_over_dead_nodes_ends_at_once)
{
	klist list;
	klist_node nodes[3];
	klist_init(&list, nullptr, nullptr);
	for (auto &n : nodes)
		klist_add_head(&n, &list);

	klist_iter holder;
	klist_iter_init_node(&list, &holder, &nodes[1]);
	for (auto &n : nodes)
		klist_del(&n);

	klist_iter iter;
	klist_iter_init(&list, &iter);
	KTEST_EXPECT(klist_next(&iter) == nullptr);
	klist_iter_exit(&iter);
	KTEST_EXPECT(klist_node_attached(&nodes[1]));
	klist_iter_exit(&holder);
	KTEST_EXPECT(list_empty(&list.k_list));
}
