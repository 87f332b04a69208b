// The RAM test disk: each disk keeps its sectors in vmalloc memory and serves its requests
// in the request function, with the queue lock held: reads and writes copy, write-same
// repeats its one logical block, discard forgets (zeroing when the disk says its discards
// read back zero). Every request is traced first; one that covers the failing sector of its
// operation ends with the injected error and moves no data.
//
// A disk with a volatile write cache keeps a second copy of its sectors, the stable one:
// writes reach only the cache (what reads see) until a flush commits every dirty sector, or
// a FUA write commits its own; a power cut puts the stable copy back over what is dirty.
//
// A disk made with a simulated interrupt serves each request at once but hands it back
// only when its interrupt (a timer) comes: through the completion softirq, or through its
// poll instance. Such a disk has request deadlines: its rq_timed_out gives the answers a
// test set, and a request it was told to hang is never served. Pass-through requests go
// to the command interpreter (tdisk_scsi.cpp).
//
// Locks: tdisks.lock guards the table of disks and the major; a disk's queue lock guards
// its trace, its failure, its controls, its requests in flight and its media events.
#include <kernel/block/bio.h>
#include <kernel/block/blk_mq.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/printk.h>
#include "tdisk_internal.h"
#include "test_disk_table.h"
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

constexpr int TDISK_MINORS = 16;
constexpr int TDISK_MAX = 8;
constexpr u64 TDISK_MAX_SECTORS = 16 << 11;	// 16 MiB
// A request the driver did not hand back after a timeout ends this much later.
constexpr unsigned long ABANDON_DELAY = HZ;

} // namespace

namespace {

test_disk_table<tdisk, TDISK_MAX> tdisks = TEST_DISK_TABLE_INITIALIZER(tdisks, "tdisk");

unsigned
request_op(const request *rq)
{
	if (rq->kind == RQ_KIND_BLOCK_PC)
		return TDISK_COMMAND;
	if ((rq->command_flags & CMD_FLUSH) && !blk_rq_bytes(rq))
		return TDISK_FLUSH;
	if (rq->command_flags & CMD_DISCARD)
		return TDISK_DISCARD;
	if (rq->command_flags & CMD_WRITE_SAME)
		return TDISK_WRITE_SAME;
	return rq_data_dir_write(rq) ? TDISK_WRITE : TDISK_READ;
}

void
trace_request(tdisk *t, const request *rq, unsigned op)
{
	tdisk_trace_entry &e = t->trace[t->trace_next % TDISK_TRACE_SIZE];
	e = {};
	e.op = op;
	e.start = op == TDISK_FLUSH || op == TDISK_COMMAND ? 0 : blk_rq_pos(rq);
	e.count = blk_rq_sectors(rq);
	e.flags = u32(rq->command_flags);
	e.bytes = blk_rq_bytes(rq);
	e.timeout = rq->timeout_jiffies;
	e.tag = rq->tag_number;
	for (const bio *b = rq->bio_head; b; b = b->queue_next) {
		if (!e.bios)
			e.first_bio_bytes = b->size;
		e.bios++;
	}
	if (op == TDISK_COMMAND) {
		e.cdb_len = rq->cdb_len < sizeof e.cdb ? u8(rq->cdb_len) : u8(sizeof e.cdb);
		memcpy(e.cdb, rq->cdb_ptr, e.cdb_len);
	}
	t->trace_next++;
}

bool
request_fails(const tdisk *t, const request *rq, unsigned op)
{
	return t->fail_error && (t->fail_ops & op) && t->fail_sector >= blk_rq_pos(rq) &&
	       t->fail_sector < blk_rq_pos(rq) + blk_rq_sectors(rq);
}

void
copy_segments(tdisk *t, request *rq, bool write)
{
	u64 pos = blk_rq_pos(rq) * 512;
	rq_for_each_segment(rq, [&](const bvec &seg) {
		u8 *mem = static_cast<u8 *>(page_address(seg.page)) + seg.offset;
		if (write)
			memcpy(t->ram + pos, mem, seg.len);
		else
			memcpy(mem, t->ram + pos, seg.len);
		pos += seg.len;
	});
}

// The one logical block of each write-same bio, repeated over its sectors.
void
write_same(tdisk *t, request *rq)
{
	for (const bio *b = rq->bio_head; b; b = b->queue_next) {
		const bvec &seg = b->vecs[0];
		const u8 *block = static_cast<const u8 *>(page_address(seg.page)) + seg.offset;
		u64 pos = b->sector * 512;
		const u64 end = pos + b->size;
		for (; pos < end; pos += seg.len)
			memcpy(t->ram + pos, block, end - pos < seg.len ? size_t(end - pos) : seg.len);
	}
}

} // namespace

