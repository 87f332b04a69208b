// The Intel/Sharp command set: the mtd_device of chips that take single command writes at
// the address they concern and report progress in a status register. This file sets the
// device up from the query and the vendor's extended table (whose length its version and
// contents decide), applies the correction tables of known chips and splits chips with
// hardware partitions; the operations are in cfi_cmdset_0001_ops.cpp.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd_chips.h>
#include <kernel/printk/printk.h>
#include <kernel/reboot.h>
#include <lib/string.h>

#include "cfi_cmdset_0001.h"
#include "cfi_internal.h"

namespace kernel {

namespace {

// Turns a probed map into an mtd_device: cfi_cmdset_0001 installs the default operations, reads
// the vendor table, lets the correction tables edit that table and the query, and only then
// derives timings and erase regions from them. The split into hardware partitions comes last,
// because it copies the finished chip records into a larger cfi_chipset that replaces the old one
// in map->chip_private. A failure before that swap leaves the old cfi_chipset in place.
// cfi_intelext_destroy takes a finished device apart again.
constexpr size_t EXT_QUERY_LIMIT = 4096;
constexpr size_t EXT_QUERY_FIXED = sizeof(cfi_pri_intelext);

void cfi_intelext_destroy(mtd_device *mtd);

mtd_chip_driver cfi_intelext_chipdrv = {
	.probe = nullptr,
	.destroy = cfi_intelext_destroy,
	.owner = nullptr,
	.name = "cfi_cmdset_0001",
	.list = {},
};

// The chips are reset first, while their records still exist, and cfi is freed only after the
// tables and share records that are reached through it. The mtd_device itself is not freed here.
void
cfi_intelext_destroy(mtd_device *mtd)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	cfi_intelext_reset(mtd);
	(void)unregister_reboot_notifier(&mtd->reboot_entry);
	kfree(cfi->ext_query);
	kfree(cfi->query);
	// The share records of all physical chips are one array and chips[0] points at its first
	// element, so this single kfree releases them all.
	kfree(cfi->chips[0].partition_share);
	kfree(cfi);
	map->chip_private = nullptr;
	cfi_free_erase_regions(mtd);
}

// Correction tables.

void
fixup_convert_atmel_pri(mtd_device *mtd)
{
	cfi_chipset *cfi = cfi_of(cfi_map_of(mtd));
	cfi_pri_intelext *ext = intelext_of(cfi);
	auto *raw = reinterpret_cast<u8 *>(ext);
	// The feature byte lies inside the range cleared below, so it is saved first. The clear covers
	// bytes 5 to 18, the rest of the fixed part.
	const u8 features = raw[5];
	printk(KERN_ERR "atmel Features: %02x\n", features);
	memset(raw + 5, 0, 14);
	// Pairs of source bit and feature_support bit. A feature byte of 0x0a has bits 1 and 3 set,
	// which become bits 1 and 9, so converted is 0x202: erase suspend and partitions. Bit 4 has no
	// pair and is dropped.
	static constexpr u8 moves[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 9}, {5, 7}, {6, 4}, {7, 6}};
	u32 converted = 0;
	for (const auto &m : moves)
		if (features & (1u << m[0]))
			converted |= 1u << m[1];
	ext->feature_support = converted;
	// fixup_use_write_buffers installs nothing when the typical time is zero, so these chips stay
	// with word programming.
	cfi->query->buf_write_timeout_typ = 0;
	cfi->query->buf_write_timeout_max = 0;
}

void
fixup_at49bv640dx_lock(mtd_device *mtd)
{
	// The conversion above assigns feature_support as a whole, so this bit has to be added after
	// it. Together with the flag it makes suspend and resume keep the block locks.
	intelext_of(cfi_of(cfi_map_of(mtd)))->feature_support |= FEATURE_INSTANT_LOCK;
	mtd->flags |= MTD_POWERUP_LOCK;
}

