// Signals as a program sees them: handlers run and return through the trampoline, the order
// pending signals come in, classic signals pending once and real-time ones queued, the
// queue limit, restart or EINTR of an interrupted call, the alternate stack, a fault's
// information and the resumption after it, sigsuspend's mask, job-control notices to the
// parent, the permission rule between users and sessions, orphaned groups, and the argument
// checks of the calls. One line per case and the closing count.
#include <uapi/errno.h>
#include <uapi/resource.h>
#include <uapi/signal.h>
#include <uapi/time.h>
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

const auto unmapped = reinterpret_cast<void *>(0x10000000);

// What the handlers saw.
volatile int log_sigs[16];
volatile int log_values[16];
volatile int log_count;
volatile u32 last_a1, last_ctx, handler_sp;
volatile user_stack stack_seen_in_handler;
volatile long altstack_call_in_handler;
volatile u32 fault_addr;
volatile int fault_code;

void
log_reset()
{
	log_count = 0;
}

void
record(int sig, siginfo *info, void *ctx)
{
	const int i = log_count;
	if (i < 16) {
		log_sigs[i] = sig;
		log_values[i] = info ? int(info->rt.value) : -1;
	}
	log_count = i + 1;
	last_a1 = u32(reinterpret_cast<uintptr_t>(info));
	last_ctx = u32(reinterpret_cast<uintptr_t>(ctx));
}

void
on_stack_handler(int sig, siginfo *, void *)
{
	volatile int local = sig;
	handler_sp = u32(reinterpret_cast<uintptr_t>(&local));
	user_stack now = {};
	const user_stack attempt = {0x500000, 8192, 0};
	altstack_call_in_handler = sys_sigaltstack(&attempt, 0);
	(void)sys_sigaltstack(0, &now);
	stack_seen_in_handler.base = now.base;
	stack_seen_in_handler.size = now.size;
	stack_seen_in_handler.flags = now.flags;
}

// Skips the faulting load: the frame's program counter moves past it.
void
fault_handler(int, siginfo *info, void *ctx)
{
	fault_addr = info->fault.addr;
	fault_code = info->code;
	auto *uc = static_cast<ucontext *>(ctx);
	uc->mcontext.pc += 4;
}

long
install(int sig, void (*fn)(int, siginfo *, void *), u32 flags, bool block_all = false)
{
	user_sigaction act = {};
	act.flags = flags;
	act.handler = u32(reinterpret_cast<uintptr_t>(fn));
	if (block_all)
		act.mask = {{~0u, ~0u, ~0u, ~0u}};
	return sys_rt_sigaction(sig, &act, 0, SIGSET_BYTES);
}

void
set_default(int sig)
{
	user_sigaction act = {};
	(void)sys_rt_sigaction(sig, &act, 0, SIGSET_BYTES);
}

void
handlers_run_and_return()
{
	log_reset();
	check_eq("sigaction_installs_a_classic_handler", install(SIGUSR1, record, 0), 0);
	check_eq("kill_of_self_succeeds", sys_kill(sys_getpid(), SIGUSR1), 0);
	check_eq("classic_handler_ran_once_before_kill_returned", log_count, 1);
	check("classic_frame_passes_no_information", last_a1 == 0 && last_ctx != 0);

	log_reset();
	check_eq("sigaction_installs_a_siginfo_handler", install(SIGUSR2, record, SA_SIGINFO), 0);
	(void)sys_kill(sys_getpid(), SIGUSR2);
	check("rt_frame_passes_information_and_context",
	      log_count == 1 && last_a1 != 0 && last_ctx == last_a1 + 128);
	set_default(SIGUSR2);

	// A handler with reset-on-delivery runs once; the next one is the default (here,
	// SIGWINCH: ignore).
	log_reset();
	(void)install(SIGWINCH, record, SA_RESETHAND);
	(void)sys_kill(sys_getpid(), SIGWINCH);
	(void)sys_kill(sys_getpid(), SIGWINCH);
	check_eq("reset_on_delivery_runs_the_handler_once", log_count, 1);
}

