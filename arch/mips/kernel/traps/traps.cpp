// Exception set-up and the handlers of the exceptions that end in a signal or an oops: the
// vectors at the exception base, the handler table by exception code, the boot processor's
// trap state, and the C side of interrupts, breakpoints, traps, reserved instructions,
// coprocessor-unusable and the rarer exceptions. Misaligned accesses are unaligned.cpp's,
// the oops report oops.cpp's.
#include <stddef.h>

#include <asm/branch.h>
#include <asm/mm/cacheflush.h>
#include <asm/cpu_data.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/mm/mmu_context.h>
#include <asm/mm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <asm/syscall.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <asm/mm/tlbex.h>
#include <asm/mm/tlbflush.h>
#include <asm/traps.h>
#include <kernel/die_notifier.h>
#include <kernel/extable.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/irq.h>
#include <kernel/irq/irqflags.h>
#include <kernel/module/module.h>
#include <kernel/notifier.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "entry_offsets.h"
#include "insn_access.h"

// The entry code of entry.S.
extern "C" {
// These symbols mark where a piece of vector code begins and ends. Declared as arrays, their names
// are the addresses themselves, so the code between them can be measured and copied.
extern const kernel::u32 exc_vector_general[], exc_vector_general_end[];
extern const kernel::u32 exc_vector_interrupt[], exc_vector_interrupt_end[];
extern const kernel::u32 entry_cache_error[], entry_cache_error_end[];
void entry_interrupt(), entry_interrupt_rollback(), entry_adel(), entry_ades(), entry_ibe(),
	entry_dbe(), entry_bp(), entry_ri(), entry_ri_rdhwr(), entry_ri_rdhwr_vivt(),
	entry_cpu(), entry_ov(), entry_tr(), entry_msa_fpe(), entry_fpe(), entry_ftlb(),
	entry_msa(), entry_mdmx(), entry_watch(), entry_mcheck(), entry_mt(), entry_dsp(),
	entry_reserved(), entry_page_fault_read(), entry_page_fault_write();
extern kernel::u32 tlb_load_handler[], tlb_store_handler[], tlb_modify_handler[];
}

