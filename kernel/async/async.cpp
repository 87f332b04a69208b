// Asynchronous function calls. Each queued call is an async_call on its domain's pending
// list and, for a registered domain, on the global pending list, both in cookie order; its
// work item runs it on the unbound system queue, and the waiters of async_done re-test the
// oldest pending cookie after every finished call. One interrupt-masking section (the
// queueing side may run with interrupts off) guards the lists, the cookie counter and the
// list of calls being run.

#include <kernel/workqueue/async.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/wait.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>

#include "async_internal.h"

namespace kernel {

void (*async_warn_hook)(const char *message);

namespace {

// Past this many queued calls a new one runs in its caller, so that a runaway producer
// cannot eat all memory.
constexpr int MAX_QUEUED = 32768;
constexpr async_cookie_t COOKIE_ALL = ~async_cookie_t(0);

struct async_call {
	list_link domain_link;
	list_link global_link;		// empty for an unregistered domain
	work_struct work;
	async_cookie_t cookie;
	async_func_t func;
	void *data;
	async_call_domain *domain;
	// While the call runs: its worker, on async_running (tells task_runs_async_call).
	task_struct *runner;
	list_link running_link;
};

ASYNC_DOMAIN(async_default_domain);
list_link async_global_pending = {&async_global_pending, &async_global_pending};
list_link async_running = {&async_running, &async_running};
async_cookie_t next_cookie = 1;
atomic_t queued_count;
wait_queue_head async_done = {{&async_done.task_list, &async_done.task_list}};

async_cookie_t
take_cookie()
{
	irq_guard guard;
	return next_cookie++;
}

void
async_run_entry(work_struct *work)
{
	async_call *call = container_of(work, async_call, work);
	{
		irq_guard guard;
		call->runner = get_current();
		list_add_tail(&call->running_link, &async_running);
	}
	call->func(call->data, call->cookie);
	{
		irq_guard guard;
		list_del_init(&call->running_link);
		list_del_init(&call->domain_link);
		list_del_init(&call->global_link);
		(void)atomic_sub_return(1, &queued_count);
	}
	kfree(call);
	wake_up_all(&async_done);
}

async_cookie_t
async_schedule_core(async_func_t func, void *data, async_call_domain *domain)
{
	// Before the work queues are up every call runs in its caller.
	workqueue_struct *queue = system_unbound_wq;
	async_call *call = nullptr;
	if (queue)
		call = static_cast<async_call *>(kzalloc(sizeof(*call), GFP_ATOMIC));
	if (!call || atomic_read(&queued_count) > MAX_QUEUED) {
		kfree(call);
		const async_cookie_t cookie = take_cookie();
		func(data, cookie);
		return cookie;
	}

	INIT_WORK(&call->work, async_run_entry);
	list_init(&call->running_link);
	list_init(&call->global_link);
	call->func = func;
	call->data = data;
	call->domain = domain;
	async_cookie_t cookie;
	{
		irq_guard guard;
		cookie = call->cookie = next_cookie++;
		list_add_tail(&call->domain_link, &domain->pending);
		if (domain->registered)
			list_add_tail(&call->global_link, &async_global_pending);
		atomic_inc(&queued_count);
	}
	// The module loader waits for the calls its init function started.
	if (task_struct *task = get_current())
		task->task_flags |= TF_USED_ASYNC;
	(void)queue_work(queue, &call->work);
	return cookie;
}

async_cookie_t
lowest_in_progress(async_call_domain *domain)
{
	irq_guard guard;
	if (domain) {
		if (list_empty(&domain->pending))
			return COOKIE_ALL;
		return list_first_entry(&domain->pending, async_call, domain_link)->cookie;
	}
	if (list_empty(&async_global_pending))
		return COOKIE_ALL;
	return list_first_entry(&async_global_pending, async_call, global_link)->cookie;
}

} // namespace

async_cookie_t
async_schedule(async_func_t func, void *data)
{
	return async_schedule_core(func, data, &async_default_domain);
}

async_cookie_t
async_schedule_domain(async_func_t func, void *data, async_call_domain *domain)
{
	return async_schedule_core(func, data, domain);
}

void
async_synchronize_cookie_domain(async_cookie_t cookie, async_call_domain *domain)
{
	if (lowest_in_progress(domain) >= cookie)
		return;
	wait_queue_entry wait = {};
	for (;;) {
		prepare_to_wait(&async_done, &wait, TASK_UNINTERRUPTIBLE);
		if (lowest_in_progress(domain) >= cookie)
			break;
		schedule();
	}
	finish_wait(&async_done, &wait);
}

void
async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_default_domain);
}

void
async_synchronize_full_domain(async_call_domain *domain)
{
	async_synchronize_cookie_domain(COOKIE_ALL, domain);
}

void
async_synchronize_full()
{
	async_synchronize_cookie_domain(COOKIE_ALL, nullptr);
}

void
async_unregister_domain(async_call_domain *domain)
{
	bool misused;
	{
		irq_guard guard;
		misused = !domain->registered || !list_empty(&domain->pending);
		domain->registered = 0;
	}
	if (!misused)
		return;
	if (async_warn_hook)
		async_warn_hook("async_unregister_domain");
	else
		warn_slowpath_null("kernel/async", __LINE__);
}

bool
task_runs_async_call()
{
	task_struct *self = get_current();
	if (!self || !(self->task_flags & TF_WQ_WORKER))
		return false;
	irq_guard guard;
	async_call *call;
	list_for_each_entry(call, &async_running, running_link)
		if (call->runner == self)
			return true;
	return false;
}

} // namespace kernel
