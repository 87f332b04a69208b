// A bounded random run of system calls: children make thousands of calls with random
// numbers and hostile arguments (null, kernel addresses, misaligned and wild pointers, huge
// lengths, random words and strings), each in a directory of its own it cannot leave. A
// child may end any way at all (its calls finished, a signal, the watchdog), but afterwards
// the kernel must still serve: fork and wait work and no memory is lost. Calls that could
// reach beyond the child (other processes, the clock, mounts, the log, the machine) or
// execute something are left out.
#include <uapi/errno.h>
#include <uapi/signal.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr unsigned children = 40;
constexpr unsigned calls_per_child = 1000;
constexpr int not_confined = 99;
constexpr unsigned watchdog_ticks = 100;	// 10 ms each

// What a stray call could do beyond its own process, or to the run itself.
constexpr u32 left_out[] = {
	__NR_syscall, __NR_exit, __NR_fork, __NR_clone, __NR_execve,
	__NR_exit_group, __NR_reboot, __NR_kill, __NR_tkill, __NR_tgkill, __NR_rt_sigqueueinfo,
	__NR_rt_tgsigqueueinfo, __NR_ptrace, __NR_setpriority, __NR_sched_setscheduler,
	__NR_sched_setparam, __NR_sched_setattr, __NR_sched_setaffinity, __NR_prlimit64,
	__NR_process_vm_readv, __NR_process_vm_writev, __NR_acct, __NR_swapon, __NR_swapoff,
	__NR_init_module, __NR_delete_module, __NR_finit_module, __NR_kexec_load,
	__NR_settimeofday, __NR_stime, __NR_adjtimex, __NR_clock_settime, __NR_clock_adjtime,
	__NR_sethostname, __NR_setdomainname, __NR_mount, __NR_umount, __NR_umount2,
	__NR_pivot_root, __NR_chroot, __NR__sysctl, __NR_syslog, __NR_vhangup, __NR_sysmips,
	__NR_ioprio_set, __NR_setns, __NR_migrate_pages, __NR_move_pages, __NR_perf_event_open,
	__NR_bpf, __NR_quotactl,
	// Sleeps that a random argument can make endless only waste the child's time.
	__NR_pause, __NR_sigsuspend, __NR_rt_sigsuspend, __NR_nanosleep, __NR_clock_nanosleep,
};

bool
is_left_out(u32 number)
{
	for (u32 n : left_out)
		if (n == number)
			return true;
	return false;
}

struct random_words {
	u32 state;

	u32 next()
	{
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		return state;
	}
	u32 below(u32 n) { return next() % n; }
};

alignas(4096) char scratch[8192];

// Names and words the argument pointers may find: paths, a bit of everything else.
void
scratch_fill(random_words &rng)
{
	static const char *const names[] = {".", "..", "a", "a/b", "/", "f", "d/", "//x", ""};
	for (unsigned i = 0; i < sizeof scratch; i++)
		scratch[i] = char(rng.next());
	unsigned at = 0;
	for (const char *name : names) {
		unsigned i = 0;
		for (; name[i]; i++)
			scratch[at + i] = name[i];
		scratch[at + i] = 0;
		at += 64;
	}
}

u32
hostile_word(random_words &rng)
{
	const u32 scratch_at = u32(reinterpret_cast<uintptr_t>(scratch));
	switch (rng.below(12)) {
	case 0: return 0;
	case 1: return 1;
	case 2: return rng.below(64);
	case 3: return u32(-1);
	case 4: return rng.next();
	case 5: return scratch_at + 64 * rng.below(9);			// a name
	case 6: return scratch_at + rng.below(sizeof scratch);		// anywhere, misaligned too
	case 7: return 0x80000000u + rng.below(0x01000000);		// kernel memory
	case 8: return 0x7ffff000u + rng.below(0x2000);			// the top of user space
	case 9: return 4096u << rng.below(20);				// page multiples, huge
	case 10: return 0x7fffffffu - rng.below(4);
	default: return u32(rng.below(2048)) - 1024;
	}
}

// The child's road: its own directory as its root, nothing inherited open, then the calls.
[[noreturn]] void
child_run(u32 index)
{
	random_words rng{index * 2654435761u};
	char dir[] = "/fuzz-00";
	dir[6] = char('0' + index / 10 % 10);
	dir[7] = char('0' + index % 10);
	(void)sys_mkdir(dir, 0755);
	if (sys_chroot(dir) != 0 || sys_chdir("/") != 0)
		sys_exit(not_confined);
	for (long fd = 0; fd < 16; fd++)
		(void)sys_close(fd);
	for (unsigned i = 0; i < calls_per_child; i++) {
		if (i % 256 == 0)
			scratch_fill(rng);
		raw_call call{};
		do
			call.number = __NR_O32_BASE + rng.below(__NR_O32_COUNT);
		while (is_left_out(call.number));
		for (u32 &arg : call.args)
			arg = hostile_word(rng);
		sys_call_raw(&call);
	}
	sys_exit(0);
	__builtin_unreachable();
}

struct child_end {
	bool by_watchdog;
	int status;
};

child_end
child_wait(long pid)
{
	const timespec tick = {0, 10 * 1000 * 1000};
	int status = 0;
	for (unsigned t = 0; t < watchdog_ticks; t++) {
		if (sys_wait4(pid, &status, 1 /* WNOHANG */, 0) == pid)
			return {false, status};
		(void)sys_nanosleep(&tick, 0);
	}
	(void)sys_kill(pid, SIGKILL);
	(void)sys_wait4(pid, &status, 0, 0);
	return {true, status};
}

struct sysinfo_record {
	long uptime;
	unsigned long loads[3];
	unsigned long totalram, freeram, sharedram, bufferram, totalswap, freeswap;
	unsigned short procs, pad;
	unsigned long totalhigh, freehigh;
	unsigned mem_unit;
	char reserved[8];
};

unsigned long
free_bytes()
{
	sysinfo_record info{};
	(void)sys_sysinfo(&info);
	return info.freeram * info.mem_unit;
}

} // namespace

int
main()
{
	const unsigned long free_before = free_bytes();
	unsigned ended = 0, killed = 0, finished = 0, unconfined = 0;
	for (u32 seed = 1; seed <= children; seed++) {
		const long pid = fork_child();
		if (pid == 0)
			child_run(seed);
		if (pid < 0)
			break;
		const child_end end = child_wait(pid);
		ended++;
		killed += end.by_watchdog;
		finished += end.status == 0;
		unconfined += end.status == not_confined << 8;
	}
	print("random calls: %u children ended, %u after all their calls, %u by the watchdog\n",
	      ended, finished, killed);
	check_eq("every_child_ended", ended, children);
	check_eq("every_child_ran_in_its_own_root", unconfined, 0);

	const long pid = sys_fork();
	if (pid == 0)
		sys_exit(7);
	int status = 0;
	check("the_kernel_still_forks_and_waits",
	      pid > 0 && sys_wait4(pid, &status, 0, 0) == pid && status == 7 << 8);
	check_eq("getpid_still_answers", sys_getpid() > 0, 1);
	// The children's directories and their contents may stay cached; a leak of every call's
	// memory would be far more.
	const unsigned long free_after = free_bytes();
	check("no_memory_is_lost", free_after + 1024 * 1024 > free_before);
	return check_summary();
}
