// The out-of-memory killer as programs meet it: a program that takes memory until it dies
// gets the report and SIGKILL while this program (standing for the shell) and a task with
// "oom_score_adj" -1000 live on; with "oom_kill_allocating_task" the allocating task goes
// instead of the top scorer, and a child holding more memory than its allocating parent is
// sacrificed for it, the message naming the parent; SysRq "f" kills the top scorer. After
// every row a new program still starts and exits cleanly. The memory takers are oom_hog
// processes; what the kernel said is read back from its log.
#include <uapi/errno.h>
#include <uapi/signal.h>
#include <uapi/wait.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr char proc_root[] = "/proc-oom_killer";
constexpr char hog_path[] = "/tests/helpers/oom_hog";

const char *
proc_path(const char *name)
{
	static char path[96];
	char *at = text_append(path, proc_root);
	at = text_append(at, "/");
	(void)text_append(at, name);
	return path;
}

const char *
pid_file(long pid, const char *name)
{
	static char relative[48];
	char *at = text_append_number(relative, pid);
	at = text_append(at, "/");
	(void)text_append(at, name);
	return proc_path(relative);
}

// The newest part of the kernel log, NUL-terminated.
char kernel_log[16384];

const char *
log_read()
{
	const long n = sys_syslog(3, kernel_log, sizeof kernel_log - 1);
	kernel_log[n > 0 ? n : 0] = '\0';
	return kernel_log;
}

void
log_clear()
{
	(void)sys_syslog(5, 0, 0);
}

// "<prefix><pid> (<name>)<suffix>" as the kill messages write a task.
const char *
task_text(const char *prefix, long pid, const char *name, const char *suffix)
{
	static char text[160];
	char *at = text_append(text, prefix);
	at = text_append_number(at, pid);
	at = text_append(at, " (");
	at = text_append(at, name);
	at = text_append(at, ")");
	(void)text_append(at, suffix);
	return text;
}

void
check_logged(const char *name, const char *needle)
{
	check(name, text_find(log_read(), needle) != nullptr, needle);
}

void
vm_switch(const char *name, const char *value)
{
	char path[64];
	char *at = text_append(path, "sys/vm/");
	(void)text_append(at, name);
	(void)write_file(proc_path(path), value);
}

// A /proc/meminfo field in KiB (0 when absent).
long
meminfo_kib(const char *field)
{
	static char text[2048];
	(void)read_file(proc_path("meminfo"), text, sizeof text);
	const char *at = text_find(text, field);
	if (!at)
		return 0;
	at += text_length(field);
	while (*at == ' ')
		at++;
	return text_decimal(at);
}

long
free_mib()
{
	return meminfo_kib("MemFree:") / 1024;
}

struct hog {
	long pid;
	int ready;	// read end of the pipe the hog speaks on once it holds (-1: none)
	long message;	// what it said there: a byte, or the pid of its holding child
};

// Starts oom_hog in mode with the given MiB and oom_score_adj; a holding hog is waited for
// until it holds its memory.
hog
hog_start(const char *mode, long mib, const char *adj)
{
	int fds[2] = {-1, -1};
	const bool holds = !text_equal(mode, "grow");
	if (holds && sys_pipe2(fds, 0) != 0)
		return {-1, -1, 0};
	const long pid = fork_child();
	if (pid == 0) {
		if (write_file(proc_path("self/oom_score_adj"), adj) < 0)
			sys_exit_group(120);
		if (holds)
			(void)sys_dup2(fds[1], 3);
		char number[16];
		(void)text_append_number(number, mib);
		const char *argv[] = {"oom_hog", mode, number, nullptr};
		const char *envp[] = {nullptr};
		(void)sys_execve(hog_path, argv, envp);
		sys_exit_group(121);
	}
	if (holds) {
		(void)sys_close(fds[1]);
		long message = 0;
		if (pid < 0 || sys_read(fds[0], &message, sizeof message) < 1) {
			(void)sys_close(fds[0]);
			return {pid, -1, 0};
		}
		return {pid, fds[0], message};
	}
	return {pid, -1, 0};
}

