// lzma: node data is a raw LZMA stream (no property header, no size, no end marker) with
// one fixed set of properties: an 8 KiB dictionary holds the 4 KiB page a writer offers at
// once, and no literal or position context bits. The encoder is the file system's own
// (lzma_encoder.cpp), the decoder the LZMA SDK's.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/printk.h>

#include "compr.h"
#include "lzma_encoder.h"

extern "C" {
#include <LzmaDec.h>
#include <lib/compiler.h>
}

namespace kernel {

constexpr u32 JFFS2_LZMA_DICT_SIZE = 8192;

static void *
lzma_alloc(void *, size_t size)
{
	return size ? vmalloc(size) : nullptr;
}

static void
lzma_free(void *, void *address)
{
	if (address)
		vfree(address);
}

static ISzAlloc lzma_allocator = {lzma_alloc, lzma_free};

// One encoder shared by every compression, so compressions are serialised.
static lzma_encoder *jffs2_lzma_encoder;
static mutex lzma_encoder_lock = MUTEX_INITIALIZER(lzma_encoder_lock);
static Byte lzma_props_encoded[LZMA_PROPS_SIZE];
static_assert(LZMA_PROPS_SIZE == LZMA_ENCODER_PROPS_SIZE);

static int
jffs2_lzma_compress(const u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen)
{
	u32 produced = *dstlen;
	mutex_lock(&lzma_encoder_lock);
	int err = lzma_encoder_encode(jffs2_lzma_encoder, cpage_out, &produced, data_in,
				      *sourcelen);
	mutex_unlock(&lzma_encoder_lock);
	if (err)
		return -1;
	*dstlen = produced;
	return 0;
}

// The decoder writes only into the destlen output bytes and reads only the srclen input
// bytes, whatever they hold.
static int
jffs2_lzma_decompress(const u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen)
{
	SizeT produced = destlen;
	SizeT consumed = srclen;
	ELzmaStatus status;
	SRes res = LzmaDecode(cpage_out, &produced, data_in, &consumed, lzma_props_encoded,
			      LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &lzma_allocator);
	if (res != SZ_OK || status == LZMA_STATUS_NOT_FINISHED || produced != destlen)
		return -1;
	return 0;
}

static jffs2_compressor jffs2_lzma_comp = {
	.priority = 70,
	.name = "lzma",
	.compr = JFFS2_COMPR_LZMA,
	.compress = jffs2_lzma_compress,
	.decompress = jffs2_lzma_decompress,
};

static __init void
destroy_encoder()
{
	lzma_encoder_destroy(jffs2_lzma_encoder);
	jffs2_lzma_encoder = nullptr;
}

static __init int
make_encoder()
{
	const lzma_encoder_properties props = {
		.level = 9, .dict_size = JFFS2_LZMA_DICT_SIZE, .lc = 0, .lp = 0, .pb = 0,
		.nice_len = 273};
	jffs2_lzma_encoder = lzma_encoder_create();
	if (!jffs2_lzma_encoder) {
		printk(KERN_WARNING "\"Failed to allocate lzma deflate workspace\\n\"");
		return -ENOMEM;
	}
	if (lzma_encoder_set_properties(jffs2_lzma_encoder, &props)) {
		destroy_encoder();
		return -1;
	}
	lzma_encoder_write_properties(jffs2_lzma_encoder, lzma_props_encoded);
	return 0;
}

__init int
jffs2_lzma_init()
{
	int err = make_encoder();
	if (err)
		return err;
	err = jffs2_compressor_add(&jffs2_lzma_comp);
	if (err)
		destroy_encoder();
	return err;
}

void
jffs2_lzma_exit()
{
	jffs2_compressor_remove(&jffs2_lzma_comp);
	destroy_encoder();
}

} // namespace kernel
