// Bios: allocation from bio sets, the vector pools, freeing, and the shared default set.
// A set's bios come from a mempool, so a submitter always gets one eventually; to keep that
// promise while a task still holds unsubmitted bios (inside generic_make_request), the first
// attempt does not sleep and, when it fails, the task's bios of this set are handed to the
// set's own rescuer thread before the sleeping attempt.
#include "../blk.h"

#include <kernel/errno.h>

#include <kernel/init/initcall.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/mempool.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

bio_set *default_bio_set;

namespace {

// Vector size classes; the two smallest have no cache since a set's bio has 4 inline.
struct bvec_class {
	unsigned nr_vecs;
	const char *name;
	kmem_cache *cache;
};
bvec_class bvec_classes[6] = {
	{1, "biovec-1", nullptr},     {4, "biovec-4", nullptr},
	{16, "biovec-16", nullptr},   {64, "biovec-64", nullptr},
	{128, "biovec-128", nullptr}, {BIO_MAX_PAGES, "biovec-256", nullptr},
};
constexpr unsigned BVEC_POOL_INDEX = 5;
constexpr unsigned GENERAL_MAX_VECS = 1024;

// Bio caches shared between sets of equal object size.
struct bio_slab {
	kmem_cache *cache;
	unsigned users;
	unsigned size;
	char name[8];
};
bio_slab *bio_slabs;
unsigned bio_slab_count, bio_slab_capacity;
mutex bio_slab_lock;

unsigned
set_object_size(unsigned front_pad)
{
	return front_pad + sizeof(bio) + BIO_INLINE_VECS * sizeof(bvec);
}

kmem_cache *
bio_slab_get(unsigned size)
{
	mutex_guard guard(&bio_slab_lock);
	bio_slab *free_entry = nullptr;
	for (unsigned i = 0; i < bio_slab_count; i++) {
		if (bio_slabs[i].cache && bio_slabs[i].size == size) {
			bio_slabs[i].users++;
			return bio_slabs[i].cache;
		}
		if (!bio_slabs[i].cache && !free_entry)
			free_entry = &bio_slabs[i];
	}
	if (!free_entry) {
		if (bio_slab_count == bio_slab_capacity) {
			unsigned capacity = bio_slab_capacity * 2;
			auto *grown = static_cast<bio_slab *>(
				krealloc(bio_slabs, capacity * sizeof(bio_slab), GFP_KERNEL));
			if (!grown)
				return nullptr;
			memset(grown + bio_slab_capacity, 0,
			       (capacity - bio_slab_capacity) * sizeof(bio_slab));
			bio_slabs = grown;
			bio_slab_capacity = capacity;
		}
		free_entry = &bio_slabs[bio_slab_count++];
	}
	snprintf(free_entry->name, sizeof(free_entry->name), "bio-%d",
		 int(free_entry - bio_slabs));
	free_entry->cache = kmem_cache_create(free_entry->name, size, 128,
					      CACHE_FLAG_LINE_ALIGN, nullptr);
	if (!free_entry->cache)
		return nullptr;
	free_entry->size = size;
	free_entry->users = 1;
	return free_entry->cache;
}

void
bio_slab_put(kmem_cache *cache)
{
	mutex_guard guard(&bio_slab_lock);
	for (unsigned i = 0; i < bio_slab_count; i++) {
		bio_slab *entry = &bio_slabs[i];
		if (entry->cache != cache)
			continue;
		if (!entry->users) {
			warn_slowpath_null("block/bio", __LINE__);
			return;
		}
		if (!--entry->users) {
			kmem_cache_destroy(entry->cache);
			entry->cache = nullptr;
		}
		return;
	}
	printk(KERN_ERR "bio: unable to find slab!\n");
	warn_slowpath_null("block/bio", __LINE__);
}

// Hands the task's pending bios of this set to the set's rescuer, keeping the others.
void
punt_bios_to_rescuer(bio_set *set)
{
	bio_list *pending = get_current()->pending_bios;
	bio_list punt, keep;
	bio_list_init(&punt);
	bio_list_init(&keep);
	while (bio *b = bio_list_pop(pending))
		bio_list_add(b->owner_set == set ? &punt : &keep, b);
	*pending = keep;
	{
		u32 flags = local_irq_save();
		spin_lock(&set->rescue_lock);
		bio_list_merge(&set->rescue_list, &punt);
		spin_unlock(&set->rescue_lock);
		local_irq_restore(flags);
	}
	queue_work(set->rescue_workqueue, &set->rescue_work);
}

void
bio_rescue_work(work_struct *work)
{
	bio_set *set = container_of(work, bio_set, rescue_work);
	for (;;) {
		u32 flags = local_irq_save();
		spin_lock(&set->rescue_lock);
		bio *b = bio_list_pop(&set->rescue_list);
		spin_unlock(&set->rescue_lock);
		local_irq_restore(flags);
		if (!b)
			break;
		generic_make_request(b);
	}
}

bool
task_holds_pending_bios()
{
	bio_list *pending = get_current()->pending_bios;
	return pending && !bio_list_empty(pending);
}

// A vector array of more than 4 vectors; *index is its class.
bvec *
bvec_alloc(gfp_t gfp, unsigned nr_vecs, unsigned *index, mempool *pool)
{
	if (nr_vecs > BIO_MAX_PAGES)
		return nullptr;
	unsigned idx = 2;
	while (bvec_classes[idx].nr_vecs < nr_vecs)
		idx++;
	if (idx < BVEC_POOL_INDEX) {
		// Classes never dip into reserves; only the 256-vector pool may block.
		gfp_t light = (gfp & ~(__GFP_WAIT | __GFP_IO)) | __GFP_NOMEMALLOC | __GFP_NORETRY |
			__GFP_NOWARN;
		void *vecs = kmem_cache_alloc(bvec_classes[idx].cache, light);
		if (vecs || !(gfp & __GFP_WAIT)) {
			*index = idx;
			return static_cast<bvec *>(vecs);
		}
	}
	*index = BVEC_POOL_INDEX;
	return static_cast<bvec *>(mempool_alloc(pool, gfp));
}

void
bvec_free(bio_set *set, bvec *vecs, unsigned index)
{
	if (index > BVEC_POOL_INDEX)
		panic("block/bio: vector pool index %u", index);
	if (index == BVEC_POOL_INDEX)
		mempool_free(vecs, set->bvec_pool);
	else
		kmem_cache_free(bvec_classes[index].cache, vecs);
}

bio *
bio_alloc_general(gfp_t gfp, unsigned nr_vecs)
{
	if (nr_vecs > GENERAL_MAX_VECS)
		return nullptr;
	auto *b = static_cast<bio *>(kmalloc(sizeof(bio) + nr_vecs * sizeof(bvec), gfp));
	if (!b)
		return nullptr;
	bio_init(b);
	b->status_flags |= BIO_POOL_NONE << BIO_POOL_SHIFT;
	b->vec_capacity = u16(nr_vecs);
	b->vecs = nr_vecs ? b->inline_vecs : nullptr;
	return b;
}

bio_set *
bioset_create_common(unsigned pool_size, unsigned front_pad, bool with_bvecs)
{
	auto *set = static_cast<bio_set *>(kzalloc(sizeof(bio_set), GFP_KERNEL));
	if (!set)
		return nullptr;
	set->front_pad = front_pad;
	bio_list_init(&set->rescue_list);
	INIT_WORK(&set->rescue_work, bio_rescue_work);
	set->bio_cache = bio_slab_get(set_object_size(front_pad));
	if (!set->bio_cache) {
		kfree(set);
		return nullptr;
	}
	set->bio_pool = mempool_create(int(pool_size), mempool_alloc_slab, mempool_free_slab,
				       set->bio_cache);
	if (!set->bio_pool)
		goto fail;
	if (with_bvecs) {
		set->bvec_pool = mempool_create(int(pool_size), mempool_alloc_slab,
						mempool_free_slab,
						bvec_classes[BVEC_POOL_INDEX].cache);
		if (!set->bvec_pool)
			goto fail;
	}
	set->rescue_workqueue = alloc_workqueue("bioset", WQ_MEM_RECLAIM, 0);
	if (!set->rescue_workqueue)
		goto fail;
	return set;
fail:
	bioset_free(set);
	return nullptr;
}

} // namespace

