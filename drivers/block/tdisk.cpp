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
// Locks: tdisk_mutex guards the table of disks and the major; a disk's queue lock guards
// its trace, its failure and its pending media events.
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab.h>
#include <kernel/mm/vmalloc.h>
#include <ktest/tdisk.h>
#include <lib/string.h>
#include <lib/vsprintf.h>

namespace kernel {

namespace {

constexpr int TDISK_MINORS = 16;
constexpr int TDISK_MAX = 8;
constexpr unsigned TRACE_SIZE = 256;
constexpr u64 TDISK_MAX_SECTORS = 16 << 11;	// 16 MiB

} // namespace

struct tdisk {
	spinlock lock;		// the queue lock
	int index;
	u8 *ram;
	u64 sectors;
	unsigned logical_block;
	bool discard_zeroes;
	u8 *stable;		// with a write cache: the committed sectors
	u8 *dirty;		// with a write cache: one byte per sector not yet committed
	block_queue *queue;
	gendisk *disk;
	// Under lock:
	unsigned fail_ops;
	u64 fail_sector;
	int fail_error;
	unsigned pending_events;
	unsigned checks;
	bool held;		// requests stay queued until released
	unsigned trace_next;	// entries recorded since the clear
	tdisk_trace_entry trace[TRACE_SIZE];
};

namespace {

mutex tdisk_mutex = MUTEX_INITIALIZER(tdisk_mutex);
int tdisk_major;
tdisk *tdisks[TDISK_MAX];

unsigned
request_op(const request *rq)
{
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
	tdisk_trace_entry &e = t->trace[t->trace_next % TRACE_SIZE];
	e.op = op;
	e.start = op == TDISK_FLUSH ? 0 : blk_rq_pos(rq);
	e.count = blk_rq_sectors(rq);
	e.flags = u32(rq->command_flags);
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

// Sectors [first, first + count) reach stable storage.
void
commit(tdisk *t, u64 first, u64 count)
{
	for (u64 s = first; s < first + count; s++) {
		if (!t->dirty[s])
			continue;
		memcpy(t->stable + s * 512, t->ram + s * 512, 512);
		t->dirty[s] = 0;
	}
}

void
cache_write(tdisk *t, const request *rq)
{
	if (!t->dirty)
		return;
	memset(t->dirty + blk_rq_pos(rq), 1, blk_rq_sectors(rq));
	if (rq->command_flags & CMD_FUA)
		commit(t, blk_rq_pos(rq), blk_rq_sectors(rq));
}

void
serve(tdisk *t, request *rq, unsigned op)
{
	switch (op) {
	case TDISK_READ:
		copy_segments(t, rq, false);
		break;
	case TDISK_WRITE:
		copy_segments(t, rq, true);
		cache_write(t, rq);
		break;
	case TDISK_FLUSH:
		if (t->dirty)
			commit(t, 0, t->sectors);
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

void
tdisk_request(block_queue *q)
{
	auto *t = static_cast<tdisk *>(q->driver_data);
	while (request *rq = t->held ? nullptr : blk_fetch_request(q)) {
		const unsigned op = request_op(rq);
		trace_request(t, rq, op);
		int error = 0;
		if (op != TDISK_FLUSH && blk_rq_pos(rq) + blk_rq_sectors(rq) > t->sectors)
			error = -EIO;
		else if (request_fails(t, rq, op))
			error = t->fail_error;
		else
			serve(t, rq, op);
		__blk_end_request_all(rq, error);
	}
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
	.ioctl = nullptr,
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
}

int
free_index()
{
	for (int i = 0; i < TDISK_MAX; i++) {
		if (!tdisks[i])
			return i;
	}
	return -1;
}

void
tdisk_free(tdisk *t)
{
	if (t->queue)
		blk_cleanup_queue(t->queue);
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
	disk->major = tdisk_major;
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
	mutex_guard guard(&tdisk_mutex);
	if (!tdisk_major) {
		const int major = register_blkdev(0, "tdisk");
		if (major <= 0)
			return nullptr;
		tdisk_major = major;
	}
	const int index = free_index();
	if (index < 0)
		return nullptr;
	tdisk *t = tdisk_make(config, index);
	if (!t)
		return nullptr;
	tdisks[index] = t;
	add_disk(t->disk);
	return t;
}

void
tdisk_destroy(tdisk *t)
{
	if (!t)
		return;
	mutex_guard guard(&tdisk_mutex);
	tdisks[t->index] = nullptr;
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
	mutex_guard guard(&tdisk_mutex);
	for (tdisk *t : tdisks) {
		if (t && !strcmp(t->disk->disk_name, name))
			return t;
	}
	return nullptr;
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
	return t->trace_next < TRACE_SIZE ? t->trace_next : TRACE_SIZE;
}

tdisk_trace_entry
tdisk_trace_at(tdisk *t, unsigned i)
{
	spin_irq_guard guard(&t->lock);
	const unsigned first = t->trace_next < TRACE_SIZE ? 0 : t->trace_next - TRACE_SIZE;
	return t->trace[(first + i) % TRACE_SIZE];
}

void
tdisk_trace_clear(tdisk *t)
{
	spin_irq_guard guard(&t->lock);
	t->trace_next = 0;
}

} // namespace kernel
