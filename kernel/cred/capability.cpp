// The capability tests every privileged operation asks, and the capget and capset system
// calls with their three header versions. The decisions themselves are the capability
// model's (security/commoncap); here are the entry points, the marking of tasks that used a
// privilege, and the user records.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>

#include <kernel/cred/cred_syscalls.h>

namespace kernel {

namespace {

// A task's objective credentials; the boot credentials for a record not yet given any.
const cred *
objective_cred_of(task_struct *task)
{
	if (!task)
		return current_cred();
	return task->objective_cred ? task->objective_cred : &boot_cred;
}

void
warn_legacy_once(bool *warned, const char *what)
{
	if (*warned)
		return;
	*warned = true;
	task_struct *task = get_current();
	printk(KERN_INFO "capability: warning: `%s' uses %s\n", task ? task->comm : "swapper",
	       what);
}

// Reads and checks the header's version: 0 with the number of words to copy, -EINVAL (the
// current version written back) or -EFAULT.
int
capability_version_check(user_ptr<cap_user_header> header, unsigned *words)
{
	static bool warned_v1, warned_v2;
	u32 version;
	if (get_user(version, user_ptr<const u32>(header.unsafe_address())))
		return -EFAULT;
	switch (version) {
	case CAPABILITY_VERSION_1:
		warn_legacy_once(&warned_v1, "32-bit capabilities (legacy support in use)");
		*words = 1;
		return 0;
	case CAPABILITY_VERSION_2:
		warn_legacy_once(&warned_v2,
				 "deprecated v2 capabilities in a way that may be insecure");
		*words = 2;
		return 0;
	case CAPABILITY_VERSION_3:
		*words = 2;
		return 0;
	default:
		if (put_user(CAPABILITY_VERSION_3, user_ptr<u32>(header.unsafe_address())))
			return -EFAULT;
		return -EINVAL;
	}
}

int
current_pid_number()
{
	task_struct *task = get_current();
	return task ? int(task->pid_nr) : 0;
}

} // namespace

bool
ns_capable(user_namespace *ns, int cap)
{
	if (unsigned(cap) > unsigned(CAP_LAST_CAP)) {
		printk(KERN_CRIT "capability: capable() called with invalid cap=%u\n", unsigned(cap));
		panic("kernel/capability: invalid capability %d", cap);
	}
	if (cap_has_capability(current_cred(), ns, cap, true))
		return false;
	if (task_struct *task = get_current())
		task->task_flags |= TF_SUPERPRIV;
	return true;
}

bool
capable(int cap)
{
	return ns_capable(&init_user_ns, cap);
}

bool
capable_wrt_inode_uidgid(const inode *, int cap)
{
	return capable(cap);
}

bool
task_has_ns_capability(task_struct *task, user_namespace *ns, int cap)
{
	rcu_read_lock();
	const bool held = cap_has_capability(objective_cred_of(task), ns, cap, true) == 0;
	rcu_read_unlock();
	return held;
}

bool
task_has_ns_capability_noaudit(task_struct *task, user_namespace *ns, int cap)
{
	rcu_read_lock();
	const bool held = cap_has_capability(objective_cred_of(task), ns, cap, false) == 0;
	rcu_read_unlock();
	return held;
}

bool
task_has_capability_noaudit(task_struct *task, int cap)
{
	return task_has_ns_capability_noaudit(task, &init_user_ns, cap);
}

long
sys_capget(user_ptr<cap_user_header> header, user_ptr<cap_user_data> data)
{
	unsigned words;
	int err = capability_version_check(header, &words);
	if (!data.unsafe_address() && err == -EINVAL)
		return 0;	// a probe of the version
	if (err)
		return err;
	s32 pid;
	if (get_user(pid, user_ptr<const s32>(header.unsafe_address() + 4)))
		return -EFAULT;
	if (pid < 0)
		return -EINVAL;

	kernel_cap_t effective, inheritable, permitted;
	if (pid == 0 || pid == current_pid_number()) {
		(void)cap_capget(get_current(), &effective, &inheritable, &permitted);
	} else {
		rcu_read_lock();
		task_struct *target = task_lookup_by_local_pid(pid);
		if (target)
			(void)cap_capget(target, &effective, &inheritable, &permitted);
		rcu_read_unlock();
		if (!target)
			return -ESRCH;
	}
	cap_user_data out[2];
	for (unsigned i = 0; i < 2; i++)
		out[i] = {effective.cap[i], permitted.cap[i], inheritable.cap[i]};
	if (copy_to_user(data, out, words * sizeof(cap_user_data)))
		return -EFAULT;
	return 0;
}

long
sys_capset(user_ptr<cap_user_header> header, user_ptr<const cap_user_data> data)
{
	unsigned words;
	int err = capability_version_check(header, &words);
	if (err)
		return err;
	s32 pid;
	if (get_user(pid, user_ptr<const s32>(header.unsafe_address() + 4)))
		return -EFAULT;
	if (pid != 0 && pid != current_pid_number())
		return -EPERM;	// only one's own sets can be changed
	cap_user_data in[2] = {};
	if (copy_from_user(in, data, words * sizeof(cap_user_data)))
		return -EFAULT;
	kernel_cap_t effective, inheritable, permitted;
	for (unsigned i = 0; i < 2; i++) {
		effective.cap[i] = in[i].effective;
		permitted.cap[i] = in[i].permitted;
		inheritable.cap[i] = in[i].inheritable;
	}
	effective.cap[1] &= CAP_HIGH_WORD_MASK;
	permitted.cap[1] &= CAP_HIGH_WORD_MASK;
	inheritable.cap[1] &= CAP_HIGH_WORD_MASK;

	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	err = cap_capset(new_cred, current_cred(), &effective, &inheritable, &permitted);
	if (err) {
		abort_creds(new_cred);
		return err;
	}
	return commit_creds(new_cred);
}

} // namespace kernel