namespace kernel {

// The assembly reaches these structures through the plain numbers in entry_offsets.h. A field
// moved on one side alone would make the entry code save or load the wrong word, so the build
// stops here instead.
static_assert(offsetof(exception_frame, regs) == PT_R(0));
static_assert(offsetof(exception_frame, status) == PT_STATUS);
static_assert(offsetof(exception_frame, hi) == PT_HI);
static_assert(offsetof(exception_frame, lo) == PT_LO);
static_assert(offsetof(exception_frame, badvaddr) == PT_BVADDR);
static_assert(offsetof(exception_frame, cause) == PT_CAUSE);
static_assert(offsetof(exception_frame, epc) == PT_EPC);
static_assert(sizeof(exception_frame) == PT_SIZE);
static_assert(offsetof(thread_info, flags) == TI_FLAGS);
static_assert(offsetof(thread_info, tls) == TI_TLS);
static_assert(offsetof(thread_info, regs) == TI_REGS);
static_assert(thread_size - 1 == THREAD_MASK);
static_assert(thread_flag::user_return_work == USER_RETURN_WORK);
static_assert(thread_flag::syscall_return_work == SYSCALL_RETURN_WORK);
static_assert(thread_flag::syscall_exit_trace == SYSCALL_EXIT_TRACE);
static_assert(thread_flag::need_resched == TIF_NEED_RESCHED);

u32 exc_vector_base;
// C linkage keeps the name unmangled for assembly. The 32 slots cover each value of the five-bit
// exception code.
extern "C" u32 exc_handler_table[32];
u32 exc_handler_table[32];
// Null means that idling uses no wait routine.
void (*cpu_wait)();
int cp0_compare_irq = 7;
// -1 means the performance counters have no interrupt line of their own.
int cp0_perfcount_irq = -1;
int cp0_compare_irq_shift;

// Called with interrupts off and returns with them on, whichever branch runs: a wait routine has
// to turn them on itself.
void
arch_cpu_idle()
{
	if (cpu_wait)
		cpu_wait();
	else
		local_irq_enable();
}

namespace {

// Two windows onto the same low physical memory, the first cached and the second uncached, so
// swapping one base for the other reaches the same bytes.
constexpr u32 kseg0 = 0x80000000, kseg1 = 0xa0000000;

u32 addr_of(void (*fn)()) { return u32(uintptr_t(fn)); }

// Tells the die chain; true when a listener took the event over.
bool
die_chain_stops(int action, const char *message, exception_frame *frame, int signal)
{
	// Only a result of exactly NOTIFY_STOP ends the handling; with any other the caller goes on to
	// its own signal or oops.
	return die_notifier_notify(action, message, frame, 0, int(frame_exccode(frame)), signal) ==
		       NOTIFY_STOP;
}

// Status of the boot processor: kernel mode with CU0, no other coprocessor, normal vectors,
// 32-bit segments, MX only with the DSP extension.
void
status_setup()
{
	// Bits outside this mask keep the value they had, the interrupt enable and the interrupt mask
	// among them.
	constexpr u32 clear = (7u << 29) | cp0::st_bev | (1u << 25) | (1u << 21) | 0xe0u |
			      (1u << 24);
	u32 status = (read_c0_status() & ~clear) | cp0::st_cu0;
	// MX was cleared just above, so it ends up set only where the extension exists. exc_dsp
	// depends on this when it treats a DSP exception on such a processor as fatal.
	if (cpu_data[0].ases & cpu_ase::dsp)
		status |= 1u << 24;
	write_c0_status(status);
}

// Lets user code read hardware registers 0 to 3 directly (0xf is one bit for each), and register
// 29, the thread pointer, if the processor has it and it was not disabled. A read that is not
// enabled raises a reserved-instruction exception and is emulated. Processors before release 2 are
// left alone, as the enable register came with that release.
void
hwrena_setup()
{
	if (!(cpu_data[0].isa_level & (cpu_isa::mips32r2 | cpu_isa::mips64r2)))
		return;
	u32 enable = 0xf;
	if (cpu_has(cpu_option::ulri) && !ulri_disabled)
		enable |= 1u << 29;
	write_c0_register(7, 0, enable);
}

void
timer_lines_setup()
{
	if (cpu_data[0].isa_level & (cpu_isa::mips32r2 | cpu_isa::mips64r2)) {
		const u32 intctl = read_c0_register(12, 1);
		cp0_compare_irq_shift = 22;
		cp0_compare_irq = int((intctl >> 29) & 7);
		cp0_perfcount_irq = int((intctl >> 26) & 7);
		if (cp0_perfcount_irq == cp0_compare_irq)
			cp0_perfcount_irq = -1;
	} else {
		cp0_compare_irq = 7;
		cp0_perfcount_irq = -1;
	}
}

// The idle routine by processor type; "nowait" chooses none.
void
cpu_wait_select()
{
	if (cpu_wait_disabled) {
		printk("Wait instruction disabled.\n");
		cpu_wait = nullptr;
		return;
	}
	const u32 type = cpu_data[0].cputype;
	switch (type) {
	case 46 ... 48:
	case 54:
	case 56 ... 61:
		cpu_wait = idle_wait_irqs_on;
		break;
	case 49 ... 51:
		// Config7 bit 31: the core loses interrupts that arrive in wait with them on.
		cpu_wait = (read_c0_config7() & (1u << 31)) ? idle_wait_irqs_off : idle_wait_irqs_on;
		break;
	case 52:
		// The low byte of the processor id is the revision: 0x43 waits with interrupts on, 0x44
		// with them off.
		cpu_wait = (cpu_data[0].processor_id & 0xff) < 0x44 ? idle_wait_irqs_on
								    : idle_wait_irqs_off;
		break;
	case 53:
		cpu_wait = idle_wait_cache_locked;
		break;
	// A type not listed gets no wait routine, and arch_cpu_idle then only enables interrupts.
	default:
		cpu_wait = nullptr;
		break;
	}
}

void
handler_table_install()
{
	// Only idle_wait_irqs_on needs the entry that rewinds an interrupted wait, so cpu_wait must
	// have been chosen before this runs. Changing cpu_wait to or from that routine later would
	// leave the wrong interrupt entry installed.
	const bool rollback = cpu_wait == idle_wait_irqs_on;
	exception_handler_install(exc_code::interrupt,
				  addr_of(rollback ? entry_interrupt_rollback : entry_interrupt));
	exception_handler_install(exc_code::tlb_modified, u32(uintptr_t(tlb_modify_handler)));
	exception_handler_install(exc_code::tlb_load, u32(uintptr_t(tlb_load_handler)));
	exception_handler_install(exc_code::tlb_store, u32(uintptr_t(tlb_store_handler)));
	exception_handler_install(exc_code::address_load, addr_of(entry_adel));
	exception_handler_install(exc_code::address_store, addr_of(entry_ades));
	exception_handler_install(exc_code::bus_fetch, addr_of(entry_ibe));
	exception_handler_install(exc_code::bus_data, addr_of(entry_dbe));
	exception_handler_install(exc_code::syscall, addr_of(entry_syscall));
	exception_handler_install(exc_code::breakpoint, addr_of(entry_bp));
	// The rdhwr entries answer a thread-pointer read without building a frame. When that path is
	// disabled, rdhwr goes the long way through exc_reserved_insn and rdhwr_simulate. A virtually
	// tagged instruction cache gets a variant of its own.
	void (*ri)() = entry_ri_rdhwr;
	if (rdhwr_fast_path_disabled)
		ri = entry_ri;
	else if (cpu_has_vtag_icache())
		ri = entry_ri_rdhwr_vivt;
	exception_handler_install(exc_code::reserved_insn, addr_of(ri));
	exception_handler_install(exc_code::cop_unusable, addr_of(entry_cpu));
	exception_handler_install(exc_code::overflow, addr_of(entry_ov));
	exception_handler_install(exc_code::trap, addr_of(entry_tr));
	exception_handler_install(exc_code::msa_fpe, addr_of(entry_msa_fpe));
	// Where a test like this one fails, the slot keeps the entry_reserved that
	// exception_vectors_setup put there, and the exception ends in exc_reserved's panic.
	if (cpu_has(cpu_option::fpu) && !cpu_has(cpu_option::nofpuex))
		exception_handler_install(exc_code::fpe, addr_of(entry_fpe));
	exception_handler_install(exc_code::ftlb, addr_of(entry_ftlb));
	if (cpu_has(cpu_option::rixiex)) {
		exception_handler_install(exc_code::tlb_read_inhibit, addr_of(entry_page_fault_read));
		exception_handler_install(exc_code::tlb_exec_inhibit, addr_of(entry_page_fault_read));
	}
	exception_handler_install(exc_code::msa_disabled, addr_of(entry_msa));
	exception_handler_install(exc_code::mdmx, addr_of(entry_mdmx));
	if (cpu_has(cpu_option::mcheck))
		exception_handler_install(exc_code::machine_check, addr_of(entry_mcheck));
	if (cpu_data[0].ases & cpu_ase::mt)
		exception_handler_install(exc_code::mt, addr_of(entry_mt));
	exception_handler_install(exc_code::dsp, addr_of(entry_dsp));
}

// The subtraction is done on integers, so the result is in bytes and not in words: eight
// instructions give 32.
u32
vector_bytes(const u32 *start, const u32 *end)
{
	return u32(uintptr_t(end) - uintptr_t(start));
}

} // namespace

// The fault's signal, with its code and address or plain, to a task that runs user code
// (arch/mips/kernel/signal.cpp); false when the current task takes no such signal.
bool fault_signal_deliver(int signal, int si_code, u32 address);
bool fault_signal_deliver_plain(int signal);

bool
fault_signal_send(int signal, int si_code, u32 address)
{
	return fault_signal_deliver(signal, si_code, address);
}

bool
fault_signal_send_plain(int signal)
{
	return fault_signal_deliver_plain(signal);
}

// Puts a handler into the table and returns the address it displaced, so that a caller can put it
// back. The code is not range-checked and must be below 32. For interrupts on a processor with a
// dedicated vector, the vector is patched as well, because that path does not depend on the table
// slot. This needs exc_vector_base to be set.
u32
exception_handler_install(unsigned code, u32 handler)
{
	u32 old;
	{
		// With interrupts off nothing can change the slot between the read and the store, so the
		// value returned is the one replaced.
		irq_guard irqs;
		old = exc_handler_table[code];
		exc_handler_table[code] = handler;
	}
	if (code == exc_code::interrupt && cpu_has(cpu_option::divec)) {
		// The dedicated interrupt vector jumps straight to the entry: j when both lie
		// in the same 256 MB region, else through k0.
		u32 *vector = reinterpret_cast<u32 *>(uintptr_t(exc_vector_base + 0x200));
		const u32 vector_addr = exc_vector_base + 0x200;
		// A j takes its top four address bits from its delay slot, hence the +4. Handler
		// 0x80101230 with a vector at 0x80000200 shares the top digit 8 and is encoded as
		// 0x08000000 | 0x4048c = 0x0804048c; the zero word after it is the delay slot's nop.
		if (((vector_addr + 4) & 0xf0000000) == (handler & 0xf0000000)) {
			vector[0] = 0x08000000 | ((handler & 0x0fffffff) >> 2);
			vector[1] = 0;
		} else {
			// ori does not sign-extend its immediate, so the upper half needs no carry correction
			// when bit 15 of the lower half is set. k0 is free to use, being reserved for the
			// kernel.
			vector[0] = 0x3c1a0000 | (handler >> 16);	// lui k0, hi
			vector[1] = 0x375a0000 | (handler & 0xffff);	// ori k0, k0, lo
			vector[2] = 0x03400008;				// jr k0
			vector[3] = 0;
		}
		// Sixteen bytes cover the longer, four-instruction form. Without the flush the processor
		// could go on fetching the old instructions.
		local_flush_icache_range(vector_addr, vector_addr + 16);
	}
	return old;
}

// Copies vector code to its offset from exc_vector_base, which must be set already. The size is
// not checked against the next vector: code at 0x180 has 128 bytes, or 32 instructions, before it
// runs into 0x200.
void
set_handler(u32 offset, const void *code, u32 size)
{
	memcpy(reinterpret_cast<void *>(uintptr_t(exc_vector_base + offset)), code, size);
	local_flush_icache_range(exc_vector_base + offset, exc_vector_base + offset + size);
}

void
uncached_vector_copy(u32 offset, const void *code, u32 size)
{
	if (!code)
		panic("Trying to set NULL cache error exception handler");
	// With the base at 0x80000000 and offset 0x100 the copy is written through 0xa0000100. The
	// store goes straight to memory, while the flush below uses the cached address to drop stale
	// lines there.
	const u32 uncached = exc_vector_base - kseg0 + kseg1 + offset;
	memcpy(reinterpret_cast<void *>(uintptr_t(uncached)), code, size);
	local_flush_icache_range(exc_vector_base + offset, exc_vector_base + offset + size);
}

__init void
trap_cpu_setup(bool)
{
	status_setup();
	hwrena_setup();
	// Setting IV in Cause sends interrupts to offset 0x200 instead of the general vector.
	if (cpu_has(cpu_option::divec))
		write_c0_register(13, 0, read_c0_cause() | cause::iv);
	timer_lines_setup();
	// A value already present is kept, so the address-space numbers do not start again from the
	// first version.
	if (!cpu_data[0].asid_cache)
		cpu_data[0].asid_cache = ASID_FIRST_VERSION;
	tlb_setup();
	if (tlbmiss_handler_generated())
		tlbmiss_handler_setup_pgd(kernel_pgd);
	else
		active_pgd = kernel_pgd;
}

// The order matters here. The idle routine is chosen first because the interrupt entry depends on
// it, and the base is set before anything is copied. The table is filled with entry_reserved
// before real handlers go in, since the fill overwrites all slots.
__init void
exception_vectors_setup()
{
	cpu_wait_select();
	exc_vector_base = kseg0;
	// The mask drops the low twelve bits of EBase, which hold the processor number, and the top
	// two, which the kseg0 base supplies: 0x80001000 contributes 0x1000 and gives 0x80001000.
	if (cpu_data[0].isa_level & (cpu_isa::mips32r2 | cpu_isa::mips64r2))
		exc_vector_base += read_c0_ebase() & 0x3ffff000;
	trap_cpu_setup(true);

	set_handler(0x180, exc_vector_general,
		    vector_bytes(exc_vector_general, exc_vector_general_end));
	for (u32 &slot : exc_handler_table)
		slot = addr_of(entry_reserved);
	if (cpu_has(cpu_option::watch))
		exception_handler_install(exc_code::watch, addr_of(entry_watch));
	// This copy has to come before handler_table_install, whose interrupt entry overwrites the
	// first words at 0x200 with a jump to the chosen handler.
	if (cpu_has(cpu_option::divec))
		set_handler(0x200, exc_vector_interrupt,
			    vector_bytes(exc_vector_interrupt, exc_vector_interrupt_end));
	// The cache-error vector, uncached: a cache error must not run cached code.
	uncached_vector_copy(0x100, entry_cache_error,
			     vector_bytes(entry_cache_error, entry_cache_error_end));

	handler_table_install();

	// Processors without the R4000 exception layout take general exceptions at 0x080, so there the
	// code ends up at both offsets.
	const u32 general = cpu_has(cpu_option::r4k_exceptions) ? 0x180 : 0x080;
	set_handler(general, exc_vector_general,
		    vector_bytes(exc_vector_general, exc_vector_general_end));
	local_flush_icache_range(exc_vector_base, exc_vector_base + 0x400);
}

// Runs the work pending before a return to user mode, until none is left. The flags are read
// afresh on each pass because scheduling or signal handling can set new ones. A frame that returns
// to the kernel gets no work done.
void
exc_return_work(exception_frame *frame)
{
	thread_info *ti = current_thread_info();
	for (;;) {
		u32 flags = ti->flags;
		if (!(flags & thread_flag::user_return_work) || !user_mode(frame))
			return;
		if (flags & thread_flag::need_resched) {
			schedule();
			// Interrupts must be off when the flags are tested again; otherwise one could set a
			// flag between the test and the return, and the work would wait for the next
			// exception.
			local_irq_disable();
			continue;
		}
		signal_notify_resume(frame, nullptr, flags);
		local_irq_disable();
	}
}

extern "C" void
exc_fork_tail(task_struct *prev)
{
	sched_fork_tail(prev);
}

extern "C" void
exc_syscall_trace_end(exception_frame *frame)
{
	syscall_trace_end(frame);
}

// The code may sit in the low or the high ten bits of the 20-bit field. 0x000001cd gives 7 at
// once; 0x0007000d gives 7168, which is at least 1024 and shifts down to 7. When the high part is
// not zero, the low part is lost.
u32
break_insn_code(u32 insn)
{
	u32 code = (insn >> 6) & 0xfffff;
	if (code >= 1024)
		code >>= 10;
	return code;
}

// Only the register forms, with major opcode 0, carry a code: 0x00c001b4 gives 6. The immediate
// forms use those bits for their operand, so they count as code 0.
u32
trap_insn_code(u32 insn)
{
	return (insn >> 26) == 0 ? (insn >> 6) & 0x3ff : 0;
}

// The si_code matters only with SIGFPE, as trap_or_break sends SIGTRAP plain. The message is used
// only for an oops in the kernel.
trap_outcome
trap_code_outcome(u32 code)
{
	switch (code) {
	case 6:
		return {SIGFPE, FPE_INTOVF, nullptr};
	case 7:
		return {SIGFPE, FPE_INTDIV, nullptr};
	case 12:
		return {SIGTRAP, 0, "Kernel bug detected"};
	case 514:
		return {SIGTRAP, 0, "Math emu break/trap"};
	}
	return {SIGTRAP, 0, nullptr};
}

void
trap_or_break(exception_frame *frame, u32 code, const char *name)
{
	if (die_chain_stops(DIE_TRAP, name, frame, SIGTRAP))
		return;
	const trap_outcome outcome = trap_code_outcome(code);
	if (!user_mode(frame)) {
		// The longest text built here, "Break instruction in kernel code", takes 33 bytes with its
		// terminator. A longer name would be cut off, not overrun the buffer.
		char message[40];
		if (outcome.kernel_message)
			strlcpy(message, outcome.kernel_message, sizeof message);
		else
			scnprintf(message, sizeof message, "%s instruction in kernel code", name);
		oops_die(message, frame);
	}
	if (outcome.signal == SIGFPE)
		fault_signal_send(outcome.signal, outcome.si_code, frame->epc);
	else
		fault_signal_send_plain(outcome.signal);
}

// Bus errors. A data bus error of a kernel access listed in a bus-error table (the kernel
// has none; modules bring theirs) resumes at the entry's fix-up.
void
exc_bus_error(exception_frame *frame)
{
	const bool data = frame_exccode(frame) == exc_code::bus_data;
	if (data && !user_mode(frame)) {
		// The search uses the faulting instruction's address, because for a fault in a branch
		// delay slot EPC holds the branch's address. On a match the handler returns with no
		// report, and execution resumes at the fix-up.
		if (const extable_entry *e = module_dbe_search(frame_faulting_pc(frame))) {
			frame->epc = e->fixup;
			return;
		}
	}
	printk(KERN_ALERT "%s bus error, epc == %0*lx, ra == %0*lx\n",
	       data ? "Data" : "Instruction", 8, (unsigned long)frame->epc, 8,
	       (unsigned long)frame->regs[31]);
	if (die_chain_stops(DIE_OOPS, "bus error", frame, SIGBUS))
		return;
	die_if_kernel("Oops", frame);
	fault_signal_send_plain(SIGBUS);
}

void
exc_breakpoint(exception_frame *frame)
{
	u32 insn;
	// The instruction itself carries the code, so it has to be read back first. If that fails, the
	// kernel oopses and a task gets SIGSEGV.
	if (frame_word_read(frame, frame_faulting_pc(frame), &insn)) {
		die_if_kernel("Oops", frame);
		fault_signal_send_plain(SIGSEGV);
		return;
	}
	const u32 code = break_insn_code(insn);
	// Codes 515 and 516 are offered to the die chain under events of their own. If no listener
	// takes them they go on as ordinary breaks: trap_or_break asks the chain again with DIE_TRAP,
	// and then they mean SIGTRAP.
	if (code == 515 && die_chain_stops(DIE_BREAK, "debug", frame, SIGTRAP))
		return;
	if (code == 516 && die_chain_stops(DIE_SSTEP, "single_step", frame, SIGTRAP))
		return;
	trap_or_break(frame, code, "Break");
}

void
exc_trap(exception_frame *frame)
{
	u32 insn;
	if (frame_word_read(frame, frame_faulting_pc(frame), &insn)) {
		die_if_kernel("Oops", frame);
		fault_signal_send_plain(SIGSEGV);
		return;
	}
	trap_or_break(frame, trap_insn_code(insn), "Trap");
}

// Emulates rdhwr on the frame's registers, and returns false only when the instruction is not
// rdhwr. 0x7c03e83b has rt 3 and rd 29, so v1 receives the thread pointer. An unknown register
// number still returns true and leaves rt as it was. Moving EPC past the instruction is the
// caller's job.
bool
rdhwr_simulate(exception_frame *frame, u32 insn)
{
	if ((insn & 0xfc00003f) != 0x7c00003b)
		return false;
	const unsigned rd = (insn >> 11) & 31, rt = (insn >> 16) & 31;
	const cpu_record &c = cpu_data[0];
	switch (rd) {
	case 0:
		frame_reg_set(frame, rt, 0);
		break;
	case 1: {
		// The smaller of the two line sizes, so that a loop stepping by it misses no line in
		// either cache. A size of zero is passed over: 0 and 32 give 32.
		u32 line = c.icache.linesz;
		if (c.dcache.linesz && (!line || c.dcache.linesz < line))
			line = c.dcache.linesz;
		frame_reg_set(frame, rt, line);
		break;
	}
	case 2:
		frame_reg_set(frame, rt, read_c0_count());
		break;
	case 3:
		frame_reg_set(frame, rt, 2);
		break;
	case 29:
		frame_reg_set(frame, rt, current_thread_info()->tls);
		break;
	default:
		break;
	}
	return true;
}

namespace {

// The emulated ll/sc state for processors without them: the last ll's task, and whether
// nothing has broken the link since.
task_struct *ll_task;
bool ll_bit;

// Emulates ll (0x30) and sc (0x38) where the processor lacks them; false means the instruction is
// not handled here. True covers failures too, with the signal already sent.
bool
llsc_simulate(exception_frame *frame, u32 insn)
{
	const u32 op = insn >> 26;
	if (cpu_has(cpu_option::llsc) || (op != 0x30 && op != 0x38))
		return false;
	const unsigned base = (insn >> 21) & 31, rt = (insn >> 16) & 31;
	// The offset is signed: 0xfffc means base minus 4.
	const u32 addr = frame_reg(frame, base) + u32(s32(s16(insn & 0xffff)));
	if (addr & 3) {
		fault_signal_send(SIGBUS, BUS_ADRERR, addr);
		return true;
	}
	task_struct *task = get_current();
	if (op == 0x30) {
		u32 value;
		if (frame_word_read(frame, addr, &value)) {
			fault_signal_send(SIGSEGV, SEGV_MAPERR, addr);
			return true;
		}
		// If task B runs ll after task A, the bit becomes false and B the owner. A's sc then fails
		// as it is not the owner, and B's fails on the bit. When B retries its ll it already owns
		// the link, so the bit becomes true and its sc can succeed.
		ll_bit = !ll_task || ll_task == task;
		ll_task = task;
		frame_reg_set(frame, rt, value);
		return true;
	}
	// An sc that lost its link stores nothing and reports 0 in rt, on which the program's loop
	// starts over from ll.
	if (!ll_bit || ll_task != task) {
		frame_reg_set(frame, rt, 0);
		return true;
	}
	int err = 0;
	const u32 value = frame_reg(frame, rt);
	if (user_mode(frame))
		err = copy_to_user(user_ptr<void>(addr), &value, sizeof value) ? -1 : 0;
	else
		MIPS_PROTECTED_STORE("sw", value, addr, err);
	if (err) {
		fault_signal_send(SIGSEGV, SEGV_MAPERR, addr);
		return true;
	}
	frame_reg_set(frame, rt, 1);
	return true;
}

// The reserved-instruction emulations after the die check; shared with coprocessor 0
// unusable from user mode.
void
reserved_insn_emulate(exception_frame *frame)
{
	// The advance rewrites EPC and, when the instruction sits in the delay slot of a linking
	// branch, can rewrite ra. Both are kept so that the signal paths below show the state at the
	// fault; the instruction's address is taken now for the same reason.
	const u32 old_epc = frame->epc, old_ra = frame->regs[31];
	const u32 at = frame_faulting_pc(frame);
	if (exception_epc_advance(frame) < 0)
		return;
	u32 insn;
	if (frame_word_read(frame, at, &insn)) {
		frame->epc = old_epc;
		frame->regs[31] = old_ra;
		fault_signal_send_plain(SIGSEGV);
		return;
	}
	if (llsc_simulate(frame, insn) || rdhwr_simulate(frame, insn))
		return;
	// Nothing is left to do for sync: EPC has already been moved past it.
	if ((insn & 0xfc00003f) == 0xf)	// sync
		return;
	frame->epc = old_epc;
	frame->regs[31] = old_ra;
	fault_signal_send_plain(SIGILL);
}

} // namespace

void
exc_reserved_insn(exception_frame *frame)
{
	if (die_chain_stops(DIE_RI, "RI Fault", frame, SIGILL))
		return;
	die_if_kernel("Reserved instruction in kernel code", frame);
	reserved_insn_emulate(frame);
}

void
do_cpu(exception_frame *frame)
{
	// Cause names the coprocessor that was missing. Without an FPU, unit 3 is handled as unit 1.
	unsigned unit = (frame->cause >> cause::ce_shift) & cause::ce_mask;
	if (unit == 3 && !cpu_has(cpu_option::fpu))
		unit = 1;
	switch (unit) {
	case 0:
		die_if_kernel("do_cpu invoked from kernel context!", frame);
		reserved_insn_emulate(frame);
		return;
	case 2:
		(void)cu2_notify(CU2_EXCEPTION, frame);
		return;
	case 1:
		// On success EPC still points at the instruction, which runs again, now with the FPU.
		if (fpu_lazy_grant(frame))
			return;
		// No FPU (as on this board) or not the 32-bit register mode, and no emulator.
		fault_signal_send_plain(SIGILL);
		return;
	default:
		// Unit 3 on a processor with an FPU.
		fault_signal_send_plain(SIGILL);
		return;
	}
}

void
exc_overflow(exception_frame *frame)
{
	die_if_kernel("Integer overflow", frame);
	fault_signal_send(SIGFPE, FPE_INTOVF, frame->epc);
}

void
exc_fpe(exception_frame *frame, u32 fcsr)
{
	if (die_chain_stops(DIE_FP, "FP exception", frame, SIGFPE))
		return;
	die_if_kernel("FP exception in kernel code", frame);
	if (fcsr & (1u << 17)) {
		// Unimplemented operation: there is no emulator to finish it.
		fault_signal_send_plain(SIGILL);
		return;
	}
	int code = 0;
	// When several cause bits are set the first match wins: 0x9000 has bits 15 and 12 and is
	// reported as FPE_FLTDIV, not FPE_FLTRES.
	if (fcsr & (1u << 16))
		code = FPE_FLTINV;
	else if (fcsr & (1u << 15))
		code = FPE_FLTDIV;
	else if (fcsr & (1u << 14))
		code = FPE_FLTOVF;
	else if (fcsr & (1u << 13))
		code = FPE_FLTUND;
	else if (fcsr & (1u << 12))
		code = FPE_FLTRES;
	fault_signal_send(SIGFPE, code, frame->epc);
}

void
do_msa_fpe(exception_frame *frame)
{
	die_if_kernel("do_msa_fpe invoked from kernel context!", frame);
	fault_signal_send_plain(SIGFPE);
}

void
exc_msa(exception_frame *)
{
	fault_signal_send_plain(SIGILL);
}

void
exc_mdmx(exception_frame *)
{
	fault_signal_send_plain(SIGILL);
}

void
exc_watch(exception_frame *)
{
	// The pending bit must be cleared first, or the watch exception would be raised again on
	// return. Interrupts stay off until the watch registers have been read or cleared, so no other
	// task can run and change them.
	write_c0_register(13, 0, read_c0_cause() & ~cause::watch_pending);
	if (current_thread_info()->flags & thread_flag::watch_armed) {
		// A traced task's watch point: its debugger reads which one hit.
		watch_registers_read();
		local_irq_enable();
		fault_signal_send_plain(SIGTRAP);
		return;
	}
	// Left over from a task that no longer arms them.
	watch_registers_clear();
	local_irq_enable();
}

void
exc_mcheck(exception_frame *frame)
{
	printk("Got mcheck at %08lx\n", (unsigned long)frame->epc);
	regs_dump(frame);
	// status_setup cleared bit 21 at start-up, so finding it set means that the TLB has since
	// matched several entries. The TLB registers are printed only in that case.
	const bool multiple = read_c0_status() & (1u << 21);
	if (multiple) {
		printk("Index\t: %0x\n", read_c0_register(0, 0));
		printk("Pagemask: %0x\n", read_c0_register(5, 0));
		printk("EntryHi : %0*lx\n", 8, (unsigned long)read_c0_register(10, 0));
		printk("EntryLo0: %0*lx\n", 8, (unsigned long)read_c0_register(2, 0));
		printk("EntryLo1: %0*lx\n", 8, (unsigned long)read_c0_register(3, 0));
		printk("\n");
	}
	panic("Caught Machine Check exception - %scaused by multiple matching entries in the "
	      "TLB.",
	      multiple ? "" : "not ");
}

void
exc_mt(exception_frame *frame)
{
	static const char *const subcodes[] = {
		"Thread Underflow\n", "Thread Overflow\n", "Invalid YIELD Qualifier\n",
		"Gating Storage Exception\n", "YIELD Scheduler Exception\n",
		"Gating Storage Scheduler Exception\n",
	};
	// The field has eight values but only six have names; 6 and 7 take the unknown branch and stay
	// out of the array.
	const u32 subcode = (read_c0_register(1, 1) >> 16) & 7;
	if (subcode < 6)
		printk(KERN_DEBUG "%s", subcodes[subcode]);
	else
		printk(KERN_DEBUG "*** UNKNOWN THREAD EXCEPTION %d ***\n", int(subcode));
	die_if_kernel("MIPS MT Thread exception in kernel", frame);
	fault_signal_send_plain(SIGILL);
}

void
exc_dsp(exception_frame *)
{
	if (cpu_data[0].ases & cpu_ase::dsp)
		panic("Unexpected DSP exception");
	fault_signal_send_plain(SIGILL);
}

void
exc_reserved(exception_frame *frame)
{
	printk("Got reserved at %08lx\n", (unsigned long)frame->epc);
	regs_dump(frame);
	panic("Caught reserved exception %ld - should not happen.", long(frame_exccode(frame)));
}

namespace {

void
cache_error_report()
{
	// A cache error saves its return address in ErrorEPC, so that register is printed and not EPC.
	const u32 cacheerr = read_c0_register(27, 0);
	printk("Cache error exception:\n");
	printk("cp0_errorepc == %0*lx\n", 8, (unsigned long)read_c0_register(30, 0));
	printk("c0_cacheerr == %08x\n", cacheerr);
	printk("Decoded c0_cacheerr: %s cache fault in %s reference.\n",
	       cacheerr & (1u << 30) ? "secondary" : "primary",
	       cacheerr & (1u << 31) ? "data" : "insn");
	auto bit = [cacheerr](unsigned b, const char *name) {
		return cacheerr & (1u << b) ? name : "";
	};
	printk("Error bits: %s%s%s%s%s%s%s\n", bit(29, "ED "), bit(28, "ET "), bit(26, "EE "),
	       bit(25, "EB "), bit(24, "EI "), bit(23, "E1 "), bit(22, "E0 "));
	printk("IDX: 0x%08x\n", cacheerr & 0x3fffff);
	panic("Can't handle the cache error!");
}

} // namespace

void
exc_cache_error(exception_frame *)
{
	cache_error_report();
}

void
exc_ftlb(exception_frame *)
{
	printk(KERN_ERR "FTLB error exception\n");
	const u32 cacheerr = read_c0_register(27, 0);
	// Both top bits set mark an FTLB parity error; other values are decoded as a cache fault.
	// Either way cache_error_report then prints the raw register and panics.
	if ((cacheerr & 0xc0000000) == 0xc0000000)
		printk(KERN_ERR "Decoded c0_cacheerr: FTLB parity error\n");
	else
		printk(KERN_ERR "Decoded c0_cacheerr: %s cache fault in %s reference.\n",
		       cacheerr & (1u << 30) ? "secondary" : "primary",
		       cacheerr & (1u << 31) ? "data" : "insn");
	cache_error_report();
}

void
exc_ejtag_debug(exception_frame *frame)
{
	const u32 depc = read_c0_register(24, 0), debug = read_c0_register(23, 0);
	printk(KERN_DEBUG "SDBBP EJTAG debug exception - not handled yet, just ignored!\n");
	printk(KERN_DEBUG "c0_depc = %0*lx, DEBUG = %08x\n", 8, (unsigned long)depc, debug);
	// Outside a delay slot the next instruction is simply four bytes on: 0x80001000 resumes at
	// 0x80001004.
	u32 next = depc + 4;
	// In a delay slot, execution must resume where the branch leads. branch_return_epc works on a
	// frame, so DEPC is put in the EPC field for the call, and EPC and ra are restored afterwards.
	// If it fails, depc + 4 stands.
	if (debug & (1u << 31)) {
		const u32 epc = frame->epc, ra = frame->regs[31];
		frame->epc = depc;
		if (branch_return_epc(frame) >= 0)
			next = frame->epc;
		frame->epc = epc;
		frame->regs[31] = ra;
	}
	write_c0_register(24, 0, next);
}

void
exc_nmi(exception_frame *frame)
{
	(void)nmi_notify(frame);
	oops_in_progress++;
	char text[100];
	scnprintf(text, sizeof text, "CPU%d NMI taken, CP0_EPC=%lx\n", 0,
		  (unsigned long)frame->epc);
	// An NMI saves its return address in ErrorEPC. The text above has already recorded the old
	// EPC, so the report can now show where the NMI struck.
	frame->epc = read_c0_register(30, 0);
	oops_die(text, frame);
}

} // namespace kernel
