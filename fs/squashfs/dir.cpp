// Listing directories. A listing is a run of headers, each followed by up to 256 entries
// sorted by name; the listing position of an entry is its byte position in the listing plus
// 3, since positions 0 to 2 stand for "." and "..". A damaged listing ends in an error with a
// message where the damage starts: readers get the entries before it, then the error, never
// a listing that only looks short.
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/libfs.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>

#include "squashfs.h"
#include "dir_index.h"

namespace kernel {

namespace {

constexpr unsigned squashfs_filetype_table[] = {0, 4, 8, 10, 6, 2, 1, 12};
constexpr u16 SQUASHFS_MAX_DIR_TYPE = 7;

bool
emit(dir_context *ctx, const char *name, int len, u64 ino, unsigned type)
{
	return ctx->actor(ctx, name, len, ctx->pos, ino, type) == 0;
}

// "." and ".." at positions 0 and 1, moving the position to 3: false when the reader
// wants no more.
bool
dot_entries_emit(inode *dir, dir_context *ctx)
{
	while (ctx->pos < 3) {
		bool dot = ctx->pos == 0;
		int size = dot ? 1 : 2;
		u64 ino = dot ? dir->ino : u32(squashfs_i(dir)->parent);
		if (!emit(ctx, dot ? "." : "..", size, ino, DT_DIR))
			return false;
		ctx->pos += size;
	}
	return true;
}

} // namespace

int
squashfs_dir_iterate(file *f, dir_context *ctx)
{
	inode *dir = f->inode;
	superblock *sb = dir->sb;
	squashfs_sb_info *msblk = squashfs_sb(sb);
	squashfs_inode_ext *ext = squashfs_i(dir);
	u64 block = ext->start + msblk->directory_table;
	int offset = ext->offset;

	auto *dire = static_cast<squashfs_dir_entry *>(kmalloc(SQUASHFS_DIR_ENTRY_BUFFER, GFP_KERNEL));
	if (!dire) {
		printk(KERN_ERR "SQUASHFS error: Failed to allocate squashfs_dir_entry\n");
		return -ENOMEM;
	}
	char *name = reinterpret_cast<char *>(dire + 1);
	int err = 0;
	if (!dot_entries_emit(dir, ctx))
		goto finish;

	{
		s64 length = squashfs_dir_index_by_position(sb, dir, &block, &offset, ctx->pos);
		while (length < dir->size) {
			squashfs_dir_run_header dirh;
			if ((err = squashfs_meta_read(sb, &dirh, &block, &offset, sizeof(dirh))) < 0)
				goto failed_read;
			length += sizeof(dirh);
			err = -EIO;
			if (dirh.count >= SQUASHFS_DIR_COUNT)
				goto failed_read;
			for (u32 n = 0; n <= dirh.count; n++) {
				if ((err = squashfs_meta_read(sb, dire, &block, &offset, sizeof(*dire))) < 0)
					goto failed_read;
				int size = dire->size + 1;
				err = -EIO;
				if (size > SQUASHFS_NAME_LEN)
					goto failed_read;
				if ((err = squashfs_meta_read(sb, name, &block, &offset, size)) < 0)
					goto failed_read;
				length += sizeof(*dire) + size;
				if (ctx->pos >= length)
					continue;
				name[size] = '\0';
				if (dire->type > SQUASHFS_MAX_DIR_TYPE) {
					printk(KERN_ERR "SQUASHFS error: directory entry \"%s\" has unknown type %u\n",
					       name, unsigned(dire->type));
					err = -EIO;
					goto failed_read;
				}
				u32 ino = dirh.inode_number + u32(s32(dire->inode_number));
				if (!emit(ctx, name, size, ino, squashfs_filetype_table[dire->type]))
					goto finish;
				ctx->pos = length;
			}
		}
	}
finish:
	kfree(dire);
	return 0;

failed_read:
	printk(KERN_ERR "SQUASHFS error: Unable to read directory block [%llx:%x]\n",
	       (unsigned long long)block, unsigned(offset));
	kfree(dire);
	return err;
}

const file_operations squashfs_dir_ops = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.iterate = squashfs_dir_iterate,
};

} // namespace kernel
