// Inodes: reading an inode of any of the fourteen types from the inode table by its
// reference and filling the VFS inode, with user and group ids resolved through the id
// table. Extended attributes are not kept: their ids are read past, never looked up.
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/fs/page_symlink.h>
#include <kernel/printk/printk.h>

#include "squashfs.h"

namespace kernel {

namespace {

// Fills a VFS inode from its record in the inode table, reading the same position twice. The first
// read takes the common header, whose type tells how large the whole record is; the second reads
// that record, header included, into the same union. The header's values are applied first,
// because the type-specific step adds the file type to the mode and replaces the zero size where
// the type has one. Lookups by number enter through squashfs_iget, which publishes a new inode
// only once both steps have succeeded.
union squashfs_inode_record {
	squashfs_inode_header base;
	squashfs_dir_inode dir;
	squashfs_ldir_inode ldir;
	squashfs_reg_inode reg;
	squashfs_lreg_inode lreg;
	squashfs_symlink_inode symlink;
	squashfs_dev_inode dev;
	squashfs_ldev_inode ldev;
	squashfs_ipc_inode ipc;
	squashfs_lipc_inode lipc;
};

// The device case reads nlink and rdev through rec->dev for the extended form too, which works
// only while both layouts agree on these offsets.
static_assert(offsetof(squashfs_ldev_inode, nlink) == offsetof(squashfs_dev_inode, nlink) &&
	      offsetof(squashfs_ldev_inode, rdev) == offsetof(squashfs_dev_inode, rdev));
static_assert(offsetof(squashfs_lipc_inode, nlink) == offsetof(squashfs_ipc_inode, nlink));

// A stored device number: major in bits 8-19, minor in bits 0-7 and 20-31.
u32
stored_device_decode(u32 d)
{
	// For example 0x100803: bits 8-19 give major 8; the low byte 3 and bit 20, shifted down to bit
	// 8, give minor 0x103, that is 259.
	u32 major = (d & 0xfff00) >> 8;
	u32 minor = (d & 0xff) | ((d >> 12) & 0xfff00);
	return MKDEV(major, minor);
}

// What the header alone gives: owner, number, times and permissions.
int
inode_header_apply(superblock *sb, inode *node, const squashfs_inode_header *header)
{
	// Both ids are resolved into locals first, so a failed lookup leaves the inode's owner
	// untouched.
	u32 uid, gid;
	int err = squashfs_id_get(sb, header->uid, &uid);
	if (err)
		return err;
	err = squashfs_id_get(sb, header->guid, &gid);
	if (err)
		return err;
	node->uid = uid;
	node->gid = gid;
	node->ino = header->inode_number;
	// The stored seconds are taken as signed: 0xffffffff means one second before 1970. The record
	// has one time, so access and change times copy it.
	node->mtime.tv_sec = s32(header->mtime);
	node->atime.tv_sec = node->mtime.tv_sec;
	node->ctime.tv_sec = node->mtime.tv_sec;
	node->mtime.tv_nsec = node->atime.tv_nsec = node->ctime.tv_nsec = 0;
	// Assigned, not OR-ed; the type bits (S_IFDIR, S_IFREG and so on) are added later and would be
	// lost if this ran after them.
	node->i_mode = header->mode;
	node->size = 0;
	squashfs_i(node)->xattr_count = 0;
	return 0;
}

void
directory_setup(inode *node, u32 nlink, s64 size, u64 start, int offset, u32 parent)
{
	squashfs_inode_ext *ext = squashfs_i(node);
	set_nlink(node, nlink);
	node->size = size;
	node->iops = &squashfs_dir_inode_ops;
	node->fops = &squashfs_dir_ops;
	node->i_mode |= S_IFDIR;
	// Relative to the directory table; squashfs_dir_lookup adds the table's position.
	ext->start = start;
	ext->offset = offset;
	// Zero stands for a directory without an index. The extended form sets its own count after
	// this call, so the order matters.
	ext->dir_idx_cnt = 0;
	ext->parent = int(parent);
}

// The fragment fields of a file; an error of the fragment lookup ends the inode read.
int
file_fragment_setup(superblock *sb, inode *node, u32 fragment, u32 frag_offset)
{
	squashfs_inode_ext *ext = squashfs_i(node);
	if (fragment == SQUASHFS_INVALID_FRAG) {
		// This marker makes squashfs_file_readpage take a short last block from the block list
		// instead of a fragment.
		ext->fragment_block = SQUASHFS_INVALID_BLK;
		ext->fragment_size = 0;
		ext->fragment_offset = 0;
		return 0;
	}
	u64 frag_block;
	int frag_size = squashfs_fragment_locate(sb, fragment, &frag_block);
	if (frag_size < 0)
		return frag_size;
	ext->fragment_block = frag_block;
	ext->fragment_size = frag_size;
	ext->fragment_offset = int(frag_offset);
	return 0;
}

void
file_setup(inode *node, s64 size, u64 blocks, u64 start, u64 list_block, int list_offset)
{
	squashfs_inode_ext *ext = squashfs_i(node);
	node->size = size;
	node->blocks = blocks;
	node->i_mode |= S_IFREG;
	node->fops = &squashfs_file_ops;
	node->mapping->a_ops = &squashfs_aops;
	ext->start = start;
	// The block list begins right behind the inode record, so the caller passes the stream
	// position left by its read.
	ext->block_list_start = list_block;
	ext->offset = list_offset;
}

int
inode_body_load(superblock *sb, inode *node, squashfs_inode_record *rec, u64 block, int offset)
{
	squashfs_inode_ext *ext = squashfs_i(node);
	int err;
	// Advances this function's own copies of block and offset, which then point just past the
	// record.
	auto read = [&](size_t bytes) { return squashfs_meta_read(sb, rec, &block, &offset, int(bytes)); };
	const int type = rec->base.inode_type;
	switch (type) {
	case SQUASHFS_DIR_TYPE:
		if ((err = read(sizeof(rec->dir))) < 0)
			return err;
		directory_setup(node, rec->dir.nlink, rec->dir.file_size, rec->dir.start_block,
				rec->dir.offset, rec->dir.parent_inode);
		return 0;
	case SQUASHFS_LDIR_TYPE:
		if ((err = read(sizeof(rec->ldir))) < 0)
			return err;
		directory_setup(node, rec->ldir.nlink, rec->ldir.file_size, rec->ldir.start_block,
				rec->ldir.offset, rec->ldir.parent_inode);
		// The directory index follows the record, where the read stopped.
		ext->dir_idx_start = block;
		ext->dir_idx_offset = offset;
		ext->dir_idx_cnt = rec->ldir.i_count;
		return 0;
	case SQUASHFS_REG_TYPE:
		if ((err = read(sizeof(rec->reg))) < 0)
			return err;
		if ((err = file_fragment_setup(sb, node, rec->reg.fragment, rec->reg.offset)) < 0)
			return err;
		set_nlink(node, 1);
		// Counts 512-byte units, rounded up: 1000 bytes give (1000 + 511) >> 9 = 2. Widening first
		// keeps a size near 4 GiB from wrapping.
		file_setup(node, rec->reg.file_size, (u64(rec->reg.file_size) + 511) >> 9,
			   rec->reg.start_block, block, offset);
		return 0;
	case SQUASHFS_LREG_TYPE:
		if ((err = read(sizeof(rec->lreg))) < 0)
			return err;
		if ((err = file_fragment_setup(sb, node, rec->lreg.fragment, rec->lreg.offset)) < 0)
			return err;
		// The page cache indexes at most 2^43 bytes; a larger size is damage.
		if (rec->lreg.file_size > 0x7ffffffffffull)
			return -EINVAL;
		set_nlink(node, rec->lreg.nlink);
		file_setup(node, s64(rec->lreg.file_size), (rec->lreg.file_size - rec->lreg.sparse + 511) >> 9,
			   rec->lreg.start_block, block, offset);
		return 0;
	case SQUASHFS_SYMLINK_TYPE:
	case SQUASHFS_LSYMLINK_TYPE:
		if ((err = read(sizeof(rec->symlink))) < 0)
			return err;
		// A target is a path: below 4096 bytes, so that it ends in its page.
		if (rec->symlink.symlink_size >= SQUASHFS_PAGE_SIZE) {
			printk(KERN_ERR "SQUASHFS error: symlink %u has an impossible target size %u\n",
			       rec->base.inode_number, rec->symlink.symlink_size);
			return -EIO;
		}
		set_nlink(node, rec->symlink.nlink);
		node->size = rec->symlink.symlink_size;
		node->iops = &page_symlink_inode_operations;
		node->mapping->a_ops = &squashfs_symlink_aops;
		node->i_mode |= S_IFLNK;
		// Saved before the extended form's reads below move block and offset on: the target text
		// starts here.
		ext->start = block;
		ext->offset = offset;
		if (type == SQUASHFS_LSYMLINK_TYPE) {
			u32 xattr;
			// A null buffer skips the target text to reach the xattr id behind it. The id is
			// dropped, but a failed read still fails the inode.
			if ((err = squashfs_meta_read(sb, nullptr, &block, &offset, int(node->size))) < 0)
				return err;
			if ((err = squashfs_meta_read(sb, &xattr, &block, &offset, sizeof(xattr))) < 0)
				return err;
		}
		return 0;
	case SQUASHFS_BLKDEV_TYPE:
	case SQUASHFS_CHRDEV_TYPE:
	case SQUASHFS_LBLKDEV_TYPE:
	case SQUASHFS_LCHRDEV_TYPE:
		// The extended form only adds an xattr id after the same fields.
		if ((err = read(type >= SQUASHFS_LBLKDEV_TYPE ? sizeof(rec->ldev) : sizeof(rec->dev))) < 0)
			return err;
		node->i_mode |= type == SQUASHFS_CHRDEV_TYPE || type == SQUASHFS_LCHRDEV_TYPE ? S_IFCHR
											 : S_IFBLK;
		set_nlink(node, rec->dev.nlink);
		// The mode must already hold the type bits, since init_special_inode picks the file
		// operations by them.
		init_special_inode(node, node->i_mode, stored_device_decode(rec->dev.rdev));
		return 0;
	case SQUASHFS_FIFO_TYPE:
	case SQUASHFS_SOCKET_TYPE:
	case SQUASHFS_LFIFO_TYPE:
	case SQUASHFS_LSOCKET_TYPE:
		if ((err = read(type >= SQUASHFS_LFIFO_TYPE ? sizeof(rec->lipc) : sizeof(rec->ipc))) < 0)
			return err;
		node->i_mode |= type == SQUASHFS_FIFO_TYPE || type == SQUASHFS_LFIFO_TYPE ? S_IFIFO
										       : S_IFSOCK;
		set_nlink(node, rec->ipc.nlink);
		init_special_inode(node, node->i_mode, 0);
		return 0;
	default:
		return -EINVAL;		// refused by the caller already
	}
}

} // namespace

int
squashfs_inode_load(inode *node, squashfs_inode_ref ino)
{
	superblock *sb = node->sb;
	squashfs_sb_info *msblk = squashfs_sb(sb);
	// A reference holds the metadata block's position above bit 16 and the offset within the
	// decoded block below: 0x12340056 means block 0x1234 from the table start, offset 0x56.
	const u64 start = squashfs_ref_block(ino) + msblk->inode_table;
	const int start_offset = int(squashfs_ref_offset(ino));
	// Working copies for the header read, which advances them; the body read needs the untouched
	// start to read the record from its beginning.
	u64 block = start;
	int offset = start_offset;
	squashfs_inode_record rec;

	int err = squashfs_meta_read(sb, &rec.base, &block, &offset, sizeof(rec.base));
	// squashfs_meta_read gives a byte count on success, so success is tested as >= 0 here, not as
	// zero.
	if (err >= 0)
		err = inode_header_apply(sb, node, &rec.base);
	if (err >= 0 && (rec.base.inode_type < SQUASHFS_DIR_TYPE || rec.base.inode_type > SQUASHFS_LSOCKET_TYPE)) {
		printk(KERN_ERR "SQUASHFS error: Unknown inode type %d in squashfs_iget!\n",
		       rec.base.inode_type);
		return -EINVAL;
	}
	if (err >= 0)
		err = inode_body_load(sb, node, &rec, start, start_offset);
	if (err < 0) {
		printk(KERN_ERR "SQUASHFS error: Unable to read inode 0x%llx\n", (unsigned long long)ino);
		return err;
	}
	return 0;
}

inode *
squashfs_iget(superblock *sb, squashfs_inode_ref ino_ref, u32 ino_number)
{
	inode *node = iget_locked(sb, ino_number);
	if (!node)
		return ERR_PTR<inode>(-ENOMEM);
	// An inode already in the cache is returned as it is, with the reference taken by iget_locked;
	// ino_ref is not read.
	if (!(node->state & inode_state::new_))
		return node;
	int err = squashfs_inode_load(node, ino_ref);
	if (err) {
		// Marks the inode bad, wakes tasks waiting for it and drops the reference, so nothing more
		// is released here.
		iget_failed(node);
		return ERR_PTR<inode>(err);
	}
	// Must come after the load: other tasks asking for this number sleep until the unlock and then
	// use the fields without further checks.
	unlock_new_inode(node);
	return node;
}

} // namespace kernel
