// What the SCSI command ioctls share among their files.
#pragma once

#include <kernel/block/blkdev.h>
#include <uapi/dev/scsi_ioctl.h>

namespace kernel {

constexpr unsigned SCSI_SENSE_BYTES = 96;

// The errors word of a pass-through request: status, message, host and driver bytes.
inline u8 scsi_status_byte(int errors) { return u8((errors >> 1) & 0x7f); }
inline u8 scsi_msg_byte(int errors) { return u8(errors >> 8); }
inline u8 scsi_host_byte(int errors) { return u8(errors >> 16); }
inline u8 scsi_driver_byte(int errors) { return u8(errors >> 24); }
constexpr int SCSI_DRIVER_ERROR = 0x04000000;

// Runs a request header whose fields are already in kernel memory; its pointers are
// user addresses. 0, or a negative error (-EFAULT: the header is not copied back).
[[nodiscard]] int sg_io_run(block_queue *queue, gendisk *disk, sg_io_hdr *hdr, unsigned mode);
// The CD-ROM packet ioctl.
[[nodiscard]] int cdrom_send_packet(block_queue *queue, gendisk *disk, unsigned mode,
				    uintptr_t arg);

} // namespace kernel
