// Dentry moves. A moved entry is unhashed and rehashed under its new parent and name with
// its seq odd and rename_seq odd, so that lookups without references retry.
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/dcache/dentry_move.h>
#include <kernel/fs/inode.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/printk/bug.h>
#include <lib/list.h>
#include <lib/string.h>

namespace kernel {

namespace {

bool
name_is_inline(const dentry *d)
{
	return d->d_name.name == d->inline_name;
}

// The two entries trade names. Each keeps owning the storage its new name lives in, so
// the external names need no count changes.
void
dentry_swap_names(dentry *a, dentry *b)
{
	bool a_inline = name_is_inline(a), b_inline = name_is_inline(b);
	if (a_inline && b_inline) {
		char saved[DNAME_INLINE_LEN];
		memcpy(saved, a->inline_name, DNAME_INLINE_LEN);
		memcpy(a->inline_name, b->inline_name, DNAME_INLINE_LEN);
		memcpy(b->inline_name, saved, DNAME_INLINE_LEN);
	} else if (a_inline) {
		memcpy(b->inline_name, a->inline_name, a->d_name.len + 1);
		a->d_name.name = b->d_name.name;
		b->d_name.name = b->inline_name;
	} else if (b_inline) {
		memcpy(a->inline_name, b->inline_name, b->d_name.len + 1);
		b->d_name.name = a->d_name.name;
		a->d_name.name = a->inline_name;
	} else {
		const char *saved = a->d_name.name;
		a->d_name.name = b->d_name.name;
		b->d_name.name = saved;
	}
	u32 hash = a->d_name.hash, len = a->d_name.len;
	a->d_name.hash = b->d_name.hash;
	a->d_name.len = b->d_name.len;
	b->d_name.hash = hash;
	b->d_name.len = len;
}

void
dentry_move_locked(dentry *d, dentry *target, bool exchange)
{
	if (!d->inode || d == target || dentry_ancestor_child(d, target) ||
	    dentry_ancestor_child(target, d))
		__builtin_trap();
	d->seq++;
	target->seq++;
	__d_drop(d);
	__d_drop(target);
	// Each entry holds one reference on its parent; trading parents keeps both counts.
	dentry_swap_names(d, target);
	if (IS_ROOT(d)) {
		// A disconnected tree is spliced in: its root takes the target's place (and its
		// reference on the parent), and the target is left a root of its own.
		d->d_parent = target->d_parent;
		target->d_parent = target;
		list_del_init(&target->child);
		list_move(&d->child, &d->d_parent->children);
		d->flags &= ~dentry_flag::disconnected;
	} else {
		dentry *parent = d->d_parent;
		d->d_parent = target->d_parent;
		target->d_parent = parent;
		list_move(&target->child, &target->d_parent->children);
		list_move(&d->child, &d->d_parent->children);
	}
	d_rehash(d);
	if (exchange)
		d_rehash(target);
	d->seq++;
	target->seq++;
}

} // namespace

void
d_move(dentry *d, dentry *target)
{
	rename_seq++;
	dentry_move_locked(d, target, false);
	rename_seq++;
}

void
dentry_exchange(dentry *a, dentry *b)
{
	if (!a->inode || !b->inode || IS_ROOT(a) || IS_ROOT(b))
		warn_slowpath_null("fs/dcache", __LINE__);
	rename_seq++;
	dentry_move_locked(a, b, true);
	rename_seq++;
}

dentry *
dentry_ancestor_child(dentry *p1, dentry *p2)
{
	for (dentry *p = p2; !IS_ROOT(p); p = p->d_parent) {
		if (p->d_parent == p1)
			return p;
	}
	return nullptr;
}

int
dentry_is_below(dentry *d, dentry *old)
{
	if (d == old)
		return 1;
	return dentry_ancestor_child(old, d) != nullptr;
}

dentry *
d_splice_alias(inode *node, dentry *d)
{
	if (IS_ERR(node))
		return reinterpret_cast<dentry *>(node);
	if (node && S_ISDIR(node->i_mode)) {
		// A directory has one place in the tree: a disconnected alias (found by handle
		// before its parent was looked up) moves here; any other alias means the lookup
		// found a second name for it, which the tree cannot hold.
		dentry *alias = d_find_any_alias(node);
		if (alias) {
			if (!IS_ROOT(alias) || dentry_ancestor_child(alias, d)) {
				dput(alias);
				iput(node);
				return ERR_PTR<dentry>(-EIO);
			}
			d_move(alias, d);
			iput(node);
			return alias;
		}
	}
	d_instantiate(d, node);
	if (d_unhashed(d))
		d_rehash(d);
	return nullptr;
}

dentry *
d_add_ci(dentry *d, inode *node, hashed_name *name)
{
	dentry *found = d_hash_and_lookup(d->d_parent, name);
	if (IS_ERR(found)) {
		iput(node);
		return found;
	}
	if (found && found->inode) {
		// The name's cased form is cached already; it must be this very inode.
		if (found->inode != node && !(is_bad_inode(found->inode) && is_bad_inode(node)))
			__builtin_trap();
		iput(node);
		return found;
	}
	if (!found) {
		found = d_alloc(d->d_parent, name);
		if (!found) {
			iput(node);
			return ERR_PTR<dentry>(-ENOMEM);
		}
	}
	dentry *alias = d_splice_alias(node, found);
	if (!alias)
		return found;
	dput(found);
	return alias;
}

} // namespace kernel
