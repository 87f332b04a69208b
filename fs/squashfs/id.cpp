// The id table: the 32-bit user and group ids that inodes name by index, 2048 to a
// metadata block.
#include <kernel/errno.h>

#include "squashfs.h"

namespace kernel {

namespace {

constexpr u32 ID_BYTES = sizeof(u32);

} // namespace

u64 *
squashfs_id_table_load(superblock *sb, u64 id_table_start, u64 next_table, u16 no_ids)
{
	return squashfs_index_load(sb, id_table_start, next_table, no_ids, ID_BYTES);
}

int
squashfs_id_get(superblock *sb, u32 index, u32 *id)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	// The index sizes the in-memory array: an inode naming an id beyond the count is damage.
	if (index >= msblk->ids)
		return -EINVAL;
	u32 disk_id;
	int err = squashfs_table_entry_read(sb, msblk->id_table, u64(index) * ID_BYTES, &disk_id,
					    sizeof(disk_id));
	if (err < 0)
		return err;
	*id = disk_id;
	return 0;
}

} // namespace kernel
