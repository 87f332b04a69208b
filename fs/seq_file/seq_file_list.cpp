// Start and next for iterators over the kernel's lists: the position is the element's
// place in the list, and the "_head" forms give position 0 to a header line.
#include <kernel/fs/seq_file.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/percpu/percpu.h>

namespace kernel {

list_link *
seq_list_start(list_link *head, s64 pos)
{
	for (list_link *lh = head->next; lh != head; lh = lh->next)
		if (pos-- == 0)
			return lh;
	return nullptr;
}

list_link *
seq_list_start_head(list_link *head, s64 pos)
{
	if (!pos)
		return head;
	return seq_list_start(head, pos - 1);
}

list_link *
seq_list_next(void *v, list_link *head, s64 *ppos)
{
	list_link *lh = static_cast<list_link *>(v)->next;
	++*ppos;
	return lh == head ? nullptr : lh;
}

hlist_node *
seq_hlist_start(hlist_head *head, s64 pos)
{
	for (hlist_node *node = head->first; node; node = node->next)
		if (pos-- == 0)
			return node;
	return nullptr;
}

hlist_node *
seq_hlist_start_head(hlist_head *head, s64 pos)
{
	if (!pos)
		return static_cast<hlist_node *>(SEQ_START_TOKEN);
	return seq_hlist_start(head, pos - 1);
}

hlist_node *
seq_hlist_next(void *v, hlist_head *head, s64 *ppos)
{
	++*ppos;
	if (v == SEQ_START_TOKEN)
		return head->first;
	return static_cast<hlist_node *>(v)->next;
}

// The read-side forms: the caller's start holds the RCU read side until stop.
hlist_node *
seq_hlist_start_rcu(hlist_head *head, s64 pos)
{
	for (hlist_node *node = rcu_dereference(head->first); node;
	     node = rcu_dereference(node->next))
		if (pos-- == 0)
			return node;
	return nullptr;
}

hlist_node *
seq_hlist_start_head_rcu(hlist_head *head, s64 pos)
{
	if (!pos)
		return static_cast<hlist_node *>(SEQ_START_TOKEN);
	return seq_hlist_start_rcu(head, pos - 1);
}

hlist_node *
seq_hlist_next_rcu(void *v, hlist_head *head, s64 *ppos)
{
	++*ppos;
	if (v == SEQ_START_TOKEN)
		return rcu_dereference(head->first);
	return rcu_dereference(static_cast<hlist_node *>(v)->next);
}

// One list per possible processor, walked in processor order; *cpu follows the list of
// the element handed out.
hlist_node *
seq_hlist_start_percpu(hlist_head *head, int *cpu, s64 pos)
{
	for (*cpu = 0; unsigned(*cpu) < NR_CPUS; ++*cpu)
		for (hlist_node *node = per_cpu_ptr(head, unsigned(*cpu))->first; node;
		     node = node->next)
			if (pos-- == 0)
				return node;
	return nullptr;
}

hlist_node *
seq_hlist_next_percpu(void *v, hlist_head *head, int *cpu, s64 *pos)
{
	auto *node = static_cast<hlist_node *>(v);
	++*pos;
	if (node->next)
		return node->next;
	for (++*cpu; unsigned(*cpu) < NR_CPUS; ++*cpu) {
		hlist_head *bucket = per_cpu_ptr(head, unsigned(*cpu));
		if (bucket->first)
			return bucket->first;
	}
	return nullptr;
}

} // namespace kernel
