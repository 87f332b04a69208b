// Address spaces of tasks: creating an empty one for exec, copying one area by area for
// fork, lending them out by their two counts (users need the mappings, references only the
// record), tearing the mappings down at the last user and freeing the record at the last
// reference.
#include <asm/mm/tlbflush.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_types.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>

#include "mmap_internal.h"

namespace kernel {

// Filter bits 0, 1 and 5: anonymous private, anonymous shared, huge-page private.
u32 dump_filter_default = 0x8c;

namespace {

constexpr u32 MM_FLAGS_INHERITED = 0x1ff;

kmem_cache *mm_cache;

// "coredump_filter=" takes the filter bits as a number in any base.
__init int
coredump_filter_option(char *text)
{
	u64 value;
	if (!kstrtoull(text, 0, &value))
		dump_filter_default = u32(value << 2) & 0x1fc;
	return 1;
}
boot_option_register(coredump_filter, "coredump_filter=", coredump_filter_option);

mm_struct *
mm_record_alloc()
{
	if (!mm_cache) {
		mm_cache = kmem_cache_create("mm_struct", sizeof(mm_struct), 8, 0, nullptr);
		if (!mm_cache)
			return nullptr;
	}
	return static_cast<mm_struct *>(kmem_cache_alloc(mm_cache, GFP_KERNEL));
}

// One page: the user half empty, the kernel half shared with the kernel's directory.
pgd_t *
page_dir_alloc()
{
	auto *pgd = reinterpret_cast<pgd_t *>(__get_free_pages(GFP_KERNEL, 0));
	if (!pgd)
		return nullptr;
	pgd_fill_invalid(pgd);
	memcpy(pgd + USER_PTRS_PER_PGD, kernel_pgd + USER_PTRS_PER_PGD,
	       (PTRS_PER_PGD - USER_PTRS_PER_PGD) * sizeof(pgd_t));
	return pgd;
}

// Everything but the layout, limits and exec-set fields starts afresh; flags come from the
// creating task's address space (or the default filter).
mm_struct *
mm_record_init(mm_struct *mm, mm_struct *parent_mm)
{
	mm->area_list = nullptr;
	mm->area_tree.node = nullptr;
	mm->area_cache_seq = 0;
	mm->highest_area_end = 0;
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->mm_count, 1);
	init_rwsem(&mm->mmap_sem);
	list_init(&mm->swap_list_link);
	mm->core_state = nullptr;
	atomic_set(&mm->page_table_pages, 0);
	mm->area_count = 0;
	mm->locked_pages = 0;
	mm->pinned_pages = 0;
	for (auto &counter : mm->resident)
		atomic_set(&counter, 0);
	if (parent_mm) {
		mm->flags = parent_mm->flags & MM_FLAGS_INHERITED;
		mm->default_area_flags = parent_mm->default_area_flags & VMA_NOHUGEPAGE;
	} else {
		mm->flags = dump_filter_default;
		mm->default_area_flags = 0;
	}
	mm->page_dir = page_dir_alloc();
	if (!mm->page_dir) {
		kmem_cache_free(mm_cache, mm);
		return nullptr;
	}
	mm->context = {.asid = 0, .cpu_mask = 0, .pgd = mm->page_dir};
	// A forked copy inherits the signal trampoline's mapping with the other areas.
	mm->context.vdso_base = parent_mm ? parent_mm->context.vdso_base : 0;
	return mm;
}

mm_struct *
current_task_mm()
{
	task_struct *task = get_current();
	return task ? task->mm : nullptr;
}

void
child_uncount(mm_struct *child, vm_area_struct *area)
{
	vm_usage_account(child, area->vm_flags, area->vm_file, -long(vma_pages(area)));
}

// Copies the parent's areas into the child; both mmap_sems held for writing.
int
areas_copy(mm_struct *child, mm_struct *parent)
{
	vm_area_struct *prev = nullptr;
	rbtree_node **link = &child->area_tree.node, *tree_parent = nullptr;
	for (vm_area_struct *area = parent->area_list; area; area = area->next) {
		if (area->vm_flags & VMA_DONTCOPY) {
			child_uncount(child, area);
			continue;
		}
		const long pages = long(vma_pages(area));
		if ((area->vm_flags & VMA_ACCOUNT) && vm_commit_charge_current(child, pages))
			return -ENOMEM;
		vm_area_struct *copy = vma_alloc_zeroed();
		if (!copy) {
			if (area->vm_flags & VMA_ACCOUNT)
				vm_commit_uncharge(pages);
			return -ENOMEM;
		}
		*copy = *area;
		list_init(&copy->chain_list);
		copy->mm = child;
		if (area->anon_vma && anon_vma_attach_child(copy, area)) {
			vma_free(copy);
			if (area->vm_flags & VMA_ACCOUNT)
				vm_commit_uncharge(pages);
			return -ENOMEM;
		}
		copy->vm_flags &= ~VMA_LOCKED;
		copy->next = copy->prev = nullptr;
		if (copy->vm_file)
			get_file(copy->vm_file);

		// Areas come in address order: each one goes to the right of the previous.
		vma_list_insert(child, copy, prev);
		vma_tree_link(child, copy, link, tree_parent);
		vma_link_file(copy);
		child->area_count++;
		prev = copy;
		tree_parent = &copy->tree_node;
		link = &copy->tree_node.right;

		if (page_tables_copy_for_fork(child, parent, area))
			return -ENOMEM;
		if (copy->vm_ops && copy->vm_ops->open)
			copy->vm_ops->open(copy);
	}
	return 0;
}

} // namespace

