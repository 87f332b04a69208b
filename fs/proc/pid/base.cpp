// Per-process directories: /proc/<pid> and /proc/<pid>/task/<tid>. They are not entries of
// the tree: their inodes are made on demand from the process and two fixed tables of rows.
// Every operation looks the task up again through the inode's pid, because the process may
// be gone at any time; the cached names of dead processes fail revalidation and are dropped
// as soon as their last user lets go of them.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/fs_struct.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_types.h>
#include <kernel/time/timekeeping.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "../internal.h"
#include "pid_files.h"
#include "task_status.h"

namespace kernel {

namespace {

// Builds, lists and checks the dentries and inodes of process and thread directories. A lookup
// turns a name into a task or a table row, and an instantiate function makes an inode bound to the
// task's pid, sets its mode and operations, and caches the name; listings reach the same functions
// through proc_fill_cache. Later calls find the task from the inode, hold a reference while they
// use it and drop it before they return. The row's op is copied into the inode, where
// single-record files and links find their callback. proc_drop_task_dentries undoes the caching
// for one task in the mount of each pid namespace that numbers it.
constexpr s64 PROC_PID_POS_FIRST = 258;		// 256 "self", 257 "thread-self"
// A process with number nr is listed at position nr + 258, so process 1 sits at 259. 33026 marks a
// finished listing, and proc_pid_readdir returns nothing from there on.
constexpr s64 PROC_PID_POS_END = 32768 + PROC_PID_POS_FIRST;
constexpr u32 SUID_DUMP_USER = 1;

// One row of a per-process table.
struct pid_file_spec {
	const char *name;
	unsigned len;
	// Holds the file type as well as the permission bits; S_ISDIR on it decides the link counts.
	u16 mode;
	// A null iops or fops leaves the inode with the operations it already has.
	const inode_operations *iops;
	const file_operations *fops;
	// Link rows fill proc_get_link and single-record rows fill proc_show. The operations in the
	// row must match the member filled, because proc_pid_follow_link, proc_pid_readlink and
	// proc_single_show call it without testing it.
	proc_op op;
};

// The low two bits of mm->flags hold the dump mode, and only the value 1 counts. A task without an
// mm is not dumpable, so its entries other than 0555 directories belong to root.
bool
task_dumpable(task_struct *task)
{
	mm_struct *mm = task->mm;
	return mm && (mm->flags & 3) == SUID_DUMP_USER;
}

const pid_file_spec *
pid_row_find(const pid_file_spec *table, unsigned n, const hashed_name *name)
{
	for (unsigned i = 0; i < n; i++) {
		const pid_file_spec *p = &table[i];
		// The length is compared first, so "fd" cannot match "fdinfo" and memcmp stays inside both
		// names.
		if (p->len == name->len && !memcmp(p->name, name->name, p->len))
			return p;
	}
	return nullptr;
}

// Finishes a per-process name: it is cached with the per-process dentry operations and
// counts only while the process exists.
dentry *
proc_pid_finish(dentry *d, inode *node)
{
	// Must come before d_add: once the name is hashed, others can find it and need the revalidate
	// hook in place.
	d_set_d_op(d, &pid_dentry_operations);
	d_add(d, node);
	// The task may have exited before the name was hashed, so it is checked once more afterwards.
	// This call also sets the owner from the final mode, which was not yet known when the inode
	// was made. Null means that d itself is the result.
	return pid_revalidate(d, 0) > 0 ? nullptr : ERR_PTR<dentry>(-ENOENT);
}

dentry *
proc_pident_instantiate(inode *dir, dentry *d, task_struct *task, const void *ptr)
{
	auto *p = static_cast<const pid_file_spec *>(ptr);
	inode *node = proc_pid_make_inode(dir->sb, task);
	if (!node)
		return ERR_PTR<dentry>(-ENOENT);
	node->i_mode = p->mode;
	// The count of 2 is only the base; proc_task_getattr adds the threads for "task".
	if (S_ISDIR(node->i_mode))
		set_nlink(node, 2);
	if (p->iops)
		node->iops = p->iops;
	if (p->fops)
		node->fops = p->fops;
	PROC_I(node)->op = p->op;
	return proc_pid_finish(d, node);
}

// Serves both tables. The task reference is held until the inode has taken its own reference to
// the pid.
dentry *
proc_pident_lookup(inode *dir, dentry *d, const pid_file_spec *table, unsigned n)
{
	task_struct *task = get_proc_task(dir);
	if (!task)
		return ERR_PTR<dentry>(-ENOENT);
	const pid_file_spec *p = pid_row_find(table, n, &d->d_name);
	dentry *res = p ? proc_pident_instantiate(dir, d, task, p) : ERR_PTR<dentry>(-ENOENT);
	put_task_struct(task);
	return res;
}

int
proc_pident_readdir(file *f, dir_context *ctx, const pid_file_spec *table, unsigned n)
{
	task_struct *task = get_proc_task(f->inode);
	if (!task)
		return -ENOENT;
	if (proc_emit_dots(f, ctx)) {
		// Positions 0 and 1 are the dots, so position 5 is row 3, which is "ns" in the process
		// table. The position advances only after a row was accepted, so a row that did not fit is
		// offered again by the next call.
		for (s64 i = ctx->pos - 2; i >= 0 && i < s64(n); i++) {
			const pid_file_spec *p = &table[i];
			if (!proc_fill_cache(f, ctx, p->name, int(p->len), proc_pident_instantiate, task, p))
				break;
			ctx->pos++;
		}
	}
	put_task_struct(task);
	return 0;
}

int
proc_pid_permission(inode *node, int mask)
{
	task_struct *task = get_proc_task(node);
	if (!task)
		return -ESRCH;
	pid_namespace *ns = proc_sb_ns(node->sb);
	bool visible = proc_pid_visible(ns, task, 1);
	put_task_struct(task);
	// With hide_pid 2 the caller gets the error of a missing name, so the answer does not reveal
	// that the process exists; at the lower level it is a plain refusal.
	if (!visible) {
		proc_ns_state *st = proc_ns_state_of(ns);
		return st && st->hide_pid == 2 ? -ENOENT : -EPERM;
	}
	return generic_permission(node, mask);
}

// ---- The links cwd, root and exe ----

namespace {

// One of the task's fs_struct paths (which), referenced.
int
task_fs_path_link(dentry *d, path *result, path fs_struct::*which)
{
	task_struct *task = get_proc_task(d->inode);
	if (!task)
		return -ENOENT;
	// Remains the result when the task has no fs_struct.
	int err = -ENOENT;
	if (task->fs) {
		*result = task->fs->*which;
		// The caller owns this reference; proc_pid_readlink, for one, gives it back with path_put.
		path_get(result);
		err = 0;
	}
	put_task_struct(task);
	return err;
}

} // namespace

int
proc_cwd_link(dentry *d, path *result)
{
	return task_fs_path_link(d, result, &fs_struct::pwd);
}

int
proc_root_link(dentry *d, path *result)
{
	return task_fs_path_link(d, result, &fs_struct::root);
}

// Goes from task to mm to executable file, and drops each reference once the next is held. A task
// without an mm has no executable and gives -ENOENT.
int
proc_exe_link(dentry *d, path *result)
{
	task_struct *task = get_proc_task(d->inode);
	if (!task)
		return -ENOENT;
	mm_struct *mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return -ENOENT;
	file *exe = mm_get_exe_file(mm);
	mmput(mm);
	if (!exe)
		return -ENOENT;
	*result = exe->f_path;
	// The path needs its own reference before fput, which may release the file that was holding
	// it.
	path_get(result);
	fput(exe);
	return 0;
}

void *
proc_pid_follow_link(dentry *d, path_walk_state *walk)
{
	// The link rows have mode 0777, so the mode bits restrict nobody; this ptrace check is what
	// guards the target.
	if (!proc_fd_access_allowed(d->inode))
		return ERR_PTR<void>(-EACCES);
	path target;
	int err = PROC_I(d->inode)->op.proc_get_link(d, &target);
	if (err)
		return ERR_PTR<void>(err);
	// Moves the walk straight to the target object instead of parsing a text, so the result does
	// not depend on the target still being reachable by name. The path reference is left to the
	// walk, hence no path_put here.
	path_walk_jump(walk, &target);
	return nullptr;
}

int
proc_pid_readlink(dentry *d, char *buffer, int length)
{
	if (!proc_fd_access_allowed(d->inode))
		return -EACCES;
	path target;
	int err = PROC_I(d->inode)->op.proc_get_link(d, &target);
	if (err)
		return err;
	char *page = static_cast<char *>(kmalloc(4096, GFP_KERNEL));
	if (!page) {
		path_put(&target);
		return -ENOMEM;
	}
	// The text may lie inside page, so page is freed only after the copy to the reader.
	char *text = d_path(&target, page, 4096);
	int res = IS_ERR(text) ? int(PTR_ERR(text))
			       : readlink_copy(user_ptr<char>(reinterpret_cast<uintptr_t>(buffer)),
					       length, text);
	kfree(page);
	path_put(&target);
	return res;
}

// ---- Single-record files ----

int
proc_single_show(seq_file *m, void *)
{
	// The inode that proc_single_open handed to single_open.
	auto *node = static_cast<inode *>(m->private_data);
	pid *p = proc_pid(node);
	// The task is looked up for each record, not at open. A file kept open across the exit of its
	// process therefore fails with -ESRCH instead of showing stale data.
	task_struct *task = get_pid_task(p, PIDTYPE_PID);
	if (!task)
		return -ESRCH;
	int res = PROC_I(node)->op.proc_show(m, proc_sb_ns(node->sb), p, task);
	put_task_struct(task);
	return res;
}

int
proc_single_open(inode *node, file *f)
{
	return single_open(f, proc_single_show, node);
}

// ---- The thread directory "task" ----

dentry *proc_task_instantiate(inode *dir, dentry *d, task_struct *task, const void *);

dentry *
proc_task_lookup(inode *dir, dentry *d, unsigned)
{
	task_struct *leader = get_proc_task(dir);
	if (!leader)
		return ERR_PTR<dentry>(-ENOENT);
	dentry *res = ERR_PTR<dentry>(-ENOENT);
	unsigned nr;
	if (proc_name_to_pid(d->d_name.name, d->d_name.len, &nr)) {
		task_struct *task = task_lookup_by_pid_in_ns(int(nr), proc_sb_ns(dir->sb));
		// Threads of one process share their signal state. Without this test the number of a
		// thread in another process would resolve below this directory.
		if (task && task->signal == leader->signal) {
			get_task_struct(task);
			res = proc_task_instantiate(dir, d, task, nullptr);
			put_task_struct(task);
		}
	}
	put_task_struct(leader);
	return res;
}

// The thread of leader's group that is n threads after the leader, or null.
task_struct *
thread_after_leader(task_struct *leader, s64 n)
{
	// For n = 0 the result is the leader itself. With three threads, n = 2 follows two links, and
	// n = 3 is refused before the walk.
	signal_state *sig = leader->signal;
	if (!sig || n >= s64(sig->nr_threads))
		return nullptr;
	task_struct *t = leader;
	while (n-- > 0) {
		list_link *next = t->thread_link.next;
		t = list_entry(next, task_struct, thread_link);
		// The links form a ring without a separate head. Coming back to the leader means that the
		// ring is shorter than the count promised.
		if (t == leader)
			return nullptr;
	}
	return t;
}

int
proc_task_readdir(file *f, dir_context *ctx)
{
	task_struct *task = get_proc_task(f->inode);
	if (!task)
		return -ENOENT;
	pid_namespace *ns = proc_sb_ns(f->inode->sb);
	if (!proc_emit_dots(f, ctx)) {
		put_task_struct(task);
		return 0;
	}
	task_struct *leader = task->leader;
	// A listing stopped by a full buffer resumes with the thread that did not fit.
	int resume = int(f->version);
	// Cleared at once, so the saved number is used for one resume only and is set again only if
	// this call stops early too.
	f->version = 0;
	task_struct *t = nullptr;
	if (resume && ctx->pos > 2) {
		task_struct *r = task_lookup_by_pid_in_ns(resume, ns);
		// The saved number may be gone or belong to another process by now; then the position
		// decides.
		if (r && r->signal == leader->signal)
			t = r;
	}
	// Position 2 is the leader, position 3 the thread after it, and so on. Counting can skip or
	// repeat a thread when others exit between two calls, which is why the saved number is tried
	// first.
	if (!t)
		t = thread_after_leader(leader, ctx->pos - 2);
	while (t) {
		char name[12];
		int tid = __task_pid_nr_ns(t, PIDTYPE_PID, ns);
		int len = snprintf(name, sizeof(name), "%d", tid);
		get_task_struct(t);
		bool more = proc_fill_cache(f, ctx, name, len, proc_task_instantiate, t, nullptr);
		// The position stays where it is, and the number of the thread that did not fit is kept
		// for the next call.
		if (!more) {
			f->version = u64(tid);
			put_task_struct(t);
			break;
		}
		ctx->pos++;
		// Both the successor and the state of t must be read before put_task_struct, which may
		// free t.
		task_struct *next = list_entry(t->thread_link.next, task_struct, thread_link);
		// An unlinked thread points to itself, so following its link would list it forever. The
		// listing ends there instead.
		bool dead = t->exit_state != 0 && list_empty(&t->thread_link);
		put_task_struct(t);
		t = (next == leader || dead) ? nullptr : next;
	}
	put_task_struct(task);
	return 0;
}

int
proc_task_getattr(vfsmount *mnt, dentry *d, file_attrs *attrs)
{
	int err = pid_getattr(mnt, d, attrs);
	if (err)
		return err;
	task_struct *task = get_proc_task(d->inode);
	if (task) {
		// The inode's count is 2, so a process with three threads reports 5. If the task has gone,
		// the plain count stands.
		if (task->signal)
			attrs->nlink += task->signal->nr_threads;
		put_task_struct(task);
	}
	return 0;
}

const inode_operations proc_task_inode_operations = {
	.lookup = proc_task_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = proc_task_getattr,
};

const file_operations proc_task_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.iterate = proc_task_readdir,
};

// Given to each new inode by proc_pid_make_inode, and kept by rows whose iops is null.
const inode_operations proc_def_inode_operations = {
	.setattr = proc_setattr,
};

// sizeof counts the terminator, so one is taken off: "task" gives 5 - 1 = 4, the length that
// pid_row_find compares.
#define DIR_ROW(NAME, MODE, IOPS, FOPS) {NAME, sizeof(NAME) - 1, u16(S_IFDIR | (MODE)), IOPS, FOPS, {}}
#define REG_ROW(NAME, MODE, FOPS) {NAME, sizeof(NAME) - 1, u16(S_IFREG | (MODE)), nullptr, FOPS, {}}
#define LNK_ROW(NAME, GET) \
	{NAME, sizeof(NAME) - 1, u16(S_IFLNK | 0777), &proc_pid_link_inode_operations, nullptr, {.proc_get_link = GET}}
#define ONE_ROW(NAME, MODE, SHOW) \
	{NAME, sizeof(NAME) - 1, u16(S_IFREG | (MODE)), nullptr, &proc_single_file_operations, {.proc_show = SHOW}}

// The order of the rows is the order of the listing, and a row's index plus 2 is its position.
const pid_file_spec tgid_base_stuff[] = {
	DIR_ROW("task", 0555, &proc_task_inode_operations, &proc_task_operations),
	DIR_ROW("fd", 0500, &proc_fd_inode_operations, &proc_fd_operations),
	DIR_ROW("fdinfo", 0500, &proc_fdinfo_inode_operations, &proc_fdinfo_operations),
	DIR_ROW("ns", 0511, &proc_ns_dir_inode_operations, &proc_ns_dir_operations),
	DIR_ROW("net", 0555, &proc_net_inode_operations, &proc_net_operations),
	REG_ROW("environ", 0400, &proc_environ_operations),
	ONE_ROW("auxv", 0400, proc_pid_auxv),
	ONE_ROW("status", 0444, proc_pid_status),
	ONE_ROW("personality", 0400, proc_pid_personality),
	ONE_ROW("limits", 0444, proc_pid_limits),
	REG_ROW("comm", 0644, &proc_pid_set_comm_operations),
	ONE_ROW("syscall", 0400, proc_pid_syscall),
	ONE_ROW("cmdline", 0444, proc_pid_cmdline),
	ONE_ROW("stat", 0444, proc_pid_stat),
	ONE_ROW("statm", 0444, proc_pid_statm),
	REG_ROW("maps", 0444, &proc_pid_maps_operations),
	REG_ROW("mem", 0600, &proc_mem_operations),
	LNK_ROW("cwd", proc_cwd_link),
	LNK_ROW("root", proc_root_link),
	LNK_ROW("exe", proc_exe_link),
	REG_ROW("mounts", 0444, &proc_mounts_operations),
	REG_ROW("mountinfo", 0444, &proc_mountinfo_operations),
	REG_ROW("mountstats", 0400, &proc_mountstats_operations),
	ONE_ROW("oom_score", 0444, proc_oom_score),
	REG_ROW("oom_adj", 0644, &proc_oom_adj_operations),
	REG_ROW("oom_score_adj", 0644, &proc_oom_score_adj_operations),
	REG_ROW("coredump_filter", 0644, &proc_coredump_filter_operations),
};
constexpr unsigned TGID_ROWS = sizeof(tgid_base_stuff) / sizeof(tgid_base_stuff[0]);
// A row added or removed must be matched here, or the build stops.
static_assert(TGID_ROWS == 27);

// Lacks "task", "mountstats" and "coredump_filter" of the process table, and has thread versions
// behind "stat" and "maps". Other changes to a shared row have to be made in both tables.
const pid_file_spec tid_base_stuff[] = {
	DIR_ROW("fd", 0500, &proc_fd_inode_operations, &proc_fd_operations),
	DIR_ROW("fdinfo", 0500, &proc_fdinfo_inode_operations, &proc_fdinfo_operations),
	DIR_ROW("ns", 0511, &proc_ns_dir_inode_operations, &proc_ns_dir_operations),
	DIR_ROW("net", 0555, &proc_net_inode_operations, &proc_net_operations),
	REG_ROW("environ", 0400, &proc_environ_operations),
	ONE_ROW("auxv", 0400, proc_pid_auxv),
	ONE_ROW("status", 0444, proc_pid_status),
	ONE_ROW("personality", 0400, proc_pid_personality),
	ONE_ROW("limits", 0444, proc_pid_limits),
	REG_ROW("comm", 0644, &proc_pid_set_comm_operations),
	ONE_ROW("syscall", 0400, proc_pid_syscall),
	ONE_ROW("cmdline", 0444, proc_pid_cmdline),
	ONE_ROW("stat", 0444, proc_tid_stat),
	ONE_ROW("statm", 0444, proc_pid_statm),
	REG_ROW("maps", 0444, &proc_tid_maps_operations),
	REG_ROW("mem", 0600, &proc_mem_operations),
	LNK_ROW("cwd", proc_cwd_link),
	LNK_ROW("root", proc_root_link),
	LNK_ROW("exe", proc_exe_link),
	REG_ROW("mounts", 0444, &proc_mounts_operations),
	REG_ROW("mountinfo", 0444, &proc_mountinfo_operations),
	ONE_ROW("oom_score", 0444, proc_oom_score),
	REG_ROW("oom_adj", 0644, &proc_oom_adj_operations),
	REG_ROW("oom_score_adj", 0644, &proc_oom_score_adj_operations),
};
constexpr unsigned TID_ROWS = sizeof(tid_base_stuff) / sizeof(tid_base_stuff[0]);
static_assert(TID_ROWS == 24);

// Directory rows of a table: each adds a link to its directory.
constexpr u32
dir_rows(const pid_file_spec *table, unsigned n)
{
	// Gives 5 for the process table and 4 for the thread table, so the directories start with 7
	// and 6 links.
	u32 count = 0;
	for (unsigned i = 0; i < n; i++)
		if (S_ISDIR(table[i].mode))
			count++;
	return count;
}

dentry *
proc_tgid_base_lookup(inode *dir, dentry *d, unsigned)
{
	return proc_pident_lookup(dir, d, tgid_base_stuff, TGID_ROWS);
}

int
proc_tgid_base_readdir(file *f, dir_context *ctx)
{
	return proc_pident_readdir(f, ctx, tgid_base_stuff, TGID_ROWS);
}

dentry *
proc_tid_base_lookup(inode *dir, dentry *d, unsigned)
{
	return proc_pident_lookup(dir, d, tid_base_stuff, TID_ROWS);
}

int
proc_tid_base_readdir(file *f, dir_context *ctx)
{
	return proc_pident_readdir(f, ctx, tid_base_stuff, TID_ROWS);
}

const inode_operations proc_tgid_base_inode_operations = {
	.lookup = proc_tgid_base_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

const file_operations proc_tgid_base_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.iterate = proc_tgid_base_readdir,
};

const inode_operations proc_tid_base_inode_operations = {
	.lookup = proc_tid_base_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

const file_operations proc_tid_base_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.iterate = proc_tid_base_readdir,
};

// A process or thread directory for task.
dentry *
proc_task_dir_instantiate(inode *dir, dentry *d, task_struct *task, bool thread)
{
	inode *node = proc_pid_make_inode(dir->sb, task);
	if (!node)
		return ERR_PTR<dentry>(-ENOENT);
	// This exact mode matters: proc_task_owner and pid_getattr compare against it to show the real
	// owner even when the task is not dumpable.
	node->i_mode = S_IFDIR | 0555;
	node->flags |= inode_flag::immutable;
	if (thread) {
		node->iops = &proc_tid_base_inode_operations;
		node->fops = &proc_tid_base_operations;
		set_nlink(node, 2 + dir_rows(tid_base_stuff, TID_ROWS));
	} else {
		node->iops = &proc_tgid_base_inode_operations;
		node->fops = &proc_tgid_base_operations;
		set_nlink(node, 2 + dir_rows(tgid_base_stuff, TGID_ROWS));
	}
	return proc_pid_finish(d, node);
}

dentry *
proc_task_instantiate(inode *dir, dentry *d, task_struct *task, const void *)
{
	return proc_task_dir_instantiate(dir, d, task, true);
}

dentry *
proc_pid_instantiate(inode *dir, dentry *d, task_struct *task, const void *)
{
	return proc_task_dir_instantiate(dir, d, task, false);
}

// Drops a cached name below parent, if there is one.
void
proc_drop_cached(dentry *parent, const char *name)
{
	hashed_name q = {full_name_hash(name, u32(strlen(name))), u32(strlen(name)), name};
	dentry *d = d_lookup(parent, &q);
	if (!d)
		return;
	// Cached names below d hold references to it, so they are pruned before d is unhashed. The
	// dput then returns the reference taken by d_lookup.
	shrink_dcache_parent(d);
	d_drop(d);
	dput(d);
}

} // namespace

