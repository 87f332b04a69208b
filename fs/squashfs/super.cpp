// The "squashfs" file-system type and its superblocks: checking the super block of a 4.0
// image, creating the caches and the decoder, loading the id, export and fragment indexes,
// reading the root inode; statfs, remount (always read-only) and release. Every check
// failure names its reason in one line, unwinds what was built and fails the mount with its
// error: a damaged root image must say why the root mount gives up.
#include <kernel/block/block_device.h>
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs_stats.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/sync.h>
#include <lib/compiler.h>

#include "squashfs.h"

namespace kernel {

namespace {

// Mounting runs through squashfs_sb_fill, which hangs a zeroed squashfs_sb_info on sb->fs_info and
// then calls super_block_check, decoding_setup, tables_load and root_make in that order, the later
// ones using what the earlier ones stored. After a failure the remaining steps are skipped and
// whatever was built goes to sb_info_release, which squashfs_sb_release also uses at unmount.
// Inodes are embedded in squashfs_inode_ext objects from the slab cache declared here, which all
// mounts share and which exists before the type is registered. They return to it only after an RCU
// grace period.
kmem_cache *squashfs_inode_cachep;

constexpr s64 SQUASHFS_MAX_FILE_SIZE = (s64(1) << 43) - 1;
constexpr u32 SQUASHFS_DEVBLK_SIZE = 1024;
constexpr int SQUASHFS_METADATA_SLOTS = 8;
constexpr int SQUASHFS_FRAGMENT_SLOTS = 3;

// Also runs on a half-built msblk: squashfs_sb_fill gets it from kzalloc, so whatever a failed
// mount did not reach is still null here. The struct itself goes last because the lines above read
// their pointers from it.
void
sb_info_release(squashfs_sb_info *msblk)
{
	squashfs_cache_destroy(msblk->block_cache);
	squashfs_cache_destroy(msblk->fragment_cache);
	squashfs_cache_destroy(msblk->read_page);
	squashfs_stream_destroy(msblk);
	kfree(msblk->id_table);
	kfree(msblk->fragment_index);
	kfree(msblk->meta_index);
	kfree(msblk->inode_lookup_table);
	kfree(msblk->xattr_id_table);
	kfree(msblk);
}

// Magic, version, compressor, sizes and the root reference: 0 or -EINVAL.
int
super_block_check(superblock *sb, const squashfs_super_block *sblk, int silent)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	sb->magic = sblk->magic;
	if (sblk->magic != SQUASHFS_MAGIC) {
		// A silent mount mutes only this message; once the magic matches, later failures are
		// printed regardless.
		if (!silent)
			printk(KERN_ERR "squashfs: SQUASHFS error: Can't find a SQUASHFS superblock on %s\n",
			       sb->id);
		return -EINVAL;
	}
	if (sblk->version_major < SQUASHFS_MAJOR) {
		printk(KERN_ERR "squashfs: SQUASHFS error: Major/Minor mismatch, older Squashfs %d.%d filesystems are unsupported\n",
		       sblk->version_major, sblk->version_minor);
		return -EINVAL;
	}
	if (sblk->version_major > SQUASHFS_MAJOR || sblk->version_minor > SQUASHFS_MINOR) {
		printk(KERN_ERR "squashfs: SQUASHFS error: Major/Minor mismatch, trying to mount newer %d.%d filesystem\n",
		       sblk->version_major, sblk->version_minor);
		printk(KERN_ERR "squashfs: SQUASHFS error: Please update your kernel\n");
		return -EINVAL;
	}
	msblk->decompressor = squashfs_decompressor_find(sblk->compression);
	if (!msblk->decompressor->supported) {
		printk(KERN_ERR "squashfs: SQUASHFS error: Filesystem uses \"%s\" compression. This is not supported\n",
		       msblk->decompressor->name);
		return -EINVAL;
	}
	// Replaces the provisional limit set in squashfs_sb_fill, so it is compared with the device
	// size before any index table is loaded.
	msblk->bytes_used = sblk->bytes_used;
	const s64 device_size = bdev_size(static_cast<bdev *>(sb->bdev));
	if (msblk->bytes_used < 0 || msblk->bytes_used > device_size) {
		printk(KERN_ERR "squashfs: SQUASHFS error: bytes used %lld do not fit the device's %lld bytes\n",
		       (long long)msblk->bytes_used, (long long)device_size);
		return -EINVAL;
	}
	msblk->block_size = sblk->block_size;
	if (msblk->block_size > SQUASHFS_FILE_MAX_SIZE) {
		printk(KERN_ERR "squashfs: SQUASHFS error: block size %u is above the largest, %u\n",
		       msblk->block_size, SQUASHFS_FILE_MAX_SIZE);
		return -EINVAL;
	}
	if (msblk->block_size < SQUASHFS_PAGE_SIZE) {
		printk(KERN_ERR "squashfs: SQUASHFS error: Page size > filesystem block size (%d).  This is currently not supported!\n",
		       int(msblk->block_size));
		return -EINVAL;
	}
	msblk->block_log = sblk->block_log;
	// The log is bounded first, which keeps the shift in range. A size of 131072 needs a log of
	// 17; with 16 it fails, and so does any size that is not a power of two.
	if (msblk->block_log > SQUASHFS_FILE_MAX_LOG || msblk->block_size != (1u << msblk->block_log)) {
		printk(KERN_ERR "squashfs: SQUASHFS error: block size %u does not match block log %u\n",
		       msblk->block_size, unsigned(msblk->block_log));
		return -EINVAL;
	}
	if (squashfs_ref_offset(sblk->root_inode) > SQUASHFS_METADATA_SIZE) {
		printk(KERN_ERR "squashfs: SQUASHFS error: root inode reference 0x%llx points past its metadata block\n",
		       (unsigned long long)sblk->root_inode);
		return -EINVAL;
	}
	return 0;
}

// The caches and the decoder: 0 or a negative error.
int
decoding_setup(superblock *sb, const squashfs_super_block *sblk)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	msblk->block_cache = squashfs_cache_create("metadata", SQUASHFS_METADATA_SLOTS,
						   int(SQUASHFS_METADATA_SIZE));
	if (!msblk->block_cache)
		return -ENOMEM;
	msblk->read_page = squashfs_cache_create("data", squashfs_stream_count(), int(msblk->block_size));
	if (!msblk->read_page) {
		printk(KERN_ERR "squashfs: SQUASHFS error: Failed to allocate read_page block\n");
		return -ENOMEM;
	}
	// Kept in a local until it is known to be good; otherwise sb_info_release could find an error
	// pointer in msblk->stream.
	squashfs_decomp_stream *stream = squashfs_stream_setup(sb, sblk->flags);
	if (IS_ERR(stream))
		return int(PTR_ERR(stream));
	msblk->stream = stream;
	return 0;
}

