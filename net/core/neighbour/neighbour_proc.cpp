// /proc for neighbour tables: the iteration the families' entry files are built on (entries,
// then proxy entries), and each table's statistics file under /proc/net/stat.
//
// An iteration holds bottom halves off from start to stop and reads the bucket array it
// saw at start; a growth meanwhile frees the old array only after a grace period.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/neighbour.h>

namespace kernel {

namespace {

neigh_seq_state *
state_of(seq_file *seq)
{
	return static_cast<neigh_seq_state *>(seq->private_data);
}

bool
entry_shown(neigh_seq_state *state, neighbour *n, s64 *pos)
{
	if ((state->flags & NEIGH_SEQ_SKIP_NOARP) && (n->state == NUD_NONE || (n->state & NUD_NOARP)))
		return false;
	return !state->neigh_sub_iter || state->neigh_sub_iter(state, n, pos);
}

// The first shown entry from n on (in its bucket, then the following buckets).
neighbour *
entry_from(neigh_seq_state *state, neighbour *n, s64 *pos)
{
	neigh_buckets *b = state->buckets;
	for (;;) {
		for (; n; n = rcu_dereference(n->next)) {
			if (entry_shown(state, n, pos))
				return n;
		}
		if (++state->bucket >= (1u << b->shift))
			return nullptr;
		n = rcu_dereference(b->heads[state->bucket]);
	}
}

proxy_neighbour *
proxy_from(neigh_seq_state *state, proxy_neighbour *pn) REQUIRES(bh_off)
{
	neigh_table *table = state->table;
	while (!pn) {
		if (++state->bucket >= PNEIGH_HASH_BUCKETS)
			return nullptr;
		pn = table->proxy_buckets[state->bucket];
	}
	return pn;
}

void *
first_proxy(neigh_seq_state *state) REQUIRES(bh_off)
{
	state->flags |= NEIGH_SEQ_IS_PNEIGH;
	state->bucket = 0;
	return proxy_from(state, state->table->proxy_buckets[0]);
}

void *
first_element(neigh_seq_state *state, s64 *pos) REQUIRES(bh_off)
{
	state->bucket = 0;
	void *v = entry_from(state, rcu_dereference(state->buckets->heads[0]), pos);
	if (!v && !(state->flags & NEIGH_SEQ_NEIGH_ONLY))
		v = first_proxy(state);
	return v;
}

void *
next_element(neigh_seq_state *state, void *v, s64 *pos) REQUIRES(bh_off)
{
	if (!(state->flags & NEIGH_SEQ_IS_PNEIGH)) {
		auto *n = entry_from(state, rcu_dereference(static_cast<neighbour *>(v)->next), pos);
		if (n || (state->flags & NEIGH_SEQ_NEIGH_ONLY))
			return n;
		return first_proxy(state);
	}
	return proxy_from(state, static_cast<proxy_neighbour *>(v)->next);
}

// ---- The statistics file ----

int
stat_show(seq_file *seq, void *v)
{
	const neigh_table *table = static_cast<const neigh_table *>(seq->private_data);
	if (v == NEIGH_SEQ_START_TOKEN) {
		seq_printf(seq, "entries  allocs destroys hash_grows  lookups hits  res_failed  "
				"rcv_probes_mcast rcv_probes_ucast  periodic_gc_runs forced_gc_runs "
				"unresolved_discards\n");
		return 0;
	}
	const neigh_stats *s = static_cast<const neigh_stats *>(v);
	seq_printf(seq,
		   "%08x  %08lx %08lx %08lx  %08lx %08lx  %08lx  %08lx %08lx  %08lx %08lx %08lx\n",
		   static_cast<unsigned>(atomic_read(&table->entries)),
		   static_cast<unsigned long>(s->allocs), static_cast<unsigned long>(s->destroys),
		   static_cast<unsigned long>(s->hash_grows), static_cast<unsigned long>(s->lookups),
		   static_cast<unsigned long>(s->hits), static_cast<unsigned long>(s->res_failed),
		   static_cast<unsigned long>(s->rcv_probes_mcast),
		   static_cast<unsigned long>(s->rcv_probes_ucast),
		   static_cast<unsigned long>(s->periodic_gc_runs),
		   static_cast<unsigned long>(s->forced_gc_runs),
		   static_cast<unsigned long>(s->unresolved_discards));
	return 0;
}

// Position 0 is the header, position 1 the only processor's counters.
void *
stat_at(seq_file *seq, s64 pos)
{
	if (pos == 0)
		return NEIGH_SEQ_START_TOKEN;
	if (pos == 1)
		return &static_cast<neigh_table *>(seq->private_data)->stats;
	return nullptr;
}

void *
stat_start(seq_file *seq, s64 *pos)
{
	return stat_at(seq, *pos);
}

void *
stat_next(seq_file *seq, void *, s64 *pos)
{
	return stat_at(seq, ++*pos);
}

void
stat_stop(seq_file *, void *)
{
}

const seq_operations neigh_stat_seq_ops = {
	.start = stat_start,
	.stop = stat_stop,
	.next = stat_next,
	.show = stat_show,
};

int
stat_open(inode *node, file *f)
{
	if (const int err = seq_open(f, &neigh_stat_seq_ops); err < 0)
		return err;
	static_cast<seq_file *>(f->private_data)->private_data = PDE_DATA(node);
	return 0;
}

const file_operations neigh_stat_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = stat_open,
	.release = seq_release,
};

} // namespace

void *
neigh_seq_start(seq_file *seq, s64 *pos, neigh_table *table, unsigned flags) ACQUIRE(bh_off)
{
	neigh_seq_state *state = state_of(seq);
	state->table = table;
	state->flags = flags & ~NEIGH_SEQ_IS_PNEIGH;
	local_bh_disable();
	rcu_read_lock_bh();
	state->buckets = rcu_dereference(table->buckets);
	if (*pos == 0)
		return NEIGH_SEQ_START_TOKEN;
	s64 left = *pos - 1;
	void *v = first_element(state, nullptr);
	while (v && left--)
		v = next_element(state, v, nullptr);
	return v;
}

void *
neigh_seq_next(seq_file *seq, void *v, s64 *pos) REQUIRES(bh_off)
{
	neigh_seq_state *state = state_of(seq);
	++*pos;
	if (v == NEIGH_SEQ_START_TOKEN)
		return first_element(state, nullptr);
	return next_element(state, v, nullptr);
}

void
neigh_seq_stop(seq_file *, void *) RELEASE(bh_off)
{
	rcu_read_unlock_bh();
	local_bh_enable();
}

int
neigh_stat_file_create(neigh_table *table)
{
	table->stat_file = proc_create_data(table->name, 0444, proc_net_initial.proc_net_stat,
					    &neigh_stat_fops, table);
	return table->stat_file ? 0 : -ENOMEM;
}

void
neigh_stat_file_remove(neigh_table *table)
{
	proc_remove(table->stat_file);
	table->stat_file = nullptr;
}

} // namespace kernel
