// Namespace sets. Only mount namespaces can be made here (by the file layer); the host-name,
// IPC, pid and network kinds are the initial ones, so asking for a new one is -EINVAL.
// A set is switched under the task's lock (interrupts off on this build) and freed when its
// last task drops it.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/mount.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>
#include <uapi/capability.h>

namespace kernel {

nsproxy init_nsproxy = {
	.ref_count = {1},
	.uts_ns = nullptr,
	.ipc_ns = nullptr,
	.mnt_ns = nullptr,
	.pid_ns_for_children = &initial_pid_ns,
	.net_ns = nullptr,
};

namespace {

kmem_cache *nsproxy_cache;

nsproxy *
task_nsproxy(task_struct *task)
{
	return task && task->nsproxy ? task->nsproxy : &init_nsproxy;
}

void
nsproxy_free(nsproxy *ns)
{
	if (ns->mnt_ns)
		mount_ns_put(ns->mnt_ns);
	kmem_cache_free(nsproxy_cache, ns);
}

} // namespace

void
nsproxy_cache_init()
{
	if (!nsproxy_cache)
		nsproxy_cache = kmem_cache_create("nsproxy", sizeof(nsproxy), 0, CACHE_FLAG_PANIC,
						  nullptr);
}

void
put_nsproxy(nsproxy *ns)
{
	if (!atomic_dec_and_test(&ns->ref_count))
		return;
	if (ns == &init_nsproxy) {
		atomic_set(&ns->ref_count, 1);	// static: never freed
		return;
	}
	nsproxy_free(ns);
}

nsproxy *
namespaces_create(u32 flags, task_struct *task, user_namespace *user_ns, fs_struct *fs)
{
	if (flags & (CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWNET))
		return static_cast<nsproxy *>(ERR_PTR(-EINVAL));	// kinds not built
	nsproxy_cache_init();
	auto *ns = static_cast<nsproxy *>(kmem_cache_alloc(nsproxy_cache, GFP_KERNEL));
	if (!ns)
		return static_cast<nsproxy *>(ERR_PTR(-ENOMEM));
	const nsproxy *from = task_nsproxy(task);
	*ns = *from;
	atomic_set(&ns->ref_count, 1);
	ns->mnt_ns = nullptr;
	mnt_namespace *mnt = mount_ns_copy(flags, from->mnt_ns, user_ns, fs);
	if (IS_ERR(mnt)) {
		kmem_cache_free(nsproxy_cache, ns);
		return static_cast<nsproxy *>(ERR_PTR(PTR_ERR(mnt)));
	}
	ns->mnt_ns = mnt;
	return ns;
}

int
namespaces_for_fork(u32 clone_flags, task_struct *child)
{
	nsproxy *old = task_nsproxy(get_current());
	if (!(clone_flags & CLONE_NAMESPACE_FLAGS)) {
		child->nsproxy = get_nsproxy(old);
		return 0;
	}
	const cred *c = child->objective_cred ? child->objective_cred : current_cred();
	if (!ns_capable(c->user_namespace, CAP_SYS_ADMIN))
		return -EPERM;
	if ((clone_flags & CLONE_NEWIPC) && (clone_flags & CLONE_SYSVSEM))
		return -EINVAL;
	nsproxy *ns = namespaces_create(clone_flags, get_current(), c->user_namespace, child->fs);
	if (IS_ERR(ns))
		return int(PTR_ERR(ns));
	child->nsproxy = ns;
	return 0;
}

int
namespaces_for_unshare(u32 flags, nsproxy **out, cred *new_cred, fs_struct *new_fs)
{
	*out = nullptr;
	if (!(flags & CLONE_NAMESPACE_FLAGS))
		return 0;
	user_namespace *user_ns = new_cred ? new_cred->user_namespace : &init_user_ns;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	task_struct *task = get_current();
	nsproxy *ns = namespaces_create(flags, task, user_ns, new_fs ? new_fs : task->fs);
	if (IS_ERR(ns))
		return int(PTR_ERR(ns));
	*out = ns;
	return 0;
}

void
namespaces_switch(task_struct *task, nsproxy *new_ns)
{
	nsproxy *old;
	{
		irq_guard guard;
		old = task->nsproxy;
		task->nsproxy = new_ns;
	}
	if (old)
		put_nsproxy(old);
}

} // namespace kernel
