// The guarded entry points: every user reaches a device's operation slots through these,
// which check the range, the writeable flag and that the slot exists, in the order each
// operation's callers rely on.
#include <kernel/errno.h>
#include <kernel/mtd/mtd.h>

#include "parts/mtd_part.h"

namespace kernel {

namespace {

// offset < 0, offset >= size, or a length that runs past the end.
bool
out_of_range(const mtd_device *mtd, s64 ofs, u64 len)
{
	return ofs < 0 || u64(ofs) >= mtd->size || len > mtd->size - u64(ofs);
}

bool
writeable(const mtd_device *mtd)
{
	return mtd->flags & MTD_WRITEABLE;
}

// A driver's read result: errors pass, corrected flips at the threshold become -EUCLEAN.
int
bitflip_result(const mtd_device *mtd, int ret)
{
	if (ret < 0)
		return ret;
	if (!mtd->ecc_strength)
		return 0;
	return u32(ret) >= mtd->bitflip_threshold ? -EUCLEAN : 0;
}

} // namespace

int
mtd_point(mtd_device *mtd, s64 from, size_t len, size_t *retlen, void **virt, u64 *phys)
{
	*retlen = 0;
	*virt = nullptr;
	if (phys)
		*phys = 0;
	if (!mtd->ops.point)
		return -EOPNOTSUPP;
	if (out_of_range(mtd, from, len))
		return -EINVAL;
	if (!len)
		return 0;
	return mtd->ops.point(mtd, from, len, retlen, virt, phys);
}

int
mtd_unpoint(mtd_device *mtd, s64 from, size_t len)
{
	if (!mtd->ops.point || !mtd->ops.unpoint)
		return -EOPNOTSUPP;
	if (out_of_range(mtd, from, len))
		return -EINVAL;
	if (!len)
		return 0;
	return mtd->ops.unpoint(mtd, from, len);
}

long
mtd_get_unmapped_area(mtd_device *mtd, unsigned long len, unsigned long offset,
		      unsigned long flags)
{
	if (!mtd->ops.get_unmapped_area)
		return -EOPNOTSUPP;
	if (offset >= mtd->size || len > mtd->size - offset)
		return -EINVAL;
	return long(mtd->ops.get_unmapped_area(mtd, len, offset, flags));
}

int
mtd_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	*retlen = 0;
	if (out_of_range(mtd, from, len))
		return -EINVAL;
	if (!len)
		return 0;
	if (!mtd->ops.read)
		return -EOPNOTSUPP;
	return bitflip_result(mtd, mtd->ops.read(mtd, from, len, retlen, buf));
}

int
mtd_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	*retlen = 0;
	if (out_of_range(mtd, to, len))
		return -EINVAL;
	if (!mtd->ops.write || !writeable(mtd))
		return -EROFS;
	if (!len)
		return 0;
	return mtd->ops.write(mtd, to, len, retlen, buf);
}

int
mtd_panic_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	*retlen = 0;
	if (!mtd->ops.panic_write)
		return -EOPNOTSUPP;
	if (out_of_range(mtd, to, len))
		return -EINVAL;
	if (!writeable(mtd))
		return -EROFS;
	if (!len)
		return 0;
	return mtd->ops.panic_write(mtd, to, len, retlen, buf);
}

int
mtd_read_oob(mtd_device *mtd, s64 from, oob_request *ops)
{
	ops->retlen = 0;
	ops->oobretlen = 0;
	if (!mtd->ops.read_oob)
		return -EOPNOTSUPP;
	return bitflip_result(mtd, mtd->ops.read_oob(mtd, from, ops));
}

int
mtd_write_oob(mtd_device *mtd, s64 to, oob_request *ops)
{
	ops->retlen = 0;
	ops->oobretlen = 0;
	if (!mtd->ops.write_oob)
		return -EOPNOTSUPP;
	if (!writeable(mtd))
		return -EROFS;
	return mtd->ops.write_oob(mtd, to, ops);
}

int
mtd_erase(mtd_device *mtd, erase_info *instr)
{
	if (instr->addr >= mtd->size || instr->len > mtd->size - instr->addr)
		return -EINVAL;
	if (!writeable(mtd))
		return -EROFS;
	instr->fail_address = ~u64(0);
	if (!instr->len) {
		instr->state = MTD_ERASE_DONE;
		if (instr->callback)
			instr->callback(instr);
		return 0;
	}
	if (!mtd->ops.erase)
		return -EOPNOTSUPP;
	return mtd->ops.erase(mtd, instr);
}

void
mtd_erase_callback(erase_info *instr)
{
	mtd_part_erase_done(instr);
	if (instr->callback)
		instr->callback(instr);
}

