// swapon(2): takes an area record, opens and claims the block device or regular file,
// checks its header, builds the swap map and the slot-to-block extents, and puts the
// area on the lists by its priority. Every failure leaves the record reusable and the
// totals untouched.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/namei.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>

#include "swap_internal.h"

namespace kernel {

namespace {

// A free record (flags 0) to reuse, else a new one appended; an error pointer when all
// 32 are taken (-EPERM) or memory is short.
swap_info *
area_record_take()
{
	auto *fresh = static_cast<swap_info *>(kzalloc(sizeof(swap_info), GFP_KERNEL));
	if (!fresh)
		return ERR_PTR<swap_info>(-ENOMEM);
	swap_lock_guard guard;
	swap_info *si = nullptr;
	for (int i = 0; i < swap_area_count; i++) {
		if (!swap_areas[i]->flags) {
			si = swap_areas[i];
			kfree(fresh);
			break;
		}
	}
	if (!si) {
		if (swap_area_count >= int(MAX_SWAP_AREAS)) {
			kfree(fresh);
			return ERR_PTR<swap_info>(-EPERM);
		}
		si = fresh;
		si->number = s8(swap_area_count);
		swap_areas[swap_area_count++] = si;
	}
	list_init(&si->active_link);
	list_init(&si->avail_link);
	si->current_extent = nullptr;
	si->extent_count = 0;
	si->write_errors = 0;
	si->flags = SWP_ALLOCATED;
	return si;
}

// Whether another area already swaps on this mapping.
bool
mapping_in_use(const swap_info *self, const address_space *mapping)
{
	for (int i = 0; i < swap_area_count; i++) {
		const swap_info *si = swap_areas[i];
		if (si != self && si->swap_file && si->swap_file->mapping == mapping)
			return true;
	}
	return false;
}

// Claims the device or file behind f: 0 or a negative error. A regular file's inode
// mutex is taken and left held for the caller (*locked). Unchecked, as is sys_swapon,
// which releases it: the lock is taken for regular files only.
int
area_claim(swap_info *si, file *f, inode **locked) NO_THREAD_SAFETY_ANALYSIS
{
	inode *node = f->mapping->host;
	if (S_ISBLK(node->i_mode)) {
		bdev *bd = bdgrab(I_BDEV(node));
		if (blkdev_get(bd, BDEV_MODE_READ | BDEV_MODE_WRITE | BDEV_MODE_EXCL, si))
			return -EINVAL;
		si->block_device = bd;
		si->old_block_size = bd->block_size;
		if (int err = set_blocksize(bd, 4096))
			return err;
		si->flags |= SWP_BLOCKDEV;
		return 0;
	}
	if (S_ISREG(node->i_mode)) {
		si->block_device = static_cast<bdev *>(node->sb->bdev);
		mutex_lock(&node->i_mutex);
		*locked = node;
		return (node->flags & inode_flag::swapfile) ? -EBUSY : 0;
	}
	return -EINVAL;
}

int
readpage_filler(void *data, page *pg)
{
	auto *f = static_cast<file *>(data);
	return f->mapping->a_ops->readpage(f, pg);
}

u64
area_size_pages(const swap_info *si, const file *f)
{
	if (si->flags & SWP_BLOCKDEV)
		return u64(bdev_size(si->block_device)) >> 12;
	return u64(f->mapping->host->size) >> 12;
}

// Whether the area's device (a swap file's: its file system's) has no seek penalty.
bool
device_nonrotational(swap_info *si)
{
	block_queue *queue = si->block_device ? bdev_get_queue(si->block_device) : nullptr;
	return queue && (queue->flags & QUEUE_NONROT);
}

// The map and the extents from a checked header: the extent count and the span in pages,
// or a negative error.
int
area_map_build(swap_info *si, swap_header *h, u32 size, u64 *span)
{
	u8 *map = static_cast<u8 *>(vzalloc(size));
	if (!map)
		return -ENOMEM;
	const u32 bad = swap_header_bad_pages_apply(h, map, size);
	const u32 good = size - 1 - bad;
	if (!good) {
		vfree(map);
		printk(KERN_WARNING "Empty swap-file\n");
		return -EINVAL;
	}
	map[0] = SWAP_MAP_UNUSABLE;
	si->swap_map = map;
	si->max = size;
	si->pages = good;
	si->lowest_bit = 1;
	si->highest_bit = size - 1;
	si->cluster_next = 1;
	si->cluster_countdown = 0;
	if (device_nonrotational(si)) {
		if (swap_clusters_setup(si, size))
			return -ENOMEM;
		for (u32 offset = 0; offset < size; offset++)
			if (map[offset] == SWAP_MAP_UNUSABLE)
				swap_clusters_count_used(si, offset);
		swap_clusters_list_free(si, size);
	}
	if (si->flags & SWP_BLOCKDEV) {
		if (swap_extent_add(si, 0, size, 0) < 0)
			return -ENOMEM;
		*span = size;
		return 1;
	}
	return swapfile_extents_map(si, span);
}

// Gives back everything a failed swapon took after the record.
void
area_undo(swap_info *si, file *f)
{
	swap_extents_free(si);
	if (si->block_device && (si->flags & SWP_BLOCKDEV)) {
		(void)set_blocksize(si->block_device, int(si->old_block_size));
		blkdev_put(si->block_device, BDEV_MODE_READ | BDEV_MODE_WRITE | BDEV_MODE_EXCL);
	}
	u8 *map = si->swap_map;
	swap_clusters_free(si);
	{
		swap_lock_guard guard;
		si->swap_file = nullptr;
		si->swap_map = nullptr;
		si->block_device = nullptr;
		si->max = 0;
		si->flags = 0;
	}
	vfree(map);
	if (f)
		(void)filp_close(f, nullptr);
}

void
area_enable(swap_info *si, int flags)
{
	mutex_guard config(&swap_config_mutex);
	swap_lock_guard guard;
	si->priority = (flags & SWAPON_PREFER) ? s16(flags & SWAPON_PRIO_MASK) : s16(--auto_priority);
	si->flags |= SWP_WRITEOK;
	nr_swap_pages += si->pages;
	total_swap_pages += si->pages;
	swap_active_insert(si);
	swap_area_lists_add(si);
}

} // namespace

long
sys_swapon(user_ptr<const char> path, int flags) NO_THREAD_SAFETY_ANALYSIS
{
	if (u32(flags) & ~SWAPON_FLAGS_VALID)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	swap_info *si = area_record_take();
	if (IS_ERR(si))
		return PTR_ERR(si);
	path_name *name = path_name_from_user(path);
	if (IS_ERR(name)) {
		area_undo(si, nullptr);
		return PTR_ERR(name);
	}
	file *f = file_open_by_name(name, O_RDWR | O_LARGEFILE, 0);
	if (IS_ERR(f)) {
		const long err = PTR_ERR(f);
		area_undo(si, nullptr);
		path_name_release(name);
		return err;
	}
	si->swap_file = f;
	inode *locked = nullptr;
	page *header_page = nullptr;
	long err = mapping_in_use(si, f->mapping) ? -EBUSY : area_claim(si, f, &locked);
	if (!err && !f->mapping->a_ops->readpage)
		err = -EINVAL;
	if (!err) {
		header_page = read_cache_page(f->mapping, 0, readpage_filler, f);
		if (IS_ERR(header_page)) {
			err = PTR_ERR(header_page);
			header_page = nullptr;
		}
	}
	u32 size = 0;
	auto *h = header_page ? static_cast<swap_header *>(page_address(header_page)) : nullptr;
	if (!err)
		err = swap_header_parse(h, area_size_pages(si, f), !(si->flags & SWP_BLOCKDEV), &size);
	u64 span = 0;
	int extents = 0;
	if (!err) {
		extents = area_map_build(si, h, size, &span);
		if (extents < 0)
			err = extents;
	}
	if (!err) {
		si->extent_count = u32(extents);
		area_enable(si, flags);
		const u32 prio = u32(si->priority);
		printk(KERN_INFO "Adding %uk swap on %s.  Priority:%d extents:%d across:%lluk %s%s%s%s%s\n",
		       si->pages * 4, name->name, int(s16(prio)), extents,
		       (unsigned long long)span * 4, (si->flags & SWP_NONROTATIONAL) ? "SS" : "", "",
		       "", "", "");
		swaps_changed();
		if (locked)
			locked->flags |= inode_flag::swapfile;
	}
	if (locked)
		mutex_unlock(&locked->i_mutex);
	if (err)
		area_undo(si, f);
	if (header_page)
		put_page(header_page);
	path_name_release(name);
	return err;
}

} // namespace kernel
