// kernfs symbolic links: a link node holds a reference on its target node, and its text is
// computed at each reading as the relative path from the link's directory to the target,
// so that it stays right when either side is renamed or moved.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/mm/slab/slab.h>
#include <lib/err.h>
#include <lib/string.h>

#include "kernfs_internal.h"

namespace kernel {

namespace {

constexpr size_t KERNFS_LINK_MAX = 4096;

// The target text into a zeroed page: 0 or an error.
int
kernfs_link_text(dentry *d, char *page)
{
	kernfs_node *kn = kernfs_dentry_node(d);
	mutex_lock(&kernfs_mutex);
	const int err = kernfs_link_target_path(kn->parent, kn->link.target, page);
	mutex_unlock(&kernfs_mutex);
	return err;
}

void *
kernfs_iop_follow_link(dentry *d, path_walk_state *walk)
{
	void *page = kzalloc(KERNFS_LINK_MAX, GFP_KERNEL);
	int err = page ? kernfs_link_text(d, static_cast<char *>(page)) : -ENOMEM;
	if (err) {
		kfree(page);
		page = ERR_PTR(err);
	}
	walk->saved_links[walk->depth] = page;
	return page;
}

void
kernfs_iop_put_link(dentry *, path_walk_state *, void *cookie)
{
	if (!IS_ERR(cookie))
		kfree(cookie);
}

} // namespace

int
kernfs_link_target_path(kernfs_node *parent, kernfs_node *target, char *path)
{
	char *s = path;
	// Climb from the link's directory until it is the target's parent or an ancestor of
	// it, one "../" per step.
	kernfs_node *base = parent;
	while (base->parent) {
		kernfs_node *t = target->parent;
		while (t->parent && t != base)
			t = t->parent;
		if (t == base)
			break;
		if (size_t(s - path) + 3 >= KERNFS_LINK_MAX)
			return -ENAMETOOLONG;
		memcpy(s, "../", 3);
		s += 3;
		base = base->parent;
	}

	size_t len = 0;
	for (kernfs_node *kn = target; kn->parent && kn != base; kn = kn->parent)
		len += strlen(kn->name) + 1;
	if (len < 2)
		return -EINVAL;
	len--;
	// The page keeps its last byte for the terminating NUL.
	if (size_t(s - path) + len >= KERNFS_LINK_MAX)
		return -ENAMETOOLONG;

	// The names from the end backwards.
	for (kernfs_node *kn = target; kn->parent && kn != base; kn = kn->parent) {
		const size_t n = strlen(kn->name);
		len -= n;
		memcpy(s + len, kn->name, n);
		if (len)
			s[--len] = '/';
	}
	return 0;
}

kernfs_node *
kernfs_link_create(kernfs_node *parent, const char *name, kernfs_node *target)
{
	kernfs_node *kn = kernfs_node_create(parent, name, S_IFLNK | 0777, kernfs_flag::link);
	if (!kn)
		return ERR_PTR<kernfs_node>(-ENOMEM);
	if (kernfs_ns_enabled(parent))
		kn->ns = target->ns;
	kn->link.target = target;
	kernfs_get(target);
	const int err = kernfs_node_link_in(kn);
	if (!err)
		return kn;
	kernfs_put(kn);
	return ERR_PTR<kernfs_node>(err);
}

const inode_operations kernfs_symlink_inode_ops = {
	.follow_link = kernfs_iop_follow_link,
	.permission = kernfs_iop_permission,
	.readlink = generic_readlink,
	.put_link = kernfs_iop_put_link,
	.setattr = kernfs_iop_setattr,
	.getattr = kernfs_iop_getattr,
	.setxattr = kernfs_iop_setxattr,
	.getxattr = kernfs_iop_getxattr,
	.listxattr = kernfs_iop_listxattr,
	.removexattr = kernfs_iop_removexattr,
};

} // namespace kernel
