// Exceptions as a program sees them: break and trap codes and the signals they raise, the
// reserved-instruction emulation of rdhwr, misaligned loads and stores fixed up (or refused
// after sysmips turns the fix-up off), the atomic word exchange of sysmips, the system-call
// entry's reading of stack arguments and its refusal of a bad stack, faults on protected,
// unmapped and replaced memory, and stack areas that grow down except into their guard.
// One line per case and the closing count.
#include <uapi/errno.h>
#include <uapi/mman.h>
#include <uapi/signal.h>
#include <uapi/sysmips.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr u32 page = 4096;
constexpr u32 PROT_RW = PROT_READ | PROT_WRITE, PROT_RWX = PROT_READ | PROT_WRITE | PROT_EXEC;
constexpr u32 MAP_ANON_PRIVATE = MAP_ANONYMOUS | MAP_PRIVATE;
// The fault codes as the handler's siginfo carries them.
constexpr s32 fpe_intdiv = siginfo_user_code(FPE_INTDIV);
constexpr s32 fpe_intovf = siginfo_user_code(FPE_INTOVF);
constexpr s32 segv_maperr = siginfo_user_code(SEGV_MAPERR);
constexpr s32 segv_accerr = siginfo_user_code(SEGV_ACCERR);
constexpr s32 bus_adrerr = siginfo_user_code(BUS_ADRERR);

// What the last fault handler saw. The handler skips the faulting instruction, which the
// cases below always place outside a delay slot.
struct fault_seen {
	int count;
	int signo, code;
	u32 addr, pc;
};
volatile fault_seen seen;

void
on_fault(int sig, siginfo *info, void *ctx)
{
	auto *uc = static_cast<ucontext *>(ctx);
	seen.count = seen.count + 1;
	seen.signo = sig;
	seen.code = info->code;
	seen.addr = info->fault.addr;
	seen.pc = u32(uc->mcontext.pc);
	uc->mcontext.pc += 4;
}

void
seen_reset()
{
	seen.count = 0;
	seen.signo = 0;
	seen.code = 0;
	seen.addr = 0;
	seen.pc = 0;
}

void
catch_faults()
{
	user_sigaction act = {};
	act.flags = SA_SIGINFO;
	act.handler = u32(reinterpret_cast<uintptr_t>(&on_fault));
	const int signals[] = {SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSEGV};
	for (int sig : signals)
		(void)sys_rt_sigaction(sig, &act, 0, SIGSET_BYTES);
}

// A page of code the cases write one instruction into: v0 = a0, the instruction, return
// with the given delay-slot instruction. The instruction under test sits at stub + 4.
constexpr u32 insn_v0_from_a0 = 0x00801021;	// addu v0, a0, zero
constexpr u32 insn_v0_from_v1 = 0x00601021;	// addu v0, v1, zero
constexpr u32 insn_jr_ra = 0x03e00008;
constexpr u32 insn_nop = 0;
volatile u32 *stub;

u32
stub_run(u32 insn, u32 delay, u32 a0)
{
	stub[0] = insn_v0_from_a0;
	stub[1] = insn;
	stub[2] = insn_jr_ra;
	stub[3] = delay;
	// The instruction cache does not see the stores by itself.
	(void)sys_sysmips(MIPS_FLUSH_CACHE, 0, 0);
	auto *fn = reinterpret_cast<u32 (*)(u32)>(reinterpret_cast<uintptr_t>(stub));
	return fn(a0);
}

u32 insn_break(u32 code_high, u32 code_low) { return code_high << 16 | code_low << 6 | 0x0d; }
u32 insn_teq_zero(u32 code) { return code << 6 | 0x34; }
u32 insn_tne_zero(u32 code) { return code << 6 | 0x36; }
u32 insn_rdhwr(u32 rt, u32 rd) { return 0x7c00003b | rt << 16 | rd << 11; }