void
tdisk_commit(tdisk *t, u64 first, u64 count)
{
	// Only the span writes touched since the last full commit can be dirty.
	if (first < t->dirty_first)
		first = t->dirty_first;
	const u64 end = first + count < t->dirty_end ? first + count : t->dirty_end;
	for (u64 s = first; s < end; s++) {
		if (!t->dirty[s])
			continue;
		memcpy(t->stable + s * 512, t->ram + s * 512, 512);
		t->dirty[s] = 0;
	}
}

void
tdisk_commit_all(tdisk *t)
{
	tdisk_commit(t, 0, t->sectors);
	t->dirty_first = t->sectors;
	t->dirty_end = 0;
}

void
tdisk_mark_written(tdisk *t, u64 first, u64 count, bool fua)
{
	if (!t->dirty)
		return;
	memset(t->dirty + first, 1, size_t(count));
	if (first < t->dirty_first)
		t->dirty_first = first;
	if (first + count > t->dirty_end)
		t->dirty_end = first + count;
	if (fua)
		tdisk_commit(t, first, count);
}

namespace {

void
serve(tdisk *t, request *rq, unsigned op)
{
	switch (op) {
	case TDISK_READ:
		copy_segments(t, rq, false);
		break;
	case TDISK_WRITE:
		copy_segments(t, rq, true);
		tdisk_mark_written(t, blk_rq_pos(rq), blk_rq_sectors(rq), rq->command_flags & CMD_FUA);
		break;
	case TDISK_FLUSH:
		if (t->dirty)
			tdisk_commit_all(t);
		break;
	case TDISK_WRITE_SAME:
		write_same(t, rq);
		break;
	case TDISK_DISCARD:
		if (t->discard_zeroes)
			memset(t->ram + blk_rq_pos(rq) * 512, 0, blk_rq_bytes(rq));
		break;
	default:
		break;
	}
}

int
execute(tdisk *t, request *rq, unsigned op)
{
	if (op == TDISK_COMMAND)
		return tdisk_scsi_execute(t, rq);
	if (op != TDISK_FLUSH && blk_rq_pos(rq) + blk_rq_sectors(rq) > t->sectors)
		return -EIO;
	if (request_fails(t, rq, op))
		return t->fail_error;
	serve(t, rq, op);
	return 0;
}

// The completion error travels with the request until its interrupt.
int
rq_error(const request *rq)
{
	return int(reinterpret_cast<intptr_t>(rq->driver_special));
}

void
set_rq_error(request *rq, int error)
{
	rq->driver_special = reinterpret_cast<void *>(intptr_t(error));
}

tdisk_inflight *
inflight_slot(tdisk *t, const request *rq)
{
	for (tdisk_inflight &f : t->inflight)
		if (f.rq == rq)
			return &f;
	return nullptr;
}

void
arm_irq(tdisk *t)
{
	bool any = false;
	unsigned long next = 0;
	for (const tdisk_inflight &f : t->inflight) {
		if (f.rq && (!any || time_before(f.due, next))) {
			next = f.due;
			any = true;
		}
	}
	if (any)
		mod_timer(&t->irq_timer, next);
}

// Puts a served request in flight until its interrupt: false when no slot is free.
bool
send_to_flight(tdisk *t, request *rq, unsigned long due)
{
	tdisk_inflight *f = inflight_slot(t, nullptr);
	if (!f)
		return false;
	*f = {rq, due, false};
	arm_irq(t);
	return true;
}

// The next request to serve, started; with tags only while a tag is free.
request *
next_request(tdisk *t, block_queue *q)
{
	if (t->held)
		return nullptr;
	if (!t->tagged)
		return blk_fetch_request(q);
	request *rq = blk_peek_request(q);
	if (!rq || blk_queue_start_tag(q, rq))
		return nullptr;
	return rq;
}

void
tdisk_request(block_queue *q)
{
	auto *t = static_cast<tdisk *>(q->driver_data);
	while (request *rq = next_request(t, q)) {
		const unsigned op = request_op(rq);
		trace_request(t, rq, op);
		if (t->hang_next) {
			// Never served, never handed back: only its deadline can end it.
			t->hang_next = false;
			set_rq_error(rq, -EIO);
			continue;
		}
		const int error = execute(t, rq, op);
		set_rq_error(rq, error);
		// Interrupts come on whole seconds, as request deadlines expire.
		if (!t->irq_delay || !send_to_flight(t, rq, round_jiffies_up(jiffies + t->irq_delay)))
			__blk_end_request_all(rq, error);
	}
}

// The simulated interrupt: every request whose time came is handed back.
void
irq_fire(unsigned long data)
{
	auto *t = reinterpret_cast<tdisk *>(data);
	spin_irq_guard guard(&t->lock);
	bool poll = false;
	// A tagged disk hands back what it holds newest first, out of the order it started.
	for (unsigned i = 0; i < TDISK_INFLIGHT; i++) {
		tdisk_inflight &f = t->inflight[t->tagged ? TDISK_INFLIGHT - 1 - i : i];
		if (!f.rq || time_before(jiffies, f.due))
			continue;
		request *rq = f.rq;
		if (f.abandoned) {
			f = {};
			t->ends++;
			__blk_end_request_all(rq, -EIO);
		} else if (t->polled) {
			poll = true;
		} else {
			f.rq = nullptr;
			blk_complete_request(rq);
			if (t->misbehaviour & TDISK_MISBEHAVE_TWICE)
				blk_complete_request(rq);
		}
	}
	if (poll && blk_iopoll_sched_prep(&t->iopoll))
		blk_iopoll_sched(&t->iopoll);
	arm_irq(t);
}

void
tdisk_softirq_done(request *rq)
{
	auto *t = static_cast<tdisk *>(rq->queue->driver_data);
	spin_irq_guard guard(&t->lock);
	if (tdisk_inflight *f = inflight_slot(t, rq))
		*f = {};
	t->ends++;
	block_queue *q = rq->queue;
	__blk_end_request_all(rq, rq_error(rq));
	// Its tag may be what a waiting request needs.
	if (t->tagged)
		__blk_run_queue(q);
}

// Hands back up to budget requests whose interrupt came.
int
tdisk_poll(iopoll_instance *iop, int budget)
{
	auto *t = reinterpret_cast<tdisk *>(iop->data);
	int work = 0;
	spin_irq_guard guard(&t->lock);
	for (tdisk_inflight &f : t->inflight) {
		if (work >= budget)
			break;
		if (!f.rq || f.abandoned || time_before(jiffies, f.due))
			continue;
		request *rq = f.rq;
		f.rq = nullptr;
		blk_complete_request(rq);
		work++;
	}
	t->polled_work += unsigned(work);
	if (work < budget)
		__blk_iopoll_complete(iop);
	return work;
}

// Called with the queue lock held, from the queue's deadline timer.
int
tdisk_timed_out(request *rq)
{
	auto *t = static_cast<tdisk *>(rq->queue->driver_data);
	t->timeouts++;
	int answer = BLK_EH_RESET_TIMER;
	if (t->answer_count) {
		const unsigned i = t->answers_given < t->answer_count ? t->answers_given
								       : t->answer_count - 1;
		answer = t->answers[i];
		t->answers_given++;
	}
	if (answer == BLK_EH_HANDLED) {
		// Its slot goes when the softirq ends it: an interrupt in the same tick finds the
		// completion claimed.
		set_rq_error(rq, -EIO);
	} else if (answer != BLK_EH_RESET_TIMER) {
		// Left to the driver: it gives the request up a little later.
		tdisk_inflight *f = inflight_slot(t, rq);
		if (!f)
			f = inflight_slot(t, nullptr);
		if (f) {
			*f = {rq, jiffies + ABANDON_DELAY, true};
			arm_irq(t);
		}
	}
	return answer;
}

int
tdisk_ioctl(bdev *bd, unsigned mode, unsigned cmd, unsigned long arg)
{
	return scsi_cmd_blk_ioctl(bd, mode, cmd, arg);
}

// The driver sees a changed medium until it is told to clear it.
unsigned
tdisk_check_events(gendisk *disk, unsigned clearing)
{
	auto *t = static_cast<tdisk *>(disk->private_data);
	spin_irq_guard guard(&t->lock);
	t->checks++;
	const unsigned events = t->pending_events;
	t->pending_events &= ~clearing;
	return events;
}

int
tdisk_open(bdev *bd, unsigned)
{
	(void)check_disk_change(bd);
	return 0;
}

const block_driver_operations tdisk_ops = {
	.open = tdisk_open,
	.release = nullptr,
	.rw_page = nullptr,
	.ioctl = tdisk_ioctl,
	.compat_ioctl = nullptr,
	.direct_access = nullptr,
	.check_events = tdisk_check_events,
	.media_changed = nullptr,
	.unlock_native_capacity = nullptr,
	.revalidate_disk = nullptr,
	.getgeo = nullptr,
	.swap_slot_free_notify = nullptr,
	.owner = nullptr,
};

bool
config_valid(const tdisk_config &c)
{
	return c.sectors && c.sectors <= TDISK_MAX_SECTORS &&
	       (c.logical_block == 512 || c.logical_block == 4096) &&
	       c.sectors % (c.logical_block / 512) == 0 && c.image_len <= c.sectors * 512;
}

void
queue_limits_set(tdisk *t, const tdisk_config &c)
{
	block_queue *q = t->queue;
	blk_queue_logical_block_size(q, u16(c.logical_block));
	if (c.max_sectors) {
		blk_queue_max_hw_sectors(q, c.max_sectors);
		q->limits.max_sectors = c.max_sectors;
		blk_queue_max_segments(q, u16(BIO_MAX_PAGES));
	}
	if (c.max_discard_sectors) {
		q->flags |= QUEUE_DISCARD;
		if (c.secure_discard)
			q->flags |= QUEUE_SECDISCARD;
		blk_queue_max_discard_sectors(q, c.max_discard_sectors);
		q->limits.discard_granularity = c.discard_granularity;
		q->limits.discard_alignment = c.discard_alignment;
		q->limits.discard_zeroes_data = c.discard_zeroes ? 1 : 0;
	}
	blk_queue_max_write_same_sectors(q, c.max_write_same_sectors);
	if (c.write_cache)
		blk_queue_flush(q, CMD_FLUSH | (c.fua ? CMD_FUA : 0));
	if (c.max_segments)
		blk_queue_max_segments(q, u16(c.max_segments));
	if (c.irq_delay) {
		t->irq_delay = c.irq_delay;
		blk_queue_softirq_done(q, tdisk_softirq_done);
		blk_queue_rq_timed_out(q, tdisk_timed_out);
		blk_queue_rq_timeout(q, c.timeout ? c.timeout : 30 * HZ);
	}
	if (c.irq_delay && c.tags && !blk_queue_init_tags(q, int(c.tags), nullptr))
		t->tagged = true;
	if (c.iopoll_weight) {
		blk_iopoll_init(&t->iopoll, int(c.iopoll_weight), tdisk_poll);
		t->iopoll.data = reinterpret_cast<unsigned long>(t);
		blk_iopoll_enable(&t->iopoll);
		t->polled = true;
	}
}

void
tdisk_free(tdisk *t)
{
	if (t->polled)
		blk_iopoll_disable(&t->iopoll);
	if (t->queue)
		blk_cleanup_queue(t->queue);
	while (try_to_del_timer_sync(&t->irq_timer) < 0)
		;
	put_disk(t->disk);
	vfree(t->dirty);
	vfree(t->stable);
	vfree(t->ram);
	kfree(t);
}

tdisk *
tdisk_make(const tdisk_config &c, int index)
{
	auto *t = static_cast<tdisk *>(kzalloc(sizeof(tdisk), GFP_KERNEL));
	if (!t)
		return nullptr;
	t->index = index;
	t->sectors = c.sectors;
	t->logical_block = c.logical_block;
	t->discard_zeroes = c.discard_zeroes;
	t->removable = c.events != 0;
	t->dirty_first = c.sectors;
	setup_timer(&t->irq_timer, irq_fire, reinterpret_cast<unsigned long>(t));
	t->ram = static_cast<u8 *>(vzalloc(size_t(c.sectors * 512)));
	if (c.write_cache) {
		t->stable = static_cast<u8 *>(vzalloc(size_t(c.sectors * 512)));
		t->dirty = static_cast<u8 *>(vzalloc(size_t(c.sectors)));
	}
	t->queue = blk_init_queue(tdisk_request, &t->lock);
	t->disk = alloc_disk(TDISK_MINORS);
	if (!t->ram || !t->queue || !t->disk || (c.write_cache && (!t->stable || !t->dirty))) {
		tdisk_free(t);
		return nullptr;
	}
	if (c.image)
		memcpy(t->ram, c.image, c.image_len);
	if (t->stable)
		memcpy(t->stable, t->ram, size_t(c.sectors * 512));
	t->queue->driver_data = t;
	queue_limits_set(t, c);
	gendisk *disk = t->disk;
	disk->major = tdisks.major;
	disk->first_minor = index * TDISK_MINORS;
	disk->fops = &tdisk_ops;
	disk->queue = t->queue;
	disk->private_data = t;
	disk->events = c.events;
	disk->async_events = c.async_events;
	if (c.events)
		disk->flags |= GENHD_FL_REMOVABLE | GENHD_FL_BLOCK_EVENTS_ON_EXCL_WRITE;
	snprintf(disk->disk_name, sizeof disk->disk_name, "tdisk%d", index);
	set_capacity(disk, c.sectors);
	return t;
}

} // namespace

