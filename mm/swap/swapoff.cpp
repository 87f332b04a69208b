// swapoff(2): takes an area off the lists, brings every used slot back into memory (into
// the page tables that hold it, or into the tmpfs file that owns it), and then frees the
// area's map and releases its device or file. An unuse pass that fails puts the area back
// as it was, with a renewed automatic priority when its priority was automatic.
#include <kernel/block/block_device.h>
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/namei.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <lib/err.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>

#include "swap_internal.h"

namespace kernel {

namespace {

swap_info *
active_area_of(const address_space *mapping)
{
	for (list_link *l = swap_active_list.next; l != &swap_active_list; l = l->next) {
		swap_info *si = container_of(l, swap_info, active_link);
		if ((si->flags & SWP_WRITEOK) && si->swap_file && si->swap_file->mapping == mapping)
			return si;
	}
	return nullptr;
}

void
area_disable(swap_info *si)
{
	swap_lock_guard guard;
	swap_area_lists_remove(si);
	if (si->priority < 0) {
		for (list_link *l = si->active_link.next; l != &swap_active_list; l = l->next)
			container_of(l, swap_info, active_link)->priority++;
		auto_priority++;
	}
	list_del_init(&si->active_link);
	nr_swap_pages -= si->pages;
	total_swap_pages -= si->pages;
	si->flags &= ~SWP_WRITEOK;
}

void
area_reenable(swap_info *si)
{
	swap_lock_guard guard;
	if (si->priority < 0)
		si->priority = s16(--auto_priority);
	si->flags |= SWP_WRITEOK;
	nr_swap_pages += si->pages;
	total_swap_pages += si->pages;
	swap_active_insert(si);
	if (si->highest_bit)
		swap_area_lists_add(si);
}

// The next slot after prev that holds something, wrapping once to slot 1; 0 when none.
u32
used_slot_next(swap_info *si, u32 prev)
{
	swap_lock_guard guard;
	for (u32 o = prev + 1; o < si->max; o++)
		if (si->swap_map[o] && si->swap_map[o] != SWAP_MAP_UNUSABLE)
			return o;
	for (u32 o = 1; o <= prev && o < si->max; o++)
		if (si->swap_map[o] && si->swap_map[o] != SWAP_MAP_UNUSABLE)
			return o;
	return 0;
}

u8
map_byte(swap_info *si, u32 offset)
{
	swap_lock_guard guard;
	return si->swap_map[offset];
}

u8
slot_uses(swap_info *si, u32 offset)
{
	return map_byte(si, offset) & ~SWAP_CACHE_FLAG;
}

// Brings one slot's page back wherever the slot is used: 0 or a negative error. The page
// comes locked with a reference; both go.
int
slot_unuse(swap_info *si, u32 offset, page *pg)
{
	const u32 entry = swap_entry_make(unsigned(si->number), offset);
	if (slot_uses(si, offset) == SWAP_MAP_TMPFS)
		return shmem_swapoff_unuse(entry, pg);
	int err = 0;
	while (!err && slot_uses(si, offset)) {
		const u8 before = slot_uses(si, offset);
		err = swapoff_unuse_all(entry, pg);
		// A use that no address space holds would keep the area forever: refuse.
		if (!err && slot_uses(si, offset) == before)
			err = -EBUSY;
		(void)_cond_resched();
	}
	if (!err && page_flag_test(pg, PG_swapcache) && u32(pg->private_) == entry)
		swap_cache_delete(pg);
	(void)set_page_dirty(pg);
	unlock_page(pg);
	put_page(pg);
	return err;
}

bool
no_slot_in_use()
{
	for (int i = 0; i < swap_area_count; i++)
		if (swap_areas[i]->in_use)
			return false;
	return true;
}

// No address space holds a swap entry any more: the list of those that may is emptied.
void
swap_holders_forget()
{
	while (!list_empty(&init_mm.swap_list_link))
		list_del_init(init_mm.swap_list_link.next);
}

void
area_release(swap_info *si)
{
	swap_extents_free(si);
	swap_count_continuations_free(si);
	u8 *map;
	file *f;
	{
		mutex_guard config(&swap_config_mutex);
		swap_lock_guard guard;
		if (no_slot_in_use())
			swap_holders_forget();
		si->highest_bit = 0;
		map = si->swap_map;
		f = si->swap_file;
		si->swap_map = nullptr;
		si->swap_file = nullptr;
		si->max = 0;
	}
	vfree(map);
	swap_clusters_free(si);
	inode *node = f->mapping->host;
	if (si->flags & SWP_BLOCKDEV) {
		(void)set_blocksize(si->block_device, int(si->old_block_size));
		blkdev_put(si->block_device, BDEV_MODE_READ | BDEV_MODE_WRITE | BDEV_MODE_EXCL);
	} else {
		mutex_lock(&node->i_mutex);
		node->flags &= ~inode_flag::swapfile;
		mutex_unlock(&node->i_mutex);
	}
	si->block_device = nullptr;
	(void)filp_close(f, nullptr);
	{
		swap_lock_guard guard;
		si->flags = 0;
	}
	swaps_changed();
}

} // namespace

int
swap_area_unuse(int type)
{
	swap_info *si = swap_areas[type];
	u32 prev = 0;
	while (u32 offset = used_slot_next(si, prev)) {
		if (signal_pending(get_current()))
			return -EINTR;
		const u32 entry = swap_entry_make(unsigned(type), offset);
		page *pg = swap_cache_read_async(entry, GFP_HIGHUSER_MOVABLE, nullptr, 0);
		if (!pg) {
			const u8 byte = map_byte(si, offset);
			if (byte && byte != SWAP_MAP_UNUSABLE)
				return -ENOMEM;
			prev = offset;
			continue;
		}
		wait_on_page_locked(pg);
		wait_on_page_writeback(pg);
		lock_page(pg);
		wait_on_page_writeback(pg);
		if (!page_flag_test(pg, PG_uptodate)) {
			unlock_page(pg);
			put_page(pg);
			return -EIO;
		}
		if (int err = slot_unuse(si, offset, pg))
			return err;
		prev = offset;
		(void)_cond_resched();
	}
	return 0;
}

int
swapoff_unuse_all(u32 swap_value, page *pg)
{
	swap_info *si = swap_area_of(swap_value);
	const u32 offset = swap_entry_offset(swap_value);
	mm_struct *held = nullptr;
	int err = 0;
	for (list_link *l = init_mm.swap_list_link.next;
	     l != &init_mm.swap_list_link && slot_uses(si, offset); l = l->next) {
		mm_struct *mm = container_of(l, mm_struct, swap_list_link);
		if (!atomic_read(&mm->mm_users))
			continue;
		mmget(mm);
		if (held)
			mmput(held);
		held = mm;
		err = swapoff_unuse_mm(mm, swap_value, pg);
		if (err)
			break;
		(void)_cond_resched();
	}
	if (held)
		mmput(held);
	return err;
}

long
sys_swapoff(user_ptr<const char> path)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	path_name *name = path_name_from_user(path);
	if (IS_ERR(name))
		return PTR_ERR(name);
	file *f = file_open_by_name(name, O_RDWR | O_LARGEFILE, 0);
	path_name_release(name);
	if (IS_ERR(f))
		return PTR_ERR(f);
	swap_info *si = active_area_of(f->mapping);
	long err = si ? 0 : -EINVAL;
	if (!err && vm_commit_charge_current(get_current()->mm, long(si->pages)))
		err = -ENOMEM;
	if (!err) {
		vm_commit_uncharge(long(si->pages));
		area_disable(si);
		err = swap_area_unuse(si->number);
		if (err)
			area_reenable(si);
		else
			area_release(si);
	}
	(void)filp_close(f, nullptr);
	return err;
}

} // namespace kernel
