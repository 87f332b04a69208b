// Concatenation of MTD devices: one virtual device whose geometry is checked against every
// part and whose erase geometry becomes a list of regions when the parts' erase sizes
// differ. The operations that map offsets onto the parts are in mtdconcat_ops.cpp.
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_super.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/printk/printk.h>
#include <lib/div64.h>

#include "mtdconcat.h"

namespace kernel {

namespace {

bool
same_oob_geometry(const mtd_device *a, const mtd_device *b)
{
	return a->writesize == b->writesize && a->subpage_shift == b->subpage_shift &&
	       a->oobsize == b->oobsize && !a->ops.read_oob == !b->ops.read_oob &&
	       !a->ops.write_oob == !b->ops.write_oob;
}

// Folds one more part into the device's description; false when the part does not fit.
bool
add_part(mtd_device *mtd, const mtd_device *part)
{
	if (part->type != mtd->type) {
		printk("Incompatible device type on \"%s\"\n", part->name);
		return false;
	}
	if (part->flags != mtd->flags) {
		if ((part->flags ^ mtd->flags) & ~MTD_WRITEABLE) {
			printk("Incompatible device flags on \"%s\"\n", part->name);
			return false;
		}
		// Any writable part makes the whole writable; the guarded entry points still
		// refuse the parts that are not.
		mtd->flags |= MTD_WRITEABLE;
	}
	if (part->backing_device != mtd->backing_device)
		mtd->backing_device = &default_backing_dev_info;
	mtd->size += part->size;
	mtd->bad_blocks += part->bad_blocks;
	if (!same_oob_geometry(mtd, part)) {
		printk("Incompatible OOB or ECC data on \"%s\"\n", part->name);
		return false;
	}
	if (part->write_buffer_size > mtd->write_buffer_size)
		mtd->write_buffer_size = part->write_buffer_size;
	return true;
}

// Calls f(erase size, bytes) for each run of blocks of one size, parts in order; a part
// without regions is one run of its erase size.
template <typename F>
void
for_each_erase_run(mtd_device *subdev[], int count, F f)
{
	for (int i = 0; i < count; i++) {
		const mtd_device *part = subdev[i];
		if (!part->numeraseregions) {
			f(part->erasesize, part->size);
			continue;
		}
		for (int r = 0; r < part->numeraseregions; r++) {
			const mtd_erase_region &region = part->erase_regions[r];
			f(region.erasesize, u64(region.erasesize) * region.numblocks);
		}
	}
}

// One region per run of equal erase size; erasesize the largest. False without memory.
bool
build_erase_geometry(mtd_concat *concat, const char *name)
{
	mtd_device *mtd = &concat->mtd;
	u32 current = concat->subdev[0]->erasesize;
	u32 largest = current;
	int changes = 0;
	for_each_erase_run(concat->subdev, concat->num_subdev, [&](u32 erasesize, u64) {
		if (erasesize != current) {
			current = erasesize;
			changes++;
		}
		if (erasesize > largest)
			largest = erasesize;
	});
	if (!changes) {
		mtd->erasesize = current;
		return true;
	}
	mtd->erasesize = largest;
	auto *regions = static_cast<mtd_erase_region *>(
		kzalloc(size_t(changes + 1) * sizeof(mtd_erase_region), GFP_KERNEL));
	if (!regions) {
		printk("memory allocation error while creating erase region list for device \"%s\"\n",
		       name);
		return false;
	}
	int n = -1;
	u64 offset = 0;
	for_each_erase_run(concat->subdev, concat->num_subdev, [&](u32 erasesize, u64 bytes) {
		if (n < 0 || regions[n].erasesize != erasesize) {
			regions[++n].offset = offset;
			regions[n].erasesize = erasesize;
		}
		regions[n].numblocks += u32(div_u64(bytes, erasesize));
		offset += bytes;
	});
	mtd->numeraseregions = changes + 1;
	mtd->erase_regions = regions;
	return true;
}

void
copy_first_part(mtd_device *mtd, const mtd_device *first)
{
	mtd->type = first->type;
	mtd->flags = first->flags;
	mtd->size = first->size;
	mtd->erasesize = first->erasesize;
	mtd->writesize = first->writesize;
	mtd->subpage_shift = first->subpage_shift;
	mtd->oobsize = first->oobsize;
	mtd->oob_usable = first->oob_usable;
	mtd->bad_blocks = first->bad_blocks;
	mtd->backing_device = first->backing_device;
	mtd->write_buffer_size = first->write_buffer_size;
	mtd->ecc_layout = first->ecc_layout;
}

} // namespace

mtd_device *
mtd_concat_create(mtd_device *subdev[], int count, const char *name)
{
	printk(KERN_NOTICE "Concatenating MTD devices:\n");
	for (int i = 0; i < count; i++)
		printk(KERN_NOTICE "(%d): \"%s\"\n", i, subdev[i]->name);
	printk(KERN_NOTICE "into device \"%s\"\n", name);
	if (count < 1)
		return nullptr;

	auto *concat = static_cast<mtd_concat *>(
		kzalloc(sizeof(mtd_concat) + size_t(count) * sizeof(mtd_device *), GFP_KERNEL));
	if (!concat) {
		printk("memory allocation error while creating concatenated device \"%s\"\n", name);
		return nullptr;
	}
	concat->subdev = reinterpret_cast<mtd_device **>(concat + 1);
	concat->num_subdev = count;
	mtd_device *mtd = &concat->mtd;
	copy_first_part(mtd, subdev[0]);
	concat->subdev[0] = subdev[0];
	for (int i = 1; i < count; i++) {
		if (!add_part(mtd, subdev[i])) {
			kfree(concat);
			return nullptr;
		}
		concat->subdev[i] = subdev[i];
	}
	mtd->name = name;
	mtd->index = -1;
	mtd_concat_set_ops(concat, subdev[0]);
	if (!build_erase_geometry(concat, name)) {
		kfree(concat);
		return nullptr;
	}
	return mtd;
}

void
mtd_concat_destroy(mtd_device *mtd)
{
	mtd_concat *concat = concat_of(mtd);
	if (mtd->numeraseregions)
		kfree(mtd->erase_regions);
	kfree(concat);
}

} // namespace kernel
