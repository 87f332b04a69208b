// LZMA2 chunk decoding over the SDK's LZMA decoder (internal to the .xz decoder).
#pragma once

#include <lib/xz.h>

#include "LzmaDec.h"

namespace kernel {

struct xz_lzma2 {
	CLzmaDec lzma;
	u8 *dict;		// circular dictionary of dict_cap bytes
	u32 dict_cap;
	int seq;
	u32 unpacked;		// bytes of the current chunk still to produce
	u32 packed;		// input bytes of the current LZMA chunk still to take
	bool need_dict_reset;
	bool need_props;
	bool need_state_reset;
	bool lzma_chunk;
};

// Probabilities for the largest lc + lp; false when memory runs out.
[[nodiscard]] bool xz_lzma2_create(xz_lzma2 *s);
void xz_lzma2_destroy(xz_lzma2 *s);
// Starts a block with a dictionary of dict_size bytes, the buffer already sized.
[[nodiscard]] xz_ret xz_lzma2_reset(xz_lzma2 *s, u32 dict_size);
// XZ_STREAM_END once the end-of-data chunk is read.
[[nodiscard]] xz_ret xz_lzma2_run(xz_lzma2 *s, xz_buf *b);
// The dictionary size coded by an LZMA2 property byte; false when invalid.
[[nodiscard]] bool xz_lzma2_dict_size(u8 prop, u32 *size);

} // namespace kernel
