// The process-attribute calls as a program sees them: the system's names and the 2.6
// release personality, the host and domain names, resource limits through both interfaces,
// priorities (scheduling and I/O), usage and times, prctl's own options and sysinfo. One line per case and the
// closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <kernel/types.h>
#include <uapi/ioprio.h>
#include <uapi/sched.h>
#include <uapi/signal.h>
#include <uapi/personality.h>
#include <uapi/resource.h>
#include <uapi/utsname.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

// Counts the characters before the zero but reads at most max bytes, so a field without a
// terminator yields max instead of running past its end.
unsigned
length(const char *s, unsigned max)
{
	unsigned n = 0;
	while (n < max && s[n])
		n++;
	return n;
}

void
name_calls()
{
	new_utsname n = {};
	check_eq("uname_succeeds", sys_uname(&n), 0);
	check("uname_names_the_system", text_equal(n.sysname, "Vemlo") && text_equal(n.release, "3.18.43") &&
						 text_equal(n.machine, "mips"));
	// The stamp has to start with "#0 " and be longer than 12 characters; 65 is the size of the
	// whole version field, so the count stays inside it.
	check("uname_version_is_the_build_stamp", n.version[0] == '#' && n.version[1] == '0' &&
							  n.version[2] == ' ' && length(n.version, 65) > 12);

	// 0xffffffff asks for the current personality without setting one. UNAME26 is then added to
	// the saved bits, and the saved value is put back after the check so that later programs and
	// children don't inherit the old release number.
	const long saved = sys_personality(0xffffffff);
	(void)sys_personality(saved | UNAME26);
	new_utsname old26 = {};
	(void)sys_uname(&old26);
	// The personality maps a 3.x release to 2.6.(40 + x): 3.18 gives 40 + 18 = 58.
	check("the_2_6_personality_reads_2_6_58", text_equal(old26.release, "2.6.58"));
	(void)sys_personality(saved);

	// Five names of 9 bytes, each 8 characters and a zero. Row 0 is the system name and row 2 the
	// release; "3.18.43" has 7 characters and so arrives whole.
	char old[5][9];
	check_eq("oldolduname_succeeds", sys_olduname(old), 0);
	check("oldolduname_cuts_at_8", text_equal(old[0], "Vemlo") && text_equal(old[2], "3.18.43"));
	check_eq("oldolduname_of_null_is_efault", sys_olduname(0), -EFAULT);
	check_eq("olduname_of_null_is_efault", sys_uname_old(0), -EFAULT);

	// The buffer holds no zero byte, so only the length argument says where the name ends. 65 is
	// one more than the longest name allowed.
	char long_name[66];
	for (char &c : long_name)
		c = 'h';
	check_eq("sethostname_of_65_bytes_is_einval", sys_sethostname(long_name, 65), -EINVAL);
	check_eq("sethostname_of_a_negative_length_is_einval", sys_sethostname(long_name, -1), -EINVAL);
	check_eq("sethostname_of_64_bytes_succeeds", sys_sethostname(long_name, 64), 0);
	(void)sys_uname(&n);
	// length stops at 64 whether or not a zero follows, so the last byte of the 65-byte field is
	// tested separately.
	check("the_node_name_fills_64_bytes_and_ends_in_zero",
	      length(n.nodename, 64) == 64 && n.nodename[64] == 0);
	// The length of 4 is valid, which leaves the address as the only reason to refuse the call.
	check_eq("sethostname_from_an_unmapped_address",
		 sys_sethostname(reinterpret_cast<char *>(0x10000000), 4), -EFAULT);
	check_eq("setdomainname_succeeds", sys_setdomainname("lan", 3), 0);
	(void)sys_uname(&n);
	check("the_domain_name_is_set", text_equal(n.domainname, "lan"));
	(void)sys_sethostname("(none)", 6);
	(void)sys_setdomainname("(none)", 6);
}

