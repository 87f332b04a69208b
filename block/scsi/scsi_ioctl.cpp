// The SCSI command ioctls of block devices whose driver takes pass-through requests: the
// generic-interface queries and settings, SG_IO, the CD-ROM packet command, the old
// send-command ioctl, eject and close tray. On a partition only harmless ones pass.
#include "scsi_internal.h"

#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/cred/capability.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <kernel/sched/sched.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

// Turns SCSI ioctls into answers from queue settings or into pass-through requests.
// scsi_cmd_blk_ioctl is the entry for a block device: it filters what a partition may receive,
// then scsi_cmd_ioctl picks the handler. Commands that reach the device get a request from the
// queue, run it to completion and put it back before returning. A result may be a negative error,
// zero, or a positive value such as a device status or a timeout.
constexpr unsigned OLD_COMMAND_MAX = 4096;
constexpr unsigned START_STOP = 0x1b;

// Command length by opcode group.
constexpr u8 command_sizes[8] = {6, 10, 10, 12, 16, 12, 10, 10};

int
put_int(uintptr_t arg, int value)
{
	return put_user(value, user_ptr<int>(arg));
}

unsigned
largest_transfer(const block_queue *queue)
{
	// 0x3fffff sectors are 2147483136 bytes, the largest whole number of sectors that still fits a
	// positive int, the type user space reads back.
	const unsigned sectors = queue->limits.max_sectors < 0x3fffff ? queue->limits.max_sectors
								      : 0x3fffff;
	return sectors << 9;
}

int
set_reserved_size(block_queue *queue, uintptr_t arg)
{
	int size;
	if (get_user(size, user_ptr<const int>(arg)))
		return -EFAULT;
	if (size < 0)
		return -EINVAL;
	const unsigned limit = largest_transfer(queue);
	// A size that is too large is cut to the limit without an error; the caller learns the real
	// one from SG_GET_RESERVED_SIZE.
	queue->sg_reserved_bytes = unsigned(size) < limit ? unsigned(size) : limit;
	return 0;
}

int
set_timeout(block_queue *queue, uintptr_t arg)
{
	int ticks;
	if (get_user(ticks, user_ptr<const int>(arg)))
		return -EFAULT;
	// User space counts in clock ticks and the queue in jiffies; SG_GET_TIMEOUT converts back.
	queue->sg_default_timeout = u32(clock_t_to_jiffies(unsigned(ticks)));
	return 0;
}

int
sg_io_ioctl(block_queue *queue, gendisk *disk, unsigned mode, uintptr_t arg)
{
	sg_io_hdr hdr;
	if (copy_from_user(&hdr, user_ptr<const void>(arg), sizeof hdr))
		return -EFAULT;
	const int err = sg_io_run(queue, disk, &hdr, mode);
	// Any other error still copies the header back, so the caller sees what was filled in.
	if (err == -EFAULT)
		return err;
	if (copy_to_user(user_ptr<void>(arg), &hdr, sizeof hdr))
		return -EFAULT;
	return err;
}

// Retries and timeout of the old ioctl by opcode.
void
old_command_timing(request *rq, u8 opcode)
{
	rq->retry_count = 5;
	switch (opcode) {
	case 0x04:	// format unit
	case 0x1d:	// send diagnostic
		rq->timeout_jiffies = 2 * 60 * 60 * HZ;
		rq->retry_count = 1;
		break;
	case 0xa5:	// move medium
	case 0xb8:	// read element status
		rq->timeout_jiffies = 5 * 60 * HZ;
		break;
	case 0x37:	// read defect data
		rq->timeout_jiffies = 60 * HZ;
		rq->retry_count = 1;
		break;
	default:
		rq->timeout_jiffies = 60 * HZ;
		break;
	}
}

