// klist: nodes deleted or removed while a walker holds them stay linked until the walker
// lets go; get and put callbacks bracket each node's time on the list; misuse warns without
// releasing a node early.
#include <gtest/gtest.h>

#include <vector>

#include <kernel/klist.h>
#include <kernel/sched/sched_sleep.h>

#include "host_doubles.h"

namespace {

struct owned {
	int id;
	kernel::klist_node node;
};

// The klist callbacks receive only the node, so they record into these file-wide lists, by id and
// in call order. SetUp must clear them, or one test's records would show up in the next.
std::vector<int> gets, puts;

int
id_of(kernel::klist_node *n)
{
	return container_of(n, owned, node)->id;
}

void
record_get(kernel::klist_node *n)
{
	gets.push_back(id_of(n));
}

void
record_put(kernel::klist_node *n)
{
	puts.push_back(id_of(n));
}

class KlistTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_double::reset();
		gets.clear();
		puts.clear();
		kernel::klist_init(&list, record_get, record_put);
		// These adds already run record_get, so every test starts with gets holding 0, 1, 2, 3 and
		// puts empty.
		for (int i = 0; i < 4; i++) {
			items[i].id = i;
			kernel::klist_add_tail(&items[i].node, &list);
		}
	}

	// Walks as a klist user does, through an iterator, and so sees only live nodes. Compare
	// linked().
	std::vector<int> walk()
	{
		std::vector<int> out;
		kernel::klist_iter iter;
		kernel::klist_iter_init(&list, &iter);
		while (kernel::klist_node *n = kernel::klist_next(&iter))
			out.push_back(id_of(n));
		kernel::klist_iter_exit(&iter);
		return out;
	}

	// Follows the raw links, past the iterator, and so also shows nodes that are deleted but still
	// held. A node in linked() and not in walk() is dead and waiting for its holder.
	std::vector<int> linked()
	{
		std::vector<int> out;
		kernel::list_link *pos;
		list_for_each(pos, &list.k_list)
			out.push_back(container_of(pos, owned, node.n_node)->id);
		return out;
	}

	kernel::klist list;
	owned items[4];
};

TEST_F(KlistTest, AddsAtBothEndsAndBesideNodes)
{
	owned head{10, {}}, behind{11, {}}, before{12, {}};
	kernel::klist_add_head(&head.node, &list);
	kernel::klist_add_behind(&behind.node, &items[1].node);
	kernel::klist_add_before(&before.node, &items[0].node);
	EXPECT_EQ(walk(), (std::vector<int>{10, 12, 0, 1, 11, 2, 3}));
	// Gets follow the order of adding, not the place in the list. The walk just made added nothing
	// here: get runs when a node joins the list, not when an iterator takes hold of it.
	EXPECT_EQ(gets, (std::vector<int>{0, 1, 2, 3, 10, 11, 12}));
	EXPECT_TRUE(puts.empty());
	EXPECT_TRUE(kernel::klist_node_attached(&behind.node));
}

TEST_F(KlistTest, DeletedHeldNodeStaysUntilWalkerAdvances)
{
	kernel::klist_iter iter;
	kernel::klist_iter_init(&list, &iter);
	ASSERT_EQ(kernel::klist_next(&iter), &items[0].node);
	ASSERT_EQ(kernel::klist_next(&iter), &items[1].node);

	// The iterator stands on node 1, so this only marks it dead. Its put has to wait for the
	// iterator to move.
	kernel::klist_del(&items[1].node);
	kernel::klist_del(&items[2].node);	// not held: released at once
	EXPECT_EQ(puts, std::vector<int>{2});
	EXPECT_EQ(linked(), (std::vector<int>{0, 1, 3}));
	EXPECT_EQ(walk(), (std::vector<int>{0, 3}));	// other walkers skip the dead node
	EXPECT_TRUE(kernel::klist_node_attached(&items[1].node));

	// Node 2 is already unlinked, so the step from 1 lands on 3. The same step drops the last hold
	// on node 1, which is why its put comes after that of node 2.
	EXPECT_EQ(kernel::klist_next(&iter), &items[3].node);
	EXPECT_EQ(puts, (std::vector<int>{2, 1}));
	EXPECT_FALSE(kernel::klist_node_attached(&items[1].node));
	// Release overwrites both links with fixed marker values, so a released node no longer points
	// into the list.
	EXPECT_EQ(items[1].node.n_node.next, reinterpret_cast<kernel::list_link *>(0x100));
	EXPECT_EQ(items[1].node.n_node.prev, reinterpret_cast<kernel::list_link *>(0x200));
	EXPECT_EQ(linked(), (std::vector<int>{0, 3}));
	EXPECT_EQ(kernel::klist_next(&iter), nullptr);
	kernel::klist_iter_exit(&iter);
	EXPECT_TRUE(host_double::warnings.empty());
}

