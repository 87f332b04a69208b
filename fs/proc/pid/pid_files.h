// The per-process files that are neither status nor maps nor descriptor files: their show
// routines and file operations, as the per-process tables of base.cpp name them.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/fstypes/proc_fs.h>

namespace kernel {

// The single-record file of a table row: opens a one-record sequential file whose show
// runs the row's show routine on the task.
extern const file_operations proc_single_file_operations;

int proc_pid_auxv(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
int proc_pid_cmdline(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
int proc_pid_personality(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
int proc_pid_limits(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
int proc_pid_syscall(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
int proc_oom_score(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);

extern const file_operations proc_environ_operations;
extern const file_operations proc_mem_operations;
extern const file_operations proc_pid_set_comm_operations;
extern const file_operations proc_oom_adj_operations;
extern const file_operations proc_oom_score_adj_operations;
extern const file_operations proc_coredump_filter_operations;

} // namespace kernel
