// The table of compressors an image may name, the optional compressor-options block after
// the super block, and the mount's one decoder state. Only xz is built in; the others are
// named so that the mount can refuse them by name.
#include <kernel/errno.h>
#include <kernel/fs/super.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>

#include "squashfs.h"

namespace kernel {

namespace {

const squashfs_decompressor_ops squashfs_zlib_comp_ops = {.id = SQUASHFS_ZLIB, .name = "zlib"};
const squashfs_decompressor_ops squashfs_lzo_comp_ops = {.id = SQUASHFS_LZO, .name = "lzo"};
const squashfs_decompressor_ops squashfs_lzma_unsupported_comp_ops = {.id = SQUASHFS_LZMA,
								      .name = "lzma"};
const squashfs_decompressor_ops squashfs_unknown_comp_ops = {.id = 0, .name = "unknown"};

// In search order; the id 0 record ends it.
const squashfs_decompressor_ops *const decompressor[] = {
	&squashfs_zlib_comp_ops,
	&squashfs_lzo_comp_ops,
	&squashfs_xz_comp_ops,
	&squashfs_lzma_unsupported_comp_ops,
	&squashfs_unknown_comp_ops,
};

// The decoded options block at byte 96 (bit 10 of the flags), or null without one.
void *
comp_opts_get(superblock *sb, u16 flags)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	void *buffer = nullptr;
	int length = 0;
	if (flags & SQUASHFS_COMP_OPT) {
		buffer = kmalloc(SQUASHFS_PAGE_SIZE, GFP_KERNEL);
		squashfs_output_actor *actor = buffer ? squashfs_actor_create(&buffer, 1, 0) : nullptr;
		if (!actor) {
			kfree(buffer);
			return ERR_PTR(-ENOMEM);
		}
		length = squashfs_read_data(sb, sizeof(squashfs_super_block), 0, nullptr, actor);
		squashfs_actor_free(actor);
		if (length < 0) {
			kfree(buffer);
			return ERR_PTR(length);
		}
	}
	void *options = nullptr;
	if (msblk->decompressor->comp_opts)
		options = msblk->decompressor->comp_opts(msblk, buffer, length);
	kfree(buffer);
	return options;
}

} // namespace

const squashfs_decompressor_ops *
squashfs_decompressor_find(int id)
{
	int i = 0;
	while (decompressor[i]->id != id && decompressor[i]->id != 0)
		i++;
	return decompressor[i];
}

squashfs_decomp_stream *
squashfs_stream_create(squashfs_sb_info *msblk, void *options)
{
	auto *stream = static_cast<squashfs_decomp_stream *>(kzalloc(sizeof(squashfs_decomp_stream), GFP_KERNEL));
	if (!stream)
		return ERR_PTR<squashfs_decomp_stream>(-ENOMEM);
	void *state = msblk->decompressor->init(msblk, options);
	if (IS_ERR(state)) {
		kfree(stream);
		return ERR_PTR<squashfs_decomp_stream>(PTR_ERR(state));
	}
	stream->state = state;
	kfree(options);
	return stream;
}

squashfs_decomp_stream *
squashfs_stream_setup(superblock *sb, u16 flags)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	void *options = comp_opts_get(sb, flags);
	if (IS_ERR(options))
		return ERR_PTR<squashfs_decomp_stream>(PTR_ERR(options));
	squashfs_decomp_stream *stream = squashfs_stream_create(msblk, options);
	if (IS_ERR(stream))
		kfree(options);
	return stream;
}

void
squashfs_stream_destroy(squashfs_sb_info *msblk)
{
	if (!msblk->stream)
		return;
	msblk->decompressor->free(msblk->stream->state);
	kfree(msblk->stream);
	msblk->stream = nullptr;
}

int
squashfs_decompress_block(squashfs_sb_info *msblk, buffer_head **bh, int b, int offset, int length,
			  squashfs_output_actor *output)
{
	int res = msblk->decompressor->decompress(msblk, msblk->stream->state, bh, b, offset, length,
						 output);
	if (res < 0)
		printk(KERN_ERR "SQUASHFS error: %s decompression failed, data probably corrupt\n",
		       msblk->decompressor->name);
	return res;
}

} // namespace kernel
