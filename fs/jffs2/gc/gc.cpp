// The garbage collector's pass: nodes are never overwritten, so space held by superseded
// nodes comes back only when a whole block is erased, after its live nodes were copied to
// the write position. One pass first finishes the mount's deferred CRC checks, one inode
// at a time; then it serves the erase queue; then it moves one live node out of the block
// being collected (the GC block) and queues that block for erasing once it holds no used
// space. Lock order: alloc_sem (held for the whole pass except while it sleeps or erases),
// an inode's sem (taken by the collectors), erase_free_sem; erase_completion_lock and
// inocache_lock innermost.
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>

#include "../jffs2_internal.h"
#include "../nodelist/readinode.h"
#include "../super.h"
#include "../xattr/xattr.h"
#include "gc.h"

namespace kernel {

void
jffs2_gc_trigger(jffs2_mount_state *c)
{
	if (c->gc_task && jffs2_gc_thread_should_wake(c))
		(void)send_sig(SIGHUP, c->gc_task, 1);
}

namespace {

// Picking from a list by the tick counter spreads the wear: with every list populated,
// erasable blocks are taken 50 times in 128, very dirty ones 60, dirty ones 16 and clean
// ones 2, so static data moves now and then too.
list_link *
gc_list_choose(jffs2_mount_state *c)
{
	u32 n = u32(jiffies % 128);
	if (!list_empty(&c->bad_used_list) && c->nr_free_blocks > c->resv_blocks_gcbad)
		return &c->bad_used_list;
	if (n < 50 && !list_empty(&c->erasable_list))
		return &c->erasable_list;
	if (n < 110 && !list_empty(&c->very_dirty_list))
		return &c->very_dirty_list;
	if (n < 126 && !list_empty(&c->dirty_list))
		return &c->dirty_list;
	list_link *fallback[] = {&c->clean_list, &c->dirty_list, &c->very_dirty_list,
				 &c->erasable_list};
	for (list_link *list : fallback)
		if (!list_empty(list))
			return list;
	return nullptr;
}

} // namespace

jffs2_block *
jffs2_gc_block_pick(jffs2_mount_state *c)
{
	list_link *list;
	while (!(list = gc_list_choose(c))) {
		if (list_empty(&c->erasable_pending_wbuf_list))
			return nullptr;
		// Blocks wait there for the write buffer to reach the flash.
		spin_unlock(&c->erase_completion_lock);
		(void)jffs2_wbuf_pad_flush(c);
		spin_lock(&c->erase_completion_lock);
	}
	jffs2_block *jeb = list_first_entry(list, jffs2_block, list);
	list_del(&jeb->list);
	c->gcblock = jeb;
	jeb->gc_node = jeb->first_node;
	if (!jeb->gc_node) {
		printk(KERN_WARNING "jffs2: Eep. ret->gc_node for block at 0x%08x is NULL\n",
		       jeb->offset);
		jffs2_bug();
	}
	// Whatever the block wastes is regained when it is erased.
	if (jeb->wasted_size)
		jffs2_wasted_to_dirty(c, jeb);
	return jeb;
}

namespace {

// Drops inocache_lock (held on entry) and sleeps until the next inode-cache state change.
void
inocache_sleep_unlock(jffs2_mount_state *c) RELEASE(c->inocache_lock)
{
	wait_queue_entry wait = {};
	prepare_to_wait(&c->inocache_wq, &wait, TASK_UNINTERRUPTIBLE);
	spin_unlock(&c->inocache_lock);
	schedule();
	finish_wait(&c->inocache_wq, &wait);
}

enum class check_step { next, done, sleep };

// Looks at the inode after the check position. Called with inocache_lock held; returns
// with it held only for check_step::next.
// Unchecked: the lock is kept for check_step::next only.
check_step
crc_check_one(jffs2_mount_state *c, int *ret) NO_THREAD_SAFETY_ANALYSIS
{
	jffs2_inode_cache *ic = jffs2_inode_cache_find(c, c->checked_ino++);
	if (!ic)
		return check_step::next;
	if (!ic->pino_nlink) {
		spin_unlock(&c->inocache_lock);
		jffs2_xattr_delete_inode(c, ic);
		spin_lock(&c->inocache_lock);
		return check_step::next;
	}
	switch (ic->state) {
	case INO_STATE_CHECKEDABSENT:
	case INO_STATE_PRESENT:
		return check_step::next;
	case INO_STATE_GC:
	case INO_STATE_CHECKING:
		printk(KERN_WARNING "jffs2: Inode #%u is in state %d during CRC check phase!\n",
		       ic->ino, ic->state);
		jffs2_bug();
	case INO_STATE_READING:
		// Someone reads it just now: check it on the next pass.
		c->checked_ino--;
		return check_step::sleep;
	case INO_STATE_UNCHECKED:
		break;
	default:
		jffs2_bug();
	}
	ic->state = INO_STATE_CHECKING;
	spin_unlock(&c->inocache_lock);
	*ret = jffs2_inode_crc_check(c, ic);
	if (*ret)
		printk(KERN_WARNING "jffs2: Returned error for crccheck of ino #%u. Expect "
				    "badness...\n",
		       ic->ino);
	jffs2_inode_cache_set_state(c, ic, INO_STATE_CHECKEDABSENT);
	return check_step::done;
}

// The CRC-check phase: true when the pass ends here with *ret (alloc_sem released).
// Unchecked, as are erase_queue_served and the pass: alloc_sem is released exactly when
// they return true.
bool
crc_check_phase(jffs2_mount_state *c, int *ret) NO_THREAD_SAFETY_ANALYSIS
{
	bool xattr_verified = false;
	for (;;) {
		spin_lock(&c->erase_completion_lock);
		u32 unchecked = c->unchecked_size;
		spin_unlock(&c->erase_completion_lock);
		if (!unchecked)
			return false;
		if (c->checked_ino > c->highest_ino && xattr_verified) {
			printk(KERN_CRIT "jffs2: Checked all inodes but still 0x%x bytes of unchecked "
					 "space?\n",
			       unchecked);
			mutex_unlock(&c->alloc_sem);
			*ret = -ENOSPC;
			return true;
		}
		// Once per pass, whatever it finds: a datum that cannot be read stays unchecked,
		// and waiting for it would go round the inode numbers for ever.
		if (!xattr_verified) {
			(void)jffs2_xattr_verify_unchecked(c);
			xattr_verified = true;
		}
		spin_lock(&c->inocache_lock);
		switch (crc_check_one(c, ret)) {
		case check_step::next:
			spin_unlock(&c->inocache_lock);
			continue;
		case check_step::sleep:
			mutex_unlock(&c->alloc_sem);
			inocache_sleep_unlock(c);
			*ret = 0;
			return true;
		case check_step::done:
			mutex_unlock(&c->alloc_sem);
			return true;
		}
	}
}

// Serves the erase queue first: true when a block was erased (alloc_sem released).
bool
erase_queue_served(jffs2_mount_state *c) NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock(&c->erase_completion_lock);
	bool queued = !list_empty(&c->erase_complete_list) || !list_empty(&c->erase_pending_list);
	spin_unlock(&c->erase_completion_lock);
	if (!queued)
		return false;
	mutex_unlock(&c->alloc_sem);
	if (jffs2_erase_pending_run(c, 1))
		return true;
	mutex_lock(&c->alloc_sem);
	return false;
}

// The block's first node that is not obsolete becomes its gc_node. erase_completion_lock
// held; running off the end while used space remains is an internal error.
jffs2_node_ref *
gc_node_advance(jffs2_mount_state *c, jffs2_block *jeb)
	REQUIRES(c->erase_completion_lock, c->alloc_sem)
{
	jffs2_node_ref *raw = jeb->gc_node;
	while (raw && ref_obsolete(raw))
		raw = ref_next(raw);
	if (!raw) {
		printk(KERN_WARNING "jffs2: eep. End of raw list while still supposedly nodes to "
				    "GC\n");
		printk(KERN_WARNING "jffs2: erase block at 0x%08x. free_size 0x%08x, dirty_size "
				    "0x%08x, used_size 0x%08x\n",
		       jeb->offset, jeb->free_size, jeb->dirty_size, jeb->used_size);
		jeb->gc_node = nullptr;
		spin_unlock(&c->erase_completion_lock);
		mutex_unlock(&c->alloc_sem);
		jffs2_bug();
	}
	jeb->gc_node = raw;
	return raw;
}

// The owner record at the end of the ref's chain: its first word is null.
jffs2_inode_cache *
ref_owner(jffs2_node_ref *raw)
{
	while (raw->next_in_ino)
		raw = raw->next_in_ino;
	return reinterpret_cast<jffs2_inode_cache *>(raw);
}

// Moves raw, a node of an inode. Called with alloc_sem held; *done when the pass ends at
// once (alloc_sem released) without the progress check.
// Unchecked: alloc_sem is released on the paths that set *done only.
int
collect_inode_node(jffs2_mount_state *c, jffs2_block *jeb, jffs2_node_ref *raw,
		   jffs2_inode_cache *ic, bool *done) NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock(&c->inocache_lock);
	switch (ic->state) {
	case INO_STATE_CHECKEDABSENT:
		// Nobody may read the inode while its node is copied behind its back.
		if (ref_state(raw) == REF_PRISTINE)
			ic->state = INO_STATE_GC;
		break;
	case INO_STATE_PRESENT:
	// Being evicted: the fetch finds it in core or, once it is gone, not at all.
	case INO_STATE_CLEARING:
		break;
	case INO_STATE_UNCHECKED:
	case INO_STATE_CHECKING:
	case INO_STATE_GC:
		printk(KERN_CRIT "jffs2: Inode #%u already in state %d in "
				 "jffs2_garbage_collect_pass()!\n",
		       ic->ino, ic->state);
		spin_unlock(&c->inocache_lock);
		mutex_unlock(&c->alloc_sem);
		jffs2_bug();
	case INO_STATE_READING:
		mutex_unlock(&c->alloc_sem);
		inocache_sleep_unlock(c);
		*done = true;
		return 0;
	default:
		jffs2_bug();
	}
	// Read under the lock: a clearer may free the record once it is released.
	u16 state = ic->state;
	u32 ino = ic->ino;
	bool unlinked = !ic->pino_nlink;
	spin_unlock(&c->inocache_lock);
	if (state == INO_STATE_GC) {
		int ret = jffs2_gc_copy_pristine(c, ic, raw);
		jffs2_inode_cache_set_state(c, ic, INO_STATE_CHECKEDABSENT);
		if (ret != -EBADFD)
			return ret;
	}
	jffs2_inode_state *f = jffs2_gc_fetch_inode(c, ino, unlinked);
	if (!f || IS_ERR(f)) {
		mutex_unlock(&c->alloc_sem);
		*done = true;
		return f ? int(PTR_ERR(f)) : 0;
	}
	int ret = jffs2_gc_live_node(c, jeb, raw, f);
	jffs2_gc_release_inode(c, f);
	return ret;
}