// Runs one old-style command. data points at the command bytes, directly followed by in_len bytes
// for the device; the reply is written over the same place. Once the request is obtained, every
// path reaches blk_put_request.
int
old_command_run(block_queue *queue, gendisk *disk, unsigned mode, uintptr_t data, u32 in_len,
		u32 out_len, u8 *buffer, u32 bytes)
{
	request *rq = blk_get_request(queue, in_len ? 1 : 0, GFP_KERNEL);
	if (IS_ERR(rq))
		return int(PTR_ERR(rq));
	blk_rq_set_block_pc(rq);
	u8 opcode;
	int err = 0;
	if (get_user(opcode, user_ptr<const u8>(data)))
		err = -EFAULT;
	// The top three bits of the opcode select the length: 0x28 >> 5 is 1, so 10 bytes; 0x1b >> 5
	// is 0, so 6.
	const unsigned cmdlen = command_sizes[opcode >> 5];
	if (!err && (copy_from_user(rq->cdb, user_ptr<const void>(data), cmdlen) ||
		     copy_from_user(buffer, user_ptr<const void>(data + cmdlen), in_len)))
		err = -EFAULT;
	// Checks the copy in the request, the same bytes the device will get.
	if (!err)
		err = blk_verify_command(rq->cdb, mode & BDEV_MODE_WRITE);
	if (!err) {
		rq->cdb_len = u16(cmdlen);
		old_command_timing(rq, opcode);
		// A failed mapping is reported as a positive driver error, not as a negative errno. With
		// no data in either direction there is nothing to map.
		if (bytes && blk_rq_map_kern(queue, rq, buffer, bytes, GFP_KERNEL))
			err = SCSI_DRIVER_ERROR;
	}
	if (!err) {
		u8 sense[SCSI_SENSE_BYTES] = {};
		rq->sense_buffer = sense;
		rq->sense_length = 0;
		(void)blk_execute_rq(queue, disk, rq, false);
		// The low byte is returned as a positive status. On an error the caller gets at most 16
		// sense bytes in place of the data.
		err = rq->error_count & 0xff;
		if (err) {
			const u32 len = rq->sense_length < 16 ? rq->sense_length : 16;
			if (len && copy_to_user(user_ptr<void>(data), sense, len))
				err = -EFAULT;
		} else if (copy_to_user(user_ptr<void>(data), buffer, out_len)) {
			err = -EFAULT;
		}
		// sense lives on this stack frame, so the request must not keep its address.
		rq->sense_buffer = nullptr;
	}
	blk_put_request(rq);
	return err;
}

int
start_stop(block_queue *queue, gendisk *disk, u8 how)
{
	request *rq = blk_get_request(queue, 1, GFP_KERNEL);
	if (IS_ERR(rq))
		return int(PTR_ERR(rq));
	blk_rq_set_block_pc(rq);
	rq->timeout_jiffies = 60 * HZ;
	rq->cdb[0] = START_STOP;
	// Bit 1 of this byte asks to load or eject and bit 0 to start, so 0x02 ejects and 0x03 closes
	// the tray.
	rq->cdb[4] = how;
	rq->cdb_len = 6;
	const int err = blk_execute_rq(queue, disk, rq, false);
	blk_put_request(rq);
	return err;
}

} // namespace

// The user block holds two 32-bit lengths, then the command at offset 8 and the data behind it.
int
sg_scsi_ioctl(block_queue *queue, gendisk *disk, unsigned mode, uintptr_t block)
{
	if (!block)
		return -EINVAL;
	u32 in_len, out_len;
	if (get_user(in_len, user_ptr<const u32>(block)) ||
	    get_user(out_len, user_ptr<const u32>(block + 4)))
		return -EFAULT;
	if (in_len > OLD_COMMAND_MAX || out_len > OLD_COMMAND_MAX)
		return -EINVAL;
	const u32 bytes = in_len > out_len ? in_len : out_len;
	u8 *buffer = nullptr;
	if (bytes) {
		// One buffer serves both directions, so it has the larger length. It is zeroed because
		// out_len bytes are copied back even if the device delivers fewer.
		buffer = static_cast<u8 *>(kzalloc(bytes, queue->bounce_gfp | GFP_USER | __GFP_NOWARN));
		if (!buffer)
			return -ENOMEM;
	}
	const int err = old_command_run(queue, disk, mode, block + 8, in_len, out_len, buffer, bytes);
	kfree(buffer);
	return err;
}