mm_struct *
mm_create()
{
	mm_struct *mm = mm_record_alloc();
	if (!mm)
		return nullptr;
	memset(mm, 0, sizeof(*mm));
	return mm_record_init(mm, current_task_mm());
}

mm_struct *
dup_mm(task_struct *, mm_struct *parent)
{
	mm_struct *child = mm_record_alloc();
	if (!child)
		return nullptr;
	memcpy(child, parent, sizeof(*child));
	if (!mm_record_init(child, parent))
		return nullptr;
	// The executable-file reference is taken again, with the VFS.
	if (child->exe_file)
		get_file(child->exe_file);

	down_write(&parent->mmap_sem);
	down_write(&child->mmap_sem);
	child->total_pages = parent->total_pages;
	child->shared_pages = parent->shared_pages;
	child->exec_pages = parent->exec_pages;
	child->stack_pages = parent->stack_pages;
	const int err = areas_copy(child, parent);
	up_write(&child->mmap_sem);
	up_write(&parent->mmap_sem);
	// The parent's private pages are write-protected now.
	tlb_flush_mm_local(&parent->context);
	child->peak_resident = u32(atomic_read(&child->resident[MM_FILE_PAGES]) +
				   atomic_read(&child->resident[MM_ANON_PAGES]));
	child->peak_total = child->total_pages;
	if (err) {
		child->binfmt = nullptr;
		mmput(child);
		return nullptr;
	}
	return child;
}

mm_struct *
get_task_mm(task_struct *task)
{
	irq_guard guard;	// stands in for the task's lock: nothing else runs meanwhile
	mm_struct *mm = task->mm;
	if (!mm || (task->task_flags & TF_KTHREAD))
		return nullptr;
	mmget(mm);
	return mm;
}

void
mm_teardown(mm_struct *mm)
{
	if (mm->locked_pages) {
		for (vm_area_struct *area = mm->area_list; area; area = area->next)
			if (area->vm_flags & VMA_LOCKED)
				area_munlock_range(area, area->start, area->end);
	}
	vm_area_struct *area = mm->area_list;
	if (!area)
		return;
	lru_pending_flush_local();
	teardown_batch tb;
	teardown_batch_start(&tb, mm, 0, 0xffffffff);
	areas_zap_range(&tb, area, 0, 0xffffffff);
	page_tables_free_areas(&tb, area, 0, 0);
	teardown_batch_finish(&tb, 0, 0xffffffff);
	long uncharge = 0;
	while (area) {
		vm_area_struct *next = area->next;
		if (area->vm_flags & VMA_ACCOUNT)
			uncharge += long(vma_pages(area));
		vma_release(area);
		area = next;
	}
	mm->area_list = nullptr;
	mm->area_tree.node = nullptr;
	mm->area_count = 0;
	vm_commit_uncharge(uncharge);
	if (atomic_read(&mm->page_table_pages))
		warn_slowpath_null("mm/mmap", 2785);
}

void
mmput(mm_struct *mm)
{
	if (!atomic_dec_and_test(&mm->mm_users))
		return;
	mm_teardown(mm);
	mm_set_exe_file(mm, nullptr);
	if (!list_empty(&mm->swap_list_link))
		list_del_init(&mm->swap_list_link);
	mmdrop(mm);
}

void
__mmdrop(mm_struct *mm)
{
	if (mm == &init_mm)
		panic("__mmdrop of the kernel's own address space");
	free_page(reinterpret_cast<unsigned long>(mm->page_dir));
	for (unsigned i = 0; i < MM_RESIDENT_COUNTERS; i++) {
		if (const long value = atomic_read(&mm->resident[i]))
			printk(KERN_ALERT "BUG: Bad rss-counter state mm:%p idx:%d val:%ld\n",
			       (void *)mm, int(i), value);
	}
	kmem_cache_free(mm_cache, mm);
}

void
mm_set_exe_file(mm_struct *mm, file *file)
{
	if (file)
		get_file(file);
	if (mm->exe_file)
		fput(mm->exe_file);
	mm->exe_file = file;
}

file *
mm_get_exe_file(mm_struct *mm)
{
	down_read(&mm->mmap_sem);
	file *exe = mm->exe_file;
	if (exe)
		get_file(exe);
	up_read(&mm->mmap_sem);
	return exe;
}

namespace {

mm_struct *
task_mm_if_allowed(task_struct *task, unsigned mode)
{
	mm_struct *mm = get_task_mm(task);
	if (mm && mm != current_task_mm() && !ptrace_access_allowed(task, mode)) {
		mmput(mm);
		mm = ERR_PTR<mm_struct>(-EACCES);
	}
	return mm;
}

} // namespace

// Taken under the target's exec-credential mutex, so that the check and the address space
// belong to one program: an exec that would change the answer waits.
mm_struct *
task_mm_for_access(task_struct *task, unsigned mode)
{
	signal_state *sig = task->signal;
	if (!sig)
		return task_mm_if_allowed(task, mode);
	if (mutex_lock_killable(&sig->cred_guard_mutex))
		return ERR_PTR<mm_struct>(-EINTR);
	mm_struct *mm = task_mm_if_allowed(task, mode);
	mutex_unlock(&sig->cred_guard_mutex);
	return mm;
}

} // namespace kernel
