// Paths in sequential files: the path is built straight into the free end of the output
// buffer and then moved down to where the output continues, escaped on the way
// (mangle_path). A path that does not fit, or whose escapes would overrun it, puts the file
// into the overflow state so that seq_read shows the record again into a bigger buffer.
#include <kernel/errno.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/fs/seq_file.h>
#include <lib/err.h>

namespace kernel {

namespace {

// The free part of the buffer: its start in *free, its size (0 when full).
int
seq_free_space(seq_file *m, char **free)
{
	*free = m->buf + m->count;
	return m->count < m->size ? int(m->size - m->count) : 0;
}

// Keeps n bytes written at the free part, or marks overflow for a negative n.
void
seq_commit(seq_file *m, int n)
{
	if (n < 0)
		m->count = m->size;
	else
		m->count += size_t(n);
}

// The text at p (inside the free part at free) escaped down to free: its length, or
// -ENAMETOOLONG when the escapes do not fit.
int
seq_mangle_down(char *free, char *p, const char *esc)
{
	char *end = mangle_path(free, p, esc);
	return end ? int(end - free) : -ENAMETOOLONG;
}

} // namespace

int
seq_path(seq_file *m, const path *p, const char *esc)
{
	char *free;
	const int size = seq_free_space(m, &free);
	int res = -1;
	if (size) {
		char *text = d_path(p, free, size);
		if (!IS_ERR(text))
			res = seq_mangle_down(free, text, esc);
	}
	if (res < 0)
		res = -1;
	seq_commit(m, res);
	return res;
}

int
seq_path_below_root(seq_file *m, const path *p, const path *root, const char *esc)
{
	char *free;
	const int size = seq_free_space(m, &free);
	int res = -ENAMETOOLONG;
	if (size) {
		char *text = path_name_from_root(p, root, free, size);
		if (!text)
			return SEQ_SKIP;
		res = IS_ERR(text) ? int(PTR_ERR(text)) : seq_mangle_down(free, text, esc);
	}
	seq_commit(m, res);
	// A name too long is the overflow seq_read grows the buffer for, not an error.
	return res < 0 && res != -ENAMETOOLONG ? res : 0;
}

int
seq_print_dentry(seq_file *m, dentry *d, const char *esc)
{
	char *free;
	const int size = seq_free_space(m, &free);
	int res = -1;
	if (size) {
		char *text = dentry_path_deleted(d, free, size);
		if (!IS_ERR(text))
			res = seq_mangle_down(free, text, esc);
	}
	if (res < 0)
		res = -1;
	seq_commit(m, res);
	return res;
}

} // namespace kernel
