// Work pools: the two pools of processor 0 (nice 0 and nice -20), which live for ever, and
// the unbound pools, one per distinct set of attributes, shared by the unbound queues through
// a hash and reference-counted under wq_pool_mutex. Pools get ids from one integer map; an
// idle item's data word names the pool it last ran on by that id.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <lib/hash.h>
#include <lib/string.h>

#include "workqueue_internal.h"

namespace kernel {

// Builds, shares and tears down the pools that run work items, and turns an item's data word back
// into its pool. unbound_pwq_alloc takes a reference on a pool with matching attributes, or has
// one built with its first worker, and ties it to a queue through a new pool_workqueue. When the
// last pool reference goes, unbound_pool_put hides the pool from lookups, waits for its workers to
// leave and frees it after an RCU grace period. Id map and hash chains are set up on first use.
work_pool cpu_worker_pools[NR_STD_WORKER_POOLS];

namespace {

idr worker_pool_idr;
list_link unbound_pool_hash[UNBOUND_POOL_HASH_SIZE];
bool pool_maps_ready;

void
pool_maps_init()
{
	if (pool_maps_ready)
		return;
	idr_init(&worker_pool_idr);
	for (list_link &bucket : unbound_pool_hash)
		list_init(&bucket);
	pool_maps_ready = true;
}

u32
pool_attrs_hash(const pool_attrs *attrs)
{
	// The hash of nice seeds the hash of cpumask, so both decide the bucket. no_numa is left out
	// here and in pool_attrs_equal, so attributes differing only in it share a pool.
	u32 hash = hash_lookup3_words(reinterpret_cast<const u32 *>(&attrs->nice), 1, 0);
	return hash_lookup3_words(&attrs->cpumask, 1, hash);
}

bool
pool_attrs_equal(const pool_attrs *a, const pool_attrs *b)
{
	return a->nice == b->nice && a->cpumask == b->cpumask;
}

void
pool_free_rcu(rcu_head *rcu)
{
	work_pool *pool = container_of(rcu, work_pool, rcu);
	ida_destroy(&pool->worker_ida);
	pool_attrs_free(pool->attrs);
	kfree(pool);
}

void
pwq_free_rcu(rcu_head *rcu)
{
	kmem_cache_free(pwq_cache, container_of(rcu, pool_workqueue, rcu));
}

} // namespace

pool_attrs *
pool_attrs_alloc()
{
	auto *attrs = static_cast<pool_attrs *>(kzalloc(sizeof(pool_attrs), GFP_KERNEL));
	if (attrs)
		attrs->cpumask = 1;	// every possible processor: only 0
	return attrs;
}

void
pool_attrs_free(pool_attrs *attrs)
{
	kfree(attrs);
}

int
pool_init(work_pool *pool)
{
	pool_maps_init();
	pool->id = -1;
	pool->cpu = -1;
	pool->node = -1;
	// ORed in, so the caller supplies zeroed memory. The flag makes worker_attach_to_pool mark
	// workers WORKER_UNBOUND, which keeps them out of nr_running.
	pool->flags |= POOL_DISASSOCIATED;
	list_init(&pool->worklist);
	list_init(&pool->idle_list);
	for (list_link &bucket : pool->busy_hash)
		list_init(&bucket);
	setup_timer(&pool->idle_timer, pool_idle_timeout, reinterpret_cast<unsigned long>(pool),
		TIMER_DEFERRABLE);
	setup_timer(&pool->mayday_timer, pool_rescue_timeout, reinterpret_cast<unsigned long>(pool));
	mutex_init(&pool->manager_arb);
	mutex_init(&pool->attach_mutex);
	list_init(&pool->workers);
	pool->detach_completion = nullptr;
	ida_init(&pool->worker_ida);
	list_init(&pool->hash_node);
	pool->refcnt = 1;
	atomic_set(&pool->nr_running, 0);
	pool->attrs = pool_attrs_alloc();
	return pool->attrs ? 0 : -ENOMEM;
}

// Gives pool an id; wq_pool_mutex held.
int
pool_assign_id(work_pool *pool)
{
	pool_maps_init();
	int id = idr_alloc(&worker_pool_idr, pool, 0, WQ_POOL_ID_LIMIT, GFP_KERNEL);
	if (id < 0)
		return id;
	pool->id = id;
	return 0;
}

int
get_work_pool_id(work_struct *work)
{
	// The word holds either a pool_workqueue pointer with flags in its low bits or a pool id above
	// WORK_OFFQ_POOL_SHIFT; WORK_STRUCT_PWQ tells which.
	unsigned long data = work->data;
	if (data & WORK_STRUCT_PWQ)
		return reinterpret_cast<pool_workqueue *>(data & WORK_STRUCT_PWQ_MASK)->pool->id;
	return static_cast<int>(data >> WORK_OFFQ_POOL_SHIFT);
}

pool_workqueue *
get_work_pwq(work_struct *work)
{
	unsigned long data = work->data;
	if (!(data & WORK_STRUCT_PWQ))
		return nullptr;
	return reinterpret_cast<pool_workqueue *>(data & WORK_STRUCT_PWQ_MASK);
}

work_pool *
work_get_pool(work_struct *work)
{
	if (pool_workqueue *pwq = get_work_pwq(work))
		return pwq->pool;
	unsigned long id = work->data >> WORK_OFFQ_POOL_SHIFT;
	if (id == WORK_OFFQ_POOL_NONE || !pool_maps_ready)
		return nullptr;
	return static_cast<work_pool *>(idr_lookup(&worker_pool_idr, static_cast<int>(id)));
}

void
pwq_init(pool_workqueue *pwq, workqueue_struct *wq, work_pool *pool)
{
	memset(pwq, 0, sizeof(*pwq));
	pwq->pool = pool;
	pwq->wq = wq;
	// -1 matches no colour. With the 0 left by memset, pwq_dec_in_flight would take the last item
	// of colour 0 for the end of a flush.
	pwq->flush_color = -1;
	pwq->refcnt = 1;
	list_init(&pwq->delayed_works);
	list_init(&pwq->pwqs_node);
	list_init(&pwq->mayday_node);
	INIT_WORK(&pwq->unbound_release_work, pwq_unbound_release);
}

namespace {

work_pool *
unbound_pool_get(const pool_attrs *attrs)
{
	list_link *bucket = &unbound_pool_hash[pool_attrs_hash(attrs) % UNBOUND_POOL_HASH_SIZE];
	work_pool *pool;
	list_for_each_entry(pool, bucket, hash_node) {
		if (pool_attrs_equal(pool->attrs, attrs)) {
			pool->refcnt++;
			return pool;
		}
	}
	pool = static_cast<work_pool *>(kzalloc(sizeof(work_pool), GFP_KERNEL));
	if (!pool)
		return nullptr;
	if (pool_init(pool) < 0) {
		pool_attrs_free(pool->attrs);
		kfree(pool);
		return nullptr;
	}
	pool->attrs->nice = attrs->nice;
	pool->attrs->cpumask = attrs->cpumask;
	pool->attrs->no_numa = false;
	// The id comes first because worker_create puts it in the thread name: worker 1 of pool 4 is
	// kworker/u4:1. Hashing waits until both steps succeed, so a failure has no chain to undo.
	if (pool_assign_id(pool) < 0 || !worker_create(pool)) {
		if (pool->id >= 0)
			idr_remove(&worker_pool_idr, pool->id);
		pool_attrs_free(pool->attrs);
		ida_destroy(&pool->worker_ida);
		kfree(pool);
		return nullptr;
	}
	list_add(&pool->hash_node, bucket);
	return pool;
}

} // namespace

pool_workqueue *
unbound_pwq_alloc(workqueue_struct *wq, const pool_attrs *attrs)
{
	work_pool *pool = unbound_pool_get(attrs);
	if (!pool)
		return nullptr;
	auto *pwq = static_cast<pool_workqueue *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL));
	if (!pwq) {
		unbound_pool_put(pool);
		return nullptr;
	}
	// The flags share the data word with this pointer, so its low eight bits must be zero: an
	// address ending in 0x200 passes, one ending in 0x240 warns.
	WQ_WARN_ONCE(reinterpret_cast<uintptr_t>(pwq) & 0xff);
	pwq_init(pwq, wq, pool);
	return pwq;
}