void
fixup_use_write_buffers(mtd_device *mtd)
{
	// A zero typical time means that the chip announces no buffered programming; the word method
	// set by fill_device then stays.
	if (!cfi_of(cfi_map_of(mtd))->query->buf_write_timeout_typ)
		return;
	printk(KERN_INFO "Using buffer write method\n");
	mtd->ops.write = cfi_intelext_write_buffers;
	mtd->ops.writev = cfi_intelext_writev;
}

void
fixup_no_write_buffer_times(mtd_device *mtd)
{
	cfi_query *q = cfi_of(cfi_map_of(mtd))->query;
	q->buf_write_timeout_typ = 0;
	q->buf_write_timeout_max = 0;
}

void
fixup_st_m28w320cb(mtd_device *mtd)
{
	cfi_query *q = cfi_of(cfi_map_of(mtd))->query;
	// The low half of a CFI region entry is the number of blocks minus one, so 0x3e makes 63
	// blocks; the block size in the high half is kept. cfi_build_erase_regions runs later and sees
	// the corrected count.
	q->erase_region_info[1] = (q->erase_region_info[1] & 0xffff0000) | 0x3e;
}

void
fixup_unlock_powerup_lock(mtd_device *mtd)
{
	if (!intelext_has(cfi_of(cfi_map_of(mtd)), FEATURE_INSTANT_LOCK))
		return;
	printk(KERN_INFO "Using auto-unlock on power-up/resume\n");
	mtd->flags |= MTD_POWERUP_LOCK;
}

void
fixup_sharp_partitions(mtd_device *mtd)
{
	// For the parts concerned this also clears FEATURE_PARTITIONS, so the later partition split
	// leaves them whole.
	cfi_intelext_partition_reset(cfi_map_of(mtd));
}

// The order of the rows matters: the first one rebuilds feature_support, and the lock rows then
// add to the result. The row without a function ends the table.
const cfi_fixup_entry cfi_fixup_table[] = {
	{0x001f, CFI_ID_ANY, fixup_convert_atmel_pri},
	{0x001f, 0x02de, fixup_at49bv640dx_lock},
	{0x001f, 0x02db, fixup_at49bv640dx_lock},
	{CFI_ID_ANY, CFI_ID_ANY, fixup_use_write_buffers},
	{0x0020, 0x00ba, fixup_no_write_buffer_times},
	{0x0020, 0x00bb, fixup_st_m28w320cb},
	{0x0089, CFI_ID_ANY, fixup_unlock_powerup_lock},
	{0x00b0, CFI_ID_ANY, fixup_unlock_powerup_lock},
	{0x00b0, CFI_ID_ANY, fixup_sharp_partitions},
	{0, 0, nullptr},
};

void
fixup_use_point(mtd_device *mtd)
{
	flash_map *map = cfi_map_of(mtd);
	// cfi_intelext_point computes physical addresses from phys_addr, so a map whose phys_addr is
	// all ones does not get it.
	if (!mtd->ops.point && map->phys_addr != ~uintptr_t(0)) {
		mtd->ops.point = cfi_intelext_point;
		mtd->ops.unpoint = cfi_intelext_unpoint;
	}
}

const cfi_fixup_entry fixup_table[] = {
	{CFI_ID_ANY, CFI_ID_ANY, fixup_use_point},
	{0, 0, nullptr},
};

// The extra data after the fixed 19 bytes, walked as far as the minor version says.
struct ext_walk {
	size_t needed;	// bytes after the fixed part the table needs
	int partition_regions;
	size_t partition_start;	// offset of the first partition region in extra
};

