// Exit and the wait family as a parent sees them: the status words of exits, stops,
// continues and signal deaths, waitid's reports with and without WNOWAIT, the argument
// errors, orphans adopted by a child subreaper, and children reaped at once when SIGCHLD is
// ignored. One line per case and the closing count; the exit status is the number of
// failed cases.
#include <uapi/errno.h>
#include <uapi/prctl.h>
#include <uapi/signal.h>
#include <uapi/wait.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

void
yield_until_parent_is_not(long parent)
{
	for (int i = 0; i < 10000 && sys_getppid() == parent; i++)
		(void)sys_sched_yield();
}

// What one child does before it ends, and the status its parent must see.
struct ending {
	const char *name;
	int how;	// 0 exit(arg), 1 kill itself with signal arg, 2 fault
	int arg;
	int status;
};

[[noreturn]] void
end_as(const ending &e)
{
	if (e.how == 1)
		(void)sys_kill(sys_getpid(), e.arg);
	if (e.how == 2)
		(void)*reinterpret_cast<volatile int *>(0x10);
	(void)sys_exit(e.arg);
	for (;;)
		;
}

void
status_table()
{
	const ending endings[] = {
		{"exit_0_gives_0", 0, 0, 0},
		{"exit_1_gives_256", 0, 1, 256},
		{"exit_keeps_the_low_byte_only", 0, 0x1ff, 0xff00},
		{"sigterm_death_gives_the_signal_number", 1, SIGTERM, SIGTERM},
		{"sigkill_death_gives_9", 1, SIGKILL, SIGKILL},
		// The last real-time signal's number fills bit 0x80: the death is reported, and
		// the system goes on.
		{"death_by_signal_128_is_reported", 1, 128, 128},
		// No core can be written without files, so the core bit (0x80) stays clear.
		{"segv_fault_death_gives_11", 2, 0, SIGSEGV},
	};
	for (const ending &e : endings) {
		const long child = fork_child();
		if (child == 0)
			end_as(e);
		int status = -1;
		const long got = sys_wait4(child, &status, 0, 0);
		check(e.name, got == child && status == e.status, "wrong pid or status");
		if (got != child || status != e.status)
			print("  pid %ld of %ld, status 0x%x, expected 0x%x\n", got, child, status, e.status);
	}
}

void
stop_and_continue()
{
	// After the continue the child waits to be killed, so that the continue is what the
	// parent finds, not an exit.
	const long child = fork_child();
	if (child == 0) {
		(void)sys_kill(sys_getpid(), SIGSTOP);
		for (;;)
			(void)sys_sched_yield();
	}
	int status = -1;
	check_eq("stop_is_reported_with_wuntraced", sys_wait4(child, &status, WUNTRACED, 0), child);
	check_eq("stop_status_is_signal_then_7f", status, (SIGSTOP << 8) | 0x7f);
	check_eq("a_stop_is_reported_once", sys_wait4(child, &status, WUNTRACED | WNOHANG, 0), 0);
	check_eq("cont_reaches_the_stopped_child", sys_kill(child, SIGCONT), 0);
	status = -1;
	check_eq("continue_is_reported_with_wcontinued", sys_wait4(child, &status, WCONTINUED, 0), child);
	check_eq("continue_status_is_ffff", status, 0xffff);
	check_eq("a_continue_is_reported_once", sys_wait4(child, &status, WCONTINUED | WNOHANG, 0), 0);
	(void)sys_kill(child, SIGKILL);
	status = -1;
	check_eq("the_continued_child_is_killed", sys_wait4(child, &status, 0, 0), child);
	check_eq("its_status_is_the_kill", status, SIGKILL);
}

void
argument_errors()
{
	int status;
	siginfo info;
	const struct {
		const char *name;
		long got, want;
	} cases[] = {
		{"wait4_without_children", sys_wait4(-1, &status, 0, 0), -ECHILD},
		{"wait4_with_an_unknown_option", sys_wait4(-1, &status, 0x10, 0), -EINVAL},
		{"wait4_does_not_take_wnowait", sys_wait4(-1, &status, WNOWAIT, 0), -EINVAL},
		{"waitid_with_options_0", sys_waitid(P_ALL, 0, &info, 0, 0), -EINVAL},
		{"waitid_p_pid_with_id_0", sys_waitid(P_PID, 0, &info, WEXITED, 0), -EINVAL},
		{"waitid_with_an_unknown_kind", sys_waitid(7, 1, &info, WEXITED, 0), -EINVAL},
		{"waitpid_of_a_pid_that_is_not_a_child", sys_waitpid(1, &status, 0), -ECHILD},
		{"wait4_of_the_lowest_group_number", sys_wait4(-2147483647 - 1, &status, 0, 0), -ESRCH},
	};
	for (const auto &c : cases)
		check_eq(c.name, c.got, c.want);
}