void
delivery_order()
{
	// Each handler blocks everything while it runs, so one frame at a time shows the order.
	const int sigs[] = {SIGSEGV, SIGUSR1, SIGUSR2, 33, 40};
	for (int sig : sigs)
		(void)install(sig, record, SA_SIGINFO, true);
	const user_sigset all = set_of(SIGSEGV, SIGUSR1, SIGUSR2, 33, 40);
	(void)block(all);
	for (int i = 4; i >= 0; i--)
		(void)sys_kill(sys_getpid(), sigs[i]);
	log_reset();
	(void)unblock(all);
	bool in_order = log_count == 5;
	for (int i = 0; in_order && i < 5; i++)
		in_order = log_sigs[i] == sigs[i];
	check("pending_come_as_fault_then_classic_then_realtime", in_order);

	// Twice each while blocked: the classic signal once, the real-time one twice in order.
	(void)block(all);
	(void)sys_kill(sys_getpid(), SIGUSR1);
	(void)sys_kill(sys_getpid(), SIGUSR1);
	check_eq("queueinfo_of_a_realtime_signal", queue_to_self(40, 1), 0);
	(void)queue_to_self(40, 2);
	user_sigset pending = {};
	(void)sys_rt_sigpending(&pending, SIGSET_BYTES);
	check("pending_shows_the_blocked_signals",
	      pending.sig[0] == (1u << (SIGUSR1 - 1)) && pending.sig[1] == (1u << (40 - 33)));
	log_reset();
	(void)unblock(all);
	check("classic_once_realtime_twice_in_order",
	      log_count == 3 && log_sigs[0] == SIGUSR1 && log_sigs[1] == 40 && log_values[1] == 1 &&
		      log_sigs[2] == 40 && log_values[2] == 2);
	for (int sig : sigs)
		set_default(sig);
}

void
queue_limit()
{
	u32 old_limit[2];
	(void)sys_getrlimit(RLIMIT_SIGPENDING, old_limit);
	const u32 limit[2] = {3, old_limit[1]};
	check_eq("setrlimit_of_the_pending_limit", sys_setrlimit(RLIMIT_SIGPENDING, limit), 0);
	(void)install(40, record, SA_SIGINFO);
	(void)install(SIGUSR1, record, 0);
	const user_sigset s = set_of(40, SIGUSR1);
	(void)block(s);
	int queued = 0;
	long last = 0;
	for (int i = 0; i < 10 && (last = queue_to_self(40, i)) == 0; i++)
		queued++;
	check_eq("realtime_queue_stops_at_the_limit", queued, 3);
	check_eq("realtime_over_the_limit_is_eagain", last, -EAGAIN);
	check_eq("classic_over_the_limit_still_succeeds", sys_kill(sys_getpid(), SIGUSR1), 0);
	log_reset();
	(void)unblock(s);
	check_eq("everything_accepted_is_delivered", log_count, 4);
	(void)sys_setrlimit(RLIMIT_SIGPENDING, old_limit);
	set_default(40);
}

// A child interrupts the parent's wait4 with SIGUSR1 and exits after a pause: with
// SA_RESTART the wait goes on and returns the child; without it the wait fails with EINTR.
void
restart_of_an_interrupted_wait(bool restart)
{
	(void)install(SIGUSR1, record, restart ? SA_RESTART : 0);
	const long parent = sys_getpid();
	const long child = sys_fork();
	if (child == 0) {
		sleep_ms(30);
		(void)sys_kill(parent, SIGUSR1);
		sleep_ms(30);
		sys_exit_group(7);
	}
	log_reset();
	int status = -1;
	const long got = sys_wait4(child, &status, 0, 0);
	if (restart) {
		check("sa_restart_restarts_the_wait",
		      got == child && status == (7 << 8) && log_count == 1);
	} else {
		check_eq("without_sa_restart_the_wait_is_eintr", got, -EINTR);
		check_eq("the_handler_ran", log_count, 1);
		check_eq("the_child_is_reaped_afterwards", sys_wait4(child, &status, 0, 0), child);
	}
}

