// I/O contexts and their links to queues, under a scheduler that keeps per-task state: one
// link per context and queue, the scheduler's exit step once when the last task leaves,
// the release through the work queue while links remain, and links gone with the queue.
#include <kernel/block/elevator.h>
#include <kernel/ktest.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <kernel/time/timer.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/err.h>

#include "blk_queue_test_fixture.h"

namespace kernel {

namespace {

int icq_inits, icq_exits;

void
fifo_add(block_queue *queue, request *rq)
{
	elv_dispatch_add_tail(queue, rq);
}

int
fifo_dispatch(block_queue *, int)
{
	return 0;
}

int
fifo_init(block_queue *queue, io_scheduler *type)
{
	sched_instance *instance = elevator_alloc(queue, type);
	if (!instance)
		return -ENOMEM;
	spin_irq_guard guard(queue->lock);
	queue->scheduler = instance;
	return 0;
}

void
fifo_exit(sched_instance *)
{
}

io_scheduler linked_fifo = {
	.icq_cache = nullptr,
	.ops = {
		.merge = nullptr,
		.merged = nullptr,
		.merge_req = nullptr,
		.allow_merge = nullptr,
		.bio_merged = nullptr,
		.dispatch = fifo_dispatch,
		.add_req = fifo_add,
		.activate_req = nullptr,
		.deactivate_req = nullptr,
		.completed_req = nullptr,
		.former_req = nullptr,
		.latter_req = nullptr,
		.init_icq = [](io_queue_link *) { icq_inits++; },
		.exit_icq = [](io_queue_link *) { icq_exits++; },
		.set_req = nullptr,
		.put_req = nullptr,
		.may_queue = nullptr,
		.init = fifo_init,
		.exit = fifo_exit,
	},
	.icq_size = sizeof(io_queue_link) + 8,
	.icq_align = 8,
	.attributes = nullptr,
	.name = "linkfifo",
	.owner = nullptr,
	.icq_cache_name = {},
	.list_link = {nullptr, nullptr},
};

struct linker_state {
	block_queue *queue;
	io_context *ioc;	// the thread's, with a reference for the test
	bool same_link;
	bool found;
	bool done;
};

// Links its own context to the queue twice and looks the link up, then exits.
int
linker(void *data)
{
	auto *s = static_cast<linker_state *>(data);
	io_context *ioc = get_task_io_context(get_current(), GFP_KERNEL, -1);
	if (ioc) {
		io_queue_link *a, *b;
		{
			spin_irq_guard guard(s->queue->lock);
			a = ioc_create_icq(ioc, s->queue, GFP_ATOMIC);
			b = ioc_create_icq(ioc, s->queue, GFP_ATOMIC);
			s->found = a && ioc_lookup_icq(ioc, s->queue) == a;
		}
		s->same_link = a && a == b;
		s->ioc = ioc;
	}
	s->done = true;
	return 0;
}

} // namespace

KTEST(blk_ioc, links_live_until_the_last_reference_then_go_through_the_work_queue)
{
	KTEST_ASSERT_EQ(elv_register(&linked_fifo), 0);
	ram_queue_fixture *fix = ram_queue_create();
	{
		mutex_guard guard(&fix->queue->sysfs_lock);
		KTEST_ASSERT_EQ(elevator_change(fix->queue, "linkfifo"), 0);
	}
	icq_inits = icq_exits = 0;
	linker_state s = {fix->queue, nullptr, false, false, false};
	task_struct *t = kthread_run(linker, &s, "ktest-ioc");
	KTEST_ASSERT(!IS_ERR(t));
	while (!s.done)
		msleep(1);
	msleep(20);	// the thread has exited: its task reference went
	KTEST_ASSERT(s.ioc);
	KTEST_EXPECT(s.same_link);
	KTEST_EXPECT(s.found);
	KTEST_EXPECT_EQ(icq_inits, 1);
	KTEST_EXPECT_EQ(icq_exits, 1);	// the last task left
	KTEST_EXPECT(!list_empty(&fix->queue->io_context_links));
	// The last reference of a context with links queues its release.
	put_io_context(s.ioc);
	KTEST_EXPECT(!list_empty(&fix->queue->io_context_links));
	flush_workqueue(system_power_efficient_wq);
	KTEST_EXPECT(list_empty(&fix->queue->io_context_links));
	KTEST_EXPECT_EQ(icq_exits, 1);

	// A link still there when the queue goes is destroyed with it.
	s = {fix->queue, nullptr, false, false, false};
	t = kthread_run(linker, &s, "ktest-ioc");
	KTEST_ASSERT(!IS_ERR(t));
	while (!s.done)
		msleep(1);
	msleep(20);
	ram_queue_destroy(fix);
	put_io_context(s.ioc);
	flush_workqueue(system_power_efficient_wq);
	KTEST_EXPECT_EQ(icq_exits, 2);
	elv_unregister(&linked_fifo);
}

} // namespace kernel
