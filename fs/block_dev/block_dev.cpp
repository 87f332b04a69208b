// The "bdev" pseudo file system and its records: each bdev is allocated together with an
// inode of this file system (one "bdev_cache" object), found by device number through the
// inode hash, and reached from device-node inodes of other file systems that point at it.
// Also the device's soft block size and size, dropping and writing its page cache, and
// freezing the file system mounted on it.
//
// Locks: bdev_lock (a spin lock) guards the list of all devices, every device's node-inode
// list and the claim fields; the freeze mutex serialises freeze and thaw.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/panic.h>
#include <kernel/sync.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

#include "block_dev_internal.h"

namespace kernel {

spinlock bdev_lock;

namespace {

// The record and its inode are one object; the inode is found from the record and back
// at a fixed distance.
struct bdev_inode {
	bdev bd;
	inode vfs_inode;
};

kmem_cache *bdev_cachep;
superblock *blockdev_superblock;
list_link all_bdevs;

bdev_inode *
BDEV_I(inode *node)
{
	return container_of(node, bdev_inode, vfs_inode);
}

inode *
bdev_alloc_inode(superblock *)
{
	auto *ei = static_cast<bdev_inode *>(kmem_cache_alloc(bdev_cachep, GFP_KERNEL));
	return ei ? &ei->vfs_inode : nullptr;
}

void
bdev_free_rcu(rcu_head *head)
{
	inode *node = container_of(reinterpret_cast<list_link *>(head), inode, lru);
	list_init(&node->lru);
	kmem_cache_free(bdev_cachep, BDEV_I(node));
}

// Lock-free walkers may still look at the inode: freed after a grace period.
void
bdev_destroy_inode(inode *node)
{
	call_rcu(reinterpret_cast<rcu_head *>(&node->lru), bdev_free_rcu);
}

// A device-node inode no longer points at its device: it gets its own mapping back.
void
bdev_node_detach(inode *node)
{
	list_del_init(&node->devices);
	node->pipe_or_device = nullptr;
	node->mapping = &node->data;
}

void
bdev_evict_inode(inode *node)
{
	bdev *bd = &BDEV_I(node)->bd;
	truncate_inode_pages_final(&node->data);
	invalidate_inode_buffers(node);
	clear_inode(node);
	spin_lock(&bdev_lock);
	while (!list_empty(&bd->node_inodes))
		bdev_node_detach(container_of(bd->node_inodes.next, inode, devices));
	list_del_init(&bd->all_link);
	spin_unlock(&bdev_lock);
}

const superblock_operations bdev_sops = {
	.alloc_inode = bdev_alloc_inode,
	.destroy_inode = bdev_destroy_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = bdev_evict_inode,
	.statfs = simple_statfs,
};

dentry *
bdev_mount(fs_type *type, int, const char *, void *)
{
	return mount_pseudo(type, "bdev:", &bdev_sops, nullptr, BDEVFS_MAGIC);
}

fs_type bdev_fs_type = {
	.name = "bdev",
	.fs_flags = 0,
	.mount = bdev_mount,
	.kill_sb = kill_anon_super,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

void
bdev_cache_ctor(void *object)
{
	auto *ei = static_cast<bdev_inode *>(object);
	bdev *bd = &ei->bd;
	memset(bd, 0, sizeof(*bd));
	__mutex_init(&bd->open_mutex, "&bdev->bd_mutex", nullptr);
	list_init(&bd->node_inodes);
	list_init(&bd->all_link);
	list_init(&bd->holder_disks);
	inode_init_once(&ei->vfs_inode);
	__mutex_init(&bd->freeze_mutex, "&bdev->bd_fsfreeze_mutex", nullptr);
}

int
bdev_test(inode *node, void *data)
{
	return BDEV_I(node)->bd.dev == *static_cast<u32 *>(data);
}

int
bdev_set(inode *node, void *data)
{
	BDEV_I(node)->bd.dev = *static_cast<u32 *>(data);
	return 0;
}

u32
bdev_hash(u32 dev)
{
	return (dev >> 20) + (dev & 0xfffff);
}

} // namespace

// ---- Finding devices ----

bdev *
bdget(u32 dev)
{
	inode *node = iget5_locked(blockdev_superblock, bdev_hash(dev), bdev_test, bdev_set, &dev);
	if (!node)
		return nullptr;
	bdev *bd = &BDEV_I(node)->bd;
	if (node->state & inode_state::new_) {
		bd->contains = nullptr;
		bd->super = nullptr;
		bd->inode = node;
		bd->block_size = 1u << node->blkbits;
		bd->part_count = 0;
		bd->invalidated = 0;
		node->i_mode = S_IFBLK;
		node->rdev = dev;
		node->pipe_or_device = bd;
		node->data.a_ops = &def_blk_aops;
		node->data.flags = (node->data.flags & ~MAPPING_GFP_MASK) | GFP_USER;
		node->data.bdi = &default_backing_dev_info;
		spin_lock(&bdev_lock);
		list_add(&bd->all_link, &all_bdevs);
		spin_unlock(&bdev_lock);
		unlock_new_inode(node);
	}
	return bd;
}

bdev *
bdgrab(bdev *bd)
{
	ihold(bd->inode);
	return bd;
}

void
bdput(bdev *bd)
{
	iput(bd->inode);
}

bdev *
I_BDEV(inode *node)
{
	return &BDEV_I(node)->bd;
}

bool
superblock_is_bdev_pseudo(const superblock *sb)
{
	return sb == blockdev_superblock;
}

bdev *
bdev_of_node(inode *node)
{
	spin_lock(&bdev_lock);
	if (auto *bd = static_cast<bdev *>(node->pipe_or_device)) {
		ihold(bd->inode);
		spin_unlock(&bdev_lock);
		return bd;
	}
	spin_unlock(&bdev_lock);

	bdev *bd = bdget(node->rdev);
	if (!bd)
		return nullptr;
	spin_lock(&bdev_lock);
	if (!node->pipe_or_device) {
		// The node's reference: it keeps the device record alive while it points at it.
		ihold(bd->inode);
		node->pipe_or_device = bd;
		node->mapping = bd->inode->mapping;
		list_add(&node->devices, &bd->node_inodes);
	}
	spin_unlock(&bdev_lock);
	return bd;
}

void
bdev_node_forget(inode *node)
{
	bdev *bd = nullptr;
	spin_lock(&bdev_lock);
	if (!superblock_is_bdev_pseudo(node->sb)) {
		bd = static_cast<bdev *>(node->pipe_or_device);
		bdev_node_detach(node);
	}
	spin_unlock(&bdev_lock);
	if (bd)
		bdput(bd);
}

bdev *
lookup_bdev(const char *pathname)
{
	if (!pathname || !*pathname)
		return ERR_PTR<bdev>(-EINVAL);
	path p;
	if (const int err = kern_path(pathname, WALK_FOLLOW, &p))
		return ERR_PTR<bdev>(err);
	inode *node = p.dentry->inode;
	bdev *bd;
	if (!S_ISBLK(node->i_mode))
		bd = ERR_PTR<bdev>(-ENOTBLK);
	else if (p.mnt->flags & mount_flag::nodev)
		bd = ERR_PTR<bdev>(-EACCES);
	else if (!(bd = bdev_of_node(node)))
		bd = ERR_PTR<bdev>(-ENOMEM);
	path_put(&p);
	return bd;
}

void
bdev_for_each_cached(void (*f)(bdev *bd, void *arg), void *arg)
{
	// The list may change while f sleeps: each device stays held until the next one is.
	bdev *previous = nullptr;
	bdev *bd;
	spin_lock(&bdev_lock);
	list_for_each_entry(bd, &all_bdevs, all_link) {
		inode *node = bd->inode;
		if ((node->state & (inode_state::freeing | inode_state::will_free |
				    inode_state::new_)) ||
		    !node->data.nrpages)
			continue;
		ihold(node);
		spin_unlock(&bdev_lock);
		if (previous)
			bdput(previous);
		previous = bd;
		f(bd, arg);
		spin_lock(&bdev_lock);
	}
	spin_unlock(&bdev_lock);
	if (previous)
		bdput(previous);
}

unsigned long
blockdev_page_count()
{
	unsigned long pages = 0;
	bdev *bd;
	spin_lock(&bdev_lock);
	list_for_each_entry(bd, &all_bdevs, all_link)
		pages += bd->inode->data.nrpages;
	spin_unlock(&bdev_lock);
	return pages;
}

// ---- Size, block size and the cache ----

unsigned
bdev_logical_block_size(bdev *bd)
{
	block_queue *queue = bd->queue;
	if (!queue && bd->disk)
		queue = bd->disk->queue;
	if (!queue || !queue->limits.logical_block_size)
		return 512;
	return queue->limits.logical_block_size;
}

s64
bdev_size(const bdev *bd)
{
	return bd->inode->size;
}

namespace {

unsigned
size_bits(unsigned size)
{
	return unsigned(__builtin_ctz(size));
}

} // namespace

void
bd_set_size(bdev *bd, s64 size)
{
	mutex_lock(&bd->inode->i_mutex);
	bd->inode->size = size;
	mutex_unlock(&bd->inode->i_mutex);
	// The largest power of two up to a page that divides the size, at least the logical
	// block size.
	unsigned bsize = bdev_logical_block_size(bd);
	while (bsize < PAGE_CACHE_SIZE && !(u64(size) & bsize))
		bsize <<= 1;
	bd->block_size = bsize;
	bd->inode->blkbits = size_bits(bsize);
}

int
set_blocksize(bdev *bd, int size)
{
	if (size > int(PAGE_CACHE_SIZE) || size < 512 || (size & (size - 1)))
		return -EINVAL;
	if (unsigned(size) < bdev_logical_block_size(bd))
		return -EINVAL;
	if (bd->block_size != unsigned(size)) {
		(void)sync_blockdev(bd);
		bd->block_size = unsigned(size);
		bd->inode->blkbits = size_bits(unsigned(size));
		kill_bdev(bd);
	}
	return 0;
}

int
sb_set_blocksize(superblock *sb, int size)
{
	if (set_blocksize(static_cast<bdev *>(sb->bdev), size))
		return 0;
	sb->blocksize = u32(size);
	sb->blocksize_bits = u8(size_bits(unsigned(size)));
	return size;
}

int
sb_min_blocksize(superblock *sb, int size)
{
	const int minsize = int(bdev_logical_block_size(static_cast<bdev *>(sb->bdev)));
	return sb_set_blocksize(sb, size < minsize ? minsize : size);
}

void
kill_bdev(bdev *bd)
{
	address_space *mapping = bd->inode->mapping;
	if (!mapping->nrpages && !mapping->nrshadows)
		return;
	invalidate_bh_lrus();
	truncate_inode_pages(mapping, 0);
}

void
invalidate_bdev(bdev *bd)
{
	address_space *mapping = bd->inode->mapping;
	if (!mapping->nrpages)
		return;
	invalidate_bh_lrus();
	(void)invalidate_mapping_pages(mapping, 0, ~0ul);
}

int
sync_blockdev(bdev *bd)
{
	if (!bd)
		return 0;
	return filemap_write_and_wait(bd->inode->mapping);
}

int
sync_blockdev_nowait(bdev *bd)
{
	if (!bd)
		return 0;
	return filemap_flush(bd->inode->mapping);
}

int
fsync_bdev(bdev *bd)
{
	if (superblock *sb = super_get_by_dev(bd->dev)) {
		const int ret = sync_filesystem(sb);
		drop_super(sb);
		return ret;
	}
	return sync_blockdev(bd);
}

// ---- Freezing ----

namespace {

// The superblock mounted on the device with an active reference, or null.
superblock *
active_super_of(bdev *bd)
{
	superblock *sb = super_get_by_dev(bd->dev);
	if (!sb)
		return nullptr;
	const bool active = atomic_add_unless(&sb->active_count, 1, 0);
	drop_super(sb);
	return active ? sb : nullptr;
}

} // namespace

superblock *
freeze_bdev(bdev *bd)
{
	mutex_guard guard(&bd->freeze_mutex);
	if (++bd->freeze_count > 1) {
		superblock *sb = super_get_by_dev(bd->dev);
		if (sb)
			drop_super(sb);
		return sb;
	}
	superblock *sb = active_super_of(bd);
	if (sb) {
		const int err = freeze_super(sb);
		deactivate_super(sb);
		if (err) {
			bd->freeze_count--;
			return ERR_PTR<superblock>(err);
		}
	}
	(void)sync_blockdev(bd);
	return sb;
}

int
thaw_bdev(bdev *bd, superblock *sb)
{
	mutex_lock(&bd->freeze_mutex);
	int err = 0;
	if (!bd->freeze_count) {
		err = -EINVAL;
	} else if (--bd->freeze_count > 0 || !sb) {
		err = 0;
	} else if ((err = thaw_super(sb))) {
		bd->freeze_count++;
	}
	mutex_unlock(&bd->freeze_mutex);
	return err;
}

// ---- Start-up ----

__init void
bdev_cache_setup()
{
	list_init(&all_bdevs);
	init_waitqueue_head(&bdev_claim_wait);
	bdev_cachep = kmem_cache_create("bdev_cache", sizeof(bdev_inode), 0,
					CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_RECLAIMABLE |
						CACHE_FLAG_SPREAD | CACHE_FLAG_PANIC,
					bdev_cache_ctor);
	if (register_filesystem(&bdev_fs_type))
		panic("Cannot register bdev pseudo-fs");
	dentry *root = fs_type_mount_root(&bdev_fs_type, int(SB_KERNMOUNT), bdev_fs_type.name,
					  nullptr);
	if (IS_ERR(root))
		panic("Cannot create bdev pseudo-fs");
	blockdev_superblock = root->sb;
}

} // namespace kernel
