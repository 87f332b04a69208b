// The ioctl commands of the MTD character devices: geometry queries, erasing, locking,
// bad blocks, out-of-band access, one-time-programmable areas, the file's access mode and
// run-time partitioning. They run under the devices' one mutex (mtdchar.cpp).
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_partitions.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/dev/blk_ioctl.h>
#include <uapi/capability.h>
#include <uapi/dev/mtd_abi.h>

#include "../mtd_internal.h"
#include "mtdchar.h"

namespace kernel {

namespace {

// Decodes one ioctl on an open MTD file and carries it out. mtdchar_command checks that the
// argument can be reached and switches on the command; the helpers copy a record in, call the MTD
// core and copy a record or a count back. Two commands set the file's mode, which decides how
// later OTP queries, out-of-band transfers, reads and writes address the flash. Variable-length
// payloads pass through kernel buffers that the helpers free before they return.
constexpr u32 MAX_OOB_TRANSFER = 4096;
constexpr size_t OTP_INFO_BYTES = 4096;

// The device's in-memory ECC layout (ecc_layout); no driver of this board provides one.
struct mtd_ecc_layout {
	u32 ecc_bytes;
	// Larger than what users are given: get_ecc_layout hands out at most 64 of these positions and
	// 8 of the free ranges.
	u32 ecc_positions[640];
	u32 oob_usable;
	mtd_oob_free_range free_ranges[32];
};

// The size copied is that of T, so T must match the user's record byte for byte. copy_from_user
// returns the number of bytes it could not copy, and a partial copy counts as a failure.
template <typename T>
int
copy_record_in(T *rec, unsigned long arg)
{
	return copy_from_user(rec, user_ptr<const void>(arg), sizeof(T)) ? -EFAULT : 0;
}

template <typename T>
int
copy_record_out(unsigned long arg, const T &rec)
{
	return copy_to_user(user_ptr<void>(arg), &rec, sizeof(T)) ? -EFAULT : 0;
}

bool
opened_for_write(const file *f)
{
	return f->mode & mode_write;
}

int
get_info(mtd_device *mtd, unsigned long arg)
{
	// Zeroed so that a field not set below reaches the user as 0 and not as old stack contents.
	mtd_info_record info = {};
	info.type = mtd->type;
	info.flags = mtd->flags;
	info.size = u32(mtd->size);
	info.erasesize = mtd->erasesize;
	info.writesize = mtd->writesize;
	info.oobsize = mtd->oobsize;
	return copy_record_out(arg, info);
}

int
erase_range(mtd_device *mtd, u64 start, u64 length)
{
	auto *instr = static_cast<erase_info *>(kzalloc(sizeof(erase_info), GFP_KERNEL));
	if (!instr)
		return -ENOMEM;
	instr->mtd = mtd;
	instr->addr = start;
	instr->len = length;
	// Returns only when the erase was refused or has ended, so the request can be freed right
	// after it.
	const int err = mtd_erase_and_wait(instr);
	kfree(instr);
	return err;
}

// Range is the 32-bit or the 64-bit user record; both widen to the u64 arguments of erase_range.
// Write access is checked before the argument is read.
template <typename Range>
int
erase_command(file *f, mtd_device *mtd, unsigned long arg)
{
	if (!opened_for_write(f))
		return -EPERM;
	Range r;
	if (const int err = copy_record_in(&r, arg))
		return err;
	return erase_range(mtd, r.start, r.length);
}

// Out-of-band bytes at start's page: the offset inside the OOB area is start's offset inside
// the page, and the transfer must fit the area. On success the OOB buffer is allocated (the
// caller frees it).
int
oob_request_prepare(const mtd_file *mf, u64 start, u32 length, uintptr_t ptr, oob_request *ops)
{
	const mtd_device *mtd = mf->mtd;
	if (length > MAX_OOB_TRANSFER)
		return -EINVAL;
	if (!access_ok(ptr, length))
		return -EFAULT;
	// The mask needs a power-of-two writesize. With 2048-byte pages, start 4100 gives offset 4,
	// and a 64-byte area then has room for 60 bytes. With a writesize of 1 the offset is 0 for any
	// start.
	ops->ooboffs = u32(start & (mtd->writesize - 1));
	ops->mode = mf->mode == MTD_MODE_RAW ? OOB_MODE_RAW : OOB_MODE_PLACE;
	if (ops->ooboffs && (ops->ooboffs > mtd->oobsize || length > mtd->oobsize - ops->ooboffs))
		return -EINVAL;
	ops->ooblen = length;
	// A zero length still allocates a byte, so null means only that memory ran out.
	ops->oobbuf = static_cast<u8 *>(kmalloc(length ? length : 1, GFP_KERNEL));
	return ops->oobbuf ? 0 : -ENOMEM;
}

u64
page_start(const mtd_device *mtd, u64 start)
{
	// Widening before the complement keeps the upper half of start. With 2048-byte pages, 4100
	// becomes 4096; the 4 bytes dropped here are what oob_request_prepare puts in ooboffs.
	return start & ~u64(mtd->writesize - 1);
}

int
write_oob(file *f, u64 start, u32 length, uintptr_t ptr, user_ptr<u32> retp)
{
	mtd_file *mf = static_cast<mtd_file *>(f->private_data);
	mtd_device *mtd = mf->mtd;
	if (!opened_for_write(f))
		return -EPERM;
	// Tested ahead of the driver's support, so an oversized request gives -EINVAL even on a device
	// that cannot write out-of-band data. Reads rely on the same test in oob_request_prepare.
	if (length > MAX_OOB_TRANSFER)
		return -EINVAL;
	if (!mtd->ops.write_oob)
		return -EOPNOTSUPP;
	oob_request ops = {};
	if (const int err = oob_request_prepare(mf, start, length, ptr, &ops))
		return err;
	int ret = copy_from_user(ops.oobbuf, user_ptr<const void>(ptr), length) ? -EFAULT : 0;
	if (!ret) {
		ret = mtd_write_oob(mtd, s64(page_start(mtd, start)), &ops);
		// The count is stored even when the write failed, so the user can see how far it got. If
		// the count itself cannot be stored, -EFAULT replaces the earlier result.
		if (put_user(ops.oobretlen, retp))
			ret = -EFAULT;
	}
	kfree(ops.oobbuf);
	return ret;
}

int
read_oob(file *f, u64 start, u32 length, uintptr_t ptr, user_ptr<u32> retp)
{
	mtd_file *mf = static_cast<mtd_file *>(f->private_data);
	mtd_device *mtd = mf->mtd;
	oob_request ops = {};
	if (const int err = oob_request_prepare(mf, start, length, ptr, &ops))
		return err;
	int ret = mtd_read_oob(mtd, s64(page_start(mtd, start)), &ops);
	// As in write_oob, the count goes out whatever the result. Only the bytes reported as read are
	// copied, so the unfilled rest of the buffer stays in the kernel.
	if (put_user(ops.oobretlen, retp))
		ret = -EFAULT;
	else if (ops.oobretlen &&
		 copy_to_user(user_ptr<void>(ptr), ops.oobbuf, ops.oobretlen))
		ret = -EFAULT;
	kfree(ops.oobbuf);
	// ECC errors, corrected or not, count as success here, because the bytes have already been
	// handed over.
	return ret == -EUCLEAN || ret == -EBADMSG ? 0 : ret;
}

// The OOB record's length field (32-bit form) or byte 12 (64-bit form) takes the length
// written; a 32-bit read returns it in the start field.
int
oob_command(file *f, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case MTD_WRITE_OOB:
	case MTD_READ_OOB: {
		mtd_oob_record buf;
		if (const int err = copy_record_in(&buf, arg))
			return err;
		if (cmd == MTD_WRITE_OOB)
			return write_oob(f, buf.start, buf.length, buf.buffer,
					 user_ptr<u32>(arg + __builtin_offsetof(mtd_oob_record, length)));
		return read_oob(f, buf.start, buf.length, buf.buffer,
				user_ptr<u32>(arg + __builtin_offsetof(mtd_oob_record, start)));
	}
	// Reached only by the two 64-bit commands, as mtdchar_command sends just four commands here.
	// Both return their count in the length field.
	default: {
		mtd_oob_record64 buf;
		if (const int err = copy_record_in(&buf, arg))
			return err;
		const user_ptr<u32> retp(arg + __builtin_offsetof(mtd_oob_record64, length));
		if (cmd == MTD_WRITE_OOB_64)
			return write_oob(f, buf.start, buf.length, uintptr_t(buf.buffer), retp);
		return read_oob(f, buf.start, buf.length, uintptr_t(buf.buffer), retp);
	}
	}
}

// Shared by lock, unlock and the lock query. The callback's result becomes the ioctl's return
// value, so a query answers through it and writes nothing back to the record.
template <typename Call>
int
range_command(unsigned long arg, Call call)
{
	mtd_range_record r;
	if (const int err = copy_record_in(&r, arg))
		return err;
	return call(s64(r.start), u64(r.length));
}

int
get_region_info(mtd_device *mtd, unsigned long arg)
{
	mtd_region_record ur;
	if (const int err = copy_record_in(&ur, arg))
		return err;
	// The index comes from the user and must be checked before it selects an array entry. A device
	// without erase regions has a count of 0 and refuses every index.
	if (ur.region_index >= u32(mtd->numeraseregions))
		return -EINVAL;
	const mtd_erase_region &region = mtd->erase_regions[ur.region_index];
	ur.offset = u32(region.offset);
	ur.erasesize = region.erasesize;
	ur.block_count = region.numblocks;
	return copy_record_out(arg, ur);
}

int
get_oob_placement(mtd_device *mtd, unsigned long arg)
{
	const auto *layout = static_cast<const mtd_ecc_layout *>(mtd->ecc_layout);
	if (!layout)
		return -EOPNOTSUPP;
	// A layout with more ECC bytes than this is refused, whereas get_ecc_layout shortens the list.
	if (layout->ecc_bytes > 32)
		return -EINVAL;
	mtd_oob_placement_record oi = {};
	oi.kind = 2;
	oi.ecc_bytes = layout->ecc_bytes;
	// Both copies are sized by the user's record, so they take the leading entries of the longer
	// kernel arrays.
	memcpy(oi.free_ranges, layout->free_ranges, sizeof(oi.free_ranges));
	memcpy(oi.ecc_positions, layout->ecc_positions, sizeof(oi.ecc_positions));
	return copy_record_out(arg, oi);
}

int
get_ecc_layout(mtd_device *mtd, unsigned long arg)
{
	const auto *layout = static_cast<const mtd_ecc_layout *>(mtd->ecc_layout);
	if (!layout)
		return -EOPNOTSUPP;
	auto *user = static_cast<mtd_ecc_layout_record *>(kzalloc(sizeof(mtd_ecc_layout_record),
								 GFP_KERNEL));
	if (!user)
		return -ENOMEM;
	// Limits the loop below to 64 entries: a layout with 104 ECC bytes is reported as 64.
	user->ecc_bytes = layout->ecc_bytes < 64 ? layout->ecc_bytes : 64;
	for (u32 i = 0; i < user->ecc_bytes; ++i)
		user->ecc_positions[i] = layout->ecc_positions[i];
	for (unsigned i = 0; i < 8; ++i) {
		// An entry with zero offset and zero length ends the list. oob_usable is the sum of the
		// ranges copied, so a single range of 38 bytes followed by an empty one gives 38.
		if (!layout->free_ranges[i].offset && !layout->free_ranges[i].length)
			break;
		user->free_ranges[i] = layout->free_ranges[i];
		user->oob_usable += layout->free_ranges[i].length;
	}
	const int err = copy_record_out(arg, *user);
	kfree(user);
	return err;
}

// mode 1 (factory) or 2 (user) when the device has that area, 0, else -EINVAL.
int
otp_select(mtd_file *mf, u32 value)
{
	size_t retlen;
	switch (value) {
	case MTD_MODE_OTP_FACTORY:
		// A read of no bytes probes for the area. Only -EOPNOTSUPP means it is missing; any other
		// result, even an error, lets the mode be set.
		if (mtd_read_fact_prot_reg(mf->mtd, -1, 0, &retlen, nullptr) == -EOPNOTSUPP)
			return -EOPNOTSUPP;
		mf->mode = MTD_MODE_OTP_FACTORY;
		return 0;
	case MTD_MODE_OTP_USER:
		if (mtd_read_user_prot_reg(mf->mtd, -1, 0, &retlen, nullptr) == -EOPNOTSUPP)
			return -EOPNOTSUPP;
		mf->mode = MTD_MODE_OTP_USER;
		return 0;
	// Nothing to set, because both callers put the file in normal mode before calling.
	case MTD_MODE_NORMAL:
		return 0;
	default:
		return -EINVAL;
	}
}

int
otp_query(mtd_file *mf, unsigned cmd, unsigned long arg)
{
	auto *regions = static_cast<otp_region *>(kmalloc(OTP_INFO_BYTES, GFP_KERNEL));
	if (!regions)
		return -ENOMEM;
	size_t bytes = 0;
	int ret;
	if (mf->mode == MTD_MODE_OTP_FACTORY)
		ret = mtd_get_fact_prot_info(mf->mtd, OTP_INFO_BYTES, &bytes, regions);
	else if (mf->mode == MTD_MODE_OTP_USER)
		ret = mtd_get_user_prot_info(mf->mtd, OTP_INFO_BYTES, &bytes, regions);
	else
		ret = -EINVAL;
	if (!ret) {
		// The core reports its result in bytes, so the number of regions is that divided by the
		// record size: three records give 3. The other command copies the records themselves.
		if (cmd == MTD_OTP_REGION_COUNT)
			ret = put_user(int(bytes / sizeof(otp_region)), user_ptr<int>(arg));
		else if (copy_to_user(user_ptr<void>(arg), regions, bytes))
			ret = -EFAULT;
	}
	kfree(regions);
	return ret;
}

int
otp_lock(mtd_file *mf, unsigned long arg)
{
	// Only the user area can be locked, and the file must have been switched to it first.
	if (mf->mode != MTD_MODE_OTP_USER)
		return -EINVAL;
	otp_region r;
	if (const int err = copy_record_in(&r, arg))
		return err;
	return mtd_lock_user_prot_reg(mf->mtd, s64(r.start), r.length);
}

int
set_file_mode(file *f, mtd_file *mf, unsigned long value)
{
	// Reset first, so a mode that is refused below leaves the file in normal mode and not in its
	// previous one.
	mf->mode = MTD_MODE_NORMAL;
	int ret = 0;
	switch (value) {
	case MTD_MODE_OTP_FACTORY:
	case MTD_MODE_OTP_USER:
		ret = otp_select(mf, u32(value));
		break;
	case MTD_MODE_RAW:
		if (!mf->mtd->ops.read_oob || !mf->mtd->ops.write_oob)
			return -EOPNOTSUPP;
		mf->mode = MTD_MODE_RAW;
		break;
	case MTD_MODE_NORMAL:
		break;
	default:
		ret = -EINVAL;
	}
	// An offset into the main array has no meaning in an OTP area, nor the other way round, so the
	// file starts again at 0.
	f->pos = 0;
	return ret;
}

// Frees *buf on failure; a zero address copies nothing.
int
copy_user_bytes(u8 **buf, u64 address, u64 length)
{
	*buf = nullptr;
	// Success with a null buffer: the request then simply goes without its data or its out-of-band
	// part.
	if (!address)
		return 0;
	*buf = static_cast<u8 *>(kmalloc(length ? size_t(length) : 1, GFP_KERNEL));
	if (!*buf)
		return -ENOMEM;
	if (copy_from_user(*buf, user_ptr<const void>(uintptr_t(address)), size_t(length))) {
		kfree(*buf);
		*buf = nullptr;
		return -EFAULT;
	}
	return 0;
}

int
write_request(mtd_device *mtd, unsigned long arg)
{
	mtd_write_request_record req;
	if (const int err = copy_record_in(&req, arg))
		return err;
	if (!access_ok(uintptr_t(req.data), size_t(req.data_length)) ||
	    !access_ok(uintptr_t(req.oob), size_t(req.oob_length)))
		return -EFAULT;
	if (!mtd->ops.write_oob)
		return -EOPNOTSUPP;
	oob_request ops = {};
	ops.mode = req.mode;
	ops.len = u32(req.data_length);
	ops.ooblen = u32(req.oob_length);
	ops.ooboffs = 0;
	int ret = copy_user_bytes(&ops.datbuf, req.data, req.data_length);
	// Can return directly, as a failed copy has already freed its own buffer. After the second
	// copy both buffers go through the kfree calls below, which accept null.
	if (ret)
		return ret;
	ret = copy_user_bytes(&ops.oobbuf, req.oob, req.oob_length);
	if (!ret)
		ret = mtd_write_oob(mtd, s64(req.start), &ops);
	kfree(ops.datbuf);
	kfree(ops.oobbuf);
	return ret;
}

int
partition_command(mtd_device *mtd, unsigned long arg)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	blkpg_ioctl_arg a;
	blkpg_partition p;
	// Two nested records: the first holds the address of the second, so the order matters, and a
	// failed first copy stops before a.data is used.
	if (copy_record_in(&a, arg) || copy_record_in(&p, a.data))
		return -EFAULT;
	switch (a.op) {
	case BLKPG_ADD_PARTITION:
		// Partitions are added to a whole device only, not inside another partition.
		if (mtd_is_partition(mtd))
			return -EINVAL;
		// The name comes from the user and may fill the array without a terminator.
		p.devname[sizeof(p.devname) - 1] = '\0';
		return mtd_add_partition(mtd, p.devname, p.start, p.length);
	case BLKPG_DEL_PARTITION:
		if (p.pno < 0)
			return -EINVAL;
		return mtd_del_partition(mtd, p.pno);
	default:
		return -EINVAL;
	}
}

