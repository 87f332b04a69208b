// The xz decompressor for callers that take their output in pieces (the initial file
// system): the stream runs through the xz decoder into one bounce buffer, flushed whenever
// it fills and at the stream's end.
#include <uapi/errno.h>
#include <lib/env.h>
#include <lib/decompress.h>
#include <lib/xz.h>

namespace kernel {

namespace {

constexpr u32 UNXZ_DICT_MAX = 8u << 20;
constexpr unsigned long UNXZ_OUT_SIZE = 64 * 1024;

int
xz_error(xz_ret ret)
{
	switch (ret) {
	case XZ_MEM_ERROR:
	case XZ_MEMLIMIT_ERROR:
		return -ENOMEM;
	default:
		return -EINVAL;
	}
}

} // namespace

int
unxz(const u8 *input, long length, decompress_flush_fn flush, long *consumed)
{
	*consumed = 0;
	if (length <= 0)
		return -EINVAL;
	u8 *out = static_cast<u8 *>(kmalloc(UNXZ_OUT_SIZE, GFP_KERNEL));
	xz_dec *dec = out ? xz_dec_init(XZ_DYNALLOC, UNXZ_DICT_MAX) : nullptr;
	if (!dec) {
		kfree(out);
		return -ENOMEM;
	}
	xz_buf b = {input, 0, size_t(length), out, 0, UNXZ_OUT_SIZE};
	int result = 0;
	for (;;) {
		xz_ret ret = xz_dec_run(dec, &b);
		if (ret == XZ_UNSUPPORTED_CHECK)
			ret = xz_dec_run(dec, &b);	// an unknown check goes on unchecked
		const bool done = ret == XZ_STREAM_END;
		if (b.out_pos && (b.out_pos == b.out_size || done || ret != XZ_OK)) {
			if (flush(out, b.out_pos) != long(b.out_pos)) {
				result = -EIO;
				break;
			}
			b.out_pos = 0;
		}
		if (done)
			break;
		if (ret != XZ_OK) {
			// Input that ends inside the stream leaves the decoder without progress.
			result = ret == XZ_BUF_ERROR ? -EINVAL : xz_error(ret);
			break;
		}
	}
	*consumed = long(b.in_pos);
	xz_dec_end(dec);
	kfree(out);
	return result;
}

} // namespace kernel
