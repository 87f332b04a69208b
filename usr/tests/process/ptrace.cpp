// Tracing as a debugger sees it: a child that asks to be traced and stops, its memory and
// registers read and written, a system-call stop, resumption to its exit; attaching to a
// running process and detaching; seizing a child that stopped itself (as strace starts its
// command) and following it through a call the kernel does not know to its exit; and the
// error table (untraced or unknown targets, bad requests, bad signals, another user's
// process without the capability). One line per case
// and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/ptrace.h>
#include <uapi/signal.h>
#include <uapi/unistd.h>
#include <uapi/wait.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

volatile u32 marker = 0x1234;

constexpr int
stopped(int signal)
{
	return (signal << 8) | 0x7f;
}

long
wait_for(long pid)
{
	int status = -1;
	const long got = sys_wait4(pid, &status, __WALL, 0);
	return got == pid ? status : got < 0 ? got : -1000;
}

// A child that is idle until it is killed.
[[noreturn]] void
idle_forever()
{
	for (;;) {
		const struct {
			long sec, nsec;
		} nap = {1, 0};
		(void)sys_nanosleep(&nap, 0);
	}
}

void
traced_child()
{
	const long child = fork_child();
	if (child == 0) {
		(void)sys_ptrace(PTRACE_TRACEME, 0, 0, 0);
		// One blocked signal waits in the process queue, another in the thread's own.
		u32 usr_signals[4] = {(1u << (SIGUSR1 - 1)) | (1u << (SIGUSR2 - 1)), 0, 0, 0};
		(void)sys_rt_sigprocmask(SIG_BLOCK, usr_signals, 0, 16);
		(void)sys_kill(sys_getpid(), SIGUSR1);
		(void)sys_tkill(sys_gettid(), SIGUSR2);
		(void)sys_kill(sys_getpid(), SIGSTOP);
		// The tracer rewrites this call's result at its exit stop.
		const long pid = sys_getpid();
		(void)sys_exit(pid == 1234 ? long(marker & 0xff) : 1);
	}
	check_eq("traceme_child_stops_with_sigstop", wait_for(child), stopped(SIGSTOP));

	u32 word = 0;
	const u32 address = u32(reinterpret_cast<uintptr_t>(&marker));
	check("peekdata_reads_the_child_memory",
	      sys_ptrace(PTRACE_PEEKDATA, child, address, &word) == 0 && word == 0x1234);
	check_eq("pokedata_writes_the_child_memory", sys_ptrace(PTRACE_POKEDATA, child, address, 0x42), 0);
	check("peekdata_sees_the_poked_word",
	      sys_ptrace(PTRACE_PEEKDATA, child, address, &word) == 0 && word == 0x42);
	check_eq("our_own_copy_is_untouched", long(marker), 0x1234);

	s64 regs[38] = {}, again[38] = {};
	check_eq("getregs_of_the_stopped_child", sys_ptrace(PTRACE_GETREGS, child, 0, regs), 0);
	check("the_child_stopped_in_user_text", regs[34] >= 0x400000 && regs[34] < 0x80000000ll);
	u32 pc = 0;
	check("peekusr_pc_agrees_with_getregs",
	      sys_ptrace(PTRACE_PEEKUSR, child, 64, &pc) == 0 && s64(s32(pc)) == regs[34]);
	const s64 status = regs[36];
	regs[36] = 0;	// Status is not the tracer's to change
	check_eq("setregs_of_the_stopped_child", sys_ptrace(PTRACE_SETREGS, child, 0, regs), 0);
	check("setregs_keeps_status",
	      sys_ptrace(PTRACE_GETREGS, child, 0, again) == 0 && again[36] == status && again[34] == regs[34]);

	siginfo info = {};
	check("getsiginfo_names_the_stop_signal",
	      sys_ptrace(PTRACE_GETSIGINFO, child, 0, &info) == 0 && info.signo == SIGSTOP);
	u32 blocked[4] = {};
	check_eq("getsigmask_needs_the_set_size", sys_ptrace(PTRACE_GETSIGMASK, child, 8, blocked), -EINVAL);
	check("getsigmask_shows_the_blocked_signals",
	      sys_ptrace(PTRACE_GETSIGMASK, child, 16, blocked) == 0 && (blocked[0] >> (SIGUSR1 - 1) & 1));
	struct {
		u64 off;
		u32 flags;
		s32 nr;
	} peek = {0, 1, 4};
	siginfo queued[4] = {};
	check("peeksiginfo_reads_the_process_queue",
	      sys_ptrace(PTRACE_PEEKSIGINFO, child, &peek, queued) == 1 && queued[0].signo == SIGUSR1);
	peek = {0, 0, 4};
	check("peeksiginfo_reads_the_thread_queue",
	      sys_ptrace(PTRACE_PEEKSIGINFO, child, &peek, queued) == 1 && queued[0].signo == SIGUSR2);
	peek = {1, 0, 4};
	check_eq("peeksiginfo_past_the_end", sys_ptrace(PTRACE_PEEKSIGINFO, child, &peek, queued), 0);
	check_eq("setoptions_with_an_unknown_option", sys_ptrace(PTRACE_SETOPTIONS, child, 0, 0x100), -EINVAL);
	check_eq("peekdata_of_an_unmapped_address", sys_ptrace(PTRACE_PEEKDATA, child, 0x10000000, &word), -EIO);
	check_eq("peekdata_into_an_unmapped_result",
		 sys_ptrace(PTRACE_PEEKDATA, child, address, reinterpret_cast<void *>(0x10000000)), -EFAULT);
	check_eq("cont_with_a_signal_above_128", sys_ptrace(PTRACE_CONT, child, 0, 129), -EIO);
	check_eq("an_unknown_request", sys_ptrace(0x9999, child, 0, 0), -EIO);
	check_eq("attach_to_a_traced_process", sys_ptrace(PTRACE_ATTACH, child, 0, 0), -EPERM);

	// System-call stops, reported with SIGTRAP | 0x80: getpid's entry, its exit (where the
	// result is rewritten), then exit's entry.
	check_eq("setoptions_tracesysgood", sys_ptrace(PTRACE_SETOPTIONS, child, 0, PTRACE_O_TRACESYSGOOD), 0);
	check_eq("syscall_resumes_the_child", sys_ptrace(PTRACE_SYSCALL, child, 0, 0), 0);
	check_eq("the_child_stops_at_its_next_call", wait_for(child), stopped(SIGTRAP | 0x80));
	u32 number = 0;
	check("the_stopped_call_is_getpid",
	      sys_ptrace(PTRACE_PEEKUSR, child, 2, &number) == 0 && number == __NR_getpid);
	check_eq("syscall_runs_it_to_its_exit", sys_ptrace(PTRACE_SYSCALL, child, 0, 0), 0);
	check_eq("the_child_stops_at_the_call_exit", wait_for(child), stopped(SIGTRAP | 0x80));
	check("the_result_register_holds_its_pid",
	      sys_ptrace(PTRACE_PEEKUSR, child, 2, &number) == 0 && long(number) == child);
	check_eq("pokeusr_rewrites_the_result", sys_ptrace(PTRACE_POKEUSR, child, 2, 1234), 0);
	check_eq("syscall_goes_on_to_the_next_call", sys_ptrace(PTRACE_SYSCALL, child, 0, 0), 0);
	check_eq("the_child_stops_at_exit", wait_for(child), stopped(SIGTRAP | 0x80));
	check("the_stopped_call_is_exit",
	      sys_ptrace(PTRACE_PEEKUSR, child, 2, &number) == 0 && number == __NR_exit);
	check_eq("cont_resumes_the_child", sys_ptrace(PTRACE_CONT, child, 0, 0), 0);
	check_eq("the_child_exits_with_the_poked_value", wait_for(child), 0x42 << 8);
	check_eq("peekdata_of_a_reaped_child", sys_ptrace(PTRACE_PEEKDATA, child, address, &word), -ESRCH);
}