// False when a byte beyond have bytes of extra data would be needed.
bool
walk_extra(const cfi_pri_intelext *ext, size_t have, ext_walk *w)
{
	const u8 *extra = ext->extra;
	const u8 minor = ext->minor_version;
	// The fixed part already holds one protection field and each further one takes 10 bytes, so a
	// count of 3 puts 20 bytes here.
	size_t e = ext->num_protection_fields ? size_t(ext->num_protection_fields - 1) * 10 : 0;
	w->partition_regions = 0;
	if (minor >= '1') {
		e += 2;
		if (e > have)
			return w->needed = e, false;
		// The second of the two bytes is the length of the data that follows, so it must have been
		// read before it can be added.
		e += extra[e - 1];
	}
	if (minor >= '3') {
		e += 1;
		// On an early exit needed is only a lower bound, since later lengths are still unread. It
		// is larger than have, so each reread is longer than the one before.
		if (e > have)
			return w->needed = e, false;
		w->partition_regions = extra[e - 1];
		if (minor >= '4')
			e += 2;
		w->partition_start = e;
		for (int i = 0; i < w->partition_regions; i++) {
			// A region takes 14 bytes including its first block type, and each further type adds
			// 8: a region with 3 types is 30 bytes long.
			e += 14;
			if (e > have)
				return w->needed = e, false;
			// Byte 5 of a region: its number of block types.
			const u8 types = extra[e - 14 + 5];
			if (types > 1)
				e += size_t(types - 1) * 8;
		}
		if (minor >= '4')
			e += 6;
	}
	w->needed = e;
	return e <= have;
}

cfi_pri_intelext *
read_pri_intelext(flash_map *map, u16 adr)
{
	cfi_chipset *cfi = cfi_of(map);
	// The length is found by rereading. With minor version '1' and one protection field, the first
	// read has 19 bytes and the walk asks for 2 more; at 21 bytes a length byte of 4 raises the
	// need to 6, and the read of 25 bytes is accepted.
	size_t size = EXT_QUERY_FIXED;
	for (;;) {
		auto *ext = static_cast<cfi_pri_intelext *>(
			cfi_read_pri(map, adr, u16(size), "Intel/Sharp"));
		if (!ext)
			return nullptr;
		// Taken as minor version '1', this part's table is walked only up to the partition data,
		// and the partition split skips the chip. The change is made in the buffer just read, so
		// every reread needs it again.
		if (cfi->manufacturer_id == 0x0089 && cfi->device_id == 0x881c &&
		    ext->minor_version == '3')
			ext->minor_version = '1';
		if (ext->major_version != '1' || ext->minor_version < '0' ||
		    ext->minor_version > '5') {
			printk(KERN_ERR "  Unknown Intel/Sharp Extended Query version %c.%c.\n",
			       ext->major_version, ext->minor_version);
			kfree(ext);
			return nullptr;
		}
		ext_walk w;
		if (walk_extra(ext, size - EXT_QUERY_FIXED, &w))
			return ext;
		kfree(ext);
		size = EXT_QUERY_FIXED + w.needed;
		// Bounds the growth when the length bytes are garbage, and keeps size within the u16 that
		// cfi_read_pri is given.
		if (size > EXT_QUERY_LIMIT) {
			printk(KERN_ERR "%s: cfi_pri_intelext is too fat\n", "read_pri_intelext");
			return nullptr;
		}
	}
}

