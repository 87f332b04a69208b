// The "cfi_probe" chip driver: identifies chips by the Common Flash Interface query (the
// table that starts with "QRY"), reads the first chip's table and ids, and tells later chips
// from mirrors of earlier ones where the map does not decode all address lines.
#include <kernel/init/initcall.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd_chips.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "cfi_internal.h"

namespace kernel {

namespace {

constexpr u32 BITS_PER_WORD = 8 * sizeof(unsigned long);
constexpr u32 QUERY_START = 0x10;	// "QRY"
constexpr u32 QUERY_REGIONS = QUERY_START + 28;

bool
test_chip_bit(const unsigned long *bitmap, u32 i)
{
	return bitmap[i / BITS_PER_WORD] >> (i % BITS_PER_WORD) & 1;
}

void
set_chip_bit(unsigned long *bitmap, u32 i)
{
	bitmap[i / BITS_PER_WORD] |= 1ul << (i % BITS_PER_WORD);
}

// The 16-bit id at identifier offset n (a byte on an 8-bit bus).
int
read_id(flash_map *map, u32 base, u32 n, const cfi_chipset *cfi)
{
	const bus_word w = map->read(map, base + n * cfi_query_stride(cfi));
	return int(map->bank_width == 1 ? w & 0xff : w & 0xffff);
}

// The first chip, still in query mode: copies its query table and reads its ids in
// autoselect mode. 1, or 0 when the table is empty or cannot be kept.
int
first_chip_setup(flash_map *map, u32 base, cfi_chipset *cfi)
{
	const u32 regions = cfi_read_query(map, base, QUERY_REGIONS, cfi);
	if (!regions)
		return 0;
	const u32 bytes = sizeof(cfi_query) + 4 * regions;
	cfi->query = static_cast<cfi_query *>(kmalloc(bytes, GFP_KERNEL));
	if (!cfi->query)
		return 0;
	memset(cfi->query, 0, sizeof(cfi_query));
	cfi->mode = 1;
	cfi->sector_erase_command = cfi_build_cmd(0x30, map, cfi);
	auto *raw = reinterpret_cast<u8 *>(cfi->query);
	for (u32 i = 0; i < bytes; i++)
		raw[i] = cfi_read_query(map, base, QUERY_START + i, cfi);
	// The table is little-endian like the processor: nothing to convert.

	const u32 unlock1 = cfi->query->p_id == P_ID_SST_OLD ? 0x5555 : 0x555;
	const u32 unlock2 = cfi->query->p_id == P_ID_SST_OLD ? 0x2aaa : 0x2aa;
	cfi_send_gen_cmd(0xf0, 0, base, map, cfi);
	cfi_send_gen_cmd(0xaa, unlock1, base, map, cfi);
	cfi_send_gen_cmd(0x55, unlock2, base, map, cfi);
	cfi_send_gen_cmd(0x90, unlock1, base, map, cfi);
	cfi->manufacturer_id = read_id(map, base, 0, cfi);
	cfi->device_id = read_id(map, base, 1, cfi);
	// These parts give only a prefix at offset 1; the id proper follows at 0x0e and 0x0f.
	if (cfi->manufacturer_id == 0x0001 && (cfi->device_id & 0xff) == 0x7e)
		cfi->device_id = cfi_read_query(map, base, 0x0e, cfi) << 8 |
				 cfi_read_query(map, base, 0x0f, cfi);
	cfi_qry_mode_off(base, map, cfi);
	printk(KERN_INFO "%s: Found %d x%d devices at 0x%x in %d-bit bank. Manufacturer ID %#08x "
			 "Chip ID %#08x\n",
	       map->name, cfi->interleave, cfi->device_width * 8, base, map->bank_width * 8,
	       cfi->manufacturer_id, cfi->device_id);
	return 1;
}

// Whether base shows the same chip as the earlier one at start: leaving query mode at one
// of them must leave it at the other too.
bool
is_alias(flash_map *map, u32 base, u32 start, cfi_chipset *cfi)
{
	if (!cfi_qry_present(map, start, cfi))
		return false;
	cfi_qry_mode_off(start, map, cfi);
	if (!cfi_qry_present(map, start, cfi))
		return true;
	// The earlier chip's array happens to read "QRY": compare with base in array mode.
	cfi_qry_mode_off(base, map, cfi);
	return cfi_qry_present(map, base, cfi);
}

int
cfi_probe_chip(flash_map *map, u32 base, unsigned long *chip_map, cfi_chipset *cfi)
{
	if (base >= map->size) {
		printk(KERN_NOTICE "Probe at base[0x00](0x%08lx) past the end of the map(0x%08lx)\n",
		       (unsigned long)base, (unsigned long)map->size - 1);
		return 0;
	}
	if (base + 0xff >= map->size) {
		printk(KERN_NOTICE "Probe at base[0x55](0x%08lx) past the end of the map(0x%08lx)\n",
		       (unsigned long)base + 0x55, (unsigned long)map->size - 1);
		return 0;
	}
	if (!cfi_qry_mode_on(base, map, cfi))
		return 0;
	if (!cfi->chip_count)
		return first_chip_setup(map, base, cfi);

	for (u32 i = 0; i < base >> cfi->chip_shift; i++) {
		if (!test_chip_bit(chip_map, i))
			continue;
		const u32 start = i << cfi->chip_shift;
		if (is_alias(map, base, start, cfi)) {
			printk(KERN_DEBUG "%s: Found an alias at 0x%x for the chip at 0x%lx\n",
			       map->name, base, (unsigned long)start);
			return 0;
		}
	}
	set_chip_bit(chip_map, base >> cfi->chip_shift);
	cfi->chip_count++;
	cfi_qry_mode_off(base, map, cfi);
	printk(KERN_INFO "%s: Found %d x%d devices at 0x%x in %d-bit bank\n", map->name,
	       cfi->interleave, cfi->device_width * 8, base, map->bank_width * 8);
	return 1;
}

const probe_method cfi_chip_probe = {
	.name = "CFI",
	.probe_chip = cfi_probe_chip,
};

mtd_chip_driver cfi_chipdrv = {
	.probe = cfi_probe,
	.destroy = nullptr,
	.owner = nullptr,
	.name = "cfi_probe",
	.list = {},
};

__init int
cfi_probe_init()
{
	register_mtd_chip_driver(&cfi_chipdrv);
	return 0;
}

} // namespace

mtd_device *
cfi_probe(flash_map *map)
{
	return mtd_do_chip_probe(map, &cfi_chip_probe);
}

device_initcall(cfi_probe_init);

} // namespace kernel
