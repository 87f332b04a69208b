// FS_IOC_FIEMAP for block-based file systems: the file's blocks asked of its get_block one
// run at a time, adjacent mapped runs reported as merged extents, the one reaching the end
// of the file marked last.
#include <kernel/block/buffer_head.h>
#include <kernel/fs/inode.h>
#include <kernel/ioctl.h>
#include <kernel/locking/mutex.h>
#include <kernel/sched/cond_resched.h>
#include <lib/string.h>
#include <uapi/fs/fs_ioctl.h>

namespace kernel {

int
__generic_block_fiemap(inode *node, fiemap_request *req, u64 start, u64 length,
		       int (*get_block)(inode *, u64, buffer_head *, int))
{
	if (int err = fiemap_check_flags(req, FIEMAP_FLAG_SYNC))
		return err;
	const u32 bits = node->blkbits;
	const u64 size = u64(node->size);
	const bool whole_file = length >= size;
	if (whole_file)
		length = size;
	if (length < (1ull << bits))
		length = 1ull << bits;
	u64 block = start >> bits;
	const u64 last_block = (start + length - 1) >> bits;
	u64 logical = 0, physical = 0, pending = 0;	// the extent not yet reported
	bool past_end = false;
	int ret = 0;
	for (;;) {
		buffer_head map;
		memset(&map, 0, sizeof map);
		const u64 left = block <= last_block ? (last_block + 1 - block) << bits : 1ull << bits;
		map.size = left > 0x7fffffffull ? 0x7fffffffu & ~((1u << bits) - 1) : u32(left);
		ret = get_block(node, block, &map, 0);
		if (ret)
			break;
		if (!buffer_mapped(&map)) {
			// A hole: the extent before it is complete.
			block++;
			if (!past_end && (block << bits) >= size)
				past_end = true;
			if (past_end && pending) {
				ret = fiemap_fill_next_extent(req, logical, physical, pending,
							      FIEMAP_EXTENT_MERGED | FIEMAP_EXTENT_LAST);
			} else if (pending) {
				ret = fiemap_fill_next_extent(req, logical, physical, pending,
							      FIEMAP_EXTENT_MERGED);
				pending = 0;
			}
			if (block > last_block || past_end || ret)
				break;
		} else {
			if (block > last_block && !whole_file) {
				ret = fiemap_fill_next_extent(req, logical, physical, pending,
							      FIEMAP_EXTENT_MERGED);
				break;
			}
			if (pending) {
				ret = fiemap_fill_next_extent(req, logical, physical, pending,
							      FIEMAP_EXTENT_MERGED);
				if (ret)
					break;
			}
			logical = block << bits;
			physical = map.blocknr << bits;
			pending = map.size;
			block += pending >> bits;
			if (!past_end && logical + pending >= size)
				past_end = true;
		}
		(void)_cond_resched();
	}
	return ret == 1 ? 0 : ret;
}

int
generic_block_fiemap(inode *node, fiemap_request *req, u64 start, u64 length,
		     int (*get_block)(inode *, u64, buffer_head *, int))
{
	mutex_lock(&node->i_mutex);
	const int ret = __generic_block_fiemap(node, req, start, length, get_block);
	mutex_unlock(&node->i_mutex);
	return ret;
}

} // namespace kernel
