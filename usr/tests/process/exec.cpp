// execve as a program sees it, on a fixture tree of its own under /tmp-exec: a child that
// executes the probe program (beside this one in /tests) sees the arguments and environment
// it was given, a "#!" script runs its interpreter with the script's path, and the calls
// that cannot run a program fail with their errors and leave the caller running, and a
// tracer sees the exec. One line per case and the closing count; the exit status is the
// number of failed cases.
#include <uapi/errno.h>
#include <kernel/types.h>
#include <uapi/fs/fcntl.h>
#include <uapi/ptrace.h>
#include <uapi/sched.h>
#include <uapi/signal.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *probe = "/tests/exec_probe";
constexpr u32 big_length = 131072;

char big[big_length + 1];

bool
file_put(const char *name, const char *text, long mode)
{
	const long fd = sys_open(name, O_WRONLY | O_CREAT | O_TRUNC, mode);
	if (fd < 0)
		return false;
	long len = 0;
	while (text[len])
		len++;
	const bool ok = sys_write(fd, text, len) == len;
	sys_close(fd);
	return ok;
}

// Runs path in a child: its wait status, or -1 when it could not be started.
long
run(const char *path, const char *const *argv, const char *const *envp)
{
	const long child = fork_child();
	if (child == 0)
		sys_exit_group(100 + (-sys_execve(path, argv, envp) & 0x7f));
	if (child < 0)
		return -1;
	int status = 0;
	return sys_wait4(child, &status, 0, 0) == child ? status : -1;
}

// The probe's report, or an empty string.
const char *
report()
{
	static char text[1024];
	text[0] = 0;
	const long fd = sys_open("/tmp-exec/out", O_RDONLY, 0);
	if (fd < 0)
		return text;
	const long got = sys_read(fd, text, sizeof text - 1);
	sys_close(fd);
	text[got > 0 ? got : 0] = 0;
	return text;
}

// A traced child that executes the probe: the stop its tracer sees at the exec (the exec
// event with the option, a plain SIGTRAP without), the event's message, and the exit.
struct traced_exec {
	long exec_stop;
	bool message_is_child;
	long exit_status;
};

traced_exec
trace_exec(bool with_option, const char *const *argv, const char *const *envp)
{
	traced_exec t = {-1, false, -1};
	const long child = fork_child();
	if (child == 0) {
		sys_ptrace(PTRACE_TRACEME, 0, 0, 0);
		sys_kill(sys_getpid(), SIGSTOP);
		sys_execve(probe, argv, envp);
		sys_exit_group(120);
	}
	int status = 0;
	if (child < 0 || sys_wait4(child, &status, 0, 0) != child)
		return t;
	if (with_option)
		sys_ptrace(PTRACE_SETOPTIONS, child, 0, PTRACE_O_TRACEEXEC);
	sys_ptrace(PTRACE_CONT, child, 0, 0);
	if (sys_wait4(child, &status, 0, 0) != child)
		return t;
	t.exec_stop = status;
	u32 message = 0;
	if (with_option && sys_ptrace(PTRACE_GETEVENTMSG, child, 0, &message) == 0)
		t.message_is_child = long(message) == child;
	sys_ptrace(PTRACE_CONT, child, 0, 0);
	if (sys_wait4(child, &status, 0, 0) == child)
		t.exit_status = status;
	return t;
}

void
on_usr1(int)
{
}

// A vfork-style child sharing the caller's signal actions executes the probe: exec gives it
// actions of its own, so the reset of its handlers leaves the caller's in place.
void
shared_actions_check(const char *const *argv, const char *const *envp)
{
	user_sigaction act = {};
	act.handler = u32(reinterpret_cast<uintptr_t>(&on_usr1));
	check_eq("a_handler_is_installed", sys_rt_sigaction(SIGUSR1, &act, 0, SIGSET_BYTES), 0);
	print_flush();
	const long child = sys_clone(CLONE_VM | CLONE_SIGHAND | CLONE_VFORK | SIGCHLD, 0, 0, 0, 0);
	if (child == 0)
		sys_exit_group(100 + (-sys_execve(probe, argv, envp) & 0x7f));
	int status = -1;
	check("a_child_sharing_the_actions_executes",
	      child > 0 && sys_wait4(child, &status, 0, 0) == child && status == 0);
	user_sigaction now = {};
	(void)sys_rt_sigaction(SIGUSR1, 0, &now, SIGSET_BYTES);
	check("the_callers_handler_survives_the_childs_exec", now.handler == act.handler);
	act.handler = 0;
	(void)sys_rt_sigaction(SIGUSR1, &act, 0, SIGSET_BYTES);
}

} // namespace

