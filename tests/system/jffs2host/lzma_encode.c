/* Encodes standard input into a raw LZMA stream on standard output the way the kernel's
 * lzma compressor does (the LZMA SDK, level 9, 8 KiB dictionary, lc 0, lp 0, pb 0, 273 fast
 * bytes, no end marker), so that the host decoder is tested on the kernel's own format. */
#include <stdio.h>
#include <stdlib.h>

#include "LzmaEnc.h"

static void *
sdk_alloc(void *unused, size_t size)
{
	(void)unused;
	return size ? malloc(size) : NULL;
}

static void
sdk_free(void *unused, void *address)
{
	(void)unused;
	free(address);
}

int
main(void)
{
	enum { LIMIT = 1 << 20 };
	static unsigned char in[LIMIT], out[LIMIT + LIMIT / 2];
	size_t in_size = fread(in, 1, sizeof in, stdin);
	if (!feof(stdin) || ferror(stdin)) {
		fprintf(stderr, "lzma_encode: input larger than %d bytes or unreadable\n", LIMIT);
		return 1;
	}
	ISzAlloc allocator = {sdk_alloc, sdk_free};
	CLzmaEncProps props;
	LzmaEncProps_Init(&props);
	props.level = 9;
	props.dictSize = 8192;
	props.lc = 0;
	props.lp = 0;
	props.pb = 0;
	props.fb = 273;
	CLzmaEncHandle encoder = LzmaEnc_Create(&allocator);
	if (!encoder || LzmaEnc_SetProps(encoder, &props) != SZ_OK) {
		fprintf(stderr, "lzma_encode: cannot set up the encoder\n");
		return 1;
	}
	size_t out_size = sizeof out;
	SRes res = LzmaEnc_MemEncode(encoder, out, &out_size, in, in_size, False, NULL,
				     &allocator, &allocator);
	LzmaEnc_Destroy(encoder, &allocator, &allocator);
	if (res != SZ_OK) {
		fprintf(stderr, "lzma_encode: encoding failed (%d)\n", res);
		return 1;
	}
	return fwrite(out, 1, out_size, stdout) == out_size ? 0 : 1;
}
