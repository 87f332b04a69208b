// A bounded random run of system calls: children make thousands of calls with random
// numbers and hostile arguments (null, kernel addresses, misaligned and wild pointers, huge
// lengths, random words and strings), each in a directory of its own it cannot leave. A
// child may end any way at all (its calls finished, a signal, the watchdog), but afterwards
// the kernel must still serve: fork and wait work and no memory is lost. Calls that could
// reach beyond the child (other processes, the clock, mounts, the log, the machine) or
// execute something are left out. System V IPC objects outlive the children that made
// them: a table of hostile ipc(2) calls follows, and afterwards every object is removed and
// every IPC count must be back at zero.
#include <uapi/errno.h>
#include <uapi/ipc.h>
#include <uapi/signal.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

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

// System V IPC -----------------------------------------------------------------------------

long
ipc(u32 call, long first, long second, long third, u32 ptr, long fifth = 0)
{
	return sys_ipc(call, first, second, third, ptr, fifth);
}

constexpr u32 bad_address = 0x80001000u;	// kernel memory: every copy from or to it faults

u32
addr(const void *p)
{
	return u32(reinterpret_cast<uintptr_t>(p));
}

long
semctl(long id, long num, long cmd, u32 arg)
{
	return ipc(IPCCALL_SEMCTL, id, num, cmd, addr(&arg));
}

// Removes every object the random calls or the table left behind.
void
ipc_remove_everything()
{
	static char record[128];
	const long queues = ipc(IPCCALL_MSGCTL, 0, MSG_INFO, 0, addr(record));
	for (long index = 0; index <= queues; index++) {
		const long id = ipc(IPCCALL_MSGCTL, index, MSG_STAT | IPC_64, 0, addr(record));
		if (id >= 0)
			(void)ipc(IPCCALL_MSGCTL, id, IPC_RMID, 0, 0);
	}
	const long sets = semctl(0, 0, SEM_INFO, addr(record));
	for (long index = 0; index <= sets; index++) {
		const long id = semctl(index, 0, SEM_STAT | IPC_64, addr(record));
		if (id >= 0)
			(void)semctl(id, 0, IPC_RMID, 0);
	}
	const long segments = ipc(IPCCALL_SHMCTL, 0, SHM_INFO, 0, addr(record));
	for (long index = 0; index <= segments; index++) {
		const long id = ipc(IPCCALL_SHMCTL, index, SHM_STAT | IPC_64, 0, addr(record));
		if (id >= 0)
			(void)ipc(IPCCALL_SHMCTL, id, IPC_RMID, 0, 0);
	}
}

struct ipc_case {
	const char *name;
	u32 call;
	long first, second, third;
	u32 ptr;
	long fifth;
	long want;
};

long sleeper_id;
u32 sleeper_call;

// A child asleep in a receive or a semaphore wait: its error once the object goes.
long
sleeper_child()
{
	static char buffer[16];
	static const sembuf down = {0, -1, 0};
	const long pid = fork_child();
	if (pid != 0)
		return pid;
	const long err = sleeper_call == IPCCALL_MSGRCV
		? ipc(IPCCALL_MSGRCV | 1u << 16, sleeper_id, 8, 0, addr(buffer), 0)
		: ipc(IPCCALL_SEMOP, sleeper_id, 1, 0, addr(&down));
	sys_exit(int(-err));
	__builtin_unreachable();
}