// The limits every process inherits from the first one, before anything changes them.
void
start_limits()
{
	// Each row is a resource number with its current and maximum value; the stack's 8u << 20 is
	// 8388608 bytes.
	static const struct {
		const char *name;
		long resource;
		rlimit expected;
	} cases[] = {
		{"start_stack", 3, {8u << 20, RLIM_INFINITY}},
		{"start_core", 4, {0, RLIM_INFINITY}},
		{"start_open_files", RLIMIT_NOFILE, {1024, 4096}},
		{"start_locked_memory", 9, {65536, 65536}},
		{"start_message_queue_bytes", 12, {819200, 819200}},
		{"start_nice", 13, {0, 0}},
		{"start_realtime_priority", 14, {0, 0}},
		{"start_file_size", 1, {RLIM_INFINITY, RLIM_INFINITY}},
	};
	for (const auto &c : cases) {
		rlimit l = {};
		check(c.name, sys_getrlimit(c.resource, &l) == 0 && l.cur == c.expected.cur &&
				      l.max == c.expected.max);
	}
}

// Lowers the open-files maximum to 200 and leaves it there, so whatever runs later in this
// process, and its children, live with 100 and 200. The CPU limit is lifted again before the
// function ends.
void
limit_calls()
{
	rlimit l = {};
	const rlimit lowered = {100, 200};
	check_eq("setrlimit_lowers_open_files", sys_setrlimit(RLIMIT_NOFILE, &lowered), 0);
	check_eq("getrlimit_of_open_files", sys_getrlimit(RLIMIT_NOFILE, &l), 0);
	check("reads_the_new_values_back", l.cur == 100 && l.max == 200);
	// Both values are above the maximum of 200 just set, but the expected error is the one for a
	// current value above its own maximum, 2000 against 1000.
	const rlimit inverted = {2000, 1000};
	check_eq("current_above_maximum_is_einval", sys_setrlimit(RLIMIT_NOFILE, &inverted), -EINVAL);
	// Resource numbers run from 0 to 15, so the count itself is the first invalid one.
	check_eq("resource_16_is_einval", sys_getrlimit(RLIMIT_COUNT, &l), -EINVAL);
	check_eq("getrlimit_to_an_unmapped_address",
		 sys_getrlimit(RLIMIT_NOFILE, reinterpret_cast<void *>(0x10000000)), -EFAULT);

	// A CPU limit of 0 is raised to one second. It has to be lifted soon afterwards, since a
	// process that uses up its current CPU limit is sent SIGXCPU.
	const rlimit zero_cpu = {0, RLIM_INFINITY};
	check_eq("cpu_limit_of_0_is_taken", sys_setrlimit(RLIMIT_CPU, &zero_cpu), 0);
	(void)sys_getrlimit(RLIMIT_CPU, &l);
	check_eq("and_stored_as_1", l.cur, 1);
	const rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
	(void)sys_setrlimit(RLIMIT_CPU, &unlimited);

	// All ones is the 64-bit interface's own form of "unlimited". The result struct starts as
	// zeros, so both fields must really have been filled in.
	const rlimit64 all_ones = {~0ull, ~0ull};
	rlimit64 back = {};
	check_eq("prlimit64_stores_all_ones", sys_prlimit64(0, RLIMIT_CPU, &all_ones, 0), 0);
	check_eq("prlimit64_reads_back", sys_prlimit64(0, RLIMIT_CPU, 0, &back), 0);
	check("unlimited_reads_as_all_ones", back.cur == ~0ull && back.max == ~0ull);
	check_eq("prlimit64_of_an_unknown_pid", sys_prlimit64(30000, RLIMIT_CPU, 0, &back), -ESRCH);
}

void
priority_calls()
{
	check_eq("setpriority_clamps_40_to_19", sys_setpriority(0, 0, 40), 0);
	// The raw call returns 20 minus the nice value, which keeps valid results apart from negative
	// errors: nice 19 reads as 1, and nice 0 below reads as 20.
	check_eq("getpriority_then_returns_1", sys_getpriority(0, 0), 1);
	check_eq("setpriority_of_an_unknown_which", sys_setpriority(3, 0, 0), -EINVAL);
	check_eq("getpriority_of_an_unknown_pid", sys_getpriority(0, 30000), -ESRCH);
	// Going from 19 back to 0 raises the priority, which takes privilege because the nice limit is
	// 0. Without this step the later tests and their children would run at the lowest priority.
	check_eq("setpriority_back_to_0", sys_setpriority(0, 0, 0), 0);
	check_eq("getpriority_reads_20", sys_getpriority(0, 0), 20);
}

