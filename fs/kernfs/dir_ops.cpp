// kernfs directories as the VFS sees them: lookup of a child by name (and the
// superblock's tag in namespaced directories), listing in sibling order with the sibling
// hash as the position, the dentry revalidation that notices renamed, moved and removed
// nodes, and mkdir, rmdir and rename forwarded to the hierarchy's directory callbacks.
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/namei.h>
#include <kernel/fstypes/kernfs.h>
#include <lib/err.h>
#include <lib/string.h>

#include "kernfs_internal.h"

namespace kernel {

namespace {

kernfs_node *
inode_node(const inode *node)
{
	return static_cast<kernfs_node *>(node->private_data);
}

// The tag a directory's children must carry to be seen through sb.
const void *
kernfs_dir_tag(kernfs_node *dir, superblock *sb)
{
	return kernfs_ns_enabled(dir) ? kernfs_info(sb)->ns : nullptr;
}

// ---- Lookup and directory callbacks ----

dentry *
kernfs_iop_lookup(inode *dir, dentry *d, unsigned)
{
	kernfs_node *parent = inode_node(dir);
	dentry *result = nullptr;
	mutex_lock(&kernfs_mutex);
	kernfs_node *kn = kernfs_lookup_child(parent, d->d_name.name, kernfs_dir_tag(parent, dir->sb));
	if (!kn || !kernfs_active(kn)) {
		// Negative: revalidation makes a later lookup ask again.
		d_add(d, nullptr);
		goto out;
	}
	{
		inode *node = kernfs_inode_get(dir->sb, kn);
		if (!node) {
			result = ERR_PTR<dentry>(-ENOMEM);
			goto out;
		}
		kernfs_get(kn);
		d->fsdata = kn;
		d_add(d, node);
	}
out:
	mutex_unlock(&kernfs_mutex);
	return result;
}

const kernfs_directory_callbacks *
dir_callbacks(kernfs_node *kn)
{
	return kernfs_root_of(kn)->dir_ops;
}

int
kernfs_iop_mkdir(inode *dir, dentry *d, u16 mode)
{
	kernfs_node *parent = inode_node(dir);
	const kernfs_directory_callbacks *ops = dir_callbacks(parent);
	if (!ops || !ops->mkdir)
		return -EPERM;
	if (!kernfs_active_get(parent))
		return -ENODEV;
	const int err = ops->mkdir(parent, d->d_name.name, mode);
	kernfs_active_put(parent);
	return err;
}

int
kernfs_iop_rmdir(inode *, dentry *d)
{
	kernfs_node *kn = kernfs_dentry_node(d);
	const kernfs_directory_callbacks *ops = dir_callbacks(kn);
	if (!ops || !ops->rmdir)
		return -EPERM;
	if (!kernfs_active_get(kn))
		return -ENODEV;
	const int err = ops->rmdir(kn);
	kernfs_active_put(kn);
	return err;
}

int
kernfs_iop_rename(inode *, dentry *old, inode *new_dir, dentry *d)
{
	kernfs_node *kn = kernfs_dentry_node(old);
	kernfs_node *new_parent = inode_node(new_dir);
	const kernfs_directory_callbacks *ops = dir_callbacks(kn);
	if (!ops || !ops->rename)
		return -EPERM;
	if (!kernfs_active_get(kn))
		return -ENODEV;
	if (!kernfs_active_get(new_parent)) {
		kernfs_active_put(kn);
		return -ENODEV;
	}
	const int err = ops->rename(kn, new_parent, d->d_name.name);
	kernfs_active_put(new_parent);
	kernfs_active_put(kn);
	return err;
}

// ---- Listing ----

kernfs_node *
rb_to_kn(rbtree_node *node)
{
	return node ? rb_entry(node, kernfs_node, rb) : nullptr;
}

bool
kernfs_listed(const kernfs_node *kn, const void *ns)
{
	return kernfs_active(kn) && kn->ns == ns;
}

kernfs_node *
kernfs_next_listed(kernfs_node *pos, const void *ns)
{
	while (pos && !kernfs_listed(pos, ns))
		pos = rb_to_kn(rb_next(&pos->rb));
	return pos;
}

// The node to emit at position hash: the remembered one when it is still there, else the
// first child whose hash is not below the position. The remembered reference is dropped.
kernfs_node *
kernfs_dir_pos(const void *ns, kernfs_node *parent, s64 hash, kernfs_node *pos)
{
	if (pos) {
		const bool valid = kernfs_active(pos) && pos->parent == parent && hash == pos->hash;
		kernfs_put(pos);
		if (!valid)
			pos = nullptr;
	}
	if (!pos && hash > KERNFS_POS_DOTDOT && hash < KERNFS_POS_END) {
		rbtree_node *node = parent->dir.children.node;
		while (node) {
			pos = rb_to_kn(node);
			if (hash < pos->hash)
				node = node->left;
			else if (hash > pos->hash)
				node = node->right;
			else
				break;
		}
		// The walk can end on a predecessor of the position, which was already listed.
		while (pos && pos->hash < hash)
			pos = rb_to_kn(rb_next(&pos->rb));
	}
	return kernfs_next_listed(pos, ns);
}

kernfs_node *
kernfs_dir_next_pos(const void *ns, kernfs_node *parent, s64 hash, kernfs_node *pos)
{
	pos = kernfs_dir_pos(ns, parent, hash, pos);
	if (pos)
		pos = kernfs_next_listed(rb_to_kn(rb_next(&pos->rb)), ns);
	return pos;
}

bool
dir_emit(dir_context *ctx, const char *name, int len, u64 ino, unsigned type)
{
	return ctx->actor(ctx, name, len, ctx->pos, ino, type) == 0;
}

int
kernfs_fop_readdir(file *f, dir_context *ctx)
{
	dentry *d = f->f_path.dentry;
	kernfs_node *parent = kernfs_dentry_node(d);
	if (ctx->pos == KERNFS_POS_DOT) {
		if (!dir_emit(ctx, ".", 1, d->inode->ino, DT_DIR))
			return 0;
		ctx->pos = KERNFS_POS_DOTDOT;
	}
	if (ctx->pos == KERNFS_POS_DOTDOT) {
		if (!dir_emit(ctx, "..", 2, d->d_parent->inode->ino, DT_DIR))
			return 0;
		ctx->pos = KERNFS_POS_DOTDOT + 1;
	}
	mutex_lock(&kernfs_mutex);
	const void *ns = kernfs_dir_tag(parent, d->sb);
	auto *pos = static_cast<kernfs_node *>(f->private_data);
	for (pos = kernfs_dir_pos(ns, parent, ctx->pos, pos); pos;
	     pos = kernfs_dir_next_pos(ns, parent, ctx->pos, pos)) {
		const char *name = pos->name;
		const unsigned type = (pos->mode >> 12) & 15;
		const u32 ino = pos->ino;
		ctx->pos = pos->hash;
		kernfs_get(pos);
		f->private_data = pos;
		mutex_unlock(&kernfs_mutex);
		if (!dir_emit(ctx, name, int(strlen(name)), ino, type))
			return 0;	// the next call resumes at pos
		mutex_lock(&kernfs_mutex);
	}
	mutex_unlock(&kernfs_mutex);
	f->private_data = nullptr;
	ctx->pos = KERNFS_POS_END;
	return 0;
}

s64
kernfs_dir_fop_llseek(file *f, s64 offset, int whence)
{
	inode *node = f->inode;
	mutex_lock(&node->i_mutex);
	const s64 result = generic_file_llseek(f, offset, whence);
	mutex_unlock(&node->i_mutex);
	return result;
}

int
kernfs_dir_fop_release(inode *, file *f)
{
	kernfs_put(static_cast<kernfs_node *>(f->private_data));
	return 0;
}

// ---- Dentries ----

int
kernfs_dop_revalidate(dentry *d, unsigned flags)
{
	if (flags & WALK_RCU)
		return -ECHILD;
	if (d_really_is_negative(d))
		return 0;
	if (IS_ROOT(d))
		return 1;
	kernfs_node *kn = kernfs_dentry_node(d);
	mutex_lock(&kernfs_mutex);
	bool valid = kernfs_active(kn) && kernfs_dentry_node(d->d_parent) == kn->parent &&
		     !strcmp(d->d_name.name, kn->name);
	if (valid && kn->parent && kernfs_ns_enabled(kn->parent) &&
	    kernfs_info(d->sb)->ns != kn->ns)
		valid = false;
	mutex_unlock(&kernfs_mutex);
	return valid ? 1 : 0;
}

void
kernfs_dop_release(dentry *d)
{
	kernfs_put(kernfs_dentry_node(d));
}

} // namespace

const inode_operations kernfs_dir_inode_ops = {
	.lookup = kernfs_iop_lookup,
	.permission = kernfs_iop_permission,
	.mkdir = kernfs_iop_mkdir,
	.rmdir = kernfs_iop_rmdir,
	.rename = kernfs_iop_rename,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
	.setxattr = kernfs_iop_setxattr,
	.getxattr = kernfs_iop_getxattr,
	.listxattr = kernfs_iop_listxattr,
	.removexattr = kernfs_iop_removexattr,
};

const file_operations kernfs_dir_fops = {
	.llseek = kernfs_dir_fop_llseek,
	.read = generic_read_dir,
	.iterate = kernfs_fop_readdir,
	.release = kernfs_dir_fop_release,
};

const dentry_operations kernfs_dentry_ops = {
	.revalidate = kernfs_dop_revalidate,
	.release = kernfs_dop_release,
};

} // namespace kernel
