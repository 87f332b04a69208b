// Relay channels and their buffer: opening, the sub-buffer ring, closing. The buffer's
// memory is a page array mapped side by side, so that user mappings can be served from the
// same pages.
#include <kernel/errno.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/inode.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <asm/mm/pgtable.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/printk.h>
#include <lib/env.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "relay_internal.h"

namespace kernel {

namespace {

mutex relay_channel_list_mutex = MUTEX_INITIALIZER(relay_channel_list_mutex);
list_link relay_channel_list GUARDED_BY(relay_channel_list_mutex) = {&relay_channel_list,
								      &relay_channel_list};

int
default_start_subbuffer(relay_buffer *buf, void *, void *, size_t)
{
	return !relay_buf_full(buf);
}

void
default_buffer_mapped(relay_buffer *, file *)
{
}

void
default_buffer_unmapped(relay_buffer *, file *)
{
}

dentry *
default_create_buffer_file(const char *, dentry *, u16, relay_buffer *, int *)
{
	return nullptr;
}

int
default_remove_buffer_file(dentry *)
{
	return -EINVAL;
}

const relay_callbacks default_callbacks = {
	.start_subbuffer = default_start_subbuffer,
	.buffer_mapped = default_buffer_mapped,
	.buffer_unmapped = default_buffer_unmapped,
	.create_buffer_file = default_create_buffer_file,
	.remove_buffer_file = default_remove_buffer_file,
};

// The owner's table with the defaults in its empty slots, kept beside the channel.
struct channel_with_callbacks {
	relay_channel chan;
	relay_callbacks cb;
};

void
install_callbacks(channel_with_callbacks *c, const relay_callbacks *cb)
{
	c->cb = cb ? *cb : default_callbacks;
	if (!c->cb.start_subbuffer)
		c->cb.start_subbuffer = default_start_subbuffer;
	if (!c->cb.buffer_mapped)
		c->cb.buffer_mapped = default_buffer_mapped;
	if (!c->cb.buffer_unmapped)
		c->cb.buffer_unmapped = default_buffer_unmapped;
	if (!c->cb.create_buffer_file)
		c->cb.create_buffer_file = default_create_buffer_file;
	if (!c->cb.remove_buffer_file)
		c->cb.remove_buffer_file = default_remove_buffer_file;
	c->chan.cb = &c->cb;
}

void
channel_release(kref *k)
{
	kfree(container_of(k, relay_channel, ref));
}

void
wake_readers(unsigned long data)
{
	wake_up_interruptible(&reinterpret_cast<relay_buffer *>(data)->read_wait);
}

void
free_pages_of(relay_buffer *buf, u32 count)
{
	// A pipe may still hold some of the pages: they no longer account to this buffer.
	for (u32 i = 0; i < count; i++) {
		buf->page_array[i]->private_ = 0;
		__free_page(buf->page_array[i]);
	}
	kvfree(buf->page_array);
	buf->page_array = nullptr;
}

// The pages one by one, each pointing back at the buffer, mapped side by side and zeroed.
bool
map_buffer(relay_buffer *buf, size_t size)
{
	u32 count = u32(size >> PAGE_SHIFT);
	size_t array_size = count * sizeof(page *);
	buf->page_array = static_cast<page **>(array_size <= PAGE_SIZE
					       ? kzalloc(array_size, GFP_KERNEL)
					       : vzalloc(array_size));
	if (!buf->page_array)
		return false;
	for (u32 i = 0; i < count; i++) {
		buf->page_array[i] = kernel_pages_alloc(GFP_KERNEL, 0);
		if (!buf->page_array[i]) {
			free_pages_of(buf, i);
			return false;
		}
		buf->page_array[i]->private_ = reinterpret_cast<unsigned long>(buf);
	}
	buf->start = vmap(buf->page_array, count, VMALLOC_FLAG_MAP, pte_kernel_prot());
	if (!buf->start) {
		free_pages_of(buf, count);
		return false;
	}
	buf->page_count = count;
	memset(buf->start, 0, size);
	return true;
}

relay_buffer *
create_buffer(relay_channel *chan)
{
	if (chan->n_subbufs > ~size_t(0) / sizeof(size_t))
		return nullptr;
	auto *buf = static_cast<relay_buffer *>(kzalloc(sizeof(relay_buffer), GFP_KERNEL));
	if (!buf)
		return nullptr;
	buf->padding = static_cast<size_t *>(kzalloc(chan->n_subbufs * sizeof(size_t),
						     GFP_KERNEL));
	if (!buf->padding || !map_buffer(buf, chan->alloc_size)) {
		kfree(buf->padding);
		kfree(buf);
		return nullptr;
	}
	buf->chan = chan;
	kref_get(&chan->ref);
	return buf;
}

void
buffer_release(kref *k)
{
	auto *buf = container_of(k, relay_buffer, ref);
	relay_channel *chan = buf->chan;
	vunmap(buf->start);
	free_pages_of(buf, buf->page_count);
	kfree(buf->padding);
	chan->buf[buf->cpu] = nullptr;
	kfree(buf);
	kref_put(&chan->ref, channel_release);
}

void
buffer_reset(relay_buffer *buf, bool first_use)
{
	if (first_use) {
		init_waitqueue_head(&buf->read_wait);
		kref_init(&buf->ref);
		setup_timer(&buf->timer, wake_readers, reinterpret_cast<unsigned long>(buf));
	} else {
		(void)del_timer(&buf->timer);
	}
	relay_channel *chan = buf->chan;
	buf->subbufs_produced = 0;
	buf->subbufs_consumed = 0;
	buf->bytes_consumed = 0;
	buf->finalized = 0;
	buf->data = buf->start;
	buf->offset = 0;
	for (size_t i = 0; i < chan->n_subbufs; i++)
		buf->padding[i] = 0;
	(void)chan->cb->start_subbuffer(buf, buf->data, nullptr, 0);
}

// With a base name the owner's file must exist: no file, no buffer.
bool
create_buffer_file(relay_channel *chan, relay_buffer *buf)
{
	char name[RELAY_NAME_MAX + 1] = {};
	scnprintf(name, sizeof(name), "%s%d", chan->base_filename, int(buf->cpu));
	dentry *d = chan->cb->create_buffer_file(name, chan->parent, 0400, buf, &chan->is_global);
	if (!d)
		return false;
	buf->dentry = d;
	if (d->inode)
		d->inode->size = s64(buf->early_bytes);
	return true;
}

void
close_buffer(relay_buffer *buf)
{
	buf->finalized = 1;
	(void)del_timer(&buf->timer);
	if (buf->dentry)
		(void)buf->chan->cb->remove_buffer_file(buf->dentry);
	buf->dentry = nullptr;
	relay_buffer_put(buf);
}

} // namespace

void
relay_buffer_get(relay_buffer *buf)
{
	kref_get(&buf->ref);
}

void
relay_buffer_put(relay_buffer *buf)
{
	kref_put(&buf->ref, buffer_release);
}

bool
relay_buf_full(const relay_buffer *buf)
{
	return buf->subbufs_produced - buf->subbufs_consumed >= buf->chan->n_subbufs;
}

relay_channel *
relay_open(const char *base_filename, dentry *parent, size_t subbuf_size, size_t n_subbufs,
	   const relay_callbacks *cb, void *private_data)
{
	if (!subbuf_size || !n_subbufs)
		return nullptr;
	// The rounding to whole pages must not wrap either: a total just under 2^32 would
	// round to no pages at all.
	u64 total = u64(subbuf_size) * n_subbufs;
	u64 rounded = (total + PAGE_SIZE - 1) & ~u64(PAGE_SIZE - 1);
	if (total > 0xffffffffu || rounded > 0xffffffffu)
		return nullptr;
	auto *c = static_cast<channel_with_callbacks *>(
	    kzalloc(sizeof(channel_with_callbacks), GFP_KERNEL));
	if (!c)
		return nullptr;
	relay_channel *chan = &c->chan;
	chan->version = RELAY_CHANNEL_VERSION;
	chan->subbuf_size = subbuf_size;
	chan->n_subbufs = n_subbufs;
	chan->alloc_size = size_t(rounded);
	chan->parent = parent;
	chan->private_data = private_data;
	if (base_filename) {
		chan->has_base_filename = 1;
		strlcpy(chan->base_filename, base_filename, sizeof(chan->base_filename));
	}
	install_callbacks(c, cb);
	kref_init(&chan->ref);

	mutex_lock(&relay_channel_list_mutex);
	relay_buffer *buf = create_buffer(chan);
	if (buf) {
		buf->cpu = 0;
		buffer_reset(buf, true);
		if (chan->has_base_filename && !create_buffer_file(chan, buf)) {
			relay_buffer_put(buf);
			buf = nullptr;
		}
	}
	if (!buf) {
		mutex_unlock(&relay_channel_list_mutex);
		kref_put(&chan->ref, channel_release);
		return nullptr;
	}
	chan->buf[0] = buf;
	list_add(&chan->list, &relay_channel_list);
	mutex_unlock(&relay_channel_list_mutex);
	return chan;
}

void
relay_close(relay_channel *chan)
{
	if (!chan)
		return;
	mutex_lock(&relay_channel_list_mutex);
	if (chan->is_global && chan->buf[0]) {
		close_buffer(chan->buf[0]);
	} else if (relay_buffer *buf = chan->buf[0]) {
		close_buffer(buf);
	}
	if (chan->last_toobig)
		printk(KERN_WARNING "relay: one or more items not logged [item size (%zd) > "
				    "sub-buffer size (%zd)]\n",
		       ssize_t(chan->last_toobig), ssize_t(chan->subbuf_size));
	list_del(&chan->list);
	kref_put(&chan->ref, channel_release);
	mutex_unlock(&relay_channel_list_mutex);
}

void
relay_reset(relay_channel *chan)
{
	if (!chan)
		return;
	if (chan->is_global && chan->buf[0]) {
		buffer_reset(chan->buf[0], false);
		return;
	}
	mutex_lock(&relay_channel_list_mutex);
	if (chan->buf[0])
		buffer_reset(chan->buf[0], false);
	mutex_unlock(&relay_channel_list_mutex);
}

void
relay_flush(relay_channel *chan)
{
	if (!chan)
		return;
	if (chan->is_global && chan->buf[0]) {
		(void)relay_switch_subbuf(chan->buf[0], 0);
		return;
	}
	mutex_lock(&relay_channel_list_mutex);
	if (chan->buf[0])
		(void)relay_switch_subbuf(chan->buf[0], 0);
	mutex_unlock(&relay_channel_list_mutex);
}

size_t
relay_switch_subbuf(relay_buffer *buf, size_t length)
{
	relay_channel *chan = buf->chan;
	const size_t size = chan->subbuf_size;
	if (length > size) {
		chan->last_toobig = length;
		return 0;
	}
	if (buf->offset != size + 1) {
		buf->prev_padding = size - buf->offset;
		buf->padding[buf->subbufs_produced % chan->n_subbufs] = buf->prev_padding;
		buf->subbufs_produced++;
		size_t written = size - buf->prev_padding;
		if (buf->dentry && buf->dentry->inode)
			buf->dentry->inode->size += s64(written);
		else
			buf->early_bytes += written;
		if (waitqueue_active(&buf->read_wait))
			(void)mod_timer(&buf->timer, jiffies + 1);
	}
	void *old = buf->data;
	size_t index = buf->subbufs_produced % chan->n_subbufs;
	void *next = static_cast<char *>(buf->start) + index * size;
	buf->offset = 0;
	if (!chan->cb->start_subbuffer(buf, next, old, buf->prev_padding)) {
		buf->offset = size + 1;
		return 0;
	}
	buf->data = next;
	buf->padding[index] = 0;
	if (length + buf->offset > size) {
		chan->last_toobig = length;
		return 0;
	}
	return length;
}

void
relay_subbufs_consumed(relay_channel *chan, unsigned cpu, size_t count)
{
	if (!chan || cpu != 0 || !chan->buf[0] || count > chan->n_subbufs)
		return;
	relay_buffer *buf = chan->buf[0];
	if (buf->subbufs_consumed + count > buf->subbufs_produced)
		buf->subbufs_consumed = buf->subbufs_produced;
	else
		buf->subbufs_consumed += count;
}

} // namespace kernel
