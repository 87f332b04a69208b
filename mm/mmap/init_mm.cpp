// The kernel's own address space, with the "vm" settings the mapping code reads.
#include <kernel/mm/mm.h>
#include <kernel/sched/sched.h>

namespace kernel {

// Supplies the statically built kernel address space, the mapping settings and the limit lookup
// behind mm_map_range's checks. With unmapped_area_fn null, get_unmapped_area returns -ENOMEM for
// this space.
mm_struct init_mm = {
	.area_list = nullptr,
	.area_tree = {nullptr},
	.area_cache_seq = 0,
	.unmapped_area_fn = nullptr,
	.map_base = 0,
	.highest_area_end = 0,
	.page_dir = kernel_pgd,
	.mm_users = {2},
	.mm_count = {1},
	.page_table_pages = {0},
	.area_count = 0,
	.mmap_sem = RWSEM_INITIALIZER(init_mm.mmap_sem),
	.swap_list_link = {&init_mm.swap_list_link, &init_mm.swap_list_link},
	.context = {.asid = 0, .cpu_mask = 0, .pgd = kernel_pgd},
};

u32 sysctl_max_map_count = 65530;
// In bytes: mm_map_range raises a lower non-zero hint without MAP_FIXED, so 0x100 becomes 0x1000.
u32 mmap_min_addr = 4096;
int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
int sysctl_overcommit_ratio = 50;
u32 sysctl_overcommit_kbytes;
u32 sysctl_user_reserve_kbytes = 131072;
u32 sysctl_admin_reserve_kbytes = 8192;
s64 vm_committed_pages;

u32
current_rlimit(unsigned resource)
{
	task_struct *task = get_current();
	// Checked before rlim is indexed; callers then see no limit, and memlock_allows accepts any
	// size.
	if (!task || resource >= RLIMIT_COUNT)
		return RLIM_INFINITY;
	return task->rlim[resource].cur;
}

} // namespace kernel
