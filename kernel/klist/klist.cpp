// klist: adding nodes, the reference drop that unlinks a dead node when its last holder lets
// go, the walk, and the removal waiters that klist_remove sleeps on until its node is gone.
// Lock order: the list's lock, then the waiters' lock; both are stateless on this
// uniprocessor build, so the code marks where they are held in comments only.
#include <kernel/klist.h>

#include <kernel/sched/sched_sleep.h>
#include <lib/env.h>

namespace kernel {

namespace {

constexpr uintptr_t KNODE_DEAD = 1;
constexpr const char *klist_source = "lib/klist";

// A task sleeping in klist_remove until its node is released.
struct klist_waiter {
	list_link list;
	klist_node *node;
	task_struct *process;
	int woken;
};

// Guarded by the waiters' lock.
list_link klist_remove_waiters = {&klist_remove_waiters, &klist_remove_waiters};

klist *
knode_klist(const klist_node *node)
{
	return reinterpret_cast<klist *>(node->n_klist & ~KNODE_DEAD);
}

bool
knode_dead(const klist_node *node)
{
	return node->n_klist & KNODE_DEAD;
}

void
knode_set_klist(klist_node *node, klist *list)
{
	node->n_klist = reinterpret_cast<uintptr_t>(list);
	// A list pointer with the dead mark would make a new node look removed.
	if (knode_dead(node))
		warn_slowpath_null(klist_source, __LINE__);
}

void
knode_kill(klist_node *node)
{
	// A second kill means the list's reference was dropped twice.
	if (knode_dead(node))
		warn_slowpath_null(klist_source, __LINE__);
	node->n_klist |= KNODE_DEAD;
}

klist_node *
to_klist_node(list_link *link)
{
	return container_of(link, klist_node, n_node);
}

void
klist_node_init(klist *list, klist_node *node)
{
	list_init(&node->n_node);
	kref_init(&node->n_ref);
	knode_set_klist(node, list);
	if (list->get)
		list->get(node);
}

void
wake_removal_waiters(klist_node *node)
{
	// Under the waiters' lock.
	list_link *pos;
	list_link *tmp;
	list_for_each_safe(pos, tmp, &klist_remove_waiters) {
		auto *waiter = container_of(pos, klist_waiter, list);
		if (waiter->node != node)
			continue;
		list_del(&waiter->list);
		waiter->woken = 1;
		smp_mb();
		wake_up_process(waiter->process);
	}
}

// The release of a node whose last reference went: unlink, wake the removers, forget the
// list. Runs under the list's lock, from kref_sub.
void
klist_release(kref *ref)
{
	klist_node *node = container_of(ref, klist_node, n_ref);

	// Only a dead node may lose its last reference; release it anyway, it is unreachable.
	if (!knode_dead(node))
		warn_slowpath_null(klist_source, __LINE__);
	list_del(&node->n_node);
	wake_removal_waiters(node);
	node->n_klist = 0;
}

// Drops one reference, optionally killing the node first, under the list's lock; returns
// whether that released the node. The caller calls put after the lock.
bool
klist_dec_and_del_locked(klist_node *node, bool kill)
{
	if (kill)
		knode_kill(node);
	return kref_put(&node->n_ref, klist_release);
}

void
klist_put(klist_node *node, bool kill)
{
	klist *list = knode_klist(node);
	void (*put)(klist_node *) = list->put;

	// Under the list's lock.
	bool released = klist_dec_and_del_locked(node, kill);
	// After it.
	if (released && put)
		put(node);
}

// The live node whose link follows position, or null at the end of the list.
klist_node *
next_live_node(klist *list, list_link *position)
{
	for (list_link *link = position->next; link != &list->k_list; link = link->next) {
		klist_node *node = to_klist_node(link);
		if (!knode_dead(node))
			return node;
	}
	return nullptr;
}

} // namespace

void
klist_init(klist *list, void (*get)(klist_node *), void (*put)(klist_node *))
{
	list_init(&list->k_list);
	list->get = get;
	list->put = put;
}

void
klist_add_head(klist_node *node, klist *list)
{
	klist_node_init(list, node);
	list_add(&node->n_node, &list->k_list);
}

void
klist_add_tail(klist_node *node, klist *list)
{
	klist_node_init(list, node);
	list_add_tail(&node->n_node, &list->k_list);
}

void
klist_add_behind(klist_node *node, klist_node *pos)
{
	klist *list = knode_klist(pos);

	klist_node_init(list, node);
	list_add(&node->n_node, &pos->n_node);
}

void
klist_add_before(klist_node *node, klist_node *pos)
{
	klist *list = knode_klist(pos);

	klist_node_init(list, node);
	list_add_tail(&node->n_node, &pos->n_node);
}

void
klist_del(klist_node *node)
{
	// Deleted twice: the list's reference is already gone, and dropping another would take
	// a walker's (or touch a released node). Leave the node alone.
	if (!node->n_klist || knode_dead(node)) {
		warn_slowpath_null(klist_source, __LINE__);
		return;
	}
	klist_put(node, true);
}

void
klist_remove(klist_node *node)
{
	klist_waiter waiter = {{nullptr, nullptr}, node, get_current(), 0};

	// Under the waiters' lock.
	list_add(&waiter.list, &klist_remove_waiters);

	klist_del(node);

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (__atomic_load_n(&waiter.woken, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	set_current_state(TASK_RUNNING);
}

bool
klist_node_attached(const klist_node *node)
{
	return node->n_klist != 0;
}

void
klist_iter_init_node(klist *list, klist_iter *iter, klist_node *node)
{
	iter->i_klist = list;
	iter->i_cur = nullptr;
	if (node && kref_get_unless_zero(&node->n_ref))
		iter->i_cur = node;
}

void
klist_iter_init(klist *list, klist_iter *iter)
{
	klist_iter_init_node(list, iter, nullptr);
}

void
klist_iter_exit(klist_iter *iter)
{
	if (iter->i_cur) {
		klist_put(iter->i_cur, false);
		iter->i_cur = nullptr;
	}
}

klist_node *
klist_next(klist_iter *iter)
{
	klist *list = iter->i_klist;
	klist_node *last = iter->i_cur;
	void (*put)(klist_node *) = list->put;
	bool released = false;

	// Under the list's lock. The successor is found before the reference on last is
	// dropped: the drop may unlink last.
	klist_node *next = next_live_node(list, last ? &last->n_node : &list->k_list);
	if (last)
		released = klist_dec_and_del_locked(last, false);
	if (next)
		kref_get(&next->n_ref);
	iter->i_cur = next;
	// After it.
	if (released && put)
		put(last);
	return next;
}

} // namespace kernel
