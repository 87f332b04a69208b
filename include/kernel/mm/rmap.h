// Reverse mapping: from a physical page to every page-table entry that maps it.
//
// A file page is found through its mapping's interval tree of areas. An anonymous page
// belongs to an anon_vma (page->mapping = its address + 1); every area that may hold
// anonymous pages has an anon_vma of its own and is linked by anon_vma_chain records to the
// anon_vmas of its ancestors, so that a page owned by an older generation is found in every
// area that inherited it at fork.
//
// Lock order: mmap_sem, the page lock, the mapping's i_mmap_mutex, the family lock (the
// rwsem of the root anon_vma: write to change any tree of the family, read to walk one).
#pragma once

#include <asm/mm/pgtable.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mm_types.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <lib/tree/rbtree.h>

namespace kernel {

struct address_space;
struct mm_struct;
struct vm_area_struct;

// Bit 0 of page->mapping: the rest is an anon_vma, not an address_space.
constexpr uintptr_t PAGE_MAPPING_ANON = 1;

// One family member, from the type-stable "anon_vma" cache (its slab pages return to the
// page allocator only after a grace period, so a stale pointer still points at an anon_vma).
struct anon_vma {
	anon_vma *root;		// oldest ancestor of the family; a root is its own
	rw_semaphore rwsem;	// the family lock, used in the root only
	// One from creation, dropped when the tree empties; for a root one more per younger
	// member of the family; one per temporary pin of anon_vma_lock_for_page.
	atomic_t refcount;
	// 1 for the link to the parent, one per area using it as its own anon_vma, one per child.
	u32 degree;
	anon_vma *parent;	// the member it was forked from (a root: itself)
	rb_root tree;		// anon_vma_chain records, keyed by their areas' page ranges
};

// Links one area to one anon_vma (from the "anon_vma_chain" cache).
struct anon_vma_chain {
	vm_area_struct *vma;
	anon_vma *av;
	list_link same_vma;	// in the area's chain_list, newest first
	rbtree_node rb;
	u32 rb_subtree_last;	// the largest last page offset of the subtree
};

// The interval tree of an anon_vma's records, keyed by the page-offset range of each
// record's area: [page_offset, page_offset + pages - 1]. Changed under the family lock held
// for writing, searched under it held for reading.
void anon_chain_tree_insert(anon_vma_chain *node, rb_root *root);
void anon_chain_tree_remove(anon_vma_chain *node, rb_root *root);
// The leftmost record overlapping [first, last], or null; then the next one in order.
[[nodiscard]] anon_vma_chain *anon_chain_tree_first(rb_root *root, u32 first, u32 last);
[[nodiscard]] anon_vma_chain *anon_chain_tree_next(anon_vma_chain *node, u32 first, u32 last);

// Results of the visits of a walk.
constexpr int UNMAP_SUCCESS = 0;
constexpr int UNMAP_AGAIN = 1;
constexpr int UNMAP_FAIL = 2;
constexpr int UNMAP_MLOCK = 3;

// Flags of page_unmap_all.
constexpr unsigned UNMAP_FLAG_UNMAP = 0x1;
constexpr unsigned UNMAP_FLAG_MIGRATION = 0x2;
constexpr unsigned UNMAP_FLAG_MUNLOCK = 0x4;
constexpr unsigned UNMAP_FLAG_IGNORE_MLOCK = 0x100;
constexpr unsigned UNMAP_FLAG_IGNORE_ACCESS = 0x200;
constexpr unsigned UNMAP_FLAG_IGNORE_HWPOISON = 0x400;

// What rmap_walk_page does at each mapping. Every entry but visit may be null: no done test,
// no nonlinear handling, the default family lock, no filter.
struct rmap_walk_request {
	void *arg;
	int (*visit)(page *pg, vm_area_struct *area, u32 address, void *arg);
	bool (*done)(page *pg);
	int (*nonlinear)(page *pg, address_space *mapping, void *arg);
	anon_vma *(*anon_lock)(page *pg);
	bool (*filter)(vm_area_struct *area, void *arg);
};

// The "anon_vma" and "anon_vma_chain" caches; start-up calls it once (failure is fatal).
void anon_vma_caches_create();

// Gives the area an anon_vma before its first anonymous page: 0 or -ENOMEM. Takes the
// family lock; may sleep.
[[nodiscard]] int anon_vma_ensure(vm_area_struct *area);
// Links dst to every anon_vma src is linked to (split, copy, merge): 0 or -ENOMEM, with dst
// left without records on failure. May sleep.
[[nodiscard]] int anon_vma_clone_chain(vm_area_struct *dst, vm_area_struct *src);
// Fork: the child inherits the parent area's chain and gets an anon_vma of its own (or
// reuses an unused one): 0 or -ENOMEM. May sleep.
[[nodiscard]] int anon_vma_attach_child(vm_area_struct *child, vm_area_struct *parent);
// Releases the area's records; anon_vmas left empty are freed. May sleep.
void anon_vma_unlink_area(vm_area_struct *area);
// Frees a member whose reference count reached 0 (and its root when that was the last).
void anon_vma_release(anon_vma *av);
// The page's anon_vma with the family lock held for reading, or null when the page is not
// an anonymous mapped page (or stopped being one). Release with anon_vma_unlock_read.
[[nodiscard]] anon_vma *anon_vma_lock_for_page(page *pg);
void anon_vma_unlock_read(anon_vma *av);

// The anonymous owner of a page, or null for a file or unowned page.
[[nodiscard]] anon_vma *page_anon_vma(const page *pg);
// Whether the page's mapping word marks anonymous memory (bit 0).
[[nodiscard]] inline bool
page_is_anon(const page *pg)
{
	return reinterpret_cast<uintptr_t>(pg->mapping) & PAGE_MAPPING_ANON;
}

// Recording mappings. The first mapping of an anonymous page counts NR_ANON_PAGES, of a
// file page NR_FILE_MAPPED; the last unmapping uncounts it.
void page_add_new_anon_mapping(page *pg, vm_area_struct *area, u32 address);
void page_add_anon_mapping(page *pg, vm_area_struct *area, u32 address, bool exclusive);
// The non-exclusive form (swapoff).
void page_add_anon_mapping_shared(page *pg, vm_area_struct *area, u32 address);
void page_add_file_mapping(page *pg);
void page_remove_mapping(page *pg);
// Copy-on-write reuse of an exclusive page: the area's own anon_vma becomes its owner.
void page_move_anon_owner(page *pg, vm_area_struct *area);

// The user address of the page in the area, or -EFAULT.
[[nodiscard]] long page_address_in_area(page *pg, vm_area_struct *area);
// The present entry of mm at address that maps the page, or null (with sync also a
// non-present one is looked at; it never matches).
[[nodiscard]] pte_t *page_entry_find_mapped(page *pg, mm_struct *mm, u32 address, bool sync);

// Calls the request's visit for every mapping of the page; the last visit's result
// (UNMAP_AGAIN when none ran).
[[nodiscard]] int rmap_walk_page(page *pg, const rmap_walk_request *request);
// How many mappings referenced the page since the last look (accessed bits cleared on the
// way); *vm_flags gathers the flags of the referencing areas (VMA_LOCKED ends the walk).
[[nodiscard]] int page_referenced_count(page *pg, bool page_locked, void *memory_group,
					 unsigned long *vm_flags);
// Write-protects and cleans every shared writable entry of a locked page: the count.
int page_mkclean(page *pg);
// Unmaps the page from every area: an UNMAP_ code.
[[nodiscard]] int page_unmap_all(page *pg, unsigned flags);
// Rechecks a locked, isolated page's locked areas: UNMAP_MLOCK when one still maps it.
[[nodiscard]] int page_munlock_all(page *pg);

} // namespace kernel