void
waitid_reports()
{
	const long child = fork_child();
	if (child == 0)
		(void)sys_exit(7);
	for (int round = 0; round < 2; round++) {
		siginfo info = {};
		const long got = sys_waitid(P_PID, child, &info, WEXITED | WNOWAIT, 0);
		check(round ? "waitid_wnowait_reports_the_exit_again" : "waitid_wnowait_reports_the_exit",
		      got == 0 && info.signo == SIGCHLD && info.code == 1 && info.child.pid == child &&
			      info.child.status == 7 && info.error == 0,
		      "wrong report");
	}
	int status = -1;
	check_eq("the_child_stays_waitable_after_wnowait", sys_wait4(child, &status, 0, 0), child);
	check_eq("and_its_status_is_the_exit", status, 7 << 8);
	siginfo info = {};
	check_eq("then_it_is_gone", sys_waitid(P_PID, child, &info, WEXITED, 0), -ECHILD);

	// WNOHANG with only a live child: 0, and the record's child fields are cleared.
	const long sleeper = fork_child();
	if (sleeper == 0) {
		(void)sys_kill(sys_getpid(), SIGSTOP);
		(void)sys_exit(0);
	}
	siginfo stale;
	stale.signo = 99;
	stale.child.pid = 99;
	check_eq("waitid_wnohang_without_event_is_0",
		 sys_waitid(P_PID, sleeper, &stale, WEXITED | WNOHANG, 0), 0);
	check("and_clears_the_record", stale.signo == 0 && stale.child.pid == 0);
	// A kill reports a death by signal.
	(void)sys_kill(sleeper, SIGKILL);
	siginfo killed = {};
	check_eq("waitid_reports_a_kill", sys_waitid(P_PID, sleeper, &killed, WEXITED, 0), 0);
	check("with_code_killed_and_the_signal", killed.code == 2 && killed.child.status == SIGKILL);
}

// wait4's usage record: the reaped child's usage, also added to the children's totals. A
// record that cannot be written fails the call, but the child is gone all the same.
void
usage_of_reaped_children()
{
	s32 usage[18];
	for (s32 &w : usage)
		w = -1;
	long child = fork_child();
	if (child == 0)
		(void)sys_exit(0);
	int status = -1;
	check_eq("wait4_with_a_usage_record", sys_wait4(child, &status, 0, usage), child);
	check("the_record_holds_the_childs_resident_maximum", usage[4] > 0 && usage[16] >= 0);
	s32 children[18] = {};
	check_eq("getrusage_of_children", sys_getrusage(-1, children), 0);
	check("the_childrens_totals_include_it", children[4] >= usage[4]);

	child = fork_child();
	if (child == 0)
		(void)sys_exit(0);
	check_eq("wait4_to_an_unmapped_usage_record",
		 sys_wait4(child, &status, 0, reinterpret_cast<void *>(0x10000000)), -EFAULT);
	check_eq("still_consumes_the_child", sys_wait4(child, &status, WNOHANG, 0), -ECHILD);
}

// A child whose exit signal is not SIGCHLD (here SIGWINCH, ignored by default) is seen
// only with __WCLONE or __WALL.
void
clone_children()
{
	print_flush();
	const long child = sys_clone(SIGWINCH, 0, 0, 0, 0);
	if (child == 0)
		(void)sys_exit(4);
	int status = -1;
	check_eq("a_clone_child_is_not_seen_by_plain_wait", sys_wait4(child, &status, WNOHANG, 0),
		 -ECHILD);
	check_eq("but_by_wclone", sys_wait4(child, &status, __WCLONE, 0), child);
	check_eq("with_its_status", status, 4 << 8);

	const long other = fork_child();
	if (other == 0)
		(void)sys_exit(5);
	check_eq("wclone_does_not_see_a_sigchld_child", sys_wait4(other, &status, __WCLONE | WNOHANG, 0),
		 -ECHILD);
	check_eq("wall_sees_every_child", sys_wait4(other, &status, __WALL, 0), other);
}

// The child makes a grandchild and exits first. Without a subreaper the grandchild goes to
// process 1 and reports it from there; with this process a child subreaper it comes here.
void
orphans_go_to_process_1()
{
	const long child = fork_child();
	if (child == 0) {
		const long middle = sys_getpid();
		const long grandchild = fork_child();
		if (grandchild == 0) {
			yield_until_parent_is_not(middle);
			check_eq("an_orphan_is_adopted_by_process_1", sys_getppid(), 1);
			print_flush();
			(void)sys_exit(0);
		}
		(void)sys_exit(0);
	}
	int status = -1;
	check_eq("the_middle_child_of_process_1_exits", sys_wait4(child, &status, 0, 0), child);
	check_eq("the_orphan_is_not_ours", sys_wait4(-1, &status, WNOHANG, 0), -ECHILD);
}

