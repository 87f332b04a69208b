// The "jffs2" file-system type: mounting on an MTD device, the superblock operations and
// the inode life cycle (reading an inode into the VFS, eviction, the "jffs2_i" cache).
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs_stats.h>
#include <kernel/fs/seq_file.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <kernel/mtd/mtd_super.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>

#include "jffs2_internal.h"
#include "nodelist/readinode.h"
#include "ops.h"
#include "super.h"
#include "wbuf/wbuf.h"
#include "xattr/xattr.h"

namespace kernel {

namespace {

// Slab for the inodes of all mounts: jffs2_alloc_inode takes objects from it and
// jffs2_free_inode_rcu gives them back. It is created before the type is registered, because a
// mount can ask for inodes as soon as the type is visible.
kmem_cache *jffs2_inode_cachep;

constexpr u32 JFFS2_MIN_BLOCKS = 5;
// Multi-level-cell NAND: its pages cannot be written twice, which the log relies on.
constexpr u8 MTD_MLCNANDFLASH = 8;

// Two buckets per MiB of flash, in steps of 64, between 128 and 1024.
u32
inocache_hashsize(u32 flash_size)
{
	// The product is formed before the mask, so the rounding is downwards: 100 MiB gives 200, then
	// 192 buckets; 16 MiB gives 32, masked to 0 and raised to 128.
	u32 size = (flash_size >> 20) * 2 & ~u32(63);
	if (size < 128)
		return 128;
	return size > 1024 ? 1024 : size;
}

// Runs when the slab sets an object up, not on each allocation, so an inode must go back to the
// cache with its mutex unlocked and its once-only fields in their initial state.
void
jffs2_inode_once(void *object)
{
	auto *ji = static_cast<jffs2_inode *>(object);
	__mutex_init(&ji->f.sem, "&f->sem", nullptr);
	inode_init_once(&ji->vfs_inode);
}

inode *
jffs2_alloc_inode(superblock *)
{
	auto *ji = static_cast<jffs2_inode *>(kmem_cache_alloc(jffs2_inode_cachep, GFP_KERNEL));
	return ji ? &ji->vfs_inode : nullptr;
}

void
jffs2_free_inode_rcu(rcu_head *head)
{
	kmem_cache_free(jffs2_inode_cachep, container_of(head, jffs2_inode, rcu));
}

void
jffs2_destroy_inode(inode *node)
{
	// Lockless path walks may still be reading the inode, so its memory is returned only after a
	// grace period.
	call_rcu_sched(&container_of(node, jffs2_inode, vfs_inode)->rcu, jffs2_free_inode_rcu);
}

void
jffs2_evict_inode(inode *node)
{
	// The page cache has to be emptied first, as clear_inode expects a mapping without pages.
	truncate_inode_pages_final(node->mapping);
	clear_inode(node);
	jffs2_inode_state_clear(jffs2_mount_of(node->sb), jffs2_state_of(node));
}

int
jffs2_statfs(dentry *d, fs_stats *buf)
{
	jffs2_mount_state *c = jffs2_mount_of(d->sb);
	buf->type = JFFS2_SUPER_MAGIC;
	buf->bsize = 1u << 12;
	buf->blocks = c->flash_size >> 12;
	buf->files = 0;
	buf->ffree = 0;
	buf->namelen = JFFS2_MAX_NAME_LEN;
	buf->fsid[0] = JFFS2_SUPER_MAGIC;
	buf->fsid[1] = u32(c->mtd->index);
	spin_lock(&c->erase_completion_lock);
	// Dirty space counts as available because garbage collection can reclaim it. The lock keeps
	// the two counters consistent with each other.
	u64 avail = u64(c->dirty_size) + c->free_size;
	u64 reserve = u64(c->resv_blocks_write) * c->sector_size;
	// Clamped because the subtraction is unsigned and would wrap when the reserve is larger. With
	// 256 KiB dirty plus free and three reserved 64 KiB blocks, 64 KiB remain, reported as 16
	// blocks of 4 KiB.
	avail = avail > reserve ? avail - reserve : 0;
	spin_unlock(&c->erase_completion_lock);
	buf->bavail = buf->bfree = avail >> 12;
	return 0;
}

int
jffs2_show_options(seq_file *s, dentry *root)
{
	jffs2_mount_state *c = jffs2_mount_of(root->sb);
	if (c->compr_override)
		seq_printf(s, ",compr=%s", "none");
	if (c->rp_size)
		seq_printf(s, ",rp_size=%u", c->rp_size / 1024);
	return 0;
}

// Writers hold alloc_sem while they fill the write buffer.
void
wbuf_flush_locked(jffs2_mount_state *c)
{
	mutex_lock(&c->alloc_sem);
	(void)jffs2_wbuf_pad_flush(c);
	mutex_unlock(&c->alloc_sem);
}

int
jffs2_sync_fs(superblock *sb, int)
{
	jffs2_mount_state *c = jffs2_mount_of(sb);
	// Stops a pending delayed flush and waits for a running one, since the flush below does its
	// work.
	if (jffs2_is_writebuffered(c))
		cancel_delayed_work_sync(&c->wbuf_dwork);
	wbuf_flush_locked(c);
	return 0;
}

int
jffs2_remount_fs(superblock *sb, int *flags, char *data)
{
	jffs2_mount_state *c = jffs2_mount_of(sb);
	(void)jffs2_sync_fs(sb, 1);
	if (jffs2_parse_options(c, data))
		return -EINVAL;
	if ((c->flags & JFFS2_SB_FLAG_RO) && !(sb->flags & SB_RDONLY))
		return -EROFS;
	// sb->flags still holds the old mode and *flags the requested one. Writable to read-only stops
	// the collector and flushes; writable to writable stops and restarts it; read-only to writable
	// only starts it.
	if (!(sb->flags & SB_RDONLY)) {
		jffs2_gc_thread_stop(c);
		wbuf_flush_locked(c);
	}
	if (!(*flags & SB_RDONLY))
		(void)jffs2_gc_thread_start(c);
	*flags |= SB_NOATIME;
	return 0;
}

void
jffs2_put_super(superblock *sb)
{
	jffs2_mount_state *c = jffs2_mount_of(sb);
	// Without a block table there is no built mount to flush or release.
	if (!c || !c->blocks)
		return;
	// The flush must come before jffs2_flash_cleanup, which gives up the write buffer. That
	// cleanup is called again from jffs2_kill_sb, so it has to tolerate a second call.
	wbuf_flush_locked(c);
	jffs2_flash_cleanup(c);
	jffs2_mount_state_release(c);
	kfree(c->inocache_list);
	c->inocache_list = nullptr;
	if (c->mtd->ops.sync)
		c->mtd->ops.sync(c->mtd);
}

const superblock_operations jffs2_super_operations = {
	.alloc_inode = jffs2_alloc_inode,
	.destroy_inode = jffs2_destroy_inode,
	.dirty_inode = jffs2_dirty_inode,
	.evict_inode = jffs2_evict_inode,
	.put_super = jffs2_put_super,
	.sync_fs = jffs2_sync_fs,
	.statfs = jffs2_statfs,
	.remount_fs = jffs2_remount_fs,
	.show_options = jffs2_show_options,
};

void
mount_state_locks_init(jffs2_mount_state *c)
{
	__mutex_init(&c->alloc_sem, "&c->alloc_sem", nullptr);
	__mutex_init(&c->erase_free_sem, "&c->erase_free_sem", nullptr);
	mutex_init(&c->wbuf_sem);
	__init_rwsem(&c->xattr_sem, "&c->xattr_sem", nullptr);
	__init_waitqueue_head(&c->erase_wait, "&c->erase_wait", nullptr);
	__init_waitqueue_head(&c->inocache_wq, "&c->inocache_wq", nullptr);
}

// Sizes from the device; the flash is cut to whole erase blocks.
int
flash_geometry_take(jffs2_mount_state *c)
{
	mtd_device *mtd = c->mtd;
	if (mtd->type == MTD_MLCNANDFLASH)
		return -EINVAL;
	c->flash_size = u32(mtd->size);
	c->sector_size = mtd->erasesize;
	u32 blocks = c->flash_size / c->sector_size;
	if (c->flash_size != blocks * c->sector_size) {
		// The partial block at the end is left unused: 1000 KiB with 64 KiB erase blocks becomes
		// 15 blocks, 960 KiB.
		c->flash_size = blocks * c->sector_size;
		printk(KERN_INFO "jffs2: Flash size not aligned to erasesize, reducing to %dKiB\n",
		       int(c->flash_size / 1024));
	}
	if (blocks < JFFS2_MIN_BLOCKS) {
		printk(KERN_ERR "jffs2: Too few erase blocks (%d)\n", int(blocks));
		return -EINVAL;
	}
	return jffs2_flash_setup(c);
}

int
root_make(superblock *sb)
{
	inode *root = jffs2_iget(sb, JFFS2_ROOT_INO);
	if (IS_ERR(root))
		return int(PTR_ERR(root));
	// d_make_root takes over the inode reference and drops it itself on failure, so a null root
	// needs no further release here.
	sb->root = d_make_root(root);
	return sb->root ? 0 : -ENOMEM;
}

int
jffs2_fill_super(superblock *sb, void *data, int)
{
	auto *c = static_cast<jffs2_mount_state *>(kzalloc(sizeof(jffs2_mount_state), GFP_KERNEL));
	if (!c)
		return -ENOMEM;
	// Attached at once so that the error returns below need not free it: jffs2_kill_sb finds the
	// state through the superblock and frees it.
	sb->fs_info = c;
	c->sb = sb;
	c->mtd = static_cast<mtd_device *>(sb->mtd);
	if (jffs2_parse_options(c, static_cast<const char *>(data)))
		return -EINVAL;
	// The locks and wait queues must be ready before the flash set-up and the scan, which work on
	// this state.
	mount_state_locks_init(c);
	sb->sops = &jffs2_super_operations;
	sb->export_ops = &jffs2_export_ops;
	sb->xattr_handlers = jffs2_xattr_handlers;
	sb->flags |= SB_NOATIME;
	int err = flash_geometry_take(c);
	if (err)
		return err;
	c->inocache_hashsize = inocache_hashsize(c->flash_size);
	c->inocache_list = static_cast<jffs2_inode_cache **>(
		kzalloc(c->inocache_hashsize * sizeof(jffs2_inode_cache *), GFP_KERNEL));
	if (!c->inocache_list)
		return -ENOMEM;
	err = jffs2_mount_scan_build(c);
	if (!err) {
		err = root_make(sb);
		if (err)
			jffs2_mount_state_release(c);
	}
	// Reached when either the scan or the root failed; the mount state is released above only if
	// the scan had succeeded. The hash table is freed here because jffs2_kill_sb frees only the
	// structure that points to it.
	if (err) {
		kfree(c->inocache_list);
		c->inocache_list = nullptr;
		return err;
	}
	sb->blocksize = 1u << 12;
	sb->blocksize_bits = 12;
	sb->s_maxbytes = 0xffffffff;
	sb->magic = JFFS2_SUPER_MAGIC;
	// Read-only mounts run no collector. A failed thread start is ignored and the mount still
	// succeeds.
	if (!(sb->flags & SB_RDONLY))
		(void)jffs2_gc_thread_start(c);
	return 0;
}

dentry *
jffs2_mount(fs_type *type, int flags, const char *dev_name, void *data)
{
	return mount_mtd(type, flags, dev_name, data, jffs2_fill_super);
}

void
jffs2_kill_sb(superblock *sb)
{
	// Null if jffs2_fill_super could not allocate the state, hence the checks below.
	jffs2_mount_state *c = jffs2_mount_of(sb);
	// The collector must be gone before the flash and the mount state go.
	if (c && !(sb->flags & SB_RDONLY))
		jffs2_gc_thread_stop(c);
	// On a normal unmount this leads to jffs2_put_super, which still uses the mount state, so c is
	// freed only at the end.
	kill_mtd_super(sb);
	// A mount that failed after the flash set-up still holds its write buffer.
	if (c)
		jffs2_flash_cleanup(c);
	kfree(c);
}

fs_type jffs2_fs_type = {
	.name = "jffs2",
	.fs_flags = 0,
	.mount = jffs2_mount,
	.kill_sb = jffs2_kill_sb,
};

__init int
jffs2_fs_init()
{
	printk(KERN_INFO "jffs2: version 2.2 (NAND) (SUMMARY) (LZMA) (RTIME) (CMODE_PRIORITY)\n");
	jffs2_inode_cachep = kmem_cache_create("jffs2_i", sizeof(jffs2_inode), 0,
					       CACHE_FLAG_RECLAIMABLE | CACHE_FLAG_SPREAD,
					       jffs2_inode_once);
	if (!jffs2_inode_cachep) {
		printk(KERN_ERR "jffs2: error: Failed to initialise inode cache\n");
		return -ENOMEM;
	}
	int err = register_filesystem(&jffs2_fs_type);
	if (err) {
		printk(KERN_ERR "jffs2: error: Failed to register filesystem\n");
		// Callbacks queued by jffs2_destroy_inode free into this cache, so a grace period has to
		// pass before it is destroyed.
		wait_rcu_gp(call_rcu_sched);
		kmem_cache_destroy(jffs2_inode_cachep);
	}
	return err;
}

} // namespace

device_initcall(jffs2_fs_init);

} // namespace kernel