// The index tables, each of which must end before the table after it: 0 or a negative
// error.
int
tables_load(superblock *sb, const squashfs_super_block *sblk)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	// The tables are taken from the end of the image towards its start, with next_table as the
	// upper limit for the next one. An index is stored after the blocks it points to, so its first
	// entry, table[0], tells where that table's data begins and becomes the new limit. If the id
	// index starts at 9000 and its first entry is 8900, the export index has to end by 8900.
	u64 next_table = u64(msblk->bytes_used);
	// Extended attributes do not stop the mount in spite of the error-level messages; the table's
	// position still lowers the limit.
	if (sblk->xattr_id_table_start != SQUASHFS_INVALID_BLK) {
		printk(KERN_ERR "squashfs: SQUASHFS error: Xattrs in filesystem, these will be ignored\n");
		printk(KERN_ERR "squashfs: SQUASHFS error: unable to read xattr id index table\n");
		msblk->xattr_table = sblk->xattr_id_table_start;
		next_table = sblk->xattr_id_table_start;
	}

	msblk->ids = sblk->id_count;
	u64 *table = squashfs_id_table_load(sb, sblk->id_table_start, next_table, sblk->id_count);
	if (IS_ERR(table)) {
		printk(KERN_ERR "squashfs: SQUASHFS error: unable to read id index table\n");
		return int(PTR_ERR(table));
	}
	msblk->id_table = table;
	next_table = table[0];

	// An image may lack this table, and export_ops is then left alone. The loader is given
	// msblk->inodes, which squashfs_sb_fill must have set by now.
	if (sblk->export_table_start != SQUASHFS_INVALID_BLK) {
		table = squashfs_lookup_table_load(sb, sblk->export_table_start, next_table,
						   msblk->inodes);
		if (IS_ERR(table)) {
			printk(KERN_ERR "squashfs: SQUASHFS error: unable to read inode lookup table\n");
			return int(PTR_ERR(table));
		}
		msblk->inode_lookup_table = table;
		sb->export_ops = &squashfs_export_ops;
		next_table = table[0];
	}

	// Without fragments neither the cache nor the index is created, msblk->fragments stays 0 from
	// kzalloc, and the limit remains where the previous table put it.
	if (sblk->fragment_count) {
		msblk->fragment_cache = squashfs_cache_create("fragment", SQUASHFS_FRAGMENT_SLOTS,
							      int(msblk->block_size));
		if (!msblk->fragment_cache)
			return -ENOMEM;
		table = squashfs_fragment_table_load(sb, sblk->fragment_table_start, next_table,
						     sblk->fragment_count);
		if (IS_ERR(table)) {
			printk(KERN_ERR "squashfs: SQUASHFS error: unable to read fragment index table\n");
			return int(PTR_ERR(table));
		}
		msblk->fragment_index = table;
		msblk->fragments = sblk->fragment_count;
		next_table = table[0];
	}

	if (sblk->directory_table_start > next_table) {
		printk(KERN_ERR "squashfs: SQUASHFS error: directory table at %llu passes the table after it at %llu\n",
		       (unsigned long long)sblk->directory_table_start, (unsigned long long)next_table);
		return -EINVAL;
	}
	// Besides the order, this keeps the unsigned subtraction in the next check from wrapping to a
	// huge size.
	if (sblk->inode_table_start >= sblk->directory_table_start) {
		printk(KERN_ERR "squashfs: SQUASHFS error: inode table at %llu does not come before the directory table at %llu\n",
		       (unsigned long long)sblk->inode_table_start,
		       (unsigned long long)sblk->directory_table_start);
		return -EINVAL;
	}
	// The root inode lies in the inode table; a reference beyond it would read the
	// directories as an inode.
	if (squashfs_ref_block(sblk->root_inode) >=
	    sblk->directory_table_start - sblk->inode_table_start) {
		printk(KERN_ERR "squashfs: SQUASHFS error: root inode reference 0x%llx lies outside the inode table\n",
		       (unsigned long long)sblk->root_inode);
		return -EINVAL;
	}
	return 0;
}