void
ipc_table()
{
	static char buffer[64] = {1, 0, 0, 0};	// a message of type 1
	static sembuf ops[2] = {{0, 1, 0}, {0, -1, 0}};
	static sembuf past[1] = {{3, 1, 0}};
	static timespec bad_time = {-1, 0};
	const long q = ipc(IPCCALL_MSGGET, 0, 0600, 0, 0);
	const long set = ipc(IPCCALL_SEMGET, 0, 3, 0600, 0);
	const long seg = ipc(IPCCALL_SHMGET, 0, 8192, 0600, 0);
	// stale's index is taken again by reuse; removed's stays free.
	const long stale = ipc(IPCCALL_MSGGET, 0, 0600, 0, 0);
	const long removed = ipc(IPCCALL_MSGGET, 0, 0600, 0, 0);
	(void)ipc(IPCCALL_MSGCTL, removed, IPC_RMID, 0, 0);
	(void)ipc(IPCCALL_MSGCTL, stale, IPC_RMID, 0, 0);
	const long reuse = ipc(IPCCALL_MSGGET, 0, 0600, 0, 0);
	(void)semctl(set, 1, SETVAL, 7);
	static u16 values[3];
	const u32 code = addr(reinterpret_cast<const void *>(&ipc_table)) & ~(SHMLBA - 1);
	const ipc_case cases[] = {
		{"ipc_call_0", 0, 0, 0, 0, 0, 0, -ENOSYS},
		{"ipc_call_10", 10, 0, 0, 0, 0, 0, -ENOSYS},
		{"ipc_call_25", 25, 0, 0, 0, 0, 0, -ENOSYS},
		{"ipc_call_0xffff", 0xffff, 0, 0, 0, 0, 0, -ENOSYS},
		{"ipc_shmat_version_1", IPCCALL_SHMAT | 1u << 16, seg, 0, long(addr(values)), 0, 0, -EINVAL},
		{"ipc_msgrcv_version_0_null_record", IPCCALL_MSGRCV, q, 8, IPC_NOWAIT, 0, 0, -EINVAL},
		{"ipc_msgrcv_version_0_bad_record", IPCCALL_MSGRCV, q, 8, IPC_NOWAIT, bad_address, 0, -EFAULT},
		{"ipc_negative_queue", IPCCALL_MSGCTL, -1, IPC_STAT, 0, addr(buffer), 0, -EINVAL},
		{"ipc_removed_queue", IPCCALL_MSGCTL, removed, IPC_STAT, 0, addr(buffer), 0, -EINVAL},
		{"ipc_stale_queue", IPCCALL_MSGCTL, stale, IPC_STAT, 0, addr(buffer), 0, -EIDRM},
		{"ipc_negative_set", IPCCALL_SEMOP, -1, 1, 0, addr(ops), 0, -EINVAL},
		{"ipc_negative_segment", IPCCALL_SHMAT, -1, 0, long(addr(values)), 0, 0, -EINVAL},
		{"ipc_unused_index", IPCCALL_SHMCTL, 4000, IPC_STAT, 0, addr(buffer), 0, -EINVAL},
		{"ipc_msgsnd_bad_buffer", IPCCALL_MSGSND, q, 4, IPC_NOWAIT, bad_address, 0, -EFAULT},
		{"ipc_msgctl_set_bad_record", IPCCALL_MSGCTL, q, IPC_SET | IPC_64, 0, bad_address, 0, -EFAULT},
		{"ipc_msgctl_stat_bad_record", IPCCALL_MSGCTL, q, IPC_STAT, 0, bad_address, 0, -EFAULT},
		{"ipc_msgctl_info_null", IPCCALL_MSGCTL, 0, IPC_INFO, 0, 0, 0, -EFAULT},
		{"ipc_semop_bad_operations", IPCCALL_SEMOP, set, 1, 0, bad_address, 0, -EFAULT},
		{"ipc_semtimedop_bad_timeout", IPCCALL_SEMTIMEDOP, set, 1, 0, addr(ops), long(bad_address), -EFAULT},
		{"ipc_semtimedop_negative_timeout", IPCCALL_SEMTIMEDOP, set, 1, 0, addr(ops + 1),
		 long(addr(&bad_time)), -EINVAL},
		{"ipc_semctl_null_argument", IPCCALL_SEMCTL, set, 0, GETVAL, 0, 0, -EINVAL},
		{"ipc_semctl_bad_argument", IPCCALL_SEMCTL, set, 0, GETVAL, bad_address, 0, -EFAULT},
		{"ipc_msgsnd_size_msgmax_plus_1", IPCCALL_MSGSND, q, 8193, IPC_NOWAIT, addr(buffer), 0,
		 -EINVAL},
		{"ipc_msgsnd_size_2_gib", IPCCALL_MSGSND, q, long(0x80000000u), IPC_NOWAIT, addr(buffer), 0,
		 -EINVAL},
		{"ipc_msgrcv_size_2_gib", IPCCALL_MSGRCV | 1u << 16, q, long(0x80000000u), IPC_NOWAIT,
		 addr(buffer), 0, -EINVAL},
		{"ipc_shmget_size_0", IPCCALL_SHMGET, 0, 0, 0600, 0, 0, -EINVAL},
		{"ipc_semop_0_operations", IPCCALL_SEMOP, set, 0, 0, addr(ops), 0, -EINVAL},
		{"ipc_semop_100000_operations", IPCCALL_SEMOP, set, 100000, 0, addr(ops), 0, -E2BIG},
		{"ipc_semop_past_the_set", IPCCALL_SEMOP, set, 1, 0, addr(past), 0, -EFBIG},
		{"ipc_semget_more_than_semmsl", IPCCALL_SEMGET, 0, 100000, 0600, 0, 0, -EINVAL},
		{"ipc_semget_negative_count", IPCCALL_SEMGET, 0, -1, 0600, 0, 0, -EINVAL},
		{"ipc_shmat_misaligned", IPCCALL_SHMAT, seg, 0, long(addr(values)), 0x40001, 0, -EINVAL},
		{"ipc_shmat_overlapping_the_program", IPCCALL_SHMAT, seg, 0, long(addr(values)), code, 0,
		 -EINVAL},
		{"ipc_shmat_bad_result_word", IPCCALL_SHMAT, seg, 0,
		 long(bad_address), 0x40000000, 0, -EFAULT},
		{"ipc_shmdt_random_address", IPCCALL_SHMDT, 0, 0, 0, 0x12345000, 0, -EINVAL},
		{"ipc_shmdt_misaligned", IPCCALL_SHMDT, 0, 0, 0, 0x40000001, 0, -EINVAL},
		{"ipc_shmctl_set_bad_record", IPCCALL_SHMCTL, seg, IPC_SET, 0, bad_address, 0, -EFAULT},
		{"ipc_shmctl_unknown_command", IPCCALL_SHMCTL, seg, 99, 0, addr(buffer), 0, -EINVAL},
	};
	for (const ipc_case &c : cases)
		check_eq(c.name, ipc(c.call, c.first, c.second, c.third, c.ptr, c.fifth), c.want);
	// The faulting calls changed nothing.
	check_eq("ipc_bad_pointers_queue_nothing",
		 ipc(IPCCALL_MSGRCV | 1u << 16, q, 64, IPC_NOWAIT, addr(buffer), 0), -ENOMSG);
	check_eq("ipc_bad_pointers_change_no_value", semctl(set, 1, GETVAL, 0), 7);
	check_eq("ipc_setall_from_a_bad_address", semctl(set, 0, SETALL, bad_address), -EFAULT);
	check_eq("ipc_setall_fault_changes_no_value", semctl(set, 1, GETVAL, 0), 7);
	check_eq("ipc_getall_to_a_bad_address", semctl(set, 0, GETALL, bad_address), -EFAULT);
	// The attach whose result word faulted stays mapped; its detach ends it.
	check_eq("ipc_shmdt_of_the_faulted_attach", ipc(IPCCALL_SHMDT, 0, 0, 0, 0x40000000), 0);
	check_eq("ipc_shmdt_twice", ipc(IPCCALL_SHMDT, 0, 0, 0, 0x40000000), -EINVAL);

	// Removal while another process sleeps on the object.
	sleeper_id = q;
	sleeper_call = IPCCALL_MSGRCV;
	long child = sleeper_child();
	sleep_ms(20);
	(void)ipc(IPCCALL_MSGCTL, q, IPC_RMID, 0, 0);
	check_eq("ipc_removal_wakes_a_receiver_elsewhere", wait_status(child), EIDRM);
	sleeper_id = set;
	sleeper_call = IPCCALL_SEMOP;
	(void)semctl(set, 0, SETVAL, 0);
	child = sleeper_child();
	sleep_ms(20);
	(void)semctl(set, 0, IPC_RMID, 0);
	check_eq("ipc_removal_wakes_a_semaphore_sleeper_elsewhere", wait_status(child), EIDRM);
	(void)ipc(IPCCALL_SHMCTL, seg, IPC_RMID, 0, 0);
	(void)ipc(IPCCALL_MSGCTL, reuse, IPC_RMID, 0, 0);
}

