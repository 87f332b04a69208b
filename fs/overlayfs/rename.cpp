// Renaming through an overlay: one rename of the upper file system, with a whiteout left
// behind when the old name must keep hiding a lower object, and the opaque mark moved with
// directories between places with and without lower content. Directories with lower content
// are not moved at all: user space copies them instead.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <lib/err.h>

#include "overlayfs.h"

namespace kernel {

// Checks a rename, records in a plan what both names cover in the lower layer, and then carries it
// out as one vfs_rename between upper directories. Copy-up comes first, as both ends must be in
// the upper layer, then the emptying of a target directory with lower content, the choice of flags
// and the locked rename. A directory's opaque mark is set before the move and taken away after it,
// so lower content does not show through in between. The plan is the state these steps share.
static bool
is_dir(dentry *d)
{
	return d->inode && S_ISDIR(d->inode->i_mode);
}

static bool
has_lower_content(dentry *d, overlay_layer_kind kind)
{
	return is_dir(d) && (kind == layer_merged || kind == layer_lower_only);
}

struct rename_plan {
	dentry *old;
	dentry *target;
	bool exchange;
	// The old name covers something lower, so a whiteout has to stay behind there.
	bool old_opaque;
	// The same for the target name; for a free name it means that a whiteout holds it.
	bool new_opaque;
	bool target_dir;
	unsigned flags;			// for the upper rename
	bool drop_arriving_whiteout;
	dentry *cleared;		// the target directory replaced by an empty opaque one
};

// Moving a lower file a to a free name b gives RENAME_WHITEOUT, which leaves a whiteout at a. If b
// is held by a whiteout, an exchange brings that one to a instead. Without lower content at the
// old name the flags stay 0, except for a directory going to a whiteout's name.
static void
choose_flags(rename_plan *p)
{
	bool target_negative = !p->target->inode;
	if (p->exchange)
		p->flags = RENAME_EXCHANGE;
	else if (p->old_opaque)
		p->flags = target_negative && p->new_opaque ? RENAME_EXCHANGE : RENAME_WHITEOUT;
	else if (is_dir(p->old) && target_negative && p->new_opaque) {
		// A directory cannot replace a whiteout, which is no directory, so the two trade places
		// and the whiteout is removed afterwards.
		p->flags = RENAME_EXCHANGE;
		p->drop_arriving_whiteout = true;
	}
}

// Without the mark, a lower directory at the new name would be merged into the one that arrives.
static bool
moves_into_opaque(const rename_plan *p)
{
	return is_dir(p->old) && !p->old_opaque && p->new_opaque;
}

// With exchange the target moves to the old place: the same rule as for the old directory.
static bool
target_moves_into_opaque(const rename_plan *p)
{
	return p->exchange && p->target_dir && p->old_opaque && !p->new_opaque;
}

static bool
target_leaves_opaque(const rename_plan *p)
{
	return p->exchange && p->target_dir && p->new_opaque && !p->old_opaque;
}

// The two conditions need opposite values of old_opaque and new_opaque, so at most one mark is set
// and a failure leaves none to undo.
static int
mark_before(const rename_plan *p, dentry *old_upper, dentry *new_upper)
{
	int err = moves_into_opaque(p) ? overlay_set_opaque_xattr(old_upper) : 0;
	if (!err && target_moves_into_opaque(p))
		err = overlay_set_opaque_xattr(new_upper);
	return err;
}

static void
unmark_after_failure(const rename_plan *p, dentry *old_upper, dentry *new_upper)
{
	if (moves_into_opaque(p))
		overlay_clear_opaque_xattr(old_upper);
	if (target_moves_into_opaque(p))
		overlay_clear_opaque_xattr(new_upper);
}

// Marks are cleared after the move because the directory needs them for as long as it stands over
// lower content.
static void
finish_success(const rename_plan *p, dentry *old_upper, dentry *new_upper)
{
	if (is_dir(p->old) && p->old_opaque && !p->new_opaque)
		overlay_clear_opaque_xattr(old_upper);
	if (target_leaves_opaque(p))
		overlay_clear_opaque_xattr(new_upper);
	if (p->old_opaque != p->new_opaque) {
		// The flag describes the name, not the object, so each dentry takes over the value of the
		// place it moved to.
		overlay_set_opaque_flag(p->old, p->new_opaque);
		if (p->exchange)
			overlay_set_opaque_flag(p->target, p->old_opaque);
	}
	// Makes cached merged listings of both parents stale.
	overlay_version_bump(p->old->d_parent);
	overlay_version_bump(p->target->d_parent);
}

// Returns a reference or an error pointer. The replacement directory comes first, since the
// target's own upper dentry may still be the one it replaced. The final lookup needs the directory
// lock that rename_upper holds, and may find a whiteout or nothing.
static dentry *
new_upper_dentry(const rename_plan *p, dentry *new_upper_dir)
{
	if (p->cleared)
		return dget(p->cleared);
	if (dentry *upper = overlay_upper_dentry(p->target))
		return dget(upper);
	return lookup_one_len(p->target->d_name.name, int(p->target->d_name.len), new_upper_dir);
}

static int
rename_upper(rename_plan *p)
{
	dentry *old_upper_dir = overlay_upper_dentry(p->old->d_parent);
	dentry *new_upper_dir = overlay_upper_dentry(p->target->d_parent);
	dentry *trap = lock_rename(new_upper_dir, old_upper_dir);
	dentry *old_upper = overlay_upper_dentry(p->old);
	dentry *new_upper = new_upper_dentry(p, new_upper_dir);
	int err = IS_ERR(new_upper) ? int(PTR_ERR(new_upper)) : 0;
	// The upper layer may have changed before the locks were taken. The trap is the directory on
	// the way from one parent down to the other; moving or replacing it would break the tree.
	if (!err && (old_upper->d_parent != old_upper_dir || new_upper->d_parent != new_upper_dir ||
		     old_upper == trap || new_upper == trap))
		err = -ESTALE;
	if (!err)
		err = mark_before(p, old_upper, new_upper);
	if (!err) {
		err = vfs_rename(old_upper_dir->inode, old_upper, new_upper_dir->inode, new_upper,
				 nullptr, p->flags);
		if (err)
			unmark_after_failure(p, old_upper, new_upper);
	}
	// After an exchange new_upper still refers to the whiteout, but its parent is now
	// old_upper_dir, hence the directory passed for its removal.
	if (!err) {
		finish_success(p, old_upper, new_upper);
		// After the exchange the target's whiteout sits at the old name.
		if (p->drop_arriving_whiteout)
			overlay_remove_real(old_upper_dir->inode, new_upper);
	}
	if (!IS_ERR(new_upper))
		dput(new_upper);
	unlock_rename(new_upper_dir, old_upper_dir);
	return err;
}

static int
rename_copied_up(rename_plan *p, overlay_layer_kind new_kind)
{
	int err = overlay_copy_up(p->old);
	if (!err)
		err = overlay_copy_up(p->target->d_parent);
	if (!err && p->exchange)
		err = overlay_copy_up(p->target);
	if (err)
		return err;
	// The upper rename needs an empty target, while whiteouts may still fill the upper directory
	// of one that looks empty.
	if (!p->exchange && has_lower_content(p->target, new_kind)) {
		p->cleared = overlay_empty_and_clear(p->target);
		if (IS_ERR(p->cleared))
			return int(PTR_ERR(p->cleared));
	}
	choose_flags(p);
	err = rename_upper(p);
	// Still null when no directory was replaced, which dput accepts.
	dput(p->cleared);
	return err;
}

// The same object under both names: nothing to do.
static bool
same_object(dentry *old, overlay_layer_kind old_kind, dentry *d, overlay_layer_kind new_kind)
{
	if (old_kind == layer_lower_only && new_kind == layer_lower_only)
		return overlay_lower_dentry(old)->inode == overlay_lower_dentry(d)->inode;
	// Two hard links in one layer share an inode. Objects in different layers have no inode to
	// compare and count as different.
	if (old_kind != layer_lower_only && new_kind != layer_lower_only)
		return overlay_upper_dentry(old)->inode == overlay_upper_dentry(d)->inode;
	return false;
}

int
overlay_rename(inode *, dentry *old, inode *, dentry *d, unsigned flags)
{
	if (flags & ~(RENAME_NOREPLACE | RENAME_EXCHANGE))
		return -EINVAL;
	flags &= ~RENAME_NOREPLACE;
	if (overlay_sticky_refuses(old))
		return -EPERM;
	overlay_layer_kind old_kind = overlay_layer_kind_of(old);
	if (has_lower_content(old, old_kind))
		return -EXDEV;
	overlay_layer_kind new_kind;
	if (d->inode) {
		if (overlay_sticky_refuses(d))
			return -EPERM;
		new_kind = overlay_layer_kind_of(d);
		// Without exchange the target is replaced, not moved, so its lower content is no obstacle.
		if ((flags & RENAME_EXCHANGE) && has_lower_content(d, new_kind))
			return -EXDEV;
		if (same_object(old, old_kind, d, new_kind))
			return 0;
	} else {
		// A free name has no layers to inspect; its opaque flag alone tells whether something
		// lower is covered.
		new_kind = overlay_is_opaque(d) ? layer_upper_covering : layer_upper_only;
	}
	int err = overlay_want_write(old);
	if (err)
		return err;
	rename_plan plan = {};
	plan.old = old;
	plan.target = d;
	plan.exchange = flags & RENAME_EXCHANGE;
	plan.old_opaque = old_kind != layer_upper_only;
	plan.new_opaque = new_kind != layer_upper_only;
	plan.target_dir = is_dir(d);
	// Whiteouts and opaque marks need the raised capabilities; a rename between places without
	// lower content runs with the caller's own.
	if (plan.old_opaque || plan.new_opaque) {
		cred *raised;
		const cred *saved = overlay_raise_creds(OVERLAY_CAPS_REMOVE, &raised);
		err = raised ? rename_copied_up(&plan, new_kind) : -ENOMEM;
		if (raised)
			overlay_restore_creds(saved, raised);
	} else {
		err = rename_copied_up(&plan, new_kind);
	}
	overlay_drop_write(old);
	return err;
}

} // namespace kernel
