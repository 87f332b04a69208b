// The runner of user programs linked into the test image. Its layers, bottom up:
//  - the image: a static MIPS32 little-endian ELF executable whose loadable segments become
//    anonymous areas of a fresh address space, filled through the remote-access path (so
//    that read-only text is written the way a debugger writes it);
//  - the address space: made the boot task's and switched in (a new ASID in EntryHi, its
//    directory for the refill handler), with a stack below 0x7fff0000 and the heap behind
//    the highest segment;
//  - the entry: a kernel stack of the run's own whose user frame holds the entry point, the
//    stack pointer and a user-mode Status; resume switches to it at fork_return, which
//    leaves through syscall_return like every return to user mode;
//  - the exit: exit and exit_group resume the runner's saved context from the system call,
//    abandoning the run's kernel stack; a watchdog timer that fires first rewrites the user
//    frame so that its return lands in the kernel, which then does the same.
#include <asm/mipsregs.h>
#include <asm/mmap_layout.h>
#include <asm/mmu_context.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include <asm/tlbflush.h>
#include <kernel/errno.h>
#include <kernel/gup.h>
#include <kernel/irqflags.h>
#include <kernel/jiffies.h>
#include <kernel/mm.h>
#include <kernel/printk.h>
#include <kernel/sched.h>
#include <kernel/timer.h>
#include <kernel/uaccess.h>
#include <lib/string.h>
#include <uapi/unistd.h>

#include "user_program_runner.h"

extern "C" void fork_return();

