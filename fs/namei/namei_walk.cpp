// The component walk. Each lookup first runs in the lock-free mode: it takes no reference
// and no lock, only samples dentry sequence counts, and gives up with -ECHILD at anything
// it cannot settle from the cache alone (an uncached name, a symlink, a revalidating or
// managed entry, a mount crossing); the lookup then runs again with references. On one
// processor without preemption a lock-free pass that never sleeps sees a stable tree, and
// the counts it sampled are checked again before its result is handed out.
//
// Convention: a failing step leaves the walk's own path in place; the component loop ends
// the walk (path_walk_abort, which may run more than once) on every error.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/file/fs_struct.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry_move.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>
#include <lib/list/lockref.h>

#include "namei_internal.h"

namespace kernel {

// Turns a path name into a mount and dentry pair, one component at a time. The component loop
// steps through every name but the last and leaves that one hashed in walk->last, so that a caller
// can stop at the parent, resolve the last name, or treat it specially as the unmount lookup does.
// A symlink's body goes back through the same loop: nested for a link in the middle, iterated for
// a link at the end. The order is start, components, last step, complete, release of the root. On
// success the references on walk->path pass to the caller.
int sysctl_protected_symlinks;
int sysctl_protected_hardlinks;

namespace {

bool
walk_rcu(const path_walk_state *walk)
{
	return walk->flags & WALK_RCU;
}

// The root sampled in lock-free mode has no reference, so it is emptied here; with WALK_RCU off,
// walk_drop_root would otherwise put a reference nobody took. A WALK_ROOT root belongs to the
// caller and stays, because the second pass of path_name_lookup starts from it again.
void
walk_leave_rcu_flags(path_walk_state *walk)
{
	walk->flags &= ~WALK_RCU;
	if (!(walk->flags & WALK_ROOT))
		walk->root = {};
	rcu_read_unlock();
}

void
path_walk_abort(path_walk_state *walk)
{
	// A lock-free path holds no references and is only forgotten. Both branches end with WALK_RCU
	// clear and the path empty, so a repeated call finds nothing to release.
	if (walk_rcu(walk)) {
		walk_leave_rcu_flags(walk);
		walk->path = {};
		return;
	}
	if (walk->path.dentry)
		path_put(&walk->path);
	walk->path = {};
}

void
walk_drop_root(path_walk_state *walk)
{
	if (walk->flags & WALK_ROOT)
		return;
	if (walk->root.mnt && !walk_rcu(walk))
		path_put(&walk->root);
	walk->root = {};
}

// The task's root or working directory, without references: empty when the task has no
// file-system context or nothing is mounted yet. A lock-free walk must not see a change in
// progress (the pair changes inside an odd seq section).
int
walk_context_read(const path_walk_state *walk, bool root, path *out)
{
	const fs_struct *fs = get_current()->fs;
	*out = {};
	// This is success with an empty path; walk_start_at turns the null dentry into -ENOENT.
	if (!fs)
		return 0;
	u32 seq = fs->seq;
	if (walk_rcu(walk) && (seq & 1))
		return -ECHILD;
	*out = root ? fs->root : fs->pwd;
	return 0;
}

// Reads the root at its first use and then keeps it for the whole walk. A root given by the caller
// is therefore also the limit for ".." and the start for absolute link bodies.
int
walk_set_root(path_walk_state *walk)
{
	if (walk->root.mnt)
		return 0;
	int err = walk_context_read(walk, true, &walk->root);
	if (!err && walk->root.mnt && !walk_rcu(walk))
		path_get(&walk->root);
	return err;
}

// Moves the walk onto next, whose mount is referenced only when it differs from the walk's.
void
walk_move_to(path_walk_state *walk, const path *next)
{
	// The reference on next's dentry becomes the walk's. When the mounts are equal, next brought
	// no mount reference, and the one the walk already holds must survive.
	dput(walk->path.dentry);
	if (walk->path.mnt != next->mnt)
		mntput(walk->path.mnt);
	walk->path = *next;
	walk->inode = next->dentry->inode;
}

// ---- Starting ----

int
walk_start_at(path_walk_state *walk, const path *start, bool check_dir, const char *name)
{
	if (!start->dentry)
		return -ENOENT;
	// An empty name means the start itself, so an open regular file is accepted with "" but gives
	// -ENOTDIR with "x".
	if (check_dir && *name && !dentry_can_walk(start->dentry))
		return -ENOTDIR;
	// A directory opened outside any mount has no tree to walk in.
	if (!start->mnt && *name)
		return -ENOENT;
	// The path is stored only after the checks, so a failed start leaves nothing in it to put.
	walk->path = *start;
	if (!walk_rcu(walk))
		path_get(&walk->path);
	return 0;
}

int
path_walk_start(int dfd, const char *name, unsigned flags, path_walk_state *walk)
{
	walk->last_kind = COMP_ROOT;
	// A walk such as "/" or "." ends without looking up a normal name. Starting with WALK_JUMPED
	// makes path_walk_complete consider weak revalidation for it.
	walk->flags = flags | WALK_JUMPED;
	walk->depth = 0;
	walk->path = {};
	if (flags & WALK_RCU)
		rcu_read_lock();
	walk->mount_seq = mount_seq;

	int err;
	// Tested before the leading slash and dfd, so a given root wins over both: "/x" is then looked
	// up below walk->root.
	if (flags & WALK_ROOT) {
		err = walk_start_at(walk, &walk->root, true, name);
		if (!err && *name && (err = inode_permission(walk->root.dentry->inode,
							    MAY_EXEC | (flags & WALK_RCU ?
									MAY_NOT_BLOCK : 0)))) {
			path_walk_abort(walk);
			return err;
		}
	} else {
		walk->root = {};
		if (*name == '/') {
			err = walk_set_root(walk);
			if (!err)
				err = walk_start_at(walk, &walk->root, false, name);
		} else if (dfd == AT_FDCWD) {
			path pwd;
			err = walk_context_read(walk, false, &pwd);
			if (!err)
				err = walk_start_at(walk, &pwd, false, name);
		} else {
			file *f = dfd >= 0 ? fget_raw(unsigned(dfd)) : nullptr;
			if (!f)
				err = -EBADF;
			else {
				// In counted mode the walk takes its own references here, before fput drops the
				// file's.
				err = walk_start_at(walk, &f->f_path, true, name);
				fput(f);
			}
		}
	}
	if (err) {
		if (walk_rcu(walk))
			walk_leave_rcu_flags(walk);
		walk_drop_root(walk);
		return err;
	}
	walk->inode = walk->path.dentry->inode;
	// The sample is kept with its low bit. Later tests clear that bit in the current count, so an
	// odd sample never matches: 7 is compared with 6 if nothing moved, and the walk falls back
	// with -ECHILD.
	walk->seq = walk->path.dentry->seq;
	return 0;
}

// ---- One step ----

int
path_may_lookup(path_walk_state *walk)
{
	int mask = MAY_EXEC | (walk_rcu(walk) ? MAY_NOT_BLOCK : 0);
	return inode_permission(walk->inode, mask);
}

// In a mount of a whole file system every dentry counts as connected. In a mount of a subtree, a
// rename may have carried the directory outside it, and ".." would then climb past the mount's
// root.
bool
path_is_connected(const path *p)
{
	const vfsmount *m = p->mnt;
	return m->root == m->sb->root || dentry_is_below(p->dentry, m->root);
}

int
path_walk_dotdot_rcu(path_walk_state *walk)
{
	if (walk_set_root(walk))
		return -ECHILD;
	if (path_equal(&walk->path, &walk->root))
		return 0;
	dentry *d = walk->path.dentry;
	// Leaving a mount is the work of follow_up, which takes references.
	if (d == walk->path.mnt->root)
		return -ECHILD;
	dentry *parent = d->d_parent;
	if ((d->seq & ~1u) != walk->seq || (parent->flags & dentry_flag::mounted))
		return -ECHILD;
	walk->path.dentry = parent;
	walk->inode = parent->inode;
	walk->seq = parent->seq;
	return 0;
}

int
path_walk_dotdot(path_walk_state *walk)
{
	if (walk_rcu(walk))
		return path_walk_dotdot_rcu(walk);
	(void)walk_set_root(walk);
	// At the root of a mount on /mnt, follow_up moves to the covered /mnt dentry in the parent
	// mount, and the next turn takes that dentry's parent, "/". The climb stops at the walk's root
	// or at a mount that is its own parent.
	for (;;) {
		if (path_equal(&walk->path, &walk->root))
			break;
		if (walk->path.dentry != walk->path.mnt->root) {
			dentry *old = walk->path.dentry;
			walk->path.dentry = dget_parent(old);
			dput(old);
			if (!path_is_connected(&walk->path))
				return -ENOENT;
			break;
		}
		if (!follow_up(&walk->path))
			break;
	}
	// The directory reached may itself be covered, so the walk goes down to the topmost mount on
	// it.
	path_follow_mounts(&walk->path);
	walk->inode = walk->path.dentry->inode;
	return 0;
}

constexpr u32 RCU_UNSETTLED = dentry_flag::op_revalidate | dentry_flag::manage_transit |
			      dentry_flag::mounted | dentry_flag::need_automount;

int
path_walk_step_rcu(path_walk_state *walk, bool follow)
{
	unsigned seq;
	dentry *parent = walk->path.dentry;
	dentry *d = dentry_lookup_nocount(parent, &walk->last, &seq);
	// The parent's count is tested too: the child is an answer only if the directory the walk
	// stands on is still the one it sampled.
	if (!d || (d->seq & ~1u) != seq || (parent->seq & ~1u) != walk->seq)
		return -ECHILD;
	// This comes before the negative test, since a negative entry that needs revalidation or an
	// automount is not yet a final -ENOENT.
	if (d->flags & RCU_UNSETTLED)
		return -ECHILD;
	if (dentry_is_negative(d))
		return -ENOENT;
	if (follow && dentry_is_symlink(d))
		return -ECHILD;
	walk->path.dentry = d;
	walk->inode = d->inode;
	walk->seq = seq;
	return 0;
}

// The cache answer for walk->last: 0 found (in *out), 1 not cached, or an error.
int
path_walk_lookup_cached(path_walk_state *walk, path *out)
{
	dentry *d = dentry_lookup_counted(walk->path.dentry, &walk->last);
	if (!d)
		return 1;
	if (d->flags & dentry_flag::op_revalidate) {
		int status = d->ops->revalidate(d, walk->flags);
		if (status < 0) {
			dput(d);
			return status;
		}
		// Zero means the cached entry is stale: it is discarded, and the 1 sends path_walk_step to
		// the slow lookup.
		if (status == 0) {
			d_invalidate(d);
			dput(d);
			return 1;
		}
	}
	// The mount is copied without a reference. It gets one only if path_follow_managed moves to
	// another mount, which is the case path_put_if_other tells apart by comparing the mounts.
	out->mnt = walk->path.mnt;
	out->dentry = d;
	int err = path_follow_managed(out, walk->flags);
	if (err < 0) {
		path_put_if_other(out, walk);
		return err;
	}
	if (err > 0)
		walk->flags |= WALK_JUMPED;
	return 0;
}

int
path_walk_lookup_slow(path_walk_state *walk, path *out)
{
	inode *dir = walk->path.dentry->inode;
	// The directory mutex covers only the lookup. It is released before path_follow_managed, which
	// may call the file system's automount.
	mutex_lock(&dir->i_mutex);
	dentry *d = path_lookup_hashed(&walk->last, walk->path.dentry, walk->flags);
	mutex_unlock(&dir->i_mutex);
	if (IS_ERR(d))
		return int(PTR_ERR(d));
	out->mnt = walk->path.mnt;
	out->dentry = d;
	int err = path_follow_managed(out, walk->flags);
	if (err < 0) {
		path_put_if_other(out, walk);
		return err;
	}
	if (err > 0)
		walk->flags |= WALK_JUMPED;
	return 0;
}

// 0 moved (or nothing to do), 1 a symlink to follow is in *link, or an error.
int
path_walk_step(path_walk_state *walk, path *link, bool follow)
{
	if (walk->last_kind == COMP_DOTDOT)
		return path_walk_dotdot(walk);
	if (walk->last_kind != COMP_NORMAL)
		return 0;
	if (walk_rcu(walk))
		return path_walk_step_rcu(walk, follow);
	path next;
	int err = path_walk_lookup_cached(walk, &next);
	if (err > 0)
		err = path_walk_lookup_slow(walk, &next);
	if (err < 0)
		return err;
	// A cache hit does not prove that the file exists, as a negative dentry records a missing
	// name.
	if (dentry_is_negative(next.dentry)) {
		path_put_if_other(&next, walk);
		return -ENOENT;
	}
	// The walk stays on the directory that holds the link, because a relative body continues from
	// there. link->mnt carries a reference of its own only if it differs from the walk's mount.
	if (follow && dentry_is_symlink(next.dentry)) {
		*link = next;
		return 1;
	}
	walk_move_to(walk, &next);
	return 0;
}

// ---- Symbolic links ----

int path_walk_components(const char *name, path_walk_state *walk);

void
path_walk_put_link(path_walk_state *walk, path *link, void *cookie)
{
	// The cookie goes back to the file system first, while the link's dentry is still held.
	inode *node = link->dentry->inode;
	if (node->iops->put_link)
		node->iops->put_link(link->dentry, walk, cookie);
	path_put(link);
}

// Follows the link at *link (which then holds its own mount reference) and walks its body.
// On success the link stays held until path_walk_put_link; on failure it is released.
int
path_walk_follow_link(path *link, path_walk_state *walk, void **cookie)
{
	task_struct *task = get_current();
	// The walk may leave this mount while the link is held, so a shared mount reference would not
	// do. It is taken before the limit test so that path_put balances on every exit.
	if (link->mnt == walk->path.mnt)
		(void)mntget(link->mnt);
	if (task->link_total >= MAX_LINKS_PER_LOOKUP) {
		path_put(link);
		return -ELOOP;
	}
	if (need_resched())
		(void)_cond_resched();
	task->link_total++;
	// follow_link either stores a body in this slot or moves the walk itself with path_walk_jump.
	// In the second case the slot stays null, and COMP_JUMP makes the next path_walk_step do
	// nothing.
	walk->saved_links[walk->depth] = nullptr;
	walk->last_kind = COMP_JUMP;
	inode *node = link->dentry->inode;
	void *c = node->iops->follow_link ? node->iops->follow_link(link->dentry, walk)
					  : ERR_PTR(-EINVAL);
	if (IS_ERR(c)) {
		path_put(link);
		return int(PTR_ERR(c));
	}
	*cookie = c;
	auto *body = static_cast<const char *>(walk->saved_links[walk->depth]);
	if (!body)
		return 0;
	if (IS_ERR(body)) {
		path_walk_put_link(walk, link, c);
		return int(PTR_ERR(body));
	}
	if (*body == '/') {
		(void)walk_set_root(walk);
		if (!walk->root.mnt) {
			path_walk_put_link(walk, link, c);
			return -ENOENT;
		}
		// The walk takes references beside those of walk->root, since the two are released
		// separately.
		path_put(&walk->path);
		walk->path = walk->root;
		path_get(&walk->path);
		walk->flags |= WALK_JUMPED;
	}
	walk->inode = walk->path.dentry->inode;
	// Walks the body up to its last component, which stays unresolved in walk->last for the caller
	// to step. A link inside the body comes back here through path_walk_symlink.
	int err = path_walk_components(body, walk);
	if (err)
		path_walk_put_link(walk, link, c);
	return err;
}

// A symlink met before the last component.
int
path_walk_symlink(path *link, path_walk_state *walk)
{
	task_struct *task = get_current();
	// The link has not been through path_walk_follow_link yet, so it may still share the walk's
	// mount reference.
	if (task->link_nesting >= MAX_NESTED_LINKS) {
		path_put_if_other(link, walk);
		return -ELOOP;
	}
	// Each nesting level has its own saved_links slot, so an outer body stays in place while an
	// inner link is walked.
	walk->depth++;
	task->link_nesting++;
	int res;
	do {
		path held = *link;
		void *cookie;
		res = path_walk_follow_link(&held, walk, &cookie);
		if (res)
			break;
		// The step must come before path_walk_put_link, because walk->last.name points into the
		// link's body. If the body ends in another link, the loop takes it at the same nesting
		// level, and link_total bounds the chain.
		res = path_walk_step(walk, link, true);
		path_walk_put_link(walk, &held, cookie);
	} while (res > 0);
	walk->depth--;
	task->link_nesting--;
	return res;
}

// ---- Components ----

int
path_hash_component(path_walk_state *walk, const char *name, int *kind)
{
	u32 hash = 0, len = 0;
	for (; name[len] && name[len] != '/'; len++) {
		u32 c = u8(name[len]);
		// For "ab": 'a' is 97, giving (0 + 1552 + 6) * 11 = 17138; 'b' is 98, giving (17138 + 1568
		// + 6) * 11 = 205832.
		hash = (hash + (c << 4) + (c >> 4)) * 11;
	}
	// The name is not copied or terminated: name[len] is '/' or NUL, which path_walk_last uses to
	// detect a trailing slash. The string must outlive every use of walk->last.
	walk->last = {hash, len, name};
	*kind = COMP_NORMAL;
	if (name[0] == '.' && len == 1)
		*kind = COMP_DOT;
	else if (name[0] == '.' && name[1] == '.' && len == 2)
		*kind = COMP_DOTDOT;
	// The flag follows the latest component: ".." sets it, a normal name clears it, and "." leaves
	// it as it was.
	if (*kind == COMP_DOTDOT) {
		walk->flags |= WALK_JUMPED;
	} else if (*kind == COMP_NORMAL) {
		walk->flags &= ~WALK_JUMPED;
		dentry *dir = walk->path.dentry;
		if (dir->flags & dentry_flag::op_hash) {
			int err = dir->ops->hash(dir, &walk->last);
			if (err < 0)
				return err;
		}
	}
	return 0;
}

int
path_walk_components_body(const char *name, path_walk_state *walk)
{
	while (*name == '/')
		name++;
	// Nothing is left after the slashes, so last_kind keeps the value set before: COMP_ROOT for
	// "/", or COMP_JUMP for a link body "/".
	if (!*name)
		return 0;
	for (;;) {
		// Search permission is checked ahead of the last component as well, so a parent lookup
		// also returns a directory that may be searched.
		int err = path_may_lookup(walk);
		if (err)
			return err;
		int kind;
		err = path_hash_component(walk, name, &kind);
		if (err)
			return err;
		walk->last_kind = kind;
		const char *rest = name + walk->last.len;
		if (!*rest)
			return 0;
		// With "usr//lib/", "usr" is stepped into and both slashes are skipped. For "lib" only a
		// slash remains, so the loop ends with "lib" in walk->last and its slash still visible at
		// name[3].
		while (*rest == '/')
			rest++;
		if (!*rest)
			return 0;
		name = rest;
		path link;
		err = path_walk_step(walk, &link, true);
		if (err > 0)
			err = path_walk_symlink(&link, walk);
		if (err < 0)
			return err;
		if (!dentry_can_walk(walk->path.dentry))
			return -ENOTDIR;
	}
}

int
path_walk_components(const char *name, path_walk_state *walk)
{
	int err = path_walk_components_body(name, walk);
	if (err)
		path_walk_abort(walk);
	return err;
}

// ---- The last component and the end of a walk ----

int
path_walk_last(path_walk_state *walk, path *link)
{
	// A trailing slash asks for a directory, so "link/" follows the link even when the caller did
	// not ask for it.
	if (walk->last_kind == COMP_NORMAL && walk->last.name[walk->last.len])
		walk->flags |= WALK_FOLLOW | WALK_DIRECTORY;
	// WALK_PARENT is one of the flags that make path_follow_automount trigger. Without it, an
	// automount point with an inode stays untouched as the last component unless another such flag
	// is set.
	walk->flags &= ~WALK_PARENT;
	return path_walk_step(walk, link, walk->flags & WALK_FOLLOW);
}

// A link in the last component owned by another user, in a sticky world-writable
// directory of a third one, is not followed when "protected_symlinks" is set.
int
path_may_follow_link(path *link, path_walk_state *walk)
{
	if (!sysctl_protected_symlinks)
		return 0;
	const inode *node = link->dentry->inode;
	const inode *dir = walk->path.dentry->inode;
	if (node->uid == current_cred()->fs_uid)
		return 0;
	// In a directory of mode 1777 owned by uid 0, a link of uid 1000 is refused to uid 1001, while
	// a link of uid 0 is followed.
	if ((dir->i_mode & (S_ISVTX | 0002)) != (S_ISVTX | 0002) || dir->uid == node->uid)
		return 0;
	path_put_if_other(link, walk);
	return -EACCES;
}

int
path_walk_complete(path_walk_state *walk)
{
	dentry *d = walk->path.dentry;
	if (walk_rcu(walk)) {
		walk_leave_rcu_flags(walk);
		// WALK_RCU is already off, so path_walk_abort would put whatever is left in the path. Each
		// failure below therefore drops just the references gained so far and empties the path.
		if (!mount_confirm_rcu(walk->path.mnt, walk->mount_seq)) {
			walk->path = {};
			return -ECHILD;
		}
		if (!lockref_get_not_dead(&d->count)) {
			mntput(walk->path.mnt);
			walk->path = {};
			return -ECHILD;
		}
		// Compared only after the reference is held: the dentry can no longer die, but it may have
		// changed since the walk sampled it.
		if ((d->seq & ~1u) != walk->seq) {
			path_put(&walk->path);
			walk->path = {};
			return -ECHILD;
		}
	}
	// A dentry reached by a jump was not looked up by name on this walk, so the file system gets a
	// chance to reject it here.
	if (!(walk->flags & WALK_JUMPED) || !(d->flags & dentry_flag::op_weak_revalidate))
		return 0;
	int status = d->ops->weak_revalidate(d, walk->flags);
	if (status > 0)
		return 0;
	path_put(&walk->path);
	walk->path = {};
	// Zero means no longer valid and becomes -ESTALE, which path_name_lookup answers with a pass
	// under WALK_REVAL.
	return status ? status : -ESTALE;
}

// Follows links in the last component until a non-link (or an error) is reached.
int
path_walk_last_following(path_walk_state *walk)
{
	path link;
	int err = path_walk_last(walk, &link);
	while (err > 0) {
		err = path_may_follow_link(&link, walk);
		if (err)
			break;
		// The body's leading components are intermediate again; path_walk_last clears the flag
		// once more for its final name.
		walk->flags |= WALK_PARENT;
		void *cookie;
		err = path_walk_follow_link(&link, walk, &cookie);
		if (err)
			break;
		path next;
		err = path_walk_last(walk, &next);
		path_walk_put_link(walk, &link, cookie);
		link = next;
	}
	return err;
}

int
path_lookup_at(int dfd, const char *name, unsigned flags, path_walk_state *walk)
{
	int err = path_walk_start(dfd, name, flags | WALK_PARENT, walk);
	if (err)
		return err;
	// The limit counts links over one whole pass, so each retry starts from zero.
	get_current()->link_total = 0;
	err = path_walk_components(name, walk);
	if (!err && !(flags & WALK_PARENT))
		err = path_walk_last_following(walk);
	if (!err)
		err = path_walk_complete(walk);
	if (!err && (walk->flags & WALK_DIRECTORY) && !dentry_can_walk(walk->path.dentry))
		err = -ENOTDIR;
	// A failed component loop or completion has already emptied the path, so this matters for
	// errors of the last step and for -ENOTDIR.
	if (err)
		path_walk_abort(walk);
	walk_drop_root(walk);
	return err;
}

// ---- The unmount lookup: no revalidation of the last component ----

int
path_mountpoint_step(path_walk_state *walk, path *link)
{
	walk->flags &= ~WALK_PARENT;
	if (walk->last_kind == COMP_DOTDOT)
		return path_walk_dotdot(walk);
	if (walk->last_kind != COMP_NORMAL)
		return 0;
	dentry *parent = walk->path.dentry;
	inode *dir = parent->inode;
	mutex_lock(&dir->i_mutex);
	// A cached dentry is taken as it is, without calling revalidate, and mounts on it are not
	// entered at this point.
	dentry *d = dentry_lookup_counted(parent, &walk->last);
	if (!d) {
		d = d_alloc(parent, &walk->last);
		if (!d) {
			mutex_unlock(&dir->i_mutex);
			return -ENOMEM;
		}
		dentry *answer = dir->iops->lookup(dir, d, walk->flags);
		// The file system may answer with a dentry of its own or an error pointer. Either replaces
		// the new dentry, whose reference is dropped; null means the new one was filled in.
		if (answer) {
			dput(d);
			d = answer;
		}
	}
	mutex_unlock(&dir->i_mutex);
	if (IS_ERR(d))
		return int(PTR_ERR(d));
	if (dentry_is_negative(d)) {
		dput(d);
		return -ENOENT;
	}
	path next = {walk->path.mnt, d};
	if ((walk->flags & WALK_FOLLOW) && dentry_is_symlink(d)) {
		*link = next;
		return 1;
	}
	walk_move_to(walk, &next);
	return 0;
}

int
path_lookup_mountpoint(int dfd, const char *name, unsigned flags, path *result)
{
	path_walk_state walk;
	int err = path_walk_start(dfd, name, flags | WALK_PARENT, &walk);
	if (err)
		return err;
	get_current()->link_total = 0;
	err = path_walk_components(name, &walk);
	path link;
	if (!err)
		err = path_mountpoint_step(&walk, &link);
	while (err > 0) {
		err = path_may_follow_link(&link, &walk);
		if (err)
			break;
		walk.flags |= WALK_PARENT;
		void *cookie;
		err = path_walk_follow_link(&link, &walk, &cookie);
		if (err)
			break;
		path next;
		err = path_mountpoint_step(&walk, &next);
		path_walk_put_link(&walk, &link, cookie);
		link = next;
	}
	if (err) {
		path_walk_abort(&walk);
	} else {
		// Only the finished result goes down to the topmost mount, after links have been followed.
		path_follow_mounts(&walk.path);
		*result = walk.path;
	}
	walk_drop_root(&walk);
	return err;
}

} // namespace

// ---- The walk's steps, for the open walk (namei_open.cpp) ----

int
namei_walk_start(int dfd, const char *name, unsigned flags, path_walk_state *walk)
{
	return path_walk_start(dfd, name, flags, walk);
}

int
namei_walk_components(const char *name, path_walk_state *walk)
{
	return path_walk_components(name, walk);
}

void
namei_walk_abort(path_walk_state *walk)
{
	path_walk_abort(walk);
}

void
namei_walk_drop_root(path_walk_state *walk)
{
	walk_drop_root(walk);
}

// A return of 1 hands over *link, to be passed to namei_walk_follow_link or released by the
// mount-comparing rule of path_put_if_other.
int
namei_walk_step(path_walk_state *walk, path *link, bool follow)
{
	return path_walk_step(walk, link, follow);
}

void
namei_walk_move_to(path_walk_state *walk, const path *next)
{
	walk_move_to(walk, next);
}

int
namei_walk_follow_link(path *link, path_walk_state *walk, void **cookie)
{
	return path_walk_follow_link(link, walk, cookie);
}

// Call this only after the body's last component has been stepped, and only for a link whose
// follow succeeded.
void
namei_walk_put_link(path_walk_state *walk, path *link, void *cookie)
{
	path_walk_put_link(walk, link, cookie);
}

int
namei_may_follow_link(path *link, path_walk_state *walk)
{
	return path_may_follow_link(link, walk);
}

int
namei_walk_complete(path_walk_state *walk)
{
	return path_walk_complete(walk);
}

int
namei_lookup_at(int dfd, const char *name, unsigned flags, path_walk_state *walk)
{
	return path_lookup_at(dfd, name, flags, walk);
}

// ---- Public lookups ----

int
path_name_lookup(int dfd, const char *name, unsigned flags, path_walk_state *walk)
{
	int err = path_lookup_at(dfd, name, flags | WALK_RCU, walk);
	if (err == -ECHILD)
		err = path_lookup_at(dfd, name, flags, walk);
	// Either pass above can report -ESTALE, so this test stands apart from the -ECHILD one.
	// WALK_REVAL reaches the file system through the flags given to its callbacks.
	if (err == -ESTALE)
		err = path_lookup_at(dfd, name, flags | WALK_REVAL, walk);
	return err;
}

int
kern_path(const char *name, unsigned flags, path *result)
{
	path_walk_state walk;
	int err = path_name_lookup(AT_FDCWD, name, flags, &walk);
	if (!err)
		*result = walk.path;
	return err;
}

int
vfs_path_lookup(dentry *d, vfsmount *mnt, const char *name, unsigned flags, path *result)
{
	path_walk_state walk;
	// Set once for all passes. The caller keeps its references on mnt and d, as WALK_ROOT stops
	// walk_drop_root from releasing them.
	walk.root = {mnt, d};
	int err = path_name_lookup(AT_FDCWD, name, flags | WALK_ROOT, &walk);
	if (!err)
		*result = walk.path;
	return err;
}

int
user_path_lookup_empty(int dfd, user_ptr<const char> user, unsigned flags, path *result,
		       int *empty)
{
	path_name *name = path_name_from_user_flags(user, flags, empty);
	if (IS_ERR(name))
		return int(PTR_ERR(name));
	path_walk_state walk;
	int err = path_name_lookup(dfd, name->name, flags, &walk);
	if (!err)
		*result = walk.path;
	// Released only after the lookup, because walk.last points into this string. The result holds
	// a mount and a dentry and does not need it.
	path_name_release(name);
	return err;
}

int
user_path_at(int dfd, user_ptr<const char> name, unsigned flags, path *result)
{
	return user_path_lookup_empty(dfd, name, flags, result, nullptr);
}

path_name *
user_path_parent_lookup(int dfd, user_ptr<const char> user, path_walk_state *walk,
			unsigned flags)
{
	path_name *name = path_name_from_user(user);
	if (IS_ERR(name))
		return name;
	// Of the caller's flags only WALK_REVAL passes through, so the last component is never
	// resolved here.
	int err = path_name_lookup(dfd, name->name, WALK_PARENT | (flags & WALK_REVAL), walk);
	if (err) {
		path_name_release(name);
		return ERR_PTR<path_name>(err);
	}
	// The caller must keep the name as long as it uses walk->last, and then release it together
	// with walk->path.
	return name;
}

int
kern_path_mountpoint(int dfd, const char *name, path *result, unsigned flags)
{
	int err = path_lookup_mountpoint(dfd, name, flags, result);
	// There is no lock-free pass here: path_mountpoint_step takes a mutex and counted references,
	// so flags must not contain WALK_RCU.
	if (err == -ESTALE)
		err = path_lookup_mountpoint(dfd, name, flags | WALK_REVAL, result);
	return err;
}

int
user_path_mountpoint(int dfd, user_ptr<const char> user, unsigned flags, path *result)
{
	path_name *name = path_name_from_user(user);
	if (IS_ERR(name))
		return int(PTR_ERR(name));
	int err = kern_path_mountpoint(dfd, name->name, result, flags);
	path_name_release(name);
	return err;
}

} // namespace kernel
