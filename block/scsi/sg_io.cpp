// SG_IO and the CD-ROM packet ioctl: a request header becomes a pass-through request whose
// buffer is mapped from user memory; the caller sleeps until it completes and gets the
// status, residual and sense data back in the header. A SCSI error is not a failure of
// the call: it is in the header's status fields.
#include "scsi_internal.h"

#include <kernel/block/block_device.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr int MAX_VECTOR = 1024;

unsigned long
request_timeout(const block_queue *queue, u32 msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs);
	if (!timeout)
		timeout = queue->sg_default_timeout;
	if (!timeout)
		timeout = 60 * HZ;
	return timeout < 7 * HZ ? 7 * HZ : timeout;
}

// Command block in and checked: 0, -EFAULT or -EPERM.
int
fill_command(request *rq, const sg_io_hdr *hdr, unsigned mode)
{
	if (copy_from_user(rq->cdb_ptr, user_ptr<const void>(hdr->cmdp), hdr->cmd_len))
		return -EFAULT;
	// A refused command is refused as the old ioctl refuses it, not as a bad address.
	if (blk_verify_command(rq->cdb_ptr, mode & BDEV_MODE_WRITE))
		return -EPERM;
	rq->cdb_len = hdr->cmd_len;
	rq->timeout_jiffies = u32(request_timeout(rq->queue, hdr->timeout));
	return 0;
}

// The caller's vector, checked and cut to the transfer length, mapped into the request.
int
map_vector(block_queue *queue, request *rq, const sg_io_hdr *hdr)
{
	const int count = hdr->iovec_count;
	if (count > MAX_VECTOR)
		return -EINVAL;
	auto *v = static_cast<user_iovec *>(kmalloc(sizeof(user_iovec) * unsigned(count),
						    GFP_KERNEL));
	if (!v)
		return -ENOMEM;
	int err = 0;
	if (copy_from_user(v, user_ptr<const void>(hdr->dxferp), sizeof(user_iovec) * unsigned(count)))
		err = -EFAULT;
	u64 total = 0;
	for (int i = 0; !err && i < count; i++) {
		total += v[i].len;
		if (total > 0x7fffffff)
			err = -EINVAL;
	}
	int used = count;
	if (!err && hdr->dxfer_len < total) {
		// The shorter of the vector and the transfer wins.
		u32 left = hdr->dxfer_len;
		used = 0;
		while (used < count && left) {
			if (v[used].len > left)
				v[used].len = left;
			left -= v[used].len;
			used++;
		}
		total = hdr->dxfer_len;
	}
	if (!err)
		err = blk_rq_map_user_iov(queue, rq, nullptr, v, used, u32(total), GFP_KERNEL);
	kfree(v);
	return err;
}

int
complete_header(request *rq, sg_io_hdr *hdr, bio *first)
{
	const int errors = rq->error_count;
	int ret = 0;
	hdr->status = u8(errors);
	hdr->masked_status = scsi_status_byte(errors);
	hdr->msg_status = scsi_msg_byte(errors);
	hdr->host_status = scsi_host_byte(errors);
	hdr->driver_status = scsi_driver_byte(errors);
	hdr->info = 0;
	if (hdr->masked_status || hdr->host_status || hdr->driver_status)
		hdr->info |= SG_INFO_CHECK;
	// A driver cannot report more left over than there was to move.
	hdr->resid = s32(rq->residual < hdr->dxfer_len ? rq->residual : hdr->dxfer_len);
	hdr->sb_len_wr = 0;
	if (rq->sense_length && hdr->sbp) {
		// The sense buffer holds 96 bytes, whatever the driver or the caller says.
		u32 len = hdr->mx_sb_len < rq->sense_length ? hdr->mx_sb_len : rq->sense_length;
		if (len > SCSI_SENSE_BYTES)
			len = SCSI_SENSE_BYTES;
		if (copy_to_user(user_ptr<void>(hdr->sbp), rq->sense_buffer, len))
			ret = -EFAULT;
		else
			hdr->sb_len_wr = u8(len);
	}
	const int unmapped = blk_rq_unmap_user(first);
	return ret ? ret : unmapped;
}

} // namespace

