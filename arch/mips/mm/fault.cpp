// The page-fault entry. A TLB fault the fast paths could not resolve is one of: a kernel-area
// fault that only needs the running directory to catch up with the kernel's (the refill
// handler walks active_pgd, while vmalloc and ioremap fill kernel_pgd), a fault of a user
// address space for the memory manager, a signal for the task, a kernel access to user
// memory that resumes at its exception-table fix-up, or an oops.
//
// Address spaces of user tasks do not exist yet: every fault outside the kernel area is
// handled as a fault of a task without an address space, the bad-area case.
#include <asm/pagefault.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/tlbex.h>
#include <asm/traps.h>
#include <kernel/extable.h>
#include <kernel/printk.h>

namespace kernel {

u32 bad_user_address;

namespace {

constexpr int SEGV_MAPERR_CODE = 0x30001;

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
		fault_signal_send(sig::SIGSEGV, code, address);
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

void
arch_page_fault(exception_frame *frame, u32, u32 address)
{
	if (address >= fault_kernel_area_start && address <= fault_kernel_area_end) {
		kernel_area_fault(frame, address);
		return;
	}
	// No task has an address space yet.
	bad_area(frame, address, SEGV_MAPERR_CODE);
}

} // namespace kernel
