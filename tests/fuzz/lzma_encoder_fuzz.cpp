// The jffs2 node compressor's LZMA encoder: whatever the data, a stream that fits decodes to
// exactly its input under the properties it announces, and a room too small is refused
// without a byte written past it.
// Input: two control bytes (how much of the input's worst-case room to offer, in 1/256ths,
// and a fill byte for the input repeated by a period), then the data to compress.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <LzmaDec.h>
}

#include <kernel/errno.h>

#include "fuzz.h"
#include "lzma_encoder.h"

using namespace kernel;

namespace {

void *
sdk_alloc(void *, size_t size)
{
	return std::malloc(size);
}

void
sdk_free(void *, void *p)
{
	std::free(p);
}

ISzAlloc sdk_allocator = {sdk_alloc, sdk_free};

constexpr unsigned data_max = 4096;
// Twice the input is more than any stream needs (a literal costs at most nine of its
// coder's near-even decisions, then the flush); the rest of the buffer is where overruns
// would land.
constexpr unsigned slack = data_max + 64;
constexpr uint8_t guard = 0xa5;

lzma_encoder *
encoder()
{
	static lzma_encoder *enc = [] {
		lzma_encoder *e = lzma_encoder_create();
		const lzma_encoder_properties props = {
			.level = 9, .dict_size = 8192, .lc = 0, .lp = 0, .pb = 0, .nice_len = 273};
		if (!e || lzma_encoder_set_properties(e, &props))
			std::abort();
		return e;
	}();
	return enc;
}

// The data: the fuzzer's bytes, stretched by repeating them with a fill between copies up
// to a page, so that long matches and repeats at every distance are reached.
unsigned
data_from(fuzz::input &in, uint8_t fill, uint8_t *data)
{
	unsigned len = 0;
	if (!in.size)
		return 0;
	while (len < data_max) {
		const size_t take = in.size < data_max - len ? in.size : data_max - len;
		std::memcpy(data + len, in.data, take);
		len += unsigned(take);
		if (fill == 0 || len == data_max)
			break;
		data[len++] = fill;
		fill = uint8_t(fill * 7 + 1);
		if (fill == 0)
			break;
	}
	return len;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
	fuzz::input in{bytes, size};
	const uint8_t share = in.byte(), fill = in.byte();
	static uint8_t data[data_max], out[data_max + slack + 16], back[data_max];
	const unsigned len = data_from(in, fill, data);
	if (!len)
		return 0;

	const unsigned full = 2 * len + 64;
	const unsigned room = share == 0xff ? full : full * share / 256;
	std::memset(out, guard, sizeof out);
	u32 produced = room;
	const int err = lzma_encoder_encode(encoder(), out, &produced, data, len);
	for (unsigned i = room; i < sizeof out; i++)
		if (out[i] != guard)
			std::abort();
	if (err == -ENOSPC)
		return share == 0xff ? (std::abort(), 0) : 0;
	if (err || produced > room)
		std::abort();

	u8 props[LZMA_ENCODER_PROPS_SIZE];
	lzma_encoder_write_properties(encoder(), props);
	SizeT back_len = len, consumed = produced;
	ELzmaStatus status;
	const SRes res = LzmaDecode(back, &back_len, out, &consumed, props, LZMA_PROPS_SIZE,
				    LZMA_FINISH_ANY, &status, &sdk_allocator);
	if (res != SZ_OK || back_len != len || std::memcmp(back, data, len))
		std::abort();
	return 0;
}
