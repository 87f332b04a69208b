// /proc/slabinfo: the usage of every cache (objects, slabs, array sizes), checked against the
// node's counters as it is read, and the tuning write that resizes a cache's arrays; the
// text for a kernel buffer and the /proc file itself.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "slab_cache.h"

namespace kernel {

namespace {

// Both write paths check this bound before copying, and their buffers hold one byte more: a
// 128-byte write still gets its terminator, a 129-byte one is refused.
constexpr size_t slabinfo_write_max = 128;

const char slabinfo_header[] =
	"slabinfo - version: 2.1\n"
	"# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>"
	" : tunables <limit> <batchcount> <sharedfactor>"
	" : slabdata <active_slabs> <num_slabs> <sharedavail>"
	"\n";

// Needs out->error to start null, which the clearing in slab_usage_report provides. Only the
// pointer is kept, so error must outlive the report; the callers pass literals.
void
error_keep_first(slab_usage *out, const char *error)
{
	if (!out->error)
		out->error = error;
}

// Adds to the counts already in out, so they must start at zero. The caller keeps interrupts off
// for the whole walk, since an interrupt handler's allocation or free could move a slab between
// lists.
void
node_lists_count(const kmem_cache *cache, cache_node *node, slab_usage *out)
{
	unsigned long free_slabs = 0;
	for (list_link *l = node->slabs_full.next; l != &node->slabs_full; l = l->next) {
		if (u32(slab_of_link(l)->mapcount) != cache->objperslab)
			error_keep_first(out, "slabs_full accounting error");
		out->active_objects += cache->objperslab;
		out->active_slabs++;
	}
	for (list_link *l = node->slabs_partial.next; l != &node->slabs_partial; l = l->next) {
		int in_use = slab_of_link(l)->mapcount;
		if (in_use == 0 || u32(in_use) == cache->objperslab)
			error_keep_first(out, "slabs_partial accounting error");
		out->active_objects += u32(in_use);
		out->active_slabs++;
	}
	for (list_link *l = node->slabs_free.next; l != &node->slabs_free; l = l->next) {
		if (slab_of_link(l)->mapcount)
			error_keep_first(out, "slabs_free accounting error");
		// Kept apart from active_slabs: a free slab adds to the totals only.
		free_slabs++;
	}
	// With 30 objects per slab, two full slabs, one partial slab with 10 in use and one free slab
	// give 3 active slabs of 4 and 70 active objects of 120, so free_objects must be 50. Objects
	// waiting in the per-CPU or shared array count as active, because a slab's count drops only
	// when they are put back into it.
	out->total_slabs = out->active_slabs + free_slabs;
	out->total_objects = out->total_slabs * cache->objperslab;
	if (out->total_objects - out->active_objects != node->free_objects)
		error_keep_first(out, "free_objects accounting error");
	if (node->shared_array)
		out->shared_available = node->shared_array->available;
}

// Appends text to buf as far as it fits (keeping it terminated) and counts its length.
struct text_sink {
	char *buf;
	size_t size;
	// The length of the whole text, which may exceed size once the buffer is full.
	size_t length;

