// Area surgery: reshaping an area (and its next neighbour) in place, merging a new range
// into its neighbours, splitting an area in two, linking new areas and copying one for
// mremap. Lock order: mmap_sem (held for writing by every caller), then the root
// anon_vma's rwsem while chain records are out of their trees.
#include <kernel/file/file.h>
#include <kernel/mm/rmap.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/mm.h>

#include "mmap_internal.h"

namespace kernel {

namespace {

kmem_cache *vma_cache;

bool
anon_vma_compatible(const anon_vma *a, const anon_vma *b, const vm_area_struct *area)
{
	if (a == b)
		return true;
	return (!a || !b) && (list_empty(&area->chain_list) || list_is_singular(&area->chain_list));
}

bool
area_mergeable(const vm_area_struct *area, u32 vm_flags, const anon_vma *anon, const file *file)
{
	return area->vm_flags == vm_flags && area->vm_file == file &&
	       !(area->vm_ops && area->vm_ops->close) &&
	       anon_vma_compatible(anon, area->anon_vma, area);
}

// The range [.., ..) with page offset page_offset may go in front of area.
bool
can_merge_before(const vm_area_struct *area, u32 vm_flags, const anon_vma *anon,
		 const file *file, u32 page_offset)
{
	return area_mergeable(area, vm_flags, anon, file) && area->page_offset == page_offset;
}

// The range with page offset page_offset may go behind area.
bool
can_merge_after(const vm_area_struct *area, u32 vm_flags, const anon_vma *anon,
		const file *file, u32 page_offset)
{
	return area_mergeable(area, vm_flags, anon, file) &&
	       area->page_offset + vma_pages(area) == page_offset;
}

// Takes next out of the tree and the list behind area.
void
vma_unlink_next(mm_struct *mm, vm_area_struct *area, vm_area_struct *next)
{
	vma_tree_erase(mm, next);
	area->next = next->next;
	if (next->next)
		next->next->prev = area;
	vma_cache_invalidate(mm);
}

void
vma_dispose_merged(mm_struct *mm, vm_area_struct *next)
{
	if (next->vm_file)
		fput(next->vm_file);
	if (next->anon_vma)
		anon_vma_unlink_area(next);
	mm->area_count--;
	vma_free(next);
}

} // namespace

vm_area_struct *
vma_alloc_zeroed()
{
	if (!vma_cache) {
		vma_cache = kmem_cache_create("vm_area_struct", sizeof(vm_area_struct), 0, 0, nullptr);
		if (!vma_cache)
			return nullptr;
	}
	auto *area = static_cast<vm_area_struct *>(kmem_cache_alloc(vma_cache, GFP_KERNEL | __GFP_ZERO));
	if (area)
		list_init(&area->chain_list);
	return area;
}

void
vma_free(vm_area_struct *area)
{
	kmem_cache_free(vma_cache, area);
}

// A file area sits in its mapping's interval tree (or nonlinear list) for as long as it
// maps the file; a shared one counts as a possible writer of the mapping, a deny-write
// one keeps writers of the inode away.
void
vma_link_file(vm_area_struct *area)
{
	file *f = area->vm_file;
	if (!f || !f->mapping)
		return;
	address_space *mapping = f->mapping;
	if ((area->vm_flags & VMA_DENYWRITE) && f->inode)
		(void)atomic_sub_return(1, &f->inode->write_count);
	mutex_lock(&mapping->i_mmap_mutex);
	if (area->vm_flags & VMA_SHARED)
		(void)__atomic_add_fetch(&mapping->i_mmap_writable, 1, __ATOMIC_SEQ_CST);
	if (area->vm_flags & VMA_NONLINEAR)
		list_add_tail(&area->file_link.nonlinear, &mapping->i_mmap_nonlinear);
	else
		vma_file_tree_insert(area, &mapping->i_mmap);
	mutex_unlock(&mapping->i_mmap_mutex);
}

void
vma_unlink_file(vm_area_struct *area)
{
	file *f = area->vm_file;
	if (!f || !f->mapping)
		return;
	address_space *mapping = f->mapping;
	if ((area->vm_flags & VMA_DENYWRITE) && f->inode)
		atomic_inc(&f->inode->write_count);
	mutex_lock(&mapping->i_mmap_mutex);
	if (area->vm_flags & VMA_SHARED)
		mapping_unmap_writable(mapping);
	if (area->vm_flags & VMA_NONLINEAR)
		list_del_init(&area->file_link.nonlinear);
	else
		vma_file_tree_remove(area, &mapping->i_mmap);
	mutex_unlock(&mapping->i_mmap_mutex);
}

// Unchecked: the anon_vma root's lock is taken only where an area has an anon_vma.
int
vma_reshape(vm_area_struct *area, u32 start, u32 end, u32 page_offset, vm_area_struct *insert)
	NO_THREAD_SAFETY_ANALYSIS
{
	mm_struct *mm = area->mm;
	for (;;) {
		vm_area_struct *next = area->next;
		int remove_next = 0;
		s32 adjust_next = 0;	// pages next's start moves by
		if (next && !insert) {
			vm_area_struct *exporter = nullptr, *importer = nullptr;
			if (end >= next->end) {
				remove_next = 1 + (end > next->end);
				exporter = next;
				importer = area;
			} else if (end > next->start) {
				adjust_next = s32((end - next->start) >> 12);
				exporter = next;
				importer = area;
			} else if (end < area->end) {
				adjust_next = -s32((area->end - end) >> 12);
				exporter = area;
				importer = next;
			}
			// The area taking pages over needs their anon_vma before it can map them.
			if (exporter && exporter->anon_vma && !importer->anon_vma) {
				if (anon_vma_clone_chain(importer, exporter))
					return -ENOMEM;
				importer->anon_vma = exporter->anon_vma;
			}
		}

		anon_vma *anon = area->anon_vma ? area->anon_vma : (next ? next->anon_vma : nullptr);
		rw_semaphore *root_lock = anon ? &anon->root->rwsem : nullptr;
		if (root_lock) {
			down_write(root_lock);
			anon_chains_move(area, false);
			if (adjust_next)
				anon_chains_move(next, false);
		}

		const bool start_changed = start != area->start;
		const bool end_changed = end != area->end;
		// The interval tree is keyed by the page range: take the areas out while it moves.
		vma_unlink_file(area);
		if (adjust_next)
			vma_unlink_file(next);
		area->start = start;
		area->end = end;
		area->page_offset = page_offset;
		if (adjust_next) {
			next->start += u32(adjust_next) << 12;
			next->page_offset += u32(adjust_next);
		}
		vma_link_file(area);
		if (adjust_next)
			vma_link_file(next);

		if (root_lock) {
			anon_chains_move(area, true);
			if (adjust_next)
				anon_chains_move(next, true);
		}

		if (remove_next) {
			vma_unlink_next(mm, area, next);
			vma_unlink_file(next);
		} else if (insert) {
			vma_insert_at_place(mm, insert);
		} else {
			if (start_changed)
				vma_gap_update(area);
			if (end_changed) {
				if (!next)
					mm->highest_area_end = end;
				else if (!adjust_next)
					vma_gap_update(next);
			}
		}
		if (root_lock)
			up_write(root_lock);

		if (!remove_next)
			return 0;
		vma_dispose_merged(mm, next);
		if (remove_next == 2)
			continue;	// the new end also swallows the area after next
		if (area->next)
			vma_gap_update(area->next);
		else
			mm->highest_area_end = end;
		return 0;
	}
}

vm_area_struct *
vma_try_merge(mm_struct *mm, vm_area_struct *prev, u32 start, u32 end, u32 vm_flags,
	      anon_vma *anon, file *file, u32 page_offset)
{
	if (vm_flags & VMA_SPECIAL)
		return nullptr;
	const u32 pages = (end - start) >> 12;
	vm_area_struct *area = prev ? prev->next : mm->area_list;
	vm_area_struct *next = area;
	// An area the range covers up to its end is about to be replaced; look past it.
	if (next && next->end == end)
		next = next->next;

	if (prev && prev->end == start && can_merge_after(prev, vm_flags, anon, file, page_offset)) {
		int err;
		if (next && end == next->start &&
		    can_merge_before(next, vm_flags, anon, file, page_offset + pages) &&
		    (!prev->anon_vma || !next->anon_vma || prev->anon_vma == next->anon_vma))
			err = vma_reshape(prev, prev->start, next->end, prev->page_offset, nullptr);
		else
			err = vma_reshape(prev, prev->start, end, prev->page_offset, nullptr);
		return err ? nullptr : prev;
	}
	if (next && end == next->start &&
	    can_merge_before(next, vm_flags, anon, file, page_offset + pages)) {
		int err;
		if (prev && start < prev->end)
			err = vma_reshape(prev, prev->start, start, prev->page_offset, nullptr);
		else
			err = vma_reshape(area, start, next->end, next->page_offset - pages, nullptr);
		return err ? nullptr : area;
	}
	return nullptr;
}

int
vma_fit_range(mm_struct *mm, vm_area_struct **area, vm_area_struct *prev, u32 start, u32 end,
	      u32 new_flags)
{
	vm_area_struct *a = *area;
	const u32 page_offset = a->page_offset + ((start - a->start) >> 12);
	if (vm_area_struct *merged = vma_try_merge(mm, prev, start, end, new_flags, a->anon_vma,
						   a->vm_file, page_offset)) {
		*area = merged;
		return 0;
	}
	int err = 0;
	if (start != a->start)
		err = vma_split_checked(mm, a, start, true);
	if (!err && end != a->end)
		err = vma_split_checked(mm, a, end, false);
	return err;
}

int
vma_split_at(mm_struct *mm, vm_area_struct *area, u32 address, bool new_below)
{
	vm_area_struct *part = vma_alloc_zeroed();
	if (!part)
		return -ENOMEM;
	*part = *area;
	list_init(&part->chain_list);
	if (new_below) {
		part->end = address;
	} else {
		part->start = address;
		part->page_offset += (address - area->start) >> 12;
	}
	if (area->anon_vma && anon_vma_clone_chain(part, area)) {
		vma_free(part);
		return -ENOMEM;
	}
	if (part->vm_file)
		get_file(part->vm_file);
	if (part->vm_ops && part->vm_ops->open)
		part->vm_ops->open(part);

	const int err = new_below
		? vma_reshape(area, address, area->end,
			      area->page_offset + ((address - part->start) >> 12), part)
		: vma_reshape(area, area->start, address, area->page_offset, part);
	if (!err)
		return 0;
	if (part->vm_ops && part->vm_ops->close)
		part->vm_ops->close(part);
	if (part->vm_file)
		fput(part->vm_file);
	if (part->anon_vma)
		anon_vma_unlink_area(part);
	vma_free(part);
	(void)mm;
	return err;
}

int
vma_split_checked(mm_struct *mm, vm_area_struct *area, u32 address, bool new_below)
{
	if (u32(mm->area_count) >= sysctl_max_map_count)
		return -ENOMEM;
	return vma_split_at(mm, area, address, new_below);
}

void
mm_link_vma(mm_struct *mm, vm_area_struct *area, vm_area_struct *prev, rbtree_node **link,
	    rbtree_node *parent)
{
	vma_list_insert(mm, area, prev);
	vma_tree_link(mm, area, link, parent);
	vma_link_file(area);
	mm->area_count++;
}

int
vma_insert_prepared(mm_struct *mm, vm_area_struct *area)
{
	if (!area->vm_file)
		area->page_offset = area->start >> 12;
	vm_area_struct *prev;
	rbtree_node **link, *parent;
	if (vma_find_links(mm, area->start, area->end, &prev, &link, &parent))
		return -ENOMEM;
	if ((area->vm_flags & VMA_ACCOUNT) && vm_commit_charge_current(mm, vma_pages(area)))
		return -ENOMEM;
	mm_link_vma(mm, area, prev, link, parent);
	return 0;
}

vm_area_struct *
vma_copy_to(vm_area_struct **areap, u32 address, u32 length, u32 page_offset,
	    bool *need_rmap_locks)
{
	vm_area_struct *area = *areap;
	mm_struct *mm = area->mm;
	// A fresh anonymous area takes the offset of its new place so that it can merge there.
	if (!area->vm_file && !area->anon_vma)
		page_offset = address >> 12;
	vm_area_struct *prev;
	rbtree_node **link, *parent;
	if (vma_find_links(mm, address, address + length, &prev, &link, &parent))
		return nullptr;
	vm_area_struct *merged = vma_try_merge(mm, prev, address, address + length, area->vm_flags,
					       area->anon_vma, area->vm_file, page_offset);
	if (merged) {
		if (merged->start <= area->start && area->start < merged->end)
			*areap = area = merged;
		*need_rmap_locks = merged->page_offset <= area->page_offset;
		return merged;
	}
	vm_area_struct *copy = vma_alloc_zeroed();
	if (!copy)
		return nullptr;
	*copy = *area;
	copy->start = address;
	copy->end = address + length;
	copy->page_offset = page_offset;
	list_init(&copy->chain_list);
	if (area->anon_vma && anon_vma_clone_chain(copy, area)) {
		vma_free(copy);
		return nullptr;
	}
	if (copy->vm_file)
		get_file(copy->vm_file);
	if (copy->vm_ops && copy->vm_ops->open)
		copy->vm_ops->open(copy);
	mm_link_vma(mm, copy, prev, link, parent);
	*need_rmap_locks = false;
	return copy;
}

void
vma_release(vm_area_struct *area)
{
	if (area->vm_ops && area->vm_ops->close)
		area->vm_ops->close(area);
	if (area->vm_file)
		fput(area->vm_file);
	vma_free(area);
}

// The area's chain records leave (or rejoin) their anon_vma trees while its page range
// changes.
void
anon_chains_move(vm_area_struct *area, bool into_trees)
{
	auto op = into_trees ? anon_chain_tree_insert : anon_chain_tree_remove;
	list_link *head = &area->chain_list;
	for (list_link *l = head->next; l != head; l = l->next) {
		anon_vma_chain *chain = container_of(l, anon_vma_chain, same_vma);
		op(chain, &chain->av->tree);
	}
}

} // namespace kernel
