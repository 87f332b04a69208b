// The block-device ioctl commands (MIPS encoding: direction in bits 29-31 with none 1, read 2,
// write 4, both 6; the argument size in bits 16-28; type 0x12, geometry type 0x03) and the
// records they carry.
#pragma once

#include <kernel/types.h>

namespace kernel {

namespace blk_ioctl_encoding {
constexpr unsigned
io(unsigned dir, unsigned type, unsigned nr, unsigned size)
{
	return (dir << 29) | (size << 16) | (type << 8) | nr;
}
constexpr unsigned NONE = 1, READ = 2, WRITE = 4, BOTH = 6;
} // namespace blk_ioctl_encoding

constexpr unsigned BLOCK_SET_READONLY = 0x2000125D;
constexpr unsigned BLOCK_GET_READONLY = 0x2000125E;
constexpr unsigned BLOCK_REREAD_PARTITIONS = 0x2000125F;
constexpr unsigned BLOCK_GET_SIZE_SECTORS = 0x20001260;
constexpr unsigned BLOCK_FLUSH_BUFFERS = 0x20001261;
constexpr unsigned BLOCK_SET_READAHEAD = 0x20001262;
constexpr unsigned BLOCK_GET_READAHEAD = 0x20001263;
constexpr unsigned BLOCK_SET_FS_READAHEAD = 0x20001264;
constexpr unsigned BLOCK_GET_FS_READAHEAD = 0x20001265;
constexpr unsigned BLOCK_GET_MAX_SECTORS = 0x20001267;
constexpr unsigned BLOCK_GET_LOGICAL_BLOCK_SIZE = 0x20001268;
constexpr unsigned BLOCK_PARTITION_OP = 0x20001269;
constexpr unsigned BLOCK_GET_SOFT_BLOCK_SIZE = 0x40041270;
constexpr unsigned BLOCK_SET_SOFT_BLOCK_SIZE = 0x80041271;
constexpr unsigned BLOCK_GET_SIZE_BYTES = 0x40041272;
constexpr unsigned BLOCK_TRACE_SETUP = 0xC0481273;
constexpr unsigned BLOCK_TRACE_START = 0x20001274;
constexpr unsigned BLOCK_TRACE_STOP = 0x20001275;
constexpr unsigned BLOCK_TRACE_TEARDOWN = 0x20001276;
constexpr unsigned BLOCK_DISCARD = 0x20001277;
constexpr unsigned BLOCK_GET_IO_MIN = 0x20001278;
constexpr unsigned BLOCK_GET_IO_OPT = 0x20001279;
constexpr unsigned BLOCK_GET_ALIGNMENT_OFFSET = 0x2000127A;
constexpr unsigned BLOCK_GET_PHYSICAL_BLOCK_SIZE = 0x2000127B;
constexpr unsigned BLOCK_GET_DISCARD_ZEROES = 0x2000127C;
constexpr unsigned BLOCK_SECURE_DISCARD = 0x2000127D;
constexpr unsigned BLOCK_GET_ROTATIONAL = 0x2000127E;
constexpr unsigned BLOCK_ZERO_OUT = 0x2000127F;
constexpr unsigned DISK_GET_GEOMETRY = 0x00000301;

// The numbers follow from the encoding: the old commands carry no size.
static_assert(BLOCK_SET_READONLY == blk_ioctl_encoding::io(blk_ioctl_encoding::NONE, 0x12, 93, 0));
static_assert(BLOCK_ZERO_OUT == blk_ioctl_encoding::io(blk_ioctl_encoding::NONE, 0x12, 127, 0));
static_assert(BLOCK_GET_SOFT_BLOCK_SIZE ==
	      blk_ioctl_encoding::io(blk_ioctl_encoding::READ, 0x12, 112, sizeof(u32)));
static_assert(BLOCK_SET_SOFT_BLOCK_SIZE ==
	      blk_ioctl_encoding::io(blk_ioctl_encoding::WRITE, 0x12, 113, sizeof(u32)));
static_assert(BLOCK_GET_SIZE_BYTES ==
	      blk_ioctl_encoding::io(blk_ioctl_encoding::READ, 0x12, 114, sizeof(u32)));
static_assert(BLOCK_TRACE_SETUP == blk_ioctl_encoding::io(blk_ioctl_encoding::BOTH, 0x12, 115, 72));

// BLOCK_PARTITION_OP operations.
constexpr int BLKPG_ADD_PARTITION = 1;
constexpr int BLKPG_DEL_PARTITION = 2;
constexpr int BLKPG_RESIZE_PARTITION = 3;

// The request record of BLOCK_PARTITION_OP.
struct blkpg_ioctl_arg {
	s32 op;
	s32 flags;	// not used
	s32 datalen;	// not used
	u32 data;	// user address of a blkpg_partition
};
static_assert(sizeof(blkpg_ioctl_arg) == 16 && __builtin_offsetof(blkpg_ioctl_arg, data) == 12);

struct blkpg_partition {
	s64 start;		// bytes
	s64 length;		// bytes
	s32 pno;
	char devname[64];	// not used
	char volname[64];	// not used
	u32 pad;
};
static_assert(sizeof(blkpg_partition) == 152 && __builtin_offsetof(blkpg_partition, pno) == 16 &&
	      __builtin_offsetof(blkpg_partition, devname) == 20 &&
	      __builtin_offsetof(blkpg_partition, volname) == 84);

// The range record of BLOCK_DISCARD, BLOCK_SECURE_DISCARD and BLOCK_ZERO_OUT, in bytes.
struct blk_range {
	u64 start;
	u64 len;
};
static_assert(sizeof(blk_range) == 16);

// DISK_GET_GEOMETRY.
struct hd_geometry {
	u8 heads;
	u8 sectors;
	u16 cylinders;
	u32 start;
};
static_assert(sizeof(hd_geometry) == 8 && __builtin_offsetof(hd_geometry, start) == 4);

} // namespace kernel