void
break_and_trap_codes()
{
	const u32 at = u32(reinterpret_cast<uintptr_t>(stub)) + 4;
	const struct {
		const char *name;
		u32 insn;
		int signo, code;	// code -1: not looked at
	} cases[] = {
		{"break_7_is_integer_divide_by_zero", insn_break(7, 0), SIGFPE, fpe_intdiv},
		{"break_7_in_the_low_code_field_too", insn_break(0, 7), SIGFPE, fpe_intdiv},
		{"break_6_is_integer_overflow", insn_break(6, 0), SIGFPE, fpe_intovf},
		{"break_12_is_a_trap", insn_break(12, 0), SIGTRAP, SI_KERNEL},
		{"break_0_is_a_trap", insn_break(0, 0), SIGTRAP, SI_KERNEL},
		{"break_514_is_a_trap", insn_break(0, 514), SIGTRAP, SI_KERNEL},
		{"teq_code_6_is_integer_overflow", insn_teq_zero(6), SIGFPE, fpe_intovf},
		{"teq_code_7_is_integer_divide_by_zero", insn_teq_zero(7), SIGFPE, fpe_intdiv},
		{"teq_code_0_is_a_trap", insn_teq_zero(0), SIGTRAP, SI_KERNEL},
		{"teqi_has_no_code_and_is_a_trap", 0x040c0000, SIGTRAP, SI_KERNEL},
		{"tne_of_equal_registers_does_not_trap", insn_tne_zero(7), 0, -1},
		{"a_reserved_opcode_is_sigill", 0xec000000, SIGILL, -1},
		// lwc2 $0, 0($sp): no coprocessor-2 driver takes it, so the chain's last entry
		// makes it fail.
		{"a_coprocessor_2_load_is_sigill", 0xcba00000, SIGILL, -1},
	};
	for (const auto &c : cases) {
		seen_reset();
		const u32 got = stub_run(c.insn, insn_nop, 0x5a5a);
		bool ok = got == 0x5a5a && seen.signo == c.signo;
		if (c.signo) {
			// Signal at the instruction itself, execution resumed right after it.
			ok = ok && seen.count == 1 && seen.pc == at;
			if (c.signo == SIGFPE)
				ok = ok && seen.addr == at;
			if (c.code >= 0)
				ok = ok && seen.code == c.code;
		} else {
			ok = ok && seen.count == 0;
		}
		check(c.name, ok, "signal, code, address or resumption differ");
		if (!ok)
			print("  signal %d code %d addr %x pc %x count %d v0 %x\n", seen.signo,
			      seen.code, seen.addr, seen.pc, seen.count, got);
	}
}

void
rdhwr_emulation()
{
	constexpr u32 tls = 0x7ead0123;
	check_eq("set_thread_area_succeeds", sys_set_thread_area(tls), 0);
	const struct {
		const char *name;
		u32 insn, delay, want;
	} cases[] = {
		// The fast path takes only rdhwr v1, $29; every other form goes the slow way.
		{"rdhwr_v1_29_reads_the_thread_area", insn_rdhwr(3, 29), insn_v0_from_v1, tls},
		{"rdhwr_v0_29_reads_the_thread_area", insn_rdhwr(2, 29), insn_nop, tls},
		{"rdhwr_0_reads_processor_number_0", insn_rdhwr(2, 0), insn_nop, 0},
		{"rdhwr_3_reads_counter_resolution_2", insn_rdhwr(2, 3), insn_nop, 2},
		{"rdhwr_4_leaves_the_register_unchanged", insn_rdhwr(2, 4), insn_nop, 0x5a5a},
	};
	for (const auto &c : cases) {
		seen_reset();
		const u32 got = stub_run(c.insn, c.delay, 0x5a5a);
		check(c.name, got == c.want && seen.count == 0, "wrong value or a signal");
		if (got != c.want || seen.count)
			print("  got %x want %x, %d signals\n", got, c.want, seen.count);
	}
	const u32 first = stub_run(insn_rdhwr(2, 2), insn_nop, 0);
	const u32 second = stub_run(insn_rdhwr(2, 2), insn_nop, 0);
	check("rdhwr_2_reads_a_running_counter", second != first && second - first < 0x1000000);
	check_eq("set_thread_area_takes_a_new_value", sys_set_thread_area(0), 0);
	check_eq("rdhwr_sees_the_new_value", stub_run(insn_rdhwr(3, 29), insn_v0_from_v1, 1), 0);
}

