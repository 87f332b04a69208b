// Services of the file layer and the sysctl tables that credentials, namespaces and tracing
// use, referenced weakly until those subsystems exist; each caller tests for null.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct mm_struct;
struct inode;
struct mnt_namespace;
struct user_namespace;
struct fs_struct;

// "suid_dumpable": how a task that changed identity may dump core (0 by default).
[[gnu::weak]] extern int suid_dumpable;
// The dumpable state of an address space; without it the flags word is set directly.
[[gnu::weak]] void mm_dumpable_set(mm_struct *mm, int mode);
// The owner and group of an inode; without files there is no inode to ask.
[[gnu::weak]] void inode_owner_get(const inode *node, u32 *uid, u32 *gid);
// The task's mount namespace, or a copy for CLONE_NEWNS; without the VFS there are no mounts
// and the set keeps a null mount namespace.
[[gnu::weak]] mnt_namespace *mount_ns_copy(u32 flags, mnt_namespace *ns, user_namespace *user_ns,
					   fs_struct *fs);
[[gnu::weak]] void mount_ns_put(mnt_namespace *ns);

} // namespace kernel
