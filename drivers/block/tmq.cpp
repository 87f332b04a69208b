// The multi-queue RAM test disk: each disk keeps its sectors in vmalloc memory and serves a
// request in queue_request, without any queue lock; it hands it back through
// blk_mq_complete_request at once, or from its timer when it has a simulated interrupt or
// holds its requests. Every request it accepts is traced with its tag first. Answers a test
// sets come before serving: busy stops the hardware context and restarts it shortly after.
//
// Locks: tmqs.lock guards the table of disks and the major; a disk's lock (interrupts
// disabled) guards its answers, its lists of requests in flight and its trace. Requests are
// completed outside it.
#include <kernel/block/bio.h>
#include <kernel/block/blk_mq.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <ktest/tmq.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "test_disk_table.h"

namespace kernel {

namespace {

// Minor numbers set aside for each disk: the disk at index 2 starts at minor 32.
constexpr int TMQ_MINORS = 16;
constexpr int TMQ_MAX = 4;
constexpr unsigned TRACE_SIZE = 256;
constexpr u64 TMQ_MAX_SECTORS = 16 << 11;	// 16 MiB
constexpr unsigned BUSY_RESTART_MS = 10;

} // namespace

struct tmq {
	spinlock lock;
	int index;
	u8 *ram;
	u64 sectors;
	// Filled in only when the disk shares no other disk's tags; set then points here, otherwise at
	// the owner's set.
	mq_tagset own_set;
	mq_tagset *set;
	tmq *owner;		// the disk whose tag set this one shares, or null
	block_queue *queue;
	gendisk *disk;
	// Jiffies from serving a request to the simulated interrupt; 0 completes the request at once
	// unless the disk is held.
	unsigned irq_delay;
	wheel_timer irq_timer;
	// Under lock:
	int answer;
	unsigned answers_left;	// 0 with answer_forever: for ever
	bool answer_forever;
	bool held;
	bool hang_next;
	bool twice;
	unsigned timeouts;
	list_link in_flight;	// served, waiting for the interrupt or the release
	list_link hung;		// never answered
	// Counts requests since the last clear without wrapping at TRACE_SIZE, so it gives both the
	// next slot and how many entries are filled.
	unsigned trace_next;
	tmq_trace_entry trace[TRACE_SIZE];
};

namespace {

test_disk_table<tmq, TMQ_MAX> tmqs = TEST_DISK_TABLE_INITIALIZER(tmqs, "tmq");

// Goes through the queue, not the tag set, because a shared set's driver_data names the disk that
// owns the set.
inline tmq *tmq_of(const request *rq) { return static_cast<tmq *>(rq->queue->driver_data); }

// A flush that carries data is classed by its direction, so its sectors are still copied.
unsigned
request_op(const request *rq)
{
	if ((rq->command_flags & CMD_FLUSH) && !blk_rq_bytes(rq))
		return TMQ_FLUSH;
	return rq_data_dir_write(rq) ? TMQ_WRITE : TMQ_READ;
}

// The caller holds the disk's lock. The trace is a ring: with 256 requests traced, the next one
// overwrites slot 0.
void
trace_request(tmq *t, const request *rq, unsigned op)
{
	tmq_trace_entry &e = t->trace[t->trace_next % TRACE_SIZE];
	e.op = op;
	e.start = op == TMQ_FLUSH ? 0 : blk_rq_pos(rq);
	e.count = blk_rq_sectors(rq);
	e.tag = rq->tag_number;
	e.flags = u32(rq->command_flags);
	t->trace_next++;
}

void
copy_segments(tmq *t, request *rq, bool write)
{
	u64 pos = blk_rq_pos(rq) * 512;
	rq_for_each_segment(rq, [&](const bvec &seg) {
		u8 *mem = static_cast<u8 *>(page_address(seg.page)) + seg.offset;
		// A segment that would run past the end of ram is skipped whole, while pos still moves on
		// by its length.
		if (pos + seg.len <= t->sectors * 512) {
			if (write)
				memcpy(t->ram + pos, mem, seg.len);
			else
				memcpy(mem, t->ram + pos, seg.len);
		}
		pos += seg.len;
	});
}

// The answer a test set for this call, or 0 to serve it.
int
next_answer(tmq *t)
{
	if (!t->answer_forever && !t->answers_left)
		return MQ_RQ_QUEUE_OK;
	const int answer = t->answer;
	// An answer set for 2 calls is given twice: the count goes from 2 to 1 to 0, and the second
	// call puts MQ_RQ_QUEUE_OK back for later ones.
	if (!t->answer_forever && !--t->answers_left)
		t->answer = MQ_RQ_QUEUE_OK;
	return answer;
}

// Takes the disk's lock itself, so the caller must not hold it; twice is copied out first so that
// the completion runs unlocked.
void
complete(tmq *t, request *rq)
{
	bool twice;
	{
		spin_irq_guard guard(&t->lock);
		twice = t->twice;
	}
	blk_mq_complete_request(rq);
	if (twice)
		blk_mq_complete_request(rq);
}

int
tmq_queue_request(mq_hw_context *hctx, request *rq, bool)
{
	tmq *t = tmq_of(rq);
	{
		spin_irq_guard guard(&t->lock);
		const int answer = next_answer(t);
		// A refused request leaves here before it is started, traced or copied, so the trace shows
		// only requests that were served.
		if (answer != MQ_RQ_QUEUE_OK) {
			if (answer == MQ_RQ_QUEUE_BUSY) {
				blk_mq_stop_hw_queue(hctx);
				blk_mq_delay_queue(hctx, BUSY_RESTART_MS);
			}
			return answer;
		}
		blk_mq_start_request(rq);
		const unsigned op = request_op(rq);
		trace_request(t, rq, op);
		// The data moves now, even if the completion comes much later: a held write is already
		// visible through tmq_ram.
		if (op != TMQ_FLUSH)
			copy_segments(t, rq, op == TMQ_WRITE);
		// Tested before the hold, so a hung request goes on its own list, which neither the timer
		// nor a release looks at; only tmq_timed_out takes it off.
		if (t->hang_next) {
			t->hang_next = false;
			list_add_tail(&rq->queue_link, &t->hung);
			return MQ_RQ_QUEUE_OK;
		}
		if (t->held || t->irq_delay) {
			list_add_tail(&rq->queue_link, &t->in_flight);
			// One timer serves the whole batch. With irq_delay 5, a request at jiffy 100 sets it
			// for 105, and another at 103 finds it pending and completes at 105 too.
			if (!t->held && !timer_pending(&t->irq_timer))
				mod_timer(&t->irq_timer, jiffies + t->irq_delay);
			return MQ_RQ_QUEUE_OK;
		}
	}
	complete(t, rq);
	return MQ_RQ_QUEUE_OK;
}

// Hands back everything in flight.
void
complete_in_flight(tmq *t)
{
	list_link done;
	list_init(&done);
	{
		spin_irq_guard guard(&t->lock);
		// Moving the whole list to a private head lets the loop below complete requests without
		// the lock, which complete needs to take itself.
		list_splice_init(&t->in_flight, &done);
	}
	while (!list_empty(&done)) {
		request *rq = container_of(done.next, request, queue_link);
		// Unlinked before completion, since the request may be reused as soon as it has been
		// handed back.
		list_del_init(&rq->queue_link);
		complete(t, rq);
	}
}

void
irq_fire(unsigned long data)
{
	tmq *t = reinterpret_cast<tmq *>(data);
	{
		spin_irq_guard guard(&t->lock);
		// The requests stay in flight when the timer fires on a held disk; tmq_hold(t, false)
		// completes them later without the timer.
		if (t->held)
			return;
	}
	complete_in_flight(t);
}

// Ends the request with the error stored in it, which is how the -EIO set by tmq_timed_out reaches
// the submitter.
void
tmq_complete_request(request *rq)
{
	blk_mq_end_request(rq, rq->error_count);
}

int
tmq_timed_out(request *rq, bool)
{
	tmq *t = tmq_of(rq);
	spin_irq_guard guard(&t->lock);
	t->timeouts++;
	printk(KERN_INFO "%s: request with tag %d timed out\n", t->disk->disk_name,
	       rq->tag_number);
	// The same link is used for in_flight and hung, so this works for either list, and a later
	// release no longer finds the request.
	list_del_init(&rq->queue_link);
	rq->error_count = -EIO;
	return BLK_EH_HANDLED;
}

const mq_driver_ops tmq_ops = {
	.queue_request = tmq_queue_request,
	.map_processor = blk_mq_map_queue_default,
	.timed_out = tmq_timed_out,
	.complete_request = tmq_complete_request,
	.init_context = nullptr,
	.exit_context = nullptr,
	.prepare_request = nullptr,
	.release_request = nullptr,
};

const block_driver_operations tmq_disk_ops = {
	.open = nullptr,
	.release = nullptr,
	.ioctl = nullptr,
	.compat_ioctl = nullptr,
	.direct_access = nullptr,
	.check_events = nullptr,
	.media_changed = nullptr,
	.unlock_native_capacity = nullptr,
	.revalidate_disk = nullptr,
	.getgeo = nullptr,
	.swap_slot_free_notify = nullptr,
	.owner = nullptr,
};

// Also takes apart a disk that tmq_make left half built, which is why the queue may be null or an
// error pointer and the gendisk null.
void
tmq_free(tmq *t)
{
	if (t->queue && !IS_ERR(t->queue))
		blk_cleanup_queue(t->queue);
	// Follows the queue's cleanup because serving a request could arm the timer again. A negative
	// result means irq_fire is running at this moment, so the loop repeats until it has finished.
	while (try_to_del_timer_sync(&t->irq_timer) < 0)
		;
	if (t->disk)
		put_disk(t->disk);
	if (!t->owner)
		blk_mq_free_tag_set(&t->own_set);
	vfree(t->ram);
	kfree(t);
}

int
set_up_tag_set(tmq *t, const tmq_config &c)
{
	if (c.share >= 0) {
		// Only a disk with a set of its own can be shared from, so owner chains are one step long.
		// The caller holds tmqs.lock, which keeps the slot stable.
		if (c.share >= TMQ_MAX || !tmqs.slots[c.share] || tmqs.slots[c.share]->owner)
			return -EINVAL;
		t->owner = tmqs.slots[c.share];
		t->set = t->owner->set;
		return 0;
	}
	mq_tagset *set = &t->own_set;
	set->ops = &tmq_ops;
	set->nr_hw_queues = c.hw_queues;
	set->queue_depth = c.depth;
	set->reserved_tags = c.reserved;
	set->cmd_size = c.cmd_size;
	set->node = -1;
	set->timeout = c.timeout;
	set->flags = (c.merge ? MQ_F_SHOULD_MERGE : 0) | MQ_F_SG_MERGE;
	set->driver_data = t;
	t->set = set;
	return blk_mq_alloc_tag_set(set);
}

tmq *
tmq_make(const tmq_config &c, int index, int *error)
{
	auto *t = static_cast<tmq *>(kzalloc(sizeof(tmq), GFP_KERNEL));
	if (!t) {
		*error = -ENOMEM;
		return nullptr;
	}
	t->index = index;
	t->sectors = c.sectors;
	t->irq_delay = c.irq_delay;
	list_init(&t->in_flight);
	list_init(&t->hung);
	// Must precede set_up_tag_set, since its failure path runs tmq_free, which deletes this timer.
	setup_timer(&t->irq_timer, irq_fire, reinterpret_cast<unsigned long>(t));
	*error = set_up_tag_set(t, c);
	if (*error) {
		tmq_free(t);
		return nullptr;
	}
	t->ram = static_cast<u8 *>(vzalloc(size_t(c.sectors * 512)));
	t->queue = blk_mq_init_queue(t->set);
	t->disk = alloc_disk(TMQ_MINORS);
	if (!t->ram || IS_ERR(t->queue) || !t->disk) {
		*error = -ENOMEM;
		tmq_free(t);
		return nullptr;
	}
	block_queue *q = t->queue;
	q->driver_data = t;
	// The fua setting has an effect only together with write_cache.
	if (c.write_cache)
		blk_queue_flush(q, CMD_FLUSH | (c.fua ? CMD_FUA : 0));
	gendisk *disk = t->disk;
	disk->major = tmqs.major;
	disk->first_minor = index * TMQ_MINORS;
	disk->fops = &tmq_disk_ops;
	disk->queue = q;
	disk->private_data = t;
	snprintf(disk->disk_name, sizeof disk->disk_name, "tmq%d", index);
	set_capacity(disk, c.sectors);
	return t;
}

} // namespace

// Returns null on failure with the reason in *error; error itself may be null. The preset -EINVAL
// covers a bad size and a table without a free index.
tmq *
tmq_create(const tmq_config &config, int *error)
{
	int ignored;
	if (!error)
		error = &ignored;
	*error = -EINVAL;
	if (!config.sectors || config.sectors > TMQ_MAX_SECTORS)
		return nullptr;
	mutex_guard guard(&tmqs.lock);
	const int index = tmqs.claim();
	if (index < 0)
		return nullptr;
	tmq *t = tmq_make(config, index, error);
	if (!t)
		return nullptr;
	tmqs.slots[index] = t;
	// Comes after all fields are set, because requests can arrive from here on.
	add_disk(t->disk);
	*error = 0;
	return t;
}

// Frees t, so the caller's pointer must not be used afterwards. Null is accepted.
void
tmq_destroy(tmq *t)
{
	if (!t)
		return;
	mutex_guard guard(&tmqs.lock);
	tmqs.slots[t->index] = nullptr;
	del_gendisk(t->disk);
	tmq_free(t);
}

gendisk *
tmq_gendisk(tmq *t)
{
	return t->disk;
}

block_queue *
tmq_queue(tmq *t)
{
	return t->queue;
}

mq_tagset *
tmq_tag_set(tmq *t)
{
	return t->set;
}

u8 *
tmq_ram(tmq *t)
{
	return t->ram;
}

tmq *
tmq_find(const char *name)
{
	return tmqs.find(name);
}

// A count of 0 repeats the answer until the next call of this function; MQ_RQ_QUEUE_OK with count
// 0 returns to normal serving.
void
tmq_answer(tmq *t, int answer, unsigned count)
{
	spin_irq_guard guard(&t->lock);
	t->answer = answer;
	t->answers_left = count;
	t->answer_forever = count == 0;
}

void
tmq_hold(tmq *t, bool held)
{
	{
		spin_irq_guard guard(&t->lock);
		t->held = held;
	}
	if (!held)
		complete_in_flight(t);
}

void
tmq_hang_next(tmq *t)
{
	spin_irq_guard guard(&t->lock);
	t->hang_next = true;
}

void
tmq_complete_twice(tmq *t, bool twice)
{
	spin_irq_guard guard(&t->lock);
	t->twice = twice;
}

unsigned
tmq_trace_count(tmq *t)
{
	spin_irq_guard guard(&t->lock);
	return t->trace_next < TRACE_SIZE ? t->trace_next : TRACE_SIZE;
}

// Index 0 is the oldest entry kept, and i must be below tmq_trace_count. After 300 requests first
// is 44, so i = 0 reads slot 44 and i = 255 reads slot 43, the newest.
tmq_trace_entry
tmq_trace_at(tmq *t, unsigned i)
{
	spin_irq_guard guard(&t->lock);
	const unsigned first = t->trace_next < TRACE_SIZE ? 0 : t->trace_next - TRACE_SIZE;
	return t->trace[(first + i) % TRACE_SIZE];
}

void
tmq_trace_clear(tmq *t)
{
	spin_irq_guard guard(&t->lock);
	// The entries keep their old contents; only the count hides them.
	t->trace_next = 0;
}

unsigned
tmq_timeouts(tmq *t)
{
	spin_irq_guard guard(&t->lock);
	return t->timeouts;
}

} // namespace kernel
