// SCSI pass-through through block devices: the generic version 3 request header, the
// CD-ROM packet command, and the ioctl numbers (plain numbers, not direction-encoded).
#pragma once

#include <kernel/types.h>

namespace kernel {

constexpr unsigned SCSI_SEND_COMMAND = 1;
constexpr unsigned SG_SET_TIMEOUT = 0x2201;
constexpr unsigned SG_GET_TIMEOUT = 0x2202;
constexpr unsigned SG_EMULATED_HOST = 0x2203;
constexpr unsigned SG_GET_RESERVED_SIZE = 0x2272;
constexpr unsigned SG_SET_RESERVED_SIZE = 0x2275;
constexpr unsigned SG_GET_VERSION_NUM = 0x2282;
constexpr unsigned SG_IO = 0x2285;
constexpr unsigned CDROM_EJECT = 0x5309;
constexpr unsigned CDROM_CLOSE_TRAY = 0x5319;
constexpr unsigned CDROM_GET_CAPABILITY = 0x5331;
constexpr unsigned SCSI_GET_IDLUN = 0x5382;
constexpr unsigned SCSI_PROBE_HOST = 0x5385;
constexpr unsigned SCSI_GET_BUS_NUMBER = 0x5386;
constexpr unsigned SCSI_GET_PCI = 0x5387;
constexpr unsigned CDROM_SEND_PACKET = 0x5393;

constexpr int SG_INTERFACE_ID = 'S';
constexpr int SG_VERSION = 30527;

// Transfer directions.
constexpr int SG_DXFER_NONE = -1;
constexpr int SG_DXFER_TO_DEV = -2;
constexpr int SG_DXFER_FROM_DEV = -3;
constexpr int SG_DXFER_TO_FROM_DEV = -4;
constexpr int SG_DXFER_UNKNOWN = -5;

constexpr u32 SG_FLAG_Q_AT_HEAD = 0x20;
constexpr u32 SG_INFO_CHECK = 0x1;

// Pointers are user addresses.
struct sg_io_hdr {
	s32 interface_id;
	s32 dxfer_direction;
	u8 cmd_len;
	u8 mx_sb_len;		// largest sense the caller takes
	u16 iovec_count;	// 0: dxferp is one buffer
	u32 dxfer_len;
	u32 dxferp;
	u32 cmdp;
	u32 sbp;
	u32 timeout;		// milliseconds, 0 = the default
	u32 flags;
	s32 pack_id;
	u32 usr_ptr;
	u8 status;
	u8 masked_status;
	u8 msg_status;
	u8 sb_len_wr;
	u16 host_status;
	u16 driver_status;
	s32 resid;
	u32 duration;		// milliseconds
	u32 info;
};
static_assert(sizeof(sg_io_hdr) == 64);
static_assert(__builtin_offsetof(sg_io_hdr, status) == 44);
static_assert(__builtin_offsetof(sg_io_hdr, resid) == 52);

// Data directions of the packet command.
constexpr u8 CGC_DATA_UNKNOWN = 0;
constexpr u8 CGC_DATA_WRITE = 1;
constexpr u8 CGC_DATA_READ = 2;
constexpr u8 CGC_DATA_NONE = 3;

struct cdrom_packet_command {
	u8 cmd[12];
	u32 buffer;
	u32 buflen;
	s32 stat;
	u32 sense;
	u8 data_direction;
	u8 pad[3];
	s32 quiet;
	s32 timeout;		// clock ticks
	u32 reserved;
};
static_assert(sizeof(cdrom_packet_command) == 44);
static_assert(__builtin_offsetof(cdrom_packet_command, data_direction) == 28);
static_assert(__builtin_offsetof(cdrom_packet_command, timeout) == 36);

} // namespace kernel