// Moves the GC block's next live node. Called with alloc_sem and erase_completion_lock
// held; returns with neither.
// Unchecked: collect_inode_node releases alloc_sem on some paths itself.
int
collect_next_node(jffs2_mount_state *c, jffs2_block *jeb)
	RELEASE(c->alloc_sem, c->erase_completion_lock) NO_THREAD_SAFETY_ANALYSIS
{
	u32 dirty_before = jeb->dirty_size;
	jffs2_node_ref *raw = gc_node_advance(c, jeb);
	if (!raw->next_in_ino) {
		// Nobody owns it: only a copy-compatible node of an unknown kind is kept.
		spin_unlock(&c->erase_completion_lock);
		if (ref_state(raw) == REF_PRISTINE)
			(void)jffs2_gc_copy_pristine(c, nullptr, raw);
		else
			jffs2_mark_node_obsolete(c, raw);
		mutex_unlock(&c->alloc_sem);
		return 0;
	}
	jffs2_inode_cache *ic = ref_owner(raw);
	spin_unlock(&c->erase_completion_lock);
	int ret;
	if (ic->class_ == JFFS2_OWNER_XATTR_DATUM) {
		ret = jffs2_garbage_collect_xattr_datum(c, reinterpret_cast<jffs2_xattr_datum *>(ic),
							raw);
	} else if (ic->class_ == JFFS2_OWNER_XATTR_REF) {
		ret = jffs2_garbage_collect_xattr_ref(c, reinterpret_cast<jffs2_xattr_ref *>(ic),
						      raw);
	} else {
		bool done = false;
		ret = collect_inode_node(c, jeb, raw, ic, &done);
		if (done)
			return ret;
	}
	if (jeb->dirty_size == dirty_before && !ref_obsolete(jeb->gc_node)) {
		printk(KERN_ERR "jffs2: Error garbage collecting node at %08x!\n",
		       ref_offset(jeb->gc_node));
		ret = -ENOSPC;
	}
	mutex_unlock(&c->alloc_sem);
	return ret;
}