void
set_chip_times(cfi_chipset *cfi)
{
	// The query holds exponents, and each maximum is a further exponent on top of the typical one.
	// A word time of 5 with a maximum of 4 gives 32 us and 512 us; erase times count in units of
	// 1000 us. Zero exponents select the fixed fallbacks, except for buffers, where a maximum of 0
	// makes intelext_wait_op_done use its 500 ms.
	const cfi_query *q = cfi->query;
	for (int i = 0; i < cfi->chip_count; i++) {
		flash_chip *chip = &cfi->chips[i];
		chip->word_write_us = q->word_write_timeout_typ ? 1 << q->word_write_timeout_typ
								: 50000;
		chip->buffer_write_us = q->buf_write_timeout_typ ? 1 << q->buf_write_timeout_typ : 0;
		chip->erase_us = q->block_erase_timeout_typ ? 1000 << q->block_erase_timeout_typ
							    : 2000000;
		chip->word_write_max_us = q->word_write_timeout_typ && q->word_write_timeout_max
			? 1 << (q->word_write_timeout_typ + q->word_write_timeout_max) : 400000;
		chip->buffer_write_max_us = q->buf_write_timeout_typ && q->buf_write_timeout_max
			? 1 << (q->buf_write_timeout_typ + q->buf_write_timeout_max) : 0;
		chip->erase_max_us = q->block_erase_timeout_typ && q->block_erase_timeout_max
			? 1000 << (q->block_erase_timeout_typ + q->block_erase_timeout_max)
			: 16000000;
		chip->point_count = 0;
		init_waitqueue_head(&chip->wq);
	}
}

u32
log2_of(u32 v)
{
	u32 n = 0;
	while (v > 1)
		v >>= 1, n++;
	return n;
}

// Chips split into hardware partitions become one flash_chip per partition, sharing one
// record per physical chip. 0, or an error.
int
cfi_intelext_partition_fixup(mtd_device *mtd, cfi_chipset **pcfi)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = *pcfi;
	cfi_pri_intelext *ext = intelext_of(cfi);
	if (!ext || ext->major_version != '1' || ext->minor_version < '3' ||
	    !(ext->feature_support & FEATURE_PARTITIONS))
		return 0;

	ext_walk w;
	(void)walk_extra(ext, size_t(-1), &w);
	const u8 *extra = ext->extra;
	int partitions = 0;
	size_t at = w.partition_start;
	for (int i = 0; i < w.partition_regions; i++) {
		partitions += extra[at] | extra[at + 1] << 8;
		const u8 types = extra[at + 5];
		at += 14 + (types > 1 ? size_t(types - 1) * 8 : 0);
	}
	if (!partitions)
		partitions = 1;
	if (ext->minor_version >= '4') {
		const u8 *prog = extra + w.needed - 6;
		// With an interleave of 2 and a first byte of 10 the write size is 2048 bytes.
		mtd->writesize = u32(cfi->interleave) << prog[0];
		mtd->flags &= ~MTD_BIT_WRITEABLE;
		printk(KERN_DEBUG "%s: program region size/ctrl_valid/ctrl_inval = %d/%d/%d\n",
		       map->name, int(mtd->writesize), cfi->interleave * prog[2],
		       cfi->interleave * prog[4]);
	}
	// The lowest set bit of the count gives the shift: 16 partitions of a chip with chip_shift 23
	// leave 19, so each spans 512 KiB. A partition smaller than an erase block is refused below,
	// as a block would then lie in two of them.
	const u32 shift = cfi->chip_shift - log2_of(u32(partitions & -partitions));
	if ((u64(1) << shift) < mtd->erasesize) {
		printk(KERN_ERR "%s: bad number of hw partitions (%d)\n",
		       "cfi_intelext_partition_fixup", partitions);
		return -EINVAL;
	}
	const int chips = cfi->chip_count * partitions;
	auto *next = static_cast<cfi_chipset *>(
		kmalloc(sizeof(cfi_chipset) + size_t(chips) * sizeof(flash_chip), GFP_KERNEL));
	auto *shared = static_cast<flash_chip_share *>(
		kzalloc(size_t(cfi->chip_count) * sizeof(flash_chip_share), GFP_KERNEL));
	if (!next || !shared) {
		kfree(next);
		kfree(shared);
		return -ENOMEM;
	}
	// The copy takes over the pointers to the query and the vendor table, so the old structure can
	// later be freed alone.
	memcpy(next, cfi, sizeof(cfi_chipset));
	next->chip_count = chips;
	next->chip_shift = shift;
	for (int i = 0; i < cfi->chip_count; i++) {
		mutex_init(&shared[i].lock);
		for (int j = 0; j < partitions; j++) {
			// Partitions are stored in address order, so the operations can still find a chip by
			// shifting the offset. With 4 partitions, partition 2 of chip 1 is entry 6.
			flash_chip *chip = &next->chips[i * partitions + j];
			*chip = cfi->chips[i];
			chip->start += u32(j) << shift;
			chip->partition_share = &shared[i];
			// A copied wait queue head or mutex would still refer to the old record, so both are
			// set up anew.
			init_waitqueue_head(&chip->wq);
			mutex_init(&chip->mutex);
		}
	}
	printk(KERN_DEBUG "%s: %d set(s) of %d interleaved chips --> %d partitions of %d KiB\n",
	       map->name, cfi->chip_count, cfi->interleave, chips, 1 << (shift - 10));
	map->chip_private = next;
	kfree(cfi);
	*pcfi = next;
	return 0;
}

