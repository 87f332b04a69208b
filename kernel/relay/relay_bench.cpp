// The relay write path as a channel's owner runs it: 64-byte records reserved in the
// current sub-buffer and filled, with a sub-buffer switch whenever one is full (the reader
// keeps up, so no switch is refused); the switch alone; and the buffer file's read of
// three full sub-buffers in page-sized reads, per byte read.
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/kbench.h>
#include <kernel/locking/mutex.h>
#include <kernel/relay/relay.h>
#include <ktest/syscall_test_helpers.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 records = 4096;
constexpr u32 switches = 1024;
u8 record[64];

void
fill_record(relay_buffer *buf)
{
	memcpy(static_cast<u8 *>(buf->data) + buf->offset, record, sizeof(record));
	buf->offset += sizeof(record);
}

void
write_record(relay_buffer *buf)
{
	if (buf->offset + sizeof(record) > buf->chan->subbuf_size &&
	    !relay_switch_subbuf(buf, sizeof(record)))
		return;
	fill_record(buf);
	if (buf->subbufs_produced != buf->subbufs_consumed)
		relay_subbufs_consumed(buf->chan, 0, 1);
}

KBENCH(relay_write_64_byte_record, "record")
{
	relay_channel *chan = relay_open(nullptr, nullptr, 4096, 4, nullptr, nullptr);
	if (!chan)
		return 0;
	kbench_setup_done();
	for (u32 i = 0; i < records; i++)
		write_record(chan->buf[0]);
	kbench_teardown_begins();
	relay_close(chan);
	return records;
}

KBENCH(relay_switch_subbuf, "switch")
{
	relay_channel *chan = relay_open(nullptr, nullptr, 4096, 4, nullptr, nullptr);
	if (!chan)
		return 0;
	relay_buffer *buf = chan->buf[0];
	kbench_setup_done();
	for (u32 i = 0; i < switches; i++) {
		buf->offset = 4000;
		(void)relay_switch_subbuf(buf, 64);
		buf->subbufs_consumed = buf->subbufs_produced;
	}
	kbench_teardown_begins();
	relay_close(chan);
	return switches;
}

char page_out[4096];

KBENCH(relay_buffer_file_read, "byte")
{
	relay_channel *chan = relay_open(nullptr, nullptr, 4096, 4, nullptr, nullptr);
	if (!chan)
		return 0;
	relay_buffer *buf = chan->buf[0];
	// Three full sub-buffers for the reader, none consumed.
	for (u32 sub = 0; sub < 3; sub++) {
		while (buf->offset + sizeof(record) <= chan->subbuf_size)
			fill_record(buf);
		(void)relay_switch_subbuf(buf, 0);
	}
	inode node{};
	mutex_init(&node.i_mutex);
	file f{};
	f.inode = &node;
	f.private_data = buf;
	f.mode = mode_read;
	u32 bytes = 0;
	kbench_setup_done();
	for (;;) {
		const ssize_t n = relay_buffer_file_operations.read(&f, kernel_as_user(page_out),
								   sizeof(page_out), &f.pos);
		if (n <= 0)
			break;
		bytes += u32(n);
	}
	kbench_teardown_begins();
	relay_close(chan);
	return bytes;
}

} // namespace

} // namespace kernel
