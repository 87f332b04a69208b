// Sequential files: opening and releasing them, and the read and seek that replay the
// iterator into a buffer of whole records.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/seq_file.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr int SEEK_SET_ = 0;
constexpr int SEEK_CUR_ = 1;

// Records larger than a page are rare; when kmalloc cannot find the contiguous pages the
// buffer comes from vmalloc instead, and kvfree frees either.
char *
seq_buf_alloc(size_t size)
{
	void *buf = kmalloc(size, GFP_KERNEL | __GFP_NOWARN);
	if (!buf && size > PAGE_SIZE)
		buf = vmalloc(size);
	return static_cast<char *>(buf);
}

// Drops the buffer and allocates one twice as large; false when that cannot be had (the
// buffer is then absent and the next read starts over at one page).
bool
seq_buf_grow(seq_file *m)
{
	kvfree(m->buf);
	m->buf = nullptr;
	m->count = 0;
	if (m->size > ~size_t(0) / 2)
		return false;
	m->size *= 2;
	m->buf = seq_buf_alloc(m->size);
	return m->buf != nullptr;
}

// Rebuilds the buffer state for file position offset by showing records from the first
// one; -EAGAIN when a record overflowed and the (grown) buffer must be tried again.
int
seq_file_traverse(seq_file *m, s64 offset)
{
	s64 pos = 0;
	s64 index = 0;
	int error = 0;
	m->version = 0;
	m->count = m->from = 0;
	if (!offset) {
		m->index = 0;
		return 0;
	}
	if (!m->buf) {
		m->size = PAGE_SIZE;
		m->buf = seq_buf_alloc(m->size);
		if (!m->buf)
			return -ENOMEM;
	}
	void *p = m->op->start(m, &index);
	while (p) {
		if (IS_ERR(p)) {
			error = int(PTR_ERR(p));
			break;
		}
		error = m->op->show(m, p);
		if (error < 0)
			break;
		if (error) {
			error = 0;
			m->count = 0;
		}
		if (seq_has_overflowed(m)) {
			m->op->stop(m, p);
			return seq_buf_grow(m) ? -EAGAIN : -ENOMEM;
		}
		if (pos + s64(m->count) > offset) {
			m->from = size_t(offset - pos);
			m->count -= m->from;
			break;
		}
		pos += s64(m->count);
		m->count = 0;
		if (pos == offset) {
			index++;
			break;
		}
		p = m->op->next(m, p, &index);
	}
	m->op->stop(m, p);
	m->index = index;
	return error;
}

int
seq_file_traverse_retrying(seq_file *m, s64 offset)
{
	int err;
	while ((err = seq_file_traverse(m, offset)) == -EAGAIN)
		;
	return err;
}

void
seq_file_reset(seq_file *m)
{
	m->read_pos = 0;
	m->version = 0;
	m->index = 0;
	m->count = 0;
}

// Hands out what the buffer holds from an earlier read; the number of bytes copied or
// -EFAULT.
ssize_t
seq_copy_leftover(seq_file *m, user_ptr<char> buf, size_t size)
{
	const size_t n = m->count < size ? m->count : size;
	if (copy_to_user(buf, m->buf + m->from, n))
		return -EFAULT;
	m->count -= n;
	m->from += n;
	if (!m->count) {
		m->from = 0;
		m->index++;
	}
	return ssize_t(n);
}

// Shows records from the index until one prints something that fits; the record is left
// in the buffer and *out_p holds it, with the iterator still started. 0 then, or the end
// (1) or an error with the iterator stopped and the buffer empty.
int
seq_show_first(seq_file *m, s64 *pos, void **out_p)
{
	*pos = m->index;
	void *p = m->op->start(m, pos);
	for (;;) {
		int err = 0;
		if (!p || IS_ERR(p)) {
			err = p ? int(PTR_ERR(p)) : 1;
		} else {
			err = m->op->show(m, p);
			if (err >= 0) {
				if (err > 0)
					m->count = 0;
				if (!m->count) {
					p = m->op->next(m, p, pos);
					m->index = *pos;
					continue;
				}
				if (m->count < m->size) {
					*out_p = p;
					return 0;
				}
				// The record did not fit: show it again into a bigger buffer.
				m->op->stop(m, p);
				if (!seq_buf_grow(m))
					return -ENOMEM;
				m->version = 0;
				*pos = m->index;
				p = m->op->start(m, pos);
				continue;
			}
		}
		m->op->stop(m, p);
		m->count = 0;
		return err;
	}
}

// Appends further whole records while the reader wants more than the buffer holds.
void
seq_fill(seq_file *m, void *p, s64 *pos, size_t size)
{
	while (m->count < size) {
		const size_t offs = m->count;
		s64 next = *pos;
		p = m->op->next(m, p, &next);
		if (!p || IS_ERR(p))
			break;
		const int err = m->op->show(m, p);
		if (seq_has_overflowed(m) || err) {
			m->count = offs;
			if (err <= 0)
				break;
		}
		*pos = next;
	}
	m->op->stop(m, p);
}

} // namespace

int
seq_open(file *f, const seq_operations *op)
{
	auto *m = static_cast<seq_file *>(f->private_data);
	if (!m) {
		m = static_cast<seq_file *>(kmalloc(sizeof *m, GFP_KERNEL));
		if (!m)
			return -ENOMEM;
		f->private_data = m;
	}
	memset(m, 0, sizeof *m);
	mutex_init(&m->lock);
	m->op = op;
	f->version = 0;
	// Records are only ever produced in order: positioned writes make no sense here.
	f->mode &= ~mode_pwrite;
	return 0;
}