void
subreaper_adopts_orphans()
{
	check_eq("prctl_sets_the_subreaper_mark", sys_prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
	int mark = 0;
	(void)sys_prctl(PR_GET_CHILD_SUBREAPER, &mark, 0, 0, 0);
	check_eq("prctl_reads_it_back", mark, 1);
	const long self = sys_getpid();
	const long child = fork_child();
	if (child == 0) {
		const long middle = sys_getpid();
		const long grandchild = fork_child();
		if (grandchild == 0) {
			yield_until_parent_is_not(middle);
			(void)sys_exit(sys_getppid() == self ? 42 : 1);
		}
		(void)sys_exit(0);
	}
	int status = -1;
	check_eq("the_middle_child_exits", sys_wait4(child, &status, 0, 0), child);
	status = -1;
	const long adopted = sys_wait4(-1, &status, 0, 0);
	check("the_orphan_is_our_child_now", adopted > 0 && adopted != child);
	check_eq("and_saw_us_as_its_parent", status, 42 << 8);

	// An orphan that asked for a parent-death signal gets it when its parent exits.
	// The grandchild stops itself once it asked for its signal, and its parent exits only
	// after seeing the stop (a fixed number of yields raced with the scheduler).
	const long second = fork_child();
	if (second == 0) {
		const long grandchild = fork_child();
		if (grandchild == 0) {
			(void)sys_prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
			(void)sys_kill(sys_getpid(), SIGSTOP);
			for (;;)
				(void)sys_sched_yield();
		}
		int stopped = 0;
		(void)sys_wait4(grandchild, &stopped, WUNTRACED, 0);
		(void)sys_kill(grandchild, SIGCONT);
		(void)sys_exit(0);
	}
	(void)sys_wait4(second, &status, 0, 0);
	status = -1;
	check("the_orphan_with_a_death_signal_is_ours_too", sys_wait4(-1, &status, 0, 0) > 0);
	check_eq("and_died_of_that_signal", status, SIGTERM);
	(void)sys_prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// A child forked before this process became a subreaper still hands its orphans here.
void
subreaper_covers_earlier_children()
{
	const long self = sys_getpid();
	// The child waits on a pipe until the parent is a subreaper (a fixed number of yields
	// raced with the scheduler).
	int ready[2] = {-1, -1};
	check_eq("a_pipe_to_say_ready", sys_pipe2(ready, 0), 0);
	const long child = fork_child();
	if (child == 0) {
		(void)sys_close(ready[1]);
		char byte;
		(void)sys_read(ready[0], &byte, 1);
		const long middle = sys_getpid();
		const long grandchild = fork_child();
		if (grandchild == 0) {
			yield_until_parent_is_not(middle);
			(void)sys_exit(sys_getppid() == self ? 42 : 1);
		}
		(void)sys_exit(0);
	}
	(void)sys_close(ready[0]);
	(void)sys_prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
	(void)sys_write(ready[1], "r", 1);
	(void)sys_close(ready[1]);
	int status = -1;
	check_eq("the_earlier_child_exits", sys_wait4(child, &status, 0, 0), child);
	status = -1;
	const long adopted = sys_wait4(-1, &status, 0, 0);
	check("its_orphan_is_adopted_by_the_later_subreaper", adopted > 0 && adopted != child);
	check_eq("and_saw_it_as_its_parent", status, 42 << 8);
	(void)sys_prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// With SIGCHLD ignored no zombie is left: wait sleeps until the child is gone and then
// finds no child at all.
void
ignored_sigchld_reaps_at_once()
{
	user_sigaction ignore = {}, old = {};
	ignore.handler = SIG_IGN;
	check_eq("sigchld_can_be_ignored",
		 sys_rt_sigaction(SIGCHLD, &ignore, &old, SIGSET_BYTES), 0);
	const long child = fork_child();
	if (child == 0)
		(void)sys_exit(9);
	int status = -1;
	check_eq("wait_after_an_ignored_sigchld_finds_no_child", sys_wait4(-1, &status, 0, 0), -ECHILD);
	check_eq("not_even_by_pid", sys_wait4(child, &status, WNOHANG, 0), -ECHILD);
	(void)sys_rt_sigaction(SIGCHLD, &old, 0, SIGSET_BYTES);
}

} // namespace

int
main()
{
	status_table();
	stop_and_continue();
	argument_errors();
	waitid_reports();
	usage_of_reaped_children();
	clone_children();
	orphans_go_to_process_1();
	subreaper_adopts_orphans();
	subreaper_covers_earlier_children();
	ignored_sigchld_reaps_at_once();
	return check_summary();
}
