// The operations of a concatenated MTD device. Each maps a device offset onto the part that
// holds it and splits a range at part boundaries, going on at offset 0 of the next part;
// every piece goes through the guarded entry points on its part.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <lib/div64.h>
#include <lib/string.h>

#include "../mtd_internal.h"
#include "mtdconcat.h"

namespace kernel {

namespace {

// Runs piece(part, offset in part, length) over [ofs, ofs + len) part by part, stopping at
// its first non-zero result; -EINVAL when the range runs past the last part.
template <typename Piece>
int
for_each_piece(mtd_concat *concat, u64 ofs, u64 len, Piece piece)
{
	for (int i = 0; i < concat->num_subdev; i++) {
		mtd_device *part = concat->subdev[i];
		if (ofs >= part->size) {
			ofs -= part->size;
			continue;
		}
		const u64 size = len < part->size - ofs ? len : part->size - ofs;
		if (const int err = piece(part, ofs, size))
			return err;
		len -= size;
		if (!len)
			return 0;
		ofs = 0;
	}
	return -EINVAL;
}

// The part that holds ofs and ofs made relative to it; null beyond the last part.
mtd_device *
part_holding(mtd_concat *concat, u64 *ofs)
{
	for (int i = 0; i < concat->num_subdev; i++) {
		if (*ofs < concat->subdev[i]->size)
			return concat->subdev[i];
		*ofs -= concat->subdev[i]->size;
	}
	return nullptr;
}

bool
multiple_of(u64 value, u32 unit)
{
	u32 rem;
	(void)div_u64_rem(value, unit, &rem);
	return rem == 0;
}

// Counts an ECC result of a piece on the whole device; false when err is a plain failure.
bool
count_ecc_result(mtd_device *mtd, int err, int *result)
{
	if (err == -EBADMSG) {
		mtd->ecc_failures++;
		*result = err;
	} else if (err == -EUCLEAN) {
		mtd->corrected_bits++;
		if (*result != -EBADMSG)
			*result = err;
	} else if (err) {
		return false;
	}
	return true;
}

int
concat_read(mtd_device *mtd, s64 from, size_t len, size_t *retlen, u8 *buf)
{
	int result = 0;
	const int err = for_each_piece(concat_of(mtd), u64(from), len, [&](mtd_device *part, u64 ofs,
									 u64 size) {
		size_t done = 0;
		const int piece_err = mtd_read(part, s64(ofs), size_t(size), &done, buf);
		*retlen += done;
		if (!count_ecc_result(mtd, piece_err, &result))
			return piece_err;
		buf += size;
		return 0;
	});
	return err ? err : result;
}

int
concat_write(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	return for_each_piece(concat_of(mtd), u64(to), len, [&](mtd_device *part, u64 ofs, u64 size) {
		size_t done = 0;
		const int err = mtd_write(part, s64(ofs), size_t(size), &done, buf);
		*retlen += done;
		buf += size;
		return err;
	});
}

// Out-of-band transfers: the data length is clipped to each part, the buffers advance by
// what each part did, and the transfer ends when the data (or, without data, the OOB bytes)
// are done.
template <bool Write>
int
concat_oob(mtd_device *mtd, s64 from_signed, oob_request *ops)
{
	mtd_concat *concat = concat_of(mtd);
	if (Write && !(mtd->flags & MTD_WRITEABLE))
		return -EROFS;
	oob_request devops = *ops;
	ops->retlen = ops->oobretlen = 0;
	u64 from = u64(from_signed);
	int result = 0;
	for (int i = 0; i < concat->num_subdev; i++) {
		mtd_device *part = concat->subdev[i];
		if (from >= part->size) {
			from -= part->size;
			continue;
		}
		if (from + devops.len > part->size)
			devops.len = u32(part->size - from);
		const int err = Write ? mtd_write_oob(part, s64(from), &devops)
				      : mtd_read_oob(part, s64(from), &devops);
		ops->retlen += devops.retlen;
		ops->oobretlen += devops.oobretlen;
		if (Write ? err != 0 : !count_ecc_result(mtd, err, &result))
			return err;
		if (devops.datbuf) {
			devops.len = ops->len - ops->retlen;
			if (!devops.len)
				return result;
			devops.datbuf += devops.retlen;
		}
		if (devops.oobbuf) {
			devops.ooblen = ops->ooblen - ops->oobretlen;
			if (!devops.ooblen)
				return result;
			devops.oobbuf += devops.oobretlen;
		}
		from = 0;
	}
	return -EINVAL;
}

int
concat_read_oob(mtd_device *mtd, s64 from, oob_request *ops)
{
	return concat_oob<false>(mtd, from, ops);
}

int
concat_write_oob(mtd_device *mtd, s64 to, oob_request *ops)
{
	return concat_oob<true>(mtd, to, ops);
}

// The vector array is copied so the vector straddling a part boundary can be cut: shortened
// for this part, advanced for the next.
int
concat_writev(mtd_device *mtd, const mtd_vec *vecs, unsigned long count, s64 to_signed,
	      size_t *retlen)
{
	mtd_concat *concat = concat_of(mtd);
	u64 total = 0;
	for (unsigned long i = 0; i < count; i++)
		total += vecs[i].len;
	u64 to = u64(to_signed);
	if (mtd->writesize > 1 &&
	    !(multiple_of(to, mtd->writesize) && multiple_of(total, mtd->writesize)))
		return -EINVAL;
	auto *v = static_cast<mtd_vec *>(kmalloc(count * sizeof(mtd_vec) + 1, GFP_KERNEL));
	if (!v)
		return -ENOMEM;
	memcpy(v, vecs, count * sizeof(mtd_vec));
	unsigned long first = 0;
	int err = 0;
	for (int i = 0; i < concat->num_subdev && total && first < count; i++) {
		mtd_device *part = concat->subdev[i];
		if (to >= part->size) {
			to -= part->size;
			continue;
		}
		const u64 size = total < part->size - to ? total : part->size - to;
		u64 covered = 0;
		unsigned long last = first;
		for (; last < count; last++) {
			covered += v[last].len;
			if (covered >= size)
				break;
		}
		if (last == count)
			last = count - 1;
		const size_t over = size_t(covered - size);
		v[last].len -= over;
		size_t done = 0;
		err = mtd_writev(part, &v[first], last - first + 1, s64(to), &done);
		*retlen += done;
		v[last].base = static_cast<const u8 *>(v[last].base) + v[last].len;
		v[last].len = over;
		if (err)
			break;
		first = over ? last : last + 1;
		total -= size;
		to = 0;
	}
	kfree(v);
	return err;
}

// With erase regions, both ends must fall on block boundaries of the regions holding them.
bool
erase_aligned(const mtd_device *mtd, u64 addr, u64 len)
{
	if (!mtd->numeraseregions)
		return multiple_of(addr, mtd->erasesize) && multiple_of(len, mtd->erasesize);
	const mtd_erase_region *regions = mtd->erase_regions;
	auto holding = [&](u64 ofs) {
		int r = 0;
		while (r + 1 < mtd->numeraseregions && regions[r + 1].offset <= ofs)
			r++;
		return r;
	};
	const u64 end = addr + len;
	return multiple_of(addr, regions[holding(addr)].erasesize) &&
	       multiple_of(end, regions[holding(end)].erasesize);
}

int
concat_erase(mtd_device *mtd, erase_info *instr)
{
	mtd_concat *concat = concat_of(mtd);
	if (!erase_aligned(mtd, instr->addr, instr->len))
		return -EINVAL;
	auto *sub = static_cast<erase_info *>(kmalloc(sizeof(erase_info), GFP_KERNEL));
	if (!sub)
		return -ENOMEM;
	*sub = *instr;
	// The partition layer's bookkeeping belongs to the caller's request only.
	sub->saved_block = nullptr;
	sub->saved_block_offset = 0;
	sub->partial_start = 0;
	u64 addr = instr->addr;
	u64 part_base = 0;
	int i = 0;
	for (; i < concat->num_subdev && addr >= concat->subdev[i]->size; i++) {
		addr -= concat->subdev[i]->size;
		part_base += concat->subdev[i]->size;
	}
	u64 length = instr->len;
	int err = 0;
	for (; i < concat->num_subdev && length; i++) {
		mtd_device *part = concat->subdev[i];
		sub->mtd = part;
		sub->addr = addr;
		sub->len = length < part->size - addr ? length : part->size - addr;
		length -= sub->len;
		err = mtd_erase_and_wait(sub);
		if (err) {
			if (sub->fail_address != ~u64(0))
				instr->fail_address = sub->fail_address + part_base;
			break;
		}
		part_base += part->size;
		addr = 0;
	}
	instr->state = sub->state;
	kfree(sub);
	if (err)
		return err;
	if (instr->callback)
		instr->callback(instr);
	return 0;
}

int
concat_lock(mtd_device *mtd, s64 ofs, u64 len)
{
	return for_each_piece(concat_of(mtd), u64(ofs), len, [](mtd_device *part, u64 o, u64 size) {
		return mtd_lock(part, s64(o), size);
	});
}

int
concat_unlock(mtd_device *mtd, s64 ofs, u64 len)
{
	return for_each_piece(concat_of(mtd), u64(ofs), len, [](mtd_device *part, u64 o, u64 size) {
		return mtd_unlock(part, s64(o), size);
	});
}

int
concat_block_isbad(mtd_device *mtd, s64 ofs)
{
	mtd_concat *concat = concat_of(mtd);
	if (!concat->subdev[0]->ops.block_isbad)
		return 0;
	u64 o = u64(ofs);
	mtd_device *part = part_holding(concat, &o);
	return part ? mtd_block_isbad(part, s64(o)) : 0;
}

int
concat_block_markbad(mtd_device *mtd, s64 ofs)
{
	u64 o = u64(ofs);
	mtd_device *part = part_holding(concat_of(mtd), &o);
	if (!part)
		return -EINVAL;
	const int err = mtd_block_markbad(part, s64(o));
	if (!err)
		mtd->bad_blocks++;
	return err;
}

unsigned long
concat_get_unmapped_area(mtd_device *mtd, unsigned long len, unsigned long offset,
			 unsigned long flags)
{
	u64 o = offset;
	mtd_device *part = part_holding(concat_of(mtd), &o);
	if (!part)
		return static_cast<unsigned long>(-ENOSYS);
	return static_cast<unsigned long>(mtd_get_unmapped_area(part, len, unsigned(o), flags));
}

void
concat_sync(mtd_device *mtd)
{
	mtd_concat *concat = concat_of(mtd);
	for (int i = 0; i < concat->num_subdev; i++)
		if (concat->subdev[i]->ops.sync)
			concat->subdev[i]->ops.sync(concat->subdev[i]);
}

int
concat_suspend(mtd_device *mtd)
{
	mtd_concat *concat = concat_of(mtd);
	for (int i = 0; i < concat->num_subdev; i++) {
		mtd_device *part = concat->subdev[i];
		if (part->ops.suspend)
			if (const int err = part->ops.suspend(part); err < 0)
				return err;
	}
	return 0;
}

void
concat_resume(mtd_device *mtd)
{
	mtd_concat *concat = concat_of(mtd);
	for (int i = 0; i < concat->num_subdev; i++)
		if (concat->subdev[i]->ops.resume)
			concat->subdev[i]->ops.resume(concat->subdev[i]);
}

} // namespace

void
mtd_concat_set_ops(mtd_concat *concat, const mtd_device *first)
{
	mtd_operations &ops = concat->mtd.ops;
	if (first->ops.writev)
		ops.writev = concat_writev;
	if (first->ops.read_oob)
		ops.read_oob = concat_read_oob;
	if (first->ops.write_oob)
		ops.write_oob = concat_write_oob;
	if (first->ops.block_isbad)
		ops.block_isbad = concat_block_isbad;
	if (first->ops.block_markbad)
		ops.block_markbad = concat_block_markbad;
	ops.erase = concat_erase;
	ops.read = concat_read;
	ops.write = concat_write;
	ops.sync = concat_sync;
	ops.lock = concat_lock;
	ops.unlock = concat_unlock;
	ops.suspend = concat_suspend;
	ops.resume = concat_resume;
	ops.get_unmapped_area = concat_get_unmapped_area;
}

} // namespace kernel
