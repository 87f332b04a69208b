// The operations of a partition: each adds the partition's offset and calls the master's
// slot directly (the guarded entry points have already checked the partition's own range).
// Erases of a partial-erase partition are widened to whole master blocks; the bytes of the
// block that lie outside the partition are saved first and written back at completion.
//
// No locks: the master's driver serialises its chip.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_partitions.h>
#include <kernel/printk/printk.h>

#include "mtd_part.h"

namespace kernel {

namespace {

mtd_part_device *
part(mtd_device *mtd)
{
	return reinterpret_cast<mtd_part_device *>(mtd);
}

mtd_device *
master(mtd_device *mtd)
{
	return part(mtd)->master;
}

s64
on_master(mtd_device *mtd, s64 ofs)
{
	return ofs + s64(part(mtd)->offset);
}

int
part_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	mtd_device *m = master(mtd);
	const u32 corrected = m->corrected_bits;
	const u32 failures = m->ecc_failures;
	const int res = m->ops.read(m, on_master(mtd, from), len, retlen, buf);
	if (res == -EBADMSG)
		mtd->ecc_failures += m->ecc_failures - failures;
	else
		mtd->corrected_bits += m->corrected_bits - corrected;
	return res;
}

int
part_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	return master(mtd)->ops.write(master(mtd), on_master(mtd, to), len, retlen, buf);
}

int
part_panic_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	return master(mtd)->ops.panic_write(master(mtd), on_master(mtd, to), len, retlen, buf);
}

int
part_point(mtd_device *mtd, s64 from, size_t len, size_t *retlen, void **virt, u64 *phys)
{
	return master(mtd)->ops.point(master(mtd), on_master(mtd, from), len, retlen, virt, phys);
}

int
part_unpoint(mtd_device *mtd, s64 from, size_t len)
{
	return master(mtd)->ops.unpoint(master(mtd), on_master(mtd, from), len);
}

unsigned long
part_get_unmapped_area(mtd_device *mtd, unsigned long len, unsigned long offset,
		       unsigned long flags)
{
	const unsigned long ofs = offset + static_cast<unsigned long>(part(mtd)->offset);
	return master(mtd)->ops.get_unmapped_area(master(mtd), len, ofs, flags);
}

// The data range (and, with an OOB buffer, the OOB range) must lie inside the partition.
int
check_oob_range(mtd_device *mtd, s64 ofs, const oob_request *ops)
{
	if (ofs < 0 || u64(ofs) >= mtd->size)
		return -EINVAL;
	if (ops->datbuf && ops->len > mtd->size - u64(ofs))
		return -EINVAL;
	return 0;
}

int
part_read_oob(mtd_device *mtd, s64 from, oob_request *ops)
{
	int err = check_oob_range(mtd, from, ops);
	if (err)
		return err;
	if (ops->oobbuf) {
		const u64 per_page = ops->mode == 1 ? mtd->oob_usable : mtd->oobsize;
		const u64 pages = div_u64(mtd->size, mtd->writesize) - div_u64(u64(from), mtd->writesize);
		if (u64(ops->ooboffs) + ops->ooblen > pages * per_page)
			return -EINVAL;
	}
	err = master(mtd)->ops.read_oob(master(mtd), on_master(mtd, from), ops);
	if (err == -EUCLEAN)
		mtd->corrected_bits++;
	else if (err == -EBADMSG)
		mtd->ecc_failures++;
	return err;
}

int
part_write_oob(mtd_device *mtd, s64 to, oob_request *ops)
{
	const int err = check_oob_range(mtd, to, ops);
	if (err)
		return err;
	return master(mtd)->ops.write_oob(master(mtd), on_master(mtd, to), ops);
}

int
part_get_fact_prot_info(mtd_device *mtd, size_t len, size_t *retlen, otp_region *buf)
{
	return master(mtd)->ops.get_fact_prot_info(master(mtd), len, retlen, buf);
}

int
part_read_fact_prot_reg(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	return master(mtd)->ops.read_fact_prot_reg(master(mtd), from, len, retlen, buf);
}

int
part_get_user_prot_info(mtd_device *mtd, size_t len, size_t *retlen, otp_region *buf)
{
	return master(mtd)->ops.get_user_prot_info(master(mtd), len, retlen, buf);
}

int
part_read_user_prot_reg(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	return master(mtd)->ops.read_user_prot_reg(master(mtd), from, len, retlen, buf);
}