int
scsi_cmd_ioctl(block_queue *queue, gendisk *disk, unsigned mode, unsigned cmd, uintptr_t arg)
{
	if (!queue)
		return -ENXIO;
	switch (cmd) {
	case SG_GET_VERSION_NUM:
		return put_int(arg, SG_VERSION);
	case SCSI_GET_IDLUN:
	case SCSI_GET_BUS_NUMBER:
		return put_int(arg, 0);
	case SG_SET_TIMEOUT:
		return set_timeout(queue, arg);
	case SG_GET_TIMEOUT:
		return int(jiffies_to_clock_t(queue->sg_default_timeout));
	case SG_GET_RESERVED_SIZE: {
		// Clamped again on reading, since max_sectors may have been lowered through sysfs after
		// the size was stored.
		const unsigned limit = largest_transfer(queue);
		return put_int(arg, int(queue->sg_reserved_bytes < limit ? queue->sg_reserved_bytes
									 : limit));
	}
	case SG_SET_RESERVED_SIZE:
		return set_reserved_size(queue, arg);
	case SG_EMULATED_HOST:
		return put_int(arg, 1);
	case SG_IO:
		return sg_io_ioctl(queue, disk, mode, arg);
	case CDROM_SEND_PACKET:
		return cdrom_send_packet(queue, disk, mode, arg);
	case SCSI_SEND_COMMAND:
		printk(KERN_WARNING "program %s is using a deprecated SCSI ioctl, please convert it "
		       "to SG_IO\n", get_current()->comm);
		return arg ? sg_scsi_ioctl(queue, disk, mode, arg) : -EINVAL;
	case CDROM_CLOSE_TRAY:
		return start_stop(queue, disk, 0x03);
	case CDROM_EJECT:
		return start_stop(queue, disk, 0x02);
	default:
		return -ENOTTY;
	}
}

int
scsi_verify_blk_ioctl(bdev *bd, unsigned cmd)
{
	// Whole disks need no filtering; the rest applies to partitions, where a raw command could
	// reach sectors outside the partition.
	if (!bd || bd->contains == bd || !bd->part || !bd->part->partno)
		return 0;
	switch (cmd) {
	case SCSI_GET_IDLUN:
	case SCSI_GET_BUS_NUMBER:
	case SCSI_GET_PCI:
	case SCSI_PROBE_HOST:
	case SG_GET_VERSION_NUM:
	case SG_SET_TIMEOUT:
	case SG_GET_TIMEOUT:
	case SG_GET_RESERVED_SIZE:
	case SG_SET_RESERVED_SIZE:
	case SG_EMULATED_HOST:
		return 0;
	// Refused before the capability test and without a log line, even for a privileged caller.
	case CDROM_GET_CAPABILITY:
		return -EIOCTL_UNKNOWN;
	default:
		break;
	}
	if (capable(CAP_SYS_RAWIO))
		return 0;
	// One limiter shared by all devices and callers, so repeated attempts cannot flood the log.
	static rate_limit_state limit = {DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST, 0, 0, 0};
	if (___ratelimit(&limit, "scsi_verify_blk_ioctl"))
		printk(KERN_WARNING "%s: sending ioctl %x to a partition!\n", get_current()->comm, cmd);
	return -EIOCTL_UNKNOWN;
}

int
scsi_cmd_blk_ioctl(bdev *bd, unsigned mode, unsigned cmd, uintptr_t arg)
{
	// Has to come first: scsi_cmd_ioctl receives only the disk and cannot tell that a partition
	// was opened.
	if (const int err = scsi_verify_blk_ioctl(bd, cmd))
		return err;
	return scsi_cmd_ioctl(bd->disk->queue, bd->disk, mode, cmd, arg);
}

} // namespace kernel
