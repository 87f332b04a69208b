// Workers: the kworker threads of a pool. A worker is idle (on the pool's idle list) or runs
// items (in the busy hash under the item it runs); a pool keeps exactly one worker running
// its items: the scheduler reports a worker that blocks (worker_sleeping names an idle one
// to take over) and one that wakes, and the running count follows. When the last idle
// worker starts running, it becomes the manager and creates another one first.
//
// Locks: pool state with interrupts disabled (the pool lock); attach_mutex for the pool's
// worker list; manager_arb makes one worker at a time the manager.
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/time/jiffies.h>
#include <kernel/workqueue/workqueue.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/sched_attr.h>

#include "workqueue_internal.h"

namespace kernel {

namespace {

unsigned
busy_bucket(const work_struct *work)
{
	return (static_cast<u32>(reinterpret_cast<uintptr_t>(work)) * 0x9E370001u) >> 26;
}

// The not-running flags leave or join the running count as they are set and cleared.
void
worker_set_flags(worker *w, u32 flags)
{
	if ((flags & WORKER_NOT_RUNNING) && !(w->flags & WORKER_NOT_RUNNING))
		atomic_sub_return(1, &w->pool->nr_running);
	w->flags |= flags;
}

void
worker_clr_flags(worker *w, u32 flags)
{
	u32 old = w->flags;
	w->flags &= ~flags;
	if ((old & WORKER_NOT_RUNNING) && !(w->flags & WORKER_NOT_RUNNING))
		atomic_inc(&w->pool->nr_running);
}

worker *
first_idle_worker(work_pool *pool)
{
	if (list_empty(&pool->idle_list))
		return nullptr;
	return list_first_entry(&pool->idle_list, worker, entry);
}

bool
may_start_working(work_pool *pool)
{
	return pool->nr_idle != 0;
}

bool
keep_working(work_pool *pool)
{
	return !list_empty(&pool->worklist) && atomic_read(&pool->nr_running) <= 1;
}

bool
need_to_create_worker(work_pool *pool)
{
	return need_more_worker(pool) && !may_start_working(pool);
}

bool
too_many_workers(work_pool *pool)
{
	bool managing = mutex_is_locked(&pool->manager_arb);
	int nr_idle = pool->nr_idle + (managing ? 1 : 0);
	int nr_busy = pool->nr_workers - nr_idle;
	return nr_idle > IDLE_SPARE_WORKERS &&
	       (nr_idle - IDLE_SPARE_WORKERS) * MAX_IDLE_WORKERS_RATIO >= nr_busy;
}

void
worker_enter_idle(worker *w)
{
	work_pool *pool = w->pool;
	if (WQ_WARN_ONCE((w->flags & WORKER_IDLE) || !list_empty(&w->entry)))
		return;
	worker_set_flags(w, WORKER_IDLE);
	pool->nr_idle++;
	w->last_active = jiffies;
	list_add(&w->entry, &pool->idle_list);
	if (too_many_workers(pool) && !timer_pending(&pool->idle_timer))
		mod_timer(&pool->idle_timer, jiffies + IDLE_WORKER_TIMEOUT);
}

void
worker_leave_idle(worker *w)
{
	if (WQ_WARN_ONCE(!(w->flags & WORKER_IDLE)))
		return;
	worker_clr_flags(w, WORKER_IDLE);
	w->pool->nr_idle--;
	list_del_init(&w->entry);
}

// Creates workers until one exists or none is needed any more; called by the manager with
// the pool lock held, which it drops while it sleeps. Interrupts are off again on return.
void
maybe_create_worker(work_pool *pool)
{
restart:
	local_irq_enable();
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INITIAL_TIMEOUT);
	for (;;) {
		if (worker_create(pool) || !need_to_create_worker(pool))
			break;
		schedule_timeout_interruptible(CREATE_COOLDOWN);
		if (!need_to_create_worker(pool))
			break;
	}
	del_timer(&pool->mayday_timer);
	local_irq_disable();
	if (need_to_create_worker(pool))
		goto restart;
}

// True when this worker managed (the pool lock was dropped meanwhile), false when another
// worker is the manager.
bool
manage_workers(worker *w)
{
	work_pool *pool = w->pool;
	if (!mutex_trylock(&pool->manager_arb))
		return false;
	maybe_create_worker(pool);
	mutex_unlock(&pool->manager_arb);
	return true;
}

void
report_leaked_context(work_func_t func)
{
	task_struct *me = get_current();
	printk(KERN_ERR "BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n", me->comm,
		preempt_count(), me->pid_nr);
	printk(KERN_ERR "     last function: %pf\n", reinterpret_cast<void *>(func));
	dump_stack();
}

// Runs one item; pool lock held on entry and on return, dropped around the call.
void
worker_process_one(worker *w, work_struct *work)
{
	pool_workqueue *pwq = get_work_pwq(work);
	work_pool *pool = w->pool;
	bool cpu_intensive = pwq->wq->flags & WQ_CPU_INTENSIVE;

	WQ_WARN_ONCE(!(pool->flags & POOL_DISASSOCIATED) && pool->cpu != 0);

	// Never twice at once: a second run waits behind the first on the same worker.
	if (worker *collision = find_worker_executing_work(pool, work)) {
		move_linked_works(work, &collision->scheduled, nullptr);
		return;
	}
	list_add(&w->entry, &pool->busy_hash[busy_bucket(work)]);
	w->current_work = work;
	w->current_func = work->func;
	w->current_pwq = pwq;
	int color = get_work_color(work);
	list_del_init(&work->entry);

	if (cpu_intensive)
		worker_set_flags(w, WORKER_CPU_INTENSIVE);
	if (need_more_worker(pool))
		wake_up_worker(pool);
	set_work_pool_and_clear_pending(work, pool->id);

	local_irq_enable();
	w->current_func(work);
	// A function that left an atomic section open would make every later sleep of this
	// worker a bug: report it, then give the worker a clean context to go on with.
	if ((preempt_count() & ~PREEMPT_ACTIVE) || irqs_disabled()) {
		report_leaked_context(w->current_func);
		preempt_count_set(preempt_count() & PREEMPT_ACTIVE);
		local_irq_enable();
	}
	local_irq_disable();

	if (cpu_intensive)
		worker_clr_flags(w, WORKER_CPU_INTENSIVE);
	list_del_init(&w->entry);
	w->current_work = nullptr;
	w->current_func = nullptr;
	w->current_pwq = nullptr;
	w->desc_valid = false;
	pwq_dec_in_flight(pwq, color);

	// Give way only once the item is accounted for: a flusher the function woke must not
	// find the item's reference still held (destroy_workqueue would refuse the queue).
	local_irq_enable();
	(void)_cond_resched();
	local_irq_disable();
}

int
worker_main(void *arg)
{
	auto *w = static_cast<worker *>(arg);
	work_pool *pool = w->pool;
	w->task->task_flags |= TF_WQ_WORKER;
	for (;;) {
		local_irq_disable();
		if (w->flags & WORKER_DIE) {
			local_irq_enable();
			WQ_WARN_ONCE(!list_empty(&w->entry));
			w->task->task_flags &= ~TF_WQ_WORKER;
			strlcpy(w->task->comm, "kworker/dying", sizeof(w->task->comm));
			ida_simple_remove(&pool->worker_ida, w->id);
			worker_detach_from_pool(w, pool);
			kfree(w);
			return 0;
		}
		worker_leave_idle(w);
		for (;;) {
			if (!need_more_worker(pool))
				break;
			if (!may_start_working(pool) && manage_workers(w))
				continue;
			WQ_WARN_ONCE(!list_empty(&w->scheduled));
			worker_clr_flags(w, WORKER_PREP | WORKER_REBOUND);
			do {
				work_struct *work = list_first_entry(&pool->worklist, work_struct, entry);
				if (!(work->data & WORK_STRUCT_LINKED)) {
					worker_process_one(w, work);
					if (!list_empty(&w->scheduled))
						worker_process_scheduled(w);
				} else {
					move_linked_works(work, &w->scheduled, nullptr);
					worker_process_scheduled(w);
				}
			} while (keep_working(pool));
			worker_set_flags(w, WORKER_PREP);
			break;
		}
		worker_enter_idle(w);
		set_current_state(TASK_INTERRUPTIBLE);
		local_irq_enable();
		schedule();
	}
}

} // namespace

