// The kernfs node tree: hierarchies and their roots, node creation, the sibling order,
// linking and activation, references (base and active), lookup, paths and renaming.
// Removal lives in dir_remove.cpp.
//
// Locks: kernfs_mutex over every tree change and lookup; the rename lock (interrupts
// disabled, which on one processor is all a spin lock would add) over parent and name
// where readers must not sleep. Active references are taken
// and dropped atomically without any lock.
#include <kernel/errno.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/inode.h>
#include <kernel/fstypes/kernfs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/time/timekeeping.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/string_const.h>

#include "kernfs_internal.h"

namespace kernel {

mutex kernfs_mutex = MUTEX_INITIALIZER(kernfs_mutex);
kmem_cache *kernfs_node_cache;

namespace {

// Makes the attributes record once when two first users race.
mutex kernfs_attrs_mutex = MUTEX_INITIALIZER(kernfs_attrs_mutex);

kernfs_node *
rb_to_kn(rbtree_node *node)
{
	return node ? rb_entry(node, kernfs_node, rb) : nullptr;
}

// Sibling order: hash, then tag (as a signed difference), then name bytes.
int
kernfs_name_compare(u32 hash, const char *name, const void *ns, const kernfs_node *kn)
{
	// Hash must stay the leading key: the directory listing in dir_ops.cpp descends this same tree
	// by hash alone, using it as the position.
	if (hash != kn->hash)
		return hash < kn->hash ? -1 : 1;
	// Two untagged siblings both have a null tag, so the difference is 0 and the name decides. Tag
	// 0x1000 against 0x3000 gives -0x2000, so it sorts first.
	const s32 tag_diff = s32(u32(uintptr_t(ns)) - u32(uintptr_t(kn->ns)));
	if (tag_diff)
		return tag_diff < 0 ? -1 : 1;
	return strcmp(name, kn->name);
}

// Inserts kn into its parent's children: 0 or -EEXIST.
int
kernfs_link_sibling(kernfs_node *kn)
{
	// The caller holds kernfs_mutex and has already set parent, name, ns and hash. On -EEXIST
	// nothing has been changed yet.
	kernfs_node *parent = kn->parent;
	rbtree_node **link = &parent->dir.children.node;
	rbtree_node *up = nullptr;
	while (*link) {
		up = *link;
		const int result = kernfs_name_compare(kn->hash, kn->name, kn->ns, rb_to_kn(up));
		if (result < 0)
			link = &up->left;
		else if (result > 0)
			link = &up->right;
		else
			return -EEXIST;
	}
	rb_link_node(&kn->rb, up, link);
	rb_insert_color(&kn->rb, &parent->dir.children);
	if (kernfs_type(kn) == kernfs_flag::dir)
		parent->dir.subdirs++;
	kernfs_touch_parent(parent);
	return 0;
}

// Takes one count and returns true, or leaves a negative value alone and returns false.
bool
atomic_inc_unless_negative(atomic_t *v)
{
	int old = atomic_read(v);
	// A failed exchange reloads old with the current value, so the sign is tested again before
	// each retry.
	while (old >= 0)
		if (__atomic_compare_exchange_n(&v->counter, &old, old + 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return true;
	return false;
}

void
kernfs_warn_ns(kernfs_node *parent, const char *name, bool required)
{
	KERNFS_WARN("kernfs: ns %s in '%s' for '%s'\n", required ? "required" : "invalid",
		    parent->name, name);
}

// Frees a node whose last base reference is gone, then drops the reference it held on its parent.
// If that was the parent's last one too, the loop frees the parent in turn, so a deep chain is
// released without recursion.
void
kernfs_release(kernfs_node *kn)
{
	// The root is looked up before anything is freed, because for a non-directory kernfs_root_of
	// reads through the parent.
	kernfs_hierarchy *root = kernfs_root_of(kn);
	for (;;) {
		kernfs_node *parent = kn->parent;
		if (atomic_read(&kn->active) != KERNFS_DEACTIVATION_BIAS)
			KERNFS_WARN_ONCE(warned_active,
					 "kernfs_put: %s/%s: released with incorrect active_ref %d\n",
					 parent ? parent->name : "", kn->name,
					 atomic_read(&kn->active));
		if (kernfs_type(kn) == kernfs_flag::link)
			kernfs_put(kn->link.target);
		// A static name was borrowed from the creator and is not the node's to free.
		if (!(kn->flags & kernfs_flag::static_name))
			kfree_const(kn->name);
		if (kn->attrs)
			kernfs_attrs_free(kn->attrs);
		ida_simple_remove(&root->ino_ida, kn->ino);
		kmem_cache_free(kernfs_node_cache, kn);
		// Only the root node has no parent. The number allocator has to outlive every node, since
		// each hands its number back to it, so it is destroyed last.
		if (!parent) {
			// The root went: so does its hierarchy.
			ida_destroy(&root->ino_ida);
			kfree(root);
			return;
		}
		kn = parent;
		if (!atomic_dec_and_test(&kn->count))
			return;
	}
}

// The lowest free inode number at or above 1, asked for first and the allocator refilled
// only when it needs memory: the simple form tops its reserve of eight layers up before
// every call and the allocator hands one back after it, so each node would cost a layer
// allocated, cleared and freed. Interrupts are masked as ida_simple_remove masks them for
// the release.
int
kernfs_ino_alloc(kernfs_hierarchy *root)
{
	for (;;) {
		int ino;
		int err;
		{
			irq_guard ino_lock;
			err = ida_get_new_above(&root->ino_ida, 1, &ino);
		}
		if (err != -EAGAIN)
			return err ? err : ino;
		// The refill may sleep, so it sits outside the masked section. Another caller can use up
		// the reserve before the retry, hence the loop.
		if (!ida_pre_get(&root->ino_ida, GFP_KERNEL))
			return -ENOMEM;
	}
}

} // namespace

// Only directories store the hierarchy. Other nodes borrow it from their parent, so their parent
// must be set before this is called.
kernfs_hierarchy *
kernfs_root_of(const kernfs_node *kn)
{
	if (kernfs_type(kn) != kernfs_flag::dir)
		kn = kn->parent;
	return kn->dir.hierarchy;
}

u32
kernfs_sibling_hash(const char *name, const void *ns)
{
	u32 h = 0;
	for (const char *p = name; *p; p++) {
		// Bytes are sign-extended: 0xE9 enters the sum as 0xFFFFFFE9.
		const u32 c = u32(s32(static_cast<signed char>(*p)));
		// For "a" (97) this gives (0 + 1552 + 6) * 11 = 17138, which is also the final hash when
		// the tag is null.
		h = (h + (c << 4) + (c >> 4)) * 11;
	}
	h ^= (u32(uintptr_t(ns)) * 0x9e370001u) >> 1;
	// An empty name with a null tag hashes to 0 and is moved to 2 below, clear of the reserved
	// positions.
	h &= 0x7fffffff;
	// 0, 1 and 0x7fffffff are the listing positions of ".", ".." and the end.
	if (h < 2)
		h += 2;
	else if (h == KERNFS_POS_END)
		h = KERNFS_POS_END - 1;
	return h;
}

__init int
kernfs_boot_setup()
{
	// Has to run before the first kernfs_node_alloc. CACHE_FLAG_PANIC halts the boot on failure,
	// so the result is not tested.
	kernfs_node_cache = kmem_cache_create("kernfs_node_cache", sizeof(kernfs_node), 0,
					      CACHE_FLAG_PANIC, nullptr);
	return kernfs_inode_setup();
}

// ---- Nodes ----

kernfs_node *
kernfs_node_alloc(kernfs_hierarchy *root, const char *name, u16 mode, u16 flags)
{
	// With static_name the string is used in place and must outlive its use by the node. The node
	// comes back with one base reference, deactivated, unlinked and without a parent.
	const char *copy = name;
	if (!(flags & kernfs_flag::static_name)) {
		// Most names are the image's own (attribute groups, links, fixed directories):
		// those need no copy of their own.
		copy = kstrdup_const(name, GFP_KERNEL);
		if (!copy)
			return nullptr;
	}
	// Zeroing matters: a null parent marks a root, and null attrs tells kernfs_release there is
	// nothing to free.
	auto *kn = static_cast<kernfs_node *>(
		kmem_cache_alloc(kernfs_node_cache, GFP_KERNEL | __GFP_ZERO));
	if (!kn)
		goto free_name;
	{
		// The inner scope keeps the jump to free_name from crossing the initialisation of ino,
		// which C++ forbids.
		const int ino = kernfs_ino_alloc(root);
		if (ino < 0)
			goto free_node;
		kn->ino = u32(ino);
	}
	atomic_set(&kn->count, 1);
	atomic_set(&kn->active, KERNFS_DEACTIVATION_BIAS);
	// Marks the node as unlinked, which kernfs_unlink_sibling and the activation check test for.
	rb_clear_node(&kn->rb);
	kn->name = copy;
	kn->mode = mode;
	kn->flags = flags;
	return kn;

free_node:
	kmem_cache_free(kernfs_node_cache, kn);
free_name:
	if (!(flags & kernfs_flag::static_name))
		kfree_const(copy);
	return nullptr;
}

kernfs_node *
kernfs_node_create(kernfs_node *parent, const char *name, u16 mode, u16 flags)
{
	kernfs_hierarchy *root = kernfs_root_of(parent);
	kernfs_node *kn = kernfs_node_alloc(root, name, mode, flags);
	if (!kn)
		return nullptr;
	// The child pins its parent until kernfs_release drops this reference. The new node is not
	// visible yet: the caller fills in priv and ns, then calls kernfs_node_link_in.
	kernfs_get(parent);
	kn->parent = parent;
	if (flags & kernfs_flag::dir)
		kn->dir.hierarchy = root;
	return kn;
}

int
kernfs_node_link_in(kernfs_node *kn)
{
	kernfs_node *parent = kn->parent;
	int err;
	mutex_lock(&kernfs_mutex);
	// A tag must be present exactly when the parent is namespaced; either mismatch is refused.
	if (kernfs_ns_enabled(parent) != bool(kn->ns)) {
		kernfs_warn_ns(parent, kn->name, kernfs_ns_enabled(parent));
		err = -EINVAL;
	} else if (kernfs_type(parent) != kernfs_flag::dir) {
		err = -EINVAL;
	} else if ((parent->flags & kernfs_flag::activated) && !kernfs_active(parent)) {
		// A parent that was activated but is no longer active is refused. One that was never
		// activated still accepts children, so a subtree can be built before it is shown.
		err = -ENOENT;
	} else {
		// Hashed here and not at allocation, because the tag is set after the node is created.
		kn->hash = kernfs_sibling_hash(kn->name, kn->ns);
		err = kernfs_link_sibling(kn);
	}
	mutex_unlock(&kernfs_mutex);
	// Done after unlocking, since kernfs_node_activate takes kernfs_mutex itself.
	if (!err && !(kernfs_root_of(kn)->flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_node_activate(kn);
	return err;
}

kernfs_node *
kernfs_dir_create(kernfs_node *parent, const char *name, u16 mode, void *priv, const void *ns)
{
	kernfs_node *kn = kernfs_node_create(parent, name, u16(mode | S_IFDIR), kernfs_flag::dir);
	if (!kn)
		return ERR_PTR<kernfs_node>(-ENOMEM);
	kn->priv = priv;
	kn->ns = ns;
	const int err = kernfs_node_link_in(kn);
	if (!err)
		return kn;
	// This drops the only reference, which frees the node and releases its hold on the parent.
	// Callers get an encoded error, never null.
	kernfs_put(kn);
	return ERR_PTR<kernfs_node>(err);
}

void
kernfs_enable_ns(kernfs_node *kn)
{
	static bool warned;
	// The flag belongs on an empty directory: children linked earlier carry no tag and would no
	// longer match lookups. The warning appears once, but the flag is set either way.
	if ((kernfs_type(kn) != kernfs_flag::dir || !rb_empty_root(&kn->dir.children)) &&
	    !warned) {
		warned = true;
		warn_slowpath_null("include/vemlo/kernfs", __LINE__);
	}
	kn->flags |= kernfs_flag::ns;
}

// ---- Activation ----

namespace {

kernfs_node *
kernfs_leftmost_descendant(kernfs_node *pos)
{
	while (kernfs_type(pos) == kernfs_flag::dir) {
		kernfs_node *first = rb_to_kn(rb_first(&pos->dir.children));
		if (!first)
			break;
		pos = first;
	}
	return pos;
}

} // namespace

// Post-order walk of the subtree of top: children before parents, siblings in order.
kernfs_node *
kernfs_next_descendant_post(kernfs_node *pos, kernfs_node *top)
{
	// Start with null and pass back each result until null returns. For top holding a (with child
	// x) and b, the order is x, a, b, top.
	if (!pos)
		return kernfs_leftmost_descendant(top);
	// Without this stop the walk would go on to the siblings of top.
	if (pos == top)
		return nullptr;
	if (rbtree_node *next = rb_next(&pos->rb))
		return kernfs_leftmost_descendant(rb_to_kn(next));
	return pos->parent;
}

void
kernfs_node_activate_locked(kernfs_node *kn)
{
	lock_assert_held(&kernfs_mutex);
	kernfs_node *pos = nullptr;
	while ((pos = kernfs_next_descendant_post(pos, kn))) {
		// Skipping activated nodes makes repeated calls harmless; a second add would corrupt the
		// active count.
		if (pos->flags & kernfs_flag::activated)
			continue;
		// The root is exempt, as it has no parent and is never linked among siblings.
		if (pos->parent && rb_empty_node(&pos->rb))
			KERNFS_WARN_ONCE(warned_unlinked, "kernfs: activating unlinked '%s'\n",
					 pos->name);
		if (atomic_read(&pos->active) != KERNFS_DEACTIVATION_BIAS)
			KERNFS_WARN_ONCE(warned_count, "kernfs: activating '%s' with active %d\n",
					 pos->name, atomic_read(&pos->active));
		// Lifts the count from its resting bias out of the negative range, so kernfs_active_get
		// starts to succeed.
		atomic_add_return(2147483647, &pos->active);
		pos->flags |= kernfs_flag::activated;
	}
}

void
kernfs_node_activate(kernfs_node *kn)
{
	mutex_lock(&kernfs_mutex);
	kernfs_node_activate_locked(kn);
	mutex_unlock(&kernfs_mutex);
}

// ---- References ----

void
kernfs_get(kernfs_node *kn)
{
	if (!kn)
		return;
	// A result of 1 means the count had already reached 0, so the node was being released.
	if (atomic_add_return(1, &kn->count) == 1)
		warn_slowpath_null("fs/kernfs/dir", __LINE__);
}

void
kernfs_put(kernfs_node *kn)
{
	if (kn && atomic_dec_and_test(&kn->count))
		kernfs_release(kn);
}

// An active reference leaves the base count alone, so the caller needs something else to keep the
// node's memory alive.
kernfs_node *
kernfs_active_get(kernfs_node *kn)
{
	if (!kn || !atomic_inc_unless_negative(&kn->active))
		return nullptr;
	return kn;
}

void
kernfs_active_put(kernfs_node *kn)
{
	if (!kn)
		return;
	// The count comes down to the bias only when a deactivated node loses its last active user,
	// which is what sleepers on the queue wait for.
	if (atomic_sub_return(1, &kn->active) == KERNFS_DEACTIVATION_BIAS)
		wake_up_all(&kernfs_root_of(kn)->deactivate_waitq);
}

void
kernfs_active_restore(kernfs_node *kn)
{
	// Unlike kernfs_active_get this cannot fail: it counts up even on a deactivated node.
	atomic_inc(&kn->active);
}

// ---- Lookup and paths ----

kernfs_node *
kernfs_lookup_child(kernfs_node *parent, const char *name, const void *ns)
{
	// Call with kernfs_mutex held. No reference is taken, so the result is good only under the
	// lock, and it may be inactive; callers that care check kernfs_active.
	if (!parent)
		return nullptr;
	if (kernfs_ns_enabled(parent) != bool(ns)) {
		kernfs_warn_ns(parent, name, kernfs_ns_enabled(parent));
		return nullptr;
	}
	if (kernfs_type(parent) != kernfs_flag::dir)
		return nullptr;
	const u32 hash = kernfs_sibling_hash(name, ns);
	rbtree_node *node = parent->dir.children.node;
	while (node) {
		kernfs_node *kn = rb_to_kn(node);
		const int result = kernfs_name_compare(hash, name, ns, kn);
		if (result < 0)
			node = node->left;
		else if (result > 0)
			node = node->right;
		else
			return kn;
	}
	return nullptr;
}

kernfs_node *
kernfs_find_and_get_ns(kernfs_node *parent, const char *name, const void *ns)
{
	mutex_lock(&kernfs_mutex);
	kernfs_node *kn = kernfs_lookup_child(parent, name, ns);
	// Taken before unlocking, so the node cannot be freed in between. A null result passes
	// through, and the caller owes a kernfs_put otherwise.
	kernfs_get(kn);
	mutex_unlock(&kernfs_mutex);
	return kn;
}

// Builds the path backwards from the end of buf, so the result usually points inside buf, not at
// its start. For /a/b with len 8, "/b" lands at offset 5 and "/a" at 3, and buf + 3 is returned.
char *
kernfs_path(kernfs_node *kn, char *buf, size_t len)
{
	if (!len)
		return nullptr;
	irq_guard rename_lock;
	char *p = buf + len - 1;
	*p = '\0';
	for (kernfs_node *k = kn; k->parent; k = k->parent) {
		const size_t n = strlen(k->name);
		// Needs room for the name plus its leading slash.
		if (size_t(p - buf) < n + 1) {
			buf[0] = '\0';
			return nullptr;
		}
		p -= n;
		memcpy(p, k->name, n);
		*--p = '/';
	}
	if (!*p) {
		// The root itself.
		if (p == buf) {
			buf[0] = '\0';
			return nullptr;
		}
		*--p = '/';
	}
	return p;
}

kernfs_node *
kernfs_parent_get(kernfs_node *kn)
{
	// Keeps a rename from swapping the parent and dropping its reference between the read and the
	// get. The root yields null.
	irq_guard rename_lock;
	kernfs_node *parent = kn->parent;
	kernfs_get(parent);
	return parent;
}

// ---- Rename ----

int
kernfs_node_rename(kernfs_node *kn, kernfs_node *new_parent, const char *new_name,
		   const void *new_ns)
{
	if (!kn->parent)
		return -EINVAL;
	int err = 0;
	const char *old_name = nullptr;
	kernfs_node *old_parent = nullptr;
	char *copy = nullptr;

	mutex_lock(&kernfs_mutex);
	if (!kernfs_active(kn) || !kernfs_active(new_parent)) {
		err = -ENOENT;
		goto out;
	}
	// Nothing to change counts as success. Without this test the lookup below would find kn itself
	// and report -EEXIST.
	if (kn->parent == new_parent && kn->ns == new_ns && !strcmp(kn->name, new_name))
		goto out;
	if (kernfs_lookup_child(new_parent, new_name, new_ns)) {
		err = -EEXIST;
		goto out;
	}
	if (strcmp(kn->name, new_name)) {
		// Allocated before the tree is touched, so running out of memory leaves the node where it
		// was. If the name is unchanged, copy stays null and the old string is kept.
		copy = kstrdup(new_name, GFP_KERNEL);
		if (!copy) {
			err = -ENOMEM;
			goto out;
		}
	}

	// Must come before parent changes, since the unlink erases from the tree of kn->parent.
	kernfs_unlink_sibling(kn);
	kernfs_get(new_parent);
	{
		irq_guard rename_lock;
		old_parent = kn->parent;
		kn->parent = new_parent;
		kn->ns = new_ns;
		if (copy) {
			if (!(kn->flags & kernfs_flag::static_name))
				old_name = kn->name;
			// The new name is the node's own copy, so kernfs_release must now free it.
			kn->flags &= u16(~kernfs_flag::static_name);
			kn->name = copy;
		}
	}
	// Name and tag both feed the hash, so it is recomputed before the node is linked again.
	kn->hash = kernfs_sibling_hash(kn->name, kn->ns);
	// The name and tag were checked free under the new parent above.
	(void)kernfs_link_sibling(kn);
out:
	mutex_unlock(&kernfs_mutex);
	// The node's old hold on its parent is dropped after unlocking, as this may release the
	// parent. The old name is freed only once no reader under the rename lock can still reach it.
	// Both are null when nothing moved.
	kernfs_put(old_parent);
	kfree_const(old_name);
	return err;
}

bool
kernfs_unlink_sibling(kernfs_node *kn)
{
	// An unlinked node is left alone, so calling twice does not lower subdirs twice.
	if (rb_empty_node(&kn->rb))
		return false;
	kernfs_node *parent = kn->parent;
	if (kernfs_type(kn) == kernfs_flag::dir)
		parent->dir.subdirs--;
	rb_erase(&kn->rb, &parent->dir.children);
	rb_clear_node(&kn->rb);
	kernfs_touch_parent(parent);
	return true;
}

// ---- Hierarchies ----

__init kernfs_hierarchy *
kernfs_root_create(const kernfs_directory_callbacks *dir_ops, unsigned flags, void *priv)
{
	auto *root = static_cast<kernfs_hierarchy *>(kzalloc(sizeof(kernfs_hierarchy), GFP_KERNEL));
	if (!root)
		return ERR_PTR<kernfs_hierarchy>(-ENOMEM);
	// The allocator must be ready before kernfs_node_alloc, which draws the root's number from it.
	ida_init(&root->ino_ida);
	list_init(&root->supers);
	kernfs_node *kn = kernfs_node_alloc(root, "", S_IFDIR | 0555, kernfs_flag::dir);
	if (!kn) {
		ida_destroy(&root->ino_ida);
		kfree(root);
		return ERR_PTR<kernfs_hierarchy>(-ENOMEM);
	}
	kn->priv = priv;
	// Set by hand because the root has no parent to go through kernfs_node_create with;
	// kernfs_root_of depends on it.
	kn->dir.hierarchy = root;
	root->kn = kn;
	root->flags = flags;
	root->dir_ops = dir_ops;
	__init_waitqueue_head(&root->deactivate_waitq, "&root->deactivate_waitq", nullptr);
	if (!(flags & KERNFS_ROOT_CREATE_DEACTIVATED))
		kernfs_node_activate(kn);
	return root;
}

void
kernfs_root_destroy(kernfs_hierarchy *root)
{
	// The hierarchy itself is freed by kernfs_release, when the root node's last reference goes.
	kernfs_node_remove(root->kn);
}

// ---- Attributes ----

kernfs_node_attrs *
kernfs_attrs_get(kernfs_node *kn)
{
	// A separate mutex is needed because kernfs_setattr_locked calls this with kernfs_mutex
	// already held. If allocation fails the result is null, and a later call tries again.
	mutex_lock(&kernfs_attrs_mutex);
	if (!kn->attrs) {
		auto *attrs = static_cast<kernfs_node_attrs *>(
			kzalloc(sizeof(kernfs_node_attrs), GFP_KERNEL));
		if (attrs) {
			attrs->mode = kn->mode;
			const timespec now = current_kernel_time();
			attrs->atime = attrs->mtime = attrs->ctime = now;
			memory_xattr_list_init(&attrs->xattrs);
			kn->attrs = attrs;
		}
	}
	mutex_unlock(&kernfs_attrs_mutex);
	return kn->attrs;
}

void
kernfs_attrs_free(kernfs_node_attrs *attrs)
{
	memory_xattr_list_free(&attrs->xattrs);
	kfree(attrs);
}

void
kernfs_touch_parent(kernfs_node *parent)
{
	// Nodes without an attribute record are skipped, so linking and unlinking never allocate here.
	if (kernfs_node_attrs *attrs = parent->attrs)
		attrs->ctime = attrs->mtime = current_kernel_time();
}

int
kernfs_setattr_locked(kernfs_node *kn, const attr_change *change)
{
	lock_assert_held(&kernfs_mutex);
	kernfs_node_attrs *attrs = kernfs_attrs_get(kn);
	if (!attrs)
		return -ENOMEM;
	// Only the fields flagged in valid are copied; the rest keep their values.
	const u32 valid = change->valid;
	if (valid & ATTR_UID)
		attrs->uid = change->uid;
	if (valid & ATTR_GID)
		attrs->gid = change->gid;
	if (valid & ATTR_ATIME)
		attrs->atime = change->atime;
	if (valid & ATTR_MTIME)
		attrs->mtime = change->mtime;
	if (valid & ATTR_CTIME)
		attrs->ctime = change->ctime;
	if (valid & ATTR_MODE) {
		attrs->mode = change->mode;
		// The mode is kept in both places: directory listing derives the entry type from the
		// node's copy.
		kn->mode = change->mode;
	}
	return 0;
}

int
kernfs_setattr(kernfs_node *kn, const attr_change *change)
{
	mutex_lock(&kernfs_mutex);
	const int err = kernfs_setattr_locked(kn, change);
	mutex_unlock(&kernfs_mutex);
	return err;
}

} // namespace kernel