void
bio_init(bio *b)
{
	memset(b, 0, sizeof(*b));
	b->status_flags = BIO_UPTODATE;
	atomic_set(&b->pending_ends, 1);
	atomic_set(&b->refcount, 1);
}

void
bio_reset(bio *b)
{
	u32 kept = b->status_flags & BIO_RESET_KEEP;
	memset(b, 0, offsetof(bio, vec_capacity));
	b->status_flags = kept | BIO_UPTODATE;
	atomic_set(&b->pending_ends, 1);
}

bio *
bio_alloc_bioset(gfp_t gfp, unsigned nr_vecs, bio_set *set)
{
	if (!set)
		return bio_alloc_general(gfp, nr_vecs);
	if (!set->bvec_pool && nr_vecs) {
		static bool warned;
		if (!warned) {
			warned = true;
			warn_slowpath_null("block/bio", __LINE__);
		}
		return nullptr;
	}
	const gfp_t caller_gfp = gfp;
	if (task_holds_pending_bios())
		gfp &= ~__GFP_WAIT;
	void *object = mempool_alloc(set->bio_pool, gfp);
	if (!object && gfp != caller_gfp) {
		punt_bios_to_rescuer(set);
		gfp = caller_gfp;
		object = mempool_alloc(set->bio_pool, gfp);
	}
	if (!object)
		return nullptr;
	auto *b = reinterpret_cast<bio *>(static_cast<char *>(object) + set->front_pad);
	bio_init(b);
	unsigned index = BIO_POOL_NONE;
	if (nr_vecs > BIO_INLINE_VECS) {
		bvec *vecs = bvec_alloc(gfp, nr_vecs, &index, set->bvec_pool);
		if (!vecs && gfp != caller_gfp) {
			punt_bios_to_rescuer(set);
			gfp = caller_gfp;
			vecs = bvec_alloc(gfp, nr_vecs, &index, set->bvec_pool);
		}
		if (!vecs) {
			mempool_free(object, set->bio_pool);
			return nullptr;
		}
		b->status_flags |= BIO_OWNS_VEC;
		b->vecs = vecs;
	} else if (nr_vecs) {
		b->vecs = b->inline_vecs;
	}
	b->owner_set = set;
	b->status_flags |= index << BIO_POOL_SHIFT;
	b->vec_capacity = u16(nr_vecs);
	return b;
}

