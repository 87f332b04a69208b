// Open-file records: their mode bits, allocation from the "filp" cache under the system-wide
// limit, references, the final release (on the way back to user mode, or deferred for
// interrupt handlers and kernel threads), and the binding of a record to an inode at open.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/types.h>

namespace kernel {

struct cred;

// The mode word of a file.
constexpr u32 mode_read = 0x1;
constexpr u32 mode_write = 0x2;
constexpr u32 mode_seek = 0x4;
constexpr u32 mode_pread = 0x8;
constexpr u32 mode_pwrite = 0x10;
constexpr u32 mode_unsigned_offset = 0x2000;
constexpr u32 mode_path = 0x4000;
constexpr u32 mode_atomic_pos = 0x8000;
constexpr u32 mode_writer = 0x10000;
constexpr u32 mode_can_read = 0x20000;
constexpr u32 mode_can_write = 0x40000;
constexpr u32 mode_no_notify = 0x1000000;

// The "file-nr" words and the limits: file-max and the descriptor-array ceiling nr_open.
struct file_stats {
	u32 nr_files;
	u32 nr_free_files;
	u32 max_files;
};
extern unsigned long files_max;
extern int file_table_ceiling;
extern s64 open_file_count;

// Records. Both return a record with one reference or an error pointer (-ENFILE, -ENOMEM).
[[nodiscard]] file *file_alloc_empty();
// Takes over the caller's references on p.
[[nodiscard]] file *alloc_file(const path *p, u32 mode, const file_operations *ops);
// For a record whose open never completed: frees it without the close steps.
void file_put_unopened(file *f);
// References. fget skips O_PATH files, fget_raw does not; both null when not open.
file *get_file(file *f);
void fput(file *f);
// Runs every deferred final release now.
void fput_deferred_flush();
[[nodiscard]] unsigned long get_max_files();
// Start-up: the "filp" cache; file-max from the pages handed to the file-system core.
void file_cache_init(unsigned long pages);

// Opening an already found object (see open.cpp).
[[nodiscard]] int file_open_inode(file *f, inode *node, int (*open)(inode *, file *));
[[nodiscard]] int file_open_path(const path *p, file *f, const cred *c);
[[nodiscard]] file *dentry_open(const path *p, u32 flags, const cred *c);
[[nodiscard]] int finish_open(file *f, dentry *d, int (*open)(inode *, file *), int *opened);
[[nodiscard]] int finish_no_open(file *f, dentry *d);
[[nodiscard]] int file_check_direct(file *f);
[[nodiscard]] int generic_file_open(inode *node, file *f);
[[nodiscard]] int nonseekable_open(inode *node, file *f);
// Closing by a descriptor owner (a table): the file's flush result.
[[nodiscard]] int filp_close(file *f, void *owner);
// Opening by kernel name; needs the name walk (-ENOSYS without it).
[[nodiscard]] file *filp_open(const char *name, u32 flags, u16 mode);

} // namespace kernel