void
unbound_pool_put(work_pool *pool)
{
	if (--pool->refcnt)
		return;
	if (WQ_WARN_ONCE(pool->cpu >= 0) || WQ_WARN_ONCE(!list_empty(&pool->worklist)))
		return;
	if (pool->id >= 0)
		idr_remove(&worker_pool_idr, pool->id);
	list_del_init(&pool->hash_node);

	// Idle workers go at once; the busy ones finish first and detach on their way out.
	mutex_lock(&pool->manager_arb);
	{
		irq_guard guard;
		while (!list_empty(&pool->idle_list))
			worker_destroy(list_first_entry(&pool->idle_list, worker, entry));
		WQ_WARN_ONCE(pool->nr_workers || pool->nr_idle);
	}
	completion detached;
	init_completion(&detached);
	// worker_detach_from_pool reads detach_completion under this mutex. Without it the last worker
	// could leave between the test and the store, and the wait would never end. It is released
	// before waiting because leaving workers need it.
	mutex_lock(&pool->attach_mutex);
	bool wait = !list_empty(&pool->workers);
	if (wait)
		pool->detach_completion = &detached;
	mutex_unlock(&pool->attach_mutex);
	if (wait)
		wait_for_completion(&detached);
	mutex_unlock(&pool->manager_arb);

	// Timers go after the workers, which can still arm them until they have left.
	del_timer(&pool->idle_timer);
	del_timer(&pool->mayday_timer);
	call_rcu(&pool->rcu, pool_free_rcu);
}

void
unbound_pwq_free(pool_workqueue *pwq)
{
	// Drops the pool reference taken by unbound_pwq_alloc and may sleep; pwq_free_after_grace
	// leaves that reference alone.
	unbound_pool_put(pwq->pool);
	kmem_cache_free(pwq_cache, pwq);
}

void
pwq_free_after_grace(pool_workqueue *pwq)
{
	call_rcu(&pwq->rcu, pwq_free_rcu);
}

} // namespace kernel
