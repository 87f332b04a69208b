// The indexes of the id, fragment and export tables: an uncompressed array of 64-bit
// positions, one per metadata block of the table, read whole at mount. Each index must end
// before the next table begins, and its first metadata block must lie before the index.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>

#include "squashfs.h"

namespace kernel {

u64 *
squashfs_index_load(superblock *sb, u64 start, u64 limit, u64 count, u32 entry_size)
{
	if (count == 0)
		return ERR_PTR<u64>(-EINVAL);
	u64 length = squashfs_table_index_bytes(count, entry_size);
	if (start + length < start || start + length > limit)
		return ERR_PTR<u64>(-EINVAL);
	auto *index = static_cast<u64 *>(squashfs_table_load(sb, start, int(length)));
	if (IS_ERR(index))
		return index;
	if (index[0] >= start) {
		kfree(index);
		return ERR_PTR<u64>(-EINVAL);
	}
	return index;
}

int
squashfs_table_entry_read(superblock *sb, const u64 *index, u64 byte, void *entry, int size)
{
	int offset = int(byte % SQUASHFS_METADATA_SIZE);
	u64 block = index[byte / SQUASHFS_METADATA_SIZE];
	return squashfs_meta_read(sb, entry, &block, &offset, size);
}

} // namespace kernel