TEST_F(KlistTest, RemoveSleepsUntilTheHolderLetsGo)
{
	kernel::klist_iter iter;
	kernel::klist_iter_init(&list, &iter);
	ASSERT_EQ(kernel::klist_next(&iter), &items[0].node);
	ASSERT_EQ(kernel::klist_next(&iter), &items[1].node);

	bool walker_ran = false;
	// Runs inside klist_remove, when it calls schedule(), and plays the walker on another task.
	// Moving the iterator off node 1 releases the node and wakes the remover. schedule() clears
	// the hook before running it, so a second sleep would abort the test.
	host_double::on_schedule = [&] {
		// The node is dead but still linked while the remover sleeps.
		EXPECT_EQ(host_double::task_state, kernel::TASK_UNINTERRUPTIBLE);
		EXPECT_TRUE(kernel::klist_node_attached(&items[1].node));
		EXPECT_TRUE(puts.empty());
		EXPECT_EQ(kernel::klist_next(&iter), &items[2].node);
		walker_ran = true;
	};
	kernel::klist_remove(&items[1].node);

	EXPECT_TRUE(walker_ran);
	EXPECT_EQ(host_double::woken_tasks.size(), 1u);
	EXPECT_EQ(host_double::task_state, kernel::TASK_RUNNING);
	EXPECT_FALSE(kernel::klist_node_attached(&items[1].node));
	EXPECT_EQ(puts, std::vector<int>{1});
	EXPECT_EQ(linked(), (std::vector<int>{0, 2, 3}));
	kernel::klist_iter_exit(&iter);
	EXPECT_EQ(puts, std::vector<int>{1});	// exit only let go of node 2, still live
}

TEST_F(KlistTest, RemoveOfUnheldNodeReturnsAtOnce)
{
	// host_double::on_schedule is unset: a sleep here would abort the test.
	kernel::klist_remove(&items[2].node);
	EXPECT_EQ(puts, std::vector<int>{2});
	EXPECT_EQ(linked(), (std::vector<int>{0, 1, 3}));
	// The wake-up is recorded even though nobody slept: the remover's own delete released the node
	// and woke the remover itself.
	EXPECT_EQ(host_double::woken_tasks.size(), 1u);
}

TEST_F(KlistTest, WalkOverDeadNodesEndsAtOnce)
{
	kernel::klist_iter holder;
	// Pins node 3 alone, so of the four deletes below only the last leaves its node linked.
	kernel::klist_iter_init_node(&list, &holder, &items[3].node);
	for (auto &item : items)
		kernel::klist_del(&item.node);
	// The walk must skip the dead node 3 and finish, neither returning it nor looping on it.
	EXPECT_EQ(walk(), std::vector<int>{});
	EXPECT_EQ(linked(), std::vector<int>{3});
	kernel::klist_iter_exit(&holder);
	EXPECT_EQ(linked(), std::vector<int>{});
	// Nodes 0 to 2 are put as they are deleted, node 3 only when the holder exits.
	EXPECT_EQ(puts, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(KlistTest, StartingAtANodeWhoseCountReachedZeroStartsAtTheHead)
{
	kernel::klist_iter holder;
	kernel::klist_iter_init_node(&list, &holder, &items[2].node);
	ASSERT_EQ(holder.i_cur, &items[2].node);
	// A walk anchored at a live node continues after it: the first step gives node 3, not node 2
	// again.
	EXPECT_EQ(kernel::klist_next(&holder), &items[3].node);
	kernel::klist_iter_exit(&holder);

	// A released node has count zero: it cannot anchor a walk.
	owned gone{7, {}};
	kernel::klist_add_tail(&gone.node, &list);
	kernel::klist_del(&gone.node);
	kernel::klist_iter iter;
	kernel::klist_iter_init_node(&list, &iter, &gone.node);
	// The iterator takes no hold on the released node and has no current one, so the next step
	// begins at the head with node 0.
	EXPECT_EQ(iter.i_cur, nullptr);
	EXPECT_EQ(kernel::klist_next(&iter), &items[0].node);
	kernel::klist_iter_exit(&iter);
	EXPECT_TRUE(host_double::warnings.empty());
}

TEST_F(KlistTest, DeletingTwiceWarnsAndKeepsTheWalkersReference)
{
	kernel::klist_iter iter;
	kernel::klist_iter_init(&list, &iter);
	ASSERT_EQ(kernel::klist_next(&iter), &items[0].node);
	kernel::klist_del(&items[0].node);
	// The only reference left belongs to the iterator. If the second delete dropped it too, node 0
	// would be released under the walker, so it must warn and change nothing.
	kernel::klist_del(&items[0].node);
	ASSERT_EQ(host_double::warnings.size(), 1u);
	EXPECT_EQ(host_double::warnings[0], "lib/klist");
	EXPECT_TRUE(kernel::klist_node_attached(&items[0].node));
	EXPECT_TRUE(puts.empty());
	EXPECT_EQ(kernel::klist_next(&iter), &items[1].node);
	// The single put comes from the iterator moving on, which shows that its reference survived
	// the second delete.
	EXPECT_EQ(puts, std::vector<int>{0});
	kernel::klist_iter_exit(&iter);

	kernel::klist_del(&items[0].node);	// released: left alone
	// The count includes the earlier warning: this delete adds one more, and no second put.
	EXPECT_EQ(host_double::warnings.size(), 2u);
	EXPECT_EQ(puts, std::vector<int>{0});
}

} // namespace
