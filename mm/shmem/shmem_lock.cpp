// Keeping a tmpfs file in memory (System V's SHM_LOCK): a locked file's mapping is
// unevictable, so reclaim sets its pages aside on the unevictable list instead of writing
// them to swap, and its size is charged to the locking user's locked-memory allowance.
// Unlocking gives the charge back; the pages set aside meanwhile go back to the evictable
// lists through a rescan of the mapping.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/sched/cond_resched.h>

namespace kernel {

int
shmem_set_memory_lock(file *f, bool lock, uid_account *user)
{
	inode *node = f->inode;
	shmem_inode_record *rec = SHMEM_I(node);
	constexpr u32 unevictable = 1u << AS_UNEVICTABLE;
	if (lock && !(rec->flags & SHMEM_LOCKED)) {
		if (!user_shm_lock_account(u32(node->size), user))
			return -ENOMEM;
		rec->flags |= SHMEM_LOCKED;
		f->mapping->flags |= unevictable;
	}
	if (!lock && (rec->flags & SHMEM_LOCKED) && user) {
		user_shm_unlock_account(u32(node->size), user);
		rec->flags &= ~SHMEM_LOCKED;
		f->mapping->flags &= ~unevictable;
	}
	return 0;
}

void
shmem_mapping_rescan_evictable(address_space *mapping)
{
	pagevec pv;
	pagevec_init(&pv, 0);
	unsigned long indices[PAGEVEC_SIZE];
	for (unsigned long index = 0;
	     pagevec_lookup_slots(&pv, mapping, index, PAGEVEC_SIZE, indices);) {
		index = indices[pagevec_count(&pv) - 1] + 1;
		pagevec_drop_exceptional(&pv);
		lru_recheck_unevictable(pv.pages, int(pagevec_count(&pv)));
		pagevec_release(&pv);
		if (!index)
			return;
		(void)_cond_resched();
	}
}

} // namespace kernel
