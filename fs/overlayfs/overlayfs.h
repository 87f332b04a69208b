// The overlay file system's records and the calls its files share. An overlay joins a
// read-only lower directory tree and a writable upper one; every object is an overlay dentry
// whose record names the real dentries of the two layers. Changes go to the upper layer only,
// after the object has been copied up; removed lower names are hidden by whiteouts and
// replaced directories carry the opaque mark.
#pragma once

#include <kernel/fs/mount.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/fs/magic.h>

namespace kernel {

struct dentry;
struct inode;
struct superblock;
struct file;
struct file_attrs;
struct attr_change;
struct cred;
struct fs_type;
struct path;
struct path_walk_state;
struct inode_operations;
struct file_operations;

constexpr int OVERLAY_MAX_STACK_DEPTH = 2;
constexpr const char *OVERLAY_WORK_NAME = "work";
constexpr const char *OVERLAY_XATTR_PREFIX = "trusted.overlay.";
constexpr const char *OVERLAY_XATTR_OPAQUE = "trusted.overlay.opaque";

struct overlay_fs_info {
	vfsmount *upper_clone;
	vfsmount *lower_clone;
	dentry *work_dir;		// null: mounted read-only, no work directory
	long lower_name_limit;
	char *lowerdir;
	char *upperdir;
	char *workdir;
	int stack_depth;		// one more than the deeper layer's
};

struct overlay_merged_listing;

struct overlay_dentry_info {
	dentry *upper;			// set at most once, from null to positive
	dentry *lower;
	overlay_merged_listing *listing;
	// Only read once the dentry is dead; then the storage becomes the deferred free.
	union {
		struct {
			u64 dir_version;
			bool opaque;
		};
		rcu_head rcu;
	};
};

enum overlay_layer_kind {
	layer_upper_only = 0,
	layer_upper_covering = 1,
	layer_merged = 2,
	layer_lower_only = 3,
};

// Capability bits raised while working in the work directory or setting marks.
constexpr u32 OVERLAY_CAPS_CREATE = (1u << 1) | (1u << 3) | (1u << 21);
constexpr u32 OVERLAY_CAPS_REMOVE = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 21);
constexpr u32 OVERLAY_CAPS_COPY_UP = OVERLAY_CAPS_REMOVE | (1u << 27);

extern fs_type overlay_fs_type;
extern const struct dentry_operations overlay_dentry_ops;

// Accessors over the dentry record (layers.cpp).
[[nodiscard]] overlay_layer_kind overlay_layer_kind_of(dentry *d);
void overlay_upper_path(dentry *d, path *p);
void overlay_lower_path(dentry *d, path *p);
overlay_layer_kind overlay_real_path(dentry *d, path *p);
[[nodiscard]] dentry *overlay_upper_dentry(dentry *d);
[[nodiscard]] dentry *overlay_lower_dentry(dentry *d);
[[nodiscard]] dentry *overlay_real_dentry(dentry *d);
[[nodiscard]] dentry *overlay_info_real_dentry(overlay_dentry_info *info, bool *is_upper);
[[nodiscard]] overlay_merged_listing *overlay_get_listing(dentry *d);
void overlay_set_listing(dentry *d, overlay_merged_listing *listing);
[[nodiscard]] bool overlay_is_opaque(dentry *d);
void overlay_set_opaque_flag(dentry *d, bool opaque);
[[nodiscard]] u64 overlay_version(dentry *d);
void overlay_version_bump(dentry *d);
void overlay_attach_upper(dentry *d, dentry *upper);
[[nodiscard]] bool overlay_is_whiteout(dentry *d);
[[nodiscard]] int overlay_want_write(dentry *d);
void overlay_drop_write(dentry *d);
[[nodiscard]] dentry *overlay_work_dir(dentry *d);
[[nodiscard]] file *overlay_open_real(const path *p, u32 flags);
[[nodiscard]] const cred *overlay_raise_creds(u32 cap_bits, cred **raised);
void overlay_restore_creds(const cred *old, cred *raised);
void overlay_dentry_release(dentry *d);

// Inodes and attributes (inode.cpp).
[[nodiscard]] inode *overlay_new_inode(superblock *sb, u16 mode, overlay_dentry_info *info);
void overlay_copy_attr(inode *from, inode *to);
[[nodiscard]] bool overlay_is_private_xattr(const char *name);
[[nodiscard]] inode *overlay_select_inode(dentry *d, unsigned open_flags);
[[nodiscard]] int overlay_permission(inode *node, int mask);
[[nodiscard]] int overlay_setattr(dentry *d, attr_change *change);
[[nodiscard]] int overlay_getattr(vfsmount *mnt, dentry *d, file_attrs *attrs);
[[nodiscard]] int overlay_dir_getattr(vfsmount *mnt, dentry *d, file_attrs *attrs);
extern const inode_operations overlay_dir_inode_ops;
extern const inode_operations overlay_file_inode_ops;
extern const inode_operations overlay_symlink_inode_ops;

// Extended attributes (xattr.cpp) and symbolic links (symlink.cpp).
[[nodiscard]] long overlay_getxattr(dentry *d, const char *name, void *value, size_t size);
[[nodiscard]] long overlay_listxattr(dentry *d, char *list, size_t size);
[[nodiscard]] int overlay_setxattr(dentry *d, const char *name, const void *value,
				   size_t size, int flags);
[[nodiscard]] int overlay_removexattr(dentry *d, const char *name);
[[nodiscard]] void *overlay_follow_link(dentry *d, path_walk_state *walk);
void overlay_put_link(dentry *d, path_walk_state *walk, void *cookie);
[[nodiscard]] int overlay_readlink(dentry *d, char *user_buffer, int length);

// Directory operations (dir.cpp) and the helpers the other files use.
[[nodiscard]] int overlay_create_real(inode *dir, dentry *d, file_attrs *attrs,
				      const char *link_target, dentry *hardlink);
[[nodiscard]] dentry *overlay_temp_lookup(dentry *work_dir, dentry *d);
void overlay_remove_real(inode *dir, dentry *d);
[[nodiscard]] int overlay_lock_work_and_upper(dentry *work_dir, dentry *upper_dir);
[[nodiscard]] bool overlay_sticky_refuses(dentry *d);
[[nodiscard]] int overlay_set_opaque_xattr(dentry *upper);
void overlay_clear_opaque_xattr(dentry *upper);
[[nodiscard]] dentry *overlay_lookup(inode *dir, dentry *d, unsigned flags);
[[nodiscard]] dentry *overlay_empty_and_clear(dentry *d);
[[nodiscard]] int overlay_rename(inode *old_dir, dentry *old, inode *new_dir, dentry *d,
				 unsigned flags);
[[nodiscard]] dentry *overlay_make_work_dir(vfsmount *upper, dentry *work_parent);

// Merged directory reading (readdir.cpp).
extern const file_operations overlay_dir_file_ops;
[[nodiscard]] int overlay_check_empty(dentry *d, list_link *list);
void overlay_clean_whiteouts(dentry *upper_dir, list_link *list);
void overlay_listing_free(list_link *list);

// Copy-up (copy_up.cpp).
[[nodiscard]] int overlay_copy_up(dentry *d);
[[nodiscard]] int overlay_copy_up_entry(dentry *parent, dentry *d, const path *lower,
					file_attrs *attrs, attr_change *change);
[[nodiscard]] int overlay_copy_xattrs(dentry *source, dentry *target);
[[nodiscard]] int overlay_set_attributes(dentry *upper, const file_attrs *attrs);
[[nodiscard]] int overlay_set_times(dentry *upper, const file_attrs *attrs);

} // namespace kernel