tdisk *
tdisk_create(const tdisk_config &config)
{
	if (!config_valid(config))
		return nullptr;
	mutex_guard guard(&tdisks.lock);
	const int index = tdisks.claim();
	if (index < 0)
		return nullptr;
	tdisk *t = tdisk_make(config, index);
	if (!t)
		return nullptr;
	tdisks.slots[index] = t;
	add_disk(t->disk);
	return t;
}

void
tdisk_destroy(tdisk *t)
{
	if (!t)
		return;
	mutex_guard guard(&tdisks.lock);
	tdisks.slots[t->index] = nullptr;
	del_gendisk(t->disk);
	tdisk_free(t);
}

gendisk *
tdisk_gendisk(tdisk *t)
{
	return t->disk;
}

u8 *
tdisk_ram(tdisk *t)
{
	return t->ram;
}

tdisk *
tdisk_find(const char *name)
{
	return tdisks.find(name);
}

void
tdisk_fail(tdisk *t, unsigned ops, u64 sector, int error)
{
	spin_irq_guard guard(&t->lock);
	t->fail_ops = ops;
	t->fail_sector = sector;
	t->fail_error = error;
}

void
tdisk_change_medium(tdisk *t, const u8 *image, size_t len)
{
	spin_irq_guard guard(&t->lock);
	const size_t size = size_t(t->sectors * 512);
	if (len > size)
		len = size;
	if (len)
		memcpy(t->ram, image, len);
	memset(t->ram + len, 0, size - len);
	t->pending_events |= DISK_EVENT_MEDIA_CHANGE;
}