// Last step of the mount: once sb->root is set nothing else can fail, so squashfs_sb_fill never
// has a root dentry to undo.
int
root_make(superblock *sb, squashfs_inode_ref root)
{
	inode *node = new_inode(sb);
	if (!node)
		return -ENOMEM;
	int err = squashfs_inode_load(node, root);
	if (err) {
		make_bad_inode(node);
		iput(node);
		return err;
	}
	insert_inode_hash(node);
	sb->root = d_make_root(node);
	// d_make_root takes over the inode reference even when it fails, so no iput belongs here.
	if (!sb->root) {
		printk(KERN_ERR "squashfs: SQUASHFS error: Root inode create failed\n");
		return -ENOMEM;
	}
	return 0;
}

int squashfs_fs_statfs(dentry *d, fs_stats *stats);
int squashfs_sb_remount(superblock *sb, int *flags, char *data);
void squashfs_sb_release(superblock *sb);
inode *squashfs_inode_alloc(superblock *sb);
void squashfs_inode_free(inode *node);

// alloc_inode and destroy_inode have to stay a pair, because both depend on the inode being
// embedded in a squashfs_inode_ext from squashfs_inode_cachep.
const superblock_operations squashfs_super_ops = {
	.alloc_inode = squashfs_inode_alloc,
	.destroy_inode = squashfs_inode_free,
	.put_super = squashfs_sb_release,
	.statfs = squashfs_fs_statfs,
	.remount_fs = squashfs_sb_remount,
};

int
squashfs_sb_fill(superblock *sb, void *, int silent)
{
	auto *msblk = static_cast<squashfs_sb_info *>(kzalloc(sizeof(squashfs_sb_info), GFP_KERNEL));
	if (!msblk) {
		printk(KERN_ERR "squashfs: SQUASHFS error: Failed to allocate squashfs_sb_info\n");
		return -ENOMEM;
	}
	// Set this early because the setup steps reach msblk through squashfs_sb(sb).
	sb->fs_info = msblk;
	msblk->devblksize = sb_min_blocksize(sb, SQUASHFS_DEVBLK_SIZE);
	// 1024 gives 10 and 4096 gives 12. The guard is needed because __builtin_ctz is undefined for
	// 0; a size of 0 or less fails the mount below with -EINVAL.
	msblk->devblksize_log2 = msblk->devblksize > 0 ? __builtin_ctz(unsigned(msblk->devblksize)) : 0;
	__mutex_init(&msblk->meta_index_mutex, "&msblk->meta_index_mutex", nullptr);

	// Enough for the block reader's bounds check to admit the super block itself.
	msblk->bytes_used = sizeof(squashfs_super_block);
	squashfs_super_block *sblk = nullptr;
	int err = msblk->devblksize > 0 ? 0 : -EINVAL;
	if (!err) {
		sblk = static_cast<squashfs_super_block *>(
			squashfs_table_load(sb, 0, sizeof(squashfs_super_block)));
		if (IS_ERR(sblk)) {
			printk(KERN_ERR "squashfs: SQUASHFS error: unable to read squashfs_super_block\n");
			err = int(PTR_ERR(sblk));
			// Nulled because the kfree below also runs after a failure and must not be given an
			// error pointer.
			sblk = nullptr;
		}
	}
	if (!err)
		err = super_block_check(sb, sblk, silent);
	if (!err) {
		msblk->inode_table = sblk->inode_table_start;
		msblk->directory_table = sblk->directory_table_start;
		msblk->inodes = sblk->inode_count;
		sb->s_maxbytes = SQUASHFS_MAX_FILE_SIZE;
		sb->flags |= SB_RDONLY;
		// Has to be in place before root_make, whose new_inode call allocates through alloc_inode.
		sb->sops = &squashfs_super_ops;
		err = decoding_setup(sb, sblk);
	}
	if (!err)
		err = tables_load(sb, sblk);
	if (!err)
		err = root_make(sb, sblk->root_inode);
	kfree(sblk);
	if (err) {
		// tables_load may have set export_ops before a later step failed. With fs_info null,
		// squashfs_sb_release returns at once if it is called afterwards, so nothing is freed
		// twice.
		sb->export_ops = nullptr;
		sb_info_release(msblk);
		sb->fs_info = nullptr;
	}
	return err;
}