// The command's argument range must be user memory when the command moves a record.
bool
argument_reachable(unsigned cmd, unsigned long arg)
{
	// The top three bits of the command hold the direction and the 13 below them the size of the
	// record. A command moving 12 bytes has 12 in bits 16 to 28, and 12 bytes at arg are checked.
	const unsigned dir = cmd >> 29;
	const unsigned size = (cmd >> 16) & 0x1fff;
	if (!(dir & (mtd_ioctl_encoding::READ | mtd_ioctl_encoding::WRITE)))
		return true;
	return access_ok(arg, size);
}

} // namespace

long
mtdchar_command(file *f, unsigned cmd, unsigned long arg)
{
	auto *mf = static_cast<mtd_file *>(f->private_data);
	mtd_device *mtd = mf->mtd;
	// Done before the switch, so an unknown command that claims to move data to a bad address
	// gives -EFAULT and not -ENOTTY.
	if (!argument_reachable(cmd, arg))
		return -EFAULT;

	switch (cmd) {
	case MTD_GET_INFO:
		return get_info(mtd, arg);
	case MTD_ERASE_RANGE:
		return erase_command<mtd_range_record>(f, mtd, arg);
	case MTD_ERASE_RANGE_64:
		return erase_command<mtd_range_record64>(f, mtd, arg);
	case MTD_WRITE_OOB:
	case MTD_READ_OOB:
	case MTD_WRITE_OOB_64:
	case MTD_READ_OOB_64:
		return oob_command(f, cmd, arg);
	case MTD_LOCK_RANGE:
		return range_command(arg, [&](s64 ofs, u64 len) { return mtd_lock(mtd, ofs, len); });
	case MTD_UNLOCK_RANGE:
		return range_command(arg, [&](s64 ofs, u64 len) { return mtd_unlock(mtd, ofs, len); });
	case MTD_QUERY_LOCKED:
		return range_command(arg,
				     [&](s64 ofs, u64 len) { return mtd_is_locked(mtd, ofs, len); });
	case MTD_GET_REGION_COUNT:
		return put_user(mtd->numeraseregions, user_ptr<int>(arg));
	case MTD_GET_REGION_INFO:
		return get_region_info(mtd, arg);
	case MTD_GET_OOB_PLACEMENT:
		return get_oob_placement(mtd, arg);
	case MTD_GET_BAD_BLOCK:
	case MTD_SET_BAD_BLOCK: {
		s64 offset;
		if (const int err = copy_record_in(&offset, arg))
			return err;
		// The core's result is returned as it is, so the answer to the query is the ioctl's return
		// value.
		return cmd == MTD_GET_BAD_BLOCK ? mtd_block_isbad(mtd, offset)
						: mtd_block_markbad(mtd, offset);
	}
	case MTD_OTP_SELECT: {
		int value;
		if (const int err = copy_record_in(&value, arg))
			return err;
		// otp_select changes the mode only on success, so a refused selection leaves the file in
		// normal mode, at position 0.
		mf->mode = MTD_MODE_NORMAL;
		const int ret = otp_select(mf, u32(value));
		f->pos = 0;
		return ret;
	}
	case MTD_OTP_REGION_COUNT:
	case MTD_OTP_REGION_INFO:
		return otp_query(mf, cmd, arg);
	case MTD_OTP_LOCK:
		return otp_lock(mf, arg);
	case MTD_GET_ECC_LAYOUT:
		return get_ecc_layout(mtd, arg);
	case MTD_GET_ECC_STATS: {
		// Filled by position, so the order here must follow the fields of the user's record.
		const mtd_ecc_stats_record stats = {mtd->corrected_bits, mtd->ecc_failures,
					     mtd->bad_blocks, mtd->bbt_blocks};
		return copy_record_out(arg, stats);
	}
	case MTD_SET_FILE_MODE:
		return set_file_mode(f, mf, arg);
	case MTD_WRITE_REQUEST:
		// Checked here because write_request is given the device and not the file.
		if (!opened_for_write(f))
			return -EPERM;
		return write_request(mtd, arg);
	case BLOCK_PARTITION_OP:
		return partition_command(mtd, arg);
	case BLOCK_REREAD_PARTITIONS:
		// Accepted without doing anything.
		return 0;
	default:
		return -ENOTTY;
	}
}

} // namespace kernel