int
part_write_user_prot_reg(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	return master(mtd)->ops.write_user_prot_reg(master(mtd), to, len, retlen, buf);
}

int
part_lock_user_prot_reg(mtd_device *mtd, s64 from, size_t len)
{
	return master(mtd)->ops.lock_user_prot_reg(master(mtd), from, len);
}

int
part_writev(mtd_device *mtd, const mtd_vec *vecs, unsigned long count, s64 to, size_t *retlen)
{
	return master(mtd)->ops.writev(master(mtd), vecs, count, on_master(mtd, to), retlen);
}

void
part_sync(mtd_device *mtd)
{
	master(mtd)->ops.sync(master(mtd));
}

int
part_lock(mtd_device *mtd, s64 ofs, u64 len)
{
	return master(mtd)->ops.lock(master(mtd), on_master(mtd, ofs), len);
}

// A partial-erase partition shares its master block with its neighbours: unlock the whole
// master blocks it touches.
int
part_unlock(mtd_device *mtd, s64 ofs, u64 len)
{
	mtd_device *m = master(mtd);
	s64 at = on_master(mtd, ofs);
	if (mtd->flags & MTD_PARTIAL_ERASE) {
		at = s64(mtd_round_down(u64(at), m->erasesize));
		len = (div_u64(len, m->erasesize) + 1) * m->erasesize;
	}
	return m->ops.unlock(m, at, len);
}

int
part_is_locked(mtd_device *mtd, s64 ofs, u64 len)
{
	return master(mtd)->ops.is_locked(master(mtd), on_master(mtd, ofs), len);
}

int
part_block_isreserved(mtd_device *mtd, s64 ofs)
{
	return master(mtd)->ops.block_isreserved(master(mtd), on_master(mtd, ofs));
}

int
part_block_isbad(mtd_device *mtd, s64 ofs)
{
	return master(mtd)->ops.block_isbad(master(mtd), on_master(mtd, ofs));
}

int
part_block_markbad(mtd_device *mtd, s64 ofs)
{
	const int err = master(mtd)->ops.block_markbad(master(mtd), on_master(mtd, ofs));
	if (!err)
		mtd->bad_blocks++;
	return err;
}

int
part_suspend(mtd_device *mtd)
{
	return master(mtd)->ops.suspend(master(mtd));
}

void
part_resume(mtd_device *mtd)
{
	master(mtd)->ops.resume(master(mtd));
}

// Saves the master block the widened request will take bytes from outside the partition:
// the block before the partition's start when the request begins inside a block, else the
// block past its end. r, the bytes to restore, is kept in the request.
int
widen_partial_erase(mtd_device *mtd, erase_info *instr)
{
	mtd_device *m = master(mtd);
	const u64 start = part(mtd)->offset;
	u8 *buf = static_cast<u8 *>(kmalloc(m->erasesize, GFP_ATOMIC));
	if (!buf)
		return -ENOMEM;
	u64 r = mtd_block_rem(start + instr->addr, m->erasesize);
	const bool partial_start = r != 0;
	u64 addr = instr->addr;
	u64 len = instr->len;
	u64 block;
	if (partial_start) {
		addr -= r;
		len += r;
		block = start + addr;
	} else {
		const u64 tail = mtd_block_rem(start + mtd->size, m->erasesize);
		r = tail ? m->erasesize - tail : 0;
		len += r;
		block = start + addr + len - m->erasesize;
	}
	if (r) {
		size_t done = 0;
		int err = mtd_read(m, s64(block), m->erasesize, &done, buf);
		if (err == -EUCLEAN)
			err = 0;
		if (!err && done != m->erasesize)
			err = -EIO;
		if (err) {
			kfree(buf);
			return err;
		}
	}
	instr->addr = addr;
	instr->len = len;
	instr->partial_start = partial_start;
	instr->saved_block = buf;
	instr->saved_block_offset = u32(r);
	return 0;
}

void
drop_saved_block(erase_info *instr)
{
	kfree(instr->saved_block);
	instr->saved_block = nullptr;
}

int
part_erase(mtd_device *mtd, erase_info *instr)
{
	const u64 offset = part(mtd)->offset;
	instr->partial_start = 0;
	instr->saved_block = nullptr;
	if (mtd->flags & MTD_PARTIAL_ERASE) {
		const int err = widen_partial_erase(mtd, instr);
		if (err)
			return err;
	}
	instr->addr += offset;
	const int err = master(mtd)->ops.erase(master(mtd), instr);
	if (err) {
		if (instr->fail_address != ~u64(0))
			instr->fail_address -= offset;
		instr->addr -= offset;
		drop_saved_block(instr);
	}
	return err;
}