int
sg_io_run(block_queue *queue, gendisk *disk, sg_io_hdr *hdr, unsigned mode)
{
	if (hdr->interface_id != SG_INTERFACE_ID)
		return -EINVAL;
	if (hdr->dxfer_len > queue->limits.max_hw_sectors << 9)
		return -EIO;
	int writing = 0;
	if (hdr->dxfer_len) {
		switch (hdr->dxfer_direction) {
		case SG_DXFER_TO_DEV:
			writing = 1;
			break;
		case SG_DXFER_FROM_DEV:
		case SG_DXFER_TO_FROM_DEV:
			break;
		default:
			return -EINVAL;
		}
	}
	request *rq = blk_get_request(queue, writing, GFP_KERNEL);
	if (IS_ERR(rq))
		return int(PTR_ERR(rq));
	blk_rq_set_block_pc(rq);
	u8 *own_cdb = nullptr;
	if (hdr->cmd_len > sizeof rq->cdb) {
		own_cdb = static_cast<u8 *>(kzalloc(hdr->cmd_len, GFP_KERNEL));
		if (!own_cdb) {
			blk_put_request(rq);
			return -ENOMEM;
		}
		rq->cdb_ptr = own_cdb;
	}
	int ret = fill_command(rq, hdr, mode);
	if (!ret && hdr->iovec_count)
		ret = map_vector(queue, rq, hdr);
	else if (!ret && hdr->dxfer_len)
		ret = blk_rq_map_user(queue, rq, nullptr, hdr->dxferp, hdr->dxfer_len, GFP_KERNEL);
	if (!ret) {
		bio *first = rq->bio_head;
		u8 sense[SCSI_SENSE_BYTES] = {};
		rq->sense_buffer = sense;
		rq->sense_length = 0;
		rq->retry_count = 0;
		const unsigned long start = jiffies;
		(void)blk_execute_rq(queue, disk, rq, hdr->flags & SG_FLAG_Q_AT_HEAD);
		hdr->duration = jiffies_to_msecs(jiffies - start);
		ret = complete_header(rq, hdr, first);
		rq->sense_buffer = nullptr;
	}
	rq->cdb_ptr = rq->cdb;
	kfree(own_cdb);
	blk_put_request(rq);
	return ret;
}

int
cdrom_send_packet(block_queue *queue, gendisk *disk, unsigned mode, uintptr_t arg)
{
	cdrom_packet_command cgc;
	if (copy_from_user(&cgc, user_ptr<const void>(arg), sizeof cgc))
		return -EFAULT;
	sg_io_hdr hdr = {};
	switch (cgc.data_direction) {
	case CGC_DATA_UNKNOWN:
		hdr.dxfer_direction = SG_DXFER_UNKNOWN;
		break;
	case CGC_DATA_WRITE:
		hdr.dxfer_direction = SG_DXFER_TO_DEV;
		break;
	case CGC_DATA_READ:
		hdr.dxfer_direction = SG_DXFER_FROM_DEV;
		break;
	case CGC_DATA_NONE:
		hdr.dxfer_direction = SG_DXFER_NONE;
		break;
	default:
		return -EINVAL;
	}
	hdr.interface_id = SG_INTERFACE_ID;
	hdr.cmd_len = sizeof cgc.cmd;
	hdr.dxfer_len = cgc.buflen;
	hdr.dxferp = cgc.buffer;
	hdr.sbp = cgc.sense;
	if (hdr.sbp)
		hdr.mx_sb_len = 64;
	hdr.timeout = jiffies_to_msecs(clock_t_to_jiffies(u32(cgc.timeout)));
	hdr.cmdp = u32(arg);	// the command block opens the caller's record
	int err = sg_io_run(queue, disk, &hdr, mode);
	if (err == -EFAULT)
		return err;
	if (hdr.status)
		err = -EIO;
	cgc.stat = err;
	cgc.buflen = u32(hdr.resid);
	if (copy_to_user(user_ptr<void>(arg), &cgc, sizeof cgc))
		err = -EFAULT;
	return err;
}

} // namespace kernel