extern "C" int
main()
{
	sys_umask(0);
	sys_mkdir("/tmp-exec", 0755);
	const char *const envp[] = {"PROBE_OUT=/tmp-exec/out", "HOME=/", nullptr};

	const char *const argv[] = {"probe", "one", "two words", nullptr};
	check_eq("a_child_executes_the_probe", run(probe, argv, envp), 0);
	check("the_probe_sees_argv_and_envp",
	      text_find(report(), "argc=3\nargv=probe\nargv=one\nargv=two words\n"
				  "envp=PROBE_OUT=/tmp-exec/out\nenvp=HOME=/\n") != nullptr);

	check("a_script_is_written",
	      file_put("/tmp-exec/script", "#!/tests/exec_probe  an argument\n", 0755));
	const char *const script_argv[] = {"script", "x", nullptr};
	check_eq("a_script_runs_its_interpreter", run("/tmp-exec/script", script_argv, envp), 0);
	check("the_interpreter_sees_the_script_path",
	      text_find(report(), "argc=4\nargv=/tests/exec_probe\nargv=an argument\n"
				  "argv=/tmp-exec/script\nargv=x\n") != nullptr);

	check("a_text_file_is_written", file_put("/tmp-exec/text", "plain text\n", 0755));
	check("a_file_without_execute_is_written", file_put("/tmp-exec/data", "data\n", 0644));
	for (u32 i = 0; i < big_length; i++)
		big[i] = 'b';
	const char *const too_long[] = {"x", big, nullptr};
	const auto bad_vector = reinterpret_cast<const char *const *>(0x10);
	const char *const bad_string[] = {"x", reinterpret_cast<const char *>(0x10), nullptr};
	struct refusal {
		const char *name;
		const char *path;
		const char *const *argv;
		long error;
	};
	const refusal refusals[] = {
		{"a_missing_file_is_enoent", "/tmp-exec/missing", argv, -ENOENT},
		{"a_directory_is_eacces", "/tmp-exec", argv, -EACCES},
		{"a_file_without_execute_is_eacces", "/tmp-exec/data", argv, -EACCES},
		{"a_text_file_is_enoexec", "/tmp-exec/text", argv, -ENOEXEC},
		{"an_argument_over_128k_is_e2big", probe, too_long, -E2BIG},
		{"an_unreadable_vector_is_efault", probe, bad_vector, -EFAULT},
		{"an_unreadable_string_is_efault", probe, bad_string, -EFAULT},
	};
	for (const refusal &r : refusals)
		check_eq(r.name, sys_execve(r.path, r.argv, envp), r.error);

	const traced_exec with_event = trace_exec(true, argv, envp);
	check_eq("a_tracer_asking_for_it_sees_the_exec_event", with_event.exec_stop,
		 ((SIGTRAP | PTRACE_EVENT_EXEC << 8) << 8) | 0x7f);
	check("the_event_message_is_the_process_number", with_event.message_is_child);
	check_eq("the_traced_program_then_runs_to_its_exit", with_event.exit_status, 0);
	const traced_exec plain = trace_exec(false, argv, envp);
	check_eq("an_old_style_tracee_stops_with_sigtrap_after_exec", plain.exec_stop,
		 (SIGTRAP << 8) | 0x7f);
	check_eq("and_then_runs_to_its_exit", plain.exit_status, 0);
	shared_actions_check(argv, envp);
	return check_summary();
}
