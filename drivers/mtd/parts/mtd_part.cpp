// MTD partitions: building a partition from a table row (resolving the special offsets,
// clipping it to the master, choosing its erase size and marking partial-erase
// partitions), the list of all partitions, adding and removing them from a table or at
// run time, and the once-per-boot split of "rootfs" that adds "rootfs_data".
//
// Lock: part_list_mutex guards the partition list. Registration runs outside it except on
// the removal paths, which hold it while removing (the device-table mutex nests inside).
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_partitions.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/compiler.h>

#include "mtd_part.h"

namespace kernel {

namespace {

mutex part_list_mutex = MUTEX_INITIALIZER(part_list_mutex);
list_link part_list = {&part_list, &part_list};
bool rootfs_split_done;

void
part_free(mtd_part_device *p)
{
	kfree(p->mtd.name);
	kfree(p);
}

mtd_part_device *
part_new(mtd_device *master, const mtd_partition_entry *row, int position)
{
	auto *p = static_cast<mtd_part_device *>(kzalloc(sizeof(mtd_part_device), GFP_KERNEL));
	char *name = row->name ? kstrdup(row->name, GFP_KERNEL) : nullptr;
	if (!p || !name) {
		printk(KERN_ERR "memory allocation error while creating partitions for \"%s\"\n",
		       master->name);
		kfree(p);
		kfree(name);
		return nullptr;
	}
	mtd_device *mtd = &p->mtd;
	mtd->type = master->type;
	mtd->flags = master->flags & ~row->mask_flags;
	mtd->writesize = master->writesize;
	mtd->write_buffer_size = master->write_buffer_size;
	mtd->oobsize = master->oobsize;
	mtd->oob_usable = master->oob_usable;
	mtd->subpage_shift = master->subpage_shift;
	mtd->owner = master->owner;
	mtd->backing_device = master->backing_device;
	mtd->dev.parent = master->dev.parent;
	mtd->size = row->size;
	mtd->name = name;
	mtd->index = -1;
	p->master = master;
	mtd_part_fill_ops(p, position);
	return p;
}

// The start of a row whose offset is one of the special values; may change the size.
u64
resolve_offset(mtd_part_device *p, const mtd_partition_entry *row, int position, u64 cur)
{
	const mtd_device *master = p->master;
	if (row->offset == MTDPART_OFS_APPEND)
		return cur;
	if (row->offset == MTDPART_OFS_NXTBLK) {
		if (mtd_block_rem(cur, master->erasesize)) {
			const u64 moved = mtd_round_up(cur, master->erasesize);
			printk(KERN_NOTICE "Moving partition %d: 0x%012llx -> 0x%012llx\n", position,
			       static_cast<unsigned long long>(cur),
			       static_cast<unsigned long long>(moved));
			return moved;
		}
		return cur;
	}
	if (row->offset == MTDPART_OFS_RETAIN) {
		const u64 left = cur <= master->size ? master->size - cur : 0;
		if (left >= row->size)
			p->mtd.size = left - row->size;
		else
			printk(KERN_ERR "mtd partition \"%s\" doesn't have enough space: %#llx < %#llx, disabled\n",
			       row->name, static_cast<unsigned long long>(left),
			       static_cast<unsigned long long>(row->size));
		return cur;
	}
	return row->offset;
}

// The largest erase block the partition touches.
u32
partition_erasesize(const mtd_device *master, u64 start, u64 end)
{
	const int n = master->numeraseregions;
	const mtd_erase_region *regions = master->erase_regions;
	if (n < 2 || !regions)
		return master->erasesize;
	int i = 0;
	while (i < n && regions[i].offset <= start)
		i++;
	if (i > 0)
		i--;
	u32 es = 0;
	for (; i < n && regions[i].offset < end; i++)
		if (regions[i].erasesize > es)
			es = regions[i].erasesize;
	return es;
}

// A writable partition that shares an erase block with a neighbour stays writable only
// when it fits in one master block, which its erases are then widened to.
void
mark_partial_erase(mtd_device *mtd, const mtd_device *master, u64 boundary)
{
	if (!(mtd->flags & MTD_WRITEABLE) || !mtd_block_rem(boundary, mtd->erasesize))
		return;
	mtd->flags |= MTD_PARTIAL_ERASE;
	if (mtd->size > master->erasesize)
		mtd->flags &= ~MTD_WRITEABLE;
	else
		mtd->erasesize = u32(mtd->size);
}

void
count_bad_blocks(mtd_part_device *p)
{
	mtd_device *master = p->master;
	mtd_device *mtd = &p->mtd;
	if (!master->ops.block_isbad || !mtd->erasesize)
		return;
	for (u64 ofs = 0; ofs < mtd->size; ofs += mtd->erasesize) {
		const s64 at = s64(p->offset + ofs);
		if (mtd_block_isreserved(master, at) > 0)
			mtd->bbt_blocks++;
		else if (mtd_block_isbad(master, at) > 0)
			mtd->bad_blocks++;
	}
}

mtd_part_device *
mtd_partition_alloc(mtd_device *master, const mtd_partition_entry *row, int position, u64 cur)
{
	mtd_part_device *p = part_new(master, row, position);
	if (!p)
		return static_cast<mtd_part_device *>(ERR_PTR(-ENOMEM));
	mtd_device *mtd = &p->mtd;
	p->offset = resolve_offset(p, row, position, cur);
	if (mtd->size == MTDPART_SIZ_FULL && p->offset <= master->size)
		mtd->size = master->size - p->offset;
	printk(KERN_NOTICE "0x%012llx-0x%012llx : \"%s\"\n",
	       static_cast<unsigned long long>(p->offset),
	       static_cast<unsigned long long>(p->offset + mtd->size), mtd->name);
	if (p->offset >= master->size) {
		p->offset = 0;
		mtd->size = 0;
		// Disabled but registered, so that the indexes follow the table; it still gets a
		// real erase size for the users that divide by it.
		mtd->erasesize = master->erasesize;
		printk(KERN_ERR "mtd: partition \"%s\" is out of reach -- disabled\n", row->name);
		return p;
	}
	// Compared without the sum, which can wrap for a huge row size.
	if (mtd->size > master->size - p->offset) {
		mtd->size = master->size - p->offset;
		printk(KERN_WARNING "mtd: partition \"%s\" extends beyond the end of device \"%s\" -- size truncated to %#llx\n",
		       row->name, master->name, static_cast<unsigned long long>(mtd->size));
	}
	mtd->erasesize = partition_erasesize(master, p->offset, p->offset + mtd->size);
	if (!mtd->erasesize)
		panic("mtd: partition \"%s\": no erase size", mtd->name);
	mark_partial_erase(mtd, master, p->offset);
	mark_partial_erase(mtd, master, p->offset + mtd->size);
	mtd->ecc_layout = master->ecc_layout;
	mtd->ecc_step_size = master->ecc_step_size;
	mtd->ecc_strength = master->ecc_strength;
	mtd->bitflip_threshold = master->bitflip_threshold;
	count_bad_blocks(p);
	return p;
}

void
part_list_add(mtd_part_device *p)
{
	mutex_lock(&part_list_mutex);
	list_add(&p->list, &part_list);
	mutex_unlock(&part_list_mutex);
}

// Whether [start, end) begins or ends inside a partition of the master.
bool
overlaps_locked(const mtd_device *master, u64 start, u64 end)
{
	mtd_part_device *p;
	list_for_each_entry(p, &part_list, list) {
		if (p->master != master)
			continue;
		const u64 lo = p->offset;
		const u64 hi = p->offset + p->mtd.size;
		if ((start >= lo && start < hi) || (end >= lo && end < hi))
			return true;
	}
	return false;
}

void mtd_rootfs_split(mtd_device *master, mtd_part_device *part);

int
mtd_partition_insert(mtd_device *master, const char *name, s64 offset, s64 length,
		     bool check_overlap)
{
	if (u64(offset) == MTDPART_OFS_APPEND || u64(offset) == MTDPART_OFS_NXTBLK)
		return -EINVAL;
	if (!length)
		length = s64(master->size - u64(offset));
	if (length <= 0)
		return -EINVAL;
	const mtd_partition_entry row = {.name = name, .size = u64(length), .offset = u64(offset)};
	mtd_part_device *p = mtd_partition_alloc(master, &row, -1, u64(offset));
	if (IS_ERR(p))
		return int(PTR_ERR(p));
	mutex_lock(&part_list_mutex);
	if (check_overlap && overlaps_locked(master, u64(offset), u64(offset) + u64(length))) {
		mutex_unlock(&part_list_mutex);
		part_free(p);
		return -EINVAL;
	}
	list_add(&p->list, &part_list);
	mutex_unlock(&part_list_mutex);
	(void)mtd_device_add(&p->mtd);
	mtd_rootfs_split(master, p);
	return 0;
}

// The first erase block of the master after the image at the start of "rootfs".
void
split_behind_squashfs(mtd_device *master, mtd_part_device *rootfs)
{
	u32 len = 0;
	if (mtd_get_squashfs_len(master, u32(rootfs->offset), &len))
		return;
	const u64 split = mtd_round_up(rootfs->offset + len, master->erasesize);
	const u64 rootfs_end = rootfs->offset + rootfs->mtd.size;
	if (!split || split >= rootfs_end)
		return;
	printk(KERN_ERR "Dedicated partitioner didn't create \"rootfs_data\" partition, please fill a bug report!\n");
	const u64 length = rootfs_end - split;
	printk(KERN_INFO "mtd: partition \"%s\" created automatically, ofs=0x%x, len=0x%x\n",
	       "rootfs_data", u32(split), u32(length));
	(void)mtd_partition_insert(master, "rootfs_data", s64(split), s64(length), false);
}

void
mtd_rootfs_split(mtd_device *master, mtd_part_device *part)
{
	if (rootfs_split_done || !part->mtd.name || strcmp(part->mtd.name, "rootfs"))
		return;
	// Set first: the partitions inserted below pass through here again.
	rootfs_split_done = true;
	mtd_partition_entry *rows = nullptr;
	const int n = parse_mtd_partitions_by_type(&part->mtd, MTD_PARSER_ROOTFS, &rows, nullptr);
	if (n > 0 && rows) {
		for (int i = 0; i < n; i++)
			(void)mtd_partition_insert(master, rows[i].name,
						   s64(rows[i].offset + part->offset),
						   s64(rows[i].size), false);
		kfree(rows);
		return;
	}
	if (n > 0)
		warn_slowpath_null("drivers/mtd/mtdpart", __LINE__);
	split_behind_squashfs(master, part);
}

} // namespace

__init int
mtd_partitions_add(mtd_device *master, const mtd_partition_entry *rows, int count)
{
	printk(KERN_NOTICE "Creating %d MTD partitions on \"%s\":\n", count, master->name);
	u64 cur = 0;
	for (int i = 0; i < count; i++) {
		mtd_part_device *p = mtd_partition_alloc(master, &rows[i], i, cur);
		if (IS_ERR(p))
			return int(PTR_ERR(p));
		part_list_add(p);
		(void)mtd_device_add(&p->mtd);
		mtd_rootfs_split(master, p);
		cur = p->offset + p->mtd.size;
	}
	return 0;
}

int
mtd_partitions_remove(mtd_device *master)
{
	int ret = 0;
	mutex_lock(&part_list_mutex);
	mtd_part_device *p, *tmp;
	list_for_each_entry_safe(p, tmp, &part_list, list) {
		if (p->master != master)
			continue;
		const int err = mtd_device_remove(&p->mtd);
		if (err) {
			ret = err;
			continue;
		}
		list_del(&p->list);
		part_free(p);
	}
	mutex_unlock(&part_list_mutex);
	return ret;
}

int
mtd_add_partition(mtd_device *master, const char *name, s64 offset, s64 length)
{
	return mtd_partition_insert(master, name, offset, length, true);
}

int
mtd_del_partition(mtd_device *master, int index)
{
	int err = -EINVAL;
	mutex_lock(&part_list_mutex);
	mtd_part_device *p;
	list_for_each_entry(p, &part_list, list) {
		if (p->master != master || p->mtd.index != index)
			continue;
		err = mtd_device_remove(&p->mtd);
		if (!err) {
			list_del(&p->list);
			part_free(p);
		}
		break;
	}
	mutex_unlock(&part_list_mutex);
	return err;
}

// A partition record is on the list from before its registration until it is freed, so
// its erase slot tells without the list lock (which the removal paths hold while they
// call the MTD users).
int
mtd_is_partition(const mtd_device *mtd)
{
	return mtd_part_of(const_cast<mtd_device *>(mtd)) != nullptr;
}

mtd_device *
mtdpart_get_master(const mtd_device *mtd)
{
	mtd_part_device *p = mtd_part_of(const_cast<mtd_device *>(mtd));
	return p ? p->master : const_cast<mtd_device *>(mtd);
}

u64
mtdpart_get_offset(const mtd_device *mtd)
{
	mtd_part_device *p = mtd_part_of(const_cast<mtd_device *>(mtd));
	return p ? p->offset : 0;
}

u64
mtd_get_device_size(const mtd_device *mtd)
{
	return mtdpart_get_master(mtd)->size;
}

__init int
mtd_device_parse_register(mtd_device *master, const char *const *names, void *parser_data,
			  const mtd_partition_entry *table, int count)
{
	mtd_partition_entry *rows = nullptr;
	int n = mtd_parse_partitions(master, names, &rows, parser_data);
	if (n <= 0 && table && count > 0) {
		rows = static_cast<mtd_partition_entry *>(
			kmemdup(table, sizeof(*table) * size_t(count), GFP_KERNEL));
		if (!rows)
			return -ENOMEM;
		n = count;
	}
	if (n > 0) {
		const int err = mtd_partitions_add(master, rows, n);
		kfree(rows);
		return err;
	}
	if (n == 0)
		return mtd_device_add(master) ? -ENODEV : 0;
	return n;
}

int
mtd_device_unregister(mtd_device *master)
{
	const int err = mtd_partitions_remove(master);
	if (err)
		return err;
	return mtd_is_registered(master) ? mtd_device_remove(master) : 0;
}

// For the partition tests: the split runs once per boot, and they need it again.
void
mtd_rootfs_split_rearm()
{
	rootfs_split_done = false;
}

} // namespace kernel
