// anon_vma families: creation before an area's first anonymous page, linking at split and
// fork, unlinking when areas go, and the pinned lookup that reclaim walkers start from.
//
// A family shares its root's rwsem (the family lock). Chain records hang in their area's
// chain_list (newest first) and in their anon_vma's interval tree. Counting:
//   refcount  one from creation, dropped when the tree empties; a root holds one more per
//             younger member; walkers pin with one while they sleep for the lock.
//   degree    one per area that uses the anon_vma as its own plus one per child (a root
//             counts itself as its own child); below 2 means that no area uses it and it has
//             at most one child, and such an anon_vma may be reused by a clone.
// Lock order: mmap_sem, the page lock, the mapping's i_mmap_mutex, the family lock.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/rmap.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

kmem_cache *anon_vma_cache;
kmem_cache *anon_vma_chain_cache;

// The state every free object is in, and the state kmem_cache_alloc hands it out in.
void
anon_vma_init_object(void *object)
{
	auto *av = static_cast<anon_vma *>(object);
	init_rwsem(&av->rwsem);
	atomic_set(&av->refcount, 0);
	av->tree.node = nullptr;
}

anon_vma *
anon_vma_alloc()
{
	auto *av = static_cast<anon_vma *>(kmem_cache_alloc(anon_vma_cache, GFP_KERNEL));
	if (!av)
		return nullptr;
	atomic_set(&av->refcount, 1);
	av->degree = 1;
	av->root = av;
	av->parent = av;
	return av;
}

// Frees one member. A walker may still be inside the family holding the root's lock after
// its last check of the page; taking the lock once lets it leave before the memory goes.
void
anon_vma_free(anon_vma *av)
{
	if (rwsem_is_locked(&av->root->rwsem)) {
		down_write(&av->root->rwsem);
		up_write(&av->root->rwsem);
	}
	kmem_cache_free(anon_vma_cache, av);
}

void
anon_vma_put(anon_vma *av)
{
	if (atomic_dec_and_test(&av->refcount))
		anon_vma_release(av);
}

anon_vma_chain *
chain_alloc(gfp_t gfp)
{
	return static_cast<anon_vma_chain *>(kmem_cache_alloc(anon_vma_chain_cache, gfp));
}

void
chain_free(anon_vma_chain *avc)
{
	kmem_cache_free(anon_vma_chain_cache, avc);
}

void
chain_link(vm_area_struct *area, anon_vma_chain *avc, anon_vma *av)
{
	avc->vma = area;
	avc->av = av;
	list_add(&avc->same_vma, &area->chain_list);
	anon_chain_tree_insert(avc, &av->tree);
}

// Moves the held family lock to the root of av's family; records of one area belong to one
// family, so a change of root is a broken invariant worth one warning. Unchecked, as is
// family_unlock: which lock is held, if any, is known at run time only.
anon_vma *
family_lock_switch(anon_vma *held, anon_vma *root) NO_THREAD_SAFETY_ANALYSIS
{
	if (held == root)
		return held;
	if (held) {
		static bool warned;
		if (!warned) {
			warned = true;
			warn_slowpath_null("mm/rmap", 226);
		}
		up_write(&held->rwsem);
	}
	down_write(&root->rwsem);
	return root;
}

void
family_unlock(anon_vma *held) NO_THREAD_SAFETY_ANALYSIS
{
	if (held)
		up_write(&held->rwsem);
}

bool
flags_mergeable(u32 a, u32 b)
{
	return ((a ^ b) & ~(VMA_READ | VMA_WRITE | VMA_EXEC)) == 0;
}

// Whether area and its neighbour b (above it when b_above) could one day be one area.
bool
neighbour_compatible(vm_area_struct *area, vm_area_struct *b, bool b_above)
{
	vm_area_struct *lo = b_above ? area : b, *hi = b_above ? b : area;
	return lo->end == hi->start && area->vm_file == b->vm_file &&
	       flags_mergeable(area->vm_flags, b->vm_flags) &&
	       lo->page_offset + vma_pages(lo) == hi->page_offset;
}

// A neighbour's anon_vma that area may share: one not inherited through fork (the
// neighbour's chain holds exactly that one record).
anon_vma *
neighbour_anon_vma(vm_area_struct *area, vm_area_struct *b, bool b_above)
{
	if (!b || !neighbour_compatible(area, b, b_above))
		return nullptr;
	if (!b->anon_vma || !list_is_singular(&b->chain_list))
		return nullptr;
	return b->anon_vma;
}

anon_vma *
anon_vma_find_mergeable(vm_area_struct *area)
{
	if (anon_vma *av = neighbour_anon_vma(area, area->next, true))
		return av;
	return neighbour_anon_vma(area, area->prev, false);
}

} // namespace

__init void
anon_vma_caches_create()
{
	anon_vma_cache = kmem_cache_create("anon_vma", sizeof(anon_vma), 0,
					   CACHE_FLAG_RCU_PAGES | CACHE_FLAG_PANIC,
					   anon_vma_init_object);
	anon_vma_chain_cache = kmem_cache_create("anon_vma_chain", sizeof(anon_vma_chain), 0,
						 CACHE_FLAG_PANIC, nullptr);
	if (!anon_vma_cache || !anon_vma_chain_cache)
		panic("anon_vma caches: out of memory");
}

int
anon_vma_ensure(vm_area_struct *area)
{
	if (area->anon_vma)
		return 0;
	anon_vma_chain *avc = chain_alloc(GFP_KERNEL);
	if (!avc)
		return -ENOMEM;
	anon_vma *av = anon_vma_find_mergeable(area), *allocated = nullptr;
	if (!av) {
		av = allocated = anon_vma_alloc();
		if (!av) {
			chain_free(avc);
			return -ENOMEM;
		}
	}
	down_write(&av->root->rwsem);
	if (!area->anon_vma) {
		area->anon_vma = av;
		chain_link(area, avc, av);
		av->degree++;
		allocated = nullptr;
		avc = nullptr;
	}
	up_write(&av->root->rwsem);
	if (allocated)
		anon_vma_put(allocated);
	if (avc)
		chain_free(avc);
	return 0;
}

