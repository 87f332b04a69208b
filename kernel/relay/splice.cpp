// Splicing a relay buffer into a pipe: the buffer's own pages go into the pipe, one
// sub-buffer's worth per pass, and a pipe buffer's release counts its bytes (padding
// included) as consumed. Each pipe buffer holds a page reference, and the buffer's pages
// forget it when it goes, so a pipe may outlive the channel.
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/reclaim/swap.h>
#include <lib/div64.h>
#include <uapi/fs/splice.h>

#include "relay_internal.h"

namespace kernel {

namespace {

constexpr unsigned pages_per_pass = 16;

void
relay_pipe_buffer_release(pipe *, pipe_buf *pb)
{
	auto *buf = reinterpret_cast<relay_buffer *>(pb->pg->private_);
	if (buf) {
		const size_t size = buf->chan->subbuf_size;
		buf->bytes_consumed += pb->private_;
		if (buf->bytes_consumed >= size) {
			relay_subbufs_consumed(buf->chan, buf->cpu, 1);
			buf->bytes_consumed %= size;
		}
	}
	put_page(pb->pg);
}

int
relay_pipe_buffer_steal(pipe *, pipe_buf *)
{
	return 1;
}

const pipe_buf_operations relay_pipe_buf_ops = {
	.can_merge = 0,
	.confirm = generic_pipe_buf_confirm,
	.release = relay_pipe_buffer_release,
	.steal = relay_pipe_buffer_steal,
	.get = generic_pipe_buf_get,
};

void
relay_page_not_moved(splice_pipe_desc *spd, unsigned i)
{
	put_page(spd->pages[i]);
}

// One sub-buffer's worth from pos: the bytes the position moves by (padding included when
// the splice reached the written end), the non-padding bytes in *nonpad.
ssize_t
splice_one_subbuffer(relay_buffer *buf, s64 pos, pipe *p, size_t len, unsigned flags,
		     size_t *nonpad)
{
	*nonpad = 0;
	if (buf->subbufs_produced == buf->subbufs_consumed)
		return 0;
	relay_channel *chan = buf->chan;
	const size_t size = chan->subbuf_size;
	const u32 buffer_pages = buf->page_count;
	u32 read_start32;
	(void)div_u64_rem(u64(pos), u32(chan->alloc_size), &read_start32);
	size_t read_start = read_start32;
	size_t read_subbuf = read_start / size;
	size_t padding = buf->padding[read_subbuf];
	size_t nonpad_end = read_subbuf * size + (size - padding);
	if (read_start >= nonpad_end)
		return ssize_t((read_subbuf + 1) * size - read_start);
	if (len > size - read_start % size)
		len = size - read_start % size;

	page *pages[pages_per_pass];
	splice_partial_page partial[pages_per_pass];
	splice_pipe_desc spd = {pages, partial, 0, flags, &relay_pipe_buf_ops, relay_page_not_moved};
	const unsigned max = buffer_pages < pages_per_pass ? buffer_pages : pages_per_pass;
	u32 pidx = u32(read_start >> PAGE_SHIFT) % buffer_pages;
	size_t poff = read_start & (PAGE_SIZE - 1), total = 0;
	while (spd.nr_pages < max && len) {
		size_t cur = read_start + total;
		size_t this_len = len < PAGE_SIZE - poff ? len : PAGE_SIZE - poff;
		size_t accounts = this_len;
		bool at_end = cur + this_len >= nonpad_end;
		if (at_end) {
			this_len = nonpad_end - cur;
			accounts = this_len + padding;
		}
		get_page(buf->page_array[pidx]);
		pages[spd.nr_pages] = buf->page_array[pidx];
		partial[spd.nr_pages] = {unsigned(poff), unsigned(this_len), accounts};
		spd.nr_pages++;
		len -= this_len;
		total += this_len;
		poff = 0;
		pidx = (pidx + 1) % buffer_pages;
		if (at_end)
			break;
	}
	ssize_t ret = splice_pages_into_pipe(p, &spd);
	if (ret < 0 || size_t(ret) < total)
		return ret;
	*nonpad = size_t(ret);
	if (read_start + size_t(ret) == nonpad_end)
		ret += ssize_t(padding);
	return ret;
}

} // namespace

// The file is not seekable, so the splice's own position starts at 0 every time: the
// file's read position says where the reader is, for splice as for read.
ssize_t
relay_buffer_file_splice_read(file *f, s64 *, pipe *p, size_t len, unsigned flags)
{
	auto *buf = static_cast<relay_buffer *>(f->private_data);
	s64 *pos = &f->pos;
	ssize_t ret = 0;
	size_t spliced = 0;
	while (len && !spliced) {
		size_t nonpad = 0;
		ret = splice_one_subbuffer(buf, *pos, p, len, flags, &nonpad);
		if (ret < 0)
			break;
		if (!ret) {
			if (flags & SPLICE_F_NONBLOCK)
				ret = -EAGAIN;
			break;
		}
		// Kept inside the buffer, where read expects it.
		*pos += ret;
		if (*pos >= s64(buf->chan->alloc_size))
			*pos -= s64(buf->chan->alloc_size);
		len = size_t(ret) > len ? 0 : len - size_t(ret);
		spliced += nonpad;
	}
	return spliced ? ssize_t(spliced) : ret;
}

} // namespace kernel
