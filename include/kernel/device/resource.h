// Resource limits and resource usage of processes, and the process-attribute system calls
// (kernel/sys): names, limits, usage and times, priorities, process groups and sessions,
// prctl, getcpu and sysinfo.
#pragma once

#include <kernel/sched/sched.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/time.h>

namespace kernel {

// getrusage's who, and the wait's "the task and its reaped children".
constexpr int RUSAGE_SELF = 0;
constexpr int RUSAGE_CHILDREN = -1;
constexpr int RUSAGE_THREAD = 1;
constexpr int RUSAGE_BOTH = -2;

// The usage record of getrusage and wait4.
struct rusage_record {
	timeval utime;
	timeval stime;
	s32 maxrss;		// KB
	s32 unused_memory[3];
	s32 minflt;
	s32 majflt;
	s32 unused_swaps;
	s32 inblock;
	s32 oublock;
	s32 unused_messages[3];
	s32 nvcsw;
	s32 nivcsw;
};
static_assert(sizeof(rusage_record) == 72);
static_assert(__builtin_offsetof(rusage_record, nvcsw) == 64);

// Reads and changes a resource limit of the task's process; new_limit and old may be null.
// 0, -EINVAL (resource, current above maximum), -EPERM (raising a maximum, open files over
// the ceiling), -ESRCH (a released task).
[[nodiscard]] int prlimit_apply(task_struct *task, unsigned resource, const task_rlimit *new_limit,
				task_rlimit *old);

// The usage of the task as who selects (RUSAGE_BOTH: the process and its reaped children).
void rusage_collect(task_struct *task, int who, rusage_record *record);
// The same written to user memory: 0 or -EFAULT.
[[nodiscard]] int rusage_copy_to_user(task_struct *task, int who, user_ptr<void> to);

// The system calls.
[[nodiscard]] long sys_uname(user_ptr<void> name);
[[nodiscard]] long sys_olduname(user_ptr<void> name);
[[nodiscard]] long sys_oldolduname(user_ptr<void> name);
[[nodiscard]] long sys_sethostname(user_ptr<const char> name, int len);
[[nodiscard]] long sys_setdomainname(user_ptr<const char> name, int len);
[[nodiscard]] long sys_getrlimit(u32 resource, user_ptr<void> limit);
[[nodiscard]] long sys_setrlimit(u32 resource, user_ptr<const void> limit);
[[nodiscard]] long sys_prlimit64(int pid, u32 resource, user_ptr<const void> new_limit,
				 user_ptr<void> old);
[[nodiscard]] long sys_getrusage(int who, user_ptr<void> usage);
[[nodiscard]] long sys_times(user_ptr<void> buffer);
[[nodiscard]] long sys_getpriority(int which, int who);
[[nodiscard]] long sys_setpriority(int which, int who, int nice);
[[nodiscard]] long sys_getpid();
[[nodiscard]] long sys_gettid();
[[nodiscard]] long sys_getppid();
[[nodiscard]] long sys_getpgid(int pid);
[[nodiscard]] long sys_getpgrp();
[[nodiscard]] long sys_getsid(int pid);
[[nodiscard]] long sys_setpgid(int pid, int pgid);
[[nodiscard]] long sys_setsid();
[[nodiscard]] long sys_getcpu(user_ptr<u32> cpu, user_ptr<u32> node, user_ptr<void> cache);
[[nodiscard]] long sys_sysinfo(user_ptr<void> info);
[[nodiscard]] long sys_prctl(int option, u32 arg2, u32 arg3, u32 arg4, u32 arg5);

} // namespace kernel
