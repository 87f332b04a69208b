// The fragment table: where each fragment block (the shared tails of files) is stored and
// its length word, 512 records to a metadata block.
#include <kernel/errno.h>

#include "squashfs.h"

namespace kernel {

u64 *
squashfs_fragment_table_load(superblock *sb, u64 fragment_table_start, u64 next_table,
			     u32 fragments)
{
	return squashfs_index_load(sb, fragment_table_start, next_table, fragments,
				   sizeof(squashfs_fragment_record));
}

int
squashfs_fragment_locate(superblock *sb, u32 fragment, u64 *fragment_block)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	// The index sizes the in-memory array: an inode naming a fragment beyond the count is
	// damage.
	if (fragment >= msblk->fragments)
		return -EINVAL;
	squashfs_fragment_record entry;
	int err = squashfs_table_entry_read(sb, msblk->fragment_index,
					    u64(fragment) * sizeof(squashfs_fragment_record), &entry,
					    sizeof(entry));
	if (err < 0)
		return err;
	// A length word with bit 31 set would read as an error number.
	if (s32(entry.size) < 0)
		return -EIO;
	*fragment_block = entry.start_block;
	return int(entry.size);
}

} // namespace kernel