void
tdisk_hang_next(tdisk *t)
{
	spin_irq_guard guard(&t->lock);
	t->hang_next = true;
}

void
tdisk_set_answers(tdisk *t, const int *answers, unsigned count)
{
	spin_irq_guard guard(&t->lock);
	t->answer_count = count < TDISK_ANSWERS ? count : TDISK_ANSWERS;
	for (unsigned i = 0; i < t->answer_count; i++)
		t->answers[i] = answers[i];
	t->answers_given = 0;
}

void
tdisk_misbehave(tdisk *t, unsigned how)
{
	spin_irq_guard guard(&t->lock);
	t->misbehaviour = how;
}

unsigned
tdisk_requests_held(tdisk *t)
{
	spin_irq_guard guard(&t->lock);
	return unsigned(t->queue->allocated[0] + t->queue->allocated[1]);
}

tdisk_counts
tdisk_counts_of(tdisk *t)
{
	spin_irq_guard guard(&t->lock);
	unsigned in_flight = 0;
	for (const tdisk_inflight &f : t->inflight)
		in_flight += f.rq != nullptr;
	return {t->timeouts, t->ends, in_flight, t->polled_work};
}

void
tdisk_hold(tdisk *t, bool held)
{
	spin_irq_guard guard(&t->lock);
	t->held = held;
	if (!held)
		__blk_run_queue(t->queue);
}

