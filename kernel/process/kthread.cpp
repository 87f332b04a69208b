// Kernel threads: creation through the daemon kthreadd, the first code of every kernel
// thread, and its stop and park requests.
//
// A creator queues a request and sleeps on a completion on its own stack; kthreadd forks
// kthread_entry for it; the new thread reports itself and sleeps until it is woken. The
// creator may be killed meanwhile, so whichever side takes the request's completion pointer
// first (an atomic exchange) decides: the creator gives up and leaves the request to be freed
// by the other side, or the other side completes the creator, who frees it.
//
// Locks: the creation list is changed with interrupts disabled; the kthread record's flags
// with atomic bit operations.
#include <asm/thread_info.h>
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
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
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/sched_attr.h>
#include <lib/compiler.h>

namespace kernel {

task_struct *kthreadd_task;

namespace {

// Share the file-system context and the descriptor table, exit signal SIGCHLD.
constexpr unsigned long KTHREAD_CLONE_FLAGS = 0x612;

struct kthread_create_request {
	int (*threadfn)(void *data);
	void *data;
	int node;
	task_struct *result;		// the new task or an error pointer
	completion *done;		// the creator's; taken (set to none) by whoever gives up or reports
	list_link list;
};

list_link kthread_create_list = {&kthread_create_list, &kthread_create_list};

bool
flag_test(const kthread *k, u32 bit)
{
	return __atomic_load_n(&k->flags, __ATOMIC_SEQ_CST) & (1u << bit);
}

void
flag_set(kthread *k, u32 bit)
{
	__atomic_fetch_or(&k->flags, 1u << bit, __ATOMIC_SEQ_CST);
}

void
flag_clear(kthread *k, u32 bit)
{
	__atomic_fetch_and(&k->flags, ~(1u << bit), __ATOMIC_SEQ_CST);
}

bool
flag_test_and_set(kthread *k, u32 bit)
{
	return __atomic_fetch_or(&k->flags, 1u << bit, __ATOMIC_SEQ_CST) & (1u << bit);
}

bool
flag_test_and_clear(kthread *k, u32 bit)
{
	return __atomic_fetch_and(&k->flags, ~(1u << bit), __ATOMIC_SEQ_CST) & (1u << bit);
}

completion *
take_creator(kthread_create_request *req)
{
	return __atomic_exchange_n(&req->done, nullptr, __ATOMIC_SEQ_CST);
}

// The record of a kernel thread that has not exited yet, or null. A user task waiting in
// vfork has a vfork completion too, so the kernel-thread flag is checked first.
kthread *
to_live_kthread(task_struct *task)
{
	if (!task || !(task->task_flags & TF_KTHREAD) || !task->vfork_completion)
		return nullptr;
	return container_of(task->vfork_completion, kthread, exited);
}

kthread *
current_kthread()
{
	return to_live_kthread(get_current());
}

void
parkme(kthread *self)
{
	set_current_state(TASK_PARKED);
	while (flag_test(self, KTHREAD_SHOULD_PARK)) {
		if (!flag_test_and_set(self, KTHREAD_IS_PARKED))
			complete(&self->parked);
		schedule();
		set_current_state(TASK_PARKED);
	}
	flag_clear(self, KTHREAD_IS_PARKED);
	set_current_state(TASK_RUNNING);
}

void
unpark_record(kthread *k, task_struct *task)
{
	flag_clear(k, KTHREAD_SHOULD_PARK);
	if (flag_test_and_clear(k, KTHREAD_IS_PARKED)) {
		if (flag_test(k, KTHREAD_IS_PER_CPU))
			kthread_bind(task, k->cpu);
		wake_up_state(task, TASK_PARKED);
	}
}

// A thread does not inherit a policy that someone gave the daemon.
void
kthread_reset_policy(task_struct *task)
{
	constexpr int normal_policy = 0;
	const sched_param param = {0};
	(void)sched_setscheduler_kernel(task, normal_policy, &param);
}

[[noreturn]] void
kthread_exit(long code)
{
	do_exit(code);
	__builtin_unreachable();
}

// The first code of every kernel thread. Its record lives in this frame until do_exit has
// completed the exited completion, so this function never returns.
int
kthread_entry(void *arg)
{
	auto *req = static_cast<kthread_create_request *>(arg);
	int (*threadfn)(void *) = req->threadfn;
	void *data = req->data;
	kthread self;
	self.flags = 0;
	self.cpu = 0;
	self.data = data;
	init_completion(&self.parked);
	init_completion(&self.exited);
	task_struct *me = get_current();
	me->vfork_completion = &self.exited;

	completion *done = take_creator(req);
	if (!done) {
		kfree(req);
		kthread_exit(-EINTR);
	}
	set_current_state(TASK_UNINTERRUPTIBLE);
	req->result = me;
	complete(done);
	schedule();

	long ret = -EINTR;
	if (!flag_test(&self, KTHREAD_SHOULD_STOP)) {
		parkme(&self);
		ret = threadfn(data);
	}
	kthread_exit(ret);
}

void
create_kthread(kthread_create_request *req)
{
	long pid = kthread_fork(kthread_entry, req, KTHREAD_CLONE_FLAGS);
	if (pid >= 0)
		return;
	completion *done = take_creator(req);
	if (!done) {
		kfree(req);
		return;
	}
	req->result = ERR_PTR<task_struct>(pid);
	complete(done);
}

kthread_create_request *
next_request()
{
	irq_guard guard;
	if (list_empty(&kthread_create_list))
		return nullptr;
	kthread_create_request *req = container_of(kthread_create_list.next,
		kthread_create_request, list);
	list_del_init(&req->list);
	return req;
}

task_struct *
kthread_create_vnode(int (*threadfn)(void *), void *data, int node, const char *namefmt,
	va_list args)
{
	completion done;
	init_completion(&done);
	auto *req = static_cast<kthread_create_request *>(kmalloc(sizeof(kthread_create_request),
		GFP_KERNEL));
	if (!req)
		return ERR_PTR<task_struct>(-ENOMEM);
	req->threadfn = threadfn;
	req->data = data;
	req->node = node;
	req->result = nullptr;
	req->done = &done;
	{
		irq_guard guard;
		list_add_tail(&req->list, &kthread_create_list);
	}
	if (kthreadd_task)
		wake_up_process(kthreadd_task);

	if (wait_for_completion_killable(&done) < 0) {
		// Killed: when the request was not taken yet, its other side frees it.
		if (take_creator(req))
			return ERR_PTR<task_struct>(-EINTR);
		// It is being reported right now; the completion is about to come.
		wait_for_completion(&done);
	}
	task_struct *task = req->result;
	if (!IS_ERR(task)) {
		vsnprintf(task->comm, sizeof(task->comm), namefmt, args);
		kthread_reset_policy(task);
	}
	kfree(req);
	return task;
}

} // namespace

task_struct *
kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char *namefmt, ...)
{
	va_list args;
	va_start(args, namefmt);
	task_struct *task = kthread_create_vnode(threadfn, data, node, namefmt, args);
	va_end(args);
	return task;
}

