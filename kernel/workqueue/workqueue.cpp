// Work queues as objects: creating one (its pool_workqueues, its rescuer), changing its
// maximum and, for unbound queues, its attributes, destroying it, and the seven system queues
// made at start-up. A queue created with WQ_SYSFS is also a device of the "workqueue" bus
// (workqueue_sysfs.cpp).
//
// Locks: wq_pool_mutex guards the list of queues and the unbound pools; a queue's mutex its
// pool_workqueue list, maximum and attributes; pool state is changed with interrupts off.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>
#include <uapi/sched_attr.h>

#include "workqueue_internal.h"

namespace kernel {

// Builds, retunes and tears down work queues around reference-counted pool_workqueues. Creation
// zeroes a queue, links its pool_workqueue, starts a rescuer if asked, and only then puts the
// queue on the global list and into sysfs. A per-CPU queue borrows one of the fixed processor
// pools, while an unbound queue gets its pool through workqueue_apply_attrs, which also serves
// later changes. Destruction undoes this in reverse after a drain. An unbound queue is freed only
// when its last pool_workqueue is released. workqueue_init_early has to run first, because
// allocation returns null until pwq_cache exists.
workqueue_struct *system_wq;
workqueue_struct *system_highpri_wq;
workqueue_struct *system_long_wq;
workqueue_struct *system_unbound_wq;
workqueue_struct *system_freezable_wq;
workqueue_struct *system_power_efficient_wq;
workqueue_struct *system_freezable_power_efficient_wq;

mutex wq_pool_mutex = MUTEX_INITIALIZER(wq_pool_mutex);
list_link workqueues = {&workqueues, &workqueues};
kmem_cache *pwq_cache;

namespace {

// Indexed like cpu_worker_pools: 0 is the normal pool, 1 the high-priority one.
constexpr int STD_NICE[NR_STD_WORKER_POOLS] = {0, HIGHPRI_NICE_LEVEL};

bool wq_power_efficient;
bool wq_disable_numa;	// accepted; there is one node
pool_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS];
pool_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS];

void
wq_warn(int line)
{
	warn_slowpath_null("kernel/workqueue", line);
}

} // namespace

// Mode 0444 makes the parameter read-only in sysfs. It is consulted only when a queue is created,
// so existing queues keep their kind.
kernel_param_register(workqueue_power_efficient, "workqueue.power_efficient", &param_ops_bool, 0444,
	&wq_power_efficient);
kernel_param_register(workqueue_disable_numa, "workqueue.disable_numa", &param_ops_bool, 0444,
	&wq_disable_numa);

void
wq_warn_once(bool &done, int line)
{
	if (done)
		return;
	done = true;
	wq_warn(line);
}

