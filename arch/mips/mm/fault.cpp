// The page-fault entry. A TLB fault the fast paths could not resolve is one of: a kernel-area
// fault that only needs the running directory to catch up with the kernel's (the refill
// handler walks active_pgd, while vmalloc and ioremap fill kernel_pgd), a fault of a user
// address space for the memory manager, a signal for the task, a kernel access to user
// memory that resumes at its exception-table fix-up, or an oops.
//
// A user fault that runs out of memory goes to the OOM killer and returns to the task: the
// victim dies at its return to user mode, anyone else faults again once memory is back.
#include <asm/mm/pagefault.h>
#include <asm/mm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/mm/tlbex.h>
#include <asm/traps.h>
#include <kernel/extable.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/reclaim/oom.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>
#include <uapi/signal.h>

namespace kernel {

u32 bad_user_address;

namespace {

[[noreturn]] void
no_context_oops(exception_frame *frame, u32 address)
{
	oops_in_progress++;
	printk(KERN_ALERT "CPU %d Unable to handle kernel paging request at virtual address "
			  "%0*lx, epc == %0*lx, ra == %0*lx\n",
	       0, 8, (unsigned long)address, 8, (unsigned long)frame->epc, 8,
	       (unsigned long)frame->regs[31]);
	oops_die("Oops", frame);
}

// A kernel access nothing maps: its fix-up if it has one, else an oops.
void
no_context(exception_frame *frame, u32 address)
{
	if (extable_fixup(frame)) {
		bad_user_address = address;
		return;
	}
	no_context_oops(frame, address);
}

void
bad_area(exception_frame *frame, u32 address, int code)
{
	if (user_mode(frame)) {
		fault_signal_send(SIGSEGV, code, address);
		return;
	}
	no_context(frame, address);
}

// The running directory lacks a kernel table that kernel_pgd has: copy the slot. The
// access is then retried, and the refill handler finds the entry.
void
kernel_area_fault(exception_frame *frame, u32 address)
{
	const u32 index = address >> PGDIR_SHIFT;
	const pgd_t entry = kernel_pgd[index];
	if (active_pgd)
		active_pgd[index] = entry;
	if (entry == pgd_t(uintptr_t(invalid_pte_table))) {
		no_context(frame, address);
		return;
	}
	const pte_t *table = reinterpret_cast<const pte_t *>(uintptr_t(entry));
	if (!(table[(address >> 12) & (PTRS_PER_PTE - 1)] & pte_format().present))
		no_context(frame, address);
}

} // namespace

int
extable_fixup(exception_frame *frame)
{
	const extable_entry *e = extable_search_all(frame_faulting_pc(frame));
	if (!e)
		return 0;
	frame->epc = e->fixup;
	return 1;
}

namespace {

// Whether the area allows the access; the inhibit layout tells instruction fetches apart.
bool
area_allows(const vm_area_struct *area, const exception_frame *frame, u32 write, u32 address)
{
	if (write)
		return area->vm_flags & VMA_WRITE;
	if (pte_uses_inhibit_layout()) {
		if (address == frame->epc && !(area->vm_flags & VMA_EXEC))
			return false;
		return area->vm_flags & VMA_READ;
	}
	return area->vm_flags & (VMA_READ | VMA_WRITE | VMA_EXEC);
}

// A fault of the running task's address space, for the memory manager. mmap_sem is held for
// reading from the area lookup until the memory manager returns; on a retry result it has
// released the semaphore itself. Unchecked for that release on one result only.
void
user_area_fault(exception_frame *frame, u32 write, u32 address) NO_THREAD_SAFETY_ANALYSIS
{
	task_struct *task = get_current();
	mm_struct *mm = task ? task->mm : nullptr;
	if ((preempt_count() & ~0x200000u) || !mm) {
		bad_area(frame, address, SEGV_MAPERR);
		return;
	}
	u32 flags = FAULT_REQ_ALLOW_RETRY | FAULT_REQ_KILLABLE;
	if (user_mode(frame))
		flags |= FAULT_REQ_USER;
	for (;;) {
		down_read(&mm->mmap_sem);
		int code = SEGV_MAPERR;
		vm_area_struct *area = find_vma(mm, address);
		bool good = area && area->start <= address;
		if (area && !good && (area->vm_flags & VMA_GROWSDOWN))
			good = !stack_vma_grow_down(area, address);
		if (good) {
			code = SEGV_ACCERR;
			good = area_allows(area, frame, write, address);
		}
		if (!good) {
			up_read(&mm->mmap_sem);
			bad_area(frame, address, code);
			return;
		}
		if (write)
			flags |= FAULT_REQ_WRITE;
		const u32 res = mm_fault_dispatch(mm, area, address, flags);
		if (res & FAULT_RES_ERROR) {
			if (!(res & FAULT_RES_RETRY))
				up_read(&mm->mmap_sem);
			if (res & FAULT_RES_SIGSEGV) {
				bad_area(frame, address, SEGV_ACCERR);
			} else if (!user_mode(frame)) {
				no_context(frame, address);
			} else if (res & FAULT_RES_OOM) {
				oom_handle_fault_failure();
			} else if (res & FAULT_RES_SIGBUS) {
				fault_signal_send(SIGBUS, BUS_ADRERR, address);
			} else {
				__builtin_trap();
			}
			return;
		}
		if ((flags & FAULT_REQ_ALLOW_RETRY) && (res & FAULT_RES_RETRY)) {
			flags = (flags & ~FAULT_REQ_ALLOW_RETRY) | FAULT_REQ_TRIED;
			continue;
		}
		if (!(res & FAULT_RES_RETRY))
			up_read(&mm->mmap_sem);
		return;
	}
}

} // namespace

void
arch_page_fault(exception_frame *frame, u32 write, u32 address)
{
	if (address >= fault_kernel_area_start && address <= fault_kernel_area_end) {
		kernel_area_fault(frame, address);
		return;
	}
	user_area_fault(frame, write, address);
}

} // namespace kernel