void
usage_calls()
{
	// The usage record is 18 words: two times of two words each, then 14 counters. Word 4 is
	// therefore the first counter, the resident maximum.
	s32 usage[18];
	check_eq("getrusage_of_who_minus_2_is_einval", sys_getrusage(-2, usage), -EINVAL);
	check_eq("getrusage_of_self", sys_getrusage(0, usage), 0);
	check("usage_has_a_resident_maximum", usage[4] > 0);
	check_eq("getrusage_to_an_unmapped_address",
		 sys_getrusage(0, reinterpret_cast<void *>(0x10000000)), -EFAULT);
	// Words 2 and 3 are the times of waited-for children. They start at -1, so a call that wrote
	// nothing would fail the check.
	s32 ticks[4] = {-1, -1, -1, -1};
	check("times_returns_the_clock", sys_times(ticks) > 0 && ticks[2] >= 0 && ticks[3] >= 0);
	check_eq("times_to_an_unmapped_address", sys_times(reinterpret_cast<void *>(0x10000000)),
		 -EFAULT);
	// The 7s make sure that the zeros come from the kernel.
	u32 cpu = 7, node = 7;
	check("getcpu_is_0_0", sys_getcpu(&cpu, &node, 0) == 0 && cpu == 0 && node == 0);
	u32 info[16] = {};
	check_eq("sysinfo_succeeds", sys_sysinfo(info), 0);
	// Word 4 is total memory, word 5 free memory and word 13 the unit they are counted in; a unit
	// of 1 means bytes. The process count is a 16-bit field in word 10, hence the mask below.
	check("sysinfo_counts_ram_in_bytes", info[4] > 0 && info[13] == 1 && info[4] >= info[5]);
	check("sysinfo_counts_processes", (info[10] & 0xffff) >= 1);
}

void
prctl_calls()
{
	// Signal numbers on MIPS go up to 128, so 129 is the first one refused.
	check_eq("pdeathsig_of_129_is_einval", sys_prctl(1, 129, 0, 0, 0), -EINVAL);
	check_eq("pdeathsig_of_15", sys_prctl(1, 15, 0, 0, 0), 0);
	s32 sig = 0;
	(void)sys_prctl(2, &sig, 0, 0, 0);
	check_eq("pdeathsig_reads_back", sig, 15);
	(void)sys_prctl(1, 0, 0, 0, 0);
	check_eq("set_name_of_20_characters", sys_prctl(15, "abcdefghijklmnopqrst", 0, 0, 0), 0);
	char name[16] = {};
	(void)sys_prctl(16, name, 0, 0, 0);
	// The kernel keeps 16 bytes for a task's name, the last of them a zero, so 15 of the 20
	// letters remain.
	check("keeps_the_first_15", text_equal(name, "abcdefghijklmno"));
	check_eq("set_timing_other_than_0", sys_prctl(14, 1, 0, 0, 0), -EINVAL);
	check_eq("an_unknown_option", sys_prctl(5, 0, 0, 0, 0), -EINVAL);
	// Once set, this flag cannot be cleared, so the test makes only a refused attempt and then
	// checks that the flag still reads 0.
	check_eq("no_new_privs_needs_1", sys_prctl(38, 2, 0, 0, 0), -EINVAL);
	check_eq("no_new_privs_is_clear", sys_prctl(39, 0, 0, 0, 0), 0);
	check_eq("mce_kill_get_is_the_default", sys_prctl(34, 0, 0, 0, 0), 2);
	check_eq("dumpable_of_2_is_einval", sys_prctl(4, 2, 0, 0, 0), -EINVAL);
}