// The wait status of child (the signal number for a kill, the exit code shifted by 8 for an
// exit), -1 when it could not be waited for, and -2 when it was still running after 5 s of the board's time (it is killed then, so that
// a killer that failed does not leave the board without memory for the programs after).
int
end_status(long child)
{
	constexpr int polls = 100;
	for (int i = 0; i < polls; i++) {
		int status = 0;
		const long got = sys_wait4(child, &status, WNOHANG, 0);
		if (got == child)
			return status;
		if (got != 0)
			return -1;
		sleep_ms(50);
	}
	(void)sys_kill(child, SIGKILL);
	(void)sys_wait4(child, 0, 0, 0);
	return -2;
}

bool
still_alive(long child)
{
	int status = 0;
	return sys_wait4(child, &status, WNOHANG, 0) == 0;
}

void
hog_stop(hog &h)
{
	if (h.pid > 0) {
		(void)sys_kill(h.pid, SIGKILL);
		(void)end_status(h.pid);
	}
	if (h.ready >= 0)
		(void)sys_close(h.ready);
	h = {-1, -1, 0};
}

// The board can still start a program: fork, exec and a clean exit.
void
a_program_still_runs(const char *row)
{
	char name[80];
	(void)text_append(text_append(name, row), "_then_a_program_runs");
	const long pid = fork_child();
	if (pid == 0) {
		const char *argv[] = {"exec_probe", nullptr};
		const char *envp[] = {"PROBE_QUIET=1", nullptr};
		(void)sys_execve("/tests/exec_probe", argv, envp);
		sys_exit_group(122);
	}
	check_eq(name, wait_status(pid), 0);
}

// The switches as the Part sets them up: panic_on_oom takes 0 to 2 only.
void
the_switches_start_at_their_defaults()
{
	check_file_text("panic_on_oom_is_0", proc_path("sys/vm/panic_on_oom"), "0\n");
	check_file_text("oom_kill_allocating_task_is_0",
			proc_path("sys/vm/oom_kill_allocating_task"), "0\n");
	check_file_text("oom_dump_tasks_is_1", proc_path("sys/vm/oom_dump_tasks"), "1\n");
	check_eq("panic_on_oom_refuses_3", write_file(proc_path("sys/vm/panic_on_oom"), "3"),
		 -EINVAL);
	check_file_text("panic_on_oom_stays_0", proc_path("sys/vm/panic_on_oom"), "0\n");
}

void
a_hog_dies_and_the_others_live()
{
	log_clear();
	hog guard = hog_start("hold", 2, "-1000");
	check("guard_holds_its_memory", guard.ready >= 0);
	char score[16];
	(void)read_file(pid_file(guard.pid, "oom_score"), score, sizeof score);
	check("never_killed_task_scores_0", text_equal(score, "0\n"), score);
	hog h = hog_start("grow", 0, "0");
	check_eq("hog_is_killed_by_sigkill", end_status(h.pid), SIGKILL);
	check("the_guard_lives", still_alive(guard.pid));
	check_logged("report_header", "oom_hog invoked oom-killer: gfp_mask=0x");
	check_logged("memory_information", "Mem-Info:");
	check_logged("memory_pages", " pages RAM\n");
	check_logged("task_table", "[ pid ]   uid  tgid total_vm      rss nr_ptes swapents "
				   "oom_score_adj name\n");
	check_logged("guard_in_the_task_table", "         -1000 oom_hog\n");
	check_logged("kill_line", task_text("Out of memory: Kill process ", h.pid, "oom_hog",
					    " score "));
	check_logged("killed_line",
		     task_text("Killed process ", h.pid, "oom_hog", " total-vm:"));
	check("guard_was_not_killed",
	      !text_find(log_read(), task_text("Killed process ", guard.pid, "oom_hog", "")));
	hog_stop(guard);
	a_program_still_runs("hog");
}

