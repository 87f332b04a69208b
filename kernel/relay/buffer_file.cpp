// The relay buffer's file: read copies what the ring holds past the padding, poll reports
// data and the channel's close, mmap serves the whole buffer from its page array by faults.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_types.h>
#include <lib/env.h>
#include <uapi/fs/poll.h>

#include "relay_internal.h"

namespace kernel {

ssize_t relay_buffer_file_splice_read(file *f, s64 *pos, pipe *p, size_t len, unsigned flags);

namespace {

// One piece: false when nothing is left or the reader's buffer faulted.
bool
read_piece(file *f, relay_buffer *buf, user_ptr<char> to, size_t *count, size_t *copied)
{
	size_t read_pos = size_t(f->pos);
	if (!relay_read_avail(buf, read_pos))
		return false;
	read_pos = relay_read_start_pos(buf, read_pos);
	size_t avail = relay_read_subbuf_avail(buf, read_pos);
	if (!avail)
		return false;
	size_t n = *count < avail ? *count : avail;
	size_t left = copy_to_user(user_ptr<char>(to.unsafe_address() + *copied),
				   static_cast<char *>(buf->start) + read_pos, n);
	n -= left;
	if (n) {
		relay_read_consume(buf, read_pos, n);
		f->pos = s64(relay_read_end_pos(buf, read_pos, n));
	}
	*copied += n;
	*count -= n;
	return !left;
}

ssize_t
relay_buffer_file_read(file *f, user_ptr<char> to, size_t count, s64 *)
{
	if (!count)
		return 0;
	auto *buf = static_cast<relay_buffer *>(f->private_data);
	inode *node = f->inode;
	size_t copied = 0;
	mutex_lock(&node->i_mutex);
	while (count && read_piece(f, buf, to, &count, &copied)) {
	}
	mutex_unlock(&node->i_mutex);
	return ssize_t(copied);
}

unsigned
relay_buffer_file_poll(file *f, poll_registration *reg)
{
	auto *buf = static_cast<relay_buffer *>(f->private_data);
	if (buf->finalized)
		return POLLERR;
	unsigned mask = 0;
	if (f->mode & mode_read) {
		poll_register_wait(f, &buf->read_wait, reg);
		if (buf->subbufs_produced != buf->subbufs_consumed)
			mask = POLLIN | POLLRDNORM;
	}
	return mask;
}

int
relay_buffer_mmap_fault(vm_area_struct *area, vma_fault_request *request)
{
	auto *buf = static_cast<relay_buffer *>(area->private_data);
	if (!buf || request->page_offset >= buf->page_count)
		return int(FAULT_RES_SIGBUS);
	page *pg = buf->page_array[request->page_offset];
	__atomic_add_fetch(&pg->count, 1, __ATOMIC_SEQ_CST);
	request->page = pg;
	return 0;
}

void
relay_buffer_mmap_close(vm_area_struct *area)
{
	auto *buf = static_cast<relay_buffer *>(area->private_data);
	buf->chan->cb->buffer_unmapped(buf, area->vm_file);
}

const vma_operations relay_buffer_mmap_ops = {
	.close = relay_buffer_mmap_close,
	.fault = relay_buffer_mmap_fault,
};

// The whole buffer from its start, never writable: the file is read-only to its users.
int
relay_buffer_file_mmap(file *f, vm_area_struct *area)
{
	auto *buf = static_cast<relay_buffer *>(f->private_data);
	if (!buf)
		return -EBADF;
	if (area->end - area->start != buf->chan->alloc_size || area->page_offset)
		return -EINVAL;
	if ((area->vm_flags & VMA_WRITE) && !(f->mode & mode_write))
		return -EACCES;
	if (!(f->mode & mode_write))
		area->vm_flags &= ~VMA_MAYWRITE;
	area->vm_flags |= VMA_DONTEXPAND;
	area->vm_ops = &relay_buffer_mmap_ops;
	area->private_data = buf;
	buf->chan->cb->buffer_mapped(buf, f);
	return 0;
}

int
relay_buffer_file_open(inode *node, file *f)
{
	auto *buf = static_cast<relay_buffer *>(node->private_data);
	relay_buffer_get(buf);
	f->private_data = buf;
	return nonseekable_open(node, f);
}

int
relay_buffer_file_release(inode *, file *f)
{
	relay_buffer_put(static_cast<relay_buffer *>(f->private_data));
	return 0;
}

} // namespace

const file_operations relay_buffer_file_operations = {
	.llseek = no_llseek,
	.read = relay_buffer_file_read,
	.poll = relay_buffer_file_poll,
	.mmap = relay_buffer_file_mmap,
	.open = relay_buffer_file_open,
	.release = relay_buffer_file_release,
	.splice_read = relay_buffer_file_splice_read,
};

} // namespace kernel
