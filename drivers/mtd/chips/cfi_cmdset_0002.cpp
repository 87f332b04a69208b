// The AMD/Fujitsu command set: the mtd_device of chips that take commands after two unlock
// cycles (AA at the first unlock offset, 55 at the second) and show completion by their
// status bits ceasing to toggle, so that two reads in a row agree. This file sets the device
// up from the query and the vendor's extended table, with the correction tables of known
// chips; the operations are in cfi_cmdset_0002_ops.cpp, the OTP areas in
// cfi_cmdset_0002_otp.cpp.
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd_chips.h>
#include <kernel/printk/printk.h>
#include <kernel/reboot.h>
#include <lib/string.h>

#include "cfi_cmdset_0002.h"
#include "cfi_internal.h"

namespace kernel {

namespace {

// Builds an mtd_device in a fixed order: default operations first, then the extended table and its
// corrections, then timings and the erase layout. Corrections are picked by manufacturer and
// device id and edit shared state (the query, the extended table, the unlock offsets, the
// operation slots), so each later step relies on what earlier ones changed. The reboot notifier is
// registered last, once nothing can fail. Teardown is reached through the chip driver stored in
// the map and resets the chips before freeing their data.
void cfi_amdstd_destroy(mtd_device *mtd);

mtd_chip_driver cfi_amdstd_chipdrv = {
	.probe = nullptr,
	.destroy = cfi_amdstd_destroy,
	.owner = nullptr,
	.name = "cfi_cmdset_0002",
	.list = {},
};

void
cfi_amdstd_destroy(mtd_device *mtd)
{
	cfi_chipset *cfi = cfi_of(cfi_map_of(mtd));
	// Must come first: the reset still needs the chipset data that is freed below.
	cfi_amdstd_reset(mtd);
	(void)unregister_reboot_notifier(&mtd->reboot_entry);
	kfree(cfi->ext_query);
	kfree(cfi->query);
	kfree(cfi);
	cfi_map_of(mtd)->chip_private = nullptr;
	// The mtd_device itself is not freed here, only what hangs from it.
	kfree(mtd->erase_regions);
	mtd->erase_regions = nullptr;
}

// Correction tables.

amd_ext_query *
ext_of(mtd_device *mtd)
{
	return static_cast<amd_ext_query *>(cfi_of(cfi_map_of(mtd))->ext_query);
}

// Tables older than 1.1 do not say where the boot blocks are.
void
fixup_amd_bootblock(mtd_device *mtd)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	amd_ext_query *ext = ext_of(mtd);
	// Both version bytes are ASCII digits, so 1.1 is 0x3131 and 1.0 is 0x3130, which falls through
	// to the guess below.
	if ((ext->major_version << 8 | ext->minor_version) >= 0x3131)
		return;
	// These ids have bit 0x80 set and would pass for top boot (3) below, so they are singled out
	// as bottom boot (2).
	if (cfi->manufacturer_id == 0x00c2 &&
	    (cfi->device_id == 0x00ba || cfi->device_id == 0x22ba)) {
		ext->top_bottom = 2;
	} else if (cfi->device_id & 0x80) {
		printk(KERN_WARNING "%s: JEDEC Device ID is 0x%02X. Assuming broken CFI table.\n",
		       map->name, cfi->device_id);
		ext->top_bottom = 3;
	} else {
		ext->top_bottom = 2;
	}
}

// Manufacturer 0x001F keeps features and a bottom-boot flag where the others keep more.
void
fixup_convert_atmel_pri(mtd_device *mtd)
{
	cfi_chipset *cfi = cfi_of(cfi_map_of(mtd));
	auto *raw = reinterpret_cast<u8 *>(cfi->ext_query);
	const u8 features = raw[5];
	const u8 bottom_boot = raw[6];
	// Clears bytes 5 to 15, which is why both source bytes are copied out first and the converted
	// fields are written only afterwards.
	memset(raw + 5, 0, 11);
	amd_ext_query *ext = ext_of(mtd);
	if (features & 0x02)
		ext->erase_suspend = 2;
	// The flag has the opposite sense on this device: nonzero gives 3 (top) here, but 2 (bottom)
	// on the manufacturer's other chips.
	if (cfi->device_id == 0x00d6)
		ext->top_bottom = bottom_boot ? 3 : 2;
	else
		ext->top_bottom = bottom_boot ? 2 : 3;
	// A zero typical time makes fixup_use_write_buffers, which is last in the same table, leave
	// word programming in place.
	cfi->query->buf_write_timeout_typ = 0;
	cfi->query->buf_write_timeout_max = 0;
}

void
fixup_use_write_buffers(mtd_device *mtd)
{
	if (cfi_of(cfi_map_of(mtd))->query->buf_write_timeout_typ)
		mtd->ops.write = cfi_amdstd_write_buffers;
}

void
fixup_s29gl064n_sectors(mtd_device *mtd)
{
	cfi_query *q = cfi_of(cfi_map_of(mtd))->query;
	// The low 16 bits hold the block count minus one: 0x003f is 64 sectors, and setting 0x0040
	// gives 0x007f, or 128.
	if ((q->erase_region_info[0] & 0xffff) == 0x003f) {
		q->erase_region_info[0] |= 0x0040;
		printk(KERN_WARNING "%s: Bad S29GL064N CFI data; adjust from 64 to 128 sectors\n",
		       mtd->name);
	}
}

void
fixup_s29gl032n_sectors(mtd_device *mtd)
{
	cfi_query *q = cfi_of(cfi_map_of(mtd))->query;
	// 0x007e means 127 sectors; clearing 0x0040 leaves 0x003e, or 63.
	if ((q->erase_region_info[1] & 0xffff) == 0x007e) {
		q->erase_region_info[1] &= ~0x0040u;
		printk(KERN_WARNING "%s: Bad S29GL032N CFI data; adjust from 127 to 63 sectors\n",
		       mtd->name);
	}
}

void
fixup_s29ns512p_sectors(mtd_device *mtd)
{
	// The low half 0x01ff is 512 blocks; the high half 0x0200 counts units of 256 bytes, so each
	// block is 128 KiB.
	cfi_of(cfi_map_of(mtd))->query->erase_region_info[0] = 0x020001ff;
	printk(KERN_WARNING "%s: Bad S29NS512P CFI data; adjust to 512 sectors\n", mtd->name);
}

void
fixup_old_sst_eraseregion(mtd_device *mtd)
{
	cfi_of(cfi_map_of(mtd))->query->num_erase_regions = 1;
}

void
fixup_sst39vf(mtd_device *mtd)
{
	cfi_chipset *cfi = cfi_of(cfi_map_of(mtd));
	fixup_old_sst_eraseregion(mtd);
	// Replaces the 0x555/0x2aa pair that read_amd_ext_query sets when an extended table exists.
	cfi->unlock_addr1 = 0x5555;
	cfi->unlock_addr2 = 0x2aaa;
}

void
fixup_sst39vf_rev_b(mtd_device *mtd)
{
	flash_map *map = cfi_map_of(mtd);
	cfi_chipset *cfi = cfi_of(map);
	fixup_old_sst_eraseregion(mtd);
	cfi->unlock_addr1 = 0x555;
	cfi->unlock_addr2 = 0x2aa;
	// do_erase_oneblock writes this value at the block as the last cycle of its sequence.
	cfi->sector_erase_command = cfi_build_cmd(0x50, map, cfi);
}

void
fixup_sst38vf640x_sectorsize(mtd_device *mtd)
{
	fixup_sst39vf_rev_b(mtd);
	// 0x03ff is 1024 blocks and 0x0020 times 256 bytes is 8 KiB each.
	cfi_of(cfi_map_of(mtd))->query->erase_region_info[0] = 0x002003ff;
	printk(KERN_WARNING "%s: Bad 38VF640x CFI data; adjusting sector size from 64 to 8KiB\n",
	       mtd->name);
}

void
fixup_use_secsi(mtd_device *mtd)
{
	mtd->ops.read_user_prot_reg = cfi_amdstd_secsi_read;
	mtd->ops.read_fact_prot_reg = cfi_amdstd_secsi_read;
}

// This chip powers up with its blocks locked.
void
fixup_use_atmel_lock(mtd_device *mtd)
{
	mtd->ops.lock = cfi_atmel_lock;
	mtd->ops.unlock = cfi_atmel_unlock;
	mtd->flags |= MTD_POWERUP_LOCK;
}

void
fixup_use_erase_chip(mtd_device *mtd)
{
	const cfi_query *q = cfi_of(cfi_map_of(mtd))->query;
	// A count field of 0 means one block, so the only possible erase is that of the whole chip.
	if (q->num_erase_regions == 1 && (q->erase_region_info[0] & 0xffff) == 0)
		mtd->ops.erase = cfi_amdstd_erase_chip;
}

// Order matters: the catch-all write-buffer entry stays behind the entries that alter the query.
// The entry with a null function ends the table.
const cfi_fixup_entry cfi_fixup_table[] = {
	{0x001f, CFI_ID_ANY, fixup_convert_atmel_pri},
	{0x0001, CFI_ID_ANY, fixup_amd_bootblock},
	{0x0037, CFI_ID_ANY, fixup_amd_bootblock},
	{0x00c2, CFI_ID_ANY, fixup_amd_bootblock},
	{0x0001, 0x0050, fixup_use_secsi},
	{0x0001, 0x0053, fixup_use_secsi},
	{0x0001, 0x0055, fixup_use_secsi},
	{0x0001, 0x0056, fixup_use_secsi},
	{0x0001, 0x005c, fixup_use_secsi},
	{0x0001, 0x005f, fixup_use_secsi},
	{0x0001, 0x0c01, fixup_s29gl064n_sectors},
	{0x0001, 0x1301, fixup_s29gl064n_sectors},
	{0x0001, 0x1a00, fixup_s29gl032n_sectors},
	{0x0001, 0x1a01, fixup_s29gl032n_sectors},
	{0x0001, 0x3f00, fixup_s29ns512p_sectors},
	{0x00bf, 0x536a, fixup_sst38vf640x_sectorsize},
	{0x00bf, 0x536b, fixup_sst38vf640x_sectorsize},
	{0x00bf, 0x536c, fixup_sst38vf640x_sectorsize},
	{0x00bf, 0x536d, fixup_sst38vf640x_sectorsize},
	{CFI_ID_ANY, CFI_ID_ANY, fixup_use_write_buffers},
	{0, 0, nullptr},
};

const cfi_fixup_entry cfi_nopri_fixup_table[] = {
	{0x00bf, 0x234a, fixup_sst39vf},
	{0x00bf, 0x234b, fixup_sst39vf},
	{0x00bf, 0x235a, fixup_sst39vf},
	{0x00bf, 0x235b, fixup_sst39vf},
	{0x00bf, 0x235c, fixup_sst39vf_rev_b},
	{0x00bf, 0x235d, fixup_sst39vf_rev_b},
	{0x00bf, 0x236c, fixup_sst39vf_rev_b},
	{0x00bf, 0x236d, fixup_sst39vf_rev_b},
	{0, 0, nullptr},
};

const cfi_fixup_entry fixup_table[] = {
	{CFI_ID_ANY, CFI_ID_ANY, fixup_use_erase_chip},
	{0x001f, 0x00d6, fixup_use_atmel_lock},
	{0, 0, nullptr},
};

// Reads and checks the extended table; false when its version is unknown.
bool
read_amd_ext_query(mtd_device *mtd, flash_map *map, int primary)
{
	cfi_chipset *cfi = cfi_of(map);
	const u16 adr = primary ? cfi->query->p_adr : cfi->query->a_adr;
	auto *ext = static_cast<amd_ext_query *>(
		cfi_read_pri(map, adr, sizeof(amd_ext_query), "Amd/Fujitsu"));
	// A missing table is not a failure; the unlock offsets may still come from
	// cfi_nopri_fixup_table, and cfi_cmdset_0002 checks them afterwards.
	if (!ext)
		return true;
	// Only the major digit is replaced, so 3.3 becomes 1.3 and 0.0 becomes 1.0, both accepted by
	// the check below.
	if (cfi->manufacturer_id == 0x00ec &&
	    ((ext->major_version == '0' && ext->minor_version == '0') ||
	     (ext->major_version == '3' && ext->minor_version == '3'))) {
		printk(KERN_NOTICE "  Fixing Samsung's Amd/Fujitsu Extended Query version to 1.%c\n",
		       ext->minor_version);
		ext->major_version = '1';
	}
	if (cfi->manufacturer_id == 0x00bf && (cfi->device_id >> 4) == 0x0536) {
		ext->major_version = '1';
		ext->minor_version = '0';
	}
	if (ext->major_version != '1' || ext->minor_version < '0' || ext->minor_version > '5') {
		printk(KERN_ERR "  Unknown Amd/Fujitsu Extended Query version %c.%c (%#02x/%#02x).\n",
		       ext->major_version, ext->minor_version, ext->major_version,
		       ext->minor_version);
		// Not yet stored in the chipset, so it has to be freed here; the caller frees just the
		// mtd_device.
		kfree(ext);
		return false;
	}
	printk(KERN_INFO "  Amd/Fujitsu Extended Query version %c.%c.\n", ext->major_version,
	       ext->minor_version);
	// Stored before the corrections run, because they reach the table through the chipset.
	cfi->ext_query = ext;
	cfi_fixup(mtd, cfi_fixup_table);

	// Read only now, since the corrections may have rewritten it.
	int boot = ext->top_bottom;
	if (boot < 2 || boot > 5) {
		printk(KERN_WARNING
		       "%s: CFI contains unrecognised boot bank location (%d). Assuming bottom.\n",
		       map->name, boot);
		boot = 2;
	}
	const int regions = cfi->query->num_erase_regions;
	if (boot == 3 && regions > 1) {
		printk(KERN_WARNING "%s: Swapping erase regions for top-boot CFI table.\n",
		       map->name);
		// Reverses the regions in place: with four, 0 trades with 3 and 1 with 2; an odd middle
		// one stays. The sector corrections have already run, so their indexes refer to the
		// unswapped order.
		for (int i = 0; i < regions / 2; i++) {
			const u32 swap = cfi->query->erase_region_info[i];
			cfi->query->erase_region_info[i] =
				cfi->query->erase_region_info[regions - 1 - i];
			cfi->query->erase_region_info[regions - 1 - i] = swap;
		}
	}
	cfi->unlock_addr1 = 0x555;
	cfi->unlock_addr2 = 0x2aa;
	return true;
}

void
set_chip_times(cfi_chipset *cfi)
{
	const cfi_query *q = cfi->query;
	for (int i = 0; i < cfi->chip_count; i++) {
		flash_chip *chip = &cfi->chips[i];
		// The query gives times as powers of two: an exponent of 4 is 16 us.
		chip->word_write_us = 1 << q->word_write_timeout_typ;
		chip->buffer_write_us = 1 << q->buf_write_timeout_typ;
		// This one counts milliseconds despite the field's name: finish_erase multiplies it by 500
		// to wait half of it in microseconds.
		chip->erase_us = 1 << q->block_erase_timeout_typ;
		// The maximum is a further exponent on top of the typical one: 7 and 5 give 1 << 12, or
		// 4096 us, while 4 and 5 give 512, which is raised to 2000 below.
		chip->buffer_write_max_us = q->buf_write_timeout_typ && q->buf_write_timeout_max
			? 1 << (q->buf_write_timeout_typ + q->buf_write_timeout_max) : 0;
		if (chip->buffer_write_max_us < 2000)
			chip->buffer_write_max_us = 2000;
		chip->point_count = 0;
		init_waitqueue_head(&chip->wq);
	}
}

void
fill_device(mtd_device *mtd, flash_map *map, const cfi_chipset *cfi)
{
	// These are defaults that the corrections may override, so this has to run before any
	// cfi_fixup call.
	cfi_fill_nor_device(mtd, map, cfi);
	mtd->ops.erase = cfi_amdstd_erase_varsize;
	mtd->ops.write = cfi_amdstd_write_words;
	mtd->ops.read = cfi_amdstd_read;
	mtd->ops.sync = cfi_amdstd_sync;
	mtd->ops.suspend = cfi_amdstd_suspend;
	mtd->ops.resume = cfi_amdstd_resume;
	mtd->ops.read_user_prot_reg = cfi_amdstd_read_user_prot_reg;
	mtd->ops.read_fact_prot_reg = cfi_amdstd_read_fact_prot_reg;
	mtd->ops.get_fact_prot_info = cfi_amdstd_get_fact_prot_info;
	mtd->ops.get_user_prot_info = cfi_amdstd_get_user_prot_info;
	mtd->ops.write_user_prot_reg = cfi_amdstd_write_user_prot_reg;
	mtd->ops.lock_user_prot_reg = cfi_amdstd_lock_user_prot_reg;
	mtd->ops.panic_write = cfi_amdstd_panic_write;
	mtd->reboot_entry.notifier_call = cfi_amdstd_reboot;
}

void
free_failed_device(mtd_device *mtd, cfi_chipset *cfi)
{
	kfree(mtd->erase_regions);
	kfree(mtd);
	kfree(cfi->ext_query);
	// The chipset outlives this failure, so it must not keep a pointer to the freed table.
	cfi->ext_query = nullptr;
}

} // namespace