// Zero and negative values become 1. Creation replaces 0 with WQ_DFL_ACTIVE before calling this,
// so 0 means "default" there but 1 in workqueue_set_max_active.
int
max_active_clamp(int max_active, const char *name)
{
	if (max_active < 1 || max_active > WQ_MAX_ACTIVE) {
		printk(KERN_WARNING "workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, WQ_MAX_ACTIVE);
		return max_active < 1 ? 1 : WQ_MAX_ACTIVE;
	}
	return max_active;
}

// Copies the queue's saved maximum to one pool_workqueue and starts delayed items that now fit.
// Raising it from 1 to 3 with one active and five delayed items activates two and leaves three
// waiting. Lowering it stops nothing: the loop just does not run while nr_active is at or above
// the new maximum.
void
pwq_sync_max_active(pool_workqueue *pwq)
{
	workqueue_struct *wq = pwq->wq;
	// Without freezing, only a changed maximum needs the walk.
	if (!(wq->flags & WQ_FREEZABLE) && pwq->max_active == wq->saved_max_active)
		return;
	irq_guard guard;
	pwq->max_active = wq->saved_max_active;
	while (!list_empty(&pwq->delayed_works) && pwq->nr_active < pwq->max_active)
		pwq_activate_delayed(list_first_entry(&pwq->delayed_works, work_struct, entry));
	wake_up_worker(pwq->pool);
}

// The caller holds wq->mutex. A node already on a list is left alone, so linking twice is
// harmless. The current work colour is copied before the entry joins wq->pwqs, so it starts in
// step with the queue's flush colours.
void
pwq_link(pool_workqueue *pwq)
{
	workqueue_struct *wq = pwq->wq;
	if (!list_empty(&pwq->pwqs_node))
		return;
	pwq->work_color = wq->work_color;
	pwq_sync_max_active(pwq);
	list_add(&pwq->pwqs_node, &wq->pwqs);
}

// Work function behind unbound_release_work. The queue's mutex is dropped before wq_pool_mutex is
// taken, because wq_pool_mutex is the outer lock of the two.
void
pwq_unbound_release(work_struct *work)
{
	pool_workqueue *pwq = container_of(work, pool_workqueue, unbound_release_work);
	workqueue_struct *wq = pwq->wq;
	work_pool *pool = pwq->pool;
	if (WQ_WARN_ONCE(!(wq->flags & WQ_UNBOUND)))
		return;
	mutex_lock(&wq->mutex);
	list_del_init(&pwq->pwqs_node);
	// Decided under the mutex, because once it is released another pool_workqueue's release may
	// free the queue. Only the one that emptied the list may touch wq afterwards.
	bool is_last = list_empty(&wq->pwqs);
	mutex_unlock(&wq->mutex);

	mutex_lock(&wq_pool_mutex);
	unbound_pool_put(pool);
	mutex_unlock(&wq_pool_mutex);
	pwq_free_after_grace(pwq);
	if (is_last) {
		pool_attrs_free(wq->unbound_attrs);
		kfree(wq);
	}
}

// Builds a fresh pool_workqueue for the new attributes and swaps it in. Everything that can fail
// happens before the swap, so an error leaves the queue as it was.
int
workqueue_apply_attrs(workqueue_struct *wq, const pool_attrs *attrs)
{
	if (!(wq->flags & WQ_UNBOUND)) {
		wq_warn(__LINE__);
		return -EINVAL;
	}
	// An ordered queue gets its attributes once, while its list is still empty. A second
	// pool_workqueue could run items beside the first and break the ordering.
	if ((wq->flags & __WQ_ORDERED) && !list_empty(&wq->pwqs)) {
		wq_warn(__LINE__);
		return -EINVAL;
	}
	pool_attrs *new_attrs = pool_attrs_alloc();
	if (!new_attrs)
		return -ENOMEM;
	*new_attrs = *attrs;
	new_attrs->cpumask &= 1;	// possible processors

	mutex_lock(&wq_pool_mutex);
	pool_workqueue *dfl_pwq = unbound_pwq_alloc(wq, new_attrs);
	if (!dfl_pwq) {
		mutex_unlock(&wq_pool_mutex);
		pool_attrs_free(new_attrs);
		return -ENOMEM;
	}
	// The one node's table entry is the default pool_workqueue with a reference of its own.
	{
		irq_guard guard;
		// Two references are needed because numa_pwq_tbl[0] and dfl_pwq each drop one separately,
		// here on replacement or in destroy_workqueue.
		pwq_get(dfl_pwq);
	}
	mutex_lock(&wq->mutex);
	*wq->unbound_attrs = *new_attrs;
	pool_workqueue *old_node = wq->numa_pwq_tbl[0];
	// Linked before the table points to it, so it already has its colour and maximum when it is
	// found there.
	pwq_link(dfl_pwq);
	wq->numa_pwq_tbl[0] = dfl_pwq;
	pool_workqueue *old_dfl = wq->dfl_pwq;
	wq->dfl_pwq = dfl_pwq;
	mutex_unlock(&wq->mutex);
	mutex_unlock(&wq_pool_mutex);

	// Dropped after both mutexes are released, since the release path takes those mutexes itself.
	// On a queue's first call both pointers are null, as the queue was zeroed when allocated.
	pwq_put_unlocked(old_node);
	pwq_put_unlocked(old_dfl);
	pool_attrs_free(new_attrs);
	return 0;
}

namespace {

// The bool highpri doubles as the index, 0 or 1, into the pools and the default attributes.
int
alloc_and_link_pwqs(workqueue_struct *wq)
{
	bool highpri = wq->flags & WQ_HIGHPRI;
	if (!(wq->flags & WQ_UNBOUND)) {
		auto *pwq = static_cast<pool_workqueue *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL));
		if (!pwq)
			return -ENOMEM;
		pwq_init(pwq, wq, &cpu_worker_pools[highpri ? 1 : 0]);
		wq->cpu_pwqs = pwq;
		mutex_lock(&wq->mutex);
		pwq_link(pwq);
		mutex_unlock(&wq->mutex);
		return 0;
	}
	if (wq->flags & __WQ_ORDERED) {
		int ret = workqueue_apply_attrs(wq, ordered_wq_attrs[highpri]);
		// When both the next and previous links of the list head lead to the default entry, it is
		// the only one, which ordering depends on.
		if (!ret && (wq->pwqs.next != &wq->dfl_pwq->pwqs_node ||
			     wq->pwqs.prev != &wq->dfl_pwq->pwqs_node))
			warn_slowpath_fmt("kernel/workqueue", __LINE__,
				"ordering guarantee broken for workqueue %s\n", wq->name);
		return ret;
	}
	return workqueue_apply_attrs(wq, unbound_std_wq_attrs[highpri]);
}

