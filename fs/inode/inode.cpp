// The inode cache: allocation and initialisation, the global hash by (superblock, key),
// lookups that wait for inodes being set up or freed, the last-reference decision between
// the LRU and eviction, eviction itself, and the superblock-wide passes of unmount and
// memory pressure.
//
// Life of an inode: new (new_ set, hashed, lookups wait) -> live (count > 0) -> unused
// (count 0, on the LRU, referenced) -> freeing (off the LRU) -> evicted (freeing + clear)
// -> freed. Single processor, no preemption: hash and list changes are plain; sleeping
// happens only in the waits on the new_ bit, in eviction and in the write-out of iput.
#include <kernel/block/block_device.h>
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/fs_writeback.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/reclaim/vmscan.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait_bit.h>
#include <lib/compiler.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>

#include "inode_internal.h"

namespace kernel {

namespace {

kmem_cache *inode_cache;
hlist_head *inode_hashtable;
unsigned i_hash_shift;
unsigned i_hash_mask;
unsigned long ihash_entries;

long nr_inodes;
long nr_unused;

const inode_operations empty_iops = {};
const file_operations empty_fops = {};
const mapping_operations empty_aops = {};

// Page allocation mask of a new mapping: a kernel allocation that may use high memory and
// be moved.
constexpr gfp_t MAPPING_GFP_DEFAULT = 0x200da;

void
counter_add(long *counter, long delta)
{
	irq_guard guard;
	*counter += delta;
}

void
warn_once(bool *done, int line)
{
	if (*done)
		return;
	*done = true;
	warn_slowpath_null("fs/inode", line);
}

__init int
ihash_entries_option(char *text)
{
	if (text)
		ihash_entries = simple_strtoul(text, nullptr, 0);
	return 1;
}

} // namespace

boot_option_register(ihash_entries, "ihash_entries=", ihash_entries_option);

// ---- Tables and the cache ----

// One bucket per 16 KB of low memory unless "ihash_entries=" says otherwise.
__init void
inode_hash_table_early_setup()
{
	inode_hashtable = static_cast<hlist_head *>(boot_hash_table_alloc(
		"Inode-cache", sizeof(hlist_head), ihash_entries, 14, HASH_FLAG_EARLY,
		&i_hash_shift, &i_hash_mask, 0, 0));
	for (unsigned i = 0; i <= i_hash_mask; i++)
		hlist_head_init(&inode_hashtable[i]);
}

namespace {

void
inode_ctor(void *object)
{
	inode_init_once(static_cast<inode *>(object));
}

} // namespace

__init void
inode_cache_setup()
{
	inode_cache = kmem_cache_create("inode_cache", sizeof(inode), 0,
					CACHE_FLAG_RECLAIMABLE | CACHE_FLAG_PANIC |
						CACHE_FLAG_SPREAD,
					inode_ctor);
}

void
address_space_init_once(address_space *mapping)
{
	memset(mapping, 0, sizeof(*mapping));
	// Tree nodes are allocated under the tree lock, from the preloaded reserve.
	radix_tree_init(&mapping->page_tree, GFP_ATOMIC);
	mutex_init(&mapping->i_mmap_mutex);
	list_init(&mapping->i_mmap_nonlinear);
	list_init(&mapping->private_list);
}

void
inode_init_once(inode *node)
{
	memset(node, 0, sizeof(*node));
	list_init(&node->devices);
	hlist_node_init(&node->hash_link);
	list_init(&node->wb_link);
	list_init(&node->lru);
	list_init(&node->sb_link);
	address_space_init_once(&node->data);
	hlist_head_init(&node->notify_marks);
}

// ---- Allocation ----

int
inode_init_always(superblock *sb, inode *node)
{
	node->sb = sb;
	node->blkbits = sb->blocksize_bits;
	node->flags = 0;
	atomic_set(&node->count, 1);
	node->iops = &empty_iops;
	node->fops = &empty_fops;
	node->nlink = 1;
	node->op_flags = 0;
	node->uid = 0;
	node->gid = 0;
	atomic_set(&node->write_count, 0);
	node->size = 0;
	node->blocks = 0;
	node->bytes = 0;
	node->generation = 0;
	node->rdev = 0;
	node->dirtied_when = 0;
	node->pipe_or_device = nullptr;
	mutex_init(&node->i_mutex);
	atomic_set(&node->dio_count, 0);
	node->data.a_ops = &empty_aops;
	node->data.host = node;
	node->data.flags = MAPPING_GFP_DEFAULT;
	node->data.i_mmap_writable = 0;
	node->data.private_data = nullptr;
	node->data.writeback_index = 0;
	node->data.bdi = sb->bdi;
	node->private_data = nullptr;
	node->mapping = &node->data;
	hlist_head_init(&node->aliases);
	node->notify_mask = 0;
	counter_add(&nr_inodes, 1);
	return 0;
}

namespace {

inode *
inode_alloc_raw(superblock *sb)
{
	inode *node;
	if (sb->sops->alloc_inode)
		node = sb->sops->alloc_inode(sb);
	else
		node = inode_cache ? static_cast<inode *>(kmem_cache_alloc(inode_cache, GFP_KERNEL))
				   : nullptr;
	if (!node)
		return nullptr;
	if (inode_init_always(sb, node)) {
		if (sb->sops->destroy_inode)
			sb->sops->destroy_inode(node);
		else
			kmem_cache_free(inode_cache, node);
		return nullptr;
	}
	return node;
}

// The LRU link, empty once an inode is freed, doubles as the RCU record.
static_assert(sizeof(rcu_head) == sizeof(list_link));

void
inode_free_rcu(rcu_head *head)
{
	inode *node = container_of(reinterpret_cast<list_link *>(head), inode, lru);
	list_init(&node->lru);
	kmem_cache_free(inode_cache, node);
}

void
__destroy_inode(inode *node)
{
	__fsnotify_inode_delete(node);
	static bool warned;
	if (node->nlink == 0) {
		if (atomic_read(&node->sb->remove_count) == 0)
			warn_once(&warned, 240);
		else
			atomic_add_return(-1, &node->sb->remove_count);
	}
	counter_add(&nr_inodes, -1);
}

void
inode_free(inode *node)
{
	if (!list_empty(&node->lru))
		__builtin_trap();
	__destroy_inode(node);
	if (node->sb->sops->destroy_inode) {
		node->sb->sops->destroy_inode(node);
		return;
	}
	// Lock-free walkers may still look at it: back to the cache after a grace period, in
	// the state the constructor gives it.
	call_rcu(reinterpret_cast<rcu_head *>(&node->lru), inode_free_rcu);
}

} // namespace

void
inode_sb_list_add(inode *node)
{
	list_add(&node->sb_link, &node->sb->inodes);
}

inode *
inode_new_unlisted(superblock *sb)
{
	inode *node = inode_alloc_raw(sb);
	if (node)
		node->state = 0;
	return node;
}

inode *
new_inode(superblock *sb)
{
	inode *node = inode_new_unlisted(sb);
	if (node)
		inode_sb_list_add(node);
	return node;
}

// ---- Hashing ----

namespace {

hlist_head *
inode_bucket(const superblock *sb, u32 key)
{
	constexpr u32 P = 0x9E370001u;
	u32 t = (key * u32(uintptr_t(sb))) ^ ((key + P) >> 5);
	t = t ^ ((t ^ P) >> i_hash_shift);
	return &inode_hashtable[t & i_hash_mask];
}

// Sleeps until an inode on its way out has been evicted (eviction wakes the new_ bit).
void
inode_wait_while_freeing(inode *node)
{
	wait_queue_head *wq = bit_waitqueue(&node->state, inode_state::new_bit);
	wait_event(wq, [node] {
		return !(node->state & (inode_state::freeing | inode_state::will_free)) ||
		       (node->state & inode_state::clear);
	});
}

void
inode_wait_new(inode *node)
{
	(void)wait_on_bit(&node->state, inode_state::new_bit, TASK_UNINTERRUPTIBLE);
}

template <typename Match>
inode *
inode_hash_find(superblock *sb, hlist_head *head, Match match)
{
repeat:
	inode *node;
	hlist_for_each_entry(node, head, hash_link) {
		if (node->sb != sb || !match(node))
			continue;
		if (node->state & (inode_state::freeing | inode_state::will_free)) {
			inode_wait_while_freeing(node);
			goto repeat;
		}
		atomic_inc(&node->count);
		return node;
	}
	return nullptr;
}

inode *
inode_hash_find_key(superblock *sb, u32 hashval, int (*test)(inode *, void *), void *data)
{
	return inode_hash_find(sb, inode_bucket(sb, hashval),
			       [=](inode *node) { return test(node, data) != 0; });
}

inode *
inode_hash_find_ino(superblock *sb, u32 ino)
{
	return inode_hash_find(sb, inode_bucket(sb, ino),
			       [=](inode *node) { return node->ino == ino; });
}

void
inode_destroy_unused_new(inode *node)
{
	counter_add(&nr_inodes, -1);
	if (node->sb->sops->destroy_inode)
		node->sb->sops->destroy_inode(node);
	else
		kmem_cache_free(inode_cache, node);
}

} // namespace

void
__insert_inode_hash(inode *node, u32 hashval)
{
	hlist_add_head(&node->hash_link, inode_bucket(node->sb, hashval));
}

void
__remove_inode_hash(inode *node)
{
	hlist_del_init(&node->hash_link);
}

// ---- Lookup ----

inode *
iget5_locked(superblock *sb, u32 hashval, int (*test)(inode *, void *),
	     int (*set)(inode *, void *), void *data)
{
	inode *node = inode_hash_find_key(sb, hashval, test, data);
	if (node) {
		inode_wait_new(node);
		return node;
	}
	inode *fresh = inode_alloc_raw(sb);
	if (!fresh)
		return nullptr;
	// The allocation may have slept while another task hashed the same key.
	node = inode_hash_find_key(sb, hashval, test, data);
	if (node) {
		inode_destroy_unused_new(fresh);
		inode_wait_new(node);
		return node;
	}
	if (set(fresh, data)) {
		inode_destroy_unused_new(fresh);
		return nullptr;
	}
	fresh->state = inode_state::new_;
	__insert_inode_hash(fresh, hashval);
	inode_sb_list_add(fresh);
	return fresh;
}

inode *
iget_locked(superblock *sb, u32 ino)
{
	inode *node = inode_hash_find_ino(sb, ino);
	if (node) {
		inode_wait_new(node);
		return node;
	}
	inode *fresh = inode_alloc_raw(sb);
	if (!fresh)
		return nullptr;
	node = inode_hash_find_ino(sb, ino);
	if (node) {
		inode_destroy_unused_new(fresh);
		inode_wait_new(node);
		return node;
	}
	fresh->ino = ino;
	fresh->state = inode_state::new_;
	__insert_inode_hash(fresh, ino);
	inode_sb_list_add(fresh);
	return fresh;
}

inode *
ilookup5_nowait(superblock *sb, u32 hashval, int (*test)(inode *, void *), void *data)
{
	return inode_hash_find_key(sb, hashval, test, data);
}

inode *
ilookup5(superblock *sb, u32 hashval, int (*test)(inode *, void *), void *data)
{
	inode *node = ilookup5_nowait(sb, hashval, test, data);
	if (node)
		inode_wait_new(node);
	return node;
}

inode *
ilookup(superblock *sb, u32 ino)
{
	inode *node = inode_hash_find_ino(sb, ino);
	if (node)
		inode_wait_new(node);
	return node;
}

namespace {

template <typename Match>
int
insert_locked(inode *node, u32 hashval, Match match)
{
	superblock *sb = node->sb;
	for (;;) {
		inode *old = nullptr;
		inode *each;
		hlist_for_each_entry(each, inode_bucket(sb, hashval), hash_link) {
			if (each->sb != sb || !match(each))
				continue;
			if (each->state & (inode_state::freeing | inode_state::will_free))
				continue;
			old = each;
			break;
		}
		if (!old) {
			node->state |= inode_state::new_;
			__insert_inode_hash(node, hashval);
			return 0;
		}
		atomic_inc(&old->count);
		inode_wait_new(old);
		bool still_hashed = !hlist_unhashed(&old->hash_link);
		iput(old);
		if (still_hashed)
			return -EBUSY;
	}
}

} // namespace

int
insert_inode_locked(inode *node)
{
	u32 ino = node->ino;
	return insert_locked(node, ino, [=](inode *each) { return each->ino == ino; });
}

int
insert_inode_locked4(inode *node, u32 hashval, int (*test)(inode *, void *), void *data)
{
	return insert_locked(node, hashval, [=](inode *each) { return test(each, data) != 0; });
}

void
unlock_new_inode(inode *node)
{
	static bool warned;
	if (!(node->state & inode_state::new_))
		warn_once(&warned, 1123);
	node->state &= ~inode_state::new_;
	wake_up_bit(&node->state, inode_state::new_bit);
}

void
iget_failed(inode *node)
{
	make_bad_inode(node);
	unlock_new_inode(node);
	iput(node);
}

u32
iunique(superblock *sb, u32 reserved)
{
	static u32 counter;
	for (;;) {
		if (counter <= reserved)
			counter = reserved + 1;
		u32 candidate = counter++;
		inode *each;
		bool taken = false;
		hlist_for_each_entry(each, inode_bucket(sb, candidate), hash_link) {
			if (each->sb == sb && each->ino == candidate) {
				taken = true;
				break;
			}
		}
		if (!taken)
			return candidate;
	}
}

u32
get_next_ino()
{
	static u32 last;
	return ++last;
}

// ---- References and eviction ----

inode *
igrab(inode *node)
{
	if (node->state & (inode_state::freeing | inode_state::will_free))
		return nullptr;
	atomic_inc(&node->count);
	return node;
}

void
ihold(inode *node)
{
	static bool warned;
	if (atomic_add_return(1, &node->count) < 2)
		warn_once(&warned, 430);
}

namespace {

void
inode_lru_add(inode *node)
{
	if (list_lru_add(&node->sb->inode_lru, &node->lru))
		counter_add(&nr_unused, 1);
}

void
inode_lru_del(inode *node)
{
	if (list_lru_del(&node->sb->inode_lru, &node->lru))
		counter_add(&nr_unused, -1);
}

bool
inode_lru_eligible(const inode *node)
{
	return !(node->state & (inode_state::dirty_all | inode_state::sync |
				inode_state::freeing | inode_state::will_free)) &&
	       atomic_read(&node->count) == 0 && (node->sb->flags & SB_ACTIVE);
}

} // namespace

void
clear_inode(inode *node)
{
	{
		irq_guard guard;
		if (node->data.nrpages || node->data.nrshadows)
			__builtin_trap();
	}
	if (!list_empty(&node->data.private_list))
		__builtin_trap();
	if (!(node->state & inode_state::freeing) || (node->state & inode_state::clear))
		__builtin_trap();
	node->state = inode_state::freeing | inode_state::clear;
}

void
inode_evict(inode *node)
{
	if (!(node->state & inode_state::freeing) || !list_empty(&node->lru))
		__builtin_trap();
	if (!list_empty(&node->wb_link))
		list_del_init(&node->wb_link);
	if (!list_empty(&node->sb_link))
		list_del_init(&node->sb_link);
	inode_wait_for_writeback(node);

	if (node->sb->sops->evict_inode) {
		node->sb->sops->evict_inode(node);
	} else {
		truncate_inode_pages_final(&node->data);
		clear_inode(node);
	}
	if (S_ISBLK(node->i_mode) && node->pipe_or_device)
		bdev_node_forget(node);
	if (S_ISCHR(node->i_mode) && node->pipe_or_device)
		cdev_forget_inode(node);

	__remove_inode_hash(node);
	wake_up_bit(&node->state, inode_state::new_bit);
	if (node->state != (inode_state::freeing | inode_state::clear))
		__builtin_trap();
	inode_free(node);
}

int
generic_delete_inode(inode *)
{
	return 1;
}

void
iput(inode *node)
{
	static bool warned_new, warned_new_late;
	if (!node)
		return;
	if (node->state & inode_state::clear)
		__builtin_trap();
	if (!atomic_dec_and_test(&node->count))
		return;

	if (node->state & inode_state::new_)
		warn_once(&warned_new, 1436);
	superblock *sb = node->sb;
	int drop = sb->sops->drop_inode ? sb->sops->drop_inode(node)
					: (node->nlink == 0 || hlist_unhashed(&node->hash_link));
	if (!drop && (sb->flags & SB_ACTIVE)) {
		node->state |= inode_state::referenced;
		if (inode_lru_eligible(node))
			inode_lru_add(node);
		return;
	}
	if (!drop) {
		node->state |= inode_state::will_free;
		(void)write_inode_now(node, 1);
		if (node->state & inode_state::new_)
			warn_once(&warned_new_late, 1456);
		node->state &= ~inode_state::will_free;
	}
	node->state |= inode_state::freeing;
	inode_lru_del(node);
	inode_evict(node);
}

// ---- Superblock-wide passes ----

namespace {

long
dispose_list_evict(list_link *dispose)
{
	long freed = 0;
	while (!list_empty(dispose)) {
		inode *node = list_first_entry(dispose, inode, lru);
		list_del_init(&node->lru);
		inode_evict(node);
		freed++;
	}
	return freed;
}

} // namespace

void
inode_evict_all_unused(superblock *sb)
{
	list_link dispose;
	list_init(&dispose);
	inode *node, *tmp;
	list_for_each_entry_safe(node, tmp, &sb->inodes, sb_link) {
		if (atomic_read(&node->count))
			continue;
		if (node->state & (inode_state::new_ | inode_state::freeing | inode_state::will_free))
			continue;
		node->state |= inode_state::freeing;
		inode_lru_del(node);
		list_add(&node->lru, &dispose);
	}
	dispose_list_evict(&dispose);
}

int
inode_invalidate_sb(superblock *sb, bool kill_dirty)
{
	int busy = 0;
	list_link dispose;
	list_init(&dispose);
	inode *node, *tmp;
	list_for_each_entry_safe(node, tmp, &sb->inodes, sb_link) {
		if (node->state & (inode_state::new_ | inode_state::freeing | inode_state::will_free))
			continue;
		if (((node->state & inode_state::dirty_all) && !kill_dirty) ||
		    atomic_read(&node->count)) {
			busy = 1;
			continue;
		}
		node->state |= inode_state::freeing;
		inode_lru_del(node);
		list_add(&node->lru, &dispose);
	}
	dispose_list_evict(&dispose);
	return busy;
}

namespace {

// Memory pressure: a busy inode leaves the LRU, a recently used one gets another pass, one
// with cached pages gives back its clean ones (the walk starts again, as its lock was
// dropped for that), and the rest go to the dispose list.
lru_status
inode_lru_isolate_step(list_link *item, spinlock *lock, void *arg) REQUIRES(lock)
{
	static bool warned;
	inode *node = list_entry(item, inode, lru);
	if (atomic_read(&node->count) || (node->state & ~inode_state::referenced)) {
		list_del_init(&node->lru);
		counter_add(&nr_unused, -1);
		return LRU_REMOVED;
	}
	if (node->state & inode_state::referenced) {
		node->state &= ~inode_state::referenced;
		return LRU_ROTATE;
	}
	if (node->data.nrpages) {
		atomic_inc(&node->count);
		list_lru_unlock(lock);
		const unsigned long freed = invalidate_mapping_pages(&node->data, 0, ~0ul);
		if (task_struct *task = get_current(); task && task->reclaim_state)
			task->reclaim_state->reclaimed_slab += freed;
		list_lru_relock(lock);
		atomic_add_return(-1, &node->count);
		// Still unused and on the list: look again on a later pass.
		if (!list_empty(&node->lru))
			list_move_tail(&node->lru, &container_of(lock, list_lru_node, lock)->list);
		return LRU_RETRY;
	}
	if (node->state & inode_state::new_)
		warn_once(&warned, 706);
	node->state |= inode_state::freeing;
	list_move(&node->lru, static_cast<list_link *>(arg));
	counter_add(&nr_unused, -1);
	return LRU_REMOVED;
}

} // namespace

long
icache_sb_prune(superblock *sb, unsigned long count, int node)
{
	list_link dispose;
	list_init(&dispose);
	(void)list_lru_walk_node(&sb->inode_lru, node, inode_lru_isolate_step, &dispose, &count);
	return dispose_list_evict(&dispose);
}

long
inodes_existing()
{
	return nr_inodes;
}

long
inodes_unused()
{
	return nr_unused;
}

} // namespace kernel
