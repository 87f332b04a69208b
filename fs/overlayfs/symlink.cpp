// Symbolic links through an overlay: the real link's own follow, put and readlink.
#include <kernel/errno.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <lib/err.h>

#include "overlayfs.h"

namespace kernel {

// Passes following, releasing and reading a link on to the real inode's operations. When those
// have a put_link, follow pairs the real dentry with its cookie in an allocated record, and put
// releases through that same dentry, without looking it up again, then frees the record.
struct overlay_link_cookie {
	dentry *real;
	void *cookie;
};

void *
overlay_follow_link(dentry *d, path_walk_state *walk)
{
	dentry *real = overlay_real_dentry(d);
	const inode_operations *ops = real->inode->iops;
	if (!ops || !ops->follow_link) {
		warn_slowpath_null("fs/overlayfs/inode", __LINE__);
		return ERR_PTR(-EPERM);
	}
	void *cookie = ops->follow_link(real, walk);
	// Without a put_link there is nothing to release later, so null goes back and overlay_put_link
	// returns at once on it.
	if (IS_ERR(cookie) || !ops->put_link)
		return IS_ERR(cookie) ? cookie : nullptr;
	auto *rec = static_cast<overlay_link_cookie *>(kmalloc(sizeof(overlay_link_cookie),
								 GFP_KERNEL));
	// No record means no later put could find this cookie, so it is released here.
	if (!rec) {
		ops->put_link(real, walk, cookie);
		return ERR_PTR(-ENOMEM);
	}
	rec->real = real;
	rec->cookie = cookie;
	return rec;
}

void
overlay_put_link(dentry *, path_walk_state *walk, void *cookie)
{
	auto *rec = static_cast<overlay_link_cookie *>(cookie);
	if (!rec)
		return;
	rec->real->inode->iops->put_link(rec->real, walk, rec->cookie);
	kfree(rec);
}

int
overlay_readlink(dentry *d, char *user_buffer, int length)
{
	path real;
	overlay_real_path(d, &real);
	const inode_operations *ops = real.dentry->inode->iops;
	if (!ops || !ops->readlink)
		return -EINVAL;
	touch_atime(&real);
	return ops->readlink(real.dentry, user_buffer, length);
}

} // namespace kernel