void
the_allocating_task_goes_first()
{
	log_clear();
	hog top = hog_start("hold", 1, "1000");
	check("top_scorer_holds_its_memory", top.ready >= 0);
	char score[16];
	(void)read_file(pid_file(top.pid, "oom_score"), score, sizeof score);
	// The adjustment adds whole thousandths of RAM and swap in pages, so it alone brings
	// a task to 1000 * (total / 1000) * 1000 / total, short of 1000 by the rounding.
	const long total = (meminfo_kib("MemTotal:") + meminfo_kib("SwapTotal:")) / 4;
	const long least = total / 1000 * 1000000 / total;
	check("largest_adjustment_scores_its_thousandths",
	      text_decimal(score) >= least && text_decimal(score) <= 1000, score);
	vm_switch("oom_kill_allocating_task", "1");
	hog allocator = hog_start("grow", 0, "0");
	check_eq("allocator_is_killed", end_status(allocator.pid), SIGKILL);
	vm_switch("oom_kill_allocating_task", "0");
	check("top_scorer_lives", still_alive(top.pid));
	check_logged("allocating_task_kill_line",
		     task_text("Out of memory (oom_kill_allocating_task): Kill process ",
			       allocator.pid, "oom_hog", " score 0 or sacrifice child\n"));
	check_logged("allocating_task_killed_line",
		     task_text("Killed process ", allocator.pid, "oom_hog", " total-vm:"));
	hog_stop(top);
	a_program_still_runs("allocating_task");
}

// The allocating task's child holds more memory than its parent will have when memory
// runs out: the child is sacrificed, the message names the parent, and the parent goes on
// to take what it wanted.
void
a_larger_child_is_sacrificed()
{
	const long share = free_mib() * 3 / 5;
	check("free_memory_known", share > 2);
	log_clear();
	vm_switch("oom_kill_allocating_task", "1");
	hog parent = hog_start("sacrifice", share, "0");
	const long child = parent.message;
	check("child_holds_its_memory", child > 0);
	check_eq("parent_completes_after_its_child_was_killed", end_status(parent.pid), 0);
	vm_switch("oom_kill_allocating_task", "0");
	check_logged("message_names_the_parent",
		     task_text("Out of memory (oom_kill_allocating_task): Kill process ",
			       parent.pid, "oom_hog", " score 0 or sacrifice child\n"));
	check_logged("the_child_is_killed",
		     task_text("Killed process ", child, "oom_hog", " total-vm:"));
	check("the_parent_is_not_killed",
	      !text_find(log_read(), task_text("Killed process ", parent.pid, "oom_hog", "")));
	if (parent.ready >= 0)
		(void)sys_close(parent.ready);
	a_program_still_runs("sacrifice");
}

void
sysrq_f_kills_the_top_scorer()
{
	log_clear();
	hog top = hog_start("hold", 2, "0");
	check("top_scorer_holds_its_memory", top.ready >= 0);
	check_eq("sysrq_f_is_accepted", write_file(proc_path("sysrq-trigger"), "f"), 1);
	check_eq("top_scorer_is_killed", end_status(top.pid), SIGKILL);
	check_logged("sysrq_f_message", "Manual OOM execution\n");
	check_logged("sysrq_f_kill_line", task_text("Out of memory: Kill process ", top.pid,
						    "oom_hog", " score "));
	if (top.ready >= 0)
		(void)sys_close(top.ready);
	a_program_still_runs("sysrq_f");
}

} // namespace

int
main()
{
	(void)sys_mkdir(proc_root, 0755);
	const long mounted = sys_mount("proc", proc_root, "proc", 0, nullptr);
	check_eq("mount_proc", mounted, 0);
	if (mounted == 0) {
		// Mappings are granted whatever the commit, so that the takers meet the killer
		// at their faults rather than a refused mapping.
		the_switches_start_at_their_defaults();
		vm_switch("overcommit_memory", "1");
		a_hog_dies_and_the_others_live();
		the_allocating_task_goes_first();
		a_larger_child_is_sacrificed();
		sysrq_f_kills_the_top_scorer();
		vm_switch("overcommit_memory", "0");
		(void)sys_umount(proc_root);
	}
	(void)sys_rmdir(proc_root);
	return check_summary();
}
