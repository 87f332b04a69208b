// Proc inodes and the guard around entry files. Every inode of the file system is a
// proc_inode from "proc_inode_cache". An entry's regular files never reach the creator's
// operations directly: each call enters the entry's use count first, so that removal can
// stop new calls, wait for running ones and close every open file exactly once.
//
// The use count is positive while calls run; removal adds the most negative value, after
// which entering fails, and waits until the count has fallen back to exactly that bias.
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <kernel/time/timekeeping.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

#include "internal.h"

namespace kernel {

namespace {

constexpr int PDE_UNLOAD_BIAS = int(0x80000000u);
constexpr unsigned PROC_POLL_DEFAULT = 0x45;	// POLLIN | POLLOUT | POLLRDNORM

kmem_cache *proc_inode_cachep;

void
proc_inode_init_once(void *object)
{
	auto *ei = static_cast<proc_inode *>(object);
	inode_init_once(&ei->vfs_inode);
}

inode *
proc_alloc_inode(superblock *)
{
	auto *ei = static_cast<proc_inode *>(kmem_cache_alloc(proc_inode_cachep, GFP_KERNEL));
	if (!ei)
		return nullptr;
	ei->pid_ref = nullptr;
	ei->fd = 0;
	ei->op = {};
	ei->pde = nullptr;
	ei->sysctl = nullptr;
	ei->sysctl_entry = nullptr;
	ei->ns = nullptr;
	ei->ns_ops = nullptr;
	inode *node = &ei->vfs_inode;
	node->mtime = node->atime = node->ctime = current_kernel_time();
	return node;
}

void
proc_i_callback(rcu_head *head)
{
	proc_inode *ei = container_of(head, proc_inode, rcu);
	kmem_cache_free(proc_inode_cachep, ei);
}

void
proc_destroy_inode(inode *node)
{
	call_rcu(&PROC_I(node)->rcu, proc_i_callback);
}

void
proc_evict_inode(inode *node)
{
	truncate_inode_pages_final(&node->data);
	clear_inode(node);
	proc_inode *ei = PROC_I(node);
	put_pid(ei->pid_ref);
	ei->pid_ref = nullptr;
	if (ei->pde)
		pde_put(ei->pde);
	ei->pde = nullptr;
	sysctl_registration *reg = ei->sysctl;
	ei->sysctl = nullptr;
	sysctl_registration_put(reg);
	if (ei->ns && ei->ns_ops)
		ei->ns_ops->put(ei->ns);
	ei->ns = nullptr;
}

int
proc_show_options(seq_file *m, dentry *root)
{
	proc_ns_state *st = proc_ns_state_of(proc_sb_ns(root->sb));
	if (!st)
		return 0;
	if (st->pid_gid)
		seq_printf(m, ",gid=%u", st->pid_gid);
	if (st->hide_pid)
		seq_printf(m, ",hidepid=%u", unsigned(st->hide_pid));
	return 0;
}

// ---- The opener records ----

// Calls the creator's release for one opener, or waits for the closer already doing so.
void
proc_opener_close(proc_dir_entry *de, proc_opener *op)
{
	if (op->closing) {
		completion c;
		init_completion(&c);
		op->waiter = &c;
		wait_for_completion(&c);
		return;
	}
	op->closing = true;
	file *f = op->f;
	(void)de->proc_fops->release(f->inode, f);
	list_del(&op->link);
	if (op->waiter)
		complete(op->waiter);
	kfree(op);
}

proc_opener *
proc_opener_find(proc_dir_entry *de, file *f)
{
	for (list_link *p = de->pde_openers.next; p != &de->pde_openers; p = p->next) {
		proc_opener *op = list_entry(p, proc_opener, link);
		if (op->f == f)
			return op;
	}
	return nullptr;
}

// ---- The guarded operations ----

s64
proc_reg_llseek(file *f, s64 offset, int whence)
{
	proc_dir_entry *de = PDE(f->inode);
	if (!proc_entry_enter(de))
		return -EINVAL;
	auto fn = de->proc_fops->llseek ? de->proc_fops->llseek : default_llseek;
	s64 res = fn(f, offset, whence);
	proc_entry_leave(de);
	return res;
}

ssize_t
proc_reg_read(file *f, user_ptr<char> buf, size_t count, s64 *pos)
{
	proc_dir_entry *de = PDE(f->inode);
	if (!proc_entry_enter(de))
		return -EIO;
	ssize_t res = de->proc_fops->read ? de->proc_fops->read(f, buf, count, pos) : -EIO;
	proc_entry_leave(de);
	return res;
}

ssize_t
proc_reg_write(file *f, user_ptr<const char> buf, size_t count, s64 *pos)
{
	proc_dir_entry *de = PDE(f->inode);
	if (!proc_entry_enter(de))
		return -EIO;
	ssize_t res = de->proc_fops->write ? de->proc_fops->write(f, buf, count, pos) : -EIO;
	proc_entry_leave(de);
	return res;
}

unsigned
proc_reg_poll(file *f, poll_registration *reg)
{
	proc_dir_entry *de = PDE(f->inode);
	if (!proc_entry_enter(de))
		return PROC_POLL_DEFAULT;
	unsigned res = de->proc_fops->poll ? de->proc_fops->poll(f, reg) : PROC_POLL_DEFAULT;
	proc_entry_leave(de);
	return res;
}

long
proc_reg_unlocked_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	proc_dir_entry *de = PDE(f->inode);
	if (!proc_entry_enter(de))
		return -ENOTTY;
	long res = de->proc_fops->unlocked_ioctl ? de->proc_fops->unlocked_ioctl(f, cmd, arg)
						 : -ENOTTY;
	proc_entry_leave(de);
	return res;
}

int
proc_reg_mmap(file *f, vm_area_struct *vma)
{
	proc_dir_entry *de = PDE(f->inode);
	if (!proc_entry_enter(de))
		return -EIO;
	int res = de->proc_fops->mmap ? de->proc_fops->mmap(f, vma) : -EIO;
	proc_entry_leave(de);
	return res;
}

unsigned long
proc_reg_get_unmapped_area(file *f, unsigned long addr, unsigned long len, unsigned long pgoff,
			   unsigned long flags)
{
	proc_dir_entry *de = PDE(f->inode);
	if (!proc_entry_enter(de))
		return static_cast<unsigned long>(-EIO);
	unsigned long res;
	if (de->proc_fops->get_unmapped_area) {
		res = de->proc_fops->get_unmapped_area(f, addr, len, pgoff, flags);
	} else {
		mm_struct *mm = get_current()->mm;
		res = mm && mm->unmapped_area_fn
			      ? static_cast<unsigned long>(mm->unmapped_area_fn(f, u32(addr), u32(len), u32(pgoff),
								    u32(flags)))
			      : addr;
	}
	proc_entry_leave(de);
	return res;
}

int
proc_reg_open(inode *node, file *f)
{
	proc_dir_entry *de = PDE(node);
	auto *op = static_cast<proc_opener *>(kzalloc(sizeof(proc_opener), GFP_KERNEL));
	if (!op)
		return -ENOMEM;
	if (!proc_entry_enter(de)) {
		kfree(op);
		return -ENOENT;
	}
	int res = de->proc_fops->open ? de->proc_fops->open(node, f) : 0;
	if (res == 0 && de->proc_fops->release) {
		op->f = f;
		list_add(&op->link, &de->pde_openers);
	} else {
		kfree(op);
	}
	proc_entry_leave(de);
	return res;
}

int
proc_reg_release(inode *node, file *f)
{
	proc_dir_entry *de = PDE(node);
	proc_opener *op = proc_opener_find(de, f);
	if (op)
		proc_opener_close(de, op);
	return 0;
}

} // namespace

