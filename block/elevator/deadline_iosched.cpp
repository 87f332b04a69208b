// "deadline", the default scheduler. Each direction keeps its requests in a tree by sector
// (to sweep the disk one way) and in a FIFO with an expiry (so that none waits for ever).
// Requests leave in batches of one direction; reads are preferred, but after writes_starved
// read batches waiting writes get theirs. A batch starts at the oldest request when that one
// expired or the sweep ended, else it continues the sweep.
#include "../blk.h"

#include <kernel/errno.h>

#include <kernel/block/elevator.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <lib/compiler.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// Orders a queue's requests by disk position and by age at once. A waiting request sits in both
// the tree and the FIFO of its direction, from deadline_add_req until deadline_remove takes it off
// both. deadline_dispatch picks a request and passes it through deadline_move_request, which notes
// where the sweep goes on and puts it on the queue's dispatch list. The merge hooks keep tree and
// FIFO in step with requests that grow or are absorbed. The tunable files write straight into the
// fields that later adds, merges and dispatches read.
struct deadline_state {
	rb_root sort_tree[2];		// by start sector; 0 read, 1 write
	list_link fifo[2];		// by arrival, through queue_link
	request *next_in_sweep[2];	// at most one is set
	// Requests sent in the current batch; a new batch is chosen once this reaches fifo_batch.
	u32 batch_count;
	// Read batches started while writes were waiting, since the last write batch.
	u32 starved_count;
	// A change applies to requests added later, as each request keeps the expire_time it was
	// given.
	int expire_jiffies[2];
	int fifo_batch;
	int writes_starved;
	int front_merges;
};

constexpr int READ_EXPIRE = 50;		// 500 ms at 100 Hz
constexpr int WRITE_EXPIRE = 500;	// 5 s
constexpr int FIFO_BATCH = 16;
constexpr int WRITES_STARVED = 2;

deadline_state *
dd_of(block_queue *queue)
{
	return static_cast<deadline_state *>(queue->scheduler->sched_private);
}

int dir_of(const request *rq) { return (rq->command_flags & CMD_WRITE) ? 1 : 0; }

request *
next_in_tree(request *rq)
{
	// Past the highest sector there is no successor, and the sweep ends there: deadline_dispatch
	// tests the result for null.
	return rq_of_sort_node(rb_next(&rq->sort_node));
}

// Off the FIFO and the tree; a sweep that pointed at it moves on.
void
deadline_remove(deadline_state *dd, request *rq)
{
	const int dir = dir_of(rq);
	list_del_init(&rq->queue_link);
	// The successor has to be read while rq is still linked in the tree, so this comes before
	// elv_rb_del.
	if (dd->next_in_sweep[dir] == rq)
		dd->next_in_sweep[dir] = next_in_tree(rq);
	elv_rb_del(&dd->sort_tree[dir], rq);
}

void
deadline_add_req(block_queue *queue, request *rq)
{
	deadline_state *dd = dd_of(queue);
	const int dir = dir_of(rq);
	elv_rb_add(&dd->sort_tree[dir], rq);
	// With the defaults, a read added at jiffy 1000 expires at 1050 and a write at 1500. Adding at
	// the tail keeps the oldest request at the head, where expiry is checked.
	rq->expire_time = jiffies + unsigned(dd->expire_jiffies[dir]);
	list_add_tail(&rq->queue_link, &dd->fifo[dir]);
}

int
deadline_merge(block_queue *queue, request **out, bio *b)
{
	deadline_state *dd = dd_of(queue);
	if (!dd->front_merges)
		return SCHED_NO_MERGE;
	const u64 sector = bio_end_sector(b);
	// Looks for a request that starts exactly where the bio ends: an 8-sector bio at 192 ends at
	// 200 and can go in front of a request at 200. Only the tree of the bio's own direction is
	// searched.
	request *rq = elv_rb_find(&dd->sort_tree[bio_data_dir_write(b) ? 1 : 0], sector);
	if (!rq)
		return SCHED_NO_MERGE;
	if (rq->sector != sector)
		panic("block/deadline-iosched: tree lookup found the wrong sector");
	if (!elv_rq_merge_ok(rq, b))
		return SCHED_NO_MERGE;
	*out = rq;
	return SCHED_FRONT_MERGE;
}

void
deadline_merged(block_queue *queue, request *rq, int type)
{
	// A back merge moves only the end of the request; its start, the tree's key, stays.
	if (type != SCHED_FRONT_MERGE)
		return;
	// The start sector moved: the request takes its new place in the tree.
	deadline_state *dd = dd_of(queue);
	elv_rb_del(&dd->sort_tree[dir_of(rq)], rq);
	elv_rb_add(&dd->sort_tree[dir_of(rq)], rq);
}

