// Relay channels: kernel writers stream records to user space through a ring of equal
// sub-buffers in one virtually contiguous buffer, read through a file the channel's owner
// creates (read, mmap of the whole buffer, poll, splice). One processor: one buffer per
// channel.
//
// Locks: relay_channel_list_mutex serialises open, close, reset and flush; readers of one
// buffer file are serialised by its inode's mutex. Writers are the owner's business: they
// reserve room in the current sub-buffer, advance offset and call relay_switch_subbuf, which
// defers every wake-up to the buffer's timer so that it may run in any context.
#pragma once

#include <kernel/kref.h>
#include <kernel/sched/wait.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct dentry;
struct file;
struct file_operations;
struct page;
struct relay_buffer;

constexpr u32 RELAY_CHANNEL_VERSION = 7;
constexpr unsigned RELAY_NAME_MAX = 255;

struct relay_callbacks {
	// Whether writing may go on in the new sub-buffer; may reserve room at its start by
	// advancing the buffer's offset.
	int (*start_subbuffer)(relay_buffer *buf, void *subbuf, void *prev_subbuf,
			       size_t prev_padding);
	void (*buffer_mapped)(relay_buffer *buf, file *f);
	void (*buffer_unmapped)(relay_buffer *buf, file *f);
	// The buffer's file (with relay_buffer_file_operations and buf as the inode's private
	// data), or null; sets *is_global when one buffer serves every processor.
	dentry *(*create_buffer_file)(const char *name, dentry *parent, u16 mode,
				      relay_buffer *buf, int *is_global);
	int (*remove_buffer_file)(dentry *d);
};

struct relay_channel {
	u32 version;
	size_t subbuf_size;
	size_t n_subbufs;
	size_t alloc_size;	// subbuf_size * n_subbufs in whole pages
	const relay_callbacks *cb;
	kref ref;		// the channel's own plus one per buffer
	void *private_data;
	size_t last_toobig;	// the last record larger than a sub-buffer, 0 if none
	relay_buffer *buf[1];
	int is_global;
	list_link list;
	dentry *parent;
	int has_base_filename;
	char base_filename[RELAY_NAME_MAX];
};

struct relay_buffer {
	void *start;			// alloc_size bytes
	void *data;			// the current sub-buffer
	size_t offset;			// write position in it; subbuf_size + 1: refused to start
	size_t subbufs_produced;	// running counts; the index is the count mod n_subbufs
	size_t subbufs_consumed;
	relay_channel *chan;
	wait_queue_head read_wait;
	wheel_timer timer;		// wakes the readers one tick after a switch
	dentry *dentry;
	kref ref;			// the channel's plus one per open file or mapping
	page **page_array;
	u32 page_count;
	u32 finalized;
	size_t *padding;		// per sub-buffer, the bytes left empty at its end
	size_t prev_padding;
	size_t bytes_consumed;		// of the current read sub-buffer
	size_t early_bytes;		// produced while there was no file
	u32 cpu;
};

extern const file_operations relay_buffer_file_operations;

// A channel with n_subbufs sub-buffers of subbuf_size bytes (callbacks null: the defaults
// for every slot), or null: either size 0, a total beyond 32 bits, a base name whose
// file is not made, or no memory.
[[nodiscard]] relay_channel *relay_open(const char *base_filename, dentry *parent,
					size_t subbuf_size, size_t n_subbufs,
					const relay_callbacks *cb, void *private_data);
void relay_close(relay_channel *chan);
void relay_reset(relay_channel *chan);
// Closes the current sub-buffer so that readers see it.
void relay_flush(relay_channel *chan);
// Finishes the current sub-buffer and starts the next for a record of length bytes:
// length, or 0 when the record is too big or the new sub-buffer is refused.
size_t relay_switch_subbuf(relay_buffer *buf, size_t length);
// User space consumed count sub-buffers (readers that map the buffer).
void relay_subbufs_consumed(relay_channel *chan, unsigned cpu, size_t count);
[[nodiscard]] bool relay_buf_full(const relay_buffer *buf);

} // namespace kernel
