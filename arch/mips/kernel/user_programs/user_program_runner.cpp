// The runner of user programs linked into the test image. Its layers, bottom up:
//  - the image: a static MIPS32 little-endian ELF executable whose loadable segments become
//    anonymous areas of a fresh address space, filled through the remote-access path (so
//    that read-only text is written the way a debugger writes it);
//  - the process: a kernel thread of the caller that makes that address space its own,
//    loads the image, with a stack below 0x7fff0000 and the heap behind the highest
//    segment, drops its kernel-thread mark and leaves for user mode through the ordinary
//    return path of the thread trampoline;
//  - the run: the caller waits for that process with wait4 as a parent does, while a
//    watchdog timer kills a program that runs away; write to descriptors 1 and 2 goes to
//    the kernel log for as long as the run lasts, since no files exist.
#include <asm/mipsregs.h>
#include <asm/mm/mmap_layout.h>
#include <asm/mm/mmu_context.h>
#include <asm/mm/pgtable.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include <asm/mm/tlbflush.h>
#include <kernel/elf.h>
#include <kernel/errno.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/mm/gup.h>
#include <kernel/irq/irqflags.h>
#include <kernel/time/jiffies.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/process_arch.h>
#include <kernel/printk/printk.h>
#include <kernel/file/read_write.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/time/timer.h>
#include <kernel/uaccess/uaccess.h>
#include <ktest/user_program_runner.h>
#include <lib/string.h>
#include <uapi/unistd.h>

namespace kernel {

namespace {

constexpr u32 stack_top = 0x7fff0000;
constexpr u32 stack_size = 16 * 4096;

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
	       h->type == ET_EXEC && h->machine == EM_MIPS &&
	       h->phentsize == sizeof(elf32_phdr) && h->phoff <= size &&
	       h->phnum <= (size - h->phoff) / sizeof(elf32_phdr) && h->entry < TASK_SIZE;
}

int
load_segment(mm_struct *mm, const u8 *image, u32 size, const elf32_phdr *s)
{
	if (s->offset > size || s->filesz > size - s->offset || s->filesz > s->memsz ||
	    s->vaddr < mmap_min_addr || s->memsz > TASK_SIZE - s->vaddr)
		return -ENOEXEC;
	const u32 start = s->vaddr & ~0xfffu, end = page_align_up(s->vaddr + s->memsz);
	if (find_vma_intersection(mm, start, end))
		return -ENOEXEC;	// segments sharing a page
	const u32 prot = ((s->flags & PF_R) ? PROT_READ : 0) |
			 ((s->flags & PF_W) ? PROT_WRITE : 0) |
			 ((s->flags & PF_X) ? PROT_EXEC : 0);
	const long mapped = map_anonymous(start, end, prot);
	if (mapped < 0)
		return int(mapped);
	// The rest of the last page and the zero-initialised part stay anonymous zero pages.
	const int len = int(s->filesz);
	if (len && mm_remote_access(mm, s->vaddr, const_cast<u8 *>(image + s->offset), len, 1) != len)
		return -EFAULT;
	if (s->flags & PF_X) {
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
	const auto *segments = reinterpret_cast<const elf32_phdr *>(image + h->phoff);
	bool any = false;
	for (unsigned i = 0; i < h->phnum; i++) {
		if (segments[i].type != PT_LOAD || !segments[i].memsz)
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

// Output of every process of the run, a line per record.
struct output_line {
	char text[160];
	u32 used;
};

output_line run_output;

void
line_flush()
{
	output_line &l = run_output;
	if (!l.used)
		return;
	l.text[l.used] = 0;
	printk(KERN_INFO "%s\n", l.text);
	l.used = 0;
}

void
line_put(char c)
{
	output_line &l = run_output;
	if (c == '\n') {
		line_flush();
		return;
	}
	l.text[l.used++] = c;
	if (l.used == sizeof l.text - 1)
		line_flush();
}

// write(fd, buffer, count): standard output and error go to the kernel log, a line per
// record; the bytes written, or -EFAULT when none could be read. Other descriptors are
// ordinary files.
long
run_write(u32 fd, u32 buffer, u32 count)
{
	if (fd != 1 && fd != 2)
		return sys_write(fd, user_ptr<const char>(buffer), count);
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

// What the program's task needs to become the program, and what it reports back.
struct program_start {
	const u8 *image;
	u32 size;
	int error;	// the load's result; the program runs only when 0
};

// The program's task: a kernel thread of the caller that gives itself a fresh address space,
// loads the image and leaves for user mode through the thread trampoline's return path.
int
program_thread(void *arg)
{
	auto *start = static_cast<program_start *>(arg);
	task_struct *task = get_current();
	mm_struct *mm = mm_create();
	if (!mm) {
		start->error = -ENOMEM;
		do_exit(0);
	}
	mmap_layout_select(mm);
	mm_struct *borrowed = task->mm_in_use;
	task->mm = task->mm_in_use = mm;
	address_space_switch(borrowed ? &borrowed->context : nullptr, &mm->context);
	if (borrowed)
		mmdrop(borrowed);	// the reference the switch took for a kernel thread

	u32 entry = 0;
	start->error = load_image(mm, start->image, start->size, &entry);
	if (start->error)
		do_exit(0);
	task->task_flags &= ~TF_KTHREAD;
	current_thread_info()->addr_limit = TASK_SIZE;
	// The fresh stack reads as zeros: just below its top, argc 0 and empty argument,
	// environment and auxiliary vectors, for a program that looks at them.
	thread_start_user(task_user_frame(task), entry, stack_top - 16);
	return 0;
}

// The watchdog of one run: the program's task, and where it was found when time ran out.
struct watchdog_state {
	wheel_timer timer;
	task_struct *task;
	user_run *result;
	bool fired;
};

watchdog_state watchdog;

// Time is up: SIGKILL ends the program wherever it is, asleep in the kernel or in user mode.
void
watchdog_fire(unsigned long)
{
	watchdog_state &w = watchdog;
	const exception_frame *frame = task_user_frame(w.task);
	w.result->stop_epc = frame->epc;
	w.result->stop_badvaddr = frame->badvaddr;
	w.fired = true;
	force_sig(SIGKILL, w.task);
}

// The caller's children that ended and that nobody else will wait for: orphans of the
// program that process 1 adopted.
void
reap_leftovers()
{
	while (sys_wait4(-1, user_ptr<int>(), WNOHANG, user_ptr<void>()) > 0)
		;
}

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
	run_output.used = 0;
	syscall_slot_borrow write{__NR_write, reinterpret_cast<syscall_handler>(&run_write)};
	program_start start = {image, size, 0};
	const long child = kthread_fork(program_thread, &start, SIGCHLD);
	if (child < 0)
		return int(child);
	task_struct *task = get_pid_task(find_vpid(int(child)), PIDTYPE_PID);

	watchdog = {};
	watchdog.task = task;
	watchdog.result = run;
	setup_timer(&watchdog.timer, watchdog_fire, 0);
	if (task)
		mod_timer(&watchdog.timer, jiffies + watchdog_ticks);
	// A kernel thread's address limit lets the status land in kernel memory.
	int status = 0;
	const long waited = sys_wait4(int(child), user_ptr<int>(uintptr_t(&status)), 0,
				      user_ptr<void>());
	del_timer(&watchdog.timer);
	if (task)
		put_task_struct(task);
	line_flush();
	reap_leftovers();
	if (waited != child)
		return waited < 0 ? int(waited) : -ECHILD;
	if (start.error)
		return start.error;
	run->status = status;
	run->exited = !watchdog.fired;
	return 0;
}

} // namespace kernel