bool
need_more_worker(work_pool *pool)
{
	return !list_empty(&pool->worklist) && !atomic_read(&pool->nr_running);
}

void
wake_up_worker(work_pool *pool)
{
	if (worker *w = first_idle_worker(pool))
		wake_up_process(w->task);
}

worker *
find_worker_executing_work(work_pool *pool, work_struct *work)
{
	worker *w;
	list_for_each_entry(w, &pool->busy_hash[busy_bucket(work)], entry)
		if (w->current_work == work && w->current_func == work->func)
			return w;
	return nullptr;
}

void
move_linked_works(work_struct *work, list_link *head, work_struct **nextp)
{
	// Each moved item with the linked bit drags the one after it along.
	for (;;) {
		list_link *next = work->entry.next;
		list_move_tail(&work->entry, head);
		if (!(work->data & WORK_STRUCT_LINKED)) {
			if (nextp)
				*nextp = container_of(next, work_struct, entry);
			return;
		}
		work = container_of(next, work_struct, entry);
	}
}

void
worker_process_scheduled(worker *w)
{
	while (!list_empty(&w->scheduled))
		worker_process_one(w, list_first_entry(&w->scheduled, work_struct, entry));
}

worker *
worker_alloc()
{
	auto *w = static_cast<worker *>(kzalloc(sizeof(worker), GFP_KERNEL));
	if (!w)
		return nullptr;
	list_init(&w->entry);
	list_init(&w->scheduled);
	list_init(&w->node);
	w->flags = WORKER_PREP;
	return w;
}

