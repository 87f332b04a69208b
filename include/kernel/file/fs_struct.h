// The file-system context of a task: the root that "/" and ".." stop at, the working
// directory and the file-creation mask, shared by tasks created with CLONE_FS.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct task_struct;

struct fs_struct {
	u32 users;
	u32 seq;		// odd while root or pwd changes
	u32 umask;
	u32 in_exec;
	path root;
	path pwd;
};
static_assert(sizeof(fs_struct) == 32);

extern fs_struct init_fs;

[[nodiscard]] u32 current_umask();
void fs_set_root(fs_struct *fs, const path *p);
void fs_set_pwd(fs_struct *fs, const path *p);
void fs_refs_replace(const path *old_root, const path *new_root);
[[nodiscard]] fs_struct *fs_context_copy(const fs_struct *old);
void fs_context_free(fs_struct *fs);
void task_fs_context_release(task_struct *task);
[[nodiscard]] int unshare_fs_struct();
// Fork: shared with CLONE_FS, else a copy; 0 or -ENOMEM.
[[nodiscard]] int task_fs_context_fork(u32 clone_flags, task_struct *child);
// Start-up: the "fs_cache".
void fs_context_cache_init();

// The system calls.
[[nodiscard]] long sys_umask(u32 mask);
[[nodiscard]] long sys_chdir(user_ptr<const char> name);
[[nodiscard]] long sys_fchdir(unsigned fd);
[[nodiscard]] long sys_chroot(user_ptr<const char> name);

} // namespace kernel