// A forked child has the parent's trampoline page without having touched it: both frame
// kinds must still return through it, in the child and afterwards in the parent.
void
handlers_return_in_a_forked_child()
{
	(void)install(SIGUSR1, record, 0);
	(void)install(SIGUSR2, record, SA_SIGINFO);
	const long child = sys_fork();
	if (child == 0) {
		log_reset();
		(void)sys_kill(sys_getpid(), SIGUSR1);
		(void)sys_kill(sys_getpid(), SIGUSR2);
		sys_exit_group(log_count == 2 ? 9 : 1);
	}
	int status = -1;
	check("a_forked_child_returns_from_both_frame_kinds",
	      sys_wait4(child, &status, 0, 0) == child && status == (9 << 8));
	log_reset();
	(void)sys_kill(sys_getpid(), SIGUSR1);
	check_eq("the_parent_still_returns_afterwards", log_count, 1);
	set_default(SIGUSR1);
	set_default(SIGUSR2);
}

void
alternate_stack()
{
	static u8 stack_area[8192];
	const u32 base = u32(reinterpret_cast<uintptr_t>(stack_area));
	const user_stack too_small = {base, MINSIGSTKSZ - 1, 0};
	const user_stack bad_flags = {base, sizeof stack_area, 4};
	const user_stack disable = {0x1234, 5, SS_DISABLE};
	const user_stack good = {base, sizeof stack_area, 0};
	user_stack old = {};
	check_eq("sigaltstack_below_the_minimum_is_enomem", sys_sigaltstack(&too_small, 0), -ENOMEM);
	check_eq("sigaltstack_with_unknown_flags_is_einval", sys_sigaltstack(&bad_flags, 0), -EINVAL);
	check_eq("sigaltstack_disable_ignores_the_size", sys_sigaltstack(&disable, &old), 0);
	check_eq("sigaltstack_from_an_unmapped_record", sys_sigaltstack(unmapped, 0), -EFAULT);
	check_eq("sigaltstack_installs_a_stack", sys_sigaltstack(&good, 0), 0);
	(void)sys_sigaltstack(0, &old);
	check("sigaltstack_reports_it_off_the_stack",
	      old.base == base && old.size == sizeof stack_area && old.flags == 0);

	(void)install(SIGUSR2, on_stack_handler, SA_ONSTACK | SA_SIGINFO);
	(void)sys_kill(sys_getpid(), SIGUSR2);
	check("handler_runs_on_the_alternate_stack",
	      handler_sp > base && handler_sp < base + sizeof stack_area);
	check("inside_it_sigaltstack_says_on_stack", stack_seen_in_handler.flags == SS_ONSTACK);
	check_eq("changing_it_while_on_it_is_eperm", altstack_call_in_handler, -EPERM);
	set_default(SIGUSR2);
	(void)sys_sigaltstack(&disable, 0);
}

void
fault_information()
{
	(void)install(SIGSEGV, fault_handler, SA_SIGINFO);
	fault_addr = 0;
	// The load is its own instruction (never in a delay slot), so the handler can skip it.
	u32 value;
	__asm__ volatile("lw %0, 0(%1)" : "=r"(value) : "r"(unmapped) : "memory");
	(void)value;
	check("fault_handler_sees_the_address_and_code", fault_addr == 0x10000000 && fault_code == 1);
	set_default(SIGSEGV);
}

void
suspend_restores_the_mask()
{
	(void)install(SIGUSR1, record, 0);
	const user_sigset usr1 = set_of(SIGUSR1);
	(void)block(usr1);
	(void)sys_kill(sys_getpid(), SIGUSR1);
	log_reset();
	const user_sigset none = {};
	check_eq("sigsuspend_returns_eintr_after_the_handler", sys_rt_sigsuspend(&none, SIGSET_BYTES),
		 -EINTR);
	check_eq("sigsuspend_ran_the_handler", log_count, 1);
	user_sigset now = {};
	(void)sys_rt_sigprocmask(SIG_BLOCK, 0, &now, SIGSET_BYTES);
	check("sigsuspend_puts_the_old_mask_back", now.sig[0] == usr1.sig[0]);
	(void)unblock(usr1);
}