// A child makes itself a session leader; its parent sees the new session.
void
session_calls()
{
	check_eq("getpgrp_is_getpgid_of_0", sys_getpgrp(), sys_getpgid(0));
	check_eq("getsid_of_an_unknown_pid", sys_getsid(30000), -ESRCH);
	check_eq("getpgid_of_an_unknown_pid", sys_getpgid(30000), -ESRCH);
	check_eq("setpgid_to_a_negative_group", sys_setpgid(0, -1), -EINVAL);
	check_eq("setpgid_of_a_stranger", sys_setpgid(1, 1), -ESRCH);
	const long child = fork_child();
	// setsid fails for a process group leader, so a fresh child makes the call. It counts its
	// failed expectations and exits with that number; the parent's status is 0 only when there
	// were none.
	if (child == 0) {
		const long self = sys_getpid();
		int wrong = 0;
		wrong += sys_setsid() != self;
		wrong += sys_getsid(0) != self;
		wrong += sys_getpgrp() != self;
		wrong += sys_setsid() != -EPERM;	// already a session leader
		wrong += sys_setpgid(0, 0) != -EPERM;	// a session leader keeps its group
		(void)sys_exit(wrong);
	}
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	check_eq("setsid_makes_a_session_and_group_of_the_caller", status, 0);

	const long member = sys_fork();
	// The child only has to stay alive while its parent moves it, so it yields until signal 9 ends
	// it.
	if (member == 0) {
		for (;;)
			(void)sys_sched_yield();
	}
	check_eq("a_parent_moves_its_child_into_a_new_group", sys_setpgid(member, member), 0);
	check_eq("the_child_leads_that_group", sys_getpgid(member), member);
	check_eq("a_group_of_another_session_is_refused", sys_setpgid(member, 1), -EPERM);
	(void)sys_kill(member, 9);
	(void)sys_wait4(member, &status, 0, 0);
}