void
tdisk_power_cut(tdisk *t)
{
	spin_irq_guard guard(&t->lock);
	if (!t->dirty)
		return;
	for (u64 s = 0; s < t->sectors; s++) {
		if (t->dirty[s])
			memcpy(t->ram + s * 512, t->stable + s * 512, 512);
	}
	memset(t->dirty, 0, size_t(t->sectors));
	t->dirty_first = t->sectors;
	t->dirty_end = 0;
}

unsigned
tdisk_checks(tdisk *t)
{
	spin_irq_guard guard(&t->lock);
	return t->checks;
}

unsigned
tdisk_trace_count(tdisk *t)
{
	spin_irq_guard guard(&t->lock);
	return t->trace_next < TDISK_TRACE_SIZE ? t->trace_next : TDISK_TRACE_SIZE;
}

tdisk_trace_entry
tdisk_trace_at(tdisk *t, unsigned i)
{
	spin_irq_guard guard(&t->lock);
	const unsigned first = t->trace_next < TDISK_TRACE_SIZE ? 0 : t->trace_next - TDISK_TRACE_SIZE;
	return t->trace[(first + i) % TDISK_TRACE_SIZE];
}

void
tdisk_trace_clear(tdisk *t)
{
	spin_irq_guard guard(&t->lock);
	t->trace_next = 0;
}

} // namespace kernel
