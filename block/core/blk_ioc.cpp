// I/O contexts: a task's I/O priority, its request-batching state and its links to the
// queues it used, made on demand from the "blkdev_ioc" cache, shared by threads that share
// I/O, and released with the last task and the last request. On the one processor,
// disabling interrupts is the lock of both a context's links and a queue's.
#include "../blk.h"

#include <kernel/block/elevator.h>
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <uapi/capability.h>
#include <uapi/ioprio.h>
#include <uapi/sched.h>

namespace kernel {

namespace {

// Keeps separate counts for a context's lifetime and its use: refcount holds the memory, while
// active_ref tells when the scheduler's exit hooks are due. A caller takes a context with
// get_task_io_context, looks for its link to a queue with ioc_lookup_icq and makes one with
// ioc_create_icq. A link sits in the context's tree and list and in the queue's list at once, so
// icq_destroy undoes all three. It goes either with the context, through the release work, or with
// the queue, through ioc_clear_queue.
kmem_cache *iocontext_cachep;

__init int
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

void
icq_exit(io_queue_link *icq)
{
	// The flag makes the hook run once per link: put_io_context_active may have run it long before
	// icq_destroy gets here.
	if (icq->flags & ICQ_EXITED)
		return;
	sched_instance *sched = icq->queue->scheduler;
	if (sched && sched->type->ops.exit_icq)
		sched->type->ops.exit_icq(icq);
	icq->flags |= ICQ_EXITED;
}

void
icq_free_rcu(rcu_head *head)
{
	// The cache comes from the link itself, since the queue and its scheduler may be gone when the
	// grace period ends.
	io_queue_link *icq = container_of(head, io_queue_link, rcu);
	kmem_cache_free(icq->free_cache, icq);
}

// Unlinks a link from both sides and frees it after a grace period; interrupts disabled.
void
icq_destroy(io_queue_link *icq)
{
	io_context *ioc = icq->ioc;
	block_queue *queue = icq->queue;
	(void)radix_tree_delete(&ioc->icq_tree, u32(queue->id));
	hlist_del_init(&icq->ioc_node);
	list_del_init(&icq->queue_node);
	// A hint left behind would let ioc_lookup_icq return the link after it is freed.
	if (ioc->icq_hint == icq)
		ioc->icq_hint = nullptr;
	icq_exit(icq);
	icq->free_cache = queue->scheduler->type->icq_cache;
	call_rcu_sched(&icq->rcu, icq_free_rcu);
}

void
ioc_release_work(work_struct *work)
{
	io_context *ioc = container_of(work, io_context, release_work);
	{
		irq_guard guard;
		while (!hlist_empty(&ioc->icq_list))
			icq_destroy(container_of(ioc->icq_list.first, io_queue_link, ioc_node));
	}
	kmem_cache_free(iocontext_cachep, ioc);
}

} // namespace

u16
ioprio_best(u16 a, u16 b)
{
	// The class bits lie above the level, so the class decides first and the smaller number wins.
	// Two priorities without a class give best-effort 4, not 0.
	const u16 ra = ioprio_rank(a), rb = ioprio_rank(b);
	return ra <= rb ? ra : rb;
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
	// All three counts stand for the task itself; task_io_context_exit gives them back.
	atomic_set(&ioc->refcount, 1);
	atomic_set(&ioc->active_ref, 1);
	atomic_set(&ioc->nr_tasks, 1);
	radix_tree_init(&ioc->icq_tree, GFP_ATOMIC);
	INIT_WORK(&ioc->release_work, ioc_release_work);
	irq_guard guard;
	// Checked again with interrupts off, because another caller may have installed a context
	// during the allocation. An exiting task can get one only by its own call.
	if (!task->io_context && (task == get_current() || !(task->task_flags & TF_EXITING)))
		task->io_context = ioc;
	else
		kmem_cache_free(iocontext_cachep, ioc);
	// Losing to another caller still counts as success; -EBUSY means an exiting task without a
	// context.
	return task->io_context ? 0 : -EBUSY;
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
	if (!ioc)
		return;
	if (atomic_read(&ioc->refcount) <= 0)
		panic("block/blk-ioc: dropping a reference of a released I/O context");
	if (!atomic_dec_and_test(&ioc->refcount))
		return;
	irq_guard guard;
	if (!hlist_empty(&ioc->icq_list))
		queue_work(system_power_efficient_wq, &ioc->release_work);
	else
		kmem_cache_free(iocontext_cachep, ioc);
}

void
put_io_context_active(io_context *ioc)
{
	if (atomic_sub_return(1, &ioc->active_ref) == 0) {
		irq_guard guard;
		// icq_exit unlinks nothing, so the walk can go on from the same node; the links stay until
		// the last reference goes.
		for (hlist_node *n = ioc->icq_list.first; n; n = n->next)
			icq_exit(container_of(n, io_queue_link, ioc_node));
	}
	put_io_context(ioc);
}

void
task_io_context_exit(task_struct *task)
{
	io_context *ioc = task->io_context;
	if (!ioc)
		return;
	task->io_context = nullptr;
	atomic_sub_return(1, &ioc->nr_tasks);
	put_io_context_active(ioc);
}

io_context *
get_task_io_context(task_struct *task, gfp_t gfp, int node)
{
	// Creation hands back no pointer, so a second pass takes the reference. A new context then has
	// refcount 2: the task's own and the caller's, which put_io_context must drop.
	for (;;) {
		if (io_context *ioc = task->io_context) {
			get_io_context(ioc);
			return ioc;
		}
		if (create_task_io_context(task, gfp, node))
			return nullptr;
	}
}

io_queue_link *
ioc_lookup_icq(io_context *ioc, block_queue *queue)
{
	io_queue_link *icq = ioc->icq_hint;
	if (icq && icq->queue == queue)
		return icq;
	icq = static_cast<io_queue_link *>(radix_tree_lookup(&ioc->icq_tree, u32(queue->id)));
	// The key is the queue's id cut to 32 bits, so the queue itself is compared too.
	if (!icq || icq->queue != queue)
		return nullptr;
	ioc->icq_hint = icq;
	return icq;
}

io_queue_link *
ioc_create_icq(io_context *ioc, block_queue *queue, gfp_t gfp)
{
	io_scheduler *type = queue->scheduler->type;
	auto *icq = static_cast<io_queue_link *>(kmem_cache_alloc(type->icq_cache,
								  gfp | __GFP_ZERO));
	if (!icq)
		return nullptr;
	if (radix_tree_maybe_preload(gfp) < 0) {
		kmem_cache_free(type->icq_cache, icq);
		return nullptr;
	}
	icq->queue = queue;
	icq->ioc = ioc;
	list_init(&icq->queue_node);
	hlist_node_init(&icq->ioc_node);
	irq_guard guard;
	// A second call for the same pair fails to insert, frees its new link and returns the first
	// one, so init_icq runs once per link.
	if (radix_tree_insert(&ioc->icq_tree, u32(queue->id), icq) == 0) {
		hlist_add_head(&icq->ioc_node, &ioc->icq_list);
		list_add(&icq->queue_node, &queue->io_context_links);
		if (type->ops.init_icq)
			type->ops.init_icq(icq);
		return icq;
	}
	kmem_cache_free(type->icq_cache, icq);
	icq = ioc_lookup_icq(ioc, queue);
	if (!icq)
		printk(KERN_ERR "cfq: icq link failed!\n");
	return icq;
}

void
ioc_clear_queue(block_queue *queue)
{
	// The scheduler must still be attached, since icq_destroy reads the link's cache through it.
	while (!list_empty(&queue->io_context_links))
		icq_destroy(container_of(queue->io_context_links.next, io_queue_link, queue_node));
}

int
set_task_ioprio(task_struct *task, int ioprio)
{
	const cred *me = current_cred(), *them = task->objective_cred;
	if (them && them->real_uid != me->eff_uid && them->real_uid != me->real_uid &&
	    !capable(CAP_SYS_NICE))
		return -EPERM;
	io_context *ioc = get_task_io_context(task, GFP_ATOMIC, -1);
	if (!ioc) {
		// Without memory the priority would be lost: say so. An exiting task keeps none.
		return task->task_flags & TF_EXITING ? 0 : -ENOMEM;
	}
	// Threads that share the context through CLONE_IO all get the new priority.
	ioc->ioprio = u16(ioprio);
	put_io_context(ioc);
	return 0;
}

int
fork_io_context(u32 clone_flags, task_struct *child)
{
	io_context *ioc = get_current()->io_context;
	child->io_context = nullptr;
	if (!ioc)
		return 0;
	// Raising all three counts makes the exit hooks wait for the last of the sharing tasks.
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
