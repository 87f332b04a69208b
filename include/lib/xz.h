// The .xz stream decoder: stream and block headers, CRC32/CRC64 checks, the index and
// LZMA2 data. Driven through four calls over a buffer record the caller moves along.
#pragma once

#include <lib/types.h>

namespace kernel {

enum xz_mode { XZ_SINGLE = 0, XZ_PREALLOC = 1, XZ_DYNALLOC = 2 };

enum xz_ret {
	XZ_OK = 0,		// progress made, more to do
	XZ_STREAM_END = 1,	// the stream and its checks are complete
	XZ_UNSUPPORTED_CHECK,	// check type unknown here; calling again goes on unchecked
	XZ_MEM_ERROR,		// the dictionary could not be allocated
	XZ_MEMLIMIT_ERROR,	// the stream needs a dictionary above the maximum
	XZ_FORMAT_ERROR,	// not an .xz stream
	XZ_OPTIONS_ERROR,	// a filter or option this decoder does not take
	XZ_DATA_ERROR,		// corrupt data or a failed check
	XZ_BUF_ERROR,		// no progress possible with the buffers given
};

struct xz_buf {
	const u8 *in;
	size_t in_pos;
	size_t in_size;
	u8 *out;
	size_t out_pos;
	size_t out_size;
};

struct xz_dec;

// mode: XZ_PREALLOC allocates a dictionary of dict_max bytes now; the others allocate on
// demand up to dict_max. Returns null when memory runs out.
[[nodiscard]] xz_dec *xz_dec_init(xz_mode mode, u32 dict_max);
[[nodiscard]] xz_ret xz_dec_run(xz_dec *s, xz_buf *b);
void xz_dec_reset(xz_dec *s);
void xz_dec_end(xz_dec *s);

// CRC-64 (ECMA-182, reflected) with the usual inversions: seed 0, chain the results.
[[nodiscard]] u64 xz_crc64(u64 crc, const void *data, size_t len);

} // namespace kernel
