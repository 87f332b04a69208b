// debugfs: an in-memory file system where kernel code publishes debugging files with no
// fixed layout. Creating the first entry mounts it inside the kernel; every entry pins that
// internal mount until it is removed. User space usually mounts it on /sys/kernel/debug.
//
// All calls here may sleep (they take the parent directory's i_mutex); process context
// only. Creation reports every failure as a null result and leaves nothing behind.
#pragma once

#include <kernel/types.h>
#include <lib/atomic.h>
#include <uapi/fs/magic.h>

namespace kernel {

struct dentry;
struct file_operations;
struct seq_file;

// The options of a mount: owner, group and the root directory's permission bits.
struct debugfs_mount_options {
	u32 uid;
	u32 gid;
	u16 mode;
};

// A read-only file showing size bytes at data.
struct debugfs_blob {
	void *data;
	u32 size;
};

// One register of a register-set file: its name and its byte offset from the base.
struct debugfs_reg32 {
	const char *name;
	u32 offset;
};

struct debugfs_regset32 {
	const debugfs_reg32 *regs;
	int nregs;
	void *base;
};

// True once the "debugfs" type is registered (the "core" init level).
[[nodiscard]] bool debugfs_initialized();

// A regular file (mode carries no type bits or the regular type); fops null gives files that
// read nothing and swallow writes. data becomes the inode's private pointer. A null parent
// means the root. Null when the name exists or anything fails.
[[nodiscard]] dentry *debugfs_create_file(const char *name, u16 mode, dentry *parent, void *data,
					  const file_operations *fops);
// A directory of mode 0755.
[[nodiscard]] dentry *debugfs_create_dir(const char *name, dentry *parent);
// A symbolic link to a copy of target.
[[nodiscard]] dentry *debugfs_create_symlink(const char *name, dentry *parent, const char *target);

// Removes one entry (a directory only when empty; otherwise nothing happens). Null and
// error pointers are ignored.
void debugfs_remove(dentry *d);
// Removes the entry and everything below it, deepest first.
void debugfs_remove_recursive(dentry *d);
// Moves old (a child of old_dir) to new_name in new_dir: the moved dentry, or null when the
// target exists, either directory is gone, or the move is refused.
[[nodiscard]] dentry *debugfs_rename(dentry *old_dir, dentry *old, dentry *new_dir,
				     const char *new_name);

// Typed value files. Without a write bit in mode (0222) they are read-only, without a read
// bit (0444) write-only, else read-write (x64, size_t and bool are always read-write).
// Writes take a number of at most 23 bytes (0x hexadecimal, leading 0 octal) and keep the
// value's low bits; a refused direction fails with EACCES.
[[nodiscard]] dentry *debugfs_create_u8(const char *name, u16 mode, dentry *parent, u8 *value);
[[nodiscard]] dentry *debugfs_create_u16(const char *name, u16 mode, dentry *parent, u16 *value);
[[nodiscard]] dentry *debugfs_create_u32(const char *name, u16 mode, dentry *parent, u32 *value);
[[nodiscard]] dentry *debugfs_create_u64(const char *name, u16 mode, dentry *parent, u64 *value);
[[nodiscard]] dentry *debugfs_create_x8(const char *name, u16 mode, dentry *parent, u8 *value);
[[nodiscard]] dentry *debugfs_create_x16(const char *name, u16 mode, dentry *parent, u16 *value);
[[nodiscard]] dentry *debugfs_create_x32(const char *name, u16 mode, dentry *parent, u32 *value);
[[nodiscard]] dentry *debugfs_create_x64(const char *name, u16 mode, dentry *parent, u64 *value);
[[nodiscard]] dentry *debugfs_create_size_t(const char *name, u16 mode, dentry *parent,
					    size_t *value);
[[nodiscard]] dentry *debugfs_create_atomic_t(const char *name, u16 mode, dentry *parent,
					      atomic_t *value);
// "Y\n" or "N\n"; a write stores 1 or 0 when the boolean parser accepts it.
[[nodiscard]] dentry *debugfs_create_bool(const char *name, u16 mode, dentry *parent, u32 *value);
[[nodiscard]] dentry *debugfs_create_blob(const char *name, u16 mode, dentry *parent,
					  debugfs_blob *blob);
// One "name = 0x%08x" line per register.
[[nodiscard]] dentry *debugfs_create_regset32(const char *name, u16 mode, dentry *parent,
					      debugfs_regset32 *regset);
// The elements in decimal, separated by blanks, ended by a newline.
[[nodiscard]] dentry *debugfs_create_u32_array(const char *name, u16 mode, dentry *parent,
					       u32 *array, u32 elements);

// Prints "[prefix]name = 0x%08x\n" per register read at base + offset: 0 when everything
// fit, negative when the sequential file's buffer overflowed.
[[nodiscard]] int debugfs_print_regs32(seq_file *m, const debugfs_reg32 *regs, int nregs,
				       void *base, const char *prefix);

} // namespace kernel