namespace kernel {

namespace {

// ELF32 as the program images use it (the System V ABI's layouts).
struct elf32_header {
	u8 ident[16];
	u16 type;
	u16 machine;
	u32 version;
	u32 entry;
	u32 phoff;
	u32 shoff;
	u32 flags;
	u16 ehsize;
	u16 phentsize;
	u16 phnum;
	u16 shentsize;
	u16 shnum;
	u16 shstrndx;
};
static_assert(sizeof(elf32_header) == 52);

struct elf32_segment {
	u32 type;
	u32 offset;
	u32 vaddr;
	u32 paddr;
	u32 filesz;
	u32 memsz;
	u32 flags;
	u32 align;
};
static_assert(sizeof(elf32_segment) == 32);

constexpr u16 ELF_EXEC = 2, ELF_MACHINE_MIPS = 8;
constexpr u32 SEGMENT_LOAD = 1;
constexpr u32 SEGMENT_X = 1, SEGMENT_W = 2, SEGMENT_R = 4;

constexpr u32 stack_top = 0x7fff0000;
constexpr u32 stack_size = 16 * 4096;

constexpr u32 ST_IE = 0x1, ST_EXL = 0x2, ST_KSU_USER = 0x10, ST_KSU_MASK = 0x18;
constexpr u32 ST_IM_MASK = 0xff00, ST_CU0 = 0x10000000;

// The one run in progress.
struct active_run {
	user_run *result;
	thread_info *runner_ti;
	thread_arch_state runner;	// where exit comes back to
	thread_arch_state program;	// the run's side; dropped at exit
	char line[160];			// output not yet ended by a newline
	u32 line_used;
};

active_run run_state;
alignas(thread_size) thread_union run_stack;

long
map_anonymous(u32 start, u32 end, u32 prot)
{
	return mmap_by_page_offset(start, end - start, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
				   -1, 0);
}

bool
header_is_ours(const elf32_header *h, u32 size)
{
	static const u8 ident[7] = {0x7f, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* little-endian */, 1};
	return size >= sizeof(*h) && !memcmp(h->ident, ident, sizeof ident) &&
	       h->type == ELF_EXEC && h->machine == ELF_MACHINE_MIPS &&
	       h->phentsize == sizeof(elf32_segment) && h->phoff <= size &&
	       h->phnum <= (size - h->phoff) / sizeof(elf32_segment) && h->entry < TASK_SIZE;
}

int
load_segment(mm_struct *mm, const u8 *image, u32 size, const elf32_segment *s)
{
	if (s->offset > size || s->filesz > size - s->offset || s->filesz > s->memsz ||
	    s->vaddr < mmap_min_addr || s->memsz > TASK_SIZE - s->vaddr)
		return -ENOEXEC;
	const u32 start = s->vaddr & ~0xfffu, end = page_align_up(s->vaddr + s->memsz);
	if (find_vma_intersection(mm, start, end))
		return -ENOEXEC;	// segments sharing a page
	const u32 prot = ((s->flags & SEGMENT_R) ? PROT_READ : 0) |
			 ((s->flags & SEGMENT_W) ? PROT_WRITE : 0) |
			 ((s->flags & SEGMENT_X) ? PROT_EXEC : 0);
	const long mapped = map_anonymous(start, end, prot);
	if (mapped < 0)
		return int(mapped);
	// The rest of the last page and the zero-initialised part stay anonymous zero pages.
	const int len = int(s->filesz);
	if (len && mm_remote_access(mm, s->vaddr, const_cast<u8 *>(image + s->offset), len, 1) != len)
		return -EFAULT;
	if (s->flags & SEGMENT_X) {
		mm->code_start = start;
		mm->code_end = s->vaddr + s->memsz;
	} else {
		mm->data_start = s->vaddr;
		mm->data_end = s->vaddr + s->filesz;
	}
	if (end > mm->brk_start)
		mm->brk_start = mm->brk_end = end;
	return 0;
}

// The image's segments, the stack and the heap's start into the (current) space.
int
load_image(mm_struct *mm, const u8 *image, u32 size, u32 *entry)
{
	const auto *h = reinterpret_cast<const elf32_header *>(image);
	if (!header_is_ours(h, size))
		return -ENOEXEC;
	const auto *segments = reinterpret_cast<const elf32_segment *>(image + h->phoff);
	bool any = false;
	for (unsigned i = 0; i < h->phnum; i++) {
		if (segments[i].type != SEGMENT_LOAD || !segments[i].memsz)
			continue;
		const int err = load_segment(mm, image, size, &segments[i]);
		if (err)
			return err;
		any = true;
	}
	if (!any || mm->brk_start > stack_top - stack_size)
		return -ENOEXEC;
	const long stack = map_anonymous(stack_top - stack_size, stack_top, PROT_READ | PROT_WRITE);
	if (stack < 0)
		return int(stack);
	mm->stack_start = stack_top;
	*entry = h->entry;
	return 0;
}

void
line_flush()
{
	active_run &r = run_state;
	if (!r.line_used)
		return;
	r.line[r.line_used] = 0;
	printk(KERN_INFO "%s\n", r.line);
	r.line_used = 0;
}

void
line_put(char c)
{
	active_run &r = run_state;
	if (c == '\n') {
		line_flush();
		return;
	}
	r.line[r.line_used++] = c;
	if (r.line_used == sizeof r.line - 1)
		line_flush();
}

[[noreturn]] void
back_to_runner()
{
	line_flush();
	resume(&run_state.program, &run_state.runner, run_state.runner_ti, 0);
	__builtin_unreachable();
}

// write(fd, buffer, count): standard output and error go to the kernel log, a line per
// record; the bytes written, or -EFAULT when none could be read.
long
run_write(u32 fd, u32 buffer, u32 count)
{
	if (fd != 1 && fd != 2)
		return -EBADF;
	if (count > 0x7fffffff)
		return -EINVAL;
	u32 done = 0;
	while (done < count) {
		char chunk[64];
		const u32 n = count - done < sizeof chunk ? count - done : u32(sizeof chunk);
		if (copy_from_user(chunk, user_ptr<const void>(buffer + done), n))
			return done ? long(done) : -EFAULT;
		for (u32 i = 0; i < n; i++)
			line_put(chunk[i]);
		done += n;
	}
	return long(done);
}

long
run_exit(u32 status)
{
	run_state.result->status = int(status);
	run_state.result->exited = true;
	back_to_runner();
}

// Entered by eret in kernel mode, on the run's stack, when the watchdog has fired.
[[noreturn]] void
watchdog_stop()
{
	back_to_runner();
}

wheel_timer watchdog;

// The tick found the program still running: its user frame is made to return into
// watchdog_stop. Only a tick that interrupted user mode may rewrite it; a handler that was
// interrupted (a fault, a system call) still reads that frame, so the watchdog then waits
// for the next tick.
void
watchdog_fire(unsigned long)
{
	exception_frame *frame = task_user_frame(&run_stack.info);
	if (current_thread_info() != &run_stack.info || run_stack.info.regs != frame) {
		mod_timer(&watchdog, jiffies + 1);
		return;
	}
	run_state.result->stop_epc = frame->epc;
	run_state.result->stop_badvaddr = frame->badvaddr;
	frame->regs[28] = u32(uintptr_t(&run_stack.info));
	frame->regs[29] = u32(uintptr_t(frame));
	frame->epc = u32(uintptr_t(&watchdog_stop));
	frame->status = (frame->status & ~ST_KSU_MASK) | ST_CU0;
}

// Builds the user frame and switches to the run's side; comes back at exit.
void
enter_program(u32 entry)
{
	thread_info *ti = current_thread_info();
	run_stack.info = *ti;
	run_stack.info.flags = 0;
	run_stack.info.preempt_count = 0;
	run_stack.info.addr_limit = TASK_SIZE;
	exception_frame *frame = task_user_frame(&run_stack.info);
	memset(frame, 0, sizeof *frame);
	frame->regs[29] = stack_top;
	frame->epc = entry;
	frame->status = (read_c0_status() & ST_IM_MASK) | ST_KSU_USER | ST_EXL | ST_IE;

	memset(&run_state.program, 0, sizeof run_state.program);
	run_state.program.reg29 = u32(uintptr_t(frame));
	run_state.program.reg31 = u32(uintptr_t(&fork_return));
	run_state.program.cp0_status = read_c0_status();
	run_state.runner_ti = ti;
	resume(&run_state.runner, &run_state.program, &run_stack.info, 0);
}

struct slot_set {
	syscall_slot_borrow write{__NR_write, reinterpret_cast<syscall_handler>(&run_write)};
	syscall_slot_borrow exit{__NR_exit, reinterpret_cast<syscall_handler>(&run_exit)};
	syscall_slot_borrow exit_group{__NR_exit_group, reinterpret_cast<syscall_handler>(&run_exit)};
};

} // namespace

syscall_slot_borrow::syscall_slot_borrow(u32 number, void (*handler)())
	: index(number - __NR_O32_BASE), saved(syscall_table[number - __NR_O32_BASE])
{
	// The table is constant for the kernel; only a test borrows a slot.
	const_cast<volatile syscall_handler *>(syscall_table)[index] = handler;
}

syscall_slot_borrow::~syscall_slot_borrow()
{
	const_cast<volatile syscall_handler *>(syscall_table)[index] = saved;
}

int
user_program_run(const u8 *image, u32 size, u32 watchdog_ticks, user_run *run)
{
	*run = {};
	task_struct *task = get_current();
	mm_struct *const saved_mm = task->mm, *const saved_in_use = task->mm_in_use;
	mm_struct *mm = mm_create();
	if (!mm)
		return -ENOMEM;
	mmap_layout_select(mm);
	task->mm = task->mm_in_use = mm;

	u32 entry = 0;
	int err = load_image(mm, image, size, &entry);
	if (!err) {
		const u32 saved_ksp = entry_kernel_sp;
		address_space_switch(&saved_in_use->context, &mm->context);
		run_state = {};
		run_state.result = run;
		{
			slot_set slots;
			setup_timer(&watchdog, watchdog_fire, 0);
			mod_timer(&watchdog, jiffies + watchdog_ticks);
			enter_program(entry);
			del_timer(&watchdog);
		}
		address_space_switch(&mm->context, &saved_in_use->context);
		local_flush_tlb_all();
		entry_kernel_sp = saved_ksp;
	}
	task->mm = saved_mm;
	task->mm_in_use = saved_in_use;
	mmput(mm);
	return err;
}

} // namespace kernel
