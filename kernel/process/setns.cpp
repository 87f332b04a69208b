// setns: the caller joins the namespace behind a /proc/<pid>/ns file. The task gets a fresh
// set that shares everything with its current one, and the namespace kind's install puts
// the joined namespace into it; a refused install leaves the task's set untouched.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/cred/cred.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/sched/sched.h>

namespace kernel {

long
sys_setns(int fd, int nstype)
{
	file *f = proc_ns_file_get(fd);
	if (IS_ERR(f))
		return PTR_ERR(f);
	const proc_ns_ref ref = proc_ns_of_inode(f->inode);
	long err = 0;
	if (nstype && u32(nstype) != ref.ops->clone_flag) {
		err = -EINVAL;
	} else {
		task_struct *task = get_current();
		nsproxy *set = namespaces_create(0, task, current_cred()->user_namespace, task->fs);
		if (IS_ERR(set)) {
			err = PTR_ERR(set);
		} else if ((err = ref.ops->install(set, ref.ns)) != 0) {
			put_nsproxy(set);
		} else {
			namespaces_switch(task, set);
		}
	}
	fput(f);
	return err;
}

} // namespace kernel