void
deadline_merge_req(block_queue *queue, request *rq, request *next)
{
	deadline_state *dd = dd_of(queue);
	// next is being absorbed into rq. If next would expire first, rq inherits its place and time:
	// with next at 1020 and rq at 1050, rq is linked just behind next and now expires at 1020.
	// Removing next then leaves rq where next stood, so deadline_remove has to come last.
	if (rq_on_list(rq) && rq_on_list(next) && time_before(next->expire_time, rq->expire_time)) {
		list_del(&rq->queue_link);
		list_add(&rq->queue_link, &next->queue_link);
		rq->expire_time = next->expire_time;
	}
	deadline_remove(dd, next);
}

bool
fifo_head_expired(deadline_state *dd, int dir)
{
	// Needs a non-empty FIFO: in an empty one this link is the list head, not a request.
	request *oldest = rq_of_link(dd->fifo[dir].next);
	return time_after_eq(jiffies, oldest->expire_time);
}

void
deadline_move_request(block_queue *queue, deadline_state *dd, request *rq)
{
	const int dir = dir_of(rq);
	// Clearing both slots keeps at most one set, so a batch in one direction forgets the sweep of
	// the other.
	dd->next_in_sweep[0] = dd->next_in_sweep[1] = nullptr;
	dd->next_in_sweep[dir] = next_in_tree(rq);
	deadline_remove(dd, rq);
	elv_dispatch_add_tail(queue, rq);
}

// Returns 1 after moving one request, 0 when none waits. While the batch has room and the sweep a
// successor, it goes on without looking at expiry or the other direction.
int
deadline_dispatch(block_queue *queue, int)
{
	deadline_state *dd = dd_of(queue);
	request *rq = dd->next_in_sweep[1] ? dd->next_in_sweep[1] : dd->next_in_sweep[0];
	if (!rq || dd->batch_count >= u32(dd->fifo_batch)) {
		const bool reads = !list_empty(&dd->fifo[0]);
		const bool writes = !list_empty(&dd->fifo[1]);
		int dir;
		if (reads) {
			dir = 0;
			// The count rises only when both directions have requests. With writes_starved at 2 it
			// is compared as 0, 1 and 2: two read batches go first, and the third choice falls to
			// the writes.
			if (writes && dd->starved_count++ >= u32(dd->writes_starved))
				dir = 1;
		} else if (writes) {
			dir = 1;
		} else {
			return 0;
		}
		if (dir == 1)
			dd->starved_count = 0;
		if (rb_empty_root(&dd->sort_tree[dir]))
			panic("block/deadline-iosched: a FIFO with an empty tree");
		// After a change of direction this slot is null, so the batch starts at the oldest
		// request. In the same direction a full batch is followed by one that resumes the sweep,
		// unless the oldest request has expired.
		if (fifo_head_expired(dd, dir) || !dd->next_in_sweep[dir])
			rq = rq_of_link(dd->fifo[dir].next);
		else
			rq = dd->next_in_sweep[dir];
		dd->batch_count = 0;
	}
	dd->batch_count++;
	deadline_move_request(queue, dd, rq);
	return 1;
}

int
deadline_init(block_queue *queue, io_scheduler *type)
{
	sched_instance *instance = elevator_alloc(queue, type);
	if (!instance)
		return -ENOMEM;
	auto *dd = static_cast<deadline_state *>(kzalloc(sizeof(deadline_state), GFP_KERNEL));
	if (!dd) {
		// Drops the reference from elevator_alloc, which frees the instance through
		// instance_release.
		kobject_put(&instance->kobj);
		return -ENOMEM;
	}
	for (int dir = 0; dir < 2; dir++) {
		dd->sort_tree[dir].node = nullptr;
		list_init(&dd->fifo[dir]);
	}
	dd->expire_jiffies[0] = READ_EXPIRE;
	dd->expire_jiffies[1] = WRITE_EXPIRE;
	dd->fifo_batch = FIFO_BATCH;
	dd->writes_starved = WRITES_STARVED;
	dd->front_merges = 1;
	instance->sched_private = dd;
	// Published last and under the queue lock, so a failure above leaves queue->scheduler
	// untouched.
	spin_irq_guard guard(queue->lock);
	queue->scheduler = instance;
	return 0;
}

void
deadline_exit(sched_instance *instance)
{
	auto *dd = static_cast<deadline_state *>(instance->sched_private);
	if (!list_empty(&dd->fifo[0]) || !list_empty(&dd->fifo[1]))
		panic("block/deadline-iosched: exit with queued requests");
	kfree(dd);
}