// Writes the saved bytes back beside the erased range; a failed write fails the request,
// since the neighbour's data is then lost.
void
restore_saved_bytes(mtd_device *mtd, erase_info *instr, u64 at, const u8 *from, u32 len)
{
	mtd_device *m = master(mtd);
	size_t done = 0;
	int err = m->ops.write(m, s64(at), len, &done, from);
	if (!err && done != len)
		err = -EIO;
	if (err) {
		printk(KERN_ERR "mtd: \"%s\": restoring 0x%x bytes at 0x%llx after an erase failed: %d\n",
		       mtd->name, len, static_cast<unsigned long long>(at), err);
		instr->state = MTD_ERASE_FAILED;
		instr->fail_address = at;
	}
}

// Gives the request back the range it was given, and writes back the saved bytes that the
// widening erased, unless the erase failed: its block is then not erased, and programming
// it would corrupt it.
void
unwiden_erase(mtd_device *mtd, erase_info *instr)
{
	const u32 r = instr->saved_block_offset;
	u64 at;
	const u8 *from;
	if (instr->partial_start) {
		at = instr->addr;
		from = instr->saved_block;
		instr->addr += r;
	} else {
		instr->len -= r;
		at = instr->addr + instr->len;
		from = instr->saved_block + master(mtd)->erasesize - r;
	}
	if (r && instr->state == MTD_ERASE_DONE)
		restore_saved_bytes(mtd, instr, at, from, r);
}

} // namespace

mtd_part_device *
mtd_part_of(mtd_device *mtd)
{
	return mtd && mtd->ops.erase == part_erase ? part(mtd) : nullptr;
}

void
mtd_part_erase_done(erase_info *instr)
{
	mtd_part_device *p = mtd_part_of(instr->mtd);
	if (!p)
		return;
	if (p->mtd.flags & MTD_PARTIAL_ERASE && instr->saved_block) {
		unwiden_erase(&p->mtd, instr);
		drop_saved_block(instr);
	}
	if (instr->fail_address != ~u64(0))
		instr->fail_address -= p->offset;
	instr->addr -= p->offset;
}

void
mtd_part_fill_ops(mtd_part_device *p, int position)
{
	const mtd_operations &m = p->master->ops;
	mtd_operations &ops = p->mtd.ops;
	ops = {};
	ops.read = part_read;
	ops.write = part_write;
	ops.erase = part_erase;
	if (m.panic_write)
		ops.panic_write = part_panic_write;
	if (m.point && m.unpoint) {
		ops.point = part_point;
		ops.unpoint = part_unpoint;
	}
	if (m.get_unmapped_area)
		ops.get_unmapped_area = part_get_unmapped_area;
	if (m.read_oob)
		ops.read_oob = part_read_oob;
	if (m.write_oob)
		ops.write_oob = part_write_oob;
	if (m.get_fact_prot_info)
		ops.get_fact_prot_info = part_get_fact_prot_info;
	if (m.read_fact_prot_reg)
		ops.read_fact_prot_reg = part_read_fact_prot_reg;
	if (m.get_user_prot_info)
		ops.get_user_prot_info = part_get_user_prot_info;
	if (m.read_user_prot_reg)
		ops.read_user_prot_reg = part_read_user_prot_reg;
	if (m.write_user_prot_reg)
		ops.write_user_prot_reg = part_write_user_prot_reg;
	if (m.lock_user_prot_reg)
		ops.lock_user_prot_reg = part_lock_user_prot_reg;
	if (m.writev)
		ops.writev = part_writev;
	if (m.sync)
		ops.sync = part_sync;
	if (m.lock)
		ops.lock = part_lock;
	if (m.unlock)
		ops.unlock = part_unlock;
	if (m.is_locked)
		ops.is_locked = part_is_locked;
	if (m.block_isreserved)
		ops.block_isreserved = part_block_isreserved;
	if (m.block_isbad)
		ops.block_isbad = part_block_isbad;
	if (m.block_markbad)
		ops.block_markbad = part_block_markbad;
	if (position == 0 && m.suspend && m.resume && !mtd_is_registered(p->master)) {
		ops.suspend = part_suspend;
		ops.resume = part_resume;
	}
}

} // namespace kernel
