// The generic chip probe: finds the geometry at which the chips answer (how many side by side
// on the bus, how wide each), counts the chips in the map, builds the cfi_chipset and hands
// the map to the command set the query names.
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "cfi_internal.h"

namespace kernel {

namespace {

constexpr u32 BITS_PER_WORD = 8 * sizeof(unsigned long);

bool
chip_bit(const unsigned long *bitmap, u32 i)
{
	return bitmap[i / BITS_PER_WORD] >> (i % BITS_PER_WORD) & 1;
}

// Tries interleaves from the bank width down, and for each the device widths that fit, up to
// x32: the first geometry at which the method finds a chip at base 0 is kept.
bool
find_first_chip(flash_map *map, const probe_method *method, cfi_chipset *cfi)
{
	const u32 lowest = map->bank_width / 4 ? map->bank_width / 4 : 1;
	for (u32 interleave = map->bank_width; interleave >= lowest; interleave /= 2) {
		if (interleave != 1 && interleave != 2)
			continue;
		cfi->interleave = int(interleave);
		for (u32 width = map->bank_width / interleave; width <= 4; width *= 2) {
			cfi->device_width = int(width);
			if (method->probe_chip(map, 0, nullptr, cfi))
				return true;
		}
	}
	return false;
}

// The final record with one flash_chip per chip found, in ascending order.
cfi_chipset *
chipset_with_chips(const cfi_chipset *work, const unsigned long *bitmap, u32 max_chips)
{
	const size_t chips = size_t(work->chip_count) * sizeof(flash_chip);
	auto *cfi = static_cast<cfi_chipset *>(kmalloc(sizeof(cfi_chipset) + chips, GFP_KERNEL));
	if (!cfi)
		return nullptr;
	memcpy(cfi, work, sizeof(cfi_chipset));
	memset(cfi->chips, 0, chips);
	int j = 0;
	for (u32 i = 0; i < max_chips && j < work->chip_count; i++) {
		if (!chip_bit(bitmap, i))
			continue;
		flash_chip *chip = &cfi->chips[j++];
		chip->start = i << cfi->chip_shift;
		chip->state = chip_state::READY;
		chip->old_state = chip_state::READY;
		init_waitqueue_head(&chip->wq);
		mutex_init(&chip->mutex);
	}
	return cfi;
}

cfi_chipset *
identify_chips(flash_map *map, const probe_method *method)
{
	cfi_chipset work{};
	if (!find_first_chip(map, method, &work))
		return nullptr;

	work.chip_shift = work.query->dev_size;
	if (work.interleave == 2)
		work.chip_shift += 1;
	else if (work.interleave != 1)
		panic("%s: interleave %d", map->name, work.interleave);
	work.chip_count = 1;

	u32 max_chips = work.chip_shift < 32 ? map->size >> work.chip_shift : 0;
	if (!max_chips) {
		printk(KERN_WARNING "NOR chip too large to fit in mapping. Attempting to cope...\n");
		max_chips = 1;
	}
	const size_t words = (max_chips + BITS_PER_WORD - 1) / BITS_PER_WORD;
	auto *bitmap = static_cast<unsigned long *>(kzalloc(words * sizeof(unsigned long),
							    GFP_KERNEL));
	if (!bitmap) {
		kfree(work.query);
		return nullptr;
	}
	bitmap[0] = 1;
	for (u32 i = 1; i < max_chips; i++)
		(void)method->probe_chip(map, i << work.chip_shift, bitmap, &work);

	cfi_chipset *cfi = chipset_with_chips(&work, bitmap, max_chips);
	kfree(bitmap);
	if (!cfi)
		kfree(work.query);
	return cfi;
}

mtd_device *
command_set_for(flash_map *map, int primary)
{
	const cfi_query *q = cfi_of(map)->query;
	const u16 id = primary ? q->p_id : q->a_id;
	switch (id) {
	case P_ID_NONE:
	case P_ID_RESERVED:
		return nullptr;
	case P_ID_INTEL_EXT:
	case P_ID_INTEL_STD:
	case P_ID_INTEL_PERFORMANCE:
		return cfi_cmdset_0001(map, primary);
	case P_ID_AMD_STD:
	case P_ID_WINBOND:
	case P_ID_SST_OLD:
		return cfi_cmdset_0002(map, primary);
	}
	// Every command set this kernel exports is named above; a module may still bring one.
	char name[20];
	snprintf(name, sizeof name, "cfi_cmdset_%4.4X", id);
	(void)__request_module(true, "%s", name);	// looked up again below
	printk(KERN_NOTICE "Support for command set %04X not present\n", id);
	return nullptr;
}

} // namespace

mtd_device *
mtd_do_chip_probe(flash_map *map, const probe_method *method)
{
	cfi_chipset *cfi = identify_chips(map, method);
	if (!cfi)
		return nullptr;
	map->chip_private = cfi;
	mtd_device *mtd = command_set_for(map, 1);
	if (!mtd)
		mtd = command_set_for(map, 0);
	if (!mtd) {
		printk(KERN_WARNING "gen_probe: No supported Vendor Command Set found\n");
		kfree(cfi->query);
		kfree(cfi);
		map->chip_private = nullptr;
		return nullptr;
	}
	if (mtd->size > map->size) {
		printk(KERN_WARNING "Reducing visibility of %ldKiB chip to %ldKiB\n",
		       long(mtd->size >> 10), long(map->size >> 10));
		mtd->size = map->size;
	}
	return mtd;
}

} // namespace kernel
