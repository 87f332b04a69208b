// The overlay dentry record and the small accessors every overlay operation reads the
// layers through.
#include <kernel/cred/cred.h>
#include <kernel/file/file.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>

#include "overlayfs.h"

namespace kernel {

// Gives access to the record at d->fsdata and to the per-mount data in the superblock. The upper
// pointer is read without a lock: overlay_attach_upper publishes it with a release store and
// readers load it with acquire, so they see either null or a complete dentry. Directory versions
// are instead guarded by the directory's inode mutex. overlay_dentry_release ends the record's
// life and delays its freeing for readers under RCU.
static overlay_dentry_info *
info_of(dentry *d)
{
	return static_cast<overlay_dentry_info *>(d->fsdata);
}

static overlay_fs_info *
fs_info_of(dentry *d)
{
	return static_cast<overlay_fs_info *>(d->sb->fs_info);
}

// Decides how a removal must proceed. A file created over a whiteout has no lower dentry but keeps
// the opaque flag set by lookup, so it is layer_upper_covering and overlay_remove leaves a
// whiteout again; a name with nothing beneath it is layer_upper_only and is simply unlinked.
overlay_layer_kind
overlay_layer_kind_of(dentry *d)
{
	overlay_dentry_info *info = info_of(d);
	dentry *upper = __atomic_load_n(&info->upper, __ATOMIC_ACQUIRE);
	if (!upper)
		return layer_lower_only;
	if (info->lower)
		return d->inode && S_ISDIR(d->inode->i_mode) ? layer_merged : layer_upper_covering;
	return info->opaque ? layer_upper_covering : layer_upper_only;
}

// The path borrows both pointers without taking references, so it is usable only while d is held.
void
overlay_upper_path(dentry *d, path *p)
{
	p->mnt = fs_info_of(d)->upper_clone;
	p->dentry = __atomic_load_n(&info_of(d)->upper, __ATOMIC_ACQUIRE);
}

void
overlay_lower_path(dentry *d, path *p)
{
	p->mnt = fs_info_of(d)->lower_clone;
	p->dentry = info_of(d)->lower;
}

overlay_layer_kind
overlay_real_path(dentry *d, path *p)
{
	// The upper pointer is loaded again after this choice; that is sound because it only ever goes
	// from null to set.
	overlay_layer_kind kind = overlay_layer_kind_of(d);
	if (kind == layer_lower_only)
		overlay_lower_path(d, p);
	else
		overlay_upper_path(d, p);
	return kind;
}

dentry *
overlay_upper_dentry(dentry *d)
{
	return __atomic_load_n(&info_of(d)->upper, __ATOMIC_ACQUIRE);
}

dentry *
overlay_lower_dentry(dentry *d)
{
	return info_of(d)->lower;
}

dentry *
overlay_info_real_dentry(overlay_dentry_info *info, bool *is_upper)
{
	// A single load keeps *is_upper consistent with the returned dentry even if a copy-up finishes
	// in between.
	dentry *upper = __atomic_load_n(&info->upper, __ATOMIC_ACQUIRE);
	if (is_upper)
		*is_upper = upper != nullptr;
	return upper ? upper : info->lower;
}

dentry *
overlay_real_dentry(dentry *d)
{
	return overlay_info_real_dentry(info_of(d), nullptr);
}

overlay_merged_listing *
overlay_get_listing(dentry *d)
{
	return info_of(d)->listing;
}

void
overlay_set_listing(dentry *d, overlay_merged_listing *listing)
{
	info_of(d)->listing = listing;
}

bool
overlay_is_opaque(dentry *d)
{
	return info_of(d)->opaque;
}

void
overlay_set_opaque_flag(dentry *d, bool opaque)
{
	info_of(d)->opaque = opaque;
}

// The directory's entries change only under its inode mutex.
static void
warn_unless_dir_locked(dentry *d)
{
	if (!d->inode || !mutex_is_locked(&d->inode->i_mutex))
		warn_slowpath_null("fs/overlayfs/super", __LINE__);
}

u64
overlay_version(dentry *d)
{
	warn_unless_dir_locked(d);
	return info_of(d)->dir_version;
}

// Called for changes to the directory's entries, so a version noted earlier no longer matches.
void
overlay_version_bump(dentry *d)
{
	warn_unless_dir_locked(d);
	info_of(d)->dir_version++;
}

// Takes over the caller's reference to upper, which overlay_dentry_release drops. That is why
// create_upper calls dput only on failure and create_over_whiteout clears temp after success.
void
overlay_attach_upper(dentry *d, dentry *upper)
{
	if (!mutex_is_locked(&upper->d_parent->inode->i_mutex))
		warn_slowpath_null("fs/overlayfs/super", __LINE__);
	overlay_dentry_info *info = info_of(d);
	if (info->upper)
		warn_slowpath_null("fs/overlayfs/super", __LINE__);
	// Lock-free readers must see a complete upper dentry once they see the pointer.
	__atomic_store_n(&info->upper, upper, __ATOMIC_RELEASE);
}

// A whiteout is a character device 0:0; null and negative dentries are not whiteouts.
bool
overlay_is_whiteout(dentry *d)
{
	inode *node = d ? d->inode : nullptr;
	return node && S_ISCHR(node->i_mode) && node->rdev == 0;
}

// Every success must be paired with overlay_drop_write.
int
overlay_want_write(dentry *d)
{
	return mnt_want_write(fs_info_of(d)->upper_clone);
}

void
overlay_drop_write(dentry *d)
{
	mnt_drop_write(fs_info_of(d)->upper_clone);
}

dentry *
overlay_work_dir(dentry *d)
{
	return fs_info_of(d)->work_dir;
}

file *
overlay_open_real(const path *p, u32 flags)
{
	return dentry_open(p, flags, current_cred());
}

// A private copy of the caller's credentials with cap_bits raised in the effective set, put
// in force; null when memory is short.
const cred *
overlay_raise_creds(u32 cap_bits, cred **raised)
{
	cred *c = prepare_creds();
	*raised = c;
	// Nothing has been put in force here, so callers test raised and skip overlay_restore_creds.
	if (!c)
		return nullptr;
	c->caps_effective.cap[0] |= cap_bits;
	return override_creds(c);
}

void
overlay_restore_creds(const cred *old, cred *raised)
{
	// The old credentials must be back in force before the raised copy's reference is given up.
	revert_creds(old);
	put_cred(raised);
}

static void
free_dentry_info(rcu_head *head)
{
	// Steps back from the embedded head to the start of the allocation: with three 8-byte pointers
	// before it, a head at 0x1018 belongs to a record at 0x1000.
	kfree(reinterpret_cast<char *>(head) - offsetof(overlay_dentry_info, rcu));
}

void
overlay_dentry_release(dentry *d)
{
	overlay_dentry_info *info = info_of(d);
	// A dentry whose lookup failed never received a record.
	if (!info)
		return;
	// Both pointers stay readable in the record, but call_rcu overwrites dir_version and opaque,
	// which share storage with rcu.
	dput(info->upper);
	dput(info->lower);
	// A lock-free walk may still read the record.
	call_rcu(&info->rcu, free_dentry_info);
}

} // namespace kernel