void
bio_get(bio *b)
{
	atomic_inc(&b->refcount);
}

void
bio_put(bio *b)
{
	if (atomic_read(&b->refcount) <= 0)
		panic("block/bio: bio_put on a bio without references");
	if (!atomic_dec_and_test(&b->refcount))
		return;
	bio_set *set = b->owner_set;
	if (!set) {
		kfree(b);
		return;
	}
	if (b->status_flags & BIO_OWNS_VEC)
		bvec_free(set, b->vecs, b->status_flags >> BIO_POOL_SHIFT);
	mempool_free(reinterpret_cast<char *>(b) - set->front_pad, set->bio_pool);
}

bio_set *
bioset_create(unsigned pool_size, unsigned front_pad)
{
	return bioset_create_common(pool_size, front_pad, true);
}

bio_set *
bioset_create_nobvec(unsigned pool_size, unsigned front_pad)
{
	return bioset_create_common(pool_size, front_pad, false);
}

void
bioset_free(bio_set *set)
{
	if (set->rescue_workqueue)
		destroy_workqueue(set->rescue_workqueue);
	mempool_destroy(set->bio_pool);
	mempool_destroy(set->bvec_pool);
	bio_slab_put(set->bio_cache);
	kfree(set);
}

namespace {

__init int
bio_setup()
{
	mutex_init(&bio_slab_lock);
	bio_slab_capacity = 2;
	bio_slabs = static_cast<bio_slab *>(kzalloc(2 * sizeof(bio_slab), GFP_KERNEL));
	if (!bio_slabs)
		panic("bio: can't allocate bios\n");
	for (unsigned i = 2; i < 6; i++)
		bvec_classes[i].cache = kmem_cache_create(bvec_classes[i].name,
			bvec_classes[i].nr_vecs * sizeof(bvec), 0,
			CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	default_bio_set = bioset_create(2, 0);
	if (!default_bio_set)
		panic("bio: can't allocate bios\n");
	return 0;
}
subsys_initcall(bio_setup);

} // namespace

} // namespace kernel
