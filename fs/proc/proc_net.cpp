// /proc/net: the directory "net" of a network namespace, with its subdirectory "stat", in
// which the networking code publishes its tables. A process reaches its own namespace's
// directory as /proc/<pid>/net; /proc/net is a link to "self/net".
//
// The "net" entry of a namespace is not a child of the root (it never shows in a listing of
// /proc and has no inode number of its own); /proc/<pid>/net looks up and lists its
// children. There is no network-namespace record in this system yet (no socket layer), so
// the one namespace's two directories live here, and every task with a namespace set sees
// them.
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/stat.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

#include "internal.h"

namespace kernel {

proc_net_namespace proc_net_initial;

namespace {

constexpr u16 NET_DIR_MODE = S_IFDIR | 0555;

// The namespace of a /proc/<pid>/net directory: none once the task has gone or has no
// namespace set.
proc_net_namespace *
task_net_namespace(inode *dir)
{
	task_struct *task = get_proc_task(dir);
	if (!task)
		return nullptr;
	proc_net_namespace *ns = task->nsproxy ? &proc_net_initial : nullptr;
	put_task_struct(task);
	return ns && ns->proc_net ? ns : nullptr;
}

dentry *
proc_tgid_net_lookup(inode *dir, dentry *d, unsigned)
{
	proc_net_namespace *ns = task_net_namespace(dir);
	if (!ns)
		return ERR_PTR<dentry>(-ENOENT);
	return proc_lookup_entry(ns->proc_net, dir, d);
}

int
proc_tgid_net_readdir(file *f, dir_context *ctx)
{
	proc_net_namespace *ns = task_net_namespace(f->inode);
	if (!ns)
		return -EINVAL;
	return proc_readdir_entry(ns->proc_net, f, ctx);
}

int
proc_tgid_net_getattr(vfsmount *, dentry *d, file_attrs *attrs)
{
	generic_fillattr(d->inode, attrs);
	if (proc_net_namespace *ns = task_net_namespace(d->inode))
		attrs->nlink = ns->proc_net->nlink;
	return 0;
}

// A bare "net" entry: parent the root, but not in the root's list.
proc_dir_entry *
net_entry_alloc(proc_net_namespace *ns)
{
	constexpr char name[] = "net";
	auto *de = static_cast<proc_dir_entry *>(kzalloc(sizeof(proc_dir_entry) + sizeof name,
							  GFP_KERNEL));
	if (!de)
		return nullptr;
	char *text = reinterpret_cast<char *>(de + 1);
	memcpy(text, name, sizeof name);
	de->name = text;
	de->namelen = u8(sizeof name - 1);
	de->mode = NET_DIR_MODE;
	de->nlink = 2;
	de->parent = &proc_root;
	de->data = ns;
	list_init(&de->pde_openers);
	atomic_set(&de->count, 1);
	return de;
}

} // namespace

const inode_operations proc_net_inode_operations = {
	.lookup = proc_tgid_net_lookup,
	.getattr = proc_tgid_net_getattr,
};

const file_operations proc_net_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate = proc_tgid_net_readdir,
};

__init int
proc_net_ns_init(proc_net_namespace *ns)
{
	proc_dir_entry *net = net_entry_alloc(ns);
	if (!net)
		return -ENOMEM;
	proc_dir_entry *stat = proc_mkdir_data("stat", 0, net, ns);
	if (!stat) {
		kfree(net);
		return -EEXIST;
	}
	ns->proc_net = net;
	ns->proc_net_stat = stat;
	return 0;
}

void
proc_net_ns_exit(proc_net_namespace *ns)
{
	remove_proc_entry("stat", ns->proc_net);
	kfree(ns->proc_net);
	ns->proc_net = nullptr;
	ns->proc_net_stat = nullptr;
}

__init void
proc_net_init()
{
	(void)proc_symlink("net", nullptr, "self/net");
	// The initial namespace's set-up runs at once, as registering its operations would.
	(void)proc_net_ns_init(&proc_net_initial);
}

int
seq_open_net(inode *node, file *f, const seq_operations *ops, size_t size)
{
	if (!proc_get_parent_data(node))
		return -ENXIO;
	return __seq_open_private(f, ops, size) ? 0 : -ENOMEM;
}

int
single_open_net(inode *node, file *f, int (*show)(seq_file *m, void *v))
{
	void *ns = proc_get_parent_data(node);
	if (!ns)
		return -ENXIO;
	const int err = single_open(f, show, ns);
	return err < 0 ? err : 0;
}

int
seq_release_net(inode *node, file *f)
{
	return seq_release_private(node, f);
}

int
single_release_net(inode *node, file *f)
{
	return single_release(node, f);
}

} // namespace kernel