void
attach_and_detach()
{
	const long child = fork_child();
	if (child == 0)
		idle_forever();
	u32 word = 0;
	const u32 address = u32(reinterpret_cast<uintptr_t>(&marker));
	check_eq("peekdata_of_an_untraced_child", sys_ptrace(PTRACE_PEEKDATA, child, address, &word), -ESRCH);
	check_eq("seize_with_a_bad_option", sys_ptrace(PTRACE_SEIZE, child, 0, 0x100), -EIO);
	check_eq("attach_to_a_running_child", sys_ptrace(PTRACE_ATTACH, child, 0, 0), 0);
	check_eq("the_attached_child_stops", wait_for(child), stopped(SIGSTOP));
	check_eq("cont_resumes_the_attached_child", sys_ptrace(PTRACE_CONT, child, 0, 0), 0);
	check_eq("cont_of_a_running_tracee", sys_ptrace(PTRACE_CONT, child, 0, 0), -ESRCH);
	check_eq("kill_of_a_running_tracee", sys_ptrace(PTRACE_KILL, child, 0, 0), 0);
	check_eq("the_killed_tracee_dies", wait_for(child), SIGKILL);

	const long other = fork_child();
	if (other == 0)
		idle_forever();
	check_eq("attach_again", sys_ptrace(PTRACE_ATTACH, other, 0, 0), 0);
	check_eq("the_second_child_stops", wait_for(other), stopped(SIGSTOP));
	check_eq("detach_lets_it_go", sys_ptrace(PTRACE_DETACH, other, 0, 0), 0);
	check_eq("peekdata_after_detach", sys_ptrace(PTRACE_PEEKDATA, other, address, &word), -ESRCH);
	(void)sys_kill(other, SIGKILL);
	check_eq("the_detached_child_is_ours_to_reap", wait_for(other), SIGKILL);
}