const superblock_operations proc_sops = {
	.alloc_inode = proc_alloc_inode,
	.destroy_inode = proc_destroy_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = proc_evict_inode,
	.statfs = simple_statfs,
	.remount_fs = proc_remount,
	.show_options = proc_show_options,
};

const file_operations proc_reg_file_ops = {
	.llseek = proc_reg_llseek,
	.read = proc_reg_read,
	.write = proc_reg_write,
	.poll = proc_reg_poll,
	.unlocked_ioctl = proc_reg_unlocked_ioctl,
	.mmap = proc_reg_mmap,
	.open = proc_reg_open,
	.release = proc_reg_release,
	.get_unmapped_area = proc_reg_get_unmapped_area,
};

__init void
proc_inode_cache_setup()
{
	proc_inode_cachep = kmem_cache_create("proc_inode_cache", sizeof(proc_inode), 0,
					      CACHE_FLAG_RECLAIMABLE | CACHE_FLAG_SPREAD |
						      CACHE_FLAG_PANIC,
					      proc_inode_init_once);
}

proc_inode *
PROC_I(const inode *node)
{
	return container_of(const_cast<inode *>(node), proc_inode, vfs_inode);
}

task_struct *
get_proc_task(const inode *node)
{
	return get_pid_task(proc_pid(node), PIDTYPE_PID);
}