// The task pointer, the queue's rescuer field and the affinity flag are all set before the
// wake-up, so the thread never runs with them missing.
int
rescuer_start(workqueue_struct *wq)
{
	worker *rescuer = worker_alloc();
	if (!rescuer)
		return -ENOMEM;
	rescuer->rescue_wq = wq;
	task_struct *task = kthread_create_on_node(rescuer_main, rescuer, -1, "%s", wq->name);
	if (IS_ERR(task)) {
		kfree(rescuer);
		return static_cast<int>(PTR_ERR(task));
	}
	rescuer->task = task;
	wq->rescuer = rescuer;
	task->task_flags |= TF_NO_SETAFFINITY;
	wake_up_process(task);
	return 0;
}

workqueue_struct *
alloc_workqueue_va(const char *fmt, unsigned int flags, int max_active, va_list args)
{
	if (!pwq_cache)
		return nullptr;	// before start-up made the pools
	// Has to come before the WQ_UNBOUND test below and before the flags are stored, so that the
	// whole creation treats the queue as unbound.
	if ((flags & WQ_POWER_EFFICIENT) && wq_power_efficient)
		flags |= WQ_UNBOUND;
	auto *wq = static_cast<workqueue_struct *>(kzalloc(sizeof(workqueue_struct), GFP_KERNEL));
	if (!wq)
		return nullptr;
	if (flags & WQ_UNBOUND) {
		wq->unbound_attrs = pool_attrs_alloc();
		if (!wq->unbound_attrs) {
			kfree(wq);
			return nullptr;
		}
	}
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	max_active = max_active_clamp(max_active ? max_active : WQ_DFL_ACTIVE, wq->name);

	wq->flags = flags;
	wq->saved_max_active = max_active;
	mutex_init(&wq->mutex);
	atomic_set(&wq->nr_pwqs_to_flush, 0);
	list_init(&wq->pwqs);
	list_init(&wq->flusher_queue);
	list_init(&wq->flusher_overflow);
	list_init(&wq->maydays);
	// Linked to itself so that destroy_workqueue can unlink it even when the rescuer fails and the
	// queue was never put on the global list.
	list_init(&wq->list);

	if (alloc_and_link_pwqs(wq) < 0) {
		pool_attrs_free(wq->unbound_attrs);
		kfree(wq);
		return nullptr;
	}
	if ((flags & WQ_MEM_RECLAIM) && rescuer_start(wq) < 0) {
		destroy_workqueue(wq);
		return nullptr;
	}

	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
		pwq_sync_max_active(pwq);
	mutex_unlock(&wq->mutex);
	list_add(&wq->list, &workqueues);
	mutex_unlock(&wq_pool_mutex);
	// Comes last because the device's files can change the queue as soon as they exist. An ordered
	// queue is refused here, so asking for WQ_SYSFS on one makes the creation return null.
	if ((flags & WQ_SYSFS) && workqueue_sysfs_add(wq) < 0) {
		destroy_workqueue(wq);
		return nullptr;
	}
	return wq;
}

