// rtime: each byte is followed by the length of the run that repeats what followed that
// byte's previous occurrence. One pass, a 512-byte table on the stack.
#include <kernel/errno.h>
#include <lib/compiler.h>

#include "compr.h"

namespace kernel {

static int
jffs2_rtime_compress(const u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen)
{
	u16 positions[256] = {};
	u32 pos = 0;
	u32 outpos = 0;
	while (pos < *sourcelen && outpos + 2 <= *dstlen) {
		u8 value = data_in[pos++];
		cpage_out[outpos++] = value;
		u32 backpos = positions[value];
		positions[value] = u16(pos);
		u32 runlen = 0;
		while (backpos < pos && pos < *sourcelen && data_in[pos] == data_in[backpos] &&
		       runlen < 255) {
			backpos++;
			pos++;
			runlen++;
		}
		cpage_out[outpos++] = u8(runlen);
	}
	// No gain: the writer stores the data raw.
	if (outpos >= pos)
		return -1;
	*sourcelen = pos;
	*dstlen = outpos;
	return 0;
}

// Bounded by both lengths: input that would need more bytes than it has, or a run beyond
// the output, is refused.
static int
jffs2_rtime_decompress(const u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen)
{
	u16 positions[256] = {};
	u32 inpos = 0;
	u32 outpos = 0;
	while (outpos < destlen) {
		if (srclen - inpos < 2)
			return -EIO;
		u8 value = data_in[inpos++];
		cpage_out[outpos++] = value;
		u32 repeat = data_in[inpos++];
		u32 backoffs = positions[value];
		positions[value] = u16(outpos);
		if (repeat > destlen - outpos)
			return -EIO;
		// The source may overlap the bytes being written, which repeats a pattern.
		while (repeat--)
			cpage_out[outpos++] = cpage_out[backoffs++];
	}
	return 0;
}

static jffs2_compressor jffs2_rtime_comp = {
	.priority = 50,
	.name = "rtime",
	.compr = JFFS2_COMPR_RTIME,
	.compress = jffs2_rtime_compress,
	.decompress = jffs2_rtime_decompress,
};

__init int
jffs2_rtime_init()
{
	return jffs2_compressor_add(&jffs2_rtime_comp);
}

void
jffs2_rtime_exit()
{
	jffs2_compressor_remove(&jffs2_rtime_comp);
}

} // namespace kernel
