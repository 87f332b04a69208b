// Building the file system after the scan: directory entries become link counts, inodes
// no directory names are deleted, the scan's entries are freed, and the reserve
// thresholds are set. The mount step around it owns the erase-block array.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>

#include "../debug.h"
#include "../jffs2_internal.h"
#include "../xattr/xattr.h"
#include "summary.h"

namespace kernel {

namespace {

// Larger block arrays come from virtually contiguous memory.
constexpr size_t BLOCK_ARRAY_KMALLOC_MAX = 128 * 1024;

template <typename Visit>
void
for_each_inode_cache(jffs2_mount_state *c, Visit visit)
{
	for (u32 i = 0; i < c->inocache_hashsize; i++) {
		for (jffs2_inode_cache *ic = c->inocache_list[i]; ic;) {
			jffs2_inode_cache *next = ic->next;
			visit(ic);
			ic = next;
		}
	}
}

// Pass 1: every entry that names an existing inode adds a link to it.
bool
count_links(jffs2_mount_state *c)
{
	bool dir_hardlinks = false;
	for_each_inode_cache(c, [&](jffs2_inode_cache *ic) {
		for (jffs2_dirent_entry *fd = ic->scan_dents; fd; fd = fd->next) {
			if (!fd->ino)
				continue;
			jffs2_inode_cache *child = jffs2_inode_cache_find(c, fd->ino);
			if (!child) {
				jffs2_mark_node_obsolete(c, fd->raw);
				fd->ic = nullptr;
				continue;
			}
			fd->ic = child;
			child->pino_nlink++;
			if (fd->type == JFFS2_DT_DIR) {
				child->flags |= INO_FLAGS_IS_DIR;
				if (child->pino_nlink > 1)
					dir_hardlinks = true;
			}
		}
		_cond_resched();
	});
	return dir_hardlinks;
}

// Obsoletes an unnamed inode's nodes; the entries it held that leave their target
// unnamed too go on the dead list.
void
remove_unlinked_inode(jffs2_mount_state *c, jffs2_inode_cache *ic, jffs2_dirent_entry **dead)
{
	for (jffs2_node_ref *raw = ic->nodes; raw != reinterpret_cast<jffs2_node_ref *>(ic);
	     raw = raw->next_in_ino)
		jffs2_mark_node_obsolete(c, raw);
	jffs2_dirent_entry *fd = ic->scan_dents;
	ic->scan_dents = nullptr;
	while (fd) {
		jffs2_dirent_entry *next = fd->next;
		if (fd->ino && fd->ic && !--fd->ic->pino_nlink) {
			fd->next = *dead;
			*dead = fd;
		} else {
			jffs2_free_dirent_entry(fd);
		}
		fd = next;
	}
}

// Passes 2 and 2a.
void
remove_unlinked_inodes(jffs2_mount_state *c)
{
	jffs2_dirent_entry *dead = nullptr;
	for_each_inode_cache(c, [&](jffs2_inode_cache *ic) {
		if (!ic->pino_nlink)
			remove_unlinked_inode(c, ic, &dead);
	});
	while (dead) {
		jffs2_dirent_entry *fd = dead;
		dead = fd->next;
		if (jffs2_inode_cache *ic = jffs2_inode_cache_find(c, fd->ino))
			remove_unlinked_inode(c, ic, &dead);
		jffs2_free_dirent_entry(fd);
	}
}

// After the build a directory's count field holds its parent.
void
set_parents(jffs2_mount_state *c, bool dir_hardlinks)
{
	if (dir_hardlinks)
		for_each_inode_cache(c, [](jffs2_inode_cache *ic) {
			if (ic->flags & INO_FLAGS_IS_DIR)
				ic->pino_nlink = 0;
		});
	for_each_inode_cache(c, [&](jffs2_inode_cache *ic) {
		while (jffs2_dirent_entry *fd = ic->scan_dents) {
			ic->scan_dents = fd->next;
			if (fd->type == JFFS2_DT_DIR && fd->ino && fd->ic) {
				jffs2_inode_cache *child = fd->ic;
				if (!(child->flags & INO_FLAGS_IS_DIR))
					jffs2_bug();
				if (dir_hardlinks && child->pino_nlink)
					printk(KERN_ERR "jffs2: error: (%d) %s: child dir \"%s\" (ino "
							"#%u) of dir ino #%u is also hard linked "
							"from dir ino #%u\n",
					       jffs2_current_pid(), "jffs2_build_filesystem",
					       fd->name, fd->ino, ic->ino, child->pino_nlink);
				child->pino_nlink = ic->ino;
			}
			jffs2_free_dirent_entry(fd);
		}
		_cond_resched();
	});
}

u32
list_length(const list_link *head)
{
	u32 n = 0;
	for (const list_link *pos = head->next; pos != head; pos = pos->next)
		n++;
	return n;
}

// The element at position r + 1 (wrapping) becomes the first.
void
rotate_list(list_link *head, u32 count)
{
	if (!count)
		return;
	for (u32 steps = (jffs2_pseudo_random % count + 1) % count; steps; steps--)
		list_rotate_left(head);
}

// Spreads the wear: each mount starts writing and collecting at another block.
void
rotate_lists(jffs2_mount_state *c)
{
	rotate_list(&c->clean_list, list_length(&c->clean_list));
	rotate_list(&c->very_dirty_list, list_length(&c->very_dirty_list));
	rotate_list(&c->dirty_list, list_length(&c->dirty_list));
	rotate_list(&c->erasable_list, list_length(&c->erasable_list));
	if (!list_empty(&c->erase_pending_list))
		rotate_list(&c->erase_pending_list, c->nr_erasing_blocks);
	if (!list_empty(&c->free_list))
		rotate_list(&c->free_list, c->nr_free_blocks);
}

// An end marker left on a block whose erase failed is programmed to zeros, which needs no
// erase: the block is bad now, and a later mount must not take the marker for a format
// still to be done and erase the file system written since.
void
clear_stuck_markers(jffs2_mount_state *c)
{
	jffs2_block *jeb;
	list_for_each_entry(jeb, &c->bad_list, list) {
		u8 head[4];
		size_t retlen = 0;
		if (jffs2_flash_read(c, jeb->offset, sizeof head, &retlen, head) ||
		    retlen != sizeof head ||
		    (u32(head[0]) << 24 | u32(head[1]) << 16 | u32(head[2]) << 8 | head[3]) !=
			    JFFS2_EOFS_MARKER_BE)
			continue;
		// Straight to the chip: the zeros are no node of this file system.
		const u8 zeros[sizeof head] = {};
		if (mtd_write(c->mtd, jeb->offset, sizeof zeros, &retlen, zeros) ||
		    retlen != sizeof zeros)
			printk(KERN_WARNING "jffs2: End of filesystem marker at 0x%08x could not be "
					    "cleared\n",
			       jeb->offset);
	}
}

void
erase_after_end_marker(jffs2_mount_state *c)
{
	printk(KERN_DEFAULT "%s(): unlocking the mtd device... ", "jffs2_build_filesystem");
	(void)mtd_unlock(c->mtd, 0, c->mtd->size);
	printk(KERN_DEFAULT "done.\n");
	printk(KERN_DEFAULT "%s(): erasing all blocks after the end marker... ",
	       "jffs2_build_filesystem");
	jffs2_erase_pending_run(c, -1);
	clear_stuck_markers(c);
	printk(KERN_DEFAULT "done.\n");
}

void
calc_trigger_levels(jffs2_mount_state *c)
{
	c->resv_blocks_deletion = 2;
	u32 size = c->flash_size / 50 + c->nr_blocks * 100 + c->sector_size - 1;
	c->resv_blocks_write = u8(c->resv_blocks_deletion + size / c->sector_size);
	c->resv_blocks_gctrigger = u8(c->resv_blocks_write + 1);
	c->resv_blocks_gcmerge = u8(c->resv_blocks_deletion + 1);
	c->resv_blocks_gcbad = 0;
	c->vdirty_blocks_gctrigger = c->resv_blocks_gctrigger;
	c->nospc_dirty_size = c->sector_size + c->flash_size / 100;
}

void
free_block_array(jffs2_mount_state *c)
{
	if (sizeof(jffs2_block) * c->nr_blocks <= BLOCK_ARRAY_KMALLOC_MAX)
		kfree(c->blocks);
	else
		vfree(c->blocks);
	c->blocks = nullptr;
}

int
alloc_block_array(jffs2_mount_state *c)
{
	size_t size = sizeof(jffs2_block) * c->nr_blocks;
	c->blocks = static_cast<jffs2_block *>(size <= BLOCK_ARRAY_KMALLOC_MAX
						       ? kzalloc(size, GFP_KERNEL)
						       : vzalloc(size));
	if (!c->blocks)
		return -ENOMEM;
	for (u32 i = 0; i < c->nr_blocks; i++) {
		c->blocks[i].offset = i * c->sector_size;
		c->blocks[i].free_size = c->sector_size;
		list_init(&c->blocks[i].list);
	}
	return 0;
}

void
init_block_lists(jffs2_mount_state *c)
{
	list_link *heads[] = {&c->clean_list,	      &c->very_dirty_list,
			      &c->dirty_list,	      &c->erasable_list,
			      &c->erasable_pending_wbuf_list, &c->erasing_list,
			      &c->erase_checking_list, &c->erase_pending_list,
			      &c->erase_complete_list, &c->free_list,
			      &c->bad_list,	      &c->bad_used_list};
	for (list_link *head : heads)
		list_init(head);
}

void
free_scan_state(jffs2_mount_state *c)
{
	for_each_inode_cache(c, [](jffs2_inode_cache *ic) {
		while (jffs2_dirent_entry *fd = ic->scan_dents) {
			ic->scan_dents = fd->next;
			jffs2_free_dirent_entry(fd);
		}
	});
	while (jffs2_xattr_ref *ref = c->xref_temp) {
		c->xref_temp = ref->next;
		jffs2_free_xattr_ref(ref);
	}
}

} // namespace

int
jffs2_build_filesystem(jffs2_mount_state *c)
{
	c->flags |= JFFS2_SB_FLAG_SCANNING;
	int ret = jffs2_scan_medium(c);
	c->flags &= ~JFFS2_SB_FLAG_SCANNING;
	if (ret)
		return ret;
	if (c->flags & JFFS2_SB_FLAG_EOFS_MARKER)
		erase_after_end_marker(c);
	c->flags |= JFFS2_SB_FLAG_BUILDING;
	bool dir_hardlinks = count_links(c);
	remove_unlinked_inodes(c);
	set_parents(c, dir_hardlinks);
	ret = jffs2_build_xattr_subsystem(c);
	c->flags &= ~JFFS2_SB_FLAG_BUILDING;
	if (ret)
		return ret;
	rotate_lists(c);
	return 0;
}

int
jffs2_mount_scan_build(jffs2_mount_state *c)
{
	c->free_size = c->flash_size;
	c->nr_blocks = c->flash_size / c->sector_size;
	int ret = alloc_block_array(c);
	if (ret)
		return ret;
	init_block_lists(c);
	jffs2_init_xattr_subsystem(c);
	c->highest_ino = 1;
	c->summary = nullptr;
	ret = jffs2_sum_init(c);
	if (ret) {
		free_block_array(c);
		return ret;
	}
	if (jffs2_build_filesystem(c)) {
		free_scan_state(c);
		jffs2_mount_state_release(c);
		return -EIO;
	}
	calc_trigger_levels(c);
	return 0;
}

void
jffs2_mount_state_release(jffs2_mount_state *c)
{
	free_scan_state(c);
	jffs2_inode_caches_free(c);
	jffs2_clear_xattr_subsystem(c);
	jffs2_node_refs_free_all(c);
	jffs2_sum_exit(c);
	free_block_array(c);
}

} // namespace kernel
