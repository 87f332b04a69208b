// Reading one stored block of the image through the device's buffer heads, into an output
// actor: decompressed by the mount's decoder, or copied when stored uncompressed. Metadata
// blocks carry their 16-bit length word in front (read synchronously from the first device
// block); data blocks, fragment blocks and tables have their 32-bit length word elsewhere.
// The rest of a block is submitted in one batch so that the block layer can merge it.
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <kernel/errno.h>
#include <kernel/fs/super.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "squashfs.h"

namespace kernel {

namespace {

constexpr int READ = 0;

bdev *
sb_device(superblock *sb)
{
	return static_cast<bdev *>(sb->bdev);
}

// Positions come from the image itself (block lists, tables): compare without wrapping.
bool
within_image(const squashfs_sb_info *msblk, u64 index, u64 length)
{
	return index + length >= index && index + length <= u64(msblk->bytes_used);
}

buffer_head *
device_block_read(superblock *sb, u64 block)
{
	return __bread_gfp(sb_device(sb), block, unsigned(squashfs_sb(sb)->devblksize), GFP_NOFS);
}

// Reads the two bytes of a metadata block's length word at (*cur_index, *offset), which may
// straddle two device blocks, and leaves the position on the first stored byte: the device
// block holding it (read), or null on a read error.
buffer_head *
metadata_length_read(superblock *sb, u64 *cur_index, int *offset, int *length)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	buffer_head *bh = device_block_read(sb, *cur_index);
	if (!bh)
		return nullptr;
	const auto *data = reinterpret_cast<const u8 *>(bh->data);
	if (msblk->devblksize - *offset == 1) {
		*length = data[*offset];
		brelse(bh);
		bh = device_block_read(sb, ++*cur_index);
		if (!bh)
			return nullptr;
		*length |= reinterpret_cast<const u8 *>(bh->data)[0] << 8;
		*offset = 1;
		return bh;
	}
	*length = data[*offset] | data[*offset + 1] << 8;
	*offset += 2;
	if (*offset == msblk->devblksize) {
		brelse(bh);
		bh = device_block_read(sb, ++*cur_index);
		if (!bh)
			return nullptr;
		*offset = 0;
	}
	return bh;
}

// Copies a block stored uncompressed out of the device blocks into the actor, releasing each
// buffer head after use: false when the actor ran out of buffers.
bool
stored_block_copy(squashfs_sb_info *msblk, buffer_head **bh, int b, int offset, int length,
		  squashfs_output_actor *output)
{
	char *data = static_cast<char *>(squashfs_first_page(output));
	int pg_offset = 0;
	int bytes = length;
	bool ok = data != nullptr;
	for (int k = 0; k < b; k++) {
		int in = ok ? squashfs_min(bytes, msblk->devblksize - offset) : 0;
		bytes -= in;
		while (in) {
			if (pg_offset == int(SQUASHFS_PAGE_SIZE)) {
				data = static_cast<char *>(squashfs_next_page(output));
				pg_offset = 0;
				if (!data) {
					ok = false;
					break;
				}
			}
			int avail = squashfs_min(in, int(SQUASHFS_PAGE_SIZE) - pg_offset);
			memcpy(data + pg_offset, bh[k]->data + offset, size_t(avail));
			in -= avail;
			pg_offset += avail;
			offset += avail;
		}
		offset = 0;
		brelse(bh[k]);
	}
	squashfs_finish_page(output);
	return ok;
}

} // namespace

int
squashfs_read_data(superblock *sb, u64 index, int length, u64 *next_index,
		   squashfs_output_actor *output)
{
	squashfs_sb_info *msblk = squashfs_sb(sb);
	int offset = int(index & u64(msblk->devblksize - 1));
	u64 cur_index = index >> msblk->devblksize_log2;
	int bytes, compressed, b = 0, k = 0;

	u64 array_len = ((u64(output->length) + u64(msblk->devblksize) - 1) >> msblk->devblksize_log2) + 1;
	if (array_len >= (1u << 30))
		return -ENOMEM;
	auto **bh = static_cast<buffer_head **>(kzalloc(size_t(array_len) * sizeof(buffer_head *), GFP_KERNEL));
	if (!bh)
		return -ENOMEM;

	if (length) {
		// A data block: its length word came from a block list, a fragment record or the
		// caller.
		bytes = -offset;
		compressed = !squashfs_block_stored_raw(u32(length));
		length = int(squashfs_block_size_of(u32(length)) & SQUASHFS_BLOCK_LENGTH_MASK);
		if (next_index)
			*next_index = index + u64(length);
		if (length < 0 || length > output->length || !within_image(msblk, index, u64(length)))
			goto read_failure;
		for (b = 0; bytes < length; b++, cur_index++) {
			bh[b] = __getblk_gfp(sb_device(sb), cur_index, unsigned(msblk->devblksize), GFP_NOFS);
			if (!bh[b])
				goto block_release;
			bytes += msblk->devblksize;
		}
		ll_rw_block(READ, b, bh);
	} else {
		if (!within_image(msblk, index, 2))
			goto read_failure;
		bh[0] = metadata_length_read(sb, &cur_index, &offset, &length);
		if (!bh[0])
			goto read_failure;
		b = 1;
		bytes = msblk->devblksize - offset;
		compressed = !(length & SQUASHFS_COMPRESSED_BIT);
		length &= ~SQUASHFS_COMPRESSED_BIT;
		if (!length)
			length = int(SQUASHFS_COMPRESSED_BIT);
		if (next_index)
			*next_index = index + u64(length) + 2;
		if (length > output->length || !within_image(msblk, index, u64(length)))
			goto block_release;
		for (; bytes < length; b++) {
			bh[b] = __getblk_gfp(sb_device(sb), ++cur_index, unsigned(msblk->devblksize), GFP_NOFS);
			if (!bh[b])
				goto block_release;
			bytes += msblk->devblksize;
		}
		ll_rw_block(READ, b - 1, bh + 1);
	}

	for (int i = 0; i < b; i++) {
		wait_on_buffer(bh[i]);
		if (!buffer_uptodate(bh[i]))
			goto block_release;
	}

	if (compressed) {
		// The decoder releases the buffer heads in every case.
		length = squashfs_decompress_block(msblk, bh, b, offset, length, output);
		if (length < 0)
			goto read_failure;
	} else if (!stored_block_copy(msblk, bh, b, offset, length, output)) {
		goto read_failure;
	}
	kfree(bh);
	return length;

block_release:
	for (; k < b; k++)
		brelse(bh[k]);
read_failure:
	printk(KERN_ERR "SQUASHFS error: squashfs_read_data failed to read block 0x%llx\n",
	       (unsigned long long)index);
	kfree(bh);
	return -EIO;
}

} // namespace kernel