__init task_struct *
kthread_create_on_processor(int (*threadfn)(void *data), void *data, unsigned int cpu,
	const char *namefmt)
{
	task_struct *task = kthread_create_on_node(threadfn, data, 0, namefmt, cpu);
	if (IS_ERR(task))
		return task;
	kthread *k = to_live_kthread(task);
	flag_set(k, KTHREAD_IS_PER_CPU);
	k->cpu = cpu;
	(void)kthread_park_task(task);
	return task;
}

task_struct *
kthread_run(int (*threadfn)(void *data), void *data, const char *name)
{
	task_struct *task = kthread_create_on_node(threadfn, data, -1, "%s", name);
	if (!IS_ERR(task))
		wake_up_process(task);
	return task;
}

bool
kthread_should_stop()
{
	kthread *self = current_kthread();
	return self && flag_test(self, KTHREAD_SHOULD_STOP);
}

bool
kthread_freezable_should_stop(bool *was_frozen)
{
	if (was_frozen)
		*was_frozen = false;
	return kthread_should_stop();
}

bool
kthread_park_requested()
{
	kthread *self = current_kthread();
	return self && flag_test(self, KTHREAD_SHOULD_PARK);
}

void
kthread_park_current()
{
	if (kthread *self = current_kthread())
		parkme(self);
}

int
kthread_park_task(task_struct *task)
{
	kthread *k = to_live_kthread(task);
	if (!k)
		return -ENOSYS;
	if (!flag_test(k, KTHREAD_IS_PARKED)) {
		flag_set(k, KTHREAD_SHOULD_PARK);
		if (task != get_current()) {
			wake_up_process(task);
			wait_for_completion(&k->parked);
		}
	}
	return 0;
}

__init void
kthread_unpark_task(task_struct *task)
{
	if (kthread *k = to_live_kthread(task))
		unpark_record(k, task);
}

int
kthread_stop(task_struct *task)
{
	get_task_struct(task);
	if (kthread *k = to_live_kthread(task)) {
		flag_set(k, KTHREAD_SHOULD_STOP);
		unpark_record(k, task);
		wake_up_process(task);
		wait_for_completion(&k->exited);
	}
	int ret = task->exit_code;
	put_task_struct(task);
	return ret;
}

void
kthread_bind(task_struct *task, unsigned int cpu)
{
	irq_guard guard;
	task->cpus_allowed = 1u << cpu;
	task->task_flags |= TF_NO_SETAFFINITY;
}

void *
kthread_get_data(task_struct *task)
{
	kthread *k = to_live_kthread(task);
	return k ? k->data : nullptr;
}

void *
kthread_probe_data(task_struct *task)
{
	// The record must lie inside the task's own stack block; anything else is not read.
	kthread *k = to_live_kthread(task);
	if (!k || !task->kernel_stack)
		return nullptr;
	uintptr_t base = reinterpret_cast<uintptr_t>(task->kernel_stack);
	uintptr_t at = reinterpret_cast<uintptr_t>(k);
	if (at < base || at + sizeof(*k) > base + thread_size)
		return nullptr;
	return k->data;
}

int
task_fork_node(task_struct *)
{
	return -1;
}

int
kthreadd_main(void *)
{
	task_struct *self = get_current();
	strlcpy(self->comm, "kthreadd", sizeof(self->comm));
	task_ignore_all_signals(self);
	kthreadd_task = self;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (list_empty(&kthread_create_list))
			schedule();
		set_current_state(TASK_RUNNING);
		while (kthread_create_request *req = next_request())
			create_kthread(req);
	}
}

} // namespace kernel
