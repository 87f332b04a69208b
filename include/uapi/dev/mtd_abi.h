// The ioctl commands of the MTD character devices (type 'M', MIPS encoding: direction in bits
// 29-31 with none 1, kernel writes 2, kernel reads 4, both 6; the argument size in bits
// 16-28) and the records they carry, in native (little-endian) byte order with 32-bit user
// addresses unless a field says 64.
#pragma once

#include <kernel/types.h>

namespace kernel {

namespace mtd_ioctl_encoding {
constexpr unsigned
io(unsigned dir, unsigned nr, unsigned size)
{
	return (dir << 29) | (size << 16) | (unsigned('M') << 8) | nr;
}
constexpr unsigned NONE = 1, READ = 2, WRITE = 4, BOTH = 6;
} // namespace mtd_ioctl_encoding

// MTD_SET_FILE_MODE values and the mode of an open file.
constexpr u32 MTD_MODE_NORMAL = 0;
constexpr u32 MTD_MODE_OTP_FACTORY = 1;
constexpr u32 MTD_MODE_OTP_USER = 2;
constexpr u32 MTD_MODE_RAW = 3;

// MTD_GET_INFO.
struct mtd_info_record {
	u8 type;
	u8 reserved[3];
	u32 flags;
	u32 size;	// low 32 bits of the device size
	u32 erasesize;
	u32 writesize;
	u32 oobsize;
	u64 reserved2;	// written as 0
};
static_assert(sizeof(mtd_info_record) == 32 && __builtin_offsetof(mtd_info_record, flags) == 4 &&
	      __builtin_offsetof(mtd_info_record, oobsize) == 20 &&
	      __builtin_offsetof(mtd_info_record, reserved2) == 24);

// MTD_ERASE_RANGE, the lock commands and MTD_QUERY_LOCKED.
struct mtd_range_record {
	u32 start;
	u32 length;
};
static_assert(sizeof(mtd_range_record) == 8);

// MTD_ERASE_RANGE_64.
struct mtd_range_record64 {
	u64 start;
	u64 length;
};
static_assert(sizeof(mtd_range_record64) == 16);

// MTD_WRITE_OOB and MTD_READ_OOB.
struct mtd_oob_record {
	u32 start;
	u32 length;
	u32 buffer;	// user address
};
static_assert(sizeof(mtd_oob_record) == 12 && __builtin_offsetof(mtd_oob_record, buffer) == 8);

// MTD_WRITE_OOB_64 and MTD_READ_OOB_64.
struct mtd_oob_record64 {
	u64 start;
	u32 reserved;
	u32 length;
	u64 buffer;	// user address
};
static_assert(sizeof(mtd_oob_record64) == 24 && __builtin_offsetof(mtd_oob_record64, length) == 12 &&
	      __builtin_offsetof(mtd_oob_record64, buffer) == 16);

// MTD_GET_REGION_INFO: region_index is read, the other three written.
struct mtd_region_record {
	u32 offset;
	u32 erasesize;
	u32 block_count;
	u32 region_index;
};
static_assert(sizeof(mtd_region_record) == 16 &&
	      __builtin_offsetof(mtd_region_record, region_index) == 12);

struct mtd_oob_free_range {
	u32 offset;
	u32 length;
};
static_assert(sizeof(mtd_oob_free_range) == 8);

// MTD_GET_OOB_PLACEMENT.
struct mtd_oob_placement_record {
	u32 kind;	// always 2
	u32 ecc_bytes;
	mtd_oob_free_range free_ranges[8];
	u32 ecc_positions[32];
};
static_assert(sizeof(mtd_oob_placement_record) == 200 &&
	      __builtin_offsetof(mtd_oob_placement_record, free_ranges) == 8 &&
	      __builtin_offsetof(mtd_oob_placement_record, ecc_positions) == 72);

// MTD_GET_ECC_LAYOUT.
struct mtd_ecc_layout_record {
	u32 ecc_bytes;	// at most 64
	u32 ecc_positions[64];
	u32 oob_usable;
	mtd_oob_free_range free_ranges[8];
};
static_assert(sizeof(mtd_ecc_layout_record) == 328 &&
	      __builtin_offsetof(mtd_ecc_layout_record, oob_usable) == 260 &&
	      __builtin_offsetof(mtd_ecc_layout_record, free_ranges) == 264);

// MTD_GET_ECC_STATS.
struct mtd_ecc_stats_record {
	u32 corrected_bits;
	u32 ecc_failures;
	u32 bad_blocks;
	u32 bbt_blocks;
};
static_assert(sizeof(mtd_ecc_stats_record) == 16);

// MTD_OTP_REGION_INFO hands out an array of these, MTD_OTP_LOCK takes one: the kernel's
// otp_region (start, length, locked as u32), 12 bytes.

// MTD_WRITE_REQUEST.
struct mtd_write_request_record {
	u64 start;
	u64 data_length;
	u64 oob_length;
	u64 data;	// user address, 0: none
	u64 oob;	// user address, 0: none
	u8 mode;	// as oob_request modes: 0 place, 1 automatic, 2 raw
	u8 reserved[7];
};
static_assert(sizeof(mtd_write_request_record) == 48 &&
	      __builtin_offsetof(mtd_write_request_record, mode) == 40);

constexpr unsigned MTD_GET_INFO = 0x40204d01;
constexpr unsigned MTD_ERASE_RANGE = 0x80084d02;
constexpr unsigned MTD_WRITE_OOB = 0xc00c4d03;
constexpr unsigned MTD_READ_OOB = 0xc00c4d04;
constexpr unsigned MTD_LOCK_RANGE = 0x80084d05;
constexpr unsigned MTD_UNLOCK_RANGE = 0x80084d06;
constexpr unsigned MTD_GET_REGION_COUNT = 0x40044d07;
constexpr unsigned MTD_GET_REGION_INFO = 0xc0104d08;
constexpr unsigned MTD_GET_OOB_PLACEMENT = 0x40c84d0a;
constexpr unsigned MTD_GET_BAD_BLOCK = 0x80084d0b;
constexpr unsigned MTD_SET_BAD_BLOCK = 0x80084d0c;
constexpr unsigned MTD_OTP_SELECT = 0x40044d0d;
constexpr unsigned MTD_OTP_REGION_COUNT = 0x80044d0e;
constexpr unsigned MTD_OTP_REGION_INFO = 0x800c4d0f;
constexpr unsigned MTD_OTP_LOCK = 0x400c4d10;
constexpr unsigned MTD_GET_ECC_LAYOUT = 0x41484d11;
constexpr unsigned MTD_GET_ECC_STATS = 0x40104d12;
constexpr unsigned MTD_SET_FILE_MODE = 0x20004d13;
constexpr unsigned MTD_ERASE_RANGE_64 = 0x80104d14;
constexpr unsigned MTD_WRITE_OOB_64 = 0xc0184d15;
constexpr unsigned MTD_READ_OOB_64 = 0xc0184d16;
constexpr unsigned MTD_QUERY_LOCKED = 0x40084d17;
constexpr unsigned MTD_WRITE_REQUEST = 0xc0304d18;

// The numbers follow from the encoding and the record sizes.
namespace mtd_ioctl_check {
using namespace mtd_ioctl_encoding;
static_assert(MTD_GET_INFO == io(READ, 1, sizeof(mtd_info_record)));
static_assert(MTD_ERASE_RANGE == io(WRITE, 2, sizeof(mtd_range_record)));
static_assert(MTD_WRITE_OOB == io(BOTH, 3, sizeof(mtd_oob_record)));
static_assert(MTD_GET_REGION_INFO == io(BOTH, 8, sizeof(mtd_region_record)));
static_assert(MTD_GET_OOB_PLACEMENT == io(READ, 10, sizeof(mtd_oob_placement_record)));
static_assert(MTD_OTP_REGION_INFO == io(WRITE, 15, 12));
static_assert(MTD_GET_ECC_LAYOUT == io(READ, 17, sizeof(mtd_ecc_layout_record)));
static_assert(MTD_GET_ECC_STATS == io(READ, 18, sizeof(mtd_ecc_stats_record)));
static_assert(MTD_SET_FILE_MODE == io(NONE, 19, 0));
static_assert(MTD_ERASE_RANGE_64 == io(WRITE, 20, sizeof(mtd_range_record64)));
static_assert(MTD_READ_OOB_64 == io(BOTH, 22, sizeof(mtd_oob_record64)));
static_assert(MTD_WRITE_REQUEST == io(BOTH, 24, sizeof(mtd_write_request_record)));
} // namespace mtd_ioctl_check

} // namespace kernel