int
mtd_get_fact_prot_info(mtd_device *mtd, size_t len, size_t *retlen, otp_region *buf)
{
	*retlen = 0;
	if (!mtd->ops.get_fact_prot_info)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	return mtd->ops.get_fact_prot_info(mtd, len, retlen, buf);
}

int
mtd_get_user_prot_info(mtd_device *mtd, size_t len, size_t *retlen, otp_region *buf)
{
	*retlen = 0;
	if (!mtd->ops.get_user_prot_info)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	return mtd->ops.get_user_prot_info(mtd, len, retlen, buf);
}

int
mtd_read_fact_prot_reg(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	*retlen = 0;
	if (!mtd->ops.read_fact_prot_reg)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	return mtd->ops.read_fact_prot_reg(mtd, from, len, retlen, buf);
}

int
mtd_read_user_prot_reg(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	*retlen = 0;
	if (!mtd->ops.read_user_prot_reg)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	return mtd->ops.read_user_prot_reg(mtd, from, len, retlen, buf);
}

int
mtd_write_user_prot_reg(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	*retlen = 0;
	if (!mtd->ops.write_user_prot_reg)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	const int ret = mtd->ops.write_user_prot_reg(mtd, to, len, retlen, buf);
	if (ret)
		return ret;
	// Nothing written and no error: the OTP area is full.
	return *retlen ? 0 : -ENOSPC;
}

int
mtd_lock_user_prot_reg(mtd_device *mtd, s64 from, size_t len)
{
	if (!mtd->ops.lock_user_prot_reg)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	return mtd->ops.lock_user_prot_reg(mtd, from, len);
}

namespace {

int
range_slot(mtd_device *mtd, int (*slot)(mtd_device *, s64, u64), s64 ofs, u64 len)
{
	if (!slot)
		return -EOPNOTSUPP;
	if (out_of_range(mtd, ofs, len))
		return -EINVAL;
	if (!len)
		return 0;
	return slot(mtd, ofs, len);
}

bool
block_out_of_range(const mtd_device *mtd, s64 ofs)
{
	return ofs < 0 || u64(ofs) >= mtd->size;
}

} // namespace

int
mtd_lock(mtd_device *mtd, s64 ofs, u64 len)
{
	return range_slot(mtd, mtd->ops.lock, ofs, len);
}

int
mtd_unlock(mtd_device *mtd, s64 ofs, u64 len)
{
	return range_slot(mtd, mtd->ops.unlock, ofs, len);
}

int
mtd_is_locked(mtd_device *mtd, s64 ofs, u64 len)
{
	return range_slot(mtd, mtd->ops.is_locked, ofs, len);
}

int
mtd_block_isreserved(mtd_device *mtd, s64 ofs)
{
	if (block_out_of_range(mtd, ofs))
		return -EINVAL;
	return mtd->ops.block_isreserved ? mtd->ops.block_isreserved(mtd, ofs) : 0;
}

int
mtd_block_isbad(mtd_device *mtd, s64 ofs)
{
	if (block_out_of_range(mtd, ofs))
		return -EINVAL;
	return mtd->ops.block_isbad ? mtd->ops.block_isbad(mtd, ofs) : 0;
}

int
mtd_block_markbad(mtd_device *mtd, s64 ofs)
{
	if (!mtd->ops.block_markbad)
		return -EOPNOTSUPP;
	if (block_out_of_range(mtd, ofs))
		return -EINVAL;
	if (!writeable(mtd))
		return -EROFS;
	return mtd->ops.block_markbad(mtd, ofs);
}

namespace {

int
default_writev(mtd_device *mtd, const mtd_vec *vecs, unsigned long count, s64 to,
	       size_t *retlen)
{
	size_t total = 0;
	int ret = 0;
	for (unsigned long i = 0; i < count; i++) {
		if (!vecs[i].len)
			continue;
		size_t done = 0;
		ret = mtd_write(mtd, to, vecs[i].len, &done,
				static_cast<const u8 *>(vecs[i].base));
		total += done;
		if (ret || done != vecs[i].len)
			break;
		to += s64(vecs[i].len);
	}
	*retlen = total;
	return ret;
}

} // namespace

int
mtd_writev(mtd_device *mtd, const mtd_vec *vecs, unsigned long count, s64 to, size_t *retlen)
{
	*retlen = 0;
	if (!writeable(mtd))
		return -EROFS;
	if (!mtd->ops.writev)
		return default_writev(mtd, vecs, count, to, retlen);
	return mtd->ops.writev(mtd, vecs, count, to, retlen);
}

} // namespace kernel
