// Descriptor tables: allocation lowest-first from the next_fd hint, installation, lookup,
// closing, replacement, growth, the close-on-exec pass, the fork copy and the release.
// A descriptor is free, reserved (open bit set, slot null: an open in progress) or installed;
// only installed ones are looked up, closed, duplicated or inherited.
#include <asm/thread_info.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/find_bit.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/sched.h>

namespace kernel {

fd_table init_files = {
	.count = {1},
	.current = &init_files.embedded,
	.embedded = {FD_EMBEDDED, init_files.fd_slots_init, &init_files.close_on_exec_init,
		     &init_files.open_fds_init, {}},
	.next_fd = 0,
	.close_on_exec_init = 0,
	.open_fds_init = 0,
	.fd_slots_init = {},
};

namespace {

kmem_cache *files_cache;

void
bit_set(u32 *map, unsigned n)
{
	map[n / 32] |= 1u << (n % 32);
}

void
bit_clear(u32 *map, unsigned n)
{
	map[n / 32] &= ~(1u << (n % 32));
}

void
bit_assign(u32 *map, unsigned n, bool on)
{
	if (on)
		bit_set(map, n);
	else
		bit_clear(map, n);
}

unsigned
nofile_limit()
{
	return current_rlimit(RLIMIT_NOFILE);
}

fd_table *
current_table()
{
	return gp_thread_info()->task->files;
}

// The slot array and the bitmaps: kmalloc without retrying up to 32 KiB, else vmalloc.
void *
big_alloc(size_t size)
{
	if (size <= 32768) {
		if (void *p = kmalloc(size, GFP_KERNEL | __GFP_NOWARN | __GFP_NORETRY))
			return p;
	}
	return vmalloc(size);
}

size_t
bitmap_block_size(unsigned capacity)
{
	const size_t size = 2 * capacity / 8;
	return size < 32 ? 32 : size;
}

void
fd_array_free(fd_array *arr)
{
	kvfree(arr->fd);
	kvfree(arr->open_fds);
	kfree(arr);
}

void
fd_array_free_rcu(rcu_head *head)
{
	fd_array_free(reinterpret_cast<fd_array *>(reinterpret_cast<char *>(head) -
						   offsetof(fd_array, rcu)));
}

// An empty array able to hold descriptor nr: 256 times the smallest power of two above
// nr / 256, capped at nr_open rounded up to 32.
fd_array *
fd_array_alloc(unsigned nr)
{
	const unsigned q = nr / 256;
	unsigned pow = 1;
	while (pow <= q)
		pow <<= 1;
	u64 capacity = 256ull * pow;
	const unsigned ceiling = unsigned(file_table_ceiling);
	if (capacity > ceiling)
		capacity = (u64(ceiling) + 31) & ~u64(31);
	auto *arr = static_cast<fd_array *>(kmalloc(sizeof(fd_array), GFP_KERNEL));
	if (!arr)
		return nullptr;
	arr->max_fds = u32(capacity);
	arr->fd = static_cast<file **>(big_alloc(capacity * sizeof(file *)));
	arr->open_fds = arr->fd ? static_cast<u32 *>(big_alloc(bitmap_block_size(u32(capacity))))
				: nullptr;
	if (!arr->open_fds) {
		kvfree(arr->fd);
		kfree(arr);
		return nullptr;
	}
	arr->close_on_exec = arr->open_fds + capacity / 32;
	memset(arr->fd, 0, capacity * sizeof(file *));
	memset(arr->open_fds, 0, bitmap_block_size(u32(capacity)));
	return arr;
}

// Copies the first n descriptors' slots and bits.
void
fd_array_copy(fd_array *to, const fd_array *from, unsigned n)
{
	memcpy(to->fd, from->fd, n * sizeof(file *));
	memcpy(to->open_fds, from->open_fds, n / 8);
	memcpy(to->close_on_exec, from->close_on_exec, n / 8);
}

// 1 when the table changed (the caller searches again), else an error. May sleep.
int
fd_table_expand(fd_table *t, unsigned nr)
{
	fd_array *arr = fd_array_alloc(nr);
	if (!arr)
		return -ENOMEM;
	if (arr->max_fds <= nr) {
		fd_array_free(arr);
		return -EMFILE;
	}
	fd_array *old = t->current;
	if (old->max_fds > nr) {
		// Another task of this table grew it while this one slept.
		fd_array_free(arr);
		return 1;
	}
	fd_array_copy(arr, old, old->max_fds);
	t->current = arr;
	if (old != &t->embedded)
		call_rcu(&old->rcu, fd_array_free_rcu);
	return 1;
}

// 0 when descriptor nr fits, 1 when the table grew, or an error.
int
fd_table_make_room(fd_table *t, unsigned nr)
{
	if (nr < t->current->max_fds)
		return 0;
	if (nr >= unsigned(file_table_ceiling))
		return -EMFILE;
	return fd_table_expand(t, nr);
}

file *
fd_slot(const fd_table *t, unsigned fd)
{
	if (!t)
		return nullptr;
	const fd_array *arr = t->current;
	return fd < arr->max_fds ? arr->fd[fd] : nullptr;
}

file *
fd_find_referenced(unsigned fd, u32 excluded_mode)
{
	file *f = fd_slot(current_table(), fd);
	if (!f || (f->mode & excluded_mode) || !atomic_add_unless(&f->count, 1, 0))
		return nullptr;
	return f;
}

fd_ref
fd_ref_lookup(unsigned fd, u32 excluded_mode)
{
	fd_table *t = current_table();
	if (t && atomic_read(&t->count) == 1) {
		// Nobody else can close the descriptor meanwhile: no reference needed.
		file *f = fd_slot(t, fd);
		if (!f || (f->mode & excluded_mode))
			return {0};
		return {reinterpret_cast<uintptr_t>(f)};
	}
	file *f = fd_find_referenced(fd, excluded_mode);
	return {f ? reinterpret_cast<uintptr_t>(f) | fd_ref::drop_reference : 0};
}

// Empties an installed slot and its bits; the caller closes the file.
file *
fd_slot_take(fd_table *t, unsigned fd)
{
	fd_array *arr = t->current;
	file *f = arr->fd[fd];
	arr->fd[fd] = nullptr;
	bit_clear(arr->close_on_exec, fd);
	bit_clear(arr->open_fds, fd);
	if (fd < t->next_fd)
		t->next_fd = fd;
	return f;
}

bool
restart_code(long result)
{
	return result == -ERESTARTSYS || result == -ERESTARTNOINTR || result == -ERESTARTNOHAND ||
	       result == -ERESTART_RESTARTBLOCK;
}

// 32 times the index of the highest non-zero word of the open bitmap, plus 32.
unsigned
open_span(const fd_array *arr)
{
	unsigned words = arr->max_fds / 32;
	while (words > 1 && !arr->open_fds[words - 1])
		words--;
	return words * 32;
}

void
fd_table_init_empty(fd_table *t)
{
	atomic_set(&t->count, 1);
	t->next_fd = 0;
	t->close_on_exec_init = 0;
	t->open_fds_init = 0;
	memset(t->fd_slots_init, 0, sizeof(t->fd_slots_init));
	t->embedded = {FD_EMBEDDED, t->fd_slots_init, &t->close_on_exec_init, &t->open_fds_init,
		       {}};
	t->current = &t->embedded;
}

} // namespace

int
fd_alloc(fd_table *t, unsigned start, unsigned end, u32 flags)
{
	for (;;) {
		fd_array *arr = t->current;
		unsigned fd = start > t->next_fd ? start : t->next_fd;
		if (fd < arr->max_fds)
			fd = find_next_zero_bit(arr->open_fds, arr->max_fds, fd);
		if (fd >= end)
			return -EMFILE;
		const int grown = fd_table_make_room(t, fd);
		if (grown < 0)
			return grown;
		if (grown > 0)
			continue;
		if (start <= t->next_fd)
			t->next_fd = fd + 1;
		bit_set(arr->open_fds, fd);
		bit_assign(arr->close_on_exec, fd, flags & O_CLOEXEC);
		if (arr->fd[fd]) {
			printk(KERN_WARNING "alloc_fd: slot %d not NULL!\n", int(fd));
			arr->fd[fd] = nullptr;
		}
		return int(fd);
	}
}

int
get_unused_fd_flags(u32 flags)
{
	fd_table *t = current_table();
	if (!t)
		return -EMFILE;
	return fd_alloc(t, 0, nofile_limit(), flags);
}

void
put_unused_fd(unsigned fd)
{
	fd_table *t = current_table();
	bit_clear(t->current->open_fds, fd);
	if (fd < t->next_fd)
		t->next_fd = fd;
}

void
fd_install(unsigned fd, file *f)
{
	current_table()->current->fd[fd] = f;
}

file *
fget(unsigned fd)
{
	return fd_find_referenced(fd, mode_path);
}

file *
fget_raw(unsigned fd)
{
	return fd_find_referenced(fd, 0);
}

fd_ref
__fdget(unsigned fd)
{
	return fd_ref_lookup(fd, mode_path);
}

fd_ref
fd_lookup_raw(unsigned fd)
{
	return fd_ref_lookup(fd, 0);
}

// Unchecked, as is fd_ref_release: the position lock is taken for shared files only, and
// the reference records whether it was.
fd_ref
fd_lookup_pos(unsigned fd) NO_THREAD_SAFETY_ANALYSIS
{
	fd_ref ref = fd_ref_lookup(fd, mode_path);
	file *f = ref.get();
	if (f && (f->mode & mode_atomic_pos) && atomic_read(&f->count) >= 2) {
		mutex_lock(&f->pos_lock);
		ref.word |= fd_ref::unlock_pos;
	}
	return ref;
}

void
fd_ref_release(fd_ref ref) NO_THREAD_SAFETY_ANALYSIS
{
	file *f = ref.get();
	if (ref.word & fd_ref::unlock_pos)
		mutex_unlock(&f->pos_lock);
	if (ref.word & fd_ref::drop_reference)
		fput(f);
}

int
fd_close(fd_table *t, unsigned fd)
{
	if (!fd_slot(t, fd))
		return -EBADF;
	return filp_close(fd_slot_take(t, fd), t);
}

int
fd_replace(fd_table *t, file *f, unsigned fd, u32 flags)
{
	fd_array *arr = t->current;
	file *previous = arr->fd[fd];
	if (!previous && (arr->open_fds[fd / 32] & (1u << (fd % 32))))
		return -EBUSY;
	arr->fd[fd] = get_file(f);
	bit_set(arr->open_fds, fd);
	bit_assign(arr->close_on_exec, fd, flags & O_CLOEXEC);
	if (previous)
		(void)filp_close(previous, t);
	return int(fd);
}

int
fd_replace_or_close(unsigned fd, file *f, u32 flags)
{
	fd_table *t = current_table();
	if (!f)
		return fd_close(t, fd);
	if (fd >= nofile_limit())
		return -EBADF;
	const int grown = fd_table_make_room(t, fd);
	if (grown < 0)
		return grown;
	return fd_replace(t, f, fd, flags);
}

int
fd_dup_from(unsigned from, file *f, u32 flags)
{
	const unsigned limit = nofile_limit();
	if (from >= limit)
		return -EINVAL;
	const int fd = fd_alloc(current_table(), from, limit, flags);
	if (fd >= 0)
		fd_install(unsigned(fd), get_file(f));
	return fd;
}

void
fd_set_cloexec(unsigned fd, bool on)
{
	bit_assign(current_table()->current->close_on_exec, fd, on);
}

int
fd_get_cloexec(unsigned fd)
{
	return test_bit(fd, current_table()->current->close_on_exec);
}

void
fd_close_on_exec_all(fd_table *t)
{
	for (unsigned word = 0;; word++) {
		fd_array *arr = t->current;
		if (word * 32 >= arr->max_fds)
			return;
		u32 set = arr->close_on_exec[word];
		if (!set)
			continue;
		arr->close_on_exec[word] = 0;
		for (unsigned bit = 0; set; bit++, set >>= 1) {
			if (!(set & 1))
				continue;
			const unsigned fd = word * 32 + bit;
			if (!fd_slot(t, fd))
				continue;
			(void)filp_close(fd_slot_take(t, fd), t);
			(void)_cond_resched();
		}
	}
}

int
iterate_fd(fd_table *t, unsigned first, int (*fn)(const void *arg, file *f, unsigned fd),
	   const void *arg)
{
	if (!t)
		return 0;
	for (unsigned fd = first; fd < t->current->max_fds; fd++) {
		if (file *f = t->current->fd[fd])
			if (const int result = fn(arg, f, fd))
				return result;
	}
	return 0;
}

fd_table *
fd_table_get(task_struct *task)
{
	fd_table *t = task->files;
	if (t)
		atomic_inc(&t->count);
	return t;
}

void
fd_table_put(fd_table *t)
{
	if (!atomic_dec_and_test(&t->count))
		return;
	fd_array *arr = t->current;
	for (unsigned word = 0; word * 32 < arr->max_fds; word++) {
		for (u32 set = arr->open_fds[word], bit = 0; set; bit++, set >>= 1) {
			if (!(set & 1))
				continue;
			file *f = arr->fd[word * 32 + bit];
			arr->fd[word * 32 + bit] = nullptr;
			if (f) {
				(void)filp_close(f, t);
				(void)_cond_resched();
			}
		}
	}
	if (arr != &t->embedded)
		fd_array_free(arr);
	if (t != &init_files)
		kmem_cache_free(files_cache, t);
}

void
task_fd_table_release(task_struct *task)
{
	fd_table *t = task->files;
	if (!t)
		return;
	task->files = nullptr;
	fd_table_put(t);
}

void
fd_table_swap(fd_table *t)
{
	task_struct *task = get_current();
	fd_table *old = task->files;
	task->files = t;
	if (old)
		fd_table_put(old);
}

fd_table *
fd_table_copy(fd_table *old, int *error)
{
	auto *t = static_cast<fd_table *>(kmem_cache_alloc(files_cache, GFP_KERNEL));
	if (!t) {
		*error = -ENOMEM;
		return nullptr;
	}
	fd_table_init_empty(t);
	fd_array *arr = &t->embedded;
	unsigned n = open_span(old->current);
	while (n > arr->max_fds) {
		if (arr != &t->embedded)
			fd_array_free(arr);
		arr = fd_array_alloc(n - 1);
		if (!arr || arr->max_fds < n) {
			if (arr)
				fd_array_free(arr);
			*error = arr ? -EMFILE : -ENOMEM;
			kmem_cache_free(files_cache, t);
			return nullptr;
		}
		// The parent may have grown its table while this one slept.
		n = open_span(old->current);
	}
	const fd_array *from = old->current;
	fd_array_copy(arr, from, n);
	for (unsigned fd = 0; fd < n; fd++) {
		if (file *f = arr->fd[fd])
			(void)get_file(f);
		else
			// Reserved by an open in progress in the parent: not inherited.
			bit_clear(arr->open_fds, fd);
	}
	t->current = arr;
	return t;
}

int
task_fd_table_fork(u32 clone_flags, task_struct *child)
{
	fd_table *old = get_current()->files;
	child->files = old;
	if (!old)
		return 0;
	if (clone_flags & CLONE_FILES) {
		atomic_inc(&old->count);
		return 0;
	}
	int error = 0;
	child->files = fd_table_copy(old, &error);
	return child->files ? 0 : error;
}

int
unshare_fd_table()
{
	fd_table *old = current_table();
	if (!old || atomic_read(&old->count) == 1)
		return 0;
	int error = 0;
	fd_table *copy = fd_table_copy(old, &error);
	if (!copy)
		return error;
	fd_table_swap(copy);
	return 0;
}

__init void
fd_table_cache_init()
{
	files_cache = kmem_cache_create("files_cache", sizeof(fd_table), 0,
					CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
}

long
sys_close(unsigned fd)
{
	const long result = fd_close(current_table(), fd);
	// The descriptor is gone already: the call must not be restarted.
	return restart_code(result) ? -EINTR : result;
}

long
sys_dup3(unsigned oldfd, unsigned newfd, u32 flags)
{
	if (flags & ~O_CLOEXEC)
		return -EINVAL;
	if (oldfd == newfd)
		return -EINVAL;
	if (newfd >= nofile_limit())
		return -EBADF;
	fd_table *t = current_table();
	const int grown = fd_table_make_room(t, newfd);
	file *f = fd_slot(t, oldfd);
	if (!f)
		return -EBADF;
	if (grown < 0)
		return grown == -EMFILE ? -EBADF : grown;
	return fd_replace(t, f, newfd, flags);
}

long
sys_dup2(unsigned oldfd, unsigned newfd)
{
	if (oldfd == newfd)
		return fd_slot(current_table(), oldfd) ? long(newfd) : -EBADF;
	return sys_dup3(oldfd, newfd, 0);
}

long
sys_dup(unsigned fd)
{
	file *f = fget_raw(fd);
	if (!f)
		return -EBADF;
	const int newfd = get_unused_fd_flags(0);
	if (newfd < 0) {
		fput(f);
		return newfd;
	}
	fd_install(unsigned(newfd), f);
	return newfd;
}

} // namespace kernel
