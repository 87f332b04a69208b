// The RAM-backed test flash: whole-block erases completed at once through
// mtd_erase_callback, as the CFI drivers do, and writes that only clear bits.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>

#include "mtd_test_flash.h"
#include "parts/mtd_part.h"

namespace kernel {

namespace {

// Gives tests an MTD device whose contents, recorded requests and failures they control.
// test_flash_init fills the embedded mtd_device with the callbacks below, and these cast the
// device pointer back to its test_flash, which works only while mtd stays the first member. The
// callbacks consult the failure switches before they touch the window's bytes.
test_flash *
flash_of(mtd_device *mtd)
{
	return reinterpret_cast<test_flash *>(mtd);
}

bool
in_window(const test_flash *f, u64 ofs, u64 len)
{
	// Testing len first keeps ram_len - len from wrapping, and no sum is formed that could
	// overflow. With ram_base 0x1000 and ram_len 0x100, offset 0x10f0 passes with len 0x10 and
	// fails with 0x11.
	return ofs >= f->ram_base && len <= f->ram_len && ofs - f->ram_base <= f->ram_len - len;
}

int
flash_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	test_flash *f = flash_of(mtd);
	if (f->fail_reads_over && len > f->fail_reads_over)
		return -EIO;
	for (size_t i = 0; i < len; i++) {
		const u64 at = u64(from) + i;
		buf[i] = in_window(f, at, 1) ? f->ram[at - f->ram_base] : 0xff;
	}
	*retlen = len;
	return 0;
}

int
flash_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	test_flash *f = flash_of(mtd);
	// Recorded before the checks, so failed writes are counted too; refused erases are not.
	f->writes++;
	f->last_write_addr = u64(to);
	f->last_write_len = len;
	if (f->fail_write || !in_window(f, u64(to), len))
		return -EIO;
	u8 *at = f->ram + (u64(to) - f->ram_base);
	for (size_t i = 0; i < len; i++)
		at[i] &= buf[i];
	*retlen = len;
	return 0;
}

int
flash_erase(mtd_device *mtd, erase_info *instr)
{
	test_flash *f = flash_of(mtd);
	if (f->refuse_erase)
		return -EIO;
	if (mtd_block_rem(instr->addr, mtd->erasesize) || mtd_block_rem(instr->len, mtd->erasesize) ||
	    instr->addr + instr->len > mtd->size)
		return -EINVAL;
	f->erases++;
	f->last_erase_addr = instr->addr;
	f->last_erase_len = instr->len;
	if (f->erase_state == MTD_ERASE_DONE) {
		for (u64 at = instr->addr; at < instr->addr + instr->len; at++)
			if (in_window(f, at, 1))
				f->ram[at - f->ram_base] = 0xff;
	}
	// A failed erase also returns 0 and leaves the bytes alone. The caller learns of it from
	// state, which must be set before the callback runs.
	instr->state = f->erase_state;
	mtd_erase_callback(instr);
	return 0;
}

} // namespace

bool
test_flash_init(test_flash *f, const char *name, u64 size, u32 erasesize, u64 ram_base,
		u32 ram_len)
{
	*f = {};
	// An empty window still gets one byte, so null means only that the allocation failed.
	f->ram = static_cast<u8 *>(kmalloc(ram_len ? ram_len : 1, GFP_KERNEL));
	if (!f->ram)
		return false;
	memset(f->ram, 0xff, ram_len);
	f->ram_base = ram_base;
	f->ram_len = ram_len;
	f->erase_state = MTD_ERASE_DONE;
	mtd_device *mtd = &f->mtd;
	mtd->type = MTD_NORFLASH;
	mtd->flags = MTD_WRITEABLE | MTD_BIT_WRITEABLE;
	mtd->size = size;
	mtd->erasesize = erasesize;
	mtd->writesize = 1;
	mtd->name = name;
	mtd->index = -1;
	mtd->ops.read = flash_read;
	mtd->ops.write = flash_write;
	mtd->ops.erase = flash_erase;
	return true;
}

void
test_flash_release(test_flash *f)
{
	kfree(f->ram);
	f->ram = nullptr;
}

u8 *
test_flash_at(test_flash *f, u64 ofs)
{
	return f->ram + (ofs - f->ram_base);
}

} // namespace kernel