void
fill_device(mtd_device *mtd, flash_map *map, const cfi_chipset *cfi)
{
	cfi_fill_nor_device(mtd, map, cfi);
	mtd->ops.erase = cfi_intelext_erase_varsize;
	mtd->ops.read = cfi_intelext_read;
	mtd->ops.write = cfi_intelext_write_words;
	mtd->ops.sync = cfi_intelext_sync;
	mtd->ops.lock = cfi_intelext_lock;
	mtd->ops.unlock = cfi_intelext_unlock;
	mtd->ops.is_locked = cfi_intelext_is_locked;
	mtd->ops.suspend = cfi_intelext_suspend;
	mtd->ops.resume = cfi_intelext_resume;
	mtd->reboot_entry.notifier_call = cfi_intelext_reboot;
}

} // namespace

mtd_device *
cfi_cmdset_0001(flash_map *map, int primary)
{
	cfi_chipset *cfi = cfi_of(map);
	auto *mtd = static_cast<mtd_device *>(kzalloc(sizeof(mtd_device), GFP_KERNEL));
	if (!mtd)
		return nullptr;
	fill_device(mtd, map, cfi);
	// Outside mode 1 no vendor table is read and the first correction table is not applied, so
	// writes stay with word programming.
	if (cfi->mode == 1) {
		cfi->ext_query = read_pri_intelext(map, primary ? cfi->query->p_adr
								: cfi->query->a_adr);
		if (!cfi->ext_query) {
			kfree(mtd);
			return nullptr;
		}
		cfi_fixup(mtd, cfi_fixup_table);
		if (intelext_of(cfi)->suspend_cmd_support & 1)
			printk(KERN_NOTICE "cfi_cmdset_0001: Erase suspend on write enabled\n");
	}
	cfi_fixup(mtd, fixup_table);
	// Runs after the corrections, which may change the times in the query, and before the split,
	// which copies the results to each partition.
	set_chip_times(cfi);
	map->chip_driver = &cfi_intelext_chipdrv;

	int ret = cfi_build_erase_regions(mtd, cfi, true);
	if (!ret) {
		for (int i = 0; i < mtd->numeraseregions; i++)
			printk(KERN_DEBUG "erase region %d: offset=0x%llx,size=0x%x,blocks=%d\n", i,
			       (unsigned long long)mtd->erase_regions[i].offset,
			       mtd->erase_regions[i].erasesize,
			       int(mtd->erase_regions[i].numblocks));
		ret = cfi_intelext_partition_fixup(mtd, &cfi);
	}
	// A failed split has not replaced cfi, so it is still the set the map points to. It and its
	// query stay with the map; only what this function added is undone.
	if (ret) {
		cfi_free_erase_regions(mtd);
		kfree(mtd);
		kfree(cfi->ext_query);
		cfi->ext_query = nullptr;
		map->chip_driver = nullptr;
		return nullptr;
	}
	(void)register_reboot_notifier(&mtd->reboot_entry);
	return mtd;
}

} // namespace kernel
