// Mounting an overlay: the options, the checks on the three directories, the private clones
// of the two layer mounts, the work directory and the type's registration.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/statfs.h>
#include <kernel/fs/super.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/parser.h>

#include "overlayfs.h"

namespace kernel {

// Turns the mount options into a superblock: overlay_fill_super parses them, resolves the three
// directories, checks them, clones the layer mounts, makes the work directory and finally the
// root. What is acquired on the way goes into the overlay_fs_info at sb->fs_info, so one function
// can release it after a failure at any step as well as at unmount. The depth of a layer that is
// itself an overlay is read from the same record.
static int
overlay_sb_depth(superblock *sb)
{
	if (sb->type != &overlay_fs_type)
		return 0;
	return static_cast<overlay_fs_info *>(sb->fs_info)->stack_depth;
}

// Also takes a record that is only partly filled, as dput, mntput and kfree accept null. The work
// directory's dentry goes before the clone of the mount it lies on.
static void
overlay_free_fs_info(overlay_fs_info *ofs)
{
	dput(ofs->work_dir);
	mntput(ofs->upper_clone);
	mntput(ofs->lower_clone);
	kfree(ofs->lowerdir);
	kfree(ofs->upperdir);
	kfree(ofs->workdir);
	kfree(ofs);
}

static void
overlay_put_super(superblock *sb)
{
	overlay_free_fs_info(static_cast<overlay_fs_info *>(sb->fs_info));
}

// Space figures come from the upper layer, where writes go. The name limit is the larger of the
// two: 143 above and 255 below give 255, since lower names must fit as well.
static int
overlay_statfs(dentry *d, fs_stats *stats)
{
	auto *ofs = static_cast<overlay_fs_info *>(d->sb->fs_info);
	path upper = {ofs->upper_clone, overlay_upper_dentry(d->sb->root)};
	int err = vfs_statfs(&upper, stats);
	if (err)
		return err;
	if (long(stats->namelen) < ofs->lower_name_limit)
		stats->namelen = u32(ofs->lower_name_limit);
	stats->type = OVERLAY_SUPER_MAGIC;
	return 0;
}

// Prints the values as they were given, escapes included, because overlay_resolve_dir removes
// those from a copy.
static int
overlay_show_options(seq_file *m, dentry *root)
{
	auto *ofs = static_cast<overlay_fs_info *>(root->sb->fs_info);
	seq_printf(m, ",lowerdir=%s", ofs->lowerdir);
	seq_printf(m, ",upperdir=%s", ofs->upperdir);
	seq_printf(m, ",workdir=%s", ofs->workdir);
	return 0;
}

static const superblock_operations overlay_super_ops = {
	.put_super = overlay_put_super,
	.statfs = overlay_statfs,
	.show_options = overlay_show_options,
};

const dentry_operations overlay_dentry_ops = {
	.release = overlay_dentry_release,
	.select_inode = overlay_select_inode,
};

enum { opt_lowerdir, opt_upperdir, opt_workdir, opt_err };

static const match_table_entry overlay_tokens[] = {
	{opt_lowerdir, "lowerdir=%s"},
	{opt_upperdir, "upperdir=%s"},
	{opt_workdir, "workdir=%s"},
	{opt_err, nullptr},
};

// Cuts the next option out of *text at an unescaped comma; a backslash keeps the next
// character in the option, and one at the very end ends the text.
static char *
next_option(char **text)
{
	char *start = *text;
	// The text is null once its last option has been handed out.
	if (!start)
		return nullptr;
	for (char *s = start; *s; s++) {
		if (*s == '\\') {
			// Steps onto the escaped character, so that the loop passes it without testing it for
			// a comma.
			if (!*++s) {
				*text = nullptr;
				return start;
			}
		} else if (*s == ',') {
			*s = 0;
			*text = s + 1;
			// A trailing comma leaves an empty text here, which the next call returns as an empty
			// option; the parser skips those.
			return start;
		}
	}
	*text = nullptr;
	return start;
}

// Cuts the text in place and stores copies of the values. After an error the values stored so far
// stay in the record for the caller to free.
static int
overlay_parse_options(char *text, overlay_fs_info *ofs)
{
	char *opt;
	while ((opt = next_option(&text))) {
		if (!*opt)
			continue;
		match_arg args[MAX_OPT_ARGS];
		char **slot;
		switch (match_token(opt, overlay_tokens, args)) {
		case opt_lowerdir: slot = &ofs->lowerdir; break;
		case opt_upperdir: slot = &ofs->upperdir; break;
		case opt_workdir: slot = &ofs->workdir; break;
		default: return -EINVAL;
		}
		// An option given twice keeps its last value; the first time there is a null here, which
		// kfree accepts.
		kfree(*slot);
		*slot = match_strdup(&args[0]);
		if (!*slot)
			return -ENOMEM;
	}
	return 0;
}

// Drops the escapes in place: a backslash goes, the character after it stays.
static void
overlay_unescape(char *s)
{
	// The output never gets ahead of the input, so one buffer is enough: a\,b becomes a,b and a
	// lone backslash at the end is dropped.
	char *out = s;
	for (; *s; s++) {
		if (*s == '\\' && !*++s)
			break;
		*out++ = *s;
	}
	*out = 0;
}

// On success the path holds references that the caller must put. Failed lookups become -EINVAL,
// and the log line keeps the real error.
static int
overlay_resolve_dir(const char *value, path *p)
{
	char *name = kstrdup(value, GFP_KERNEL);
	if (!name)
		return -ENOMEM;
	overlay_unescape(name);
	int err = kern_path(name, WALK_FOLLOW, p);
	if (err) {
		printk(KERN_ERR "overlayfs: failed to resolve '%s': %i\n", name, err);
		err = -EINVAL;
	}
	kfree(name);
	return err;
}

// Refuses layers whose dentries need hooks that overlay_dentry_ops does not pass on. Own compare
// or hash rules would also disagree with the bytewise matching of names in merged listings. An
// overlay sets none of these and can be a layer itself.
static bool
layer_fs_unsupported(dentry *d)
{
	const dentry_operations *ops = d->ops;
	return ops && (ops->manage || ops->automount || ops->revalidate || ops->weak_revalidate ||
		       ops->compare || ops->hash);
}

static int
mount_error(const char *message)
{
	printk(KERN_ERR "overlayfs: %s\n", message);
	return -EINVAL;
}

static int
overlay_check_layers(const path *upper, const path *lower, const path *work)
{
	// Upper has been found to be a directory by the time the types are compared, so an equal type
	// makes lower one too.
	if (!d_is_dir(upper->dentry) || !d_is_dir(work->dentry) ||
	    (lower->dentry->inode->i_mode & S_IFMT) != (upper->dentry->inode->i_mode & S_IFMT))
		return mount_error("upperdir or lowerdir or workdir not a directory");
	// Objects are renamed between the two, and a rename cannot cross mounts.
	if (upper->mnt != work->mnt)
		return mount_error("workdir and upperdir must reside under the same mount");
	// Equal directories are tested first because lock_rename returns null for them too. For
	// different ones null means that neither contains the other: a work directory of /u/w with an
	// upper directory of /u gives a non-null result and is refused.
	bool separate = work->dentry != upper->dentry;
	if (separate) {
		separate = !lock_rename(work->dentry, upper->dentry);
		unlock_rename(work->dentry, upper->dentry);
	}
	if (!separate)
		return mount_error("workdir and upperdir must be separate subtrees");
	if (layer_fs_unsupported(upper->dentry))
		return mount_error("filesystem of upperdir is not supported");
	if (layer_fs_unsupported(lower->dentry))
		return mount_error("filesystem of lowerdir is not supported");
	return 0;
}

// The work directory could not be made: a full or read-only upper layer still mounts,
// read-only; anything else fails the mount.
static int
overlay_setup_work_dir(superblock *sb, overlay_fs_info *ofs, const path *work)
{
	dentry *w = overlay_make_work_dir(ofs->upper_clone, work->dentry);
	if (!IS_ERR(w)) {
		ofs->work_dir = w;
		return 0;
	}
	int err = int(PTR_ERR(w));
	if (err == -ENOSPC || err == -EROFS) {
		printk(KERN_WARNING "overlayfs: failed to create work directory (%s), mounting "
		       "read-only\n", "EROFS");
		// work_dir stays null in this case, so code that needs it must not run on a read-only
		// mount.
		sb->flags |= SB_RDONLY;
		return 0;
	}
	printk(KERN_ERR "overlayfs: failed to create directory %s/%s\n", ofs->workdir,
	       OVERLAY_WORK_NAME);
	return err;
}

// Does not clean up after itself: a clone is stored in the record as soon as it exists, and
// overlay_fill_super frees it when a later step fails.
static int
overlay_fill_layers(superblock *sb, overlay_fs_info *ofs, const path *upper, const path *lower,
		    const path *work)
{
	int err = overlay_check_layers(upper, lower, work);
	if (err)
		return err;
	fs_stats stats = {};
	err = vfs_statfs(lower, &stats);
	if (err) {
		printk(KERN_ERR "overlayfs: statfs failed on lowerpath\n");
		return err;
	}
	ofs->lower_name_limit = long(stats.namelen);
	int upper_depth = overlay_sb_depth(upper->mnt->sb);
	int lower_depth = overlay_sb_depth(lower->mnt->sb);
	// A plain upper layer counts 0 and a lower overlay of depth 1 counts 1, so the new mount gets
	// 2. The limit bounds how deep calls can nest on the kernel stack.
	ofs->stack_depth = 1 + (upper_depth > lower_depth ? upper_depth : lower_depth);
	if (ofs->stack_depth > OVERLAY_MAX_STACK_DEPTH)
		return mount_error("maximum fs stacking depth exceeded");
	// A private clone stands outside the mount tree, so later unmounting or remounting of the
	// original path does not disturb the overlay.
	vfsmount *clone = clone_private_mount(upper);
	if (IS_ERR(clone)) {
		printk(KERN_ERR "overlayfs: failed to clone upperpath\n");
		return int(PTR_ERR(clone));
	}
	ofs->upper_clone = clone;
	clone = clone_private_mount(lower);
	if (IS_ERR(clone)) {
		printk(KERN_ERR "overlayfs: failed to clone lowerpath\n");
		return int(PTR_ERR(clone));
	}
	ofs->lower_clone = clone;
	err = overlay_setup_work_dir(sb, ofs, work);
	if (err)
		return err;
	// Attribute changes that reach the lower layer through its clone must fail.
	(void)mount_make_readonly(real_mount(ofs->lower_clone));
	// Nothing can be written above a read-only file system, so the overlay is made read-only with
	// it.
	if (upper->mnt->sb->flags & SB_RDONLY)
		sb->flags |= SB_RDONLY;
	return 0;
}

static int
overlay_make_root(superblock *sb, overlay_dentry_info *root_info, const path *upper,
		  const path *lower)
{
	// Set before the root is made, because new dentries take their operations from here.
	sb->default_dentry_ops = &overlay_dentry_ops;
	inode *node = overlay_new_inode(sb, S_IFDIR, root_info);
	// Accepts a null inode and then returns null, so a single test covers both failures.
	dentry *root = d_make_root(node);
	if (!root)
		return -ENOMEM;
	// The root needs references of its own, as the caller puts both paths. Nothing can fail from
	// here on, so root_info passes to the dentry and overlay_fill_super will not free it.
	root_info->upper = dget(upper->dentry);
	root_info->lower = dget(lower->dentry);
	root->fsdata = root_info;
	overlay_copy_attr(upper->dentry->inode, node);
	sb->root = root;
	return 0;
}

// Each step runs if those before it succeeded, and all outcomes meet at the release of the paths.
static int
overlay_fill_super(superblock *sb, void *data, int)
{
	auto *ofs = static_cast<overlay_fs_info *>(kzalloc(sizeof(overlay_fs_info), GFP_KERNEL));
	if (!ofs)
		return -ENOMEM;
	// The record is the super block's from here on, so put_super and the failure path
	// below can both free it; the depth test of a layer reads it too.
	sb->fs_info = ofs;
	overlay_dentry_info *root_info = nullptr;
	// Zeroed, so that a null dentry later marks a path that was not resolved.
	path upper = {}, lower = {}, work = {};
	int err = overlay_parse_options(static_cast<char *>(data), ofs);
	if (!err && (!ofs->lowerdir || !ofs->upperdir || !ofs->workdir)) {
		printk(KERN_ERR "overlayfs: missing upperdir or lowerdir or workdir\n");
		err = -EINVAL;
	}
	if (!err) {
		root_info = static_cast<overlay_dentry_info *>(
			kzalloc(sizeof(overlay_dentry_info), GFP_KERNEL));
		err = root_info ? 0 : -ENOMEM;
	}
	if (!err)
		err = overlay_resolve_dir(ofs->upperdir, &upper);
	if (!err)
		err = overlay_resolve_dir(ofs->lowerdir, &lower);
	if (!err)
		err = overlay_resolve_dir(ofs->workdir, &work);
	if (!err)
		err = overlay_fill_layers(sb, ofs, &upper, &lower, &work);
	if (!err)
		err = overlay_make_root(sb, root_info, &upper, &lower);
	// Put on success too: the clones and the root hold their own references.
	if (upper.dentry)
		path_put(&upper);
	if (lower.dentry)
		path_put(&lower);
	if (work.dentry)
		path_put(&work);
	if (!err) {
		sb->magic = OVERLAY_SUPER_MAGIC;
		// Set on success alone, so put_super cannot free the record a second time after a failure.
		sb->sops = &overlay_super_ops;
		return 0;
	}
	kfree(root_info);
	// Cleared before the record is freed, so the superblock does not keep a dangling pointer while
	// it is torn down.
	sb->fs_info = nullptr;
	overlay_free_fs_info(ofs);
	return err;
}

static dentry *
overlay_fs_mount(fs_type *type, int flags, const char *, void *data)
{
	// No block device stands behind an overlay, so each mount gets a new superblock.
	return mount_nodev(type, flags, data, overlay_fill_super);
}

fs_type overlay_fs_type = {
	.name = "overlay",
	.fs_flags = 0,
	.mount = overlay_fs_mount,
	.kill_sb = kill_anon_super,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

__init static int
overlay_init()
{
	return register_filesystem(&overlay_fs_type);
}
device_initcall(overlay_init);

} // namespace kernel
