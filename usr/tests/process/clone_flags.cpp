// clone with each flag of a thread library's and a stress tool's mix, and each pair of
// them, as the parent sees it afterwards: the registers the call keeps and the thread
// pointer, its signal mask, handlers and pending signals, the variables a shared address
// space lets the child write, and the two tid words. Each case runs in a process of its
// own (a case with CLONE_PARENT gives this program the child); the child makes the usual
// moves of such a child (writes a variable, installs a handler, blocks a signal, unshares
// what it shares) and exits without an exit signal. One line per case, the closing
// count; the exit status is the number of failed cases.
#include <kernel/errno.h>
#include <uapi/prctl.h>
#include <uapi/sched.h>
#include <uapi/signal.h>
#include <uapi/wait.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/signals.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

// What clone_probe finds in the parent after the call.
struct probe_record {
	u32 s[8];
	u32 fp, gp, sp, sp_before;
	u32 a[3];
	u32 tp;
};
static_assert(sizeof(probe_record) == 64);

} // namespace

// clone_probe(flags, stack, parent_tid, tls, child_tid, record): clone (4120) with known
// values in every register the call must keep. The parent stores what it finds after the
// call in the record and gets the child's identifier or the negative error number. The
// child calls the function and argument stored at the bottom of its new stack and exits
// with the result.
extern "C" long clone_probe(u32 flags, u32 stack, s32 *parent_tid, u32 tls, s32 *child_tid,
			    probe_record *record);
asm(R"(
	.set	push
	.set	mips32r2
	.set	noreorder
	.section .text.clone_probe, "ax", @progbits
	.globl	clone_probe
	.type	clone_probe, @function
clone_probe:
	addiu	$29, $29, -64
	sw	$16, 24($29)
	sw	$17, 28($29)
	sw	$18, 32($29)
	sw	$19, 36($29)
	sw	$20, 40($29)
	sw	$21, 44($29)
	sw	$22, 48($29)
	sw	$23, 52($29)
	sw	$30, 56($29)
	sw	$28, 60($29)
	lw	$8, 64+16($29)	# child_tid: the call's fifth argument
	sw	$8, 16($29)
	lw	$8, 64+20($29)	# the record
	sw	$8, 20($29)
	sw	$29, 44($8)
	lui	$16, 0x5e00
	ori	$17, $16, 1
	ori	$18, $16, 2
	ori	$19, $16, 3
	ori	$20, $16, 4
	ori	$21, $16, 5
	ori	$22, $16, 6
	ori	$23, $16, 7
	lui	$30, 0xf9f9
	lui	$28, 0x6e6e
	li	$2, 4120
	syscall
	bnez	$7, 1f
	nop
	beqz	$2, 3f
	nop
	b	2f
	nop
1:	negu	$2, $2
2:	lw	$8, 20($29)
	sw	$16, 0($8)
	sw	$17, 4($8)
	sw	$18, 8($8)
	sw	$19, 12($8)
	sw	$20, 16($8)
	sw	$21, 20($8)
	sw	$22, 24($8)
	sw	$23, 28($8)
	sw	$30, 32($8)
	sw	$28, 36($8)
	sw	$29, 40($8)
	sw	$4, 48($8)
	sw	$5, 52($8)
	sw	$6, 56($8)
	move	$10, $2
	rdhwr	$3, $29
	sw	$3, 60($8)
	move	$2, $10
	lw	$16, 24($29)
	lw	$17, 28($29)
	lw	$18, 32($29)
	lw	$19, 36($29)
	lw	$20, 40($29)
	lw	$21, 44($29)
	lw	$22, 48($29)
	lw	$23, 52($29)
	lw	$30, 56($29)
	lw	$28, 60($29)
	jr	$31
	addiu	$29, $29, 64
3:	lw	$25, 0($29)
	lw	$4, 4($29)
	jalr	$25
	nop
	move	$4, $2
	li	$2, 4001
	syscall
4:	b	4b
	nop
	.size	clone_probe, . - clone_probe
	.previous
	.set	pop
)");