	void add(const char *text, size_t n)
	{
		// Written as a sum so that size 0 does not wrap. With size 10 and length 7, adding 5 bytes
		// copies 2, raises length to 12 and puts the terminator at buf[9].
		if (length + 1 < size) {
			size_t room = size - 1 - length;
			memcpy(buf + length, text, n < room ? n : room);
		}
		length += n;
		if (size)
			buf[length < size ? length : size - 1] = '\0';
	}
};

// One cache's line, newline included, into line; its length.
size_t
cache_line_format(kmem_cache *cache, char *line, size_t size)
{
	slab_usage usage;
	slab_usage_report(cache, &usage);
	// scnprintf returns the bytes really stored, without the terminator, so the length stays
	// within line even when a long name cuts off the end of the text.
	return size_t(scnprintf(line, size,
				"%-17s %6lu %6lu %6u %4u %4d : tunables %4u %4u %4u"
				" : slabdata %6lu %6lu %6lu\n",
				cache->name, usage.active_objects, usage.total_objects,
				cache->objsize, usage.objperslab, 1 << usage.slab_order,
				usage.limit, usage.batchcount, usage.sharedfactor,
				usage.active_slabs, usage.total_slabs, usage.shared_available));
}

constexpr size_t cache_line_max = 192;

void
cache_line_add(text_sink *sink, kmem_cache *cache)
{
	char line[cache_line_max];
	sink->add(line, cache_line_format(cache, line, sizeof line));
}

// The file: the list walk holds the cache-list mutex from start to stop, so that a cache
// cannot go away under the reader; the header comes before the first cache.
void *
slabinfo_seq_start(seq_file *, s64 *pos) ACQUIRE(slab_cache_mutex)
{
	// seq_file calls stop even when start returns null, so the unlock there pairs with this lock
	// also at the end of the list.
	mutex_lock(&slab_cache_mutex);
	return seq_list_start(&slab_cache_list, *pos);
}

void *
slabinfo_seq_next(seq_file *, void *v, s64 *pos)
{
	return seq_list_next(v, &slab_cache_list, pos);
}

void
slabinfo_seq_stop(seq_file *, void *) RELEASE(slab_cache_mutex)
{
	mutex_unlock(&slab_cache_mutex);
}

int
slabinfo_seq_show(seq_file *m, void *v)
{
	auto *link = static_cast<list_link *>(v);
	// Tied to the first entry, not to the open, so a read that resumes further down the list does
	// not repeat the header.
	if (link == slab_cache_list.next)
		(void)seq_write(m, slabinfo_header, sizeof slabinfo_header - 1);
	char line[cache_line_max];
	(void)seq_write(m, line, cache_line_format(container_of(link, kmem_cache, list), line,
						   sizeof line));
	return 0;
}

// The caller holds slab_cache_mutex. A merged cache keeps the name of its first creator, so the
// later names sharing it are not found here.
kmem_cache *
cache_by_name(const char *name)
{
	for (list_link *link = slab_cache_list.next; link != &slab_cache_list; link = link->next) {
		kmem_cache *cache = container_of(link, kmem_cache, list);
		if (cache->name && !strcmp(cache->name, name))
			return cache;
	}
	return nullptr;
}

// "<name> <limit> <batchcount> <sharedfactor>" in a terminated buffer that may be cut up.
ssize_t
slabinfo_tune(char *text, size_t count)
{
	// "abc 120 60 8" is cut into the name "abc" and the numbers "120 60 8"; a name therefore ends
	// at its first space.
	char *numbers = strchr(text, ' ');
	if (!numbers)
		return -EINVAL;
	*numbers++ = '\0';
	int limit, batchcount, sharedfactor;
	if (sscanf(numbers, " %d %d %d", &limit, &batchcount, &sharedfactor) != 3)
		return -EINVAL;
	// A write that cannot be applied is refused, never reported as done.
	if (limit < 1 || batchcount < 1 || batchcount > limit || sharedfactor < 0)
		return -EINVAL;

	// Held across lookup and tuning, so the cache found cannot be destroyed in between.
	mutex_lock(&slab_cache_mutex);
	kmem_cache *cache = cache_by_name(text);
	int err = cache ? cache_arrays_tune(cache, u32(limit), u32(batchcount), u32(sharedfactor),
					    GFP_KERNEL)
			: -EINVAL;
	mutex_unlock(&slab_cache_mutex);
	// Success reports the full count, so the writer does not send a remainder as a second command.
	return err ? err : ssize_t(count);
}

} // namespace

void
slab_usage_report(kmem_cache *cache, slab_usage *out)
{
	*out = slab_usage{};
	// Interrupts are off only for the counting. The array sizes read afterwards change under
	// slab_cache_mutex, which the callers here hold, and the message is printed with the guard
	// already released.
	if (cache->node) {
		irq_guard guard;
		node_lists_count(cache, cache->node, out);
	}
	out->limit = cache->limit;
	out->batchcount = cache->batchcount;
	out->sharedfactor = cache->sharedfactor;
	out->objperslab = cache->objperslab;
	out->slab_order = cache->slab_order;
	if (out->error)
		printk(KERN_ERR "slab: cache %s error: %s\n", cache->name, out->error);
}

size_t
slabinfo_text(char *buf, size_t size)
{
	text_sink sink{buf, size, 0};
	if (size)
		buf[0] = '\0';
	mutex_lock(&slab_cache_mutex);
	sink.add(slabinfo_header, sizeof slabinfo_header - 1);
	for (list_link *link = slab_cache_list.next; link != &slab_cache_list; link = link->next)
		cache_line_add(&sink, container_of(link, kmem_cache, list));
	mutex_unlock(&slab_cache_mutex);
	// The length needed, not the length stored: a result of size or more means the text was cut.
	return sink.length;
}

ssize_t
slabinfo_write_kernel(const char *buf, size_t count)
{
	if (count > slabinfo_write_max)
		return -EINVAL;
	char text[slabinfo_write_max + 1];
	memcpy(text, buf, count);
	text[count] = '\0';
	return slabinfo_tune(text, count);
}

ssize_t
slabinfo_write(user_ptr<const char> buf, size_t count)
{
	if (count > slabinfo_write_max)
		return -EINVAL;
	char text[slabinfo_write_max + 1];
	// Any uncopied byte fails the write before parsing, so a partial command is never applied.
	if (copy_from_user(text, buf, count))
		return -EFAULT;
	text[count] = '\0';
	return slabinfo_tune(text, count);
}

namespace {

const seq_operations slabinfo_seq_operations = {
	.start = slabinfo_seq_start,
	.stop = slabinfo_seq_stop,
	.next = slabinfo_seq_next,
	.show = slabinfo_seq_show,
};

int
slabinfo_open(inode *, file *f)
{
	return seq_open(f, &slabinfo_seq_operations);
}

ssize_t
slabinfo_file_write(file *, user_ptr<const char> buf, size_t count, s64 *)
{
	return slabinfo_write(buf, count);
}

// Reads go through seq_file, while a write goes straight to the tuning code and ignores the file
// position.
const file_operations slabinfo_proc_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = slabinfo_file_write,
	.open = slabinfo_open,
	.release = seq_release,
};

__init int
slabinfo_proc_init()
{
	(void)proc_create("slabinfo", 0600, nullptr, &slabinfo_proc_operations);
	return 0;
}
device_initcall(slabinfo_proc_init);

} // namespace

} // namespace kernel