// An emptied GC block joins the erase queue. Called with erase_completion_lock held.
void
gc_block_retire_locked(jffs2_mount_state *c)
{
	lock_assert_held(&c->erase_completion_lock);
	jffs2_block *jeb = c->gcblock;
	if (!jeb || jeb->used_size)
		return;
	list_add_tail(&jeb->list, &c->erase_pending_list);
	c->gcblock = nullptr;
	c->nr_erasing_blocks++;
	jffs2_gc_trigger(c);
}

} // namespace

int
jffs2_garbage_collect_pass(jffs2_mount_state *c) NO_THREAD_SAFETY_ANALYSIS
{
	if (mutex_lock_interruptible(&c->alloc_sem))
		return -EINTR;
	int ret = 0;
	if (crc_check_phase(c, &ret))
		return ret;
	if (erase_queue_served(c))
		return 0;
	spin_lock(&c->erase_completion_lock);
	jffs2_block *jeb = c->gcblock ? c->gcblock : jffs2_gc_block_pick(c);
	if (!jeb) {
		ret = c->nr_erasing_blocks ? -EAGAIN : -EIO;
		spin_unlock(&c->erase_completion_lock);
		mutex_unlock(&c->alloc_sem);
		return ret;
	}
	if (!jeb->used_size) {
		mutex_unlock(&c->alloc_sem);
	} else {
		ret = collect_next_node(c, jeb);
		spin_lock(&c->erase_completion_lock);
	}
	gc_block_retire_locked(c);
	spin_unlock(&c->erase_completion_lock);
	return ret;
}

} // namespace kernel
