// The directory index of extended directories. Each entry names the first entry of one run
// of the listing, the run header's listing position and its metadata block; entries are in
// listing order, so the last one not beyond the target is where reading starts. Listing
// positions continue across metadata blocks of 8192 decoded bytes, which is what makes the
// offset arithmetic below work.
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "squashfs.h"
#include "dir_index.h"

namespace kernel {

namespace {

struct index_cursor {
	u64 block;
	int offset;
	int count;
};

index_cursor
dir_index_cursor(inode *dir)
{
	squashfs_inode_ext *ext = squashfs_i(dir);
	return {ext->dir_idx_start, ext->dir_idx_offset, ext->dir_idx_cnt};
}

// Reads the next index entry and its name into name (terminated; null skips it): false at a
// read error or an oversized name.
bool
dir_index_next(superblock *sb, index_cursor *cur, squashfs_dir_index *entry, char *name)
{
	if (squashfs_meta_read(sb, entry, &cur->block, &cur->offset, sizeof(*entry)) < 0)
		return false;
	if (entry->size >= u32(SQUASHFS_NAME_LEN))
		return false;
	u32 size = entry->size + 1;
	if (squashfs_meta_read(sb, name, &cur->block, &cur->offset, int(size)) < 0)
		return false;
	if (name)
		name[size] = '\0';
	return true;
}

} // namespace

int
squashfs_dir_index_by_position(superblock *sb, inode *dir, u64 *block, int *offset, s64 pos)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	index_cursor cur = dir_index_cursor(dir);
	u32 length = 0;
	pos -= 3;
	if (pos <= 0)
		return 3;
	for (int i = 0; i < cur.count; i++) {
		squashfs_dir_index entry;
		if (!dir_index_next(sb, &cur, &entry, nullptr) || s64(entry.index) > pos)
			break;
		length = entry.index;
		*block = entry.start_block + msblk->directory_table;
	}
	*offset = int((length + u32(*offset)) % SQUASHFS_METADATA_SIZE);
	return int(length) + 3;
}

int
squashfs_dir_index_by_name(superblock *sb, inode *dir, u64 *block, int *offset, const char *name,
			   int len)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	index_cursor cur = dir_index_cursor(dir);
	u32 length = 0;
	auto *entry = static_cast<squashfs_dir_index *>(
		kmalloc(sizeof(squashfs_dir_index) + SQUASHFS_NAME_LEN * 2 + 2, GFP_KERNEL));
	if (!entry) {
		printk(KERN_ERR "SQUASHFS error: Failed to allocate squashfs_dir_index\n");
		return 3;
	}
	char *entry_name = reinterpret_cast<char *>(entry + 1);
	char *sought = entry_name + SQUASHFS_NAME_LEN + 1;
	memcpy(sought, name, size_t(len));
	sought[len] = '\0';
	for (int i = 0; i < cur.count; i++) {
		if (!dir_index_next(sb, &cur, entry, entry_name))
			break;
		if (strcmp(entry_name, sought) > 0)
			break;
		length = entry->index;
		*block = entry->start_block + msblk->directory_table;
	}
	*offset = int((length + u32(*offset)) % SQUASHFS_METADATA_SIZE);
	kfree(entry);
	return int(length) + 3;
}

} // namespace kernel