// The parent stops and continues a child that sleeps: the parent's waits see the stop and
// the continue, and the child's sleep, interrupted by the stop, resumes through
// restart_syscall and ends as if never interrupted.
void
job_control_notices()
{
	const long child = sys_fork();
	if (child == 0) {
		const timespec ts = {0, 80000000};
		sys_exit_group(sys_nanosleep(&ts, 0) == 0 ? 3 : 4);
	}
	sleep_ms(20);
	check_eq("sigstop_to_the_sleeping_child", sys_kill(child, SIGSTOP), 0);
	int status = -1;
	long got = sys_wait4(child, &status, WUNTRACED, 0);
	check("wuntraced_reports_the_stop", got == child && status == ((SIGSTOP << 8) | 0x7f));
	check_eq("sigcont_to_the_stopped_child", sys_kill(child, SIGCONT), 0);
	status = -1;
	got = sys_wait4(child, &status, WCONTINUED, 0);
	check("wcontinued_reports_the_continue", got == child && status == 0xffff);
	if (got != child || status != 0xffff)
		print("  wait4 gave %ld with status %x\n", got, status);
	got = sys_wait4(child, &status, 0, 0);
	check("the_interrupted_sleep_restarts_and_completes", got == child && status == (3 << 8));
	if (got != child || status != (3 << 8))
		print("  wait4 gave %ld with status %x\n", got, status);
}

// A child that gives up root may not signal its parent, except with SIGCONT while both share
// a session; in a session of its own its group is orphaned, so SIGTSTP with the default
// action is dropped instead of stopping it. The child's exit status carries one bit per rule.
void
permission_and_orphaned_groups()
{
	(void)install(SIGUSR1, record, 0);
	log_reset();
	const long parent = sys_getpid();
	const long child = sys_fork();
	if (child == 0) {
		int bits = 0;
		if (sys_setuid(1000) == 0)
			bits |= 1;
		if (sys_kill(parent, SIGUSR1) == -EPERM)
			bits |= 2;
		if (sys_kill(parent, SIGCONT) == 0)
			bits |= 4;
		if (sys_setsid() > 0 && sys_kill(parent, SIGCONT) == -EPERM)
			bits |= 8;
		// Were it not dropped, this would stop the child and the parent's wait would hang.
		if (sys_kill(sys_getpid(), SIGTSTP) == 0)
			bits |= 16;
		sys_exit_group(bits);
	}
	int status = -1;
	const long got = sys_wait4(child, &status, 0, 0);
	check_eq("another_users_signals_are_refused_but_sigcont_in_the_session", got == child ? status >> 8 : -1,
		 31);
	check_eq("the_refused_signal_never_arrived", log_count, 0);
	set_default(SIGUSR1);
}