void
worker_attach_to_pool(worker *w, work_pool *pool)
{
	mutex_lock(&pool->attach_mutex);
	if (pool->flags & POOL_DISASSOCIATED)
		w->flags |= WORKER_UNBOUND;
	list_add_tail(&w->node, &pool->workers);
	mutex_unlock(&pool->attach_mutex);
}

void
worker_detach_from_pool(worker *w, work_pool *pool)
{
	completion *detached = nullptr;
	mutex_lock(&pool->attach_mutex);
	list_del_init(&w->node);
	if (list_empty(&pool->workers))
		detached = pool->detach_completion;
	mutex_unlock(&pool->attach_mutex);
	w->flags &= ~(WORKER_UNBOUND | WORKER_REBOUND);
	if (detached)
		complete(detached);
}

worker *
worker_create(work_pool *pool)
{
	int id = ida_simple_get(&pool->worker_ida, 0, 0, GFP_KERNEL);
	if (id < 0)
		return nullptr;
	worker *w = worker_alloc();
	if (!w) {
		ida_simple_remove(&pool->worker_ida, id);
		return nullptr;
	}
	w->pool = pool;
	w->id = id;

	char id_text[16];
	if (pool->cpu >= 0)
		snprintf(id_text, sizeof(id_text), "%d:%d%s", pool->cpu, id,
			pool->attrs->nice < 0 ? "H" : "");
	else
		snprintf(id_text, sizeof(id_text), "u%d:%d", pool->id, id);
	task_struct *task = kthread_create_on_node(worker_main, w, pool->node, "kworker/%s",
		id_text);
	if (IS_ERR(task)) {
		ida_simple_remove(&pool->worker_ida, id);
		kfree(w);
		return nullptr;
	}
	w->task = task;
	set_user_nice(task, pool->attrs->nice);
	task->task_flags |= TF_NO_SETAFFINITY;
	worker_attach_to_pool(w, pool);

	irq_guard guard;
	pool->nr_workers++;
	worker_enter_idle(w);
	wake_up_process(task);
	return w;
}