constexpr int
event_stopped(int signal, int event)
{
	return (event << 16) | stopped(signal);
}

u32
user_register(long child, u32 index)
{
	u32 value = 0xdeadbeef;
	(void)sys_ptrace(PTRACE_PEEKUSR, child, index, &value);
	return value;
}

// strace's start: the child stops itself, the tracer seizes it stopped and follows it with
// system-call stops. A call outside the table gets its entry stop as any other, so that
// the tracer's entry and exit stops stay paired.
void
seize_a_stopped_child()
{
	constexpr u32 unknown_call = 4999;
	const long child = fork_child();
	if (child == 0) {
		(void)sys_kill(sys_getpid(), SIGSTOP);
		usr::raw_call call = {};
		call.number = unknown_call;
		sys_call_raw(&call);
		(void)sys_exit(call.v0 == u32(ENOSYS) && call.a3 == 1 ? 5 : 6);
	}
	int status = -1;
	check("the_child_stops_itself",
	      sys_wait4(child, &status, WUNTRACED, 0) == child && status == stopped(SIGSTOP));
	const u32 options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT;
	check_eq("seize_of_a_stopped_child_returns", sys_ptrace(PTRACE_SEIZE, child, 0, options), 0);
	check_eq("the_seized_child_reports_its_group_stop", wait_for(child),
		 event_stopped(SIGSTOP, PTRACE_EVENT_STOP));
	check_eq("syscall_resumes_the_seized_child", sys_ptrace(PTRACE_SYSCALL, child, 0, 0), 0);
	check_eq("an_unknown_call_stops_at_its_entry", wait_for(child), stopped(SIGTRAP | 0x80));
	check_eq("the_entry_stop_shows_the_unknown_number", user_register(child, 2), unknown_call);
	check_eq("syscall_runs_the_unknown_call", sys_ptrace(PTRACE_SYSCALL, child, 0, 0), 0);
	check_eq("the_unknown_call_stops_at_its_exit", wait_for(child), stopped(SIGTRAP | 0x80));
	check("the_exit_stop_shows_enosys",
	      user_register(child, 2) == u32(ENOSYS) && user_register(child, 7) == 1);
	check_eq("syscall_to_the_exit_call", sys_ptrace(PTRACE_SYSCALL, child, 0, 0), 0);
	check_eq("the_exit_call_stops_at_its_entry", wait_for(child), stopped(SIGTRAP | 0x80));
	check_eq("the_entry_stop_shows_exit", user_register(child, 2), u32(__NR_exit));
	check_eq("cont_to_the_exit_event", sys_ptrace(PTRACE_CONT, child, 0, 0), 0);
	check_eq("the_exit_event_stops_the_child", wait_for(child),
		 event_stopped(SIGTRAP, PTRACE_EVENT_EXIT));
	u32 message = 0;
	check("the_exit_event_carries_the_status",
	      sys_ptrace(PTRACE_GETEVENTMSG, child, 0, &message) == 0 && message == 5 << 8);
	check_eq("cont_lets_the_child_exit", sys_ptrace(PTRACE_CONT, child, 0, 0), 0);
	check_eq("the_seized_child_exits", wait_for(child), 5 << 8);
}

void
access_rules()
{
	check_eq("attach_to_oneself", sys_ptrace(PTRACE_ATTACH, sys_getpid(), 0, 0), -EPERM);
	check_eq("attach_to_an_unknown_process", sys_ptrace(PTRACE_ATTACH, 77777, 0, 0), -ESRCH);
	// Process 2, the kernel-thread daemon, is a kernel thread however the program was started.
	check_eq("attach_to_process_2_a_kernel_thread", sys_ptrace(PTRACE_ATTACH, 2, 0, 0), -EPERM);

	const long target = fork_child();
	if (target == 0) {
		(void)sys_setresuid(2000, 2000, 2000);
		idle_forever();
	}
	const long prober = fork_child();
	if (prober == 0) {
		(void)sys_setresuid(1000, 1000, 1000);
		(void)sys_exit(sys_ptrace(PTRACE_ATTACH, target, 0, 0) == -EPERM ? 0 : 1);
	}
	check_eq("attach_to_another_user_without_cap_sys_ptrace", wait_for(prober), 0);
	(void)sys_kill(target, SIGKILL);
	check_eq("the_other_user_process_is_reaped", wait_for(target), SIGKILL);
}

