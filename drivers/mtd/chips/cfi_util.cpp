// Helpers of the CFI probe and the command sets: command words and their addresses for the
// geometry of the chips behind a map, query mode, extended tables, correction tables, the
// erase-region array, and the walk over a range one erase block at a time.
//
// A command byte reaches every interleaved chip at once: it is repeated once per chip in
// one bus word, and placed at its command offset scaled by the width of all chips together.
#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait.h>
#include <kernel/time/delay.h>
#include <kernel/time/timer.h>
#include <lib/div64.h>
#include <lib/string.h>

#include "cfi_internal.h"

namespace kernel {

namespace {

bool
big_endian_bus(const flash_map *map)
{
	return map->swap == 3;
}

// The command pattern one chip of chip_mode bytes sees, in the map's byte order.
u32
chip_pattern(u8 cmd, u32 chip_mode, const flash_map *map)
{
	switch (chip_mode) {
	case 1:
		return cmd;
	case 2:
		return big_endian_bus(map) ? u32(cmd) << 8 : cmd;
	case 4:
		return big_endian_bus(map) ? u32(cmd) << 24 : cmd;
	}
	panic("cfi: chip mode %u", chip_mode);
}

} // namespace

bus_word
cfi_build_cmd(u8 cmd, const flash_map *map, const cfi_chipset *cfi)
{
	const u32 chip_mode = cfi_chip_mode(map, cfi);
	u32 word = chip_pattern(cmd, chip_mode, map);
	if (cfi->interleave == 4)
		word |= word << (16 * chip_mode);
	if (cfi->interleave >= 2)
		word |= word << (8 * chip_mode);
	return word;
}

bus_word
cfi_all_ones(const flash_map *map)
{
	return map->bank_width == 4 ? 0xffffffffu : (1u << (8 * map->bank_width)) - 1;
}

u32
cfi_build_cmd_addr(u32 k, const flash_map *map, const cfi_chipset *cfi)
{
	const u32 stride = cfi_query_stride(cfi);
	u32 addr = k * stride;
	// An x16 chip in byte mode takes A-1 as its lowest address line: the 0x...AA cycles need
	// it set to land on the odd byte the chip decodes.
	if (stride > map->bank_width && (k & 0xff) == 0xaa)
		addr += u32(cfi->device_width / 2) * u32(cfi->interleave);
	return addr;
}

void
cfi_send_gen_cmd(u8 cmd, u32 k, u32 base, flash_map *map, const cfi_chipset *cfi)
{
	map->write(map, cfi_build_cmd(cmd, map, cfi), base + cfi_build_cmd_addr(k, map, cfi));
}

u8
cfi_read_query(flash_map *map, u32 base, u32 n, const cfi_chipset *cfi)
{
	const bus_word w = map->read(map, base + n * cfi_query_stride(cfi));
	if (big_endian_bus(map) && map->bank_width > 1)
		return u8(w >> (8 * (map->bank_width - 1)));
	return u8(w);
}

int
cfi_qry_present(flash_map *map, u32 base, const cfi_chipset *cfi)
{
	static constexpr char signature[] = "QRY";
	for (u32 i = 0; i < 3; i++) {
		const bus_word w = map->read(map, base + (0x10 + i) * cfi_query_stride(cfi));
		if (w != cfi_build_cmd(u8(signature[i]), map, cfi))
			return 0;
	}
	return 1;
}

namespace {

struct command_cycle {
	u8 cmd;	// 0 ends a sequence
	u32 k;
};

// The query entry sequences of the chip families, after a reset (F0 at 0), plainest first.
constexpr command_cycle query_entries[][4] = {
	{{0x98, 0x55}},
	{{0xff, 0}, {0x98, 0x55}},
	{{0x98, 0x555}},
	{{0xaa, 0x5555}, {0x55, 0x2aaa}, {0x98, 0x5555}},
	{{0xaa, 0x555}, {0x55, 0x2aa}, {0x98, 0x555}},
};

} // namespace

int
cfi_qry_mode_on(u32 base, flash_map *map, cfi_chipset *cfi)
{
	for (const auto &sequence : query_entries) {
		cfi_send_gen_cmd(0xf0, 0, base, map, cfi);
		for (const command_cycle &c : sequence) {
			if (!c.cmd)
				break;
			cfi_send_gen_cmd(c.cmd, c.k, base, map, cfi);
		}
		if (cfi_qry_present(map, base, cfi))
			return 1;
	}
	return 0;
}

void
cfi_qry_mode_off(u32 base, flash_map *map, cfi_chipset *cfi)
{
	// Reset for both command families: F0 for the AMD one, FF for the Intel one.
	cfi_send_gen_cmd(0xf0, 0, base, map, cfi);
	cfi_send_gen_cmd(0xff, 0, base, map, cfi);
	// These chips leave query mode only on a second reset.
	if (cfi->manufacturer_id == 0x0020 &&
	    (cfi->device_id == 0x227e || cfi->device_id == 0x007e))
		cfi_send_gen_cmd(0xf0, 0, base, map, cfi);
}

void *
cfi_read_pri(flash_map *map, u16 adr, u16 size, const char *name)
{
	if (!adr)
		return nullptr;
	cfi_chipset *cfi = cfi_of(map);
	printk(KERN_INFO "%s Extended Query Table at 0x%4.4X\n", name, adr);
	u8 *table = static_cast<u8 *>(kmalloc(size, GFP_KERNEL));
	if (!table)
		return nullptr;
	(void)cfi_qry_mode_on(0, map, cfi);
	for (u32 i = 0; i < size; i++)
		table[i] = cfi_read_query(map, 0, adr + i, cfi);
	cfi_qry_mode_off(0, map, cfi);
	return table;
}

void
cfi_fixup(mtd_device *mtd, const cfi_fixup_entry *table)
{
	const cfi_chipset *cfi = cfi_of(cfi_map_of(mtd));
	for (const cfi_fixup_entry *f = table; f->fixup; f++) {
		const bool maker = f->match_manufacturer == CFI_ID_ANY ||
				   f->match_manufacturer == cfi->manufacturer_id;
		const bool device = f->match_device == CFI_ID_ANY ||
				    f->match_device == cfi->device_id;
		if (maker && device)
			f->fixup(mtd);
	}
}

namespace {

// The index of the region holding ofs: the last one that starts at or below it.
int
region_holding(const mtd_device *mtd, u64 ofs)
{
	int i = 0;
	while (i < mtd->numeraseregions && ofs >= mtd->erase_regions[i].offset)
		i++;
	return i - 1;
}

bool
aligned_to(u64 v, u32 size)
{
	if (!size)
		return false;
	u32 rem;
	(void)div_u64_rem(v, size, &rem);
	return !rem;
}

} // namespace

int
cfi_varsize_frob(mtd_device *mtd, varsize_frob_t frob, s64 ofs, u64 len, void *thunk)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	const mtd_erase_region *regions = mtd->erase_regions;
	u64 at = u64(ofs);

