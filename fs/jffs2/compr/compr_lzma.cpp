// lzma: node data is a raw LZMA stream (no property header, no size, no end marker) with
// one fixed set of properties: an 8 KiB dictionary holds the 4 KiB page a writer offers at
// once, and no literal or position context bits.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/printk.h>

#include "compr.h"

extern "C" {
#include <LzmaDec.h>
#include <LzmaEnc.h>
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
static CLzmaEncHandle lzma_encoder;
static mutex lzma_encoder_lock = MUTEX_INITIALIZER(lzma_encoder_lock);
static Byte lzma_props_encoded[LZMA_PROPS_SIZE];

static int
jffs2_lzma_compress(const u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen)
{
	SizeT produced = *dstlen;
	mutex_lock(&lzma_encoder_lock);
	SRes res = LzmaEnc_MemEncode(lzma_encoder, cpage_out, &produced, data_in, *sourcelen,
				     False, nullptr, &lzma_allocator, &lzma_allocator);
	mutex_unlock(&lzma_encoder_lock);
	if (res != SZ_OK)
		return -1;
	*dstlen = u32(produced);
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

static void
destroy_encoder()
{
	LzmaEnc_Destroy(lzma_encoder, &lzma_allocator, &lzma_allocator);
	lzma_encoder = nullptr;
}

static int
make_encoder()
{
	CLzmaEncProps props;
	LzmaEncProps_Init(&props);
	props.level = 9;
	props.dictSize = JFFS2_LZMA_DICT_SIZE;
	props.lc = 0;
	props.lp = 0;
	props.pb = 0;
	props.fb = 273;
	lzma_encoder = LzmaEnc_Create(&lzma_allocator);
	if (!lzma_encoder) {
		printk(KERN_WARNING "\"Failed to allocate lzma deflate workspace\\n\"");
		return -ENOMEM;
	}
	if (LzmaEnc_SetProps(lzma_encoder, &props) != SZ_OK) {
		destroy_encoder();
		return -1;
	}
	SizeT props_size = sizeof lzma_props_encoded;
	if (LzmaEnc_WriteProperties(lzma_encoder, lzma_props_encoded, &props_size) != SZ_OK) {
		destroy_encoder();
		return -1;
	}
	return 0;
}

int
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
