// Signal frames on MIPS o32. Before a task returns to user mode with a signal pending, the
// return path comes here: the interrupted system call is restarted or made to fail with
// EINTR, the classic or real-time frame is built on the user stack (or the alternate one),
// and the registers are pointed at the handler, with ra at the trampoline page whose two
// stubs call sigreturn or rt_sigreturn. Those calls put the registers back from the frame.
//
// A frame's regs[0] is the only mark that it belongs to a system call that ended in error
// (the entry leaves the call's number there); every restart decision clears it, so a second
// pass through delivery never restarts a call twice.
#include <asm/cpu_data.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <asm/switch_to.h>
#include <asm/syscall.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <asm/mm/cacheflush.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_work.h>
#include <kernel/signal/signal.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/signal.h>
#include <uapi/unistd.h>

namespace kernel {

const signal_abi_ops signal_o32_abi = {
	.setup_frame = signal_frame_setup,
	.frame_trampoline = 0,
	.setup_rt_frame = signal_rt_frame_setup,
	.rt_frame_trampoline = 8,
	.restart_syscall_nr = __NR_restart_syscall,
};

namespace {

constexpr u32 page_size = 4096;
constexpr u32 vdso_hint = 0x7ffff000;

// addiu v0, zero, N; syscall
constexpr u32 li_v0(u32 nr) { return 0x24020000 | nr; }
constexpr u32 insn_syscall = 0x0000000c;
const u32 trampolines[4] = {li_v0(__NR_sigreturn), insn_syscall, li_v0(__NR_rt_sigreturn),
			    insn_syscall};

// FCSR: cause bits 12-17 (17 unimplemented operation), enable bits 7-11.
constexpr u32 fcsr_cause_shift = 12, fcsr_enable_shift = 7, fcsr_unimplemented = 1u << 17;

const signal_abi_ops *
current_abi()
{
	task_struct *cur = get_current();
	return cur->thread.abi ? cur->thread.abi : &signal_o32_abi;
}

bool
owns_fpu()
{
	return current_thread_info()->flags & thread_flag::used_fpu;
}

// The live FPU registers into the task's saved context (CU1 for the length of the save).
void
fpu_live_save()
{
	const u32 status = read_c0_status();
	write_c0_status(status | cp0::st_cu1);
	_save_fp(get_current());
	write_c0_status(status);
}

// Gives the FPU up: the next FP instruction traps and reloads the saved context.
void
fpu_give_up(exception_frame *frame)
{
	thread_info *ti = current_thread_info();
	if (ti->flags & thread_flag::used_fpu) {
		frame->status &= ~cp0::st_cu1;
		ti->flags &= ~thread_flag::used_fpu;
	}
}

bool
put_word(u32 address, u32 value)
{
	return copy_to_user(user_ptr<void>(address), &value, 4) == 0;
}

bool
get_word(u32 address, u32 *value)
{
	return copy_from_user(value, user_ptr<const void>(address), 4) == 0;
}

// Where the frame goes: below the interrupted stack (minus the 32 bytes kept free there), or
// at the top of the alternate stack when the action asks for it and the task is not on it.
u32
signal_frame_place(const signal_delivery *d, const exception_frame *frame, u32 size)
{
	u32 sp = frame->regs[29] - 32;
	task_struct *cur = get_current();
	if ((d->action.flags & SA_ONSTACK) && cur->alt_stack_size && !on_alt_stack(sp))
		sp = cur->alt_stack_sp + cur->alt_stack_size;
	return (sp - size) & ~7u;
}

void
registers_for_handler(exception_frame *frame, const signal_delivery *d, u32 sp, u32 a1, u32 a2,
		      u32 trampoline)
{
	frame->regs[4] = u32(d->sig);
	frame->regs[5] = a1;
	frame->regs[6] = a2;
	frame->regs[29] = sp;
	frame->regs[31] = trampoline;
	frame->regs[25] = d->action.handler;
	frame->epc = d->action.handler;
}

void
syscall_restart(exception_frame *frame)
{
	frame->regs[7] = frame->regs[26];
	frame->regs[2] = frame->regs[0];
	frame->epc -= 4;
}

// The restart decision when a handler is about to run.
void
restart_before_handler(exception_frame *frame, const k_sigaction *action)
{
	if (!frame->regs[0])
		return;
	switch (frame->regs[2]) {
	case SIGNAL_RESTART_NOHAND:
	case SIGNAL_RESTART_BLOCK:
		frame->regs[2] = EINTR;
		break;
	case ERESTARTSYS:
		if (!(action->flags & SA_RESTART)) {
			frame->regs[2] = EINTR;
			break;
		}
		[[fallthrough]];
	case SIGNAL_RESTART_ALWAYS:
		syscall_restart(frame);
		break;
	}
	frame->regs[0] = 0;
}

// The restart decision when no handler runs.
void
restart_without_handler(exception_frame *frame)
{
	if (!frame->regs[0])
		return;
	switch (frame->regs[2]) {
	case ERESTARTSYS:
	case SIGNAL_RESTART_ALWAYS:
	case SIGNAL_RESTART_NOHAND:
		syscall_restart(frame);
		break;
	case SIGNAL_RESTART_BLOCK:
		frame->regs[2] = current_abi()->restart_syscall_nr;
		frame->regs[7] = frame->regs[26];
		frame->epc -= 4;
		break;
	}
	frame->regs[0] = 0;
}

int
fp_context_save(u32 context)
{
	task_struct *cur = get_current();
	if (owns_fpu())
		fpu_live_save();
	const mips_fpu_context &fp = cur->thread.fpu;
	if (copy_to_user(user_ptr<void>(context + offsetof(sigcontext, fpregs)), fp.fpr,
			 sizeof fp.fpr) ||
	    !put_word(context + offsetof(sigcontext, fpc_csr), fp.fcsr))
		return -EFAULT;
	return 0;
}

int
fp_context_restore(exception_frame *frame, u32 context)
{
	task_struct *cur = get_current();
	u32 fcsr;
	if (!get_word(context + offsetof(sigcontext, fpc_csr), &fcsr))
		return -EFAULT;
	const int pending = fpcsr_pending_check(&fcsr);
	if (pending && !put_word(context + offsetof(sigcontext, fpc_csr), fcsr))
		return -EFAULT;
	mips_fpu_context fp;
	if (copy_from_user(fp.fpr, user_ptr<const void>(context + offsetof(sigcontext, fpregs)),
			   sizeof fp.fpr))
		return -EFAULT;
	// The restored context is loaded when the task next uses the FPU.
	fpu_give_up(frame);
	memcpy(cur->thread.fpu.fpr, fp.fpr, sizeof fp.fpr);
	cur->thread.fpu.fcsr = fcsr;
	return pending;
}

// The mask of a frame at mask_address, installed without SIGKILL and SIGSTOP.
bool
frame_mask_restore(u32 mask_address)
{
	sigset_t mask;
	if (copy_from_user(&mask, user_ptr<const void>(mask_address), sizeof mask))
		return false;
	set_current_blocked_safe(&mask);
	return true;
}

int
sigaction_o32_put(user_ptr<user_sigaction> to, const k_sigaction &a)
{
	const u32 out[6] = {a.flags, a.handler, a.mask.sig[0], 0, 0, 0};
	return copy_to_user(to, out, sizeof out) ? -EFAULT : 0;
}

[[noreturn]] void
sigreturn_finish(exception_frame *frame, int result)
{
	if (result < 0)
		force_sig(SIGSEGV, get_current());
	else if (result > 0)
		force_sig(result, get_current());
	frame->regs[0] = 0;	// a restored frame is no failed system call
	syscall_return_from(frame);
}

} // namespace

int
fpcsr_pending_check(u32 *fcsr)
{
	const u32 cause = (*fcsr >> fcsr_cause_shift) & 0x1f;
	const u32 enabled = (*fcsr >> fcsr_enable_shift) & 0x1f;
	const u32 raised = (cause & enabled) << fcsr_cause_shift;
	const u32 clear = raised | (*fcsr & fcsr_unimplemented);
	if (!clear)
		return 0;
	*fcsr &= ~clear;
	return SIGFPE;
}

namespace {

// The program counter and the general registers, contiguous in the context, each in the low
// word of its 64-bit slot; and Hi and Lo, likewise. One copy each keeps the frame cheap.
struct context_head {
	u32 pc[2];
	u32 regs[64];
};
static_assert(sizeof(context_head) == offsetof(sigcontext, fpregs) - offsetof(sigcontext, pc));
struct context_hilo {
	u32 hi[2];
	u32 lo[2];
};
static_assert(offsetof(sigcontext, mdlo) - offsetof(sigcontext, mdhi) == 8);

} // namespace

int
sigcontext_save(exception_frame *frame, u32 context)
{
	context_head head;
	head.pc[0] = frame->epc;
	head.pc[1] = 0;
	head.regs[0] = head.regs[1] = 0;
	for (unsigned i = 1; i < 32; i++) {
		head.regs[2 * i] = frame->regs[i];
		head.regs[2 * i + 1] = 0;
	}
	const context_hilo hilo = {{frame->hi, 0}, {frame->lo, 0}};
	task_struct *cur = get_current();
	const u32 used_math = (cur->task_flags & TF_USED_MATH) ? 1 : 0;
	if (copy_to_user(user_ptr<void>(context + offsetof(sigcontext, pc)), &head, sizeof head) ||
	    copy_to_user(user_ptr<void>(context + offsetof(sigcontext, mdhi)), &hilo, sizeof hilo) ||
	    !put_word(context + offsetof(sigcontext, used_math), used_math))
		return -EFAULT;
	if (cpu_data[0].ases & cpu_ase::dsp) {
		if (!put_word(context + offsetof(sigcontext, dsp), cur->thread.dsp_control & 0x3f) ||
		    copy_to_user(user_ptr<void>(context + offsetof(sigcontext, hi1)),
				 cur->thread.dsp_acc, sizeof cur->thread.dsp_acc))
			return -EFAULT;
	}
	return used_math ? fp_context_save(context) : 0;
}

int
sigcontext_restore(exception_frame *frame, u32 context)
{
	current_thread_info()->restart.fn = no_restart_syscall;
	context_head head;
	context_hilo hilo;
	u32 used_math;
	if (copy_from_user(&head, user_ptr<const void>(context + offsetof(sigcontext, pc)),
			   sizeof head) ||
	    copy_from_user(&hilo, user_ptr<const void>(context + offsetof(sigcontext, mdhi)),
			   sizeof hilo) ||
	    !get_word(context + offsetof(sigcontext, used_math), &used_math))
		return -EFAULT;
	task_struct *cur = get_current();
	if (cpu_data[0].ases & cpu_ase::dsp) {
		u32 dsp;
		if (!get_word(context + offsetof(sigcontext, dsp), &dsp) ||
		    copy_from_user(cur->thread.dsp_acc,
				   user_ptr<const void>(context + offsetof(sigcontext, hi1)),
				   sizeof cur->thread.dsp_acc))
			return -EFAULT;
		cur->thread.dsp_control = dsp;
	}
	frame->epc = head.pc[0];
	for (unsigned i = 1; i < 32; i++)
		frame->regs[i] = head.regs[2 * i];
	frame->hi = hilo.hi[0];
	frame->lo = hilo.lo[0];
	if (used_math & 1) {
		cur->task_flags |= TF_USED_MATH;
		return fp_context_restore(frame, context);
	}
	cur->task_flags &= ~TF_USED_MATH;
	fpu_give_up(frame);
	frame->status &= ~cp0::st_cu1;
	return 0;
}

int
signal_frame_setup(u32 trampoline, signal_delivery *d, exception_frame *frame,
		   const sigset_t *saved_mask)
{
	const u32 sp = signal_frame_place(d, frame, SIGFRAME_SIZE);
	if (!access_ok(sp, SIGFRAME_SIZE))
		return -EFAULT;
	if (sigcontext_save(frame, sp + SIGFRAME_CONTEXT) ||
	    copy_to_user(user_ptr<void>(sp + SIGFRAME_MASK), saved_mask, sizeof *saved_mask))
		return -EFAULT;
	registers_for_handler(frame, d, sp, 0, sp + SIGFRAME_CONTEXT, trampoline);
	return 0;
}

int
signal_rt_frame_setup(u32 trampoline, signal_delivery *d, exception_frame *frame,
		      const sigset_t *saved_mask)
{
	const u32 sp = signal_frame_place(d, frame, RT_SIGFRAME_SIZE);
	if (!access_ok(sp, RT_SIGFRAME_SIZE))
		return -EFAULT;
	const u32 uc = sp + RT_SIGFRAME_UCONTEXT;
	if (siginfo_copy_to_user(user_ptr<siginfo>(sp + RT_SIGFRAME_INFO), &d->info) ||
	    !put_word(uc + offsetof(ucontext, flags), 0) ||
	    !put_word(uc + offsetof(ucontext, link), 0) ||
	    altstack_save_to_user(user_ptr<user_stack>(sp + RT_SIGFRAME_STACK), frame->regs[29]) ||
	    sigcontext_save(frame, sp + RT_SIGFRAME_CONTEXT) ||
	    copy_to_user(user_ptr<void>(sp + RT_SIGFRAME_MASK), saved_mask, sizeof *saved_mask))
		return -EFAULT;
	registers_for_handler(frame, d, sp, sp + RT_SIGFRAME_INFO, uc, trampoline);
	return 0;
}

namespace {

// The one trampoline page every process maps; filled once, never written again.
page *vdso_page;

page *
vdso_page_get()
{
	if (vdso_page)
		return vdso_page;
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	if (!pg)
		return nullptr;
	auto *text = static_cast<u32 *>(page_address(pg));
	memset(text, 0, page_size);
	memcpy(text, trampolines, sizeof trampolines);
	const u32 start = u32(uintptr_t(text));
	flush_icache_range(start, start + sizeof trampolines);
	vdso_page = pg;
	return pg;
}

// The area was made as anonymous memory, whose page offset is its address: only the
// address tells which page is asked for.
int
vdso_fault(vm_area_struct *area, vma_fault_request *request)
{
	if (request->address != area->start)
		return int(FAULT_RES_SIGBUS);
	get_page(vdso_page);
	request->page = vdso_page;
	return 0;
}

// Faults hand out the shared page: a private write (a debugger's) gets its own copy.
const vma_operations vdso_operations = {.fault = vdso_fault};

// Makes the area just mapped at base the shared page's, unless it merged with a neighbour.
bool
vdso_area_adopt(mm_struct *mm, u32 base)
{
	down_write(&mm->mmap_sem);
	vm_area_struct *area = find_vma(mm, base);
	const bool alone = area && area->start == base && area->end == base + page_size &&
			   !area->vm_ops && !area->vm_file && !area->anon_vma;
	if (alone)
		area->vm_ops = &vdso_operations;
	up_write(&mm->mmap_sem);
	return alone;
}

} // namespace

int
vdso_map_into_process()
{
	mm_struct *mm = get_current()->mm;
	if (!mm)
		return -EINVAL;
	if (!vdso_page_get())
		return -ENOMEM;
	const long base = mmap_by_page_offset(vdso_hint, page_size, PROT_READ | PROT_EXEC,
					      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (base < 0)
		return int(base);
	// An area that merged with its neighbour stays anonymous and gets the text written
	// the way a debugger writes it, so the page can stay read-only to the task.
	if (!vdso_area_adopt(mm, u32(base)) &&
	    mm_remote_access(mm, u32(base), const_cast<u32 *>(trampolines), sizeof trampolines, 1) !=
		    int(sizeof trampolines))
		return -EFAULT;
	mm->context.vdso_base = u32(base);
	return 0;
}

void
signal_deliver(exception_frame *frame)
{
	task_struct *cur = get_current();
	thread_info *ti = current_thread_info();
	signal_delivery d;
	if (signal_deliver_next(&d)) {
		// The saved mask of a sigsuspend goes into the frame; the handler's return restores it.
		const sigset_t saved = (ti->flags & thread_flag::restore_sigmask) ? cur->saved_sigmask
										  : cur->blocked;
		restart_before_handler(frame, &d.action);
		int failed = -EFAULT;
		if (cur->mm && (cur->mm->context.vdso_base || vdso_map_into_process() == 0)) {
			const signal_abi_ops *abi = current_abi();
			const u32 base = cur->mm->context.vdso_base;
			failed = (d.action.flags & SA_SIGINFO)
					 ? abi->setup_rt_frame(base + abi->rt_frame_trampoline, &d, frame,
							       &saved)
					 : abi->setup_frame(base + abi->frame_trampoline, &d, frame, &saved);
		}
		signal_frame_done(failed, &d, 0);
		return;
	}
	restart_without_handler(frame);
	if (ti->flags & thread_flag::restore_sigmask) {
		ti->flags &= ~thread_flag::restore_sigmask;
		set_current_blocked_raw(&cur->saved_sigmask);
	}
	recalc_sigpending();
}

void
signal_notify_resume(exception_frame *frame, void *, u32 flags)
{
	local_irq_enable();
	if (flags & thread_flag::sigpending)
		signal_deliver(frame);
	if (flags & thread_flag::notify_resume) {
		current_thread_info()->flags &= ~thread_flag::notify_resume;
		task_work_run();
	}
}

namespace {

// Only a task that runs user code takes a fault's signal: a kernel thread that emulates an
// instruction on a frame of its own never returns to user mode to act on it.
task_struct *
user_fault_target()
{
	task_struct *cur = get_current();
	if (!cur || !cur->sighand || !cur->mm || (cur->task_flags & TF_KTHREAD))
		return nullptr;
	return cur;
}

} // namespace

bool
fault_signal_deliver_plain(int signal)
{
	task_struct *cur = user_fault_target();
	if (!cur)
		return false;
	force_sig(signal, cur);
	return true;
}

bool
fault_signal_deliver(int signal, int si_code, u32 address)
{
	task_struct *cur = user_fault_target();
	if (!cur)
		return false;
	siginfo info = {};
	info.signo = signal;
	info.code = siginfo_code(SIGINFO_CLASS_FAULT, si_code);
	info.fault.addr = address;
	return force_sig_with_info(signal, &info, cur) == 0;
}

extern "C" void
sigreturn_frame(exception_frame *frame)
{
	const u32 sp = frame->regs[29];
	int result = -EFAULT;
	if (access_ok(sp, SIGFRAME_SIZE) && frame_mask_restore(sp + SIGFRAME_MASK))
		result = sigcontext_restore(frame, sp + SIGFRAME_CONTEXT);
	sigreturn_finish(frame, result);
}

extern "C" void
rt_sigreturn_frame(exception_frame *frame)
{
	const u32 sp = frame->regs[29];
	int result = -EFAULT;
	if (access_ok(sp, RT_SIGFRAME_SIZE) && frame_mask_restore(sp + RT_SIGFRAME_MASK)) {
		result = sigcontext_restore(frame, sp + RT_SIGFRAME_CONTEXT);
		// Only a fault reading the stack record counts; refused settings are ignored.
		if (result >= 0 &&
		    altstack_restore(user_ptr<const user_stack>(sp + RT_SIGFRAME_STACK)) == -EFAULT)
			result = -EFAULT;
	}
	sigreturn_finish(frame, result);
}

long
sys_sigaction_o32(int sig, user_ptr<const user_sigaction> act, user_ptr<user_sigaction> old)
{
	k_sigaction next = {}, prev;
	if (act.unsafe_address()) {
		if (!access_ok(act.unsafe_address(), sizeof(user_sigaction)))
			return -EFAULT;
		u32 words[3];
		if (copy_from_user(words, act, sizeof words))
			return -EFAULT;
		next.flags = words[0];
		next.handler = words[1];
		next.mask.sig[0] = words[2];
	}
	if (old.unsafe_address()) {
		if (sig < 1 || sig > SIGNAL_MAX)
			return -EINVAL;
		// The record is written with the value in force first: a bad pointer changes nothing.
		if (!access_ok(old.unsafe_address(), sizeof(user_sigaction)) ||
		    sigaction_o32_put(old, get_current()->sighand->action[sig - 1]))
			return -EFAULT;
	}
	const int err = sigaction_update(sig, act.unsafe_address() ? &next : nullptr,
					 old.unsafe_address() ? &prev : nullptr);
	if (err || !old.unsafe_address())
		return err;
	return sigaction_o32_put(old, prev);
}

long
sys_sigsuspend_o32(user_ptr<const user_sigset> mask)
{
	sigset_t set;
	if (copy_from_user(&set, mask, sizeof set))
		return -EFAULT;
	return sigsuspend_current(&set);
}

} // namespace kernel