// When a tracer exits, its tracees go back to their parents: killed first when it asked for
// that, and reported to the parent when they are zombies already.
void
tracer_exit()
{
	const long target = fork_child();
	if (target == 0)
		idle_forever();
	const long tracer = fork_child();
	if (tracer == 0)
		(void)sys_exit(sys_ptrace(PTRACE_SEIZE, target, 0, PTRACE_O_EXITKILL) == 0 ? 0 : 1);
	check_eq("a_tracer_seizes_with_exitkill_and_exits", wait_for(tracer), 0);
	check_eq("the_exitkill_tracee_dies_with_its_tracer", wait_for(target), SIGKILL);

	const long quitter = fork_child();
	if (quitter == 0) {
		const struct {
			long sec, nsec;
		} nap = {0, 50000000};
		(void)sys_nanosleep(&nap, 0);
		(void)sys_exit(7);
	}
	const long watcher = fork_child();
	if (watcher == 0) {
		long bad = sys_ptrace(PTRACE_ATTACH, quitter, 0, 0) != 0;
		bad |= wait_for(quitter) != stopped(SIGSTOP);
		bad |= sys_ptrace(PTRACE_CONT, quitter, 0, 0) != 0;
		u8 info[128];
		// The tracer sees the exit but leaves the zombie to the parent.
		bad |= sys_waitid(P_PID, quitter, info, WEXITED | WNOWAIT, 0) != 0;
		(void)sys_exit(bad);
	}
	check_eq("the_tracer_saw_the_tracee_exit", wait_for(watcher), 0);
	check_eq("the_zombie_goes_back_to_its_parent", wait_for(quitter), 7 << 8);
}

// A watch point set by the debugger: the child's store to the watched word stops it with
// SIGTRAP, and the registers it reads back name the store; cleared, the child runs to its
// exit.
void
watch_point_on_a_store()
{
	struct {
		u32 style, pad;
		u32 watchlo[8];
		u16 watchhi[8];
		u16 watch_masks[8];
		u32 num_valid;
		u32 rest[9];
	} regs = {};
	static_assert(sizeof(regs) == 112);
	const long child = fork_child();
	if (child == 0) {
		(void)sys_ptrace(PTRACE_TRACEME, 0, 0, 0);
		(void)sys_kill(sys_getpid(), SIGSTOP);
		marker = 0x77;
		(void)sys_exit(long(marker & 0xff));
	}
	check_eq("watch_child_stops_with_sigstop", wait_for(child), stopped(SIGSTOP));
	check_eq("get_watch_regs", sys_ptrace(PTRACE_GET_WATCH_REGS, child, 0, &regs), 0);
	check("a_watch_pair_is_there", regs.num_valid >= 1);
	const u32 address = u32(reinterpret_cast<uintptr_t>(&marker));
	regs.watchlo[0] = (address & ~7u) | 1;	// stores only
	regs.watchhi[0] = 0;
	check_eq("set_watch_regs_on_the_word", sys_ptrace(PTRACE_SET_WATCH_REGS, child, 0, &regs), 0);
	check_eq("the_child_goes_on", sys_ptrace(PTRACE_CONT, child, 0, 0), 0);
	check_eq("its_store_stops_it_with_sigtrap", wait_for(child), stopped(SIGTRAP));
	check_eq("get_watch_regs_after_the_hit", sys_ptrace(PTRACE_GET_WATCH_REGS, child, 0, &regs), 0);
	check("the_hit_bits_name_the_store", (regs.watchhi[0] & 7) == 1);
	regs.watchlo[0] = 0;
	regs.watchhi[0] = 0;
	check_eq("watch_cleared", sys_ptrace(PTRACE_SET_WATCH_REGS, child, 0, &regs), 0);
	check_eq("the_child_resumes", sys_ptrace(PTRACE_CONT, child, 0, 0), 0);
	check_eq("and_exits_after_its_store", wait_for(child), 0x77 << 8);
}

} // namespace

int
main()
{
	traced_child();
	attach_and_detach();
	seize_a_stopped_child();
	access_rules();
	tracer_exit();
	watch_point_on_a_store();
	return check_summary();
}