void
worker_destroy(worker *w)
{
	work_pool *pool = w->pool;
	if (WQ_WARN_ONCE(w->current_work) || WQ_WARN_ONCE(!list_empty(&w->scheduled)) ||
	    WQ_WARN_ONCE(!(w->flags & WORKER_IDLE)))
		return;
	pool->nr_workers--;
	pool->nr_idle--;
	list_del_init(&w->entry);
	w->flags |= WORKER_DIE;
	wake_up_process(w->task);
}

void
pool_idle_timeout(unsigned long data)
{
	auto *pool = reinterpret_cast<work_pool *>(data);
	irq_guard guard;
	while (too_many_workers(pool)) {
		worker *w = list_last_entry(&pool->idle_list, worker, entry);
		unsigned long expires = w->last_active + IDLE_WORKER_TIMEOUT;
		if (time_before(jiffies, expires)) {
			mod_timer(&pool->idle_timer, expires);
			break;
		}
		worker_destroy(w);
	}
}

worker *
current_wq_worker()
{
	task_struct *me = get_current();
	if (!me || !(me->task_flags & TF_WQ_WORKER))
		return nullptr;
	return static_cast<worker *>(kthread_get_data(me));
}

task_struct *
worker_sleeping(task_struct *task, int cpu)
{
	auto *w = static_cast<worker *>(kthread_get_data(task));
	if (!w || (w->flags & WORKER_NOT_RUNNING))
		return nullptr;
	work_pool *pool = w->pool;
	if (WQ_WARN_ONCE(pool->cpu != cpu && !(pool->flags & POOL_DISASSOCIATED)))
		return nullptr;
	if (atomic_dec_and_test(&pool->nr_running) && !list_empty(&pool->worklist)) {
		if (worker *idle = first_idle_worker(pool))
			return idle->task;
	}
	return nullptr;
}

void
worker_waking_up(task_struct *task, int cpu)
{
	auto *w = static_cast<worker *>(kthread_get_data(task));
	if (!w || (w->flags & WORKER_NOT_RUNNING))
		return;
	WQ_WARN_ONCE(w->pool->cpu != cpu && !(w->pool->flags & POOL_DISASSOCIATED));
	atomic_inc(&w->pool->nr_running);
}

bool
current_is_rescuer()
{
	worker *w = current_wq_worker();
	return w && w->rescue_wq;
}

void
worker_set_desc(const char *fmt, ...)
{
	worker *w = current_wq_worker();
	if (!w)
		return;
	va_list args;
	va_start(args, fmt);
	vsnprintf(w->desc, sizeof(w->desc), fmt, args);
	va_end(args);
	w->desc_valid = true;
}

void
worker_print_info(const char *log_lvl, task_struct *task)
{
	if (!task || !(task->task_flags & TF_WQ_WORKER))
		return;
	auto *w = static_cast<worker *>(kthread_probe_data(task));
	if (!w)
		return;
	work_func_t fn = w->current_func;
	char name[WQ_NAME_LEN] = "";
	char desc[WORKER_DESC_LEN] = "";
	if (pool_workqueue *pwq = w->current_pwq)
		strlcpy(name, pwq->wq->name, sizeof(name));
	if (w->desc_valid)
		strlcpy(desc, w->desc, sizeof(desc));
	if (!fn && !name[0] && !desc[0])
		return;
	char line[128];
	int n = snprintf(line, sizeof(line), "Workqueue: %s %pf", name, reinterpret_cast<void *>(fn));
	if (desc[0] && n < static_cast<int>(sizeof(line)))
		snprintf(line + n, sizeof(line) - n, " (%s)", desc);
	printk("%s%s\n", log_lvl, line);
}

} // namespace kernel