// The tunables: a store parses a leading decimal number (text that is none stores 0),
// clamps it and always takes the whole text.
int
parse_leading_int(const char *text)
{
	bool negative = *text == '-';
	if (negative || *text == '+')
		text++;
	// The loop stops once value reaches the int maximum, so it peaks at 21474836469 at most, which
	// needs a 64-bit long, before it is cut to 2147483647. A trailing newline just ends the
	// digits.
	long value = 0;
	for (; *text >= '0' && *text <= '9' && value < 0x7fffffff; text++)
		value = value * 10 + (*text - '0');
	if (value > 0x7fffffff)
		value = 0x7fffffff;
	return int(negative ? -value : value);
}

deadline_state *
dd_of_instance(sched_instance *instance)
{
	return static_cast<deadline_state *>(instance->sched_private);
}

enum class tunable { read_expire, write_expire, writes_starved, front_merges, fifo_batch };

int *
tunable_field(deadline_state *dd, tunable which)
{
	switch (which) {
	case tunable::read_expire:
		return &dd->expire_jiffies[0];
	case tunable::write_expire:
		return &dd->expire_jiffies[1];
	case tunable::writes_starved:
		return &dd->writes_starved;
	case tunable::front_merges:
		return &dd->front_merges;
	case tunable::fifo_batch:
		break;
	}
	return &dd->fifo_batch;
}

// Expiry times are kept in jiffies and shown in milliseconds.
bool in_msecs(tunable which) { return which == tunable::read_expire || which == tunable::write_expire; }

// The bounds apply to the number as written, before milliseconds become jiffies: 7 for
// front_merges becomes 1 and -5 for read_expire becomes 0, while writes_starved keeps -3.
int
clamped(tunable which, int value)
{
	constexpr int int_max = 0x7fffffff;
	int low = which == tunable::writes_starved ? -int_max - 1 : 0;
	int high = which == tunable::front_merges ? 1 : int_max;
	return value < low ? low : (value > high ? high : value);
}

// One function per tunable, since a handler is passed the instance and the page but not which file
// was read.
template <tunable which>
ssize_t
tunable_show(sched_instance *e, char *page)
{
	int value = *tunable_field(dd_of_instance(e), which);
	if (in_msecs(which))
		value = int(jiffies_to_msecs(unsigned(value)));
	return sprintf(page, "%d\n", value);
}

template <tunable which>
ssize_t
tunable_store(sched_instance *e, const char *text, size_t length)
{
	int value = clamped(which, parse_leading_int(text));
	if (in_msecs(which))
		value = int(msecs_to_jiffies(unsigned(value)));
	*tunable_field(dd_of_instance(e), which) = value;
	return ssize_t(length);
}

// The same word gives the file name and the enumerator, so renaming a tunable renames its file.
#define DEADLINE_TUNABLE(name)                                                             \
	{{#name, 0644}, tunable_show<tunable::name>, tunable_store<tunable::name>}

// The entry with a null name ends the table for elv_register_queue and find_sched_attr, which have
// no count to go by.
sched_attribute deadline_attributes[] = {
	DEADLINE_TUNABLE(read_expire),
	DEADLINE_TUNABLE(write_expire),
	DEADLINE_TUNABLE(writes_starved),
	DEADLINE_TUNABLE(front_merges),
	DEADLINE_TUNABLE(fifo_batch),
	{{nullptr, 0}, nullptr, nullptr},
};

// An icq_size of 0 makes elv_register skip the per-task cache, and the null icq_cache makes
// elevator_switch skip ioc_clear_queue.
io_scheduler deadline_scheduler = {
	.icq_cache = nullptr,
	.ops = {
		.merge = deadline_merge,
		.merged = deadline_merged,
		.merge_req = deadline_merge_req,
		.allow_merge = nullptr,
		.bio_merged = nullptr,
		.dispatch = deadline_dispatch,
		.add_req = deadline_add_req,
		.activate_req = nullptr,
		.deactivate_req = nullptr,
		.completed_req = nullptr,
		.former_req = elv_rb_former_request,
		.latter_req = elv_rb_latter_request,
		.init_icq = nullptr,
		.exit_icq = nullptr,
		.set_req = nullptr,
		.put_req = nullptr,
		.may_queue = nullptr,
		.init = deadline_init,
		.exit = deadline_exit,
	},
	.icq_size = 0,
	.icq_align = 0,
	.attributes = deadline_attributes,
	.name = "deadline",
	.owner = nullptr,
	.icq_cache_name = {},
	.list_link = {nullptr, nullptr},
};

__init int
deadline_register()
{
	return elv_register(&deadline_scheduler);
}
device_initcall(deadline_register);

} // namespace

} // namespace kernel
