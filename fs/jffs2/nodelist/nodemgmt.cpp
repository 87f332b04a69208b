// Space reservation and node accounting: writers reserve room in nextblock, record what
// they wrote, and obsolete superseded nodes, which moves blocks between the lists by how
// dirty they are.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <uapi/capability.h>

#include "../jffs2_internal.h"
#include "../scan/summary.h"
#include "../wbuf/wbuf.h"

namespace kernel {

namespace {

bool
block_is_very_dirty(const jffs2_mount_state *c, u32 dirty)
{
	return dirty >= c->sector_size / 2;
}

} // namespace

s64
jffs2_reserve_pool_avail(const jffs2_mount_state *c)
{
	// Signed: once the reserves exceed what is left the figure goes negative, not huge.
	return s64(c->dirty_size) + c->free_size + c->unchecked_size + c->erasing_size -
	       s64(c->resv_blocks_write) * c->sector_size - c->nospc_dirty_size;
}

namespace {

// Ordinary writers stop at the reserved pool; the resource capability may go on.
bool
reserve_pool_reached(jffs2_mount_state *c)
{
	if (!c->rp_size)
		return false;
	if (jffs2_reserve_pool_avail(c) > s64(c->rp_size))
		return false;
	return !capable(CAP_SYS_RESOURCE);
}

// Takes the next erased block as nextblock, or starts an erase and asks for a retry.
// Called and returns with erase_completion_lock held.
int
find_nextblock(jffs2_mount_state *c) REQUIRES(c->erase_completion_lock)
{
	if (list_empty(&c->free_list)) {
		if (!c->nr_erasing_blocks && !list_empty(&c->erasable_list)) {
			list_move_tail(c->erasable_list.next, &c->erase_pending_list);
			c->nr_erasing_blocks++;
			jffs2_gc_trigger(c);
		}
		if (c->nr_erasing_blocks) {
			spin_unlock(&c->erase_completion_lock);
			jffs2_erase_pending_run(c, 1);
			spin_lock(&c->erase_completion_lock);
			return -EAGAIN;
		}
		// Blocks wait for the buffer to go out; the recovery empties the buffer meanwhile,
		// and must not flush from inside itself.
		if (!list_empty(&c->erasable_pending_wbuf_list) && jffs2_wbuf_dirty(c)) {
			spin_unlock(&c->erase_completion_lock);
			int ret = jffs2_wbuf_pad_flush(c);
			spin_lock(&c->erase_completion_lock);
			return ret ? ret : -EAGAIN;
		}
		printk(KERN_CRIT "Argh. No free space left for GC. nr_erasing_blocks is %d. "
				 "nr_free_blocks is %d. (erasableempty: %s, erasingempty: %s, "
				 "erasependingempty: %s)\n",
		       int(c->nr_erasing_blocks), int(c->nr_free_blocks),
		       list_empty(&c->erasable_list) ? "yes" : "no",
		       list_empty(&c->erasing_list) ? "yes" : "no",
		       list_empty(&c->erase_pending_list) ? "yes" : "no");
		return -ENOSPC;
	}
	jffs2_block *jeb = list_first_entry(&c->free_list, jffs2_block, list);
	list_del(&jeb->list);
	c->nr_free_blocks--;
	c->nextblock = jeb;
	jffs2_sum_reset_collected(c->summary);
	// An empty buffer left at a block start holds no position: the next write places it.
	if (jffs2_is_writebuffered(c) && !c->wbuf_len && !(c->wbuf_ofs % c->sector_size))
		c->wbuf_ofs = ~0u;
	return 0;
}

// A node that does not fit ends nextblock: the rest of it is wasted.
int
waste_rest_of_block(jffs2_mount_state *c, jffs2_block *jeb)
{
	int ret = jffs2_node_refs_reserve(c, jeb, 1);
	if (ret)
		return ret;
	jffs2_link_wasted(c, jeb, jffs2_block_write_offset(c, jeb), jeb->free_size);
	jffs2_next_block_close(c, jeb);
	return 0;
}

// Called and returns with erase_completion_lock held.
int
do_reserve_space(jffs2_mount_state *c, u32 minsize, u32 *len, u32 sumsize)
	REQUIRES(c->erase_completion_lock)
{
	for (;;) {
		jffs2_block *jeb = c->nextblock;
		u32 reserved = 0;
		int ret;
		if (sumsize != JFFS2_SUMMARY_DISABLED && jeb) {
			if (jffs2_sum_is_disabled(c->summary)) {
				sumsize = JFFS2_SUMMARY_DISABLED;
				continue;
			}
			reserved = jffs2_pad(c->summary->sum_size + sumsize +
					     JFFS2_SUMMARY_FRAME_SIZE);
			if (jffs2_pad(minsize) + reserved > jeb->free_size) {
				ret = jffs2_sum_write_sumnode(c);
				if (ret)
					return ret;
				if (jffs2_sum_is_disabled(c->summary)) {
					sumsize = JFFS2_SUMMARY_DISABLED;
					continue;
				}
				jffs2_next_block_close(c, jeb);
				jeb = nullptr;
				reserved = jffs2_pad(sumsize + JFFS2_SUMMARY_FRAME_SIZE);
			}
		} else if (sumsize == JFFS2_SUMMARY_DISABLED && jeb && minsize > jeb->free_size) {
			if (jffs2_wbuf_dirty(c)) {
				// The buffered page goes out padded first; the rest is wasted after. A
				// flush that keeps failing ends the reservation instead of looping.
				spin_unlock(&c->erase_completion_lock);
				ret = jffs2_wbuf_pad_flush(c);
				spin_lock(&c->erase_completion_lock);
				if (ret)
					return ret;
				continue;
			}
			ret = waste_rest_of_block(c, jeb);
			if (ret)
				return ret;
			jeb = nullptr;
		}
		if (!jeb) {
			ret = find_nextblock(c);
			if (ret)
				return ret;
			jeb = c->nextblock;
			if (jeb->free_size != c->sector_size - c->cleanmarker_size) {
				printk(KERN_WARNING "Eep. Block 0x%08x taken from free_list had "
						    "free_size of 0x%08x!!\n",
				       jeb->offset, jeb->free_size);
				continue;
			}
		}
		*len = jeb->free_size - reserved;
		if (c->cleanmarker_size && jeb->used_size == c->cleanmarker_size &&
		    !jeb->first_node->next_in_ino) {
			// The block's first real node makes its cleanmarker redundant.
			spin_unlock(&c->erase_completion_lock);
			jffs2_mark_node_obsolete(c, jeb->first_node);
			spin_lock(&c->erase_completion_lock);
		}
		return 0;
	}
}

// Whether the collector has to run before this writer may take a block: the free blocks
// are below the write reserve. 0: go on; 1: collect; a negative error: give up.
int
collect_first(jffs2_mount_state *c, int prio)
{
	if (c->nr_free_blocks + c->nr_erasing_blocks >= c->resv_blocks_write)
		return 0;
	s64 dirty = s64(c->dirty_size) + c->erasing_size + c->unchecked_size -
		    s64(c->nr_erasing_blocks) * c->sector_size;
	s64 all = s64(c->dirty_size) + c->erasing_size + c->unchecked_size + c->free_size;
	// all / S > the write reserve, without a 64-bit division.
	if (dirty >= s64(c->nospc_dirty_size) &&
	    all >= s64(c->resv_blocks_write + 1) * c->sector_size)
		return 1;
	if (prio == ALLOC_DELETION &&
	    c->nr_free_blocks + c->nr_erasing_blocks >= c->resv_blocks_deletion)
		return 0;
	return -ENOSPC;
}

bool
erases_in_flight(jffs2_mount_state *c)
{
	return c->nr_erasing_blocks && list_empty(&c->erase_pending_list) &&
	       list_empty(&c->erase_complete_list);
}

// One collector pass with alloc_sem released; returns with it held again, or an error
// without it.
// Unchecked, as is jffs2_reserve_space: alloc_sem is held again exactly when it returns 0.
int
collect_once(jffs2_mount_state *c) NO_THREAD_SAFETY_ANALYSIS
{
	mutex_unlock(&c->alloc_sem);
	int ret = jffs2_garbage_collect_pass(c);
	if (ret == -EAGAIN) {
		spin_lock(&c->erase_completion_lock);
		bool wait = erases_in_flight(c);
		spin_unlock(&c->erase_completion_lock);
		if (wait)
			wait_event(&c->erase_wait, [c] { return !erases_in_flight(c); });
	} else if (ret) {
		return ret;
	}
	_cond_resched();
	if (signal_pending(get_current()))
		return -EINTR;
	mutex_lock(&c->alloc_sem);
	return 0;
}

} // namespace

int
jffs2_reserve_space(jffs2_mount_state *c, u32 minsize, u32 *len, int prio, u32 sumsize)
	NO_THREAD_SAFETY_ANALYSIS
{
	minsize = jffs2_pad(minsize);
	mutex_lock(&c->alloc_sem);
	if (prio != ALLOC_DELETION && reserve_pool_reached(c)) {
		mutex_unlock(&c->alloc_sem);
		return -ENOSPC;
	}
	int ret;
	spin_lock(&c->erase_completion_lock);
	do {
		while ((ret = collect_first(c, prio)) == 1) {
			spin_unlock(&c->erase_completion_lock);
			ret = collect_once(c);
			if (ret)
				return ret;
			spin_lock(&c->erase_completion_lock);
		}
		if (ret)
			break;
		ret = do_reserve_space(c, minsize, len, sumsize);
	} while (ret == -EAGAIN);
	spin_unlock(&c->erase_completion_lock);
	if (!ret)
		ret = jffs2_node_refs_reserve(c, c->nextblock, 1);
	if (ret)
		mutex_unlock(&c->alloc_sem);
	return ret;
}

int
jffs2_reserve_space_gc(jffs2_mount_state *c, u32 minsize, u32 *len, u32 sumsize)
{
	minsize = jffs2_pad(minsize);
	int ret;
	for (;;) {
		spin_lock(&c->erase_completion_lock);
		ret = do_reserve_space(c, minsize, len, sumsize);
		spin_unlock(&c->erase_completion_lock);
		if (ret != -EAGAIN)
			break;
		_cond_resched();
	}
	if (!ret)
		ret = jffs2_node_refs_reserve(c, c->nextblock, 1);
	return ret;
}

void
jffs2_next_block_close(jffs2_mount_state *c, jffs2_block *jeb)
{
	if (!jeb)
		return;
	if (jeb->wasted_size + jeb->dirty_size <= JFFS2_CLEAN_DIRTY_LIMIT) {
		list_add_tail(&jeb->list, &c->clean_list);
	} else {
		jffs2_wasted_to_dirty(c, jeb);
		list_add_tail(&jeb->list, block_is_very_dirty(c, jeb->dirty_size)
						  ? &c->very_dirty_list
						  : &c->dirty_list);
	}
	c->nextblock = nullptr;
}

jffs2_node_ref *
jffs2_node_ref_add_written(jffs2_mount_state *c, u32 offset_state, u32 len, void *owner)
{
	u32 offset = offset_state & ~REF_STATE_MASK;
	jffs2_block *jeb = jffs2_block_of(c, offset);
	bool placed = jeb == c->nextblock && offset == jffs2_block_write_offset(c, jeb);
	// The writer may file an obsolete node after nextblock was dropped.
	bool late_obsolete = !c->nextblock && (offset_state & REF_STATE_MASK) == REF_OBSOLETE;
	if (!placed && !late_obsolete) {
		printk(KERN_WARNING "argh. node added in wrong place at 0x%08x(%d)\n", offset,
		       int(offset_state & REF_STATE_MASK));
		if (c->nextblock)
			printk(KERN_WARNING "nextblock 0x%08x, expected at %08x\n",
			       c->nextblock->offset, jffs2_block_write_offset(c, c->nextblock));
		else
			printk(KERN_WARNING "No nextblock, expected at %08x\n", 0u);
		return static_cast<jffs2_node_ref *>(ERR_PTR(-EINVAL));
	}
	spin_lock(&c->erase_completion_lock);
	jffs2_node_ref *ref = jffs2_link_node_ref(c, jeb, offset_state, len, owner);
	if (!jeb->free_size && !jeb->dirty_size && jeb->wasted_size <= JFFS2_CLEAN_DIRTY_LIMIT &&
	    jeb == c->nextblock) {
		list_add_tail(&jeb->list, &c->clean_list);
		c->nextblock = nullptr;
	}
	spin_unlock(&c->erase_completion_lock);
	return ref;
}

void
jffs2_reservation_complete(jffs2_mount_state *c)
{
	spin_lock(&c->erase_completion_lock);
	jffs2_gc_trigger(c);
	spin_unlock(&c->erase_completion_lock);
	mutex_unlock(&c->alloc_sem);
}

namespace {

// Accounts an obsoleted node's length as dirty or wasted; returns how much dirty space the
// block gained for the refiling test.
u32
account_obsolete(jffs2_mount_state *c, jffs2_block *jeb, u32 len)
{
	if ((jeb->dirty_size || jeb->wasted_size + len > JFFS2_CLEAN_DIRTY_LIMIT) &&
	    jeb != c->nextblock) {
		jeb->dirty_size += len;
		c->dirty_size += len;
		if (!jeb->wasted_size)
			return len;
		// A block that went bad while written keeps its wasted space where it is.
		jffs2_block *it;
		list_for_each_entry(it, &c->bad_used_list, list)
			if (it == jeb)
				return 0;
		u32 added = len + jeb->wasted_size;
		jffs2_wasted_to_dirty(c, jeb);
		return added;
	}
	jeb->wasted_size += len;
	c->wasted_size += len;
	return 0;
}

void
refile_emptied_block(jffs2_mount_state *c, jffs2_block *jeb)
{
	if (jeb == c->gcblock)
		c->gcblock = nullptr;
	else
		list_del(&jeb->list);
	// The buffer may still hold nodes of the block: it waits for the next flush.
	if (jffs2_wbuf_dirty(c))
		list_add_tail(&jeb->list, &c->erasable_pending_wbuf_list);
	else
		jffs2_emptied_block_file(c, jeb, 0);
}

void
refile_obsoleted(jffs2_mount_state *c, jffs2_block *jeb, u32 added)
{
	if (jeb == c->nextblock)
		return;
	if (!jeb->used_size && !jeb->unchecked_size) {
		refile_emptied_block(c, jeb);
		return;
	}
	if (jeb == c->gcblock)
		return;
	if (jeb->dirty_size > JFFS2_CLEAN_DIRTY_LIMIT &&
	    jeb->dirty_size - added <= JFFS2_CLEAN_DIRTY_LIMIT) {
		list_move_tail(&jeb->list, &c->dirty_list);
	} else if (block_is_very_dirty(c, jeb->dirty_size) &&
		   !block_is_very_dirty(c, jeb->dirty_size - added)) {
		list_move_tail(&jeb->list, &c->very_dirty_list);
	}
}

} // namespace

void
jffs2_emptied_block_file(jffs2_mount_state *c, jffs2_block *jeb, unsigned long n)
{
	// Erase most blocks at once, but leave one in 128 for later to spread the wear.
	if ((jiffies + n) & 127) {
		list_add_tail(&jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
		jffs2_gc_trigger(c);
	} else {
		list_add_tail(&jeb->list, &c->erasable_list);
	}
}

void
jffs2_mark_node_obsolete(jffs2_mount_state *c, jffs2_node_ref *ref)
{
	if (!ref) {
		printk(KERN_NOTICE "EEEEEK. jffs2_mark_node_obsolete called with NULL node\n");
		return;
	}
	if (ref_obsolete(ref))
		return;
	u32 blocknr = ref->flash_offset / c->sector_size;
	if (blocknr >= c->nr_blocks) {
		printk(KERN_NOTICE "raw node at 0x%08x is off the end of device!\n",
		       ref->flash_offset);
		jffs2_bug();
	}
	jffs2_block *jeb = &c->blocks[blocknr];
	spin_lock(&c->erase_completion_lock);
	u32 len = jffs2_node_ref_length(c, jeb, ref);
	if (ref_state(ref) == REF_UNCHECKED) {
		jeb->unchecked_size -= len;
		c->unchecked_size -= len;
	} else {
		jeb->used_size -= len;
		c->used_size -= len;
	}
	u32 added = account_obsolete(c, jeb, len);
	ref_set_state(ref, REF_OBSOLETE);
	// The node keeps its accurate bit on flash until its block is erased.
	if (!(c->flags & JFFS2_SB_FLAG_SCANNING))
		refile_obsoleted(c, jeb, added);
	spin_unlock(&c->erase_completion_lock);
}

bool
jffs2_gc_thread_should_wake(jffs2_mount_state *c)
{
	if (!list_empty(&c->erase_complete_list) || !list_empty(&c->erase_pending_list))
		return true;
	if (c->unchecked_size)
		return true;
	s64 dirty = s64(c->dirty_size) + c->erasing_size -
		    s64(c->nr_erasing_blocks) * c->sector_size;
	bool short_of_blocks = c->nr_free_blocks + c->nr_erasing_blocks <
				       c->resv_blocks_gctrigger &&
			       dirty > s64(c->nospc_dirty_size);
	u32 very_dirty = 0;
	list_link *pos;
	list_for_each(pos, &c->very_dirty_list)
		if (++very_dirty >= c->vdirty_blocks_gctrigger)
			return true;
	return short_of_blocks;
}

} // namespace kernel
