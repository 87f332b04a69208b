// syscall_table: the 356 handler addresses of o32 numbers 4000 to 4355, in number order, as
// the entry indexes them. The numbers come from the one table in <uapi/unistd.h>; each slot
// is sys_not_implemented unless a handler is named for it below.
#include <asm/mm/cacheflush.h>
#include <kernel/bpf/bpf_syscall.h>
#include <asm/syscall.h>
#include <asm/signal.h>
#include <kernel/cred/cred_syscalls.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/fs/locks.h>
#include <kernel/sched/exit.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/fs_struct.h>
#include <kernel/file/open.h>
#include <kernel/fs/attr.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/buffer_head.h>
#include <kernel/file/eventfd.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/signalfd.h>
#include <kernel/file/timerfd.h>
#include <kernel/fs/utimes.h>
#include <kernel/fs/xattr.h>
#include <kernel/fs/splice.h>
#include <kernel/file/sendfile.h>
#include <kernel/file/read_write.h>
#include <kernel/pagecache/readahead.h>
#include <kernel/reboot.h>
#include <kernel/sync.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/printk/syslog.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/statfs.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/futex.h>
#include <kernel/device/resource.h>
#include <kernel/time/hrtimer.h>
#include <kernel/mm/mm.h>
#include <kernel/module/module_syscalls.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/mount.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/mm/mlock.h>
#include <kernel/time/posix_timers.h>
#include <kernel/random.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/time/time.h>
#include <kernel/tty/tty_jobctrl.h>
#include <kernel/fs/binfmts.h>
#include <kernel/ioctl.h>
#include <kernel/ipc/ipc.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/file/poll.h>
#include <kernel/file/readdir.h>
#include <kernel/fs/notify/eventpoll.h>
#include <kernel/fs/notify/inotify.h>
#include <kernel/net/core/socket_calls.h>
#include <uapi/unistd.h>

