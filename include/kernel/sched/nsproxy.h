// A task's set of namespaces. Only mount namespaces can be created here; every other kind
// is the initial one. Sets are shared by reference count: fork shares the parent's unless a
// namespace flag asks for a new one, and a task drops its set at exit.
#pragma once

#include <kernel/types.h>
#include <lib/atomic.h>
#include <uapi/sched.h>

namespace kernel {

struct task_struct;
struct cred;
struct fs_struct;
struct user_namespace;
struct uts_namespace;
struct ipc_namespace;
struct mnt_namespace;
struct pid_namespace;
struct net_namespace;

struct nsproxy {
	atomic_t ref_count;
	uts_namespace *uts_ns;
	ipc_namespace *ipc_ns;
	mnt_namespace *mnt_ns;
	pid_namespace *pid_ns_for_children;
	net_namespace *net_ns;
};

// The boot task's set: the initial namespaces.
extern nsproxy init_nsproxy;

// The namespace flags of clone and unshare.
constexpr u32 CLONE_NAMESPACE_FLAGS =
	CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWNET;

// Boot: creates the "nsproxy" cache.
void nsproxy_cache_init();

inline nsproxy *
get_nsproxy(nsproxy *ns)
{
	atomic_inc(&ns->ref_count);
	return ns;
}
// The last reference frees the set and drops its mount namespace.
void put_nsproxy(nsproxy *ns);

// Fork: the child (whose credentials are already set) shares the parent's set or gets a new
// one. 0, -EPERM without CAP_SYS_ADMIN, -EINVAL (CLONE_NEWIPC with CLONE_SYSVSEM, or a kind
// that is not built), -ENOMEM.
[[nodiscard]] int namespaces_for_fork(u32 clone_flags, task_struct *child);
// A new set for task: the error pointer of -ENOMEM or -EINVAL on failure. fs may be null.
[[nodiscard]] nsproxy *namespaces_create(u32 flags, task_struct *task, user_namespace *user_ns,
					 fs_struct *fs);
// Unshare: *out becomes a new set (null when no namespace flag is given). new_cred and
// new_fs may be null.
[[nodiscard]] int namespaces_for_unshare(u32 flags, nsproxy **out, cred *new_cred,
					 fs_struct *new_fs);
// Replaces the task's set (new_ns may be null), dropping the old one.
void namespaces_switch(task_struct *task, nsproxy *new_ns);
inline void namespaces_exit(task_struct *task) { namespaces_switch(task, nullptr); }

// The caller joins the namespace of a /proc/<pid>/ns descriptor; nstype 0 takes any kind.
[[nodiscard]] long sys_setns(int fd, int nstype);

} // namespace kernel
