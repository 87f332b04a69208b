// Where a reader of a relay buffer stands: positions are byte offsets into the whole
// buffer; the counts of produced and consumed sub-buffers and the bytes consumed of the
// current one say what is left, and padding at a sub-buffer's end is never read.
#include "relay_internal.h"

namespace kernel {

void
relay_read_consume(relay_buffer *buf, size_t read_pos, size_t bytes)
{
	relay_channel *chan = buf->chan;
	const size_t size = chan->subbuf_size, n = chan->n_subbufs;
	if (buf->subbufs_produced == buf->subbufs_consumed && buf->offset == buf->bytes_consumed)
		return;
	if (buf->bytes_consumed + bytes > size) {
		relay_subbufs_consumed(chan, buf->cpu, 1);
		buf->bytes_consumed = 0;
	}
	buf->bytes_consumed += bytes;
	size_t read_subbuf = read_pos ? read_pos / size : buf->subbufs_consumed % n;
	if (buf->bytes_consumed + buf->padding[read_subbuf] == size) {
		if (read_subbuf == buf->subbufs_produced % n && buf->offset == size)
			return;
		relay_subbufs_consumed(chan, buf->cpu, 1);
		buf->bytes_consumed = 0;
	}
}

bool
relay_read_avail(relay_buffer *buf, size_t read_pos)
{
	relay_channel *chan = buf->chan;
	const size_t size = chan->subbuf_size, n = chan->n_subbufs;
	size_t produced = buf->subbufs_produced, consumed = buf->subbufs_consumed;
	relay_read_consume(buf, read_pos, 0);
	consumed = buf->subbufs_consumed;
	if (buf->offset > size)
		return produced != consumed;
	if (produced - consumed >= n) {
		consumed = produced - n + 1;
		buf->subbufs_consumed = consumed;
		buf->bytes_consumed = 0;
	}
	size_t write_pos = (produced % n) * size + buf->offset;
	size_t read = (consumed % n) * size + buf->bytes_consumed;
	if (write_pos < read)
		write_pos += size * n;
	if (write_pos != read)
		return true;
	return buf->offset == size && produced > consumed;
}

size_t
relay_read_start_pos(const relay_buffer *buf, size_t read_pos)
{
	const relay_channel *chan = buf->chan;
	const size_t size = chan->subbuf_size, n = chan->n_subbufs;
	if (!read_pos)
		read_pos = (buf->subbufs_consumed % n) * size + buf->bytes_consumed;
	size_t read_subbuf = read_pos / size;
	size_t padding = buf->padding[read_subbuf];
	size_t padding_start = (read_subbuf + 1) * size - padding;
	size_t padding_end = (read_subbuf + 1) * size;
	if (read_pos >= padding_start && read_pos < padding_end) {
		read_subbuf = (read_subbuf + 1) % n;
		read_pos = read_subbuf * size;
	}
	return read_pos;
}

size_t
relay_read_subbuf_avail(const relay_buffer *buf, size_t read_pos)
{
	const relay_channel *chan = buf->chan;
	const size_t size = chan->subbuf_size;
	size_t write_subbuf = size_t(static_cast<const char *>(buf->data) -
				     static_cast<const char *>(buf->start)) / size;
	size_t read_subbuf = read_pos / size;
	size_t read_offset = read_pos % size;
	size_t padding = buf->padding[read_subbuf];
	if (read_subbuf == write_subbuf) {
		size_t written = buf->offset < size ? buf->offset : size;
		return written > read_offset + padding ? written - read_offset - padding : 0;
	}
	return size - padding - read_offset;
}

size_t
relay_read_end_pos(const relay_buffer *buf, size_t read_pos, size_t count)
{
	const relay_channel *chan = buf->chan;
	const size_t size = chan->subbuf_size, n = chan->n_subbufs;
	size_t read_subbuf = read_pos / size;
	size_t padding = buf->padding[read_subbuf];
	size_t end_pos;
	if (read_pos % size + count + padding == size)
		end_pos = (read_subbuf + 1) * size;
	else
		end_pos = read_pos + count;
	if (end_pos >= size * n)
		end_pos = 0;
	return end_pos;
}

} // namespace kernel
