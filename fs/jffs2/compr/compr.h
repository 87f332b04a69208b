// The compressor registry of jffs2 node data: writers offer each piece of file data to the
// registered compressors by falling priority and store it raw when none gains; readers pick
// the decompressor by the id stored in the node.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

#include "../nodelist/nodelist.h"

namespace kernel {

struct jffs2_compressor {
	list_link list;
	int priority;
	const char *name;
	u8 compr;
	// In: *srclen bytes offered, *dstlen room. Out: bytes consumed and produced. Absent for
	// a decompress-only compressor.
	int (*compress)(const u8 *in, u8 *out, u32 *srclen, u32 *dstlen);
	// Produces exactly destlen bytes from srclen input bytes, or fails; never reads or
	// writes outside the two buffers, whatever the input.
	int (*decompress)(const u8 *in, u8 *out, u32 srclen, u32 destlen);
	int usecount;
	bool disabled;
	// The size mode's buffer; that mode cannot be selected here.
	u8 *compr_buf;
	u32 compr_buf_size;
	u32 stat_compr_orig_size;
	u32 stat_compr_new_size;
	u32 stat_compr_blocks;
	u32 stat_decompr_blocks;
};

// Storage without compression.
struct jffs2_uncompressed_stats {
	u32 none_stat_compr_blocks;
	u32 none_stat_compr_size;
	u32 none_stat_decompr_blocks;
};
extern jffs2_uncompressed_stats jffs2_none_stats;

int jffs2_compressor_add(jffs2_compressor *comp);
int jffs2_compressor_remove(jffs2_compressor *comp);

// Registers rtime then lzma at start-up; removes them in the opposite order.
int jffs2_compressors_init();
void jffs2_compressors_exit();

// Returns the id used. *cpage_out is a new buffer for jffs2_compr_buffer_free, or data_in
// itself for none; then *datalen = *cdatalen = min(room, offered).
u16 jffs2_compress(jffs2_mount_state *c, jffs2_inode_state *f, u8 *data_in, u8 **cpage_out,
		   u32 *datalen, u32 *cdatalen);
void jffs2_compr_buffer_free(u8 *comprbuf, u8 *orig);
// comprtype combines the node's user-compression byte (high) with its compression byte.
[[nodiscard]] int jffs2_decompress(jffs2_mount_state *c, jffs2_inode_state *f, u16 comprtype,
				   const u8 *cdata_in, u8 *data_out, u32 cdatalen, u32 datalen);

// The built-in compressors (compr_rtime.cpp, compr_lzma.cpp).
int jffs2_rtime_init();
void jffs2_rtime_exit();
int jffs2_lzma_init();
void jffs2_lzma_exit();

} // namespace kernel
