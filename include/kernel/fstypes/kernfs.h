// kernfs: the in-memory tree of directory, file and symlink nodes behind /sys, which exists
// apart from any mount. A node's children sit in a red-black tree ordered by a hash of
// (name, tag), so lookups are logarithmic and a directory listing resumes at a hash
// position without keeping state. Every call into a file's owner runs inside an active
// reference on the node; removal first deactivates a subtree (no new active references),
// then waits for the running ones to drain, then unlinks it.
//
// Locks: the kernfs mutex (one, global) over every change and lookup of any tree; the
// rename lock (interrupts disabled) over parent and name for readers that cannot sleep.
// References: count is the base reference (1 at creation, held by the creator; a linked
// node's creator reference becomes the tree's). A child holds one on its parent, a link on
// its target. The last kernfs_put frees the node and drops its parent, up the tree.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/tree/idr.h>
#include <lib/list.h>
#include <lib/tree/rbtree.h>

namespace kernel {

struct dentry;
struct file;
struct fs_type;
struct kernfs_hierarchy;
struct kernfs_node_attrs;
struct kernfs_node_open_state;
struct kernfs_open_handle;
struct seq_file;
struct superblock;
struct vm_area_struct;
struct vma_operations;
struct attr_change;

// Node flags.
namespace kernfs_flag {
constexpr u16 dir = 0x1;
constexpr u16 file = 0x2;
constexpr u16 link = 0x4;
constexpr u16 type_mask = 0xf;
constexpr u16 activated = 0x10;
constexpr u16 ns = 0x20;		// a directory whose children carry tags
constexpr u16 has_seq_show = 0x40;
constexpr u16 has_mmap = 0x80;
constexpr u16 static_name = 0x200;	// the name is neither copied nor freed
constexpr u16 suicidal = 0x400;		// removal claimed by a self-removal
constexpr u16 suicided = 0x800;		// that self-removal finished
} // namespace kernfs_flag

// The active count of a deactivated node with no active users (0x80000001).
constexpr int KERNFS_DEACTIVATION_BIAS = -2147483647;

// Sibling hashes never take these values: a listing uses them as the positions of ".",
// ".." and the end.
constexpr u32 KERNFS_POS_DOT = 0;
constexpr u32 KERNFS_POS_DOTDOT = 1;
constexpr u32 KERNFS_POS_END = 0x7fffffff;

// Hierarchy flags.
constexpr unsigned KERNFS_ROOT_CREATE_DEACTIVATED = 0x1;	// activate explicitly
constexpr unsigned KERNFS_ROOT_EXTRA_OPEN_PERM_CHECK = 0x2;	// open checks mode and callbacks

// What a file's owner supplies. Every slot may be null; seq_show selects the sequential
// read, otherwise read is a direct read of at most one page. atomic_write_len, when not 0,
// is the longest write accepted (in one piece).
struct kernfs_file_callbacks {
	int (*seq_show)(seq_file *sf, void *v);
	void *(*seq_start)(seq_file *sf, s64 *pos);
	void *(*seq_next)(seq_file *sf, void *v, s64 *pos);
	void (*seq_stop)(seq_file *sf, void *v);
	ssize_t (*read)(kernfs_open_handle *of, char *buf, size_t len, s64 pos);
	size_t atomic_write_len;
	ssize_t (*write)(kernfs_open_handle *of, char *buf, size_t len, s64 pos);
	int (*mmap)(kernfs_open_handle *of, vm_area_struct *vma);
};

struct kernfs_node {
	atomic_t count;			// base references
	atomic_t active;		// active references; negative while deactivated
	kernfs_node *parent;		// counted; null for a root
	const char *name;
	rbtree_node rb;			// in parent->dir.children
	const void *ns;			// tag; null unless the parent is namespaced
	u32 hash;			// kernfs_sibling_hash(name, ns)
	union {
		struct {
			u32 subdirs;
			rb_root children;
			kernfs_hierarchy *hierarchy;
		} dir;
		struct {
			kernfs_node *target;	// counted
		} link;
		struct {
			const kernfs_file_callbacks *ops;
			kernfs_node_open_state *open;
			s64 size;
			kernfs_node *notify_next;	// null: not queued
		} file;
	};
	void *priv;			// the owner's pointer
	u16 flags;
	u16 mode;
	u32 ino;
	kernfs_node_attrs *attrs;	// null until an attribute is changed
};

// Hooks of a hierarchy's directories; any may be null (the operation is then refused).
struct kernfs_directory_callbacks {
	int (*remount_fs)(kernfs_hierarchy *root, int *flags, char *data);
	int (*show_options)(seq_file *sf, kernfs_hierarchy *root);
	int (*mkdir)(kernfs_node *parent, const char *name, u16 mode);
	int (*rmdir)(kernfs_node *kn);
	int (*rename)(kernfs_node *kn, kernfs_node *new_parent, const char *new_name);
};

struct kernfs_hierarchy {
	kernfs_node *kn;		// the root
	unsigned flags;			// KERNFS_ROOT_*
	ida ino_ida;
	const kernfs_directory_callbacks *dir_ops;
	list_link supers;		// kernfs_mount_info.link, under the kernfs mutex
	wait_queue_head deactivate_waitq;
};

// One open file of a file node.
struct kernfs_open_handle {
	kernfs_node *kn;
	file *f;
	void *priv;			// for the owner
	mutex lock;			// serialises this file's callbacks
	int event;			// the open state's event when seq_show last ran
	list_link list;			// in the open state's handles
	size_t atomic_write_len;
	bool mmapped;
	const vma_operations *vm_ops;	// the owner's, remembered at mmap
};

// The kernfs mutex; held around every change and lookup of the tree.
extern mutex kernfs_mutex;

inline unsigned
kernfs_type(const kernfs_node *kn)
{
	return kn->flags & kernfs_flag::type_mask;
}

inline bool
kernfs_ns_enabled(const kernfs_node *kn)
{
	return kn->flags & kernfs_flag::ns;
}

// The hierarchy a node belongs to.
[[nodiscard]] kernfs_hierarchy *kernfs_root_of(const kernfs_node *kn);

// Start-up: the "kernfs_node_cache" cache (stops the boot on failure). 0.
int kernfs_boot_setup();

// Hierarchies. root_create: the hierarchy or an error pointer (-ENOMEM). May sleep.
[[nodiscard]] kernfs_hierarchy *kernfs_root_create(const kernfs_directory_callbacks *dir_ops,
						   unsigned flags, void *priv);
void kernfs_root_destroy(kernfs_hierarchy *root);

// Nodes. The create calls return a new, linked node (its creator reference is the tree's)
// or an error pointer; they take the kernfs mutex and may sleep.
[[nodiscard]] kernfs_node *kernfs_dir_create(kernfs_node *parent, const char *name, u16 mode,
					     void *priv, const void *ns);
[[nodiscard]] kernfs_node *kernfs_file_create(kernfs_node *parent, const char *name, u16 mode,
					      s64 size, const kernfs_file_callbacks *ops,
					      void *priv, const void *ns, bool static_name);
[[nodiscard]] kernfs_node *kernfs_link_create(kernfs_node *parent, const char *name,
					      kernfs_node *target);
// Building blocks of the create calls: an unlinked, deactivated node or null.
[[nodiscard]] kernfs_node *kernfs_node_alloc(kernfs_hierarchy *root, const char *name,
					     u16 mode, u16 flags);
[[nodiscard]] kernfs_node *kernfs_node_create(kernfs_node *parent, const char *name, u16 mode,
					      u16 flags);
// 0, -EINVAL (tagging or parent kind), -ENOENT (parent being removed) or -EEXIST.
[[nodiscard]] int kernfs_node_link_in(kernfs_node *kn);
void kernfs_node_activate(kernfs_node *kn);
// Marks a directory without children as namespaced: its children must carry tags.
void kernfs_enable_ns(kernfs_node *kn);

// References. Both null-safe; kernfs_put may free a chain of ancestors.
void kernfs_get(kernfs_node *kn);
void kernfs_put(kernfs_node *kn);
// Active references: the node, or null once it is deactivated.
[[nodiscard]] kernfs_node *kernfs_active_get(kernfs_node *kn);
void kernfs_active_put(kernfs_node *kn);
void kernfs_active_restore(kernfs_node *kn);

// Lookup. lookup_child: no reference, kernfs mutex held; find_and_get: with a reference.
[[nodiscard]] kernfs_node *kernfs_lookup_child(kernfs_node *parent, const char *name,
					       const void *ns);
[[nodiscard]] kernfs_node *kernfs_find_and_get_ns(kernfs_node *parent, const char *name,
						  const void *ns);
[[nodiscard]] inline kernfs_node *
kernfs_find_and_get(kernfs_node *parent, const char *name)
{
	return kernfs_find_and_get_ns(parent, name, nullptr);
}
[[nodiscard]] u32 kernfs_sibling_hash(const char *name, const void *ns);

// "/a/b/c" ending at buf[len - 1]: its start, or null (and buf[0] = 0) when it does not
// fit. Never sleeps.
[[nodiscard]] char *kernfs_path(kernfs_node *kn, char *buf, size_t len);
// The parent with a reference (null for a root). Never sleeps.
[[nodiscard]] kernfs_node *kernfs_parent_get(kernfs_node *kn);

// Removal. The node and its subtree leave the tree once every running callback on them
// returned. May sleep; not from a callback of the node itself (use remove_self).
void kernfs_node_remove(kernfs_node *kn);
// The same with the kernfs mutex held (it is released while draining).
void kernfs_remove_subtree(kernfs_node *kn) REQUIRES(kernfs_mutex);
// 0 or -ENOENT; a null parent warns.
[[nodiscard]] int kernfs_remove_child(kernfs_node *parent, const char *name, const void *ns);
// From a callback running on kn: whether this call removed it.
bool kernfs_node_remove_self(kernfs_node *kn);
// 0, -EINVAL (a root), -ENOENT (not active), -EEXIST or -ENOMEM.
[[nodiscard]] int kernfs_node_rename(kernfs_node *kn, kernfs_node *new_parent,
				     const char *new_name, const void *new_ns);

// Attribute changes (chmod, chown, times) kept on the node: 0 or -ENOMEM.
[[nodiscard]] int kernfs_setattr(kernfs_node *kn, const attr_change *change);

// Wakes the pollers of a file and sends its change events; any context.
void kernfs_notify(kernfs_node *kn);

// Mounting: the root dentry of the superblock of (type, root, ns), new or found, or an
// error pointer; *new_sb tells whether it was made now. kill undoes one such superblock.
[[nodiscard]] dentry *kernfs_mount_instance(fs_type *type, int flags, kernfs_hierarchy *root,
					    u32 magic, bool *new_sb, const void *ns);
void kernfs_superblock_kill(superblock *sb);
[[nodiscard]] const void *kernfs_superblock_tag(superblock *sb);

} // namespace kernel
