// Committed memory: the pages that private writable mappings may need, charged when such
// an area is made and uncharged when it goes, against one of three policies: a heuristic
// that refuses only what plainly cannot be had (0), always yes (1), or a hard limit of a
// share of RAM plus swap (2). Also the per-address-space page counters.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <lib/div64.h>

#include "mmap_internal.h"

namespace kernel {

namespace {

// The heuristic refuses one request larger than all memory and swap together. Measuring
// a request against what is free at that moment refused forks that would have run: a
// fork charges the child each private writable area whole, and an area the parent never
// touched (a large .bss) is then most of the commitment that seems to be missing.
bool
heuristic_allows(long pages)
{
	return pages <= long(totalram_pages) + total_swap_pages;
}

bool
limit_allows(mm_struct *mm, bool admin)
{
	s64 allowed = vm_committed_limit_pages();
	if (!admin)
		allowed -= sysctl_admin_reserve_kbytes / 4;
	if (mm) {
		const u32 user_reserve = sysctl_user_reserve_kbytes / 4;
		const u32 share = mm->total_pages / 32;
		allowed -= share < user_reserve ? share : user_reserve;
	}
	return vm_committed_pages < allowed;
}

} // namespace

bool
current_has_capability(int cap)
{
	return task_has_capability_noaudit(get_current(), cap);
}

u32
vm_committed_limit_pages()
{
	u32 pages = sysctl_overcommit_kbytes
		? sysctl_overcommit_kbytes / 4
		: u32(div_u64(u64(totalram_pages) * u32(sysctl_overcommit_ratio), 100));
	return pages + u32(total_swap_pages);
}

int
vm_commit_charge(mm_struct *mm, long pages, bool admin)
{
	vm_committed_pages += pages;
	bool allow;
	switch (sysctl_overcommit_memory) {
	case OVERCOMMIT_ALWAYS:
		allow = true;
		break;
	case OVERCOMMIT_NEVER:
		allow = limit_allows(mm, admin);
		break;
	default:
		allow = heuristic_allows(pages);
		break;
	}
	if (allow)
		return 0;
	vm_committed_pages -= pages;
	return -ENOMEM;
}

int
vm_commit_charge_current(mm_struct *mm, long pages)
{
	return vm_commit_charge(mm, pages, current_has_capability(CAP_SYS_ADMIN));
}

void
vm_commit_uncharge(long pages)
{
	vm_committed_pages -= pages;
}

u32
vm_memory_committed()
{
	return u32(vm_committed_pages);
}

bool
mm_may_expand(mm_struct *mm, u32 pages)
{
	const u32 limit = current_rlimit(RLIMIT_AS);
	if (limit == RLIM_INFINITY)
		return true;
	return u64(mm->total_pages) + pages <= limit >> 12;
}

void
vm_usage_account(mm_struct *mm, u32 vm_flags, file *file, long pages)
{
	mm->total_pages += u32(pages);
	if (file) {
		mm->shared_pages += u32(pages);
		if ((vm_flags & (VMA_EXEC | VMA_WRITE)) == VMA_EXEC)
			mm->exec_pages += u32(pages);
	} else if (vm_flags & VMA_GROWSDOWN) {
		mm->stack_pages += u32(pages);
	}
}

// The reserves are 1/32 of the memory free at start-up, at most 128 MB and 8 MB.
void
user_reserve_init()
{
	const u32 kbytes = u32(global_page_state(NR_FREE_PAGES)) * 4 / 32;
	sysctl_user_reserve_kbytes = kbytes < 131072 ? kbytes : 131072;
}

void
admin_reserve_init()
{
	const u32 kbytes = u32(global_page_state(NR_FREE_PAGES)) * 4 / 32;
	sysctl_admin_reserve_kbytes = kbytes < 8192 ? kbytes : 8192;
}

namespace {

// The reserves scale with the memory free once the kernel has set itself up.
__init int
reserves_setup()
{
	user_reserve_init();
	admin_reserve_init();
	return 0;
}
subsys_initcall(reserves_setup);

} // namespace

int
mmap_low_address_check(u32 address)
{
	if (address >= mmap_min_addr)
		return 0;
	return current_has_capability(CAP_SYS_RAWIO) ? 0 : -EPERM;
}

} // namespace kernel