// Anything still in flight, referenced or waiting makes a destroy unsafe.
bool
workqueue_busy_locked(workqueue_struct *wq)
{
	lock_assert_held(&wq->mutex);
	pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		for (int color = 0; color < WORK_NR_COLORS; color++)
			if (pwq->nr_in_flight[color])
				return true;
		// The default entry is exempt from the reference test because it normally holds two, one
		// for dfl_pwq and one for the node table. For a per-CPU queue dfl_pwq is null, so its
		// entry is tested.
		if ((pwq != wq->dfl_pwq && pwq->refcnt > 1) || pwq->nr_active ||
		    !list_empty(&pwq->delayed_works))
			return true;
	}
	return false;
}

} // namespace

// The key is ignored, and lock_name serves only as the last named parameter for va_start.
workqueue_struct *
__alloc_workqueue_key(const char *fmt, unsigned int flags, int max_active, void *,
	const char *lock_name, ...)
{
	va_list args;
	va_start(args, lock_name);
	workqueue_struct *wq = alloc_workqueue_va(fmt, flags, max_active, args);
	va_end(args);
	return wq;
}

workqueue_struct *
alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	va_list args;
	va_start(args, max_active);
	workqueue_struct *wq = alloc_workqueue_va(fmt, flags, max_active, args);
	va_end(args);
	return wq;
}

// One pool_workqueue with a maximum of 1 gives one item at a time. The name goes through "%s", so
// a percent sign in it is not read as a format.
workqueue_struct *
alloc_ordered_workqueue(const char *name, unsigned int flags)
{
	return alloc_workqueue("%s", WQ_UNBOUND | __WQ_ORDERED | flags, 1, name);
}

// The caller must stop using the queue first. If it is still busy after the drain, this warns and
// returns with the queue still listed and allocated.
void
destroy_workqueue(workqueue_struct *wq)
{
	drain_workqueue(wq);

	mutex_lock(&wq->mutex);
	bool busy = workqueue_busy_locked(wq);
	mutex_unlock(&wq->mutex);
	if (busy) {
		wq_warn(__LINE__);
		return;
	}
	mutex_lock(&wq_pool_mutex);
	list_del_init(&wq->list);
	mutex_unlock(&wq_pool_mutex);
	workqueue_sysfs_remove(wq);

	// kthread_stop waits for the thread to exit, so the rescuer record can be freed right after.
	if (wq->rescuer) {
		(void)kthread_stop(wq->rescuer->task);
		kfree(wq->rescuer);
		wq->rescuer = nullptr;
	}
	if (!(wq->flags & WQ_UNBOUND)) {
		kmem_cache_free(pwq_cache, wq->cpu_pwqs);
		kfree(wq);
		return;
	}
	// The release of the last pool_workqueue frees the queue.
	pool_workqueue *pwq = wq->numa_pwq_tbl[0];
	wq->numa_pwq_tbl[0] = nullptr;
	pwq_put_unlocked(pwq);
	// Still valid after the first put, because the default reference keeps the pool_workqueue, and
	// through it the queue, alive. After the second put wq must not be touched.
	pwq = wq->dfl_pwq;
	wq->dfl_pwq = nullptr;
	pwq_put_unlocked(pwq);
}