// Argument checks, and that a bad old-value pointer leaves the new value uninstalled.
void
argument_checks()
{
	user_sigset set = {}, old = {};
	user_sigaction act = {}, got = {};
	act.handler = SIG_IGN;
	siginfo info = {};
	info.code = SI_USER;
	const struct {
		const char *name;
		long got, want;
	} cases[] = {
		{"rt_sigprocmask_with_set_size_8", sys_rt_sigprocmask(SIG_BLOCK, &set, 0, 8), -EINVAL},
		{"rt_sigprocmask_with_how_4", sys_rt_sigprocmask(4, &set, 0, SIGSET_BYTES), -EINVAL},
		{"rt_sigaction_of_sigstop", sys_rt_sigaction(SIGSTOP, &act, 0, SIGSET_BYTES), -EINVAL},
		{"rt_sigaction_reads_sigstop", sys_rt_sigaction(SIGSTOP, 0, &got, SIGSET_BYTES), 0},
		{"rt_sigaction_of_signal_129", sys_rt_sigaction(129, 0, &got, SIGSET_BYTES), -EINVAL},
		{"rt_sigaction_with_set_size_8", sys_rt_sigaction(SIGUSR1, &act, 0, 8), -EINVAL},
		{"kill_with_signal_129", sys_kill(sys_getpid(), 129), -EINVAL},
		{"kill_with_signal_0_probes", sys_kill(sys_getpid(), 0), 0},
		{"kill_of_a_missing_process", sys_kill(30000, 0), -ESRCH},
		{"tkill_of_tid_0", sys_tkill(0, SIGUSR1), -EINVAL},
		{"tgkill_of_another_groups_thread", sys_tgkill(sys_getpid(), 1, SIGUSR1), -ESRCH},
		{"queueinfo_with_a_user_code_to_another_process", sys_rt_sigqueueinfo(1, SIGUSR1, &info), -EPERM},
		{"queueinfo_from_an_unmapped_record", sys_rt_sigqueueinfo(sys_getpid(), SIGUSR1, unmapped), -EFAULT},
		{"rt_sigpending_with_size_17", sys_rt_sigpending(&set, 17), -EINVAL},
		{"sigtimedwait_of_a_billion_nanoseconds", [] {
			 const user_sigset s = set_of(40);
			 const timespec ts = {0, 1000000000};
			 return sys_rt_sigtimedwait(&s, 0, &ts, SIGSET_BYTES);
		 }(), -EINVAL},
		{"sigtimedwait_with_zero_time_and_nothing_pending", [] {
			 const user_sigset s = set_of(40);
			 const timespec ts = {0, 0};
			 return sys_rt_sigtimedwait(&s, 0, &ts, SIGSET_BYTES);
		 }(), -EAGAIN},
		{"signal_is_not_provided", sys_signal(SIGUSR1, 0), -ENOSYS},
	};
	for (const auto &c : cases)
		check_eq(c.name, c.got, c.want);

	// Blocking SIGKILL and SIGSTOP has no effect.
	const user_sigset kill_stop = set_of(SIGKILL, SIGSTOP);
	(void)sys_rt_sigprocmask(SIG_SETMASK, &kill_stop, &old, SIGSET_BYTES);
	user_sigset now = {};
	(void)sys_rt_sigprocmask(SIG_BLOCK, 0, &now, SIGSET_BYTES);
	check_eq("sigkill_and_sigstop_cannot_be_blocked", long(now.sig[0]), 0);

	// A fault writing the old value: nothing is changed.
	(void)install(SIGUSR1, record, 0);
	check_eq("rt_sigaction_with_an_unmapped_old_record",
		 sys_rt_sigaction(SIGUSR1, &act, unmapped, SIGSET_BYTES), -EFAULT);
	(void)sys_rt_sigaction(SIGUSR1, 0, &got, SIGSET_BYTES);
	check("a_failed_rt_sigaction_installs_nothing",
	      got.handler == u32(reinterpret_cast<uintptr_t>(record)));
	const user_sigset usr2 = set_of(SIGUSR2);
	check_eq("rt_sigprocmask_with_an_unmapped_old_set",
		 sys_rt_sigprocmask(SIG_BLOCK, &usr2, unmapped, SIGSET_BYTES), -EFAULT);
	(void)sys_rt_sigprocmask(SIG_BLOCK, 0, &now, SIGSET_BYTES);
	check_eq("a_failed_rt_sigprocmask_changes_nothing", long(now.sig[0]), 0);
	set_default(SIGUSR1);

	// The old single-word calls.
	u32 word = 1u << (SIGUSR2 - 1), old_word = 0xdead;
	check_eq("sigprocmask_blocks_a_word", sys_sigprocmask(SIG_BLOCK, &word, &old_word), 0);
	check_eq("sigprocmask_reports_the_old_word", long(old_word), 0);
	(void)sys_kill(sys_getpid(), SIGUSR2);
	u32 pending_word = 0;
	check("sigpending_shows_the_word",
	      sys_sigpending(&pending_word) == 0 && pending_word == (1u << (SIGUSR2 - 1)));
	user_sigaction ignore = {};
	ignore.handler = SIG_IGN;
	(void)sys_rt_sigaction(SIGUSR2, &ignore, 0, SIGSET_BYTES);	// discards it
	(void)sys_sigprocmask(SIG_UNBLOCK, &word, 0);
	set_default(SIGUSR2);
}

} // namespace

int
main()
{
	handlers_run_and_return();
	delivery_order();
	queue_limit();
	restart_of_an_interrupted_wait(true);
	restart_of_an_interrupted_wait(false);
	handlers_return_in_a_forked_child();
	alternate_stack();
	fault_information();
	suspend_restores_the_mask();
	job_control_notices();
	permission_and_orphaned_groups();
	argument_checks();
	return check_summary();
}
