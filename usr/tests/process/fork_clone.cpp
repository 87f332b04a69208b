// Task creation as a program sees it: a forked child gets its own copy-on-write memory and
// its own numbers, clone refuses flag combinations that cannot work, the tid addresses are
// written where asked (and a bad parent address does not fail the call), set_tid_address
// reports the caller, and unshare checks its flags. One line per case and the closing
// count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/resource.h>
#include <uapi/sched.h>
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

[[noreturn]] void
child_exit(int code)
{
	(void)sys_exit(code);
	for (;;)
		;
}

// The child's exit status (the low byte of its exit code), or -1 when the wait failed.
int
reap(long child)
{
	int status = -1;
	if (sys_wait4(child, &status, __WALL, 0) != child)
		return -1;
	return (status >> 8) & 0xff;
}

volatile int data_word = 1;

void
fork_copies_memory_on_write()
{
	volatile int stack_word = 10;
	int *heap_word = reinterpret_cast<int *>(sys_brk(0));
	const bool heap_ok = sys_brk(reinterpret_cast<long>(heap_word) + 4096) > 0;
	if (heap_ok)
		*heap_word = 100;
	const long parent = sys_getpid();
	const long child = fork_child();
	if (child == 0) {
		// The child starts with the parent's values, then writes its own.
		int code = 0;
		if (data_word != 1 || stack_word != 10 || (heap_ok && *heap_word != 100))
			code |= 1;
		data_word = 2;
		stack_word = 20;
		if (heap_ok)
			*heap_word = 200;
		if (data_word != 2 || stack_word != 20 || (heap_ok && *heap_word != 200))
			code |= 2;
		if (sys_getppid() != parent || sys_getpid() == parent)
			code |= 4;
		child_exit(code);
	}
	check("fork_returns_the_child_pid", child > 0 && child != parent, "no child");
	check_eq("child_saw_and_wrote_its_own_copy", reap(child), 0);
	check("parent_keeps_its_data_word", data_word == 1, "the child's write leaked");
	check("parent_keeps_its_stack_word", stack_word == 10, "the child's write leaked");
	check("parent_keeps_its_heap_word", !heap_ok || *heap_word == 100,
	      "the child's write leaked");
}

void
clone_refuses_impossible_flags()
{
	struct {
		const char *name;
		u32 flags;
	} const cases[] = {
		{"clone_thread_without_sighand_is_einval", CLONE_THREAD | CLONE_VM},
		{"clone_sighand_without_vm_is_einval", CLONE_SIGHAND | SIGCHLD},
		{"clone_newns_with_fs_is_einval", CLONE_NEWNS | CLONE_FS | SIGCHLD},
		{"clone_newuser_with_fs_is_einval", CLONE_NEWUSER | CLONE_FS | SIGCHLD},
	};
	for (const auto &c : cases)
		check_eq(c.name, sys_clone(c.flags, 0, 0, 0, 0), -EINVAL);
}

void
clone_writes_the_tid_words()
{
	// The parent's word gets the child's pid; a parent address that cannot be written
	// does not fail the call.
	s32 parent_word = 0;
	const long child = sys_clone(CLONE_PARENT_SETTID | SIGCHLD, 0, &parent_word, 0, 0);
	if (child == 0)
		child_exit(0);
	check("parent_settid_stores_the_child_pid", child > 0 && parent_word == child,
	      "wrong word");
	check_eq("parent_settid_child_exits", reap(child), 0);

	print_flush();
	const long child2 = sys_clone(CLONE_PARENT_SETTID | SIGCHLD, 0, 0x10, 0, 0);
	if (child2 == 0)
		child_exit(0);
	check("parent_settid_to_a_bad_address_still_forks", child2 > 0, "refused");
	if (child2 > 0)
		(void)reap(child2);

	// The child's own copy of its word gets its pid before it runs any code of its own.
	static s32 child_word;
	child_word = 0;
	print_flush();
	const long child3 = sys_clone(CLONE_CHILD_SETTID | SIGCHLD, 0, 0, 0, &child_word);
	if (child3 == 0)
		child_exit(child_word == sys_getpid() ? 0 : 1);
	check_eq("child_settid_stores_the_pid_in_the_child", reap(child3), 0);
	check_eq("child_settid_leaves_the_parent_word", child_word, 0);
}

// The process limit binds a user's account but never root's; the child that tests it
// lowers its own limit and drops to an ordinary user, so the parent is untouched.
void
process_limit()
{
	const long child = fork_child();
	if (child == 0) {
		const u32 no_processes[2] = {0, 0};
		if (sys_setrlimit(RLIMIT_NPROC, no_processes) != 0)
			child_exit(10);
		const long by_root = sys_fork();
		if (by_root == 0)
			child_exit(0);
		if (by_root < 0 || reap(by_root) != 0)
			child_exit(11);
		if (sys_setuid(1000) != 0)
			child_exit(12);
		const long by_user = sys_fork();
		if (by_user == 0)
			child_exit(0);
		child_exit(by_user == -EAGAIN ? 0 : 13);
	}
	check_eq("process_limit_spares_root_and_stops_a_user", reap(child), 0);
}

void
tid_address_and_unshare()
{
	static s32 clear_word;
	check_eq("set_tid_address_returns_the_pid", sys_set_tid_address(&clear_word),
		 sys_getpid());
	(void)sys_set_tid_address(0);
	check_eq("unshare_of_an_unshared_table_is_a_no_op", sys_unshare(CLONE_FILES), 0);
	check_eq("unshare_of_an_unknown_flag_is_einval", sys_unshare(CLONE_PTRACE), -EINVAL);
	check_eq("unshare_of_nothing_is_0", sys_unshare(0), 0);
}

} // namespace

int
main()
{
	fork_copies_memory_on_write();
	clone_refuses_impossible_flags();
	clone_writes_the_tid_words();
	tid_address_and_unshare();
	process_limit();
	return check_summary();
}
