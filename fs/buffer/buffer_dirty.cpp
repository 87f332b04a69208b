// Dirty buffers: dirtying a buffer and its page, and the list of associated buffers each
// inode mapping keeps of its metadata blocks living in the device's page cache, which an
// fsync of the inode writes first.
//
// A buffer's dirty bit is set before its page's, and the page's before its tag and the
// inode's dirty state, so a flusher that sees a dirty inode finds the dirty pages. The
// associated lists are changed under the private lock, which sync_mapping_buffers drops
// around every write and every wait, restarting from the list ends afterwards.
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/buffer_head.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>

#include "buffer_internal.h"

namespace kernel {

using namespace buffer_internal;

void
mark_buffer_dirty(buffer_head *bh)
{
	static bool warned_not_uptodate;
	if (!buffer_uptodate(bh) && !warned_not_uptodate) {
		warned_not_uptodate = true;
		warn_slowpath_null("fs/buffer", __LINE__);
	}
	// Already dirty: no atomic operation at all.
	if (buffer_dirty(bh))
		return;
	if (!bh_test_and_set(bh, BH_dirty))
		(void)__set_page_dirty_nobuffers(bh->page);
}

int
__set_page_dirty_buffers(page *pg)
{
	if (!page_mapping_of(pg))
		return !page_flag_test_and_set(pg, PG_dirty);
	{
		spin_guard guard(&private_lock);
		if (page_has_buffers(pg)) {
			buffer_head *head = page_buffers(pg);
			buffer_head *bh = head;
			do {
				bh_set(bh, BH_dirty);
				bh = bh->this_page;
			} while (bh != head);
		}
	}
	return __set_page_dirty_nobuffers(pg);
}

// ---- Associated buffers ----

namespace buffer_internal {

void
assoc_list_remove(buffer_head *bh)
{
	list_del_init(&bh->assoc_buffers);
	if (!bh->assoc_map)
		warn_slowpath_null("fs/buffer", __LINE__);
	else if (buffer_write_io_error(bh))
		mapping_set_error(bh->assoc_map, -EIO);
	bh->assoc_map = nullptr;
}

} // namespace buffer_internal

namespace {

buffer_head *
assoc_entry(list_link *link)
{
	return container_of(link, buffer_head, assoc_buffers);
}

} // namespace

void
mark_buffer_dirty_inode(buffer_head *bh, inode *node)
{
	address_space *mapping = node->mapping;
	address_space *buffer_mapping = page_mapping_of(bh->page);
	mark_buffer_dirty(bh);
	if (!mapping->private_data)
		mapping->private_data = buffer_mapping;
	else
		buffer_assert(mapping->private_data == buffer_mapping,
			      "inode metadata on two block devices");
	if (!bh->assoc_map) {
		spin_guard guard(&private_lock);
		list_del_init(&bh->assoc_buffers);
		list_add_tail(&bh->assoc_buffers, &mapping->private_list);
		bh->assoc_map = mapping;
	}
}

void
invalidate_inode_buffers(inode *node)
{
	list_link *list = &node->data.private_list;
	if (list_empty(list))
		return;
	spin_guard guard(&private_lock);
	while (!list_empty(list))
		assoc_list_remove(assoc_entry(list->next));
}

bool
inode_assoc_buffers_present(inode *node)
{
	return !list_empty(&node->data.private_list);
}

int
inode_assoc_buffers_drop(inode *node)
{
	list_link *list = &node->data.private_list;
	if (list_empty(list))
		return 1;
	spin_guard guard(&private_lock);
	while (!list_empty(list)) {
		buffer_head *bh = assoc_entry(list->next);
		if (buffer_dirty(bh))
			return 0;
		assoc_list_remove(bh);
	}
	return 1;
}

namespace {

// Starts the writes of the list's dirty buffers inside one plug; those still in flight
// (dirty or locked) move to tmp.
void
start_assoc_writes(list_link *list, list_link *tmp)
{
	blk_plug plug;
	blk_start_plug(&plug);
	spin_lock(&private_lock);
	while (!list_empty(list)) {
		buffer_head *bh = assoc_entry(list->next);
		address_space *owner = bh->assoc_map;
		assoc_list_remove(bh);
		if (buffer_dirty(bh) || buffer_locked(bh)) {
			list_add(&bh->assoc_buffers, tmp);
			bh->assoc_map = owner;
			if (buffer_dirty(bh)) {
				get_bh(bh);
				spin_unlock(&private_lock);
				write_dirty_buffer(bh, int(CMD_SYNC_WRITE));
				brelse(bh);
				spin_lock(&private_lock);
			}
		}
	}
	spin_unlock(&private_lock);
	blk_finish_plug(&plug);
}

// Waits for a held buffer with the private lock dropped meanwhile, then drops the hold:
// -EIO when the write failed, else 0.
int
wait_held_buffer_unlocked(buffer_head *bh) REQUIRES(private_lock)
{
	spin_unlock(&private_lock);
	wait_on_buffer(bh);
	const int err = buffer_uptodate(bh) ? 0 : -EIO;
	brelse(bh);
	spin_lock(&private_lock);
	return err;
}

// Waits on each buffer of tmp; one dirtied again meanwhile goes back on its owner's list.
int
wait_assoc_writes(list_link *tmp)
{
	int err = 0;
	spin_lock(&private_lock);
	while (!list_empty(tmp)) {
		buffer_head *bh = assoc_entry(tmp->prev);
		get_bh(bh);
		address_space *owner = bh->assoc_map;
		assoc_list_remove(bh);
		if (buffer_dirty(bh)) {
			list_add(&bh->assoc_buffers, &owner->private_list);
			bh->assoc_map = owner;
		}
		if (wait_held_buffer_unlocked(bh))
			err = -EIO;
	}
	spin_unlock(&private_lock);
	return err;
}

// Waits for buffers still locked on the list (written by someone else meanwhile).
int
wait_locked_assoc(list_link *list)
{
	int err = 0;
	spin_lock(&private_lock);
restart:
	for (list_link *p = list->prev; p != list; p = p->prev) {
		buffer_head *bh = assoc_entry(p);
		if (!buffer_locked(bh))
			continue;
		get_bh(bh);
		if (wait_held_buffer_unlocked(bh))
			err = -EIO;
		goto restart;
	}
	spin_unlock(&private_lock);
	return err;
}

} // namespace

int
sync_mapping_buffers(address_space *mapping)
{
	auto *buffer_mapping = static_cast<address_space *>(mapping->private_data);
	list_link *list = &mapping->private_list;
	if (!buffer_mapping || list_empty(list))
		return 0;
	list_link tmp;
	list_init(&tmp);
	start_assoc_writes(list, &tmp);
	const int err = wait_assoc_writes(&tmp);
	const int err2 = wait_locked_assoc(list);
	return err ? err : err2;
}

} // namespace kernel
