// Descriptor tables: per process (or shared by threads) the map from small integers to open
// files, with a close-on-exec bit per descriptor. The first 32 descriptors live in the table
// itself; more grow a separate array. One processor and no preemption: a table is changed
// without sleeping between its test and its update, which is all the exclusion it needs.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/types.h>
#include <lib/atomic.h>

namespace kernel {

struct file;
struct task_struct;

constexpr unsigned FD_EMBEDDED = 32;

struct fd_array {
	u32 max_fds;
	file **fd;
	u32 *close_on_exec;
	u32 *open_fds;
	rcu_head rcu;
};
static_assert(sizeof(fd_array) == 24);

struct fd_table {
	atomic_t count;		// tasks sharing it
	fd_array *current;
	fd_array embedded;
	u32 next_fd;		// no free descriptor below this
	u32 close_on_exec_init;
	u32 open_fds_init;
	file *fd_slots_init[FD_EMBEDDED];
};
static_assert(sizeof(fd_table) == 172);

// The boot task's table; kernel threads share it.
extern fd_table init_files;

// A looked-up file with two flag bits in the low bits of its pointer.
struct fd_ref {
	uintptr_t word;
	static constexpr uintptr_t drop_reference = 0x1;
	static constexpr uintptr_t unlock_pos = 0x2;
	[[nodiscard]] file *get() const { return reinterpret_cast<file *>(word & ~uintptr_t(3)); }
	explicit operator bool() const { return get() != nullptr; }
};
void fd_ref_release(fd_ref ref);

// Descriptors of the current table.
[[nodiscard]] int get_unused_fd_flags(u32 flags);
[[nodiscard]] int fd_alloc(fd_table *table, unsigned start, unsigned end, u32 flags);
void put_unused_fd(unsigned fd);
void fd_install(unsigned fd, file *f);
[[nodiscard]] file *fget(unsigned fd);
[[nodiscard]] file *fget_raw(unsigned fd);
[[nodiscard]] fd_ref __fdget(unsigned fd);
[[nodiscard]] fd_ref fd_lookup_raw(unsigned fd);
[[nodiscard]] fd_ref fd_lookup_pos(unsigned fd);
[[nodiscard]] int fd_close(fd_table *table, unsigned fd);
[[nodiscard]] int fd_replace(fd_table *table, file *f, unsigned fd, u32 flags);
[[nodiscard]] int fd_replace_or_close(unsigned fd, file *f, u32 flags);
[[nodiscard]] int fd_dup_from(unsigned from, file *f, u32 flags);
void fd_set_cloexec(unsigned fd, bool on);
[[nodiscard]] int fd_get_cloexec(unsigned fd);
void fd_close_on_exec_all(fd_table *table);
[[nodiscard]] int iterate_fd(fd_table *table, unsigned first,
			     int (*fn)(const void *arg, file *f, unsigned fd), const void *arg);

// Tables.
[[nodiscard]] fd_table *fd_table_get(task_struct *task);
void fd_table_put(fd_table *table);
void task_fd_table_release(task_struct *task);
void fd_table_swap(fd_table *table);
[[nodiscard]] fd_table *fd_table_copy(fd_table *old, int *error);
// Fork: the child shares the parent's table (CLONE_FILES) or gets a copy; 0 or error.
[[nodiscard]] int task_fd_table_fork(u32 clone_flags, task_struct *child);
// unshare(CLONE_FILES): a private copy for the caller when its table is shared.
[[nodiscard]] int unshare_fd_table();
// Start-up: the "files_cache".
void fd_table_cache_init();

// The system calls.
[[nodiscard]] long sys_close(unsigned fd);
[[nodiscard]] long sys_dup(unsigned fd);
[[nodiscard]] long sys_dup2(unsigned oldfd, unsigned newfd);
[[nodiscard]] long sys_dup3(unsigned oldfd, unsigned newfd, u32 flags);

} // namespace kernel
