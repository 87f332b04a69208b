// Finding a file's data block: the block list after the inode holds one length word per
// block, and block k starts at the file's start plus the stored lengths of blocks 0 to k-1.
// Long lists are sped up by the mount's meta_index slots, each remembering, for one file,
// the list and data positions at every index step (2048 × skip words) it has passed.
//
// meta_index_mutex guards the slots' owners, offsets and locked flags; a locked slot
// belongs to one reader, which grows it without the mutex.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>

#include "squashfs.h"

namespace kernel {

namespace {

// The unlocked slot of this file with the largest offset in [offset, index], locked; null
// when there is none (or the slots do not exist yet).
meta_index *
meta_index_find(inode *node, u32 offset, u32 index)
{
	squashfs_sb_info *msblk = squashfs_sb(node->sb);
	meta_index *meta = nullptr;
	mutex_lock(&msblk->meta_index_mutex);
	if (msblk->meta_index) {
		for (int i = 0; i < SQUASHFS_META_SLOTS; i++) {
			meta_index *slot = &msblk->meta_index[i];
			// A slot without entries belongs to nobody, whatever number it still carries.
			if (slot->inode_number == node->ino && slot->entries && slot->offset >= offset &&
			    slot->offset <= index && !slot->locked) {
				meta = slot;
				offset = slot->offset;
			}
		}
		if (meta)
			meta->locked = 1;
	}
	mutex_unlock(&msblk->meta_index_mutex);
	return meta;
}

// A fresh slot for this file starting at step offset, locked; null when the slots cannot be
// made or all are locked.
meta_index *
meta_index_take(inode *node, u32 offset, u16 skip)
{
	squashfs_sb_info *msblk = squashfs_sb(node->sb);
	meta_index *meta = nullptr;
	mutex_guard guard(&msblk->meta_index_mutex);
	if (!msblk->meta_index) {
		msblk->meta_index = static_cast<meta_index *>(
			kzalloc(SQUASHFS_META_SLOTS * sizeof(meta_index), GFP_KERNEL));
		if (!msblk->meta_index) {
			printk(KERN_ERR "SQUASHFS error: Failed to allocate meta_index\n");
			return nullptr;
		}
		msblk->next_meta_index = 0;
	}
	int i = SQUASHFS_META_SLOTS;
	for (; i && msblk->meta_index[msblk->next_meta_index].locked; i--)
		msblk->next_meta_index = (msblk->next_meta_index + 1) % SQUASHFS_META_SLOTS;
	if (i) {
		meta = &msblk->meta_index[msblk->next_meta_index];
		msblk->next_meta_index = (msblk->next_meta_index + 1) % SQUASHFS_META_SLOTS;
		meta->inode_number = node->ino;
		meta->offset = offset;
		meta->skip = skip;
		meta->entries = 0;
		meta->locked = 1;
	}
	return meta;
}

void
meta_index_release(inode *node, meta_index *meta)
{
	squashfs_sb_info *msblk = squashfs_sb(node->sb);
	mutex_lock(&msblk->meta_index_mutex);
	meta->locked = 0;
	mutex_unlock(&msblk->meta_index_mutex);
}

// The sum of n block-list words' stored lengths from (*start_block, *offset), advancing
// the position, or a negative error.
s64
read_indexes(superblock *sb, int n, u64 *start_block, int *offset)
{
	auto *blist = static_cast<u32 *>(kmalloc(SQUASHFS_PAGE_SIZE, GFP_KERNEL));
	if (!blist) {
		printk(KERN_ERR "SQUASHFS error: read_indexes: Failed to allocate block_list\n");
		return -ENOMEM;
	}
	s64 block = 0;
	while (n) {
		int blocks = squashfs_min(n, int(SQUASHFS_PAGE_SIZE >> 2));
		int err = squashfs_meta_read(sb, blist, start_block, offset, blocks << 2);
		if (err < 0) {
			printk(KERN_ERR "SQUASHFS error: read_indexes: reading block [%llx:%x]\n",
			       (unsigned long long)*start_block, unsigned(*offset));
			kfree(blist);
			return err;
		}
		for (int i = 0; i < blocks; i++)
			block += s32(squashfs_block_size_of(blist[i]));
		n -= blocks;
	}
	kfree(blist);
	return block;
}

// Files of more than 128 × 2048 blocks take longer steps (up to 7 × 2048 blocks), so that
// the 127 entries of one slot still span them.
u16
calculate_skip(s64 blocks)
{
	s64 skip = blocks / ((SQUASHFS_META_ENTRIES + 1) * SQUASHFS_META_INDEXES);
	return u16(skip + 1 < SQUASHFS_META_SLOTS - 1 ? skip + 1 : SQUASHFS_META_SLOTS - 1);
}

struct list_position {
	u64 index_block;
	int index_offset;
	u64 data_block;
};

// Moves pos as far towards block `index` as the slots allow, growing them on the way: the
// block number reached (a multiple of the step), or a negative error.
int
meta_index_fill(inode *node, int index, list_position *pos)
{
	squashfs_sb_info *msblk = squashfs_sb(node->sb);
	squashfs_inode_ext *ext = squashfs_i(node);
	const u16 skip = calculate_skip(node->size >> msblk->block_log);
	const int step_blocks = SQUASHFS_META_INDEXES * skip;
	u32 offset = 0;
	pos->index_block = ext->block_list_start;
	pos->index_offset = ext->offset;
	pos->data_block = ext->start;

	const u32 target = u32(index / step_blocks);
	while (offset < target) {
		meta_index *meta = meta_index_find(node, offset + 1, target);
		if (!meta) {
			meta = meta_index_take(node, offset + 1, skip);
			if (!meta)
				break;
		} else {
			u32 last = meta->offset + meta->entries - 1;
			offset = target < last ? target : last;
			const meta_entry *entry = &meta->meta_entry[offset - meta->offset];
			pos->index_block = entry->index_block + msblk->inode_table;
			pos->index_offset = entry->offset;
			pos->data_block = entry->data_block;
		}
		for (u32 i = meta->offset + meta->entries;
		     i <= target && i < meta->offset + SQUASHFS_META_ENTRIES; i++) {
			s64 res = read_indexes(node->sb, step_blocks, &pos->index_block, &pos->index_offset);
			if (res < 0) {
				if (meta->entries == 0)
					meta->inode_number = 0;
				meta_index_release(node, meta);
				return int(res);
			}
			pos->data_block += u64(res);
			meta_entry *entry = &meta->meta_entry[i - meta->offset];
			entry->index_block = u32(pos->index_block - msblk->inode_table);
			entry->offset = u16(pos->index_offset);
			entry->data_block = pos->data_block;
			meta->entries++;
			offset++;
		}
		meta_index_release(node, meta);
	}
	return int(offset) * step_blocks;
}

} // namespace

int
squashfs_block_locate(inode *node, int index, u64 *block)
{
	list_position pos;
	int res = meta_index_fill(node, index, &pos);
	if (res < 0)
		return res;
	if (res < index) {
		s64 blks = read_indexes(node->sb, index - res, &pos.index_block, &pos.index_offset);
		if (blks < 0)
			return int(blks);
		pos.data_block += u64(blks);
	}
	*block = pos.data_block;
	u32 word;
	res = squashfs_meta_read(node->sb, &word, &pos.index_block, &pos.index_offset, sizeof(word));
	if (res < 0)
		return res;
	return int(word);
}

} // namespace kernel
