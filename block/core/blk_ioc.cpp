// I/O contexts: a task's I/O priority and its request-batching state, made on demand from
// the "blkdev_ioc" cache, shared by threads that share I/O, and released with the task.
#include "../blk.h"

#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>

#include <kernel/init/initcall.h>
#include <kernel/mm/kmem_cache.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/sched.h>
#include <uapi/capability.h>
#include <uapi/ioprio.h>
#include <uapi/sched.h>

namespace kernel {

namespace {

kmem_cache *iocontext_cachep;

int
blk_ioc_init()
{
	iocontext_cachep = kmem_cache_create("blkdev_ioc", sizeof(io_context), 0,
					     CACHE_FLAG_PANIC, nullptr);
	return 0;
}
subsys_initcall(blk_ioc_init);

// Class none compares as best-effort level 4.
u16
ioprio_rank(u16 prio)
{
	return (prio >> IOPRIO_CLASS_SHIFT) ? prio : u16(ioprio_value(IOPRIO_CLASS_BE, 4));
}

} // namespace

u16
ioprio_best(u16 a, u16 b)
{
	return ioprio_rank(a) <= ioprio_rank(b) ? a : b;
}

int
create_task_io_context(task_struct *task, gfp_t gfp, int node)
{
	(void)node;
	if (task->io_context)
		return 0;
	auto *ioc = static_cast<io_context *>(kmem_cache_alloc(iocontext_cachep,
							       gfp | __GFP_ZERO));
	if (!ioc)
		return -ENOMEM;
	atomic_set(&ioc->refcount, 1);
	atomic_set(&ioc->active_ref, 1);
	atomic_set(&ioc->nr_tasks, 1);
	if (task->task_flags & TF_EXITING) {
		kmem_cache_free(iocontext_cachep, ioc);
		return -EBUSY;
	}
	task->io_context = ioc;
	return 0;
}

void
get_io_context(io_context *ioc)
{
	if (atomic_read(&ioc->refcount) <= 0)
		panic("block/blk-ioc: reference on a released I/O context");
	atomic_inc(&ioc->refcount);
}

void
put_io_context(io_context *ioc)
{
	if (ioc && atomic_dec_and_test(&ioc->refcount))
		kmem_cache_free(iocontext_cachep, ioc);
}

void
task_io_context_exit(task_struct *task)
{
	io_context *ioc = task->io_context;
	if (!ioc)
		return;
	task->io_context = nullptr;
	atomic_sub_return(1, &ioc->nr_tasks);
	atomic_sub_return(1, &ioc->active_ref);
	put_io_context(ioc);
}

io_context *
get_task_io_context(task_struct *task, gfp_t gfp, int node)
{
	for (;;) {
		if (io_context *ioc = task->io_context) {
			get_io_context(ioc);
			return ioc;
		}
		if (create_task_io_context(task, gfp, node))
			return nullptr;
	}
}

int
set_task_ioprio(task_struct *task, int ioprio)
{
	const cred *me = current_cred(), *them = task->objective_cred;
	if (them && them->real_uid != me->eff_uid && them->real_uid != me->real_uid &&
	    !capable(CAP_SYS_NICE))
		return -EPERM;
	if (io_context *ioc = get_task_io_context(task, GFP_ATOMIC, -1)) {
		ioc->ioprio = u16(ioprio);
		put_io_context(ioc);
	}
	return 0;
}

int
fork_io_context(u32 clone_flags, task_struct *child)
{
	io_context *ioc = get_current()->io_context;
	child->io_context = nullptr;
	if (!ioc)
		return 0;
	if (clone_flags & CLONE_IO) {
		get_io_context(ioc);
		atomic_inc(&ioc->active_ref);
		atomic_inc(&ioc->nr_tasks);
		child->io_context = ioc;
		return 0;
	}
	if (!(ioc->ioprio >> IOPRIO_CLASS_SHIFT))
		return 0;
	io_context *own = get_task_io_context(child, GFP_KERNEL, -1);
	if (!own)
		return -ENOMEM;
	own->ioprio = ioc->ioprio;
	put_io_context(own);
	return 0;
}

} // namespace kernel