const file_operations proc_single_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_single_open,
	.release = single_release,
};

const dentry_operations pid_dentry_operations = {
	.revalidate = pid_revalidate,
	.delete_ = pid_delete_dentry,
};

const inode_operations proc_pid_link_inode_operations = {
	.follow_link = proc_pid_follow_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

// A task is hidden only when hide_pid reaches level. Permission checks ask with 1, listings and
// attributes with 2, so hide_pid 1 still lists each process but refuses entry to its directory.
// Members of the pid_gid group and callers with ptrace read access see the task at either setting.
bool
proc_pid_visible(pid_namespace *ns, task_struct *task, int level)
{
	proc_ns_state *st = proc_ns_state_of(ns);
	if (!st || st->hide_pid < level)
		return true;
	if (in_group_p(st->pid_gid))
		return true;
	return ptrace_access_allowed(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS);
}

bool
proc_fd_access_allowed(inode *node)
{
	task_struct *task = get_proc_task(node);
	// A task that has gone counts as refused, so the link operations answer -EACCES for it.
	if (!task)
		return false;
	bool allowed = ptrace_access_allowed(task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS);
	put_task_struct(task);
	return allowed;
}

// Directories of mode 0555 show the task's effective ids in any case. Other entries do so only
// while the task is dumpable; the 0400 "environ" of a task that is not dumpable belongs to 0:0,
// which shuts out the user who runs it.
void
proc_task_owner(task_struct *task, u16 mode, u32 *uid, u32 *gid)
{
	if (mode == (S_IFDIR | 0555) || task_dumpable(task)) {
		const cred *c = task->objective_cred;
		*uid = c->euid;
		*gid = c->egid;
	} else {
		*uid = 0;
		*gid = 0;
	}
}

inode *
proc_pid_make_inode(superblock *sb, task_struct *task)
{
	inode *node = new_inode(sb);
	if (!node)
		return nullptr;
	node->ino = get_next_ino();
	node->mtime = node->atime = node->ctime = current_kernel_time();
	node->iops = &proc_def_inode_operations;
	// The inode pins the pid, not the task, so a cached name does not keep a dead task's structure
	// in memory. The reference stays with the inode in pid_ref.
	pid *p = get_task_pid(task, PIDTYPE_PID);
	if (!p) {
		iput(node);
		return nullptr;
	}
	PROC_I(node)->pid_ref = p;
	// The caller has not set the mode yet, so this owner is provisional; proc_pid_finish has it
	// computed again.
	proc_task_owner(task, node->i_mode, &node->uid, &node->gid);
	return node;
}

int
pid_revalidate(dentry *d, unsigned flags)
{
	// The work below takes a reference and writes to the inode, so an RCU walk is told to retry in
	// the mode that holds references.
	if (flags & WALK_RCU)
		return -ECHILD;
	inode *node = d->inode;
	task_struct *task = get_proc_task(node);
	if (!task)
		return 0;
	// The ids and the dump mode can change while the name is cached, so the owner is refreshed at
	// each revalidation.
	proc_task_owner(task, node->i_mode, &node->uid, &node->gid);
	node->i_mode &= u16(~(S_ISUID | S_ISGID));
	put_task_struct(task);
	return 1;
}

// Nonzero tells the dcache not to keep the name after its last user. The task is only tested for
// existence, so no reference is taken.
int
pid_delete_dentry(const dentry *d)
{
	return !d->inode || !pid_task(proc_pid(d->inode), PIDTYPE_PID);
}

int
proc_setattr(dentry *d, attr_change *change)
{
	// The mode comes from the table and also decides who owns the entry, so it cannot be changed.
	if (change->valid & ATTR_MODE)
		return -EPERM;
	inode *node = d->inode;
	int err = inode_change_ok(node, change);
	if (err)
		return err;
	setattr_copy(node, change);
	mark_inode_dirty(node);
	return 0;
}

int
pid_getattr(vfsmount *, dentry *d, file_attrs *attrs)
{
	inode *node = d->inode;
	generic_fillattr(node, attrs);
	// Root is the answer unless the task is found, visible and allowed to show its ids. A task
	// that has gone is no error here.
	attrs->uid = 0;
	attrs->gid = 0;
	task_struct *task = get_proc_task(node);
	if (!task)
		return 0;
	int err = 0;
	if (!proc_pid_visible(proc_sb_ns(node->sb), task, 2)) {
		err = -ENOENT;
	} else if (node->i_mode == (S_IFDIR | 0555) || task_dumpable(task)) {
		const cred *c = task->objective_cred;
		attrs->uid = c->euid;
		attrs->gid = c->egid;
	}
	put_task_struct(task);
	return err;
}

bool
proc_fill_cache(file *f, dir_context *ctx, const char *name, int len, instantiate_fn make,
		task_struct *task, const void *ptr)
{
	dentry *dir = f->f_path.dentry;
	hashed_name q = {full_name_hash(name, u32(len)), u32(len), name};
	dentry *child = d_lookup(dir, &q);
	if (!child) {
		child = d_alloc(dir, &q);
		if (child) {
			// The callback returns null when child itself was used, an error, or another dentry
			// that takes the place of child.
			dentry *res = make(dir->inode, child, task, ptr);
			if (IS_ERR(res)) {
				dput(child);
				child = nullptr;
			} else if (res) {
				dput(child);
				child = res;
			}
		}
	}
	// Used when no inode could be made: the name is still listed, with a placeholder number and an
	// unknown type.
	u64 ino = 1;
	unsigned type = DT_UNKNOWN;
	if (child && child->inode) {
		ino = child->inode->ino;
		// The top four bits of the mode are the DT_ value: a directory, 0x4000, gives 4 (DT_DIR),
		// and a link, 0xA000, gives 10 (DT_LNK).
		type = unsigned(child->inode->i_mode >> 12);
	}
	dput(child);
	return proc_emit(ctx, name, len, ino, type);
}

dentry *
proc_pid_lookup(inode *dir, dentry *d, unsigned)
{
	unsigned nr;
	if (!proc_name_to_pid(d->d_name.name, d->d_name.len, &nr))
		return ERR_PTR<dentry>(-ENOENT);
	// Any thread's number is accepted here, although proc_pid_readdir lists leaders only.
	task_struct *task = task_lookup_by_pid_in_ns(int(nr), proc_sb_ns(dir->sb));
	if (!task)
		return ERR_PTR<dentry>(-ENOENT);
	get_task_struct(task);
	dentry *res = proc_pid_instantiate(dir, d, task, nullptr);
	put_task_struct(task);
	return res;
}

int
proc_pid_readdir(file *f, dir_context *ctx)
{
	if (ctx->pos >= PROC_PID_POS_END)
		return 0;
	pid_namespace *ns = proc_sb_ns(f->inode->sb);
	proc_ns_state *st = proc_ns_state_of(ns);
	if (ctx->pos == 256) {
		u64 ino = st && st->proc_self ? st->proc_self->inode->ino : 1;
		if (!proc_emit(ctx, "self", 4, ino, DT_LNK))
			return 0;
		ctx->pos = 257;
	}
	if (ctx->pos == 257) {
		u64 ino = st && st->proc_thread_self ? st->proc_thread_self->inode->ino : 1;
		if (!proc_emit(ctx, "thread-self", 11, ino, DT_LNK))
			return 0;
		ctx->pos = PROC_PID_POS_FIRST;
	}
	// Position 300, for example, resumes the search at number 42.
	int nr = int(ctx->pos - PROC_PID_POS_FIRST);
	for (;;) {
		pid *p = find_next_pid(nr, ns);
		if (!p)
			break;
		nr = pid_nr_ns(p, ns);
		task_struct *task = pid_task(p, PIDTYPE_PID);
		// Skips numbers that no task uses as its own pid, threads that are not leaders, and
		// processes hidden from the reader.
		if (!task || task != task->leader || !proc_pid_visible(ns, task, 2)) {
			nr++;
			continue;
		}
		char name[12];
		int len = snprintf(name, sizeof(name), "%d", nr);
		// Set before the entry is offered, so if the buffer is full the next call starts with this
		// same process. As the position encodes the number and not a count, processes that come
		// and go do not shift the rest.
		ctx->pos = nr + PROC_PID_POS_FIRST;
		get_task_struct(task);
		bool more = proc_fill_cache(f, ctx, name, len, proc_pid_instantiate, task, nullptr);
		put_task_struct(task);
		if (!more)
			return 0;
		nr++;
	}
	ctx->pos = PROC_PID_POS_END;
	return 0;
}

void
proc_drop_task_dentries(task_struct *task)
{
	pid *p = task->pid_links[PIDTYPE_PID].id;
	if (!p)
		return;
	// A pid has one number per namespace level. At level 1 there are two passes, perhaps 4321 in
	// the outer namespace and 7 in the inner one, each with its own mount.
	for (u32 level = 0; level <= p->level; level++) {
		pid_namespace *ns = p->numbers[level].ns;
		vfsmount *m = proc_mount_of_pid_ns(ns);
		if (!m)
			continue;
		char name[13];
		snprintf(name, sizeof(name), "%d", p->numbers[level].nr);
		proc_drop_cached(m->root, name);
		int tgid = task_tgid_nr_ns(task, ns);
		if (!tgid)
			continue;
		char leader[13];
		snprintf(leader, sizeof(leader), "%d", tgid);
		hashed_name q = {full_name_hash(leader, u32(strlen(leader))), u32(strlen(leader)), leader};
		// Finds the directory of the thread's process to reach <tgid>/task/<tid>. d_lookup sees
		// cached names only, so nothing is created here. For a leader, name and tgid are the same,
		// and the drop above has normally removed that directory already.
		dentry *ld = d_lookup(m->root, &q);
		if (!ld)
			continue;
		hashed_name t = {full_name_hash("task", 4), 4, "task"};
		dentry *td = d_lookup(ld, &t);
		if (td) {
			proc_drop_cached(td, name);
			dput(td);
		}
		dput(ld);
	}
}

} // namespace kernel