long
meminfo_shmem_kb()
{
	static char text[4096];
	if (read_file("/proc/meminfo", text, sizeof text) <= 0)
		return -1;
	const char *at = text_find(text, "Shmem:");
	if (!at)
		return -1;
	at += 6;
	while (*at == ' ')
		at++;
	return text_decimal(at);
}

void
ipc_counts_are_zero(long shmem_before)
{
	ipc_remove_everything();
	msginfo mi = {};
	(void)ipc(IPCCALL_MSGCTL, 0, MSG_INFO, 0, addr(&mi));
	check("ipc_no_queue_header_or_byte_left", mi.msgpool == 0 && mi.msgmap == 0 && mi.msgtql == 0);
	seminfo si = {};
	(void)semctl(0, 0, SEM_INFO, addr(&si));
	check("ipc_no_set_or_semaphore_left", si.semusz == 0 && si.semaem == 0);
	shm_info hi = {};
	(void)ipc(IPCCALL_SHMCTL, 0, SHM_INFO, 0, addr(&hi));
	check("ipc_no_segment_or_page_left", hi.used_ids == 0 && hi.shm_tot == 0);
	check_eq("ipc_shmem_back_where_it_started", meminfo_shmem_kb(), shmem_before);
}

} // namespace

int
main()
{
	const long shmem_before = meminfo_shmem_kb();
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
	ipc_remove_everything();
	ipc_table();
	ipc_counts_are_zero(shmem_before);
	// The children's directories and their contents may stay cached; a leak of every call's
	// memory would be far more.
	const unsigned long free_after = free_bytes();
	check("no_memory_is_lost", free_after + 1024 * 1024 > free_before);
	return check_summary();
}