bool
proc_emit(dir_context *ctx, const char *name, int len, u64 ino, unsigned type)
{
	return ctx->actor(ctx, name, len, ctx->pos, ino, type) == 0;
}

bool
proc_emit_dots(file *f, dir_context *ctx)
{
	dentry *d = f->f_path.dentry;
	if (ctx->pos == 0) {
		if (!proc_emit(ctx, ".", 1, d->inode->ino, DT_DIR))
			return false;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		if (!proc_emit(ctx, "..", 2, d->d_parent->inode->ino, DT_DIR))
			return false;
		ctx->pos = 2;
	}
	return true;
}

bool
proc_entry_enter(proc_dir_entry *de)
{
	int old = atomic_read(&de->in_use);
	while (old >= 0) {
		if (__atomic_compare_exchange_n(&de->in_use.counter, &old, old + 1, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return true;
	}
	return false;
}

void
proc_entry_leave(proc_dir_entry *de)
{
	if (atomic_sub_return(1, &de->in_use) == PDE_UNLOAD_BIAS)
		complete(de->pde_unload_completion);
}

void
proc_entry_drain(proc_dir_entry *de)
{
	completion c;
	init_completion(&c);
	de->pde_unload_completion = &c;
	if (atomic_add_return(PDE_UNLOAD_BIAS, &de->in_use) != PDE_UNLOAD_BIAS)
		wait_for_completion(&c);
	while (!list_empty(&de->pde_openers)) {
		proc_opener *op = list_entry(de->pde_openers.next, proc_opener, link);
		proc_opener_close(de, op);
	}
	de->pde_unload_completion = nullptr;
}

inode *
proc_inode_for_entry(superblock *sb, proc_dir_entry *de)
{
	inode *node = inode_new_unlisted(sb);
	if (!node) {
		pde_put(de);
		return nullptr;
	}
	node->ino = de->low_ino;
	node->mtime = node->atime = node->ctime = current_kernel_time();
	PROC_I(node)->pde = de;
	if (de->mode) {
		node->i_mode = de->mode;
		node->uid = de->uid;
		node->gid = de->gid;
	}
	if (de->size)
		node->size = de->size;
	if (de->nlink)
		set_nlink(node, de->nlink);
	if (!de->proc_iops)
		warn_slowpath_fmt("fs/proc/inode", __LINE__, "proc entry '%s' without inode operations\n",
				  de->name);
	else
		node->iops = de->proc_iops;
	if (de->proc_fops)
		node->fops = S_ISREG(node->i_mode) ? &proc_reg_file_ops : de->proc_fops;
	return node;
}

} // namespace kernel
