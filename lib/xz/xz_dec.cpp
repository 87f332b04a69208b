// The .xz container: stream header, blocks (header, LZMA2 data, padding, check), the index
// and the stream footer. Header-sized pieces are gathered in a small buffer so input may
// arrive in pieces of any size.
#include <lib/env.h>
#include <lib/digest/crc32.h>
#include <lib/string.h>
#include <lib/xz.h>

#include "lzma2.h"

namespace kernel {
namespace {

// Decodes an .xz stream as a state machine that can stop at any byte and resume in the next call.
// xz_dec_run calls run, which dispatches on seq; a step answers XZ_STREAM_END to let the loop go
// on at once, XZ_OK to wait for more buffer, and any other result ends the call. Fixed-size pieces
// go through temp: want_temp sets how much is needed and fill_temp gathers it. Finished blocks are
// summed in blocks, index records in index, and the two must agree before the footer is read.
constexpr u8 HEADER_MAGIC[6] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr u8 FOOTER_MAGIC[2] = {'Y', 'Z'};
constexpr size_t STREAM_FLAGS_SIZE = 2;
// Header: magic, flags, CRC32 of the flags. Footer: CRC32, backward size, flags, magic.
constexpr size_t STREAM_HEADER_SIZE = 12;
static_assert(sizeof(HEADER_MAGIC) + STREAM_FLAGS_SIZE + 4 == STREAM_HEADER_SIZE);
static_assert(4 + 4 + STREAM_FLAGS_SIZE + sizeof(FOOTER_MAGIC) == STREAM_HEADER_SIZE);
// The largest value nine 7-bit groups can hold, 2^63 - 1. VLI_MAX + 1 can therefore never be read
// from a stream and marks a size that the block header leaves out.
constexpr u64 VLI_MAX = ~0ULL >> 1;
constexpr u64 FILTER_LZMA2 = 0x21;

enum check_type : u8 { CHECK_NONE = 0, CHECK_CRC32 = 1, CHECK_CRC64 = 4 };

enum seq : int {
	SEQ_STREAM_HEADER, SEQ_BLOCK_START, SEQ_BLOCK_HEADER, SEQ_BLOCK_DATA, SEQ_BLOCK_PADDING,
	SEQ_BLOCK_CHECK, SEQ_INDEX, SEQ_INDEX_PADDING, SEQ_INDEX_CRC, SEQ_STREAM_FOOTER,
	SEQ_DONE,
};

// The index as seen while decoding blocks and as read from the index: equal when sound.
struct index_sum {
	u64 count;
	u64 unpadded;
	u64 uncompressed;
	u32 crc;
};

} // namespace

struct xz_dec {
	xz_mode mode;
	u32 dict_max;
	int seq;
	u8 check;
	bool skip_check;	// unknown check type: its bytes are passed over
	bool made_progress;
	u8 temp[1024];		// the largest block header: (0xff + 1) * 4 bytes
	size_t temp_pos;
	size_t temp_size;
	u64 compressed_limit;	// from the block header, or VLI_MAX+1 when absent
	u64 uncompressed_limit;
	u64 compressed;
	u64 uncompressed;
	u32 header_size;
	u32 crc32;
	u64 crc64;
	index_sum blocks;
	index_sum index;
	u64 index_size;
	u64 vli;
	unsigned vli_shift;
	int index_field;	// 0: count, 1: unpadded size, 2: uncompressed size
	u64 record_unpadded;
	u8 index_crc[4];
	u32 padding;		// zero bytes after the block's data
	xz_lzma2 lzma2;
};

namespace {

size_t
check_size(u8 type)
{
	constexpr u8 sizes[16] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};
	return sizes[type & 15];
}

// The inversions before and after cancel between calls, so a sum can be continued piece by piece
// from a start value of 0.
u32
crc32(u32 crc, const void *p, size_t n)
{
	return ~crc32_le(~crc, p, n);
}

u32
get_le32(const u8 *p)
{
	return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

// Gathers temp_size bytes into temp; true once they are all there.
bool
fill_temp(xz_dec *s, xz_buf *b)
{
	// With temp_size 0, as for a block without a check, this is complete at once and takes no
	// input.
	size_t n = s->temp_size - s->temp_pos;
	if (b->in_size - b->in_pos < n)
		n = b->in_size - b->in_pos;
	memcpy(s->temp + s->temp_pos, b->in + b->in_pos, n);
	b->in_pos += n;
	s->temp_pos += n;
	return s->temp_pos == s->temp_size;
}

void
want_temp(xz_dec *s, size_t size)
{
	s->temp_pos = 0;
	s->temp_size = size;
}

// One byte of a variable-length integer; XZ_STREAM_END when it is complete.
xz_ret
vli_byte(u64 *vli, unsigned *shift, u8 c)
{
	if (*shift == 0)
		*vli = 0;
	*vli |= u64(c & 0x7f) << *shift;
	// Seven bits per byte, lowest group first: 0x80 0x01 gives 0 | 1 << 7 = 128. A ninth byte that
	// still asks for another brings the shift to 63 and is refused, which keeps values within
	// VLI_MAX.
	if (c & 0x80) {
		*shift += 7;
		return *shift >= 63 ? XZ_DATA_ERROR : XZ_OK;
	}
	if (c == 0 && *shift != 0)
		return XZ_DATA_ERROR;	// not the shortest form
	*shift = 0;
	return XZ_STREAM_END;
}

// A whole integer from temp at *pos, bounded by end.
bool
vli_at(const u8 *p, size_t *pos, size_t end, u64 *out)
{
	unsigned shift = 0;
	while (*pos < end) {
		xz_ret r = vli_byte(out, &shift, p[(*pos)++]);
		if (r == XZ_STREAM_END)
			return true;
		if (r != XZ_OK)
			return false;
	}
	return false;
}

// The totals alone would not notice records in another order; the chained CRC32 does. The pair is
// hashed as it lies in memory, which is enough because both sums are made here on the same
// machine.
void
index_add(index_sum *sum, u64 unpadded, u64 uncompressed)
{
	u64 pair[2] = {unpadded, uncompressed};
	sum->count++;
	sum->unpadded += unpadded;
	sum->uncompressed += uncompressed;
	sum->crc = crc32(sum->crc, pair, sizeof(pair));
}

xz_ret
stream_header(xz_dec *s)
{
	const u8 *h = s->temp;
	if (memcmp(h, HEADER_MAGIC, sizeof(HEADER_MAGIC)) != 0)
		return XZ_FORMAT_ERROR;
	if (crc32(0, h + 6, 2) != get_le32(h + 8))
		return XZ_DATA_ERROR;
	if (h[6] != 0 || (h[7] & 0xf0) != 0)
		return XZ_OPTIONS_ERROR;
	s->check = h[7];
	if (s->check != CHECK_NONE && s->check != CHECK_CRC32 && s->check != CHECK_CRC64) {
		s->skip_check = true;
		return XZ_UNSUPPORTED_CHECK;
	}
	return XZ_OK;
}

xz_ret
stream_footer(xz_dec *s)
{
	const u8 *f = s->temp;
	if (memcmp(f + 10, FOOTER_MAGIC, 2) != 0)
		return XZ_DATA_ERROR;
	if (crc32(0, f + 4, 6) != get_le32(f))
		return XZ_DATA_ERROR;
	// The footer holds the index size in units of four bytes, less one. An index without records
	// is 00 00, two bytes of padding and the CRC32, 8 bytes in all: 8 >> 2 = 2 matches a stored 1.
	if ((s->index_size >> 2) != u64(get_le32(f + 4)) + 1)
		return XZ_DATA_ERROR;
	if (f[8] != 0 || f[9] != s->check)
		return XZ_DATA_ERROR;
	return XZ_STREAM_END;
}

// A dictionary of at least size bytes, within the mode's limits.
xz_ret
dict_for(xz_dec *s, u32 size)
{
	if (size > s->dict_max)
		return XZ_MEMLIMIT_ERROR;
	if (size < 4096)
		size = 4096;
	// With XZ_PREALLOC, xz_dec_init has already allocated for dict_max, and the test above keeps
	// size within it. Otherwise the buffer only grows and is kept for later blocks.
	if (s->mode == XZ_PREALLOC || s->lzma2.dict_cap >= size)
		return XZ_OK;
	kvfree(s->lzma2.dict);
	// Cleared before the new allocation, so that after a failure the capacity doesn't claim a
	// buffer that is gone and a later block tries again.
	s->lzma2.dict_cap = 0;
	s->lzma2.dict = static_cast<u8 *>(vzalloc(size));
	if (s->lzma2.dict == nullptr)
		return XZ_MEM_ERROR;
	s->lzma2.dict_cap = size;
	return XZ_OK;
}

// The filter chain: exactly one filter, LZMA2, with its one property byte.
xz_ret
filters(xz_dec *s, size_t pos, size_t end)
{
	u64 id, props;
	const u8 *h = s->temp;
	if (!vli_at(h, &pos, end, &id) || !vli_at(h, &pos, end, &props))
		return XZ_DATA_ERROR;
	if (id != FILTER_LZMA2 || props != 1)
		return XZ_OPTIONS_ERROR;
	if (pos >= end)
		return XZ_DATA_ERROR;
	u32 dict_size;
	if (!xz_lzma2_dict_size(h[pos++], &dict_size))
		return XZ_OPTIONS_ERROR;
	while (pos < end)
		if (h[pos++] != 0)
			return XZ_OPTIONS_ERROR;
	if (xz_ret r = dict_for(s, dict_size); r != XZ_OK)
		return r;
	return xz_lzma2_reset(&s->lzma2, dict_size);
}

xz_ret
block_header(xz_dec *s)
{
	const u8 *h = s->temp;
	// temp_size is at least 8 here, since a size byte of 0 goes to the index; the last four bytes
	// are the CRC32 of all before them.
	size_t end = s->temp_size - 4;
	if (crc32(0, h, end) != get_le32(h + end))
		return XZ_DATA_ERROR;
	u8 flags = h[1];
	if ((flags & 0x3c) != 0)
		return XZ_OPTIONS_ERROR;
	if ((flags & 0x03) != 0)
		return XZ_OPTIONS_ERROR;	// more than one filter
	size_t pos = 2;
	s->compressed_limit = VLI_MAX + 1;
	s->uncompressed_limit = VLI_MAX + 1;
	if ((flags & 0x40) && (!vli_at(h, &pos, end, &s->compressed_limit) ||
			       s->compressed_limit == 0))
		return XZ_DATA_ERROR;
	if ((flags & 0x80) && !vli_at(h, &pos, end, &s->uncompressed_limit))
		return XZ_DATA_ERROR;
	s->header_size = u32(s->temp_size);
	s->compressed = 0;
	s->uncompressed = 0;
	s->crc32 = 0;
	s->crc64 = 0;
	s->padding = 0;
	return filters(s, pos, end);
}

void
check_update(xz_dec *s, const u8 *p, size_t n)
{
	if (s->check == CHECK_CRC32)
		s->crc32 = crc32(s->crc32, p, n);
	else if (s->check == CHECK_CRC64)
		s->crc64 = xz_crc64(s->crc64, p, n);
}

xz_ret
block_data(xz_dec *s, xz_buf *b)
{
	size_t in0 = b->in_pos, out0 = b->out_pos;
	xz_ret r = xz_lzma2_run(&s->lzma2, b);
	s->compressed += b->in_pos - in0;
	s->uncompressed += b->out_pos - out0;
	check_update(s, b->out + out0, b->out_pos - out0);
	// An overrun is caught on each call; only at the end of the data, below, must the sizes match
	// exactly. XZ_OK with seq changed tells run that the block's data is finished.
	if (s->compressed > s->compressed_limit || s->uncompressed > s->uncompressed_limit)
		return XZ_DATA_ERROR;
	if (r != XZ_STREAM_END)
		return r;
	if ((s->compressed_limit <= VLI_MAX && s->compressed != s->compressed_limit) ||
	    (s->uncompressed_limit <= VLI_MAX && s->uncompressed != s->uncompressed_limit))
		return XZ_DATA_ERROR;
	s->seq = SEQ_BLOCK_PADDING;
	return XZ_OK;
}

xz_ret
block_check(xz_dec *s)
{
	u8 want[8];
	for (int i = 0; i < 8; i++)
		want[i] = u8((s->check == CHECK_CRC32 ? s->crc32 : s->crc64) >> (8 * i));
	// want is eight bytes, while a skipped check can be up to 64, so skip_check has to be tested
	// before memcmp. Without a check temp_size is 0 and the comparison holds.
	if (!s->skip_check && memcmp(want, s->temp, s->temp_size) != 0)
		return XZ_DATA_ERROR;
	// Padding is left out: a 12-byte header, 101 bytes of data and a CRC32 give 117, though three
	// zero bytes follow the data.
	index_add(&s->blocks, s->header_size + s->compressed + check_size(s->check),
		  s->uncompressed);
	s->seq = SEQ_BLOCK_START;
	return XZ_OK;
}

xz_ret
index_byte(xz_dec *s, u8 c)
{
	xz_ret r = vli_byte(&s->vli, &s->vli_shift, c);
	if (r != XZ_STREAM_END)
		return r;
	if (s->index_field == 0) {
		if (s->vli != s->blocks.count)
			return XZ_DATA_ERROR;
	} else if (s->index_field == 1) {
		s->record_unpadded = s->vli;
	} else {
		index_add(&s->index, s->record_unpadded, s->vli);
		if (s->index.count > s->blocks.count)
			return XZ_DATA_ERROR;
	}
	// After the count or an uncompressed size the next field is an unpadded size. With no blocks
	// the index ends right after its count, since both counts are 0.
	s->index_field = s->index_field == 1 ? 2 : 1;
	if (s->index.count == s->blocks.count && s->index_field == 1)
		s->seq = SEQ_INDEX_PADDING;
	return XZ_OK;
}

xz_ret
index_end(xz_dec *s)
{
	if (s->index.unpadded != s->blocks.unpadded ||
	    s->index.uncompressed != s->blocks.uncompressed || s->index.crc != s->blocks.crc)
		return XZ_DATA_ERROR;
	return XZ_OK;
}

// Zero bytes up to the next multiple of four of *count, counting them; true when aligned.
xz_ret
padding(xz_buf *b, u64 *count)
{
	while ((*count & 3) != 0) {
		if (b->in_pos == b->in_size)
			return XZ_OK;
		if (b->in[b->in_pos++] != 0)
			return XZ_DATA_ERROR;
		++*count;
	}
	return XZ_STREAM_END;
}

// An index byte, counted and added to the index's CRC32.
bool
take_index_byte(xz_dec *s, xz_buf *b, u8 *c)
{
	if (b->in_pos == b->in_size)
		return false;
	*c = b->in[b->in_pos];
	s->crc32 = crc32(s->crc32, b->in + b->in_pos++, 1);
	s->index_size++;
	return true;
}

xz_ret
block_start(xz_dec *s, xz_buf *b)
{
	if (b->in_pos == b->in_size)
		return XZ_OK;
	// A zero in place of the header size starts the index. That byte belongs to the index's size
	// and CRC32, so both are cleared before it is taken.
	if (b->in[b->in_pos] == 0) {
		s->index_size = 0;
		s->crc32 = 0;
		u8 c;
		(void)take_index_byte(s, b, &c);
		s->index_field = 0;
		s->vli_shift = 0;
		s->seq = SEQ_INDEX;
		return XZ_STREAM_END;
	}
	// The size byte is only looked at, not taken, as it is the first byte of the header and
	// covered by its CRC32; 0xff gives 1024, which just fills temp.
	want_temp(s, (size_t(b->in[b->in_pos]) + 1) * 4);
	s->seq = SEQ_BLOCK_HEADER;
	return XZ_STREAM_END;
}

xz_ret
index_step(xz_dec *s, xz_buf *b)
{
	u8 c;
	if (!take_index_byte(s, b, &c))
		return XZ_OK;
	if (xz_ret r = index_byte(s, c); r != XZ_OK)
		return r;
	return XZ_STREAM_END;
}

xz_ret
index_padding(xz_dec *s, xz_buf *b)
{
	while ((s->index_size & 3) != 0) {
		u8 c;
		if (!take_index_byte(s, b, &c))
			return XZ_OK;
		if (c != 0)
			return XZ_DATA_ERROR;
	}
	if (xz_ret r = index_end(s); r != XZ_OK)
		return r;
	s->index_size += 4;	// the CRC32 belongs to the index's size
	// The CRC32 covers the padding, so it is complete only now. It is laid out lowest byte first,
	// as in the stream, for the memcmp in run.
	u32 crc = s->crc32;
	for (int i = 0; i < 4; i++)
		s->index_crc[i] = u8(crc >> (8 * i));
	want_temp(s, 4);
	s->seq = SEQ_INDEX_CRC;
	return XZ_STREAM_END;
}

// Steps through the sequence while input or output allows; XZ_OK asks for more buffer.
xz_ret
run(xz_dec *s, xz_buf *b)
{
	xz_ret r = XZ_STREAM_END;
	while (r == XZ_STREAM_END) {
		switch (s->seq) {
		case SEQ_STREAM_HEADER:
			if (!fill_temp(s, b))
				return XZ_OK;
			// Moved on before the header is judged: after XZ_UNSUPPORTED_CHECK the caller can call
			// again and decode with the check skipped.
			s->seq = SEQ_BLOCK_START;
			if (r = stream_header(s); r == XZ_OK)
				r = XZ_STREAM_END;
			break;
		case SEQ_BLOCK_START:
			r = block_start(s, b);
			break;
		case SEQ_BLOCK_HEADER:
			if (!fill_temp(s, b))
				return XZ_OK;
			s->seq = SEQ_BLOCK_DATA;
			if (r = block_header(s); r == XZ_OK)
				r = XZ_STREAM_END;
			break;
		case SEQ_BLOCK_DATA:
			r = block_data(s, b);
			if (r == XZ_OK && s->seq != SEQ_BLOCK_DATA)
				r = XZ_STREAM_END;
			break;
		case SEQ_BLOCK_PADDING: {
			u64 count = s->compressed + s->padding;
			r = padding(b, &count);
			s->padding = u32(count - s->compressed);
			if (r == XZ_STREAM_END) {
				want_temp(s, check_size(s->check));
				s->seq = SEQ_BLOCK_CHECK;
			}
			break;
		}
		case SEQ_BLOCK_CHECK:
			if (!fill_temp(s, b))
				return XZ_OK;
			if (r = block_check(s); r == XZ_OK)
				r = XZ_STREAM_END;
			break;
		case SEQ_INDEX:
			r = index_step(s, b);
			break;
		case SEQ_INDEX_PADDING:
			r = index_padding(s, b);
			break;
		case SEQ_INDEX_CRC:
			if (!fill_temp(s, b))
				return XZ_OK;
			if (memcmp(s->temp, s->index_crc, 4) != 0)
				return XZ_DATA_ERROR;
			want_temp(s, STREAM_HEADER_SIZE);
			s->seq = SEQ_STREAM_FOOTER;
			break;
		case SEQ_STREAM_FOOTER:
			if (!fill_temp(s, b))
				return XZ_OK;
			s->seq = SEQ_DONE;
			return stream_footer(s);
		default:
			return XZ_STREAM_END;
		}
	}
	return r;
}

} // namespace

xz_dec *
xz_dec_init(xz_mode mode, u32 dict_max)
{
	auto *s = static_cast<xz_dec *>(kzalloc(sizeof(xz_dec), GFP_KERNEL));
	if (s == nullptr)
		return nullptr;
	*s = {};
	s->mode = mode;
	s->dict_max = dict_max;
	bool ok = xz_lzma2_create(&s->lzma2);
	if (ok && mode == XZ_PREALLOC) {
		u32 cap = dict_max < 4096 ? 4096 : dict_max;
		s->lzma2.dict = static_cast<u8 *>(vzalloc(cap));
		s->lzma2.dict_cap = cap;
		ok = s->lzma2.dict != nullptr;
	}
	if (!ok) {
		xz_dec_end(s);
		return nullptr;
	}
	xz_dec_reset(s);
	return s;
}

// Makes the decoder ready for another stream without freeing anything: the dictionary and its
// capacity stay. The sizes and checks of a block are set by block_header, the index's reading
// state by block_start.
void
xz_dec_reset(xz_dec *s)
{
	s->seq = SEQ_STREAM_HEADER;
	s->skip_check = false;
	s->made_progress = true;
	s->blocks = {};
	s->index = {};
	s->padding = 0;
	want_temp(s, STREAM_HEADER_SIZE);
}

xz_ret
xz_dec_run(xz_dec *s, xz_buf *b)
{
	size_t in0 = b->in_pos, out0 = b->out_pos;
	xz_ret r = run(s, b);
	bool progress = b->in_pos != in0 || b->out_pos != out0;
	// made_progress starts true, so the first call that can do nothing still gives XZ_OK and the
	// next such call XZ_BUF_ERROR; a caller that refills its buffer in between is not stopped.
	if (r == XZ_OK && !progress && !s->made_progress)
		r = XZ_BUF_ERROR;	// a second call in a row that could do nothing
	s->made_progress = progress;
	return r;
}

void
xz_dec_end(xz_dec *s)
{
	if (s == nullptr)
		return;
	xz_lzma2_destroy(&s->lzma2);
	kvfree(s->lzma2.dict);
	kfree(s);
}

} // namespace kernel