	int first = region_holding(mtd, at);
	if (first < 0 || !aligned_to(at, regions[first].erasesize))
		return -EINVAL;
	int last = region_holding(mtd, at + len);
	if (last < 0 || !aligned_to(at + len, regions[last].erasesize))
		return -EINVAL;

	u32 chipnum = u32(at >> cfi->chip_shift);
	unsigned long adr = (unsigned long)(at - (u64(chipnum) << cfi->chip_shift));
	int i = first;
	while (len && i < mtd->numeraseregions) {
		const u32 size = regions[i].erasesize;
		int ret = frob(map, &cfi->chips[chipnum], adr, int(size), thunk);
		if (ret)
			return ret;
		adr += size;
		at += size;
		len -= size;
		if (at == regions[i].offset + u64(size) * regions[i].numblocks)
			i++;
		if (adr >> cfi->chip_shift) {
			adr = 0;
			if (++chipnum >= u32(cfi->chip_count))
				break;
		}
	}
	return 0;
}

int
cfi_build_erase_regions(mtd_device *mtd, const cfi_chipset *cfi, bool with_lockmaps)
{
	const cfi_query *q = cfi->query;
	const int per_chip = q->num_erase_regions;
	const u64 chip_span = u64(cfi->interleave) << q->dev_size;
	mtd->size = chip_span * u64(cfi->chip_count);
	mtd->numeraseregions = per_chip * cfi->chip_count;
	mtd->erase_regions = static_cast<mtd_erase_region *>(
		kzalloc(sizeof(mtd_erase_region) * size_t(mtd->numeraseregions), GFP_KERNEL));
	if (!mtd->erase_regions)
		return -ENOMEM;

	u64 offset = 0;
	for (int i = 0; i < per_chip; i++) {
		const u32 info = q->erase_region_info[i];
		const u32 block = (info >> 16) * 256 * u32(cfi->interleave);
		const u32 blocks = (info & 0xffff) + 1;
		if (block > mtd->erasesize)
			mtd->erasesize = block;
		for (int j = 0; j < cfi->chip_count; j++) {
			mtd_erase_region *r = &mtd->erase_regions[j * per_chip + i];
			r->offset = u64(j) * chip_span + offset;
			r->erasesize = block;
			r->numblocks = blocks;
			if (with_lockmaps) {
				r->lockmap = static_cast<unsigned long *>(
					kzalloc(blocks / 8 + 1, GFP_KERNEL));
				if (!r->lockmap) {
					cfi_free_erase_regions(mtd);
					return -ENOMEM;
				}
			}
		}
		offset += u64(block) * blocks;
	}
	if (offset != chip_span) {
		printk(KERN_WARNING
		       "Sum of regions (%lx) != total size of set of interleaved chips (%lx)\n",
		       (unsigned long)offset, (unsigned long)chip_span);
		cfi_free_erase_regions(mtd);
		return -EINVAL;
	}
	return 0;
}