namespace {

constexpr s32 untouched = 0x7eadbeef;
constexpr u32 child_tls = 0x7f7e7000;
constexpr int shared_initial = 5;
constexpr int shared_by_child = 0xc0ffee;

// The case process's exit bits: which part of the parent's state differs.
enum : int {
	bad_registers = 1,
	bad_thread_pointer = 2,
	bad_parent_tid = 4,
	bad_child_tid = 8,
	bad_shared_word = 16,
	bad_handler = 32,
	bad_signals = 64,
	bad_child = 128,
};

// The child's report bits (its exit code, or child_report when it is a thread).
enum : int {
	child_bad_thread_pointer = 1,
	child_bad_tid_word = 2,
	child_bad_parent = 4,
};

struct flag_name {
	u32 flag;
	const char *name;
};

const flag_name flag_names[] = {
	{CLONE_VM, "vm"},
	{CLONE_SETTLS, "settls"},
	{CLONE_PARENT_SETTID, "parent_settid"},
	{CLONE_CHILD_SETTID, "child_settid"},
	{CLONE_CHILD_CLEARTID, "child_cleartid"},
	{CLONE_SIGHAND, "sighand"},
	{CLONE_THREAD, "thread"},
	{CLONE_FS, "fs"},
	{CLONE_FILES, "files"},
	{CLONE_PARENT, "parent"},
	{CLONE_SYSVSEM, "sysvsem"},
	{CLONE_NEWNS, "newns"},
	{CLONE_NEWUTS, "newuts"},
	{CLONE_NEWIPC, "newipc"},
	{CLONE_NEWNET, "newnet"},
	{CLONE_NEWPID, "newpid"},
	// The bit of a time namespace in the newer call: here it is exit signal 128.
	{0x80, "exit_signal_128"},
};

// Shared with the child exactly when it shares the address space.
volatile int shared_word;
volatile int child_done;
volatile int child_report;
s32 child_tid_word;
u32 case_flags;
long expected_parent;
u32 expected_tp;
u32 parent_tid_address;
char child_stack[8192] __attribute__((aligned(16)));

void
child_handler(int)
{
}

void
parent_handler(int)
{
}

u32
thread_pointer()
{
	u32 tp;
	asm volatile(".set push\n.set mips32r2\nrdhwr %0, $29\n.set pop" : "=r"(tp));
	return tp;
}

u32
handler_of(int sig)
{
	user_sigaction old = {};
	(void)sys_rt_sigaction(sig, 0, &old, SIGSET_BYTES);
	return old.handler;
}

void
handler_set(int sig, void (*fn)(int))
{
	user_sigaction act = {};
	act.handler = u32(reinterpret_cast<uintptr_t>(fn));
	(void)sys_rt_sigaction(sig, &act, 0, SIGSET_BYTES);
}

int
child_main(void *)
{
	int report = 0;
	if (thread_pointer() != ((case_flags & CLONE_SETTLS) ? child_tls : expected_tp))
		report |= child_bad_thread_pointer;
	const s32 want_word = (case_flags & CLONE_CHILD_SETTID) ? s32(sys_gettid()) : untouched;
	if (child_tid_word != want_word)
		report |= child_bad_tid_word;
	if (sys_getppid() != expected_parent)
		report |= child_bad_parent;
	shared_word = shared_by_child;
	handler_set(SIGUSR2, child_handler);
	(void)block(set_of(SIGUSR1));
	static const u32 unshared[] = {CLONE_FILES, CLONE_FS, CLONE_NEWNS, CLONE_NEWUTS,
				       CLONE_NEWIPC};
	for (u32 flag : unshared)
		(void)sys_unshare(flag);
	child_report = report;
	child_done = 1;
	return report;
}

// The error clone must give for flags, or 0 when it must make the child: the host-name,
// IPC, pid and network namespace kinds are not built, a new mount namespace cannot share
// the file-system context, and a wait status cannot report exit signal 128.
long
expected_error(u32 flags)
{
	if (flags & (CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWNET))
		return -EINVAL;
	if ((flags & CLONE_NEWNS) && (flags & CLONE_FS))
		return -EINVAL;
	if ((flags & CSIGNAL) >= u32(SIGNAL_MAX))
		return -EINVAL;
	return 0;
}

// Waits until the child is gone: reaped when it is this process's own child, its tid word
// cleared or its thread gone otherwise. A child of this program's parent is reaped there.
int child_status;

int
child_wait(long child, u32 flags)
{
	if (flags & CLONE_VM) {
		for (int i = 0; !child_done && i < 100000; i++)
			(void)sys_sched_yield();
		if (!child_done)
			return bad_child;
	}
	if (flags & CLONE_THREAD) {
		for (int i = 0; sys_tgkill(sys_getpid(), child, 0) == 0 && i < 100000; i++)
			(void)sys_sched_yield();
		return child_report ? bad_child : 0;
	}
	if (flags & CLONE_PARENT)
		return (flags & CLONE_VM) && child_report ? bad_child : 0;
	int status = -1;
	if (sys_wait4(child, &status, __WALL, 0) != child)
		return bad_child;
	child_status = status;
	return status ? bad_child : 0;
}

// The pending and blocked signals of the case process: the blocked set it chose, nothing
// pending (the child has no exit signal, and nobody's parent died).
int
signals_check(const user_sigset &blocked)
{
	user_sigset now = {}, pending = {};
	(void)sys_rt_sigprocmask(SIG_BLOCK, 0, &now, SIGSET_BYTES);
	(void)sys_rt_sigpending(&pending, SIGSET_BYTES);
	for (unsigned i = 0; i < 4; i++)
		if (now.sig[i] != blocked.sig[i] || pending.sig[i])
			return bad_signals;
	return 0;
}

int
registers_check(const probe_record &r)
{
	for (u32 i = 0; i < 8; i++)
		if (r.s[i] != (0x5e000000u | i))
			return bad_registers;
	if (r.fp != 0xf9f90000u || r.gp != 0x6e6e0000u || r.sp != r.sp_before)
		return bad_registers;
	if (r.a[0] != case_flags ||
	    r.a[1] != u32(reinterpret_cast<uintptr_t>(child_stack + sizeof child_stack - 32)) ||
	    r.a[2] != parent_tid_address)
		return bad_registers;
	return 0;
}

// One case, in a process of its own: its exit code holds the bad_ bits.
[[noreturn]] void
case_run(u32 flags)
{
	case_flags = flags;
	expected_tp = thread_pointer();
	// As a stress tool's worker: a parent-death signal, and the signals it waits for
	// blocked so that a stray one shows as pending.
	(void)sys_prctl(PR_SET_PDEATHSIG, SIGALRM, 0, 0, 0);
	const user_sigset blocked = set_of(SIGCHLD, SIGALRM, SIGUSR1);
	(void)block(blocked);
	handler_set(SIGUSR2, parent_handler);
	shared_word = shared_initial;
	child_tid_word = untouched;
	s32 parent_tid = untouched;
	parent_tid_address = u32(reinterpret_cast<uintptr_t>(&parent_tid));
	expected_parent = (flags & (CLONE_PARENT | CLONE_THREAD)) ? sys_getppid() : sys_getpid();

	u32 *stack_top = reinterpret_cast<u32 *>(child_stack + sizeof child_stack - 32);
	stack_top[0] = u32(reinterpret_cast<uintptr_t>(&child_main));
	stack_top[1] = 0;
	probe_record record = {};
	const long child = clone_probe(flags, u32(reinterpret_cast<uintptr_t>(stack_top)),
				       &parent_tid, child_tls, &child_tid_word, &record);
	int bad = registers_check(record);
	if (record.tp != expected_tp || thread_pointer() != expected_tp)
		bad |= bad_thread_pointer;
	const long want_error = expected_error(flags);
	if (want_error) {
		if (child != want_error)
			bad |= bad_child;
	} else if (child <= 0) {
		bad |= bad_child;
	} else {
		bad |= child_wait(child, flags);
	}
	const bool made = !want_error && child > 0;
	const bool vm = made && (flags & CLONE_VM);
	if (parent_tid != ((made && (flags & CLONE_PARENT_SETTID)) ? s32(child) : untouched))
		bad |= bad_parent_tid;
	// The child's word is the parent's only through a shared address space; a cleared tid
	// of a child that shares it is 0 once the child is gone (a child of the parent's parent
	// may still be on its way out).
	s32 want_child_word = untouched;
	if (vm && (flags & CLONE_CHILD_SETTID))
		want_child_word = s32(child);
	if (vm && (flags & CLONE_CHILD_CLEARTID))
		want_child_word = 0;
	const bool settling = vm && (flags & CLONE_CHILD_CLEARTID) && (flags & CLONE_PARENT);
	if (!settling && child_tid_word != want_child_word)
		bad |= bad_child_tid;
	if (shared_word != (vm ? shared_by_child : shared_initial))
		bad |= bad_shared_word;
	const bool shared_handlers = made && (flags & CLONE_SIGHAND);
	const u32 want_handler =
		u32(reinterpret_cast<uintptr_t>(shared_handlers ? &child_handler : &parent_handler));
	if (handler_of(SIGUSR2) != want_handler)
		bad |= bad_handler;
	bad |= signals_check(blocked);
	if (bad) {
		print("clone 0x%x: result %ld, child status 0x%x, report %d\n", flags, child,
		      child_status, child_report);
		print_flush();
	}
	(void)sys_exit_group(bad);
	for (;;)
		;
}

const char *
bad_name(int bad)
{
	static const char *const names[] = {"registers", "thread pointer", "parent tid word",
					    "child tid word", "shared word", "signal handler",
					    "signal mask or pending signals", "child"};
	for (unsigned i = 0; i < 8; i++)
		if (bad & (1 << i))
			return names[i];
	return "";
}

void
case_check(u32 flags, const char *name)
{
	const long worker = fork_child();
	if (worker == 0)
		case_run(flags);
	int bad = bad_child;
	int status = -1;
	if (worker > 0 && sys_wait4(worker, &status, __WALL, 0) == worker)
		bad = (status & 0xff) ? bad_child : (status >> 8) & 0xff;
	// A CLONE_PARENT child is this program's: it must end well too.
	for (;;) {
		status = -1;
		const long other = sys_wait4(-1, &status, __WALL, 0);
		if (other <= 0)
			break;
		if (status)
			bad |= bad_child;
	}
	check(name, bad == 0, bad_name(bad));
}

// Adds the flags a flag needs to be valid at all: a thread shares the handlers, which
// need the address space.
u32
with_needed(u32 flags)
{
	if (flags & CLONE_THREAD)
		flags |= CLONE_SIGHAND;
	if (flags & CLONE_SIGHAND)
		flags |= CLONE_VM;
	return flags;
}

void
name_of(char *out, unsigned size, const char *a, const char *b)
{
	unsigned n = 0;
	const char *const parts[] = {"clone_", a, b ? "_" : "", b ? b : "", "_keeps_the_parent"};
	for (const char *part : parts)
		for (const char *p = part; *p && n + 1 < size; p++)
			out[n++] = *p;
	out[n] = 0;
}

} // namespace

int
main()
{
	constexpr unsigned count = sizeof flag_names / sizeof flag_names[0];
	char name[96];
	for (unsigned i = 0; i < count; i++) {
		name_of(name, sizeof name, flag_names[i].name, nullptr);
		case_check(with_needed(flag_names[i].flag), name);
		for (unsigned j = i + 1; j < count; j++) {
			name_of(name, sizeof name, flag_names[i].name, flag_names[j].name);
			case_check(with_needed(flag_names[i].flag | flag_names[j].flag), name);
		}
	}
	return check_summary();
}
