// The per-process status files of /proc/<pid> and /proc/<pid>/task/<tid>: the single-record
// show routines of "stat", "status" and "statm" (array.cpp), the "maps" file (task_mmu.cpp)
// and the mount listings (mounts.cpp). The per-process tables call them; none of them fails
// for a task that is exiting, they print the defaults instead.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/signal/signal_types.h>

namespace kernel {

struct pid;
struct pid_namespace;
struct task_struct;

// Single-record show routines: (sequential file, namespace of the mount, pid, task) -> 0.
// proc_pid_stat is the process form (the whole thread group), proc_tid_stat the thread
// form (the task alone).
int proc_pid_stat(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
int proc_tid_stat(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
int proc_pid_status(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
int proc_pid_statm(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);

// A 128-bit signal set after its line header: 32 hexadecimal digits, signals 128..125
// first, and a newline.
void proc_seq_put_sigset(seq_file *m, const char *header, const sigset_t *set);

// "maps" in the process form (other threads' stacks named "[stack:%d]") and the thread
// form. The inode's pid names the task; the address space is held from open to release.
extern const file_operations proc_pid_maps_operations;
extern const file_operations proc_tid_maps_operations;

// "mounts", "mountinfo" and "mountstats" of the task of the inode's pid.
extern const file_operations proc_mounts_operations;
extern const file_operations proc_mountinfo_operations;
extern const file_operations proc_mountstats_operations;

} // namespace kernel