void
cfi_fill_nor_device(mtd_device *mtd, flash_map *map, const cfi_chipset *cfi)
{
	mtd->type = MTD_NORFLASH;
	mtd->flags = MTD_WRITEABLE | MTD_BIT_WRITEABLE;
	mtd->name = map->name;
	mtd->writesize = 1;
	mtd->write_buffer_size = u32(cfi->interleave) << cfi->query->max_buf_write_size;
	mtd->driver_private = map;
}

void
cfi_free_erase_regions(mtd_device *mtd)
{
	if (!mtd->erase_regions)
		return;
	for (int i = 0; i < mtd->numeraseregions; i++)
		kfree(mtd->erase_regions[i].lockmap);
	kfree(mtd->erase_regions);
	mtd->erase_regions = nullptr;
}

void
cfi_chip_sleep(flash_chip *chip)
{
	wait_queue_entry wait{};
	init_waitqueue_entry(&wait, get_current());
	set_current_state(TASK_UNINTERRUPTIBLE);
	add_wait_queue(&chip->wq, &wait);
	mutex_unlock(&chip->mutex);
	schedule();
	remove_wait_queue(&chip->wq, &wait);
	mutex_lock(&chip->mutex);
}

bus_word
cfi_word_from_bytes(const u8 *buf, const flash_map *map)
{
	bus_word w = 0;
	for (u32 k = 0; k < map->bank_width; k++)
		w |= u32(buf[k]) << (8 * k);
	return w;
}

void
cfi_set_vpp(flash_map *map, int on)
{
	if (map->set_program_voltage)
		map->set_program_voltage(map, on);
}

void
cfi_invalidate(flash_map *map, unsigned long ofs, size_t len)
{
	if (map->invalidate_cache && len)
		map->invalidate_cache(map, ofs, len);
}

void
cfi_chip_wait_us(flash_chip *chip, u32 us)
{
	mutex_unlock(&chip->mutex);
	if (us < 1000) {
		__udelay(us);
		yield();
	} else {
		msleep((us + 999) / 1000);
	}
	mutex_lock(&chip->mutex);
}

void
cfi_chip_pause(flash_chip *chip)
{
	mutex_unlock(&chip->mutex);
	__udelay(1);
	yield();
	mutex_lock(&chip->mutex);
}

} // namespace kernel