alignas(8) volatile u8 bytes[16];
u32 misaligned_accesses;	// made by the cases below, each one fixed up by the kernel

u32
at(unsigned offset)
{
	return u32(reinterpret_cast<uintptr_t>(bytes + offset));
}

u32 do_lw(u32 a) { u32 v; __asm__ volatile("lw %0, 0(%1)" : "=r"(v) : "r"(a) : "memory"); return v; }
u32 do_lh(u32 a) { u32 v; __asm__ volatile("lh %0, 0(%1)" : "=r"(v) : "r"(a) : "memory"); return v; }
u32 do_lhu(u32 a) { u32 v; __asm__ volatile("lhu %0, 0(%1)" : "=r"(v) : "r"(a) : "memory"); return v; }
void do_sw(u32 a, u32 v) { __asm__ volatile("sw %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }
void do_sh(u32 a, u32 v) { __asm__ volatile("sh %0, 0(%1)" : : "r"(v), "r"(a) : "memory"); }

// A misaligned load in the delay slot of a branch: where execution goes and what lands in
// the register. taken 1 when the branch went.
u32
lw_in_delay_slot(u32 a, u32 equal, u32 *taken)
{
	u32 v, t;
	__asm__ volatile(".set push\n\t.set noreorder\n\t"
			 "li %1, 1\n\t"
			 "beq %3, $0, 1f\n\t"
			 "lw %0, 0(%2)\n\t"
			 "li %1, 0\n"
			 "1:\n\t.set pop"
			 : "=&r"(v), "=&r"(t)
			 : "r"(a), "r"(equal)
			 : "memory");
	*taken = t;
	return v;
}

void
fill()
{
	for (unsigned i = 0; i < sizeof bytes; i++)
		bytes[i] = u8(0xf0 + i);
}

void
misaligned_accesses_fixed_up()
{
	fill();
	seen_reset();
	const struct {
		const char *name;
		u32 (*load)(u32);
		unsigned offset;
		u32 want;
	} loads[] = {
		{"lw_at_2_loads_the_word", do_lw, 2, 0xf5f4f3f2},
		{"lw_at_1_loads_the_word", do_lw, 1, 0xf4f3f2f1},
		{"lh_at_3_sign_extends", do_lh, 3, 0xfffff4f3},
		{"lhu_at_5_zero_extends", do_lhu, 5, 0x0000f6f5},
	};
	for (const auto &c : loads) {
		misaligned_accesses++;
		check_eq(c.name, long(c.load(at(c.offset))), long(c.want));
	}
	do_sw(at(9), 0x44332211);
	do_sh(at(3), 0x6655);
	misaligned_accesses += 2;
	check("sw_and_sh_write_only_their_bytes",
	      bytes[8] == 0xf8 && bytes[9] == 0x11 && bytes[12] == 0x44 && bytes[13] == 0xfd &&
		      bytes[2] == 0xf2 && bytes[3] == 0x55 && bytes[4] == 0x66 && bytes[5] == 0xf5);

	fill();
	u32 taken = 9;
	u32 v = lw_in_delay_slot(at(2), 0, &taken);
	check("delay_slot_load_of_a_taken_branch", v == 0xf5f4f3f2 && taken == 1);
	v = lw_in_delay_slot(at(6), 1, &taken);
	check("delay_slot_load_of_a_branch_not_taken", v == 0xf9f8f7f6 && taken == 0);
	misaligned_accesses += 2;
	check_eq("no_signal_while_fixing_up", seen.count, 0);
}

void
misaligned_accesses_refused()
{
	check_eq("fixade_with_an_unknown_bit_is_einval", sys_sysmips(MIPS_FIXADE, 4, 0), -EINVAL);
	check_eq("fixade_off", sys_sysmips(MIPS_FIXADE, 0, 0), 0);
	fill();
	seen_reset();
	(void)do_lw(at(2));
	check("misaligned_load_without_fixade_is_sigbus",
	      seen.count == 1 && seen.signo == SIGBUS && seen.code == bus_adrerr && seen.addr == at(2));
	seen_reset();
	do_sw(at(5), 0);
	check("misaligned_store_without_fixade_is_sigbus_and_stores_nothing",
	      seen.count == 1 && seen.signo == SIGBUS && seen.addr == at(5) && bytes[5] == 0xf5);
	check_eq("fixade_on_again", sys_sysmips(MIPS_FIXADE, 1, 0), 0);
	misaligned_accesses++;
	check_eq("fixade_on_fixes_up_again", long(do_lw(at(2))), long(0xf5f4f3f2));
	print("made %u misaligned accesses the kernel fixed up\n", misaligned_accesses);
}

void
atomic_set()
{
	static volatile u32 word = 0xfffffffb;
	raw_call call = {__NR_sysmips, {MIPS_ATOMIC_SET, u32(reinterpret_cast<uintptr_t>(&word)), 77},
			 0, 0, 0xdead};
	sys_call_raw(&call);
	// -5 is the old word here, not an error.
	check("atomic_set_returns_the_old_word_even_if_it_looks_like_an_error",
	      call.v0 == 0xfffffffb && call.a3 == 0 && word == 77);
	const struct {
		const char *name;
		u32 address;
		long want;
	} cases[] = {
		{"atomic_set_of_a_misaligned_word", u32(reinterpret_cast<uintptr_t>(&word)) + 2, -EINVAL},
		{"atomic_set_of_kernel_memory", 0x80001000, -EINVAL},
		{"atomic_set_of_an_unmapped_word", 0x10000000, -EFAULT},
	};
	for (const auto &c : cases)
		check_eq(c.name, sys_sysmips(MIPS_ATOMIC_SET, c.address, 1), c.want);
	check_eq("sysmips_of_an_unknown_command", sys_sysmips(12345, 0, 0), -EINVAL);
	check_eq("cachectl_is_not_implemented", sys_cachectl(0, 0, 0), -ENOSYS);
}

// getpid made with the stack pointer set to sp: v0 and a3 as the kernel left them. s0 keeps
// the real stack pointer, since the kernel does not keep the temporaries across the call.
void
getpid_with_stack(u32 sp, u32 *v0, u32 *a3)
{
	u32 r, e;
	__asm__ volatile(".set push\n\t.set noreorder\n\t"
			 "move $16, $29\n\t"
			 "move $29, %2\n\t"
			 "li $2, %3\n\t"
			 "syscall\n\t"
			 "move $29, $16\n\t"
			 "move %0, $2\n\t"
			 "move %1, $7\n\t"
			 ".set pop"
			 : "=r"(r), "=r"(e)
			 : "r"(sp), "i"(__NR_getpid)
			 : "$2", "$3", "$4", "$5", "$6", "$7", "$8", "$9", "$10", "$11", "$12",
			   "$13", "$14", "$15", "$16", "$24", "$25", "hi", "lo", "memory");
	*v0 = r;
	*a3 = e;
}

void
stack_arguments()
{
	// Argument six comes from the caller's stack.
	check_eq("mmap2_reads_its_page_offset_from_the_stack",
		 sys_mmap2(0, 2 * page, PROT_RW, MAP_ANON_PRIVATE, -1, 0xffffffff), -EOVERFLOW);
	// The indirect call moves stack arguments 6 and 7 down to 5 and 6.
	raw_call call = {__NR_syscall,
			 {__NR_mmap2, 0, 2 * page, PROT_RW, MAP_ANON_PRIVATE, u32(-1), 0xffffffff},
			 0, 0, 0xdead};
	sys_call_raw(&call);
	check("indirect_call_moves_the_stack_arguments_down", call.v0 == EOVERFLOW && call.a3 == 1);
	call = {__NR_syscall, {__NR_mmap2, 0, 2 * page, PROT_RW, MAP_ANON_PRIVATE, u32(-1), 0},
		0, 0, 0xdead};
	sys_call_raw(&call);
	check("indirect_mmap2_with_offset_0_maps", call.a3 == 0 && call.v0 % page == 0 &&
							   sys_munmap(call.v0, 2 * page) == 0);

	u32 v0, a3;
	u32 here;
	__asm__ volatile("move %0, $29" : "=r"(here));
	getpid_with_stack(here, &v0, &a3);
	check("getpid_with_the_real_stack", long(v0) == sys_getpid() && a3 == 0);
	const struct {
		const char *name;
		u32 sp;
	} stacks[] = {
		{"a_stack_nothing_maps_is_efault", 0x10000000},
		{"a_stack_reaching_kernel_space_is_efault", 0x7ffffff0},
		{"a_kernel_stack_pointer_is_efault", 0x80001000},
	};
	for (const auto &s : stacks) {
		getpid_with_stack(s.sp, &v0, &a3);
		check(s.name, v0 == EFAULT && a3 == 1, "not EFAULT");
	}
}

u32
page_word(u32 address)
{
	return *reinterpret_cast<volatile u32 *>(address);
}

void
store_word(u32 address, u32 value)
{
	__asm__ volatile("sw %0, 0(%1)" : : "r"(value), "r"(address) : "memory");
}

bool
faulted_at(int signo, int code, u32 address)
{
	const bool ok = seen.count == 1 && seen.signo == signo && seen.code == code && seen.addr == address;
	if (!ok)
		print("  %d faults, last signal %d code %d addr %x\n", seen.count, seen.signo,
		      seen.code, seen.addr);
	seen_reset();
	return ok;
}

void
memory_faults()
{
	const long p = sys_mmap(0, 2 * page, PROT_RW, MAP_ANON_PRIVATE, -1, 0);
	check("mmap_two_pages", p > 0);
	if (p <= 0)
		return;
	const u32 a = u32(p);
	store_word(a, 0x1111);
	store_word(a + page, 0x2222);
	check_eq("mprotect_first_page_read_only", sys_mprotect(a, page, PROT_READ), 0);
	seen_reset();
	store_word(a, 0x3333);
	check("store_to_a_read_only_page_is_segv_accerr", faulted_at(SIGSEGV, segv_accerr, a));
	check("read_only_page_kept_its_word", page_word(a) == 0x1111 && seen.count == 0);
	store_word(a + page, 0x4444);
	check("the_other_page_stays_writable", page_word(a + page) == 0x4444 && seen.count == 0);

	// A fixed mapping over the second page replaces it with a fresh zero page.
	check_eq("mmap_fixed_over_the_second_page",
		 sys_mmap(a + page, page, PROT_RW, MAP_ANON_PRIVATE | MAP_FIXED, -1, 0), long(a + page));
	check("overlapping_fixed_mapping_reads_zero", page_word(a + page) == 0 && page_word(a) == 0x1111);

	store_word(a + page, 0x5555);
	const long moved = sys_mremap(a + page, page, 3 * page, MREMAP_MAYMOVE, 0);
	check("mremap_grows_keeping_the_data",
	      moved > 0 && page_word(u32(moved)) == 0x5555 && page_word(u32(moved) + 2 * page) == 0);

	const struct {
		const char *name;
		long got, want;
	} errors[] = {
		{"mmap_of_zero_length", sys_mmap(0, 0, PROT_RW, MAP_ANON_PRIVATE, -1, 0), -EINVAL},
		{"mmap_fixed_past_user_space", sys_mmap(0x7ffff000, 2 * page, PROT_RW,
							  MAP_ANON_PRIVATE | MAP_FIXED, -1, 0), -EINVAL},
		{"mmap_fixed_misaligned", sys_mmap(a + 8, page, PROT_RW, MAP_ANON_PRIVATE | MAP_FIXED, -1, 0),
		 -EINVAL},
		{"munmap_wrapping_around", sys_munmap(0xfffff000, 2 * page), -EINVAL},
		{"munmap_of_zero_length", sys_munmap(a, 0), -EINVAL},
		{"mprotect_misaligned", sys_mprotect(a + 0x800, page, PROT_READ), -EINVAL},
		{"mprotect_of_nothing_mapped", sys_mprotect(0x10000000, page, PROT_READ), -ENOMEM},
		{"mremap_to_zero_length", sys_mremap(a, page, 0, MREMAP_MAYMOVE, 0), -EINVAL},
		{"mremap_of_nothing_mapped", sys_mremap(0x10000000, page, 2 * page, MREMAP_MAYMOVE, 0),
		 -EFAULT},
	};
	for (const auto &e : errors)
		check_eq(e.name, e.got, e.want);
	const long brk = sys_brk(0);
	check_eq("brk_into_kernel_space_keeps_the_break", sys_brk(0x90000000), brk);

	check_eq("munmap_both_pages", sys_munmap(a, 2 * page), 0);
	seen_reset();
	(void)page_word(a);
	check("load_from_an_unmapped_page_is_segv_maperr", faulted_at(SIGSEGV, segv_maperr, a));
	if (moved > 0)
		(void)sys_munmap(u32(moved), 3 * page);
}

// Stack areas grow down on demand; the page below the lowest touched one stays free as a
// guard, and an area right below a stack's lowest page makes that page a fault.
void
stacks_and_guards()
{
	constexpr u32 stack_end = 0x30020000, stack_start = stack_end - 2 * page;
	const long s = sys_mmap(stack_start, 2 * page, PROT_RW,
				MAP_ANON_PRIVATE | MAP_FIXED | MAP_GROWSDOWN, -1, 0);
	check_eq("mmap_of_a_stack_area", s, long(stack_start));
	seen_reset();
	store_word(stack_start - 16, 0xabc);
	store_word(stack_start - 4 * page, 0xdef);
	check("stack_grows_down_to_a_fault_below_it",
	      seen.count == 0 && page_word(stack_start - 16) == 0xabc &&
		      page_word(stack_start - 4 * page) == 0xdef);

	// A plain area with a gap below it: a fault in the gap is not a stack growth.
	constexpr u32 plain = 0x30040000;
	(void)sys_mmap(plain, page, PROT_RW, MAP_ANON_PRIVATE | MAP_FIXED, -1, 0);
	seen_reset();
	store_word(plain - 8, 1);
	check("fault_in_the_gap_below_a_plain_area_is_segv", faulted_at(SIGSEGV, segv_maperr, plain - 8));

	// A stack whose lowest page a plain area ends at: touching that page is the guard.
	constexpr u32 guarded = 0x30060000;
	(void)sys_mmap(guarded - page, page, PROT_RW, MAP_ANON_PRIVATE | MAP_FIXED, -1, 0);
	(void)sys_mmap(guarded, 2 * page, PROT_RW, MAP_ANON_PRIVATE | MAP_FIXED | MAP_GROWSDOWN, -1, 0);
	store_word(guarded, 2);
	check("lowest_stack_page_against_another_area_is_segv", faulted_at(SIGSEGV, segv_accerr, guarded));
	store_word(guarded + page, 3);
	check("the_pages_above_it_work", seen.count == 0 && page_word(guarded + page) == 3);

	// Without a handler the guard fault ends the process with SIGSEGV.
	const long child = sys_fork();
	if (child == 0) {
		user_sigaction dfl = {};
		(void)sys_rt_sigaction(SIGSEGV, &dfl, 0, SIGSET_BYTES);
		store_word(plain - 8, 1);
		(void)sys_exit(0);
	}
	int status = -1;
	check("a_gap_fault_kills_a_process_without_a_handler",
	      child > 0 && sys_wait4(child, &status, 0, 0) == child && status == SIGSEGV);
}

} // namespace

int
main()
{
	catch_faults();
	const long code = sys_mmap(0, page, PROT_RWX, MAP_ANON_PRIVATE, -1, 0);
	if (code > 0) {
		stub = reinterpret_cast<volatile u32 *>(code);
		break_and_trap_codes();
		rdhwr_emulation();
	} else {
		check("mmap_of_a_code_page", false);
	}
	misaligned_accesses_fixed_up();
	misaligned_accesses_refused();
	atomic_set();
	stack_arguments();
	memory_faults();
	stacks_and_guards();
	return check_summary();
}
