// The compressor registry: a list by falling priority, walked under a spin lock; a
// compressor in use has its use count raised so that it cannot be removed.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/spinlock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "compr.h"

namespace kernel {

// Compression ids of compressors this system does not have; only the forcing modes name them.
constexpr u8 JFFS2_COMPR_ZLIB = 6;
constexpr u8 JFFS2_COMPR_LZO = 7;

static list_link compressor_list = {&compressor_list, &compressor_list};
static spinlock compressor_lock;

jffs2_uncompressed_stats jffs2_none_stats;

__init int
jffs2_compressor_add(jffs2_compressor *comp)
{
	if (!comp->name) {
		printk(KERN_WARNING "NULL compressor name at registering JFFS2 compressor. Failed.\n");
		return -1;
	}
	comp->compr_buf_size = 0;
	comp->compr_buf = nullptr;
	comp->usecount = 0;
	comp->stat_compr_orig_size = 0;
	comp->stat_compr_new_size = 0;
	comp->stat_compr_blocks = 0;
	comp->stat_decompr_blocks = 0;

	spin_lock(&compressor_lock);
	list_link *before = &compressor_list;
	for (list_link *at = compressor_list.next; at != &compressor_list; at = at->next) {
		if (list_entry(at, jffs2_compressor, list)->priority < comp->priority) {
			before = at;
			break;
		}
	}
	list_add_tail(&comp->list, before);
	spin_unlock(&compressor_lock);
	return 0;
}

int
jffs2_compressor_remove(jffs2_compressor *comp)
{
	spin_lock(&compressor_lock);
	if (comp->usecount) {
		spin_unlock(&compressor_lock);
		printk(KERN_WARNING "Compressor module is in use. Unregister failed.\n");
		return -1;
	}
	list_del(&comp->list);
	spin_unlock(&compressor_lock);
	return 0;
}

// Offers the data to every enabled compressor (of the given id, or any for 0) in priority
// order; the first that succeeds wins.
static u16
jffs2_compress_by_id(u8 id, u8 *data_in, u8 **cpage_out, u32 *datalen, u32 *cdatalen)
{
	u32 orig_slen = *datalen;
	u32 orig_dlen = *cdatalen;
	auto output = static_cast<u8 *>(kmalloc(orig_dlen ? orig_dlen : 1, GFP_KERNEL));
	if (!output) {
		printk(KERN_WARNING "jffs2: No memory for compressor allocation. Compression failed.\n");
		return JFFS2_COMPR_NONE;
	}
	u16 used = JFFS2_COMPR_NONE;
	spin_lock(&compressor_lock);
	for (list_link *at = compressor_list.next; at != &compressor_list; at = at->next) {
		jffs2_compressor *comp = list_entry(at, jffs2_compressor, list);
		if (!comp->compress || comp->disabled || (id && comp->compr != id))
			continue;
		comp->usecount++;
		spin_unlock(&compressor_lock);
		*datalen = orig_slen;
		*cdatalen = orig_dlen;
		int err = comp->compress(data_in, output, datalen, cdatalen);
		spin_lock(&compressor_lock);
		comp->usecount--;
		if (!err) {
			used = comp->compr;
			comp->stat_compr_orig_size += *datalen;
			comp->stat_compr_new_size += *cdatalen;
			comp->stat_compr_blocks++;
			break;
		}
	}
	spin_unlock(&compressor_lock);
	if (used == JFFS2_COMPR_NONE) {
		// A failed try may have changed the lengths; the caller stores the input raw.
		*datalen = orig_slen;
		*cdatalen = orig_dlen;
		kfree(output);
	} else {
		*cpage_out = output;
	}
	return used;
}

static u16
compress_by_mode(u8 mode, u8 *data_in, u8 **cpage_out, u32 *datalen, u32 *cdatalen)
{
	switch (mode) {
	case JFFS2_COMPR_MODE_NONE:
		return JFFS2_COMPR_NONE;
	case JFFS2_COMPR_MODE_FORCELZO:
		return jffs2_compress_by_id(JFFS2_COMPR_LZO, data_in, cpage_out, datalen, cdatalen);
	case JFFS2_COMPR_MODE_FORCEZLIB:
		return jffs2_compress_by_id(JFFS2_COMPR_ZLIB, data_in, cpage_out, datalen, cdatalen);
	case JFFS2_COMPR_MODE_PRIORITY:
	case JFFS2_COMPR_MODE_SIZE:
	case JFFS2_COMPR_MODE_FAVOURLZO:
		// The size modes cannot be selected here; they fall back to priority.
		return jffs2_compress_by_id(0, data_in, cpage_out, datalen, cdatalen);
	default:
		printk(KERN_ERR "jffs2: unknown compression mode\n");
		return JFFS2_COMPR_NONE;
	}
}

u16
jffs2_compress(jffs2_mount_state *c, jffs2_inode_state *, u8 *data_in, u8 **cpage_out,
	       u32 *datalen, u32 *cdatalen)
{
	u8 mode = c && c->compr_override ? c->compr_mode : JFFS2_COMPR_MODE_PRIORITY;
	u16 used = compress_by_mode(mode, data_in, cpage_out, datalen, cdatalen);
	if (used == JFFS2_COMPR_NONE) {
		// Stored raw: never more than was offered.
		u32 stored = *cdatalen < *datalen ? *cdatalen : *datalen;
		*cpage_out = data_in;
		*datalen = *cdatalen = stored;
		jffs2_none_stats.none_stat_compr_blocks++;
		jffs2_none_stats.none_stat_compr_size += stored;
	}
	return used;
}

void
jffs2_compr_buffer_free(u8 *comprbuf, u8 *orig)
{
	if (comprbuf != orig)
		kfree(comprbuf);
}

static jffs2_compressor *
find_and_hold(u16 id)
{
	spin_guard guard(&compressor_lock);
	for (list_link *at = compressor_list.next; at != &compressor_list; at = at->next) {
		jffs2_compressor *comp = list_entry(at, jffs2_compressor, list);
		if (comp->compr == id) {
			comp->usecount++;
			return comp;
		}
	}
	return nullptr;
}

static void
release(jffs2_compressor *comp, bool decompressed)
{
	spin_lock(&compressor_lock);
	if (decompressed)
		comp->stat_decompr_blocks++;
	comp->usecount--;
	spin_unlock(&compressor_lock);
}

int
jffs2_decompress(jffs2_mount_state *, jffs2_inode_state *, u16 comprtype, const u8 *cdata_in,
		 u8 *data_out, u32 cdatalen, u32 datalen)
{
	// Older writers put the user's choice in the high byte: it is ignored for the ids up
	// to zlib's. Above that the whole 16 bits must name a compressor, so an lzma node
	// carrying a user-compression byte is refused rather than guessed at.
	if ((comprtype & 0xff) <= JFFS2_COMPR_ZLIB)
		comprtype &= 0xff;
	switch (comprtype) {
	case JFFS2_COMPR_NONE:
		// Both sizes come from the node: a short payload must not be read past.
		if (cdatalen < datalen)
			return -EIO;
		memcpy(data_out, cdata_in, datalen);
		jffs2_none_stats.none_stat_decompr_blocks++;
		return 0;
	case JFFS2_COMPR_ZERO:
		memset(data_out, 0, datalen);
		return 0;
	}
	jffs2_compressor *comp = find_and_hold(comprtype);
	if (!comp) {
		printk(KERN_WARNING "jffs2: compression type 0x%02x not available\n", comprtype);
		return -EIO;
	}
	int err = comp->decompress(cdata_in, data_out, cdatalen, datalen);
	if (err)
		printk(KERN_WARNING "jffs2: Decompressor \"%s\" returned %d\n", comp->name, err);
	release(comp, !err);
	return err;
}

__init int
jffs2_compressors_init()
{
	// Registration failures leave that compressor out; the other still works.
	jffs2_rtime_init();
	jffs2_lzma_init();
	return 0;
}

void
jffs2_compressors_exit()
{
	jffs2_lzma_exit();
	jffs2_rtime_exit();
}

fs_initcall(jffs2_compressors_init);

} // namespace kernel