int
anon_vma_clone_chain(vm_area_struct *dst, vm_area_struct *src)
{
	anon_vma *root = nullptr;
	anon_vma_chain *pavc;
	// Oldest first, so that dst's list ends up in the same order as src's.
	list_for_each_entry_reverse(pavc, &src->chain_list, same_vma) {
		anon_vma_chain *avc = chain_alloc(GFP_NOWAIT | __GFP_NOWARN);
		if (!avc) {
			family_unlock(root);
			root = nullptr;
			avc = chain_alloc(GFP_KERNEL);
			if (!avc) {
				dst->anon_vma = nullptr;
				anon_vma_unlink_area(dst);
				return -ENOMEM;
			}
		}
		anon_vma *av = pavc->av;
		root = family_lock_switch(root, av->root);
		chain_link(dst, avc, av);
		// Reuse a member that no area uses and that has at most one child, so that
		// repeated forks do not grow the chains without bound.
		if (!dst->anon_vma && av != src->anon_vma && av->degree < 2)
			dst->anon_vma = av;
	}
	if (dst->anon_vma)
		dst->anon_vma->degree++;
	family_unlock(root);
	return 0;
}

int
anon_vma_attach_child(vm_area_struct *child, vm_area_struct *parent)
{
	if (!parent->anon_vma)
		return 0;
	child->anon_vma = nullptr;
	if (int err = anon_vma_clone_chain(child, parent); err)
		return err;
	if (child->anon_vma)
		return 0;

	anon_vma *av = anon_vma_alloc();
	anon_vma_chain *avc = av ? chain_alloc(GFP_KERNEL) : nullptr;
	if (!avc) {
		if (av)
			anon_vma_put(av);
		anon_vma_unlink_area(child);
		return -ENOMEM;
	}
	av->root = parent->anon_vma->root;
	av->parent = parent->anon_vma;
	atomic_inc(&av->root->refcount);
	child->anon_vma = av;
	down_write(&av->root->rwsem);
	chain_link(child, avc, av);
	av->parent->degree++;
	up_write(&av->root->rwsem);
	return 0;
}

void
anon_vma_unlink_area(vm_area_struct *area)
{
	anon_vma *root = nullptr;
	anon_vma_chain *avc, *tmp;
	list_for_each_entry_safe(avc, tmp, &area->chain_list, same_vma) {
		anon_vma *av = avc->av;
		root = family_lock_switch(root, av->root);
		anon_chain_tree_remove(avc, &av->tree);
		// An emptied anon_vma is freed below, outside the lock, since freeing it may take
		// the family lock; its record stays on the list to find it again.
		if (rb_empty_root(&av->tree)) {
			av->parent->degree--;
			continue;
		}
		list_del(&avc->same_vma);
		chain_free(avc);
	}
	if (area->anon_vma)
		area->anon_vma->degree--;
	family_unlock(root);

	list_for_each_entry_safe(avc, tmp, &area->chain_list, same_vma) {
		anon_vma *av = avc->av;
		if (av->degree)
			panic("anon_vma %p: degree %u left on an empty anon_vma", av, av->degree);
		anon_vma_put(av);
		list_del(&avc->same_vma);
		chain_free(avc);
	}
}

void
anon_vma_release(anon_vma *av)
{
	anon_vma *root = av->root;
	anon_vma_free(av);
	if (root != av && atomic_dec_and_test(&root->refcount))
		anon_vma_free(root);
}

anon_vma *
page_anon_vma(const page *pg)
{
	uintptr_t mapping = reinterpret_cast<uintptr_t>(pg->mapping);
	if ((mapping & 3) != PAGE_MAPPING_ANON)
		return nullptr;
	return reinterpret_cast<anon_vma *>(mapping - PAGE_MAPPING_ANON);
}

// Unchecked, as is anon_vma_unlock_read: the root's lock is held exactly when an anon_vma is
// returned, and the root is the returned one's.
anon_vma *
anon_vma_lock_for_page(page *pg) NO_THREAD_SAFETY_ANALYSIS
{
	rcu_read_lock();
	anon_vma *av = page_anon_vma(pg);
	if (!av || pg->mapcount < 0) {
		rcu_read_unlock();
		return nullptr;
	}
	anon_vma *root = __atomic_load_n(&av->root, __ATOMIC_RELAXED);
	if (down_read_trylock(&root->rwsem)) {
		// The page may have been unmapped and av freed and reused since the test above;
		// a mapped page keeps its anon_vma alive.
		if (pg->mapcount < 0) {
			up_read(&root->rwsem);
			av = nullptr;
		}
		rcu_read_unlock();
		return av;
	}
	// Sleeping for the lock: pin av first, unless it is already on its way out.
	if (!atomic_add_unless(&av->refcount, 1, 0)) {
		rcu_read_unlock();
		return nullptr;
	}
	if (pg->mapcount < 0) {
		rcu_read_unlock();
		anon_vma_put(av);
		return nullptr;
	}
	rcu_read_unlock();
	down_read(&root->rwsem);
	if (atomic_dec_and_test(&av->refcount)) {
		up_read(&root->rwsem);
		anon_vma_release(av);
		return nullptr;
	}
	return av;
}

void
anon_vma_unlock_read(anon_vma *av) NO_THREAD_SAFETY_ANALYSIS
{
	up_read(&av->root->rwsem);
}

} // namespace kernel
