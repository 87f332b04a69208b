// What the partition files and the registry share inside drivers/mtd: the partition record
// and the hooks the core calls for partitions.
#pragma once

#include <kernel/mtd/mtd.h>
#include <kernel/types.h>
#include <lib/div64.h>
#include <lib/list.h>

namespace kernel {

struct mtd_partition_entry;

// One partition. The device comes first so that a pointer to the one is a pointer to the
// other; the record and its name copy are freed once the device has been removed.
struct mtd_part_device {
	mtd_device mtd;
	mtd_device *master;
	u64 offset;		// the partition's first byte on the master
	list_link list;		// all partitions, newest first, under the partition-list mutex
};

static_assert(__builtin_offsetof(mtd_part_device, mtd) == 0);

// The partition record of a device whose erase slot is the partition's, else null.
mtd_part_device *mtd_part_of(mtd_device *mtd);
// Fills the slots that translate and forward to the master; position 0 also forwards
// suspend and resume when the master is not registered itself.
void mtd_part_fill_ops(mtd_part_device *part, int position);
// Erase completion on a partition: restores the bytes a widened erase took from outside it
// and gives the request back its partition-relative address. Other requests pass untouched.
void mtd_part_erase_done(erase_info *instr);

// Offsets against erase blocks, without the compiler's 64-bit division helpers; a unit of
// 0 leaves the value alone.
inline u32
mtd_block_rem(u64 value, u32 unit)
{
	u32 rem = 0;
	if (unit)
		(void)div_u64_rem(value, unit, &rem);
	return rem;
}

inline u64
mtd_round_down(u64 value, u32 unit)
{
	return value - mtd_block_rem(value, unit);
}

inline u64
mtd_round_up(u64 value, u32 unit)
{
	const u32 rem = mtd_block_rem(value, unit);
	return rem ? value - rem + unit : value;
}

// Whether the device is in the registry's table (device-table mutex taken inside).
bool mtd_is_registered(const mtd_device *mtd);

} // namespace kernel

namespace kernel {
// Lets the partition tests run the once-per-boot "rootfs" split again.
void mtd_rootfs_split_rearm();
} // namespace kernel