int
seq_release(inode *, file *f)
{
	auto *m = static_cast<seq_file *>(f->private_data);
	kvfree(m->buf);
	kfree(m);
	return 0;
}

void *
__seq_open_private(file *f, const seq_operations *op, size_t psize)
{
	void *priv = kzalloc(psize, GFP_KERNEL);
	if (!priv)
		return nullptr;
	if (seq_open(f, op) < 0) {
		kfree(priv);
		return nullptr;
	}
	static_cast<seq_file *>(f->private_data)->private_data = priv;
	return priv;
}

int
seq_open_private(file *f, const seq_operations *op, size_t psize)
{
	return __seq_open_private(f, op, psize) ? 0 : -ENOMEM;
}

int
seq_release_private(inode *node, file *f)
{
	auto *m = static_cast<seq_file *>(f->private_data);
	kfree(m->private_data);
	m->private_data = nullptr;
	return seq_release(node, f);
}

ssize_t
seq_read(file *f, user_ptr<char> buf, size_t size, s64 *ppos)
{
	auto *m = static_cast<seq_file *>(f->private_data);
	ssize_t copied = 0;
	int err = 0;
	mutex_lock(&m->lock);
	m->version = f->version;

	if (*ppos != m->read_pos) {
		err = seq_file_traverse_retrying(m, *ppos);
		if (err) {
			seq_file_reset(m);
			goto done;
		}
		m->read_pos = *ppos;
	}
	if (!m->buf) {
		m->size = PAGE_SIZE;
		m->buf = seq_buf_alloc(m->size);
		if (!m->buf) {
			err = -ENOMEM;
			goto done;
		}
	}
	if (m->count) {
		const ssize_t n = seq_copy_leftover(m, buf, size);
		if (n < 0) {
			err = int(n);
			goto done;
		}
		copied = n;
		size -= size_t(n);
		buf = user_ptr<char>(buf.unsafe_address() + size_t(n));
		if (!size)
			goto done;
	}
	{
		s64 pos;
		void *p = nullptr;
		err = seq_show_first(m, &pos, &p);
		if (err) {
			if (err > 0)
				err = 0;
			goto done;
		}
		seq_fill(m, p, &pos, size);
		const size_t n = m->count < size ? m->count : size;
		if (copy_to_user(buf, m->buf, n)) {
			err = -EFAULT;
			goto done;
		}
		copied += ssize_t(n);
		m->count -= n;
		if (m->count)
			m->from = n;
		else
			pos++;
		m->index = pos;
	}
done:
	if (!copied) {
		copied = err;
	} else {
		*ppos += copied;
		m->read_pos += copied;
	}
	f->version = m->version;
	mutex_unlock(&m->lock);
	return copied;
}

s64
seq_lseek(file *f, s64 offset, int whence)
{
	auto *m = static_cast<seq_file *>(f->private_data);
	s64 result = -EINVAL;
	mutex_lock(&m->lock);
	m->version = f->version;
	bool valid = whence == SEEK_SET_;
	if (whence == SEEK_CUR_)
		valid = !__builtin_add_overflow(offset, f->pos, &offset);
	if (valid && offset >= 0) {
		result = offset;
		if (offset != m->read_pos) {
			const int err = seq_file_traverse_retrying(m, offset);
			if (err) {
				f->pos = 0;
				seq_file_reset(m);
				result = err;
			} else {
				m->read_pos = offset;
				f->pos = offset;
			}
		} else {
			f->pos = offset;
		}
	}
	f->version = m->version;
	mutex_unlock(&m->lock);
	return result;
}

namespace {

void *
single_start(seq_file *, s64 *pos)
{
	return *pos == 0 ? SEQ_START_TOKEN : nullptr;
}

void *
single_next(seq_file *, void *, s64 *pos)
{
	++*pos;
	return nullptr;
}

void
single_stop(seq_file *, void *)
{
}

} // namespace

int
single_open(file *f, int (*show)(seq_file *m, void *v), void *data)
{
	auto *op = static_cast<seq_operations *>(kmalloc(sizeof(seq_operations), GFP_KERNEL));
	if (!op)
		return -ENOMEM;
	*op = {single_start, single_stop, single_next, show};
	const int res = seq_open(f, op);
	if (res) {
		kfree(op);
		return res;
	}
	static_cast<seq_file *>(f->private_data)->private_data = data;
	return 0;
}

int
single_open_size(file *f, int (*show)(seq_file *m, void *v), void *data, size_t size)
{
	// An empty buffer could never hold a record nor tell one apart from an empty one;
	// it gets the usual page at the first read.
	if (!size)
		return single_open(f, show, data);
	char *buf = seq_buf_alloc(size);
	if (!buf)
		return -ENOMEM;
	const int res = single_open(f, show, data);
	if (res) {
		kvfree(buf);
		return res;
	}
	auto *m = static_cast<seq_file *>(f->private_data);
	m->buf = buf;
	m->size = size;
	return 0;
}

int
single_release(inode *node, file *f)
{
	const seq_operations *op = static_cast<seq_file *>(f->private_data)->op;
	const int res = seq_release(node, f);
	kfree(op);
	return res;
}

} // namespace kernel