mtd_device *
cfi_cmdset_0002(flash_map *map, int primary)
{
	cfi_chipset *cfi = cfi_of(map);
	auto *mtd = static_cast<mtd_device *>(kzalloc(sizeof(mtd_device), GFP_KERNEL));
	if (!mtd)
		return nullptr;
	fill_device(mtd, map, cfi);

	if (cfi->mode == 1) {
		if (!read_amd_ext_query(mtd, map, primary)) {
			kfree(mtd);
			return nullptr;
		}
		cfi_fixup(mtd, cfi_nopri_fixup_table);
		// Program and erase sequences are addressed through both offsets, so a chip without them
		// cannot be driven.
		if (!cfi->unlock_addr1 || !cfi->unlock_addr2) {
			free_failed_device(mtd, cfi);
			return nullptr;
		}
	}
	// Runs in JEDEC mode too, and after the query corrections, because fixup_use_erase_chip judges
	// the corrected region data.
	cfi_fixup(mtd, fixup_table);
	set_chip_times(cfi);
	map->chip_driver = &cfi_amdstd_chipdrv;

	printk(KERN_NOTICE "number of %s chips: %d\n", cfi->mode ? "CFI" : "JEDEC",
	       cfi->chip_count);
	// Needs the corrected and swapped region data; a nonzero result is failure, and the driver
	// pointer set above is then withdrawn.
	if (cfi_build_erase_regions(mtd, cfi, false)) {
		free_failed_device(mtd, cfi);
		map->chip_driver = nullptr;
		return nullptr;
	}
	(void)register_reboot_notifier(&mtd->reboot_entry);
	return mtd;
}

} // namespace kernel
