// Open-file records: allocation from "filp" under file-max, references, and the final release.
// The last reference of a user task is released on its way back to user mode (task work), so
// that a close never runs a driver's release deep inside some other path; interrupt handlers,
// kernel threads and exiting tasks push the file on a deferred list that a work item drains
// one tick later.
#include <kernel/cred/capability.h>
#include <kernel/device/cdev.h>
#include <kernel/cred/cred.h>
#include <kernel/file/file.h>
#include <kernel/irq/hardirq.h>
#include <kernel/fs/notify/eventpoll.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/fs/namei.h>
#include <kernel/sched/pid.h>
#include <kernel/printk/printk.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/sched/task_work.h>
#include <kernel/workqueue/work_queue.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/fs/mount.h>
#include <lib/err.h>
#include <kernel/module/module_ref.h>

namespace kernel {

unsigned long files_max = 8192;
int file_table_ceiling = 1048576;
s64 open_file_count;

namespace {

kmem_cache *filp_cache;
s64 limit_reported;		// the highest count the file-max message was printed for
file *deferred_head;		// pushed most recent first
delayed_work deferred_work;

void
file_free_rcu(rcu_head *head)
{
	file *f = container_of(head, file, release_rcu);
	if (f->opener)
		put_cred(f->opener);
	kmem_cache_free(filp_cache, f);
}

void
file_free(file *f)
{
	open_file_count--;
	put_pid(f->owner.pid);	// the SIGIO owner, if one was set
	call_rcu(&f->release_rcu, file_free_rcu);
}

bool
file_limit_reached()
{
	if (open_file_count < s64(files_max) || capable(CAP_SYS_ADMIN))
		return false;
	// The counter is exact here: there is no per-CPU slack to fold in.
	if (open_file_count > limit_reported) {
		printk(KERN_INFO "VFS: file-max limit %lu reached\n", files_max);
		limit_reported = open_file_count;
	}
	return true;
}

void
file_final_release(file *f)
{
	inode *node = f->inode;
	const file_operations *ops = f->ops;
	if (node && !(f->mode & mode_path))
		fsnotify_close(f);
	if (!list_empty(&f->epoll_links))
		eventpoll_file_closing(f);
	lock_file_release_all(f);
	if (ops && (f->flags & FASYNC) && ops->fasync)
		(void)ops->fasync(-1, f, 0);
	if (ops && ops->release)
		(void)ops->release(node, f);
	if (ops)
		module_put(ops->owner);
	if (node && S_ISCHR(node->i_mode) && node->pipe_or_device && !(f->mode & mode_path))
		cdev_put(static_cast<cdev *>(node->pipe_or_device));
	if (f->mode & mode_writer) {
		(void)atomic_sub_return(1, &node->write_count);
		if (f->f_path.mnt)
			mount_drop_write_raw(f->f_path.mnt);
	}
	const path p = f->f_path;
	f->f_path = {nullptr, nullptr};
	f->inode = nullptr;
	file_free(f);
	if (p.dentry)
		path_put(&p);
}

void
file_release_task_work(task_work *work)
{
	file_final_release(container_of(work, file, release_work));
}

// Takes the whole list at once; the most recently pushed file goes first.
void
deferred_release_run()
{
	file *f;
	{
		irq_guard guard;
		f = deferred_head;
		deferred_head = nullptr;
	}
	while (f) {
		file *next = f->deferred_next;
		file_final_release(f);
		f = next;
	}
}

void
deferred_release_work(work_struct *)
{
	deferred_release_run();
}

void
deferred_release_push(file *f)
{
	bool was_empty;
	{
		irq_guard guard;
		was_empty = !deferred_head;
		f->deferred_next = deferred_head;
		deferred_head = f;
	}
	if (!was_empty)
		return;
	if (system_wq)
		(void)schedule_delayed_work(&deferred_work, 1);
	else if (!in_interrupt())
		// No work queue yet (early start-up): release now rather than keep it forever.
		deferred_release_run();
}

} // namespace

file *
file_alloc_empty()
{
	if (file_limit_reached())
		return ERR_PTR<file>(-ENFILE);
	auto *f = static_cast<file *>(kmem_cache_alloc(filp_cache, GFP_KERNEL | __GFP_ZERO));
	if (!f)
		return ERR_PTR<file>(-ENOMEM);
	open_file_count++;
	f->opener = get_cred(current_cred());
	atomic_set(&f->count, 1);
	__mutex_init(&f->pos_lock, "&f->f_pos_lock", nullptr);
	list_init(&f->epoll_links);
	list_init(&f->epoll_check_link);
	return f;
}

file *
alloc_file(const path *p, u32 mode, const file_operations *ops)
{
	file *f = file_alloc_empty();
	if (IS_ERR(f))
		return f;
	f->f_path = *p;
	f->inode = p->dentry->inode;
	f->mapping = f->inode ? f->inode->mapping : nullptr;
	if ((mode & mode_read) && (ops->read || ops->aio_read || ops->read_iter))
		mode |= mode_can_read;
	if ((mode & mode_write) && (ops->write || ops->aio_write || ops->write_iter))
		mode |= mode_can_write;
	f->mode = mode;
	f->ops = ops;
	return f;
}

void
file_put_unopened(file *f)
{
	if (atomic_dec_and_test(&f->count))
		file_free(f);
}

file *
get_file(file *f)
{
	atomic_inc(&f->count);
	return f;
}

void
fput(file *f)
{
	if (!atomic_dec_and_test(&f->count))
		return;
	task_struct *task = get_current();
	if (!in_interrupt() && !(task->task_flags & TF_KTHREAD)) {
		init_task_work(&f->release_work, file_release_task_work);
		if (task_work_queue(task, &f->release_work, true) == 0)
			return;
	}
	deferred_release_push(f);
}

void
fput_deferred_flush()
{
	deferred_release_run();
}

unsigned long
get_max_files()
{
	return files_max;
}

__init void
file_cache_init(unsigned long pages)
{
	filp_cache = kmem_cache_create("filp", sizeof(file), 0,
				       CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	const unsigned long by_memory = pages * 4 / 10;
	files_max = by_memory > 8192 ? by_memory : 8192;
	INIT_DELAYED_WORK(&deferred_work, deferred_release_work);
}

// "file-nr": the count of records, 0 free ones, and file-max.
int
proc_nr_files(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
	      s64 *ppos)
{
	unsigned long words[3] = {open_file_count > 0 ? static_cast<unsigned long>(open_file_count) : 0ul, 0,
				  files_max};
	sysctl_table local = *table;
	local.data = words;
	local.maxlen = int(sizeof(words));
	return proc_doulongvec_minmax(&local, write, buffer, lenp, ppos);
}

} // namespace kernel
