// File handles of jffs2: an inode number is enough to find an inode again, since every
// inode's nodes are found through its inode cache; a directory's cache names its parent.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/libfs.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>

#include "debug.h"
#include "super.h"

namespace kernel {

namespace {

// The generation is not kept on flash.
inode *
jffs2_nfs_get_inode(superblock *sb, u64 ino, u32)
{
	return jffs2_iget(sb, u32(ino));
}

dentry *
jffs2_fh_to_dentry(superblock *sb, const u32 *fh, int fh_len, int fh_type)
{
	return generic_fh_to_dentry(sb, fh, fh_len, fh_type, jffs2_nfs_get_inode);
}

dentry *
jffs2_fh_to_parent(superblock *sb, const u32 *fh, int fh_len, int fh_type)
{
	return generic_fh_to_parent(sb, fh, fh_len, fh_type, jffs2_nfs_get_inode);
}

} // namespace

dentry *
jffs2_get_parent(dentry *child)
{
	inode *node = child->inode;
	if (!S_ISDIR(node->i_mode))
		jffs2_bug();
	jffs2_inode_state *f = jffs2_state_of(node);
	u32 pino = f->inocache->pino_nlink;
	printk(KERN_DEBUG "[JFFS2 DBG] (%d) %s: Parent of directory ino #%u is #%u\n",
	       jffs2_current_pid(), "jffs2_get_parent", f->inocache->ino, pino);
	if (!pino)
		return ERR_PTR<dentry>(-ESTALE);
	return d_obtain_alias(jffs2_iget(node->sb, pino));
}

const jffs2_export_operations jffs2_export_ops = {
	.fh_to_dentry = jffs2_fh_to_dentry,
	.fh_to_parent = jffs2_fh_to_parent,
	.get_parent = jffs2_get_parent,
};

} // namespace kernel
