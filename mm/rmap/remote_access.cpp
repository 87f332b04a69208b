// Copying between a kernel buffer and another address space (ptrace, /proc/<pid>/mem), one
// pinned page at a time. The copy goes through a kernel view of the page's user colour when
// the data cache aliases, so that the user mapping sees the bytes without a flush.
#include <asm/mm/cacheflush.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sched/sched.h>
#include <lib/string.h>

namespace kernel {

namespace {

// PG_arch_1 marks a page whose kernel view holds data the user view has not seen yet.
bool
user_view_usable(page *pg)
{
	return cpu_has_dc_aliases() && pg->mapcount >= 0 && !page_flag_test(pg, PG_arch_1);
}

void
page_copy_in(vm_area_struct *area, page *pg, u32 address, const void *src, size_t len)
{
	u32 offset = address & (PAGE_SIZE - 1);
	if (user_view_usable(pg)) {
		memcpy(static_cast<char *>(kmap_colour(pg, address)) + offset, src, len);
		kunmap_colour();
	} else {
		memcpy(static_cast<char *>(page_address(pg)) + offset, src, len);
		if (cpu_has_dc_aliases())
			page_flag_set(pg, PG_arch_1);
	}
	// Written instructions (a debugger's breakpoint) must reach the instruction cache.
	if (area->vm_flags & VMA_EXEC)
		cpu_cache_hooks.cache_flush_user_page(&area->mm->context, area->vm_flags, address,
						      u32(page_to_pfn(pg)));
}

void
page_copy_out(page *pg, u32 address, void *dst, size_t len)
{
	u32 offset = address & (PAGE_SIZE - 1);
	if (user_view_usable(pg)) {
		memcpy(dst, static_cast<const char *>(kmap_colour(pg, address)) + offset, len);
		kunmap_colour();
	} else {
		memcpy(dst, static_cast<const char *>(page_address(pg)) + offset, len);
	}
}

int
mm_access_core(task_struct *task, mm_struct *mm, u32 address, void *buf, int len, int write)
{
	char *p = static_cast<char *>(buf);
	int copied = 0;
	down_read(&mm->mmap_sem);
	while (len > 0) {
		page *pg;
		vm_area_struct *area;
		if (get_user_pages(task, mm, address, 1, write, 1, &pg, &area) != 1 || !pg)
			break;
		u32 offset = address & (PAGE_SIZE - 1);
		int chunk = int(PAGE_SIZE - offset) < len ? int(PAGE_SIZE - offset) : len;
		if (write) {
			page_copy_in(area, pg, address, p, size_t(chunk));
			(void)set_page_dirty_lock(pg);
		} else {
			page_copy_out(pg, address, p, size_t(chunk));
		}
		put_page(pg);
		len -= chunk;
		p += chunk;
		address += u32(chunk);
		copied += chunk;
	}
	up_read(&mm->mmap_sem);
	return copied;
}

} // namespace

int
mm_remote_access(mm_struct *mm, u32 address, void *buf, int len, int write)
{
	return mm_access_core(nullptr, mm, address, buf, len, write);
}

int
task_memory_access(task_struct *task, u32 address, void *buf, int len, int write)
{
	mm_struct *mm = get_task_mm(task);
	if (!mm)
		return 0;
	int copied = mm_access_core(task, mm, address, buf, len, write);
	mmput(mm);
	return copied;
}

} // namespace kernel
