// The shrinker registry and shrink_slab: every registered cache is asked to give back a
// share of its objects in proportion to the share of the LRU pages that reclaim scanned,
// scaled by how costly its objects are to re-create. Work a shrinker could not do in one
// call is carried over in its deferred count.
//
// Lock: the registry is under a read-write semaphore; reclaim only tries it for reading and
// skips shrinking while it is busy, so registration never waits for a reclaim run.
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/reclaim/shrinker.h>
#include <kernel/mm/reclaim/vmscan.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <lib/div64.h>

namespace kernel {

namespace {

constexpr long SHRINK_BATCH = 128;

rw_semaphore shrinker_rwsem = RWSEM_INITIALIZER(shrinker_rwsem);
list_link shrinker_list = {&shrinker_list, &shrinker_list};

long
deferred_take(shrinker *s, int nid)
{
	return __atomic_exchange_n(&s->nr_deferred[nid], 0, __ATOMIC_SEQ_CST);
}

void
deferred_give_back(shrinker *s, int nid, long total)
{
	if (total > 0)
		__atomic_add_fetch(&s->nr_deferred[nid], total, __ATOMIC_SEQ_CST);
}

long
smaller(long a, long b)
{
	return a < b ? a : b;
}

unsigned long
shrinker_run_one(shrink_control *sc, shrinker *s, unsigned long nr_scanned,
		 unsigned long lru_pages)
{
	const long freeable = s->count_objects(s, sc);
	if (freeable <= 0)
		return 0;
	const long batch = s->batch ? s->batch : SHRINK_BATCH;
	long nr = deferred_take(s, sc->nid);
	const u64 scaled = u64(4 * nr_scanned / unsigned(s->seeks)) * u64(freeable);
	const long delta = long(div_u64(scaled, u32(lru_pages + 1)));
	long total = nr + delta;
	if (total < 0) {
		printk(KERN_ERR "shrink_slab: %pF negative objects to delete nr=%ld\n",
		       reinterpret_cast<void *>(s->scan_objects), total);
		total = freeable;
	}
	// Without much pressure, deferred work alone must not empty the cache at once.
	if (delta < freeable / 4)
		total = smaller(total, freeable / 2);
	total = smaller(total, 2 * freeable);
	unsigned long freed = 0;
	while (total >= batch || total >= freeable) {
		const long count = smaller(batch, total);
		sc->nr_to_scan = static_cast<unsigned long>(count);
		const long ret = s->scan_objects(s, sc);
		if (ret == SHRINK_STOP)
			break;
		freed += static_cast<unsigned long>(ret);
		total -= count;
		_cond_resched();
	}
	deferred_give_back(s, sc->nid, total);
	return freed;
}

} // namespace

int
register_shrinker(shrinker *s)
{
	s->flags &= ~SHRINKER_NUMA_AWARE;	// one node
	s->nr_deferred = static_cast<long *>(kzalloc(sizeof(long), GFP_KERNEL));
	if (!s->nr_deferred)
		return -ENOMEM;
	rwsem_write_guard guard(&shrinker_rwsem);
	list_add_tail(&s->list, &shrinker_list);
	return 0;
}

void
unregister_shrinker(shrinker *s)
{
	// One whose registration failed was never on the list.
	if (!s->nr_deferred)
		return;
	{
		rwsem_write_guard guard(&shrinker_rwsem);
		list_del(&s->list);
	}
	kfree(s->nr_deferred);
	s->nr_deferred = nullptr;
}

unsigned long
shrink_slab(shrink_control *sc, unsigned long nr_scanned, unsigned long lru_pages)
{
	if (!nr_scanned)
		nr_scanned = SWAP_CLUSTER_PAGES;
	if (!down_read_trylock(&shrinker_rwsem))
		return 1;	// as if progress was made: a registration is in flight
	unsigned long freed = 0;
	sc->nid = 0;
	for (list_link *l = shrinker_list.next; l != &shrinker_list; l = l->next)
		freed += shrinker_run_one(sc, container_of(l, shrinker, list), nr_scanned, lru_pages);
	up_read(&shrinker_rwsem);
	_cond_resched();
	return freed;
}

} // namespace kernel
