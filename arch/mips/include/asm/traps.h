// The exception side of the architecture: the vectors at the exception base and the table
// of entries by exception code, the C handlers those entries call, the oops report and the
// emulation of misaligned accesses and of rdhwr.
//
// Every handler takes the frame the entry built and returns into the common return path;
// a handler may change any word of the frame, which the return path restores from.
#pragma once

#include <asm/exception_frame.h>
#include <kernel/types.h>
#include <uapi/signal.h>

namespace kernel {

// Exception base: 0x80000000, plus EBase's base bits on release-2 processors.
extern u32 exc_vector_base;
// One entry per ExcCode; every slot starts at the reserved-exception entry.
extern "C" u32 exc_handler_table[32];

// Start-up: chooses the idle routine, installs the vectors and every handler (start routine
// step 14). Runs once with interrupts off.
void exception_vectors_setup();
// Status, HWREna, Cause.IV and the TLB set-up of the boot processor.
void trap_cpu_setup(bool boot_cpu);
// Installs handler for code and returns the entry it replaces; atomic against exceptions.
u32 exception_handler_install(unsigned code, u32 handler);
// Copies size bytes of vector code to base + offset (cached), or to the uncached alias;
// both flush the instruction cache over the copy.
void set_handler(u32 offset, const void *code, u32 size);
void uncached_vector_copy(u32 offset, const void *code, u32 size);

// The processor timer's and performance counter's interrupt lines (CPU lines 0-7; -1: none)
// and the Cause bit of the timer's pending flag, as the boot processor's set-up found them.
extern int cp0_compare_irq;
extern int cp0_perfcount_irq;
extern int cp0_compare_irq_shift;

// The idle routine chosen at start-up (null: the idle step only enables interrupts), and the
// one that waits inside the region the interrupt entry rewinds.
extern void (*cpu_wait)();
extern "C" void idle_wait_irqs_on();
extern "C" void idle_wait_irqs_off();
extern "C" void idle_wait_cache_locked();
// One idle step: the selected wait routine, or only interrupts on when none was chosen.
// Called with interrupts off; returns with them on.
void arch_cpu_idle();

// The C handlers of the exception entries (extern "C": the entry assembly calls them).
extern "C" {
void exc_address_error(exception_frame *frame);
void exc_bus_error(exception_frame *frame);
void exc_breakpoint(exception_frame *frame);
void exc_trap(exception_frame *frame);
void exc_reserved_insn(exception_frame *frame);
void do_cpu(exception_frame *frame);
void exc_overflow(exception_frame *frame);
void exc_fpe(exception_frame *frame, u32 fcsr);
void do_msa_fpe(exception_frame *frame);
void exc_msa(exception_frame *frame);
void exc_mdmx(exception_frame *frame);
void exc_watch(exception_frame *frame);
void exc_mcheck(exception_frame *frame);
void exc_mt(exception_frame *frame);
void exc_dsp(exception_frame *frame);
void exc_reserved(exception_frame *frame);
void exc_ftlb(exception_frame *frame);
void exc_cache_error(exception_frame *unused);
void exc_ejtag_debug(exception_frame *frame);
void exc_nmi(exception_frame *frame);
// The return path's work loop for a return to user mode: reschedules while asked, then
// delivers signals and notify-resume work. Entered and left with interrupts disabled.
void exc_return_work(exception_frame *frame);
}

// The fatal report: "<message>[#<n>]:", the registers, stack, call trace and code, then the
// end of the task (or a panic in interrupt context or with panic-on-oops). Never returns.
[[noreturn]] void oops_die(const char *message, exception_frame *frame);
// oops_die when the frame is from kernel mode; nothing otherwise.
void die_if_kernel(const char *message, exception_frame *frame);
// The register dump of an oops (also on its own, as regs_show).
void regs_dump(const exception_frame *frame);
void regs_show(const exception_frame *frame);
// Register dump, modules, process line, stack, call trace and code dump.
void oops_registers_show(const exception_frame *frame);
// Stack dump and call trace from a stack pointer; when sp is 0, from the saved switch
// state of task when it is another (sleeping) task, else from the caller's own.
void stack_show_for_task(struct task_struct *task, u32 sp);
// Number of oops reports printed so far.
extern int die_counter;

// The coprocessor-2 chain: called with the exception frame as data when coprocessor 2 is
// unusable (action 0) or a coprocessor-2 load or store is misaligned. A driver that handles
// the event answers NOTIFY_STOP; the chain's last entry makes the instruction fail (an oops
// in the kernel, SIGILL for a task). Registration: 0, by priority; raw chain, callers
// serialise.
enum cu2_action : unsigned long {
	CU2_EXCEPTION = 0,
	CU2_LWC2_OP = 1,
	CU2_LDC2_OP = 2,
	CU2_SWC2_OP = 3,
	CU2_SDC2_OP = 4,
};
struct notifier_block;
[[nodiscard]] int cu2_notifier_register(notifier_block *nb);
[[nodiscard]] int cu2_notifier_unregister(notifier_block *nb);
int cu2_notify(cu2_action action, exception_frame *frame);
// The NMI chain, called with the frame before the NMI report; its callbacks run in NMI
// context. Raw chain, callers serialise.
[[nodiscard]] int nmi_notifier_register(notifier_block *nb);
[[nodiscard]] int nmi_notifier_unregister(notifier_block *nb);
int nmi_notify(exception_frame *frame);

// The shared end of breakpoints and traps.
void trap_or_break(exception_frame *frame, u32 code, const char *name);

// What a break or trap code means: for a user task the signal and its code; for the kernel
// the message it dies with (null: a plain "<name> instruction in kernel code").
struct trap_outcome {
	int signal;
	int si_code;
	const char *kernel_message;
};
trap_outcome trap_code_outcome(u32 code);
// The code field of a break instruction (bits 6-25, or 16-25 when that is 1024 or more) and
// of a register-form trap (bits 6-15; 0 for the immediate forms).
u32 break_insn_code(u32 insn);
u32 trap_insn_code(u32 insn);

// rdhwr: emulates the instruction in frame's context when it is one; true when it was.
bool rdhwr_simulate(exception_frame *frame, u32 insn);

// Misaligned accesses: 0 emulate quietly, 1 signal (oops in the kernel), 2 dump and emulate.
enum unaligned_action_value : u32 {
	UNALIGNED_ACTION_QUIET = 0,
	UNALIGNED_ACTION_SIGNAL = 1,
	UNALIGNED_ACTION_SHOW = 2,
};
extern u32 unaligned_action;	// debugfs "mips/unaligned_action"
extern u32 unaligned_instructions;	// debugfs "mips/unaligned_instructions"

// Sends a fault signal with its code and address to the current task; the return says
// whether a signal service exists to do so.
bool fault_signal_send(int signal, int si_code, u32 address);
// A signal without information.
bool fault_signal_send_plain(int signal);

} // namespace kernel