// Storing the value in saved_max_active also covers pool_workqueues linked later, since pwq_link
// reads it from there.
void
workqueue_set_max_active(workqueue_struct *wq, int max_active)
{
	if (wq->flags & __WQ_ORDERED) {
		wq_warn(__LINE__);
		return;
	}
	max_active = max_active_clamp(max_active, wq->name);
	mutex_lock(&wq->mutex);
	wq->saved_max_active = max_active;
	pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
		pwq_sync_max_active(pwq);
	mutex_unlock(&wq->mutex);
}

// The processor argument is ignored. The answer is a snapshot and may be out of date once
// interrupts are back on.
bool
workqueue_congested(int, workqueue_struct *wq)
{
	irq_guard guard;
	pool_workqueue *pwq = (wq->flags & WQ_UNBOUND) ? wq->numa_pwq_tbl[0] : wq->cpu_pwqs;
	return pwq && !list_empty(&pwq->delayed_works);
}

namespace {

void
std_pools_init()
{
	for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
		work_pool *pool = &cpu_worker_pools[i];
		if (pool_init(pool) < 0)
			panic("workqueue: cannot set up the pools of processor 0");
		pool->cpu = 0;
		pool->node = 0;
		pool->attrs->nice = STD_NICE[i];
		pool->attrs->cpumask = 1;
		mutex_lock(&wq_pool_mutex);
		int err = pool_assign_id(pool);
		mutex_unlock(&wq_pool_mutex);
		if (err)
			panic("workqueue: no id for a pool of processor 0");
	}
	// Workers are created only after both pools have their attributes and ids. The flag is cleared
	// first so that worker_create sees a pool bound to its processor.
	for (work_pool &pool : cpu_worker_pools) {
		pool.flags &= ~POOL_DISASSOCIATED;
		if (!worker_create(&pool))
			panic("workqueue: cannot create the first worker of a pool");
	}
}

void
default_attrs_init()
{
	for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
		unbound_std_wq_attrs[i] = pool_attrs_alloc();
		ordered_wq_attrs[i] = pool_attrs_alloc();
		if (!unbound_std_wq_attrs[i] || !ordered_wq_attrs[i])
			panic("workqueue: no memory for the default attributes");
		unbound_std_wq_attrs[i]->nice = STD_NICE[i];
		ordered_wq_attrs[i]->nice = STD_NICE[i];
		ordered_wq_attrs[i]->no_numa = true;
	}
}

} // namespace

__init int
workqueue_init_early()
{
	// The order matters: allocation needs this cache, per-CPU queues need the standard pools, and
	// unbound queues need the default attributes.
	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(pool_workqueue),
		alignof(pool_workqueue), 0, nullptr);
	if (!pwq_cache)
		panic("workqueue: cannot create the pool_workqueue cache");
	std_pools_init();
	default_attrs_init();

	system_wq = alloc_workqueue("events", 0, 0);
	system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI, 0);
	system_long_wq = alloc_workqueue("events_long", 0, 0);
	system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND, WQ_MAX_ACTIVE);
	system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE, 0);
	system_power_efficient_wq = alloc_workqueue("events_power_efficient",
		WQ_POWER_EFFICIENT, 0);
	system_freezable_power_efficient_wq = alloc_workqueue("events_freezable_power_efficient",
		WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0);
	if (!system_wq || !system_highpri_wq || !system_long_wq || !system_unbound_wq ||
	    !system_freezable_wq || !system_power_efficient_wq ||
	    !system_freezable_power_efficient_wq)
		panic("workqueue: cannot create the system work queues");
	return 0;
}
early_initcall(workqueue_init_early);

} // namespace kernel
