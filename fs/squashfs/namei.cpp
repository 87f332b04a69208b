// Looking names up in a directory: the directory index gives the run where the name would
// be, and the sorted listing lets the scan stop at the first entry whose first byte is
// larger than the name's. An absent name gives a negative dentry.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "squashfs.h"
#include "dir_index.h"

namespace kernel {

namespace {

// Attaches the inode found (null: none) to the lookup's dentry. Directories cannot be hard
// linked here, so a found inode never needs an existing alias moved.
dentry *
lookup_result(inode *found, dentry *d)
{
	if (IS_ERR(found))
		return reinterpret_cast<dentry *>(found);
	d_add(d, found);
	return nullptr;
}

} // namespace

dentry *
squashfs_dir_lookup(inode *dir, dentry *d, unsigned)
{
	const char *name = d->d_name.name;
	const int len = int(d->d_name.len);
	superblock *sb = dir->sb;
	squashfs_sb_info *msblk = squashfs_sb(sb);
	squashfs_inode_ext *ext = squashfs_i(dir);
	u64 block = ext->start + msblk->directory_table;
	int offset = ext->offset;
	inode *found = nullptr;
	int err = -EIO;

	auto *dire = static_cast<squashfs_dir_entry *>(kmalloc(SQUASHFS_DIR_ENTRY_BUFFER, GFP_KERNEL));
	if (!dire) {
		printk(KERN_ERR "SQUASHFS error: Failed to allocate squashfs_dir_entry\n");
		return ERR_PTR<dentry>(-ENOMEM);
	}
	char *entry_name = reinterpret_cast<char *>(dire + 1);
	if (len > SQUASHFS_NAME_LEN) {
		kfree(dire);
		return ERR_PTR<dentry>(-ENAMETOOLONG);
	}

	s64 length = squashfs_dir_index_by_name(sb, dir, &block, &offset, name, len);
	while (length < dir->size) {
		squashfs_dir_run_header dirh;
		if ((err = squashfs_meta_read(sb, &dirh, &block, &offset, sizeof(dirh))) < 0)
			goto failed;
		length += sizeof(dirh);
		err = -EIO;
		if (dirh.count >= SQUASHFS_DIR_COUNT)
			goto failed;
		for (u32 n = 0; n <= dirh.count; n++) {
			if ((err = squashfs_meta_read(sb, dire, &block, &offset, sizeof(*dire))) < 0)
				goto failed;
			int size = dire->size + 1;
			err = -EIO;
			if (size > SQUASHFS_NAME_LEN)
				goto failed;
			if ((err = squashfs_meta_read(sb, entry_name, &block, &offset, size)) < 0)
				goto failed;
			length += sizeof(*dire) + size;
			if (u8(name[0]) < u8(entry_name[0]))
				goto done;
			if (len == size && !memcmp(name, entry_name, size_t(len))) {
				squashfs_inode_ref ref = (u64(dirh.start_block) << 16) + dire->offset;
				u32 ino = dirh.inode_number + u32(s32(dire->inode_number));
				found = squashfs_iget(sb, ref, ino);
				goto done;
			}
		}
	}
done:
	kfree(dire);
	return lookup_result(found, d);

failed:
	printk(KERN_ERR "SQUASHFS error: Unable to read directory block [%llx:%x]\n",
	       (unsigned long long)(ext->start + msblk->directory_table), unsigned(ext->offset));
	kfree(dire);
	return ERR_PTR<dentry>(err);
}

const inode_operations squashfs_dir_inode_ops = {
	.lookup = squashfs_dir_lookup,
};

} // namespace kernel