// I/O priorities: a task that never did I/O has class none, level 4; a process, its group
// and its user read back what was set; a child inherits a priority that has a class.
void
io_priority_calls()
{
	// The class sits above bit 13 and the level below it: best effort is class 2, so level 7 gives
	// 0x4007.
	const int be7 = ioprio_value(IOPRIO_CLASS_BE, 7);
	// The priority is set in a child, so this process keeps its own untouched.
	const long child = sys_fork();
	if (child == 0) {
		int wrong = 0;
		wrong += sys_ioprio_get(IOPRIO_WHO_PROCESS, 0) != ioprio_value(IOPRIO_CLASS_NONE, 4);
		wrong += sys_ioprio_set(IOPRIO_WHO_PROCESS, 0, be7) != 0;
		wrong += sys_ioprio_get(IOPRIO_WHO_PROCESS, sys_getpid()) != be7;
		const long grandchild = sys_fork();
		if (grandchild == 0)
			(void)sys_exit(sys_ioprio_get(IOPRIO_WHO_PROCESS, 0) == be7 ? 0 : 1);
		int status = -1;
		(void)sys_wait4(grandchild, &status, 0, 0);
		wrong += status != 0;
		(void)sys_exit(wrong);
	}
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	check_eq("ioprio_reads_back_and_is_inherited", status, 0);

	// A group of its own whose one member set a real-time priority; the pipe tells when.
	low_descriptors_fill();	// the pipe must not take the output's descriptor
	int ready[2] = {-1, -1};
	(void)sys_pipe2(ready, 0);
	const long member = sys_fork();
	// Parent and child both make the setpgid call, so the group exists whichever of them runs
	// first. The child writes its result only after setting the priority, and the parent's read
	// blocks until then.
	if (member == 0) {
		(void)sys_setpgid(0, 0);
		const long set = sys_ioprio_set(IOPRIO_WHO_PROCESS, 0, ioprio_value(IOPRIO_CLASS_RT, 2));
		(void)sys_write(ready[1], &set, sizeof set);
		for (;;)
			(void)sys_sched_yield();
	}
	(void)sys_setpgid(member, member);
	long set = -1;
	(void)sys_read(ready[0], &set, sizeof set);
	check_eq("ioprio_real_time_by_root", set, 0);
	check_eq("ioprio_of_a_process_reads_what_it_set", sys_ioprio_get(IOPRIO_WHO_PROCESS, member),
		 ioprio_value(IOPRIO_CLASS_RT, 2));
	check_eq("ioprio_of_a_group_is_its_best", sys_ioprio_get(IOPRIO_WHO_PGRP, member),
		 ioprio_value(IOPRIO_CLASS_RT, 2));
	// A second member at best-effort level 0: real-time level 2 still ranks first.
	const long second = sys_fork();
	if (second == 0) {
		for (;;)
			(void)sys_sched_yield();
	}
	(void)sys_setpgid(second, member);
	check_eq("ioprio_of_the_second_member_is_set",
		 sys_ioprio_set(IOPRIO_WHO_PROCESS, second, ioprio_value(IOPRIO_CLASS_BE, 0)), 0);
	// Real time is class 1 and best effort class 2, so 0x2002 outranks 0x4000 although its level
	// number is higher.
	check_eq("ioprio_of_a_group_of_0x2002_and_0x4000_is_0x2002",
		 sys_ioprio_get(IOPRIO_WHO_PGRP, member), 0x2002);
	(void)sys_kill(second, 9);
	(void)sys_wait4(second, &status, 0, 0);
	sys_close(ready[0]);
	sys_close(ready[1]);
	(void)sys_kill(member, 9);
	(void)sys_wait4(member, &status, 0, 0);

	// A child made with CLONE_IO shares the context: what it sets, its parent reads.
	const long sharer = sys_fork();
	if (sharer == 0) {
		// Setting a priority first gives this task an I/O context for the CLONE_IO child to share.
		int wrong = sys_ioprio_set(IOPRIO_WHO_PROCESS, 0, ioprio_value(IOPRIO_CLASS_BE, 4)) != 0;
		static const unsigned long flags[] = {CLONE_IO | SIGCHLD, SIGCHLD};
		// The sharing child runs first and sets level 1, which the parent then reads as its own.
		// The second child sets level 2 in a separate context, so the parent must still read 1;
		// that is why both rounds expect the same value.
		for (unsigned long f : flags) {
			// Without CLONE_VM a stack of 0 is fine: the child goes on with its own copy of the
			// parent's stack, as after a fork.
			const long c = sys_clone(f, 0, 0, 0, 0);
			if (c == 0) {
				const int level = (f & CLONE_IO) ? 1 : 2;
				(void)sys_exit(int(sys_ioprio_set(IOPRIO_WHO_PROCESS, 0,
								  ioprio_value(IOPRIO_CLASS_BE, level))));
			}
			int st = -1;
			(void)sys_wait4(c, &st, 0, 0);
			wrong += st != 0;
			wrong += sys_ioprio_get(IOPRIO_WHO_PROCESS, 0) != ioprio_value(IOPRIO_CLASS_BE, 1);
		}
		(void)sys_exit(wrong);
	}
	(void)sys_wait4(sharer, &status, 0, 0);
	check_eq("ioprio_a_clone_io_child_shares_its_parents_context", status, 0);

	// The calls are made in row order while the table is being built; the loop only reports their
	// results.
	const struct {
		const char *name;
		long result, want;
	} refusals[] = {
		{"ioprio_level_8_is_einval",
		 sys_ioprio_set(IOPRIO_WHO_PROCESS, 0, ioprio_value(IOPRIO_CLASS_BE, 8)), -EINVAL},
		{"ioprio_class_none_with_a_level_is_einval",
		 sys_ioprio_set(IOPRIO_WHO_PROCESS, 0, ioprio_value(IOPRIO_CLASS_NONE, 1)), -EINVAL},
		{"ioprio_class_4_is_einval", sys_ioprio_set(IOPRIO_WHO_PROCESS, 0, ioprio_value(4, 0)),
		 -EINVAL},
		{"ioprio_of_an_unknown_which_is_einval", sys_ioprio_get(4, 0), -EINVAL},
		{"ioprio_of_user_minus_1_is_esrch", sys_ioprio_get(IOPRIO_WHO_USER, -1), -ESRCH},
		{"ioprio_of_an_unknown_process_is_esrch", sys_ioprio_get(IOPRIO_WHO_PROCESS, 30000),
		 -ESRCH},
	};
	for (const auto &r : refusals)
		check_eq(r.name, r.result, r.want);
	check_eq("ioprio_real_time_by_an_ordinary_user_is_eperm", as_ordinary_user([] {
			 return sys_ioprio_set(IOPRIO_WHO_PROCESS, 0,
					       ioprio_value(IOPRIO_CLASS_RT, 0)) == -EPERM
					? 0
					: 1;
		 }),
		 0);
	// The idle class needs no privilege, so the refusal comes from process 1 belonging to another
	// user.
	check_eq("ioprio_of_another_users_process_is_eperm", as_ordinary_user([] {
			 return sys_ioprio_set(IOPRIO_WHO_PROCESS, 1,
					       ioprio_value(IOPRIO_CLASS_IDLE, 0)) == -EPERM
					? 0
					: 1;
		 }),
		 0);
}

} // namespace

// start_limits must come before limit_calls, which changes the limits that it checks.
int
main()
{
	name_calls();
	start_limits();
	limit_calls();
	priority_calls();
	io_priority_calls();
	usage_calls();
	prctl_calls();
	session_calls();
	return check_summary();
}
