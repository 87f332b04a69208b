// A small one-shot LZMA encoder for node data: a raw stream (no header, no size, no end
// marker) of the literal and position context bits 0, found by greedy parsing over hash
// chains. Its workspace is a few pages where a parsing encoder's price tables take dozens.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct lzma_encoder;

struct lzma_encoder_properties {
	int level;		// 0-9: how far the match finder looks
	u32 dict_size;		// bytes a match may reach back
	unsigned lc, lp, pb;	// context bits; only 0, 0, 0 are built
	unsigned nice_len;	// a match this long ends the search (2-273)
};

constexpr unsigned LZMA_ENCODER_PROPS_SIZE = 5;

// A zeroed workspace, or null when memory is short. May sleep.
[[nodiscard]] lzma_encoder *lzma_encoder_create();
void lzma_encoder_destroy(lzma_encoder *enc);
// -EINVAL for properties this encoder does not build.
[[nodiscard]] int lzma_encoder_set_properties(lzma_encoder *enc,
					      const lzma_encoder_properties *props);
// The five property bytes a decoder needs: (pb * 5 + lp) * 9 + lc, the dictionary size.
void lzma_encoder_write_properties(const lzma_encoder *enc, u8 out[LZMA_ENCODER_PROPS_SIZE]);
// Encodes all of in into out; *out_len is the room on entry and the bytes produced on
// return. -ENOSPC when the stream does not fit, -EFBIG for an input of 64 KiB or more.
// One caller at a time per workspace.
[[nodiscard]] int lzma_encoder_encode(lzma_encoder *enc, u8 *out, u32 *out_len, const u8 *in,
				      u32 in_len);

} // namespace kernel
