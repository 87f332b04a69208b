// Collection of neighbour entries nobody uses: the periodic work (which also redraws the
// reachable times), the forced collection creation runs under pressure, and the flush of a
// device's entries when it goes down or changes its address.
//
// Every pass runs with the table locked (bottom halves held off); the periodic one lets
// the scheduler in between buckets, so a large table does not hold softirqs off for long.
#include <kernel/irq/bottom_half.h>
#include <kernel/container_of.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/jiffies.h>

namespace kernel {

namespace {

constexpr unsigned long reach_redraw_interval = 30000;	// 300 s

void
redraw_reachable_times(neigh_table *table)
{
	for (neigh_parms *p = &table->default_parms; p; p = p->next)
		p->reachable_time = neigh_rand_reach_time(p->base_reachable_time);
}

// Whether the periodic pass may drop n: only the table holds it, and it failed or has
// not been used for gc_stale_time.
bool
periodic_may_drop(neighbour *n, unsigned long now)
{
	if (n->state & (NUD_PERMANENT | NUD_IN_TIMER))
		return false;
	if (time_before(n->used, n->confirmed))
		n->used = n->confirmed;
	return atomic_read(&n->refs) == 1 &&
	       (n->state == NUD_FAILED ||
		time_after(now, n->used + static_cast<unsigned long>(n->parms->gc_stale_time)));
}

void
collect_bucket_locked(neigh_table *table, unsigned i) REQUIRES(bh_off)
{
	const unsigned long now = jiffies;
	neighbour **link = &table->buckets->heads[i];
	while (neighbour *n = *link) {
		if (!periodic_may_drop(n, now)) {
			link = &n->next;
			continue;
		}
		*link = n->next;
		neigh_mark_unlinked(table, n);
		neigh_unlinked_release(n);
	}
}

int
forced_may_drop(neighbour *n)
{
	return atomic_read(&n->refs) == 1 && !(n->state & NUD_PERMANENT);
}

// Unlinks the entries of dev (all for null); a holder besides the table keeps a dead entry
// that drops what it is given.
void
neigh_flush_device_locked(neigh_table *table, const net_device *dev) REQUIRES(bh_off)
{
	neigh_buckets *b = table->buckets;
	for (unsigned i = 0; i < (1u << b->shift); i++) {
		neighbour **link = &b->heads[i];
		while (neighbour *n = *link) {
			if (dev && n->dev != dev) {
				link = &n->next;
				continue;
			}
			*link = n->next;
			neigh_disarm_timer(n);
			neigh_mark_unlinked(table, n);
			if (atomic_read(&n->refs) != 1) {
				neigh_purge_pending(n);
				n->output = neigh_discard_output;
				n->state = (n->state & NUD_VALID) ? NUD_NOARP : NUD_NONE;
			}
			neigh_unlinked_release(n);
		}
	}
}

} // namespace

void
neigh_periodic_collect(work_struct *work)
{
	auto *dwork = container_of(work, delayed_work, work);
	neigh_table *table = container_of(dwork, neigh_table, periodic_gc_work);
	table->stats.periodic_gc_runs++;
	local_bh_disable();
	if (time_after(jiffies, table->last_reach_draw + reach_redraw_interval)) {
		table->last_reach_draw = jiffies;
		redraw_reachable_times(table);
	}
	if (atomic_read(&table->entries) >= table->gc_thresh1) {
		for (unsigned i = 0; i < (1u << table->buckets->shift); i++) {
			collect_bucket_locked(table, i);
			local_bh_enable();
			_cond_resched();
			local_bh_disable();
		}
	}
	queue_delayed_work(system_power_efficient_wq, &table->periodic_gc_work,
			   static_cast<unsigned long>(table->default_parms.base_reachable_time / 2));
	local_bh_enable();
}

// Entries only the table holds die with their release, so the count says whether any went.
bool
neigh_forced_collect(neigh_table *table)
{
	table->stats.forced_gc_runs++;
	local_bh_disable();
	const int before = atomic_read(&table->entries);
	__neigh_for_each_release(table, forced_may_drop);
	table->last_forced_gc = jiffies;
	const bool released = atomic_read(&table->entries) != before;
	local_bh_enable();
	return released;
}

void
neigh_changeaddr(neigh_table *table, net_device *dev)
{
	local_bh_disable();
	neigh_flush_device_locked(table, dev);
	local_bh_enable();
}

int
neigh_ifdown(neigh_table *table, net_device *dev)
{
	local_bh_disable();
	neigh_flush_device_locked(table, dev);
	pneigh_ifdown_locked(table, dev);
	local_bh_enable();
	del_timer(&table->proxy_delay_timer);
	neigh_proxy_purge(table);
	return 0;
}

} // namespace kernel