namespace kernel {

namespace {

// A compile-time map from a call number to its handler. This primary template answers for each
// number that has no specialization, so a number in the list that nobody implements still gets a
// callable address and needs no line of its own. The specializations below must all stand before
// syscall_table: its initializer instantiates slot for each listed number, and specializing a
// number after that point is ill-formed. A second specialization for the same number is a
// redefinition, so one call cannot quietly be given two handlers.
template <int nr>
struct slot {
	// The type is auto because each handler keeps its own signature here; the conversion to the
	// one type syscall_handler waits until the table is built. The default must be a real function
	// and not a null pointer, since the entry checks only the range of the number and then jumps
	// through whatever the slot holds. With this default a call to the unused number 4018 comes
	// back as an ordinary failure, a3 = 1 and v0 = 89, as the system-call tests expect.
	static constexpr auto handler = &sys_not_implemented;
};

// Binds one number to one function: SYSCALL_SLOT(read, sys_read) defines slot<__NR_read> with
// handler &sys_read. As an operand of ##, name is pasted as written, without macro expansion, so
// it must be the exact spelling after __NR_; a misspelt one gives an undeclared identifier and
// stops the build. The pairing goes by that spelling and not by the handler's name: uname_old
// takes sys_olduname, while olduname takes sys_oldolduname. The order of the lines has no effect
// on the table. The macro supplies the closing semicolon, so its uses carry none.
#define SYSCALL_SLOT(name, fn)                                                              \
	template <>                                                                        \
	struct slot<__NR_##name> {                                                         \
		static constexpr auto handler = &fn;                                       \
	};

// This subsystem's handlers (the entry and the MIPS-specific calls).
SYSCALL_SLOT(syscall, syscall_indirect)
SYSCALL_SLOT(fork, sys_fork_wrapper)
SYSCALL_SLOT(clone, sys_clone_wrapper)
SYSCALL_SLOT(pipe, sys_pipe_mips)
SYSCALL_SLOT(mmap, sys_mmap_mips)
SYSCALL_SLOT(mmap2, sys_mmap2_mips)
SYSCALL_SLOT(cacheflush, sys_cacheflush)
SYSCALL_SLOT(cachectl, sys_cachectl)
SYSCALL_SLOT(sysmips, sys_sysmips)
SYSCALL_SLOT(set_thread_area, sys_set_thread_area)

// Time.
SYSCALL_SLOT(time, sys_time)
SYSCALL_SLOT(stime, sys_stime)
SYSCALL_SLOT(alarm, sys_alarm)
SYSCALL_SLOT(gettimeofday, sys_gettimeofday)
SYSCALL_SLOT(settimeofday, sys_settimeofday)
SYSCALL_SLOT(setitimer, sys_setitimer)
SYSCALL_SLOT(getitimer, sys_getitimer)
SYSCALL_SLOT(adjtimex, sys_adjtimex)
SYSCALL_SLOT(nanosleep, sys_nanosleep)
SYSCALL_SLOT(timer_create, sys_timer_create)
SYSCALL_SLOT(timer_settime, sys_timer_settime)
SYSCALL_SLOT(timer_gettime, sys_timer_gettime)
SYSCALL_SLOT(timer_getoverrun, sys_timer_getoverrun)
SYSCALL_SLOT(timer_delete, sys_timer_delete)
SYSCALL_SLOT(clock_settime, sys_clock_settime)
SYSCALL_SLOT(clock_gettime, sys_clock_gettime)
SYSCALL_SLOT(clock_getres, sys_clock_getres)
SYSCALL_SLOT(clock_nanosleep, sys_clock_nanosleep)
SYSCALL_SLOT(clock_adjtime, sys_clock_adjtime)

// Memory.
SYSCALL_SLOT(brk, brk_system_call)
SYSCALL_SLOT(munmap, vm_munmap)

// Changing and asking about mappings.
SYSCALL_SLOT(mprotect, mprotect_system_call)
SYSCALL_SLOT(mremap, mremap_system_call)
SYSCALL_SLOT(msync, msync_system_call)
SYSCALL_SLOT(mincore, mincore_system_call)
SYSCALL_SLOT(remap_file_pages, remap_file_pages_system_call)

// Locking memory.
SYSCALL_SLOT(mlock, mlock_system_call)
SYSCALL_SLOT(munlock, munlock_system_call)
SYSCALL_SLOT(mlockall, mlockall_system_call)
SYSCALL_SLOT(munlockall, munlockall_system_call)

// Identities, groups, capabilities, tracing and personality.
SYSCALL_SLOT(setuid, sys_setuid)
SYSCALL_SLOT(getuid, sys_getuid)
SYSCALL_SLOT(ptrace, sys_ptrace)
SYSCALL_SLOT(setgid, sys_setgid)
SYSCALL_SLOT(getgid, sys_getgid)
SYSCALL_SLOT(geteuid, sys_geteuid)
SYSCALL_SLOT(getegid, sys_getegid)
SYSCALL_SLOT(setreuid, sys_setreuid)
SYSCALL_SLOT(setregid, sys_setregid)
SYSCALL_SLOT(getgroups, sys_getgroups)
SYSCALL_SLOT(setgroups, sys_setgroups)
SYSCALL_SLOT(personality, sys_personality)
SYSCALL_SLOT(setfsuid, sys_setfsuid)
SYSCALL_SLOT(setfsgid, sys_setfsgid)
SYSCALL_SLOT(setresuid, sys_setresuid)
SYSCALL_SLOT(getresuid, sys_getresuid)
SYSCALL_SLOT(setresgid, sys_setresgid)
SYSCALL_SLOT(getresgid, sys_getresgid)
SYSCALL_SLOT(capget, sys_capget)
SYSCALL_SLOT(capset, sys_capset)

// Exit and wait.
SYSCALL_SLOT(exit, sys_exit)
SYSCALL_SLOT(exit_group, sys_exit_group)
SYSCALL_SLOT(waitpid, sys_waitpid)
SYSCALL_SLOT(wait4, sys_wait4)
SYSCALL_SLOT(waitid, sys_waitid)

// Process attributes.
SYSCALL_SLOT(uname, sys_uname)
SYSCALL_SLOT(uname_old, sys_olduname)
SYSCALL_SLOT(olduname, sys_oldolduname)
SYSCALL_SLOT(sethostname, sys_sethostname)
SYSCALL_SLOT(setdomainname, sys_setdomainname)
SYSCALL_SLOT(getrlimit, sys_getrlimit)
SYSCALL_SLOT(setrlimit, sys_setrlimit)
SYSCALL_SLOT(prlimit64, sys_prlimit64)
SYSCALL_SLOT(getrusage, sys_getrusage)
SYSCALL_SLOT(times, sys_times)
SYSCALL_SLOT(getpriority, sys_getpriority)
SYSCALL_SLOT(setpriority, sys_setpriority)
SYSCALL_SLOT(getpid, sys_getpid)
SYSCALL_SLOT(gettid, sys_gettid)
SYSCALL_SLOT(getppid, sys_getppid)
SYSCALL_SLOT(getpgid, sys_getpgid)
SYSCALL_SLOT(getpgrp, sys_getpgrp)
SYSCALL_SLOT(getsid, sys_getsid)
SYSCALL_SLOT(setpgid, sys_setpgid)
SYSCALL_SLOT(setsid, sys_setsid)
SYSCALL_SLOT(getcpu, sys_getcpu)
SYSCALL_SLOT(sysinfo, sys_sysinfo)
SYSCALL_SLOT(ipc, sys_ipc)
SYSCALL_SLOT(prctl, sys_prctl)

// Signals.
SYSCALL_SLOT(kill, sys_kill)
SYSCALL_SLOT(tkill, sys_tkill)
SYSCALL_SLOT(tgkill, sys_tgkill)
SYSCALL_SLOT(pause, sys_pause)
SYSCALL_SLOT(sigaction, sys_sigaction_o32)
SYSCALL_SLOT(sigsuspend, sys_sigsuspend_o32)
SYSCALL_SLOT(sigpending, sys_sigpending)
SYSCALL_SLOT(sigprocmask, sys_sigprocmask)
SYSCALL_SLOT(sigreturn, sys_sigreturn)
SYSCALL_SLOT(rt_sigreturn, sys_rt_sigreturn)
SYSCALL_SLOT(rt_sigaction, sys_rt_sigaction)
SYSCALL_SLOT(rt_sigprocmask, sys_rt_sigprocmask)
SYSCALL_SLOT(rt_sigpending, sys_rt_sigpending)
SYSCALL_SLOT(rt_sigtimedwait, sys_rt_sigtimedwait)
SYSCALL_SLOT(rt_sigqueueinfo, sys_rt_sigqueueinfo)
SYSCALL_SLOT(rt_tgsigqueueinfo, sys_rt_tgsigqueueinfo)
SYSCALL_SLOT(rt_sigsuspend, sys_rt_sigsuspend)
SYSCALL_SLOT(sigaltstack, sys_sigaltstack)
SYSCALL_SLOT(restart_syscall, sys_restart_syscall)

// Scheduling policies, priorities, nice and affinity.
SYSCALL_SLOT(nice, sys_nice)
SYSCALL_SLOT(sched_setparam, sys_sched_setparam)
SYSCALL_SLOT(sched_getparam, sys_sched_getparam)
SYSCALL_SLOT(sched_setscheduler, sys_sched_setscheduler)
SYSCALL_SLOT(sched_getscheduler, sys_sched_getscheduler)
SYSCALL_SLOT(sched_yield, sys_sched_yield)
SYSCALL_SLOT(sched_get_priority_max, sys_sched_get_priority_max)
SYSCALL_SLOT(sched_get_priority_min, sys_sched_get_priority_min)
SYSCALL_SLOT(sched_rr_get_interval, sys_sched_rr_get_interval)
SYSCALL_SLOT(sched_setaffinity, sys_sched_setaffinity)
SYSCALL_SLOT(sched_getaffinity, sys_sched_getaffinity)
SYSCALL_SLOT(sched_setattr, sys_sched_setattr)
SYSCALL_SLOT(sched_getattr, sys_sched_getattr)

// Task creation (fork and clone have frame wrappers above).
SYSCALL_SLOT(set_tid_address, sys_set_tid_address)
SYSCALL_SLOT(unshare, sys_unshare)
SYSCALL_SLOT(setns, sys_setns)

// Futexes and robust lists.
SYSCALL_SLOT(futex, sys_futex)
SYSCALL_SLOT(set_robust_list, sys_set_robust_list)
SYSCALL_SLOT(get_robust_list, sys_get_robust_list)

// Descriptors, opening, reading and writing, syncing, the file-system context.
SYSCALL_SLOT(close, sys_close)
SYSCALL_SLOT(dup, sys_dup)
SYSCALL_SLOT(dup2, sys_dup2)
SYSCALL_SLOT(dup3, sys_dup3)
SYSCALL_SLOT(open, sys_open)
SYSCALL_SLOT(vhangup, sys_vhangup)
SYSCALL_SLOT(openat, sys_openat)
SYSCALL_SLOT(creat, sys_creat)
SYSCALL_SLOT(read, sys_read)
SYSCALL_SLOT(write, sys_write)
SYSCALL_SLOT(readv, sys_readv)
SYSCALL_SLOT(writev, sys_writev)
SYSCALL_SLOT(pread64, sys_pread64)
SYSCALL_SLOT(pwrite64, sys_pwrite64)
SYSCALL_SLOT(preadv, sys_preadv)
SYSCALL_SLOT(pwritev, sys_pwritev)
SYSCALL_SLOT(lseek, sys_lseek)
SYSCALL_SLOT(_llseek, sys_llseek)
SYSCALL_SLOT(sync, sys_sync)
SYSCALL_SLOT(syncfs, sys_syncfs)
SYSCALL_SLOT(fsync, sys_fsync)
SYSCALL_SLOT(fdatasync, sys_fdatasync)
SYSCALL_SLOT(sync_file_range, sys_sync_file_range)
SYSCALL_SLOT(bdflush, sys_bdflush)

// Block I/O priorities.
SYSCALL_SLOT(ioprio_set, sys_ioprio_set)
SYSCALL_SLOT(ioprio_get, sys_ioprio_get)

// Loadable modules.
SYSCALL_SLOT(init_module, module_init_sys_call)
SYSCALL_SLOT(delete_module, module_delete_sys_call)
SYSCALL_SLOT(finit_module, module_finit_sys_call)

// The binary sysctl call, kept only to name its users.
SYSCALL_SLOT(_sysctl, sysctl_binary_sys_call)

SYSCALL_SLOT(umask, sys_umask)
SYSCALL_SLOT(chdir, sys_chdir)
SYSCALL_SLOT(fchdir, sys_fchdir)
SYSCALL_SLOT(chroot, sys_chroot)

// Operations on names.
SYSCALL_SLOT(link, sys_link)
SYSCALL_SLOT(unlink, sys_unlink)
SYSCALL_SLOT(mknod, sys_mknod)
SYSCALL_SLOT(rename, sys_rename)
SYSCALL_SLOT(mkdir, sys_mkdir)
SYSCALL_SLOT(rmdir, sys_rmdir)
SYSCALL_SLOT(symlink, sys_symlink)
SYSCALL_SLOT(mkdirat, sys_mkdirat)
SYSCALL_SLOT(mknodat, sys_mknodat)
SYSCALL_SLOT(unlinkat, sys_unlinkat)
SYSCALL_SLOT(renameat, sys_renameat)
SYSCALL_SLOT(linkat, sys_linkat)
SYSCALL_SLOT(symlinkat, sys_symlinkat)
SYSCALL_SLOT(renameat2, sys_renameat2)

// File status, links' bodies and file-system statistics.
SYSCALL_SLOT(stat, sys_stat)
SYSCALL_SLOT(lstat, sys_lstat)
SYSCALL_SLOT(fstat, sys_fstat)
SYSCALL_SLOT(stat64, sys_stat64)
SYSCALL_SLOT(lstat64, sys_lstat64)
SYSCALL_SLOT(fstat64, sys_fstat64)
SYSCALL_SLOT(fstatat64, sys_fstatat64)
SYSCALL_SLOT(readlink, sys_readlink)
SYSCALL_SLOT(readlinkat, sys_readlinkat)
SYSCALL_SLOT(statfs, sys_statfs)
SYSCALL_SLOT(fstatfs, sys_fstatfs)
SYSCALL_SLOT(statfs64, sys_statfs64)
SYSCALL_SLOT(fstatfs64, sys_fstatfs64)
SYSCALL_SLOT(ustat, sys_ustat)

// Restart, halt and power-off.
SYSCALL_SLOT(reboot, reboot_sys_call)
// The kernel log.
SYSCALL_SLOT(syslog, syslog_sys_call)

// Attribute changes, times and file controls.
SYSCALL_SLOT(truncate, sys_truncate)
SYSCALL_SLOT(ftruncate, sys_ftruncate)
SYSCALL_SLOT(truncate64, sys_truncate64)
SYSCALL_SLOT(ftruncate64, sys_ftruncate64)
SYSCALL_SLOT(fallocate, sys_fallocate)
SYSCALL_SLOT(setxattr, sys_setxattr)
SYSCALL_SLOT(lsetxattr, sys_lsetxattr)
SYSCALL_SLOT(fsetxattr, sys_fsetxattr)
SYSCALL_SLOT(getxattr, sys_getxattr)
SYSCALL_SLOT(lgetxattr, sys_lgetxattr)
SYSCALL_SLOT(fgetxattr, sys_fgetxattr)
SYSCALL_SLOT(listxattr, sys_listxattr)
SYSCALL_SLOT(llistxattr, sys_llistxattr)
SYSCALL_SLOT(flistxattr, sys_flistxattr)
SYSCALL_SLOT(removexattr, sys_removexattr)
SYSCALL_SLOT(lremovexattr, sys_lremovexattr)
SYSCALL_SLOT(fremovexattr, sys_fremovexattr)
SYSCALL_SLOT(access, sys_access)
SYSCALL_SLOT(faccessat, sys_faccessat)
SYSCALL_SLOT(chmod, sys_chmod)
SYSCALL_SLOT(fchmod, sys_fchmod)
SYSCALL_SLOT(fchmodat, sys_fchmodat)
SYSCALL_SLOT(chown, sys_chown)
SYSCALL_SLOT(lchown, sys_lchown)
SYSCALL_SLOT(fchown, sys_fchown)
SYSCALL_SLOT(fchownat, sys_fchownat)
SYSCALL_SLOT(utime, sys_utime)
SYSCALL_SLOT(utimes, sys_utimes)
SYSCALL_SLOT(futimesat, sys_futimesat)
SYSCALL_SLOT(utimensat, sys_utimensat)
SYSCALL_SLOT(fcntl, sys_fcntl)
SYSCALL_SLOT(fcntl64, sys_fcntl64)

// Program execution.
SYSCALL_SLOT(execve, sys_execve)

// Memory files.
SYSCALL_SLOT(memfd_create, sys_memfd_create)
SYSCALL_SLOT(bpf, sys_bpf)

// Random bytes.
SYSCALL_SLOT(getrandom, sys_getrandom)

// Readahead.
SYSCALL_SLOT(readahead, sys_readahead)

// Pipes, ioctl and directory reading.
SYSCALL_SLOT(pipe2, sys_pipe2)
SYSCALL_SLOT(splice, sys_splice)
SYSCALL_SLOT(tee, sys_tee)
SYSCALL_SLOT(vmsplice, sys_vmsplice)
SYSCALL_SLOT(sendfile, sys_sendfile)
SYSCALL_SLOT(sendfile64, sys_sendfile64)
SYSCALL_SLOT(ioctl, sys_ioctl)
SYSCALL_SLOT(readdir, sys_readdir)
SYSCALL_SLOT(getdents, sys_getdents)
SYSCALL_SLOT(getdents64, sys_getdents64)
SYSCALL_SLOT(_newselect, sys_newselect)
SYSCALL_SLOT(pselect6, sys_pselect6)
SYSCALL_SLOT(poll, sys_poll)
SYSCALL_SLOT(ppoll, sys_ppoll)

// File-change notification and epoll.
SYSCALL_SLOT(inotify_init, sys_inotify_init)
SYSCALL_SLOT(inotify_init1, sys_inotify_init1)
SYSCALL_SLOT(inotify_add_watch, sys_inotify_add_watch)
SYSCALL_SLOT(inotify_rm_watch, sys_inotify_rm_watch)
SYSCALL_SLOT(epoll_create, sys_epoll_create)
SYSCALL_SLOT(epoll_create1, sys_epoll_create1)
SYSCALL_SLOT(epoll_ctl, sys_epoll_ctl)
SYSCALL_SLOT(epoll_wait, sys_epoll_wait)
SYSCALL_SLOT(epoll_pwait, sys_epoll_pwait)

// Event files and file locks.
SYSCALL_SLOT(eventfd, sys_eventfd)
SYSCALL_SLOT(eventfd2, sys_eventfd2)
SYSCALL_SLOT(flock, sys_flock)
SYSCALL_SLOT(signalfd, sys_signalfd)
SYSCALL_SLOT(signalfd4, sys_signalfd4)
SYSCALL_SLOT(timerfd_create, sys_timerfd_create)
SYSCALL_SLOT(timerfd_settime, sys_timerfd_settime)
SYSCALL_SLOT(timerfd_gettime, sys_timerfd_gettime)

// Sockets.
SYSCALL_SLOT(socketcall, sys_socketcall)
SYSCALL_SLOT(accept, sys_accept)
SYSCALL_SLOT(bind, sys_bind)
SYSCALL_SLOT(connect, sys_connect)
SYSCALL_SLOT(getpeername, sys_getpeername)
SYSCALL_SLOT(getsockname, sys_getsockname)
SYSCALL_SLOT(getsockopt, sys_getsockopt)
SYSCALL_SLOT(listen, sys_listen)
SYSCALL_SLOT(recv, sys_recv)
SYSCALL_SLOT(recvfrom, sys_recvfrom)
SYSCALL_SLOT(recvmsg, sys_recvmsg)
SYSCALL_SLOT(send, sys_send)
SYSCALL_SLOT(sendmsg, sys_sendmsg)
SYSCALL_SLOT(sendto, sys_sendto)
SYSCALL_SLOT(setsockopt, sys_setsockopt)
SYSCALL_SLOT(shutdown, sys_shutdown)
SYSCALL_SLOT(socket, sys_socket)
SYSCALL_SLOT(socketpair, sys_socketpair)
SYSCALL_SLOT(accept4, sys_accept4)
SYSCALL_SLOT(recvmmsg, sys_recvmmsg)
SYSCALL_SLOT(sendmmsg, sys_sendmmsg)

// Mounts.
SYSCALL_SLOT(mount, sys_mount)
SYSCALL_SLOT(umount, sys_umount)
SYSCALL_SLOT(umount2, sys_umount2)
SYSCALL_SLOT(pivot_root, sys_pivot_root)

// Path names.
SYSCALL_SLOT(getcwd, sys_getcwd)

// Swap areas.
SYSCALL_SLOT(swapon, sys_swapon)
SYSCALL_SLOT(swapoff, sys_swapoff)

#undef SYSCALL_SLOT

// The slots must come in number order, one for each number.
constexpr bool
numbers_are_dense()
{
	// The list macro applies its argument to each entry as (nr, name); this helper drops the name
	// and leaves the number with a comma, so the array holds the numbers in the order the list
	// gives them. Its size is left to the initializers on purpose of the check below: with
	// __NR_O32_COUNT as the bound, a short list would be padded with zeros, and the length taken
	// from sizeof would always equal the expected count, whatever the list held.
	constexpr int numbers[] = {
#define SYSCALL_NUMBER(nr, name) nr,
		VEMLO_O32_SYSCALLS(SYSCALL_NUMBER)
#undef SYSCALL_NUMBER
	};
	// The table is filled by position, so entry i has to be number base + i. Were 4018 left out of
	// the list, index 18 would hold 4019, which differs from 4000 + 18, and the result is false;
	// without this test each handler after the gap would sit one slot too low and answer for its
	// neighbour's number. A repeated number or two swapped ones fail in the same way, at the first
	// index that disagrees. The cast to int keeps the comparison with i signed.
	for (int i = 0; i < int(sizeof(numbers) / sizeof(numbers[0])); i++)
		if (numbers[i] != __NR_O32_BASE + i)
			return false;
	// The loop looks only at the entries that are present, so it cannot notice a list that ends
	// early. Numbers 4000 to 4354 would pass it, but they make 355 entries against a count of 356,
	// and this comparison then gives false. That matters because syscall_table has a fixed bound:
	// missing initializers at its end would become null pointers, inside the range the entry
	// accepts. A list longer than the count is refused here too.
	return sizeof(numbers) / sizeof(numbers[0]) == __NR_O32_COUNT;
}
// The check runs while compiling and costs the kernel nothing. A new number at the end therefore
// needs both its entry in the list and a matching __NR_O32_COUNT; changing just one of them stops
// the build here. It proves only the order and number of the entries: whether a slot names the
// right function for its call is not looked at, so a wrong pairing in a SYSCALL_SLOT line still
// compiles.
static_assert(numbers_are_dense());

} // namespace

// Expands the same list that numbers_are_dense checked, so the position of an entry is its number
// minus the base: read is 4003 and lands at index 3, where slot<4003>::handler gives sys_read. The
// cast brings the differing signatures to one element type, and with that the compiler no longer
// compares a handler's parameters with what the entry passes; each handler has to fit the o32
// argument words by itself. The extern "C" gives the array external linkage despite const, and a
// plain symbol name without the namespace.
extern "C" const syscall_handler syscall_table[__NR_O32_COUNT] = {
#define SYSCALL_ENTRY(nr, name) reinterpret_cast<syscall_handler>(slot<nr>::handler),
	VEMLO_O32_SYSCALLS(SYSCALL_ENTRY)
#undef SYSCALL_ENTRY
};

} // namespace kernel
