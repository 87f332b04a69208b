// Path lookup: copying path names from user space, walking them component by component
// through the dentry cache (asking the file system for names it does not hold), crossing
// mounts, following symbolic links within fixed limits, and the permission model every
// subsystem checks access with. A walk first runs without references or locks, sampling
// sequence counts; whenever it cannot prove its view consistent it is run again with
// references, and once more with forced revalidation after a stale answer.
#pragma once

#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/fs.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

struct inode;
struct vfsmount;

// Lookup flags; they travel in the walk state and reach the file system's revalidate,
// lookup, create and automount.
constexpr unsigned WALK_FOLLOW = 0x1;		// follow a symlink in the last component
constexpr unsigned WALK_DIRECTORY = 0x2;	// the last component must be a directory
constexpr unsigned WALK_AUTOMOUNT = 0x4;
constexpr unsigned WALK_PARENT = 0x10;		// stop at the parent of the last component
constexpr unsigned WALK_REVAL = 0x20;		// revalidate every cached entry
constexpr unsigned WALK_RCU = 0x40;		// no references held (lock-free mode)
constexpr unsigned WALK_OPEN = 0x100;
constexpr unsigned WALK_CREATE = 0x200;
constexpr unsigned WALK_EXCL = 0x400;
constexpr unsigned WALK_RENAME_TARGET = 0x800;
constexpr unsigned WALK_JUMPED = 0x1000;	// reached by a jump, not a child lookup
constexpr unsigned WALK_ROOT = 0x2000;		// the caller's root is start and root
constexpr unsigned WALK_EMPTY = 0x4000;		// an empty name names the start

// Kinds of the last parsed component.
constexpr int COMP_NORMAL = 0;
constexpr int COMP_ROOT = 1;	// nothing parsed yet
constexpr int COMP_DOT = 2;
constexpr int COMP_DOTDOT = 3;
constexpr int COMP_JUMP = 4;	// a symlink is being followed

constexpr int MAX_NESTED_LINKS = 8;
constexpr int MAX_LINKS_PER_LOOKUP = 40;
constexpr long PATH_MAX = 4096;

// Permission mask bits of inode_permission.
constexpr int MAY_EXEC = 0x1;
constexpr int MAY_WRITE = 0x2;
constexpr int MAY_READ = 0x4;
constexpr int MAY_APPEND = 0x8;
constexpr int MAY_OPEN = 0x20;
constexpr int MAY_NOT_BLOCK = 0x80;

// A copied path name. Header and text share one 4096-byte "names_cache" object unless the
// name is too long for that; then the header is separate and the object is all text.
struct path_name {
	const char *name;
	user_ptr<const char> uptr;	// where it was copied from; 0 for kernel names
	const void *aux;
	bool separate;
};
// What the shared object leaves for the text (the NUL included).
constexpr long PATH_NAME_EMBEDDED_MAX = 4096 - long(sizeof(path_name));
static_assert(PATH_NAME_EMBEDDED_MAX == 4080);

// One lookup's state, on the caller's stack.
struct path_walk_state {
	path path;			// reference mode: referenced
	hashed_name last;		// the text points into the caller's name
	struct path root;		// mnt null until needed
	kernel::inode *inode;
	unsigned flags;
	unsigned seq;
	unsigned mount_seq;
	int last_kind;
	int depth;
	void *saved_links[MAX_NESTED_LINKS + 1];
};

// The fs sysctls (0 or 1).
extern int sysctl_protected_symlinks;
extern int sysctl_protected_hardlinks;

// Names. All return a record or an error pointer.
[[nodiscard]] path_name *path_name_from_user(user_ptr<const char> name);
[[nodiscard]] path_name *path_name_from_user_flags(user_ptr<const char> name, unsigned flags,
						   int *empty);
[[nodiscard]] path_name *path_name_from_kernel(const char *name);
void path_name_release(path_name *name);

// Paths.
void path_get(const path *p);
void path_put(const path *p);
void path_put_if_other(path *p, path_walk_state *walk);
[[nodiscard]] inline bool path_equal(const path *a, const path *b)
{
	return a->mnt == b->mnt && a->dentry == b->dentry;
}
[[nodiscard]] int follow_up(path *p);
[[nodiscard]] int follow_down_one(path *p);
[[nodiscard]] int follow_down(path *p);
void path_follow_mounts(path *p);
void path_walk_jump(path_walk_state *walk, const path *p);

// Lookups: 0 with a referenced result, or a negative error.
[[nodiscard]] int kern_path(const char *name, unsigned flags, path *result);
[[nodiscard]] int vfs_path_lookup(dentry *d, vfsmount *mnt, const char *name, unsigned flags,
				  path *result);
[[nodiscard]] int user_path_at(int dfd, user_ptr<const char> name, unsigned flags, path *result);
[[nodiscard]] int user_path_lookup_empty(int dfd, user_ptr<const char> name, unsigned flags,
					 path *result, int *empty);
[[nodiscard]] int path_name_lookup(int dfd, const char *name, unsigned flags,
				   path_walk_state *walk);
// The caller holds the parent's i_mutex for these two.
[[nodiscard]] dentry *lookup_one_len(const char *name, int len, dentry *parent);
[[nodiscard]] dentry *path_lookup_hashed(hashed_name *name, dentry *parent, unsigned flags);
[[nodiscard]] int kern_path_mountpoint(int dfd, const char *name, path *result, unsigned flags);
[[nodiscard]] int user_path_mountpoint(int dfd, user_ptr<const char> name, unsigned flags,
				       path *result);
// Walks to the parent of the last component, which stays in walk->last / last_kind.
[[nodiscard]] path_name *user_path_parent_lookup(int dfd, user_ptr<const char> name,
						 path_walk_state *walk, unsigned flags);

// Permissions: 0 or a negative error.
[[nodiscard]] int generic_permission(inode *node, int mask);
[[nodiscard]] int __inode_permission(inode *node, int mask);
[[nodiscard]] int inode_permission(inode *node, int mask);
// 1 when the sticky-directory rule refuses the caller, else 0.
[[nodiscard]] int __check_sticky(inode *dir, inode *node);

} // namespace kernel
