// A disk's partition table: the RCU-published array of partition pointers (slot 0 the whole
// disk), how it grows, the lookups by number and by sector, the iterator, and the counted
// references through which the request accounting keeps a partition alive.
//
// Writers (growing the table, filling or clearing slots) hold the whole-disk bdev's
// open_mutex; readers run under rcu_read_lock and take a device reference on what they keep.
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>

namespace kernel {

namespace {

void
table_free_rcu(rcu_head *head)
{
	kfree(reinterpret_cast<disk_part_table *>(head));
}

bool
part_holds(const disk_part *part, u64 sector)
{
	return part && part->start_sect <= sector && sector - part->start_sect < part->nr_sects;
}

// After the grace period no reader can reach the partition through the table any more.
void
part_retire(rcu_head *head)
{
	disk_part *part = reinterpret_cast<disk_part *>(reinterpret_cast<char *>(head) -
							 __builtin_offsetof(disk_part, rcu_head));
	part->start_sect = 0;
	part->nr_sects = 0;
	memset(&part->dkstats, 0, sizeof part->dkstats);
	put_device(part_to_dev(part));
}

} // namespace

int
disk_part_table_expand(gendisk *disk, int partno)
{
	// A negative number would name a slot before the table.
	if (partno < 0)
		return -EINVAL;
	const int target = partno + 1;
	const int max = disk_max_parts(disk);
	if (max && target > max)
		return -EINVAL;
	disk_part_table *old = disk->part_tbl;
	if (old && old->len >= target)
		return 0;
	const size_t size = sizeof(disk_part_table) + size_t(target) * sizeof(disk_part *);
	auto *table = static_cast<disk_part_table *>(kzalloc(size, GFP_KERNEL));
	if (!table)
		return -ENOMEM;
	table->len = target;
	if (old)
		memcpy(table->part, old->part, size_t(old->len) * sizeof(disk_part *));
	rcu_assign_pointer(disk->part_tbl, table);
	if (old) {
		old->last_lookup = nullptr;
		call_rcu(&old->rcu_head, table_free_rcu);
	}
	return 0;
}

disk_part *
disk_get_part(gendisk *disk, int partno)
{
	if (partno < 0)
		return nullptr;
	disk_part *part = nullptr;
	rcu_read_lock();
	disk_part_table *table = rcu_dereference(disk->part_tbl);
	if (table && partno < table->len) {
		part = rcu_dereference(table->part[partno]);
		if (part)
			get_device(part_to_dev(part));
	}
	rcu_read_unlock();
	return part;
}

disk_part *
disk_map_sector_rcu(gendisk *disk, u64 sector)
{
	disk_part_table *table = rcu_dereference(disk->part_tbl);
	disk_part *hint = rcu_dereference(table->last_lookup);
	if (part_holds(hint, sector))
		return hint;
	for (int i = 1; i < table->len; i++) {
		disk_part *part = rcu_dereference(table->part[i]);
		if (part_holds(part, sector)) {
			rcu_assign_pointer(table->last_lookup, part);
			return part;
		}
	}
	return &disk->part0;
}

void
disk_part_iter_init(disk_part_iter *piter, gendisk *disk, unsigned flags)
{
	piter->disk = disk;
	piter->part = nullptr;
	piter->flags = flags;
	if (flags & DISK_PITER_REVERSE) {
		rcu_read_lock();
		piter->idx = rcu_dereference(disk->part_tbl)->len - 1;
		rcu_read_unlock();
	} else if (flags & (DISK_PITER_INCL_PART0 | DISK_PITER_INCL_EMPTY_PART0)) {
		piter->idx = 0;
	} else {
		piter->idx = 1;
	}
}

disk_part *
disk_part_iter_next(disk_part_iter *piter)
{
	if (piter->part)
		put_device(part_to_dev(piter->part));
	piter->part = nullptr;

	rcu_read_lock();
	disk_part_table *table = rcu_dereference(piter->disk->part_tbl);
	const bool reverse = piter->flags & DISK_PITER_REVERSE;
	const int last = reverse ? ((piter->flags & (DISK_PITER_INCL_PART0 |
						     DISK_PITER_INCL_EMPTY_PART0)) ? -1 : 0)
				 : table->len;
	const int step = reverse ? -1 : 1;
	for (; piter->idx != last; piter->idx += step) {
		if (piter->idx < 0 || piter->idx >= table->len)
			break;
		disk_part *part = rcu_dereference(table->part[piter->idx]);
		if (!part)
			continue;
		const bool keep_empty = (piter->flags & DISK_PITER_INCL_EMPTY) ||
			(piter->idx == 0 && (piter->flags & DISK_PITER_INCL_EMPTY_PART0));
		if (!part->nr_sects && !keep_empty)
			continue;
		get_device(part_to_dev(part));
		piter->part = part;
		piter->idx += step;
		break;
	}
	rcu_read_unlock();
	return piter->part;
}

void
disk_part_iter_exit(disk_part_iter *piter)
{
	if (piter->part)
		put_device(part_to_dev(piter->part));
	piter->part = nullptr;
}

bool
part_ref_tryget(disk_part *part)
{
	int count = atomic_read(&part->ref);
	while (count > 0) {
		if (__atomic_compare_exchange_n(&part->ref.counter, &count, count + 1, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return true;
	}
	return false;
}

void
part_ref_put(disk_part *part)
{
	if (atomic_sub_return(1, &part->ref) == 0)
		call_rcu(&part->rcu_head, part_retire);
}

} // namespace kernel
