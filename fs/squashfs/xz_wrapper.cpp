// The xz decompressor of squashfs: one .xz stream per stored block, decoded with a
// dictionary allocated once per mount. Input is taken straight from the buffer heads and
// output written straight into the actor's buffers; a block that would decode past the
// actor's last buffer makes the decoder stop with an error.
#include <kernel/block/buffer_head.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/xz.h>

#include "squashfs.h"

namespace kernel {

namespace {

// Turns one stored block back into pages through a decoder that lives as long as its state object.
// squashfs_xz_options settles the dictionary size, squashfs_xz_create builds the decoder from it,
// and squashfs_xz_decompress resets and reuses that decoder for each block until
// squashfs_xz_release frees it. The decoder and its buffer cursor are changed during a call, so
// one state can serve only one block at a time.
struct squashfs_xz_state {
	xz_dec *state;
	xz_buf buf;
};

struct squashfs_xz_opts {
	int dict_size;
};

// Dictionary sizes an encoder writes: 2^n or 2^n + 2^(n+1).
bool
xz_dictionary_size_valid(u32 size)
{
	if (size == 0)
		return false;
	// The lowest set bit gives low. For 12288 it is 4096, and 4096 + 8192 matches; 20480 has the
	// same low but matches neither form.
	unsigned n = unsigned(__builtin_ctz(size));
	u64 low = u64(1) << n;
	return size == low || size == low + (low << 1);
}

void *
squashfs_xz_options(squashfs_sb_info *msblk, void *buffer, int length)
{
	auto *opts = static_cast<squashfs_xz_opts *>(kmalloc(sizeof(squashfs_xz_opts), GFP_KERNEL));
	if (!opts)
		return ERR_PTR(-ENOMEM);
	// No stored options: the dictionary is as large as a block but at least 8192 bytes, so
	// 4096-byte blocks still get 8192.
	if (!buffer) {
		opts->dict_size = int(msblk->block_size > 8192 ? msblk->block_size : 8192);
		return opts;
	}
	const auto *block = static_cast<const squashfs_xz_options_block *>(buffer);
	// The length is tested first, so a short options block is refused before its dictionary size
	// is read.
	if (length < int(sizeof(squashfs_xz_options_block)) ||
	    !xz_dictionary_size_valid(block->dictionary_size)) {
		kfree(opts);
		return ERR_PTR(-EIO);
	}
	opts->dict_size = int(block->dictionary_size);
	return opts;
}

void *
squashfs_xz_create(squashfs_sb_info *, void *options)
{
	const auto *opts = static_cast<const squashfs_xz_opts *>(options);
	auto *stream = static_cast<squashfs_xz_state *>(kzalloc(sizeof(squashfs_xz_state), GFP_KERNEL));
	// XZ_PREALLOC allocates the dictionary now, so decoding a block later needs no memory
	// allocation for it.
	if (stream)
		stream->state = xz_dec_init(XZ_PREALLOC, u32(opts->dict_size));
	if (!stream || !stream->state) {
		kfree(stream);
		printk(KERN_ERR "SQUASHFS error: Failed to initialise xz decompressor\n");
		return ERR_PTR(-ENOMEM);
	}
	return stream;
}

void
squashfs_xz_release(void *state)
{
	auto *stream = static_cast<squashfs_xz_state *>(state);
	if (!stream)
		return;
	xz_dec_end(stream->state);
	kfree(stream);
}

int
squashfs_xz_decompress(squashfs_sb_info *msblk, void *state, buffer_head **bh, int b, int offset,
		       int length, squashfs_output_actor *output)
{
	auto *stream = static_cast<squashfs_xz_state *>(state);
	int k = 0, total = 0;
	xz_ret xz_err;

	xz_dec_reset(stream->state);
	stream->buf.in_pos = 0;
	stream->buf.in_size = 0;
	stream->buf.out_pos = 0;
	stream->buf.out_size = SQUASHFS_PAGE_SIZE;
	stream->buf.out = static_cast<u8 *>(squashfs_first_page(output));

	do {
		if (stream->buf.in_pos == stream->buf.in_size && k < b) {
			// Only the first buffer starts at offset. With 1024-byte device blocks, offset 1000
			// and length 1500, the buffers supply 24, 1024 and 452 bytes.
			int avail = squashfs_min(length, msblk->devblksize - offset);
			length -= avail;
			stream->buf.in = reinterpret_cast<const u8 *>(bh[k]->data) + offset;
			stream->buf.in_size = size_t(avail);
			stream->buf.in_pos = 0;
			offset = 0;
		}
		if (stream->buf.out_pos == stream->buf.out_size) {
			u8 *next = static_cast<u8 *>(squashfs_next_page(output));
			// With no page left the output stays full, yet the decoder still runs: it may have
			// only the stream's trailer to check.
			if (next) {
				stream->buf.out = next;
				stream->buf.out_pos = 0;
				total += int(SQUASHFS_PAGE_SIZE);
			}
		}
		xz_err = xz_dec_run(stream->state, &stream->buf);
		// A buffer is released only once its input is used up, since the decoder reads directly
		// from it.
		if (stream->buf.in_pos == stream->buf.in_size && k < b)
			brelse(bh[k++]);
	} while (xz_err == XZ_OK);

	squashfs_finish_page(output);
	// Success also requires that every buffer was consumed. total counts the pages already left
	// behind: 10000 bytes in 4096-byte pages give 8192 + 1808.
	if (xz_err == XZ_STREAM_END && k == b)
		return total + int(stream->buf.out_pos);
	for (; k < b; k++)
		brelse(bh[k]);
	return -EIO;
}

} // namespace

const squashfs_decompressor_ops squashfs_xz_comp_ops = {
	.init = squashfs_xz_create,
	.comp_opts = squashfs_xz_options,
	.free = squashfs_xz_release,
	.decompress = squashfs_xz_decompress,
	.id = SQUASHFS_XZ,
	.name = "xz",
	.supported = 1,
};

} // namespace kernel
