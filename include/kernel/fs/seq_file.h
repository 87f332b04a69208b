// Sequential text files: a subsystem supplies an iterator over its records and prints each
// one with the seq_printf family; seq_read and seq_lseek turn that into a file's read and
// llseek, with whole records in the buffer, partial reads continued where they stopped and
// a buffer that doubles whenever a single record does not fit.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/locking/mutex.h>
#include <kernel/types.h>
#include <lib/list.h>

#include <stdarg.h>

namespace kernel {

struct seq_file;
struct inode;

// The iterator. start and next hand out a record, null at the end, or an error pointer;
// show prints a record and returns 0, SEQ_SKIP to drop what it printed, or an error.
struct seq_operations {
	void *(*start)(seq_file *m, s64 *pos);
	void (*stop)(seq_file *m, void *v);
	void *(*next)(seq_file *m, void *v, s64 *pos);
	int (*show)(seq_file *m, void *v);
};

constexpr int SEQ_SKIP = 1;

// The header position, handed out for position 0 by iterators that print a header line.
#define SEQ_START_TOKEN (reinterpret_cast<void *>(1))

// One per open file, in its private data. count == size is the overflow state: the record
// being shown did not fit and is shown again into a bigger buffer.
struct seq_file {
	char *buf;
	size_t size;
	size_t from;		// first byte not yet handed to the reader
	size_t count;		// bytes not yet handed to the reader
	size_t pad_until;	// column for seq_pad
	s64 index;		// iterator position of the record at the start of the buffer
	s64 read_pos;		// file position matching the buffer state
	u64 version;
	mutex lock;		// serialises read and seek
	const seq_operations *op;
	int poll_event;
	void *private_data;	// the iterator's data
};

// Opening and closing.
[[nodiscard]] int seq_open(file *f, const seq_operations *op);
int seq_release(inode *node, file *f);
[[nodiscard]] void *__seq_open_private(file *f, const seq_operations *op, size_t psize);
[[nodiscard]] int seq_open_private(file *f, const seq_operations *op, size_t psize);
int seq_release_private(inode *node, file *f);
[[nodiscard]] int single_open(file *f, int (*show)(seq_file *m, void *v), void *data);
[[nodiscard]] int single_open_size(file *f, int (*show)(seq_file *m, void *v), void *data,
				   size_t size);
int single_release(inode *node, file *f);

// The read and llseek slots of a sequential file.
[[nodiscard]] ssize_t seq_read(file *f, user_ptr<char> buf, size_t size, s64 *ppos);
[[nodiscard]] s64 seq_lseek(file *f, s64 offset, int whence);

// Output: each returns 0, or -1 after setting the overflow state.
inline bool
seq_has_overflowed(const seq_file *m)
{
	return m->count == m->size;
}
int seq_vprintf(seq_file *m, const char *fmt, va_list args) __attribute__((format(printf, 2, 0)));
int seq_printf(seq_file *m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int seq_puts(seq_file *m, const char *s);
int seq_write(seq_file *m, const void *data, size_t len);
int seq_putc(seq_file *m, char c);	// -1 without the overflow state when full
void seq_pad(seq_file *m, char c);
int seq_put_decimal_ull(seq_file *m, char delimiter, u64 num);
int seq_put_decimal_ll(seq_file *m, char delimiter, s64 num);
int seq_escape(seq_file *m, const char *s, const char *esc);
int seq_bitmap(seq_file *m, const u32 *bits, unsigned nr_bits);
int seq_bitmap_list(seq_file *m, const u32 *bits, unsigned nr_bits);

// Moves the string at p (later in the same buffer) down to s, writing each character of
// esc as a backslash and three octal digits; the end of the result, or null when an escape
// would overwrite source not yet read.
[[nodiscard]] char *mangle_path(char *s, const char *p, const char *esc);

// Paths, escaped as mangle_path does (fs/seq_file_path.cpp). seq_path prints d_path's text
// and seq_print_dentry the path inside the file system: the length printed, or -1 in the
// overflow state. seq_path_below_root prints the path relative to root: 0, SEQ_SKIP when
// the path is not below root, or an error; a text too long is the overflow state and 0.
int seq_path(seq_file *m, const path *p, const char *esc);
int seq_path_below_root(seq_file *m, const path *p, const path *root, const char *esc);
int seq_print_dentry(seq_file *m, dentry *d, const char *esc);

// Iterator helpers over the kernel's lists.
list_link *seq_list_start(list_link *head, s64 pos);
list_link *seq_list_start_head(list_link *head, s64 pos);
list_link *seq_list_next(void *v, list_link *head, s64 *ppos);
hlist_node *seq_hlist_start(hlist_head *head, s64 pos);
hlist_node *seq_hlist_start_head(hlist_head *head, s64 pos);
hlist_node *seq_hlist_next(void *v, hlist_head *head, s64 *ppos);
hlist_node *seq_hlist_start_rcu(hlist_head *head, s64 pos);
hlist_node *seq_hlist_start_head_rcu(hlist_head *head, s64 pos);
hlist_node *seq_hlist_next_rcu(void *v, hlist_head *head, s64 *ppos);
hlist_node *seq_hlist_start_percpu(hlist_head *head, int *cpu, s64 pos);
hlist_node *seq_hlist_next_percpu(void *v, hlist_head *head, int *cpu, s64 *pos);

} // namespace kernel
