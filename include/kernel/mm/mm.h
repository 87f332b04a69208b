// Process address spaces: the address-space record (mm_struct) and its mapped areas
// (vm_area_struct), the area flags, the area operation table, and the calls that create,
// find, reshape and remove areas, grow heaps and stacks, account committed memory and
// hand address spaces to tasks.
//
// Lock order: mmap_sem, then a file mapping's i_mmap_mutex, then the root anon_vma's rwsem.
// Every change of areas holds mmap_sem for writing; lookups and faults hold it for reading.
#pragma once

#include <asm/mm/mmu_context.h>
#include <asm/mm/page.h>
#include <asm/mm/pgtable.h>
#include <kernel/locking/rwsem.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <lib/tree/rbtree.h>
#include <uapi/mman.h>

namespace kernel {

struct file;
struct page;
struct task_struct;
struct anon_vma;
struct mm_struct;
struct vm_area_struct;
struct binfmt;

// Area flags (vm_flags).
constexpr u32 VMA_READ = 0x1;
constexpr u32 VMA_WRITE = 0x2;
constexpr u32 VMA_EXEC = 0x4;
constexpr u32 VMA_SHARED = 0x8;
constexpr u32 VMA_MAYREAD = 0x10;
constexpr u32 VMA_MAYWRITE = 0x20;
constexpr u32 VMA_MAYEXEC = 0x40;
constexpr u32 VMA_MAYSHARE = 0x80;
constexpr u32 VMA_GROWSDOWN = 0x100;
constexpr u32 VMA_PFNMAP = 0x400;
constexpr u32 VMA_DENYWRITE = 0x800;
constexpr u32 VMA_LOCKED = 0x2000;
constexpr u32 VMA_IO = 0x4000;
constexpr u32 VMA_SEQ_READ = 0x8000;
constexpr u32 VMA_RAND_READ = 0x10000;
constexpr u32 VMA_DONTCOPY = 0x20000;
constexpr u32 VMA_DONTEXPAND = 0x40000;
constexpr u32 VMA_ACCOUNT = 0x100000;
constexpr u32 VMA_NORESERVE = 0x200000;
constexpr u32 VMA_HUGETLB = 0x400000;
constexpr u32 VMA_NONLINEAR = 0x800000;
constexpr u32 VMA_DONTDUMP = 0x4000000;
constexpr u32 VMA_MIXEDMAP = 0x10000000;
constexpr u32 VMA_NOHUGEPAGE = 0x40000000;
// Areas with any of these are never merged and never mlocked.
constexpr u32 VMA_SPECIAL = VMA_IO | VMA_DONTEXPAND | VMA_PFNMAP | VMA_MIXEDMAP;

// The record handed to an area's fault, map_pages and page_mkwrite operations.
struct vma_fault_request {
	u32 flags;		// FAULT_REQ_ bits
	u32 page_offset;	// in the file
	u32 address;		// faulting user address, down to its page
	struct page *page;	// set by the fault operation
	u32 last_offset;	// map_pages only: last page offset to map
	pte_t *pte;		// map_pages only: first entry to fill
};

// Fault result bits (the ones the mapping code returns itself).
constexpr u32 FAULT_RES_OOM = 0x1;
constexpr u32 FAULT_RES_SIGBUS = 0x2;

// An area's operations. Every entry may be null: a missing open/close does nothing, an
// area without fault is anonymous memory for the fault path.
struct vma_operations {
	void (*open)(vm_area_struct *area);
	void (*close)(vm_area_struct *area);
	int (*fault)(vm_area_struct *area, vma_fault_request *request);
	void (*map_pages)(vm_area_struct *area, vma_fault_request *request);
	int (*page_mkwrite)(vm_area_struct *area, vma_fault_request *request);
	int (*access)(vm_area_struct *area, u32 address, void *buf, int len, int write);
	const char *(*name)(vm_area_struct *area);
	int (*remap_pages)(vm_area_struct *area, u32 address, u32 size, u32 page_offset);
};

// One mapped area [start, end), in its address space's sorted list and area tree.
struct vm_area_struct {
	u32 start;
	u32 end;
	vm_area_struct *next;
	vm_area_struct *prev;
	rbtree_node tree_node;
	// The largest gap below any area of this node's subtree; an area's own gap is its start
	// minus the previous area's end (its start when it is the first).
	u32 largest_gap;
	mm_struct *mm;
	u32 page_prot;
	u32 vm_flags;
	// A linear file area is a node of its mapping's interval tree; a nonlinear one sits on
	// the mapping's nonlinear list.
	union {
		struct {
			rbtree_node node;
			u32 subtree_last;
		} tree;
		list_link nonlinear;
	} file_link;
	list_link chain_list;	// anon_vma_chain records, newest first
	struct anon_vma *anon_vma;
	const vma_operations *vm_ops;
	u32 page_offset;	// file offset of start, in pages
	file *vm_file;		// holds a reference
	void *private_data;
};

// Indices of mm_struct::resident.
enum mm_resident_counter : unsigned {
	MM_FILE_PAGES = 0,
	MM_ANON_PAGES = 1,
	MM_SWAP_ENTRIES = 2,
	MM_RESIDENT_COUNTERS = 3,
};

// The free-area search of a layout: (file, hint, length, page offset, mapping flags) to a
// page-aligned address or a negative error.
using unmapped_area_search = long (*)(file *file, u32 address, u32 length, u32 page_offset,
				      u32 flags);

// An address space. Users (mm_users) need the mappings; references (mm_count) only the
// record, and the users together hold one reference. mmput drops a user and tears the
// mappings down at the last; mmdrop drops a reference and frees the record at the last.
struct mm_struct {
	// Under mmap_sem (written with it held for writing): the areas, the layout, the page
	// counts and the bounds below; the counters marked atomic need no lock.
	vm_area_struct *area_list;
	rb_root area_tree;
	u32 area_cache_seq;
	unmapped_area_search unmapped_area_fn;
	u32 map_base;
	u32 highest_area_end;
	pgd_t *page_dir;
	atomic_t mm_users;		// atomic
	atomic_t mm_count;		// atomic
	atomic_t page_table_pages;	// atomic
	s32 area_count;
	rw_semaphore mmap_sem;
	list_link swap_list_link;	// no lock: joined at fork, left at teardown
	u32 peak_resident;
	u32 peak_total;
	u32 total_pages;
	u32 locked_pages;
	u32 pinned_pages;
	u32 shared_pages;
	u32 exec_pages;
	u32 stack_pages;
	u32 default_area_flags;
	u32 code_start, code_end, data_start, data_end;
	u32 brk_start, brk_end, stack_start;
	u32 arg_start, arg_end, env_start, env_end;
	atomic_t resident[MM_RESIDENT_COUNTERS];	// atomic (faults hold mmap_sem for reading)
	void *core_state;
	u32 flags;		// bits 0-1 dumpable state, bits 2-8 core-dump filter; atomic
	file *exe_file;
	const struct binfmt *binfmt;
	// The TLB identifier and page directory the MIPS maintenance routines take.
	mm_context context;
};

// The kernel's own address space: the kernel page directory, no areas. Kernel threads run
// on it and it heads the list of address spaces that may hold swap entries.
extern mm_struct init_mm;

// Settings of the "vm" table.
extern u32 sysctl_max_map_count;	// "max_map_count", 65530
extern u32 mmap_min_addr;		// "mmap_min_addr", 4096
extern int sysctl_overcommit_memory;	// "overcommit_memory": 0 heuristic, 1 always, 2 never
extern int sysctl_overcommit_ratio;	// "overcommit_ratio", 50
extern u32 sysctl_overcommit_kbytes;	// "overcommit_kbytes", 0
extern u32 sysctl_user_reserve_kbytes;	// "user_reserve_kbytes", 131072
extern u32 sysctl_admin_reserve_kbytes;	// "admin_reserve_kbytes", 8192
constexpr int OVERCOMMIT_GUESS = 0, OVERCOMMIT_ALWAYS = 1, OVERCOMMIT_NEVER = 2;

// The system's committed pages (VMA_ACCOUNT areas).
extern s64 vm_committed_pages;

// The default core-dump filter of new address spaces, flags-word bits 2-8.
extern u32 dump_filter_default;

inline u32 vma_pages(const vm_area_struct *area) { return (area->end - area->start) >> 12; }
inline u32 page_align_up(u32 x) { return (x + 0xfff) & ~0xfffu; }

// Lookup (mmap_sem held) -----------------------------------------------------------------

// The first area whose end is above address, or null.
[[nodiscard]] vm_area_struct *find_vma(mm_struct *mm, u32 address);
// find_vma, also giving the area before the address (null when none).
[[nodiscard]] vm_area_struct *find_vma_prev(mm_struct *mm, u32 address, vm_area_struct **prev);
// The first area overlapping [start, end), or null.
[[nodiscard]] vm_area_struct *find_vma_intersection(mm_struct *mm, u32 start, u32 end);

// The per-thread area cache: valid while the thread's sequence equals the space's.
[[nodiscard]] vm_area_struct *vma_cache_find(mm_struct *mm, u32 address);
void vma_cache_update(u32 address, vm_area_struct *area);
void vma_cache_flush_all(mm_struct *mm);
// Raises the space's sequence (every unlink or reshape); a wrap to 0 flushes all threads.
void vma_cache_invalidate(mm_struct *mm);

// Free-area search --------------------------------------------------------------------------

struct area_search {
	u32 flags;		// AREA_SEARCH_TOPDOWN
	u32 length;
	u32 low_limit;
	u32 high_limit;
	u32 align_mask;
	u32 align_offset;
};
constexpr u32 AREA_SEARCH_TOPDOWN = 1;

// The gap searches over the area tree: an address or -ENOMEM.
[[nodiscard]] long vma_gap_find_bottom_up(mm_struct *mm, const area_search *search);
[[nodiscard]] long vma_gap_find_top_down(mm_struct *mm, const area_search *search);
// A page-aligned free address of the current address space, or a negative error.
[[nodiscard]] long get_unmapped_area(file *file, u32 address, u32 length, u32 page_offset,
				     u32 flags);

// Mapping (current address space, mmap_sem held for writing) ------------------------------

// Validates and maps; sets *populate to the length the caller should fault in.
[[nodiscard]] long mm_map_range(file *file, u32 address, u32 length, u32 prot, u32 flags,
				u32 page_offset, u32 *populate);
// Creates the area for a validated range; the address or a negative error.
[[nodiscard]] long mm_map_region(file *file, u32 address, u32 length, u32 vm_flags,
				 u32 page_offset);
// The common body of the mmap system calls (takes mmap_sem itself).
[[nodiscard]] long mmap_by_page_offset(u32 address, u32 length, u32 prot, u32 flags, int fd,
				       u32 page_offset);
// Takes mmap_sem, maps and faults the range in when asked.
[[nodiscard]] long vm_map_locked_populate(file *file, u32 address, u32 length, u32 prot,
					  u32 flags, u32 page_offset);
// The same for kernel code, with a byte offset: -EINVAL when the offset is not page aligned
// or the offset plus the length taken up to pages passes the top of the file's range.
[[nodiscard]] long vm_mmap(file *file, u32 address, u32 length, u32 prot, u32 flags,
			   u32 offset);

// Unmapping: 0 or a negative error.
[[nodiscard]] int mm_unmap_range(mm_struct *mm, u32 start, u32 length);
[[nodiscard]] int vm_munmap(u32 start, u32 length);	// also the munmap system call
void mm_unmap_region(mm_struct *mm, vm_area_struct *first, vm_area_struct *prev, u32 start,
		     u32 end);

// Area surgery (mmap_sem held for writing) -------------------------------------------------

[[nodiscard]] int vma_reshape(vm_area_struct *area, u32 start, u32 end, u32 page_offset,
			      vm_area_struct *insert);
[[nodiscard]] vm_area_struct *vma_try_merge(mm_struct *mm, vm_area_struct *prev, u32 start,
					    u32 end, u32 vm_flags, anon_vma *anon, file *file,
					    u32 page_offset);
// Makes [start, end) of *area an area of its own for new_flags: merged into a neighbour
// (*area then names the merged one) or split off; 0 or the split's error.
[[nodiscard]] int vma_fit_range(mm_struct *mm, vm_area_struct **area, vm_area_struct *prev,
				u32 start, u32 end, u32 new_flags);
[[nodiscard]] int vma_split_at(mm_struct *mm, vm_area_struct *area, u32 address, bool new_below);
[[nodiscard]] int vma_split_checked(mm_struct *mm, vm_area_struct *area, u32 address,
				    bool new_below);
void mm_link_vma(mm_struct *mm, vm_area_struct *area, vm_area_struct *prev,
		 rbtree_node **link, rbtree_node *parent);
[[nodiscard]] int vma_insert_prepared(mm_struct *mm, vm_area_struct *area);
[[nodiscard]] vm_area_struct *vma_copy_to(vm_area_struct **area, u32 address, u32 length,
					  u32 page_offset, bool *need_rmap_locks);
void vma_release(vm_area_struct *area);
void vma_link_file(vm_area_struct *area);
void vma_unlink_file(vm_area_struct *area);
void vma_tree_link(mm_struct *mm, vm_area_struct *area, rbtree_node **link, rbtree_node *parent);
void vma_tree_erase(mm_struct *mm, vm_area_struct *area);
void vma_gap_update(vm_area_struct *area);
// Links into the sorted list after prev (first when prev is null).
void vma_list_insert(mm_struct *mm, vm_area_struct *area, vm_area_struct *prev);

// The interval tree of a file mapping's areas by page range (the mapping's lock held):
// first gives the leftmost area overlapping [first, last], next the following one.
void vma_file_tree_insert(vm_area_struct *area, rb_root *root);
void vma_file_tree_insert_after(vm_area_struct *area, vm_area_struct *prev, rb_root *root);
void vma_file_tree_remove(vm_area_struct *area, rb_root *root);
[[nodiscard]] vm_area_struct *vma_file_tree_first(rb_root *root, u32 first, u32 last);
[[nodiscard]] vm_area_struct *vma_file_tree_next(vm_area_struct *area, u32 first, u32 last);

// The "vm_area_struct" cache.
[[nodiscard]] vm_area_struct *vma_alloc_zeroed();
void vma_free(vm_area_struct *area);

// Kernel-page areas: private_data is a null-terminated page array.
[[nodiscard]] int vma_map_kernel_pages(mm_struct *mm, u32 address, u32 length, u32 vm_flags,
				       page **pages);
[[nodiscard]] vm_area_struct *kernel_pages_map_ops(mm_struct *mm, u32 address, u32 length,
						   u32 vm_flags, page **pages,
						   const vma_operations *ops);

// Protections.
[[nodiscard]] u32 vm_get_page_prot(u32 vm_flags);
[[nodiscard]] u32 page_prot_for_flags(u32 old_prot, u32 vm_flags);
[[nodiscard]] bool vma_wants_write_notify(vm_area_struct *area);
void vma_refresh_page_prot(vm_area_struct *area);

// Heap, stacks and committed memory --------------------------------------------------------

// The brk system call: the resulting break, never an error.
[[nodiscard]] u32 brk_system_call(u32 brk);
[[nodiscard]] long vm_brk(u32 address, u32 length);
[[nodiscard]] long mm_brk_extend(u32 address, u32 length);	// mmap_sem held for writing
[[nodiscard]] vm_area_struct *vma_find_or_extend(mm_struct *mm, u32 address);
[[nodiscard]] int stack_vma_grow_down(vm_area_struct *area, u32 address);
[[nodiscard]] int vma_extend_downwards(vm_area_struct *area, u32 address);
// Charges pages to the committed count under the overcommit policy: 0 or -ENOMEM.
[[nodiscard]] int vm_commit_charge(mm_struct *mm, long pages, bool admin);
// vm_commit_charge with admin taken from the current task's capabilities.
[[nodiscard]] int vm_commit_charge_current(mm_struct *mm, long pages);
void vm_commit_uncharge(long pages);
[[nodiscard]] u32 vm_memory_committed();
[[nodiscard]] u32 vm_committed_limit_pages();
[[nodiscard]] bool mm_may_expand(mm_struct *mm, u32 pages);
void vm_usage_account(mm_struct *mm, u32 vm_flags, file *file, long pages);
void mm_teardown(mm_struct *mm);
void user_reserve_init();
void admin_reserve_init();

// Address-space references of tasks -------------------------------------------------------

// A new empty address space (users 1, references 1), or null.
[[nodiscard]] mm_struct *mm_create();
[[nodiscard]] inline mm_struct *mm_alloc() { return mm_create(); }
// A copy of parent for fork, area by area (page tables copied, anon_vmas linked), or null.
[[nodiscard]] mm_struct *dup_mm(task_struct *child, mm_struct *parent);
[[nodiscard]] mm_struct *get_task_mm(task_struct *task);
inline void mmget(mm_struct *mm) { atomic_inc(&mm->mm_users); }
void mmput(mm_struct *mm);
inline void mmgrab(mm_struct *mm) { atomic_inc(&mm->mm_count); }
void __mmdrop(mm_struct *mm);
inline void
mmdrop(mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_count))
		__mmdrop(mm);
}
// A kernel thread borrows an address space (its caller holds a user of it): use_mm makes
// it the thread's and switches to it; unuse_mm gives it back, its tables staying in use
// until the next switch.
void use_mm(mm_struct *mm);
void unuse_mm(mm_struct *mm);
void mm_set_exe_file(mm_struct *mm, file *file);
[[nodiscard]] file *mm_get_exe_file(mm_struct *mm);
// The target's address space for /proc and tracing readers inspecting it in mode (ptrace
// read or attach access, file-system credentials): a user reference, null for a kernel
// thread, -EACCES when refused, -EINTR when a fatal signal interrupts the wait for the
// target's exec-credential mutex. May sleep.
[[nodiscard]] mm_struct *task_mm_for_access(task_struct *task, unsigned mode);
void mm_detach_task(task_struct *task, mm_struct *mm);

} // namespace kernel