// The device number in the 32-bit encoding user space knows: minor bits 0-7, major bits
// 8-19, minor bits 8-19 in bits 20-31.
u32
device_number_encode(u32 dev)
{
	// Major 31 with minor 300 (0x12c) gives 0x2c | 0x1f00 | 0x100000 = 0x101f2c.
	u32 major = MAJOR(dev), minor = dev & 0xfffff;
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

int
squashfs_fs_statfs(dentry *d, fs_stats *stats)
{
	superblock *sb = d->sb;
	squashfs_sb_info *msblk = squashfs_sb(sb);
	stats->type = SQUASHFS_MAGIC;
	stats->bsize = msblk->block_size;
	// Rounds up to whole blocks: with 131072-byte blocks, 300000 bytes give (299999 >> 17) + 1 =
	// 3, and exactly 131072 bytes give 1.
	stats->blocks = (u64(msblk->bytes_used - 1) >> msblk->block_log) + 1;
	stats->bfree = stats->bavail = 0;
	stats->files = msblk->inodes;
	stats->ffree = 0;
	stats->namelen = SQUASHFS_NAME_LEN;
	stats->fsid[0] = device_number_encode(sb->dev);
	stats->fsid[1] = 0;
	return 0;
}

int
squashfs_sb_remount(superblock *sb, int *flags, char *)
{
	(void)sync_filesystem(sb);
	*flags |= SB_RDONLY;
	// A request to go read-write also gets 0; the caller learns only from the flag forced back on
	// above that the mount stayed read-only.
	return 0;
}

void
squashfs_sb_release(superblock *sb)
{
	if (!sb->fs_info)
		return;
	sb_info_release(squashfs_sb(sb));
	sb->fs_info = nullptr;
}

// Slab objects are not cleared on allocation: only the constructor's work can be relied on, and
// the other squashfs_inode_ext fields may hold values of an earlier inode until they are set.
inode *
squashfs_inode_alloc(superblock *)
{
	auto *ext = static_cast<squashfs_inode_ext *>(kmem_cache_alloc(squashfs_inode_cachep, GFP_KERNEL));
	return ext ? &ext->vfs_inode : nullptr;
}

void
squashfs_inode_free_rcu(rcu_head *head)
{
	kmem_cache_free(squashfs_inode_cachep, container_of(head, squashfs_inode_ext, rcu));
}

// A lockless path walk may still be reading the inode, so the memory is given back from an RCU
// callback rather than here.
void
squashfs_inode_free(inode *node)
{
	call_rcu_sched(&squashfs_i(node)->rcu, squashfs_inode_free_rcu);
}

// The slab constructor runs when an object is first set up, not at each allocation, so an inode
// has to be freed in a state that is fit for reuse.
void
squashfs_inode_once(void *object)
{
	inode_init_once(&static_cast<squashfs_inode_ext *>(object)->vfs_inode);
}

dentry *
squashfs_fs_mount(fs_type *type, int flags, const char *dev_name, void *data)
{
	return mount_bdev(type, flags, dev_name, data, squashfs_sb_fill);
}

fs_type squashfs_fs_type = {
	.name = "squashfs",
	.fs_flags = FS_REQUIRES_DEV,
	.mount = squashfs_fs_mount,
	.kill_sb = kill_block_super,
};

__init int
squashfs_fs_init()
{
	squashfs_inode_cachep = kmem_cache_create("squashfs_inode_cache", sizeof(squashfs_inode_ext), 0,
						  CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_RECLAIMABLE,
						  squashfs_inode_once);
	if (!squashfs_inode_cachep)
		return -ENOMEM;
	// Comes after the cache creation because a mount can arrive as soon as the type is registered,
	// and its root inode needs the cache.
	int err = register_filesystem(&squashfs_fs_type);
	if (err) {
		wait_rcu_gp(call_rcu_sched);
		kmem_cache_destroy(squashfs_inode_cachep);
		return err;
	}
	printk(KERN_INFO "squashfs: version 4.0 (2009/01/31)\n");
	return 0;
}

} // namespace

device_initcall(squashfs_fs_init);

} // namespace kernel
