// Erasing: blocks without live nodes go erase-pending -> erasing -> erase-complete ->
// erase-checking -> free_list (checked all 0xff and cleanmarked), or to bad_list when the
// erase or the check fails. Lack of memory never loses a block: it is refiled for later.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/wait.h>

#include "debug.h"
#include "jffs2_internal.h"
#include "wbuf/wbuf.h"
#include "xattr/xattr.h"

namespace kernel {

namespace {

// The erase request with what its completion needs.
struct jffs2_erase_request {
	// The whole struct is allocated as one piece, so freeing the request also frees the erase_info
	// that the MTD layer works on.
	erase_info instr;
	jffs2_mount_state *c;
	jffs2_block *jeb;
};

// A multiple of 4, so a full piece holds whole words for check_words. The buffer stays this small
// whatever the sector size: a 64 KiB block is read in 16 pieces.
constexpr u32 ERASE_CHECK_PIECE = 4096;

// Back to the erase-pending list, its whole size counted dirty, to be tried again.
void
refile_for_later(jffs2_mount_state *c, jffs2_block *jeb)
{
	// The mutex is taken before the spinlock because taking it may sleep, which is not allowed
	// while a spinlock is held.
	mutex_lock(&c->erase_free_sem);
	spin_lock(&c->erase_completion_lock);
	list_move(&jeb->list, &c->erase_pending_list);
	c->erasing_size -= c->sector_size;
	c->dirty_size += c->sector_size;
	// start_pending_erase zeroed the block's own sizes and will subtract them from the totals
	// again on the next try. The block must therefore carry the same full sector that was just
	// added to c->dirty_size.
	jeb->dirty_size = c->sector_size;
	spin_unlock(&c->erase_completion_lock);
	mutex_unlock(&c->erase_free_sem);
}

// Completion callback of mtd_erase, set up in jffs2_erase_block. A good erase only queues the
// block on erase_complete_list; reading it back and writing the cleanmarker is left to
// jffs2_erase_pending_run, which the trigger prompts.
void
jffs2_erase_done(erase_info *instr)
{
	auto *req = reinterpret_cast<jffs2_erase_request *>(instr->private_data);
	jffs2_mount_state *c = req->c;
	jffs2_block *jeb = req->jeb;
	if (instr->state != MTD_ERASE_DONE) {
		printk(KERN_WARNING "jffs2: Erase at 0x%08llx finished, but state != "
				    "MTD_ERASE_DONE. State is 0x%x instead.\n",
		       (unsigned long long)instr->addr, instr->state);
		jffs2_block_erase_failed(c, jeb, u32(instr->fail_address));
	} else {
		mutex_lock(&c->erase_free_sem);
		spin_lock(&c->erase_completion_lock);
		list_move_tail(&jeb->list, &c->erase_complete_list);
		jffs2_gc_trigger(c);
		spin_unlock(&c->erase_completion_lock);
		mutex_unlock(&c->erase_free_sem);
		wake_up_all(&c->erase_wait);
	}
	kfree(req);
}

// Unlinks the block's refs from their owners, then frees its refblocks.
void
release_block_refs(jffs2_mount_state *c, jffs2_block *jeb)
{
	// One call unlinks all refs that the same owner has in this block and nulls their next_in_ino,
	// so later refs of that owner are skipped here. The refblocks can be freed only after the
	// walk, since the owners' chains run through them.
	for (jffs2_node_ref *ref = jeb->first_node; ref; ref = ref_next(ref))
		if (ref->next_in_ino)
			jffs2_remove_node_refs_from_ino_list(c, ref, jeb);
	jffs2_block_refs_release(c, jeb);
}

// Takes the first erase-pending block's space into erasing and starts its erase. Called
// with both locks held; returns without them.
void
start_pending_erase(jffs2_mount_state *c) RELEASE(c->erase_completion_lock, c->erase_free_sem)
{
	jffs2_block *jeb = list_first_entry(&c->erase_pending_list, jffs2_block, list);
	list_del(&jeb->list);
	// The block's four sizes leave the totals and one whole sector enters erasing_size. A 64 KiB
	// block with 60 KiB dirty and 4 KiB wasted takes 60 and 4 off and adds 64, so the sum over the
	// filesystem stays the same.
	c->erasing_size += c->sector_size;
	c->wasted_size -= jeb->wasted_size;
	c->free_size -= jeb->free_size;
	c->used_size -= jeb->used_size;
	c->dirty_size -= jeb->dirty_size;
	jeb->wasted_size = jeb->used_size = jeb->dirty_size = jeb->free_size = 0;
	release_block_refs(c, jeb);
	list_add(&jeb->list, &c->erasing_list);
	// Both locks go before jffs2_erase_block, which allocates with GFP_KERNEL and may take the
	// same locks again to refile the block.
	spin_unlock(&c->erase_completion_lock);
	mutex_unlock(&c->erase_free_sem);
	jffs2_erase_block(c, jeb);
}

// 0 when the block reads back all ones; -ENOMEM to verify later; -EIO with *bad_offset
// set otherwise.
int
check_words(const u32 *words, u32 count, u32 base, u32 *bad_offset)
{
	// The offset reported is that of the first bad word: with base 0x61000 and i = 5 it is
	// 0x61014.
	for (u32 i = 0; i < count; i++) {
		if (words[i] == JFFS2_EMPTY_WORD)
			continue;
		*bad_offset = base + i * 4;
		printk(KERN_WARNING "jffs2: Newly-erased block contained word 0x%lx at offset "
				    "0x%08x\n",
		       (unsigned long)words[i], *bad_offset);
		return -EIO;
	}
	return 0;
}

// Checks the block through a direct mapping of the flash. A return of 0 means an erased block only
// when *mapped is true; with *mapped false nothing was checked and the caller must read the block
// instead.
int
check_erased_mapped(jffs2_mount_state *c, jffs2_block *jeb, u32 *bad_offset, bool *mapped)
{
	size_t retlen = 0;
	void *virt = nullptr;
	*mapped = false;
	if (mtd_point(c->mtd, jeb->offset, c->sector_size, &retlen, &virt, nullptr))
		return 0;
	// A mapping shorter than the sector cannot prove the whole block erased, so it is dropped and
	// the reading path decides.
	if (retlen == c->sector_size) {
		*mapped = true;
		int ret = check_words(static_cast<const u32 *>(virt), c->sector_size / 4,
				      jeb->offset, bad_offset);
		(void)mtd_unpoint(c->mtd, jeb->offset, retlen);
		return ret;
	}
	(void)mtd_unpoint(c->mtd, jeb->offset, retlen);
	return 0;
}

// Reads the block piece by piece and stops at the first failure. *bad_offset is then the start of
// the piece that could not be read, or the exact word that was not all ones.
int
check_erased_read(jffs2_mount_state *c, jffs2_block *jeb, u32 *bad_offset)
{
	auto *buf = static_cast<u32 *>(kmalloc(ERASE_CHECK_PIECE, GFP_KERNEL));
	if (!buf) {
		printk(KERN_WARNING "jffs2: Failed to allocate page buffer for verifying erase "
				    "at 0x%08x. Refiling\n",
		       jeb->offset);
		return -ENOMEM;
	}
	int ret = 0;
	for (u32 ofs = jeb->offset; ofs < jeb->offset + c->sector_size && !ret;) {
		u32 rest = jeb->offset + c->sector_size - ofs;
		u32 piece = rest < ERASE_CHECK_PIECE ? rest : ERASE_CHECK_PIECE;
		size_t retlen = 0;
		*bad_offset = ofs;
		int err = mtd_read(c->mtd, ofs, piece, &retlen, reinterpret_cast<u8 *>(buf));
		if (err) {
			printk(KERN_WARNING "jffs2: Read of newly-erased block at 0x%08x failed: "
					    "%d. Putting on bad_list\n",
			       ofs, err);
			ret = -EIO;
		} else if (retlen != piece) {
			printk(KERN_WARNING "jffs2: Short read from newly-erased block at 0x%08x. "
					    "Wanted %d, got %zd\n",
			       ofs, int(piece), ssize_t(retlen));
			// A short read counts as a failure because the rest of buf would hold stale or unset
			// data.
			ret = -EIO;
		} else {
			ret = check_words(buf, piece / 4, ofs, bad_offset);
		}
		ofs += piece;
		_cond_resched();
	}
	kfree(buf);
	return ret;
}

// Only the header is written, while its length field is given c->cleanmarker_size, the space the
// marker takes up in the block.
int
write_cleanmarker(jffs2_mount_state *c, jffs2_block *jeb)
{
	jffs2_node_header marker;
	jffs2_header_fill(&marker, JFFS2_NODETYPE_CLEANMARKER, c->cleanmarker_size);
	mtd_vec vec = {&marker, sizeof marker};
	size_t retlen = 0;
	int ret = jffs2_mtd_writev_sum(c, &vec, 1, jeb->offset, &retlen);
	if (ret) {
		printk(KERN_WARNING "jffs2: Write clean marker to block at 0x%08x failed: %d\n",
		       jeb->offset, ret);
		return ret;
	}
	if (retlen != sizeof marker) {
		printk(KERN_WARNING "jffs2: Short write to newly-erased block at 0x%08x: Wanted "
				    "%zd, got %zd\n",
		       jeb->offset, ssize_t(sizeof marker), ssize_t(retlen));
		return -EIO;
	}
	return 0;
}

// Unlike refile_for_later, this keeps the finished erase: the block stays counted in erasing_size
// and only its check is repeated.
void
refile_unverified(jffs2_mount_state *c, jffs2_block *jeb)
{
	spin_lock(&c->erase_completion_lock);
	list_move(&jeb->list, &c->erase_complete_list);
	jffs2_gc_trigger(c);
	spin_unlock(&c->erase_completion_lock);
}

void
file_as_free(jffs2_mount_state *c, jffs2_block *jeb)
{
	// The other sizes of the block were zeroed in start_pending_erase, so the whole sector is free
	// until the cleanmarker is linked.
	jeb->free_size = c->sector_size;
	mutex_lock(&c->erase_free_sem);
	spin_lock(&c->erase_completion_lock);
	c->erasing_size -= c->sector_size;
	c->free_size += c->sector_size;
	if (c->cleanmarker_size)
		jffs2_link_node_ref(c, jeb, jeb->offset | REF_NORMAL, c->cleanmarker_size,
				    nullptr);
	list_move_tail(&jeb->list, &c->free_list);
	c->nr_erasing_blocks--;
	c->nr_free_blocks++;
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
	spin_unlock(&c->erase_completion_lock);
	mutex_unlock(&c->erase_free_sem);
	wake_up_all(&c->erase_wait);
}

// Checks that the erase took, cleanmarks the block and files it free.
void
mark_erased_block(jffs2_mount_state *c, jffs2_block *jeb)
{
	u32 bad_offset = jeb->offset;
	bool mapped;
	int ret = check_erased_mapped(c, jeb, &bad_offset, &mapped);
	if (!ret && !mapped)
		ret = check_erased_read(c, jeb, &bad_offset);
	// Lack of memory says nothing about the flash, so it must not reach the failure path below,
	// which can put the block on bad_list.
	if (ret == -ENOMEM) {
		refile_unverified(c, jeb);
		return;
	}
	if (!ret) {
		bad_offset = jeb->offset;
		if (jffs2_cleanmarker_oob(c)) {
			ret = jffs2_oob_cleanmarker_write(c, jeb);
		} else if (c->cleanmarker_size) {
			// The ref is reserved before the marker is written. If this fails, the flash is still
			// blank and the repeated check can pass; after the write, the marker itself would fail
			// the check. It also spares file_as_free an allocation under the spinlock.
			if (jffs2_node_refs_reserve(c, jeb, 1)) {
				refile_unverified(c, jeb);
				return;
			}
			ret = write_cleanmarker(c, jeb);
		}
	}
	if (ret) {
		jffs2_block_erase_failed(c, jeb, bad_offset);
		return;
	}
	file_as_free(c, jeb);
}

} // namespace

// Expects the block on erasing_list with its sector in erasing_size, and neither lock held.
void
jffs2_erase_block(jffs2_mount_state *c, jffs2_block *jeb)
{
	auto *req = static_cast<jffs2_erase_request *>(
		kzalloc(sizeof(jffs2_erase_request), GFP_KERNEL));
	if (!req) {
		printk(KERN_WARNING "jffs2: kmalloc for struct erase_info in jffs2_erase_block "
				    "failed. Refiling block for later\n");
		refile_for_later(c, jeb);
		return;
	}
	req->c = c;
	req->jeb = jeb;
	req->instr.mtd = c->mtd;
	req->instr.addr = jeb->offset;
	req->instr.len = c->sector_size;
	req->instr.callback = jffs2_erase_done;
	req->instr.private_data = reinterpret_cast<uintptr_t>(req);
	int ret = mtd_erase(c->mtd, &req->instr);
	// Once the erase is accepted, the request belongs to jffs2_erase_done, which frees it, so req
	// must not be touched from here on.
	if (!ret)
		return;
	// Saved before the request is freed, as the failure path still needs it.
	u32 bad_offset = u32(req->instr.fail_address);
	kfree(req);
	if (ret == -ENOMEM || ret == -EAGAIN) {
		refile_for_later(c, jeb);
		return;
	}
	if (ret == -EROFS)
		printk(KERN_WARNING "jffs2: Erase at 0x%08x failed immediately: -EROFS. Is the "
				    "sector locked?\n",
		       jeb->offset);
	else
		printk(KERN_WARNING "jffs2: Erase at 0x%08x failed immediately: errno %d\n",
		       jeb->offset, ret);
	jffs2_block_erase_failed(c, jeb, bad_offset);
}

void
jffs2_block_erase_failed(jffs2_mount_state *c, jffs2_block *jeb, u32 bad_offset)
{
	// A NAND block that failed at a known page is tried once more before it is marked bad;
	// NOR blocks are not retried: the first failure makes the block bad.
	if (jffs2_cleanmarker_oob(c) && bad_offset != ~0u &&
	    !jffs2_bad_block_count(c, jeb, bad_offset)) {
		// The block goes back to pending and nr_erasing_blocks stays as it is, since the block
		// still awaits an erase.
		refile_for_later(c, jeb);
		return;
	}
	mutex_lock(&c->erase_free_sem);
	spin_lock(&c->erase_completion_lock);
	c->erasing_size -= c->sector_size;
	c->bad_size += c->sector_size;
	list_move(&jeb->list, &c->bad_list);
	c->nr_erasing_blocks--;
	spin_unlock(&c->erase_completion_lock);
	mutex_unlock(&c->erase_free_sem);
	wake_up_all(&c->erase_wait);
}

// Returns how many blocks went through mark_erased_block, including those found bad or refiled;
// starting an erase does not count. Completed blocks go first, so space becomes free before new
// erases start.
int
jffs2_erase_pending_run(jffs2_mount_state *c, int count)
{
	int done = 0;
	mutex_lock(&c->erase_free_sem);
	spin_lock(&c->erase_completion_lock);
	while (!list_empty(&c->erase_complete_list) || !list_empty(&c->erase_pending_list)) {
		if (!list_empty(&c->erase_complete_list)) {
			jffs2_block *jeb =
				list_first_entry(&c->erase_complete_list, jffs2_block, list);
			list_move(&jeb->list, &c->erase_checking_list);
			spin_unlock(&c->erase_completion_lock);
			mutex_unlock(&c->erase_free_sem);
			mark_erased_block(c, jeb);
			done++;
			// A count of 0 or less sets no limit.
			if (done == count)
				return done;
		} else {
			start_pending_erase(c);
		}
		_cond_resched();
		// The locks were dropped during the work, so both lists are tested afresh on each round.
		mutex_lock(&c->erase_free_sem);
		spin_lock(&c->erase_completion_lock);
	}
	spin_unlock(&c->erase_completion_lock);
	mutex_unlock(&c->erase_free_sem);
	return done;
}

// The ref must lie in jeb and be on an owner's chain, because the walk ends only when it comes
// round to ref itself.
void
jffs2_remove_node_refs_from_ino_list(jffs2_mount_state *c, jffs2_node_ref *ref,
				     jffs2_block *jeb)
{
	// All owner records start like jffs2_inode_cache: a word that is null after the
	// build, the chain head, the class byte.
	jffs2_inode_cache *owner = nullptr;
	// The chain is a ring through its owner. With owner -> A -> R -> B -> owner, where R is ref, B
	// shares its block and A does not, the walk unlinks B, passes the owner, skips A, then unlinks
	// R and stops, leaving owner -> A -> owner.
	jffs2_node_ref **prev = &ref->next_in_ino;
	for (;;) {
		jffs2_node_ref *next = *prev;
		if (!next->next_in_ino) {
			owner = reinterpret_cast<jffs2_inode_cache *>(next);
			prev = &owner->nodes;
			continue;
		}
		// Rounds the ref down to its block: with 0x20000-byte sectors, 0x61234 gives 0x60000.
		if (ref_offset(next) - ref_offset(next) % c->sector_size == jeb->offset) {
			*prev = next->next_in_ino;
			// Null marks the ref as unowned, which is what release_block_refs tests.
			next->next_in_ino = nullptr;
			if (next == ref)
				break;
			continue;
		}
		prev = &next->next_in_ino;
	}
	if (!owner) {
		JFFS2_WARNING("inode_cache/xattr_datum/xattr_ref not found in remove_node_refs()!!\n");
		return;
	}
	if (owner->class_ == JFFS2_OWNER_XATTR_DATUM) {
		jffs2_release_xattr_datum(c, reinterpret_cast<jffs2_xattr_datum *>(owner));
		return;
	}
	if (owner->class_ == JFFS2_OWNER_XATTR_REF) {
		jffs2_release_xattr_ref(c, reinterpret_cast<jffs2_xattr_ref *>(owner));
		return;
	}
	// An empty chain points back at its owner. The inode record is dropped only if pino_nlink is
	// zero as well.
	if (owner->nodes == reinterpret_cast<jffs2_node_ref *>(owner) && !owner->pino_nlink)
		jffs2_inode_cache_remove(c, owner);
}

} // namespace kernel
