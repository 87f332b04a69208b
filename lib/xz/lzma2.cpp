// LZMA2: a sequence of chunks, uncompressed or LZMA, each able to reset the dictionary,
// the coder state or the literal/position properties.
#include "lzma2.h"

#include <lib/env.h>
#include <lib/string.h>

extern "C" void LzmaDec_InitDicAndState(CLzmaDec *p, Bool initDic, Bool initState);

namespace kernel {
namespace {

enum : int {
	SEQ_CONTROL, SEQ_USIZE1, SEQ_USIZE2, SEQ_CSIZE1, SEQ_CSIZE2, SEQ_PROPS, SEQ_LZMA,
	SEQ_COPY, SEQ_END,
};

constexpr u32 LZMA_PROBS_MAX = 1846 + (0x300u << 4);	// lc + lp = 4
constexpr size_t LZMA_PROBS_BYTES = LZMA_PROBS_MAX * sizeof(CLzmaProb);

// Moves what the last decoding step added to the dictionary out to the caller.
void
flush(xz_lzma2 *s, xz_buf *b, size_t from)
{
	size_t n = s->lzma.dicPos - from;
	memcpy(b->out + b->out_pos, s->dict + from, n);
	b->out_pos += n;
	if (s->lzma.dicPos == s->dict_cap)
		s->lzma.dicPos = 0;
}

// Room for the next step: the chunk, the output space and the dictionary's end.
size_t
room(const xz_lzma2 *s, const xz_buf *b)
{
	size_t n = s->unpacked;
	if (b->out_size - b->out_pos < n)
		n = b->out_size - b->out_pos;
	if (s->dict_cap - s->lzma.dicPos < n)
		n = s->dict_cap - s->lzma.dicPos;
	return n;
}

xz_ret
set_props(xz_lzma2 *s, u8 prop)
{
	if (prop >= 9 * 5 * 5)
		return XZ_DATA_ERROR;
	unsigned lc = prop % 9, lp = (prop / 9) % 5;
	if (lc + lp > 4)
		return XZ_DATA_ERROR;
	s->lzma.prop.lc = lc;
	s->lzma.prop.lp = lp;
	s->lzma.prop.pb = prop / 45;
	s->lzma.numProbs = 1846 + (0x300u << (lc + lp));
	s->need_props = false;
	return XZ_OK;
}

xz_ret
control(xz_lzma2 *s, u8 c)
{
	if (c == 0x00) {
		s->seq = SEQ_END;
		return XZ_STREAM_END;
	}
	bool dict_reset = c == 0x01 || c >= 0xe0;
	if (dict_reset) {
		s->need_dict_reset = false;
		s->need_props = c < 0x80 ? s->need_props : true;
	} else if (s->need_dict_reset) {
		return XZ_DATA_ERROR;
	}
	if (c >= 0x80) {
		s->lzma_chunk = true;
		s->unpacked = u32(c & 0x1f) << 16;
		if (c >= 0xc0) {
			s->need_props = true;
		} else if (s->need_props || (s->need_state_reset && c < 0xa0)) {
			return XZ_DATA_ERROR;
		}
		s->need_state_reset = false;
		LzmaDec_InitDicAndState(&s->lzma, dict_reset, c >= 0xa0);
	} else if (c > 0x02) {
		return XZ_DATA_ERROR;
	} else {
		s->lzma_chunk = false;
		s->unpacked = 0;
		s->need_state_reset = true;
		if (dict_reset)
			LzmaDec_InitDicAndState(&s->lzma, True, False);
	}
	s->seq = SEQ_USIZE1;
	return XZ_OK;
}

// An uncompressed chunk goes through the dictionary so later matches can refer to it.
void
copy(xz_lzma2 *s, xz_buf *b)
{
	size_t n = room(s, b);
	if (b->in_size - b->in_pos < n)
		n = b->in_size - b->in_pos;
	size_t from = s->lzma.dicPos;
	memcpy(s->dict + from, b->in + b->in_pos, n);
	b->in_pos += n;
	CLzmaDec *p = &s->lzma;
	if (p->checkDicSize == 0 && p->prop.dicSize - p->processedPos <= n)
		p->checkDicSize = p->prop.dicSize;
	p->processedPos += u32(n);
	p->dicPos += n;
	s->unpacked -= u32(n);
	flush(s, b, from);
	if (s->unpacked == 0)
		s->seq = SEQ_CONTROL;
}

xz_ret
lzma(xz_lzma2 *s, xz_buf *b)
{
	size_t n = room(s, b);
	size_t in = b->in_size - b->in_pos;
	if (in > s->packed)
		in = s->packed;
	size_t from = s->lzma.dicPos;
	ELzmaStatus status;
	SRes r = LzmaDec_DecodeToDic(&s->lzma, from + n, b->in + b->in_pos, &in, LZMA_FINISH_ANY,
				     &status);
	b->in_pos += in;
	s->packed -= u32(in);
	s->unpacked -= u32(s->lzma.dicPos - from);
	size_t produced = s->lzma.dicPos - from;
	flush(s, b, from);
	if (r != SZ_OK || status == LZMA_STATUS_FINISHED_WITH_MARK)
		return XZ_DATA_ERROR;
	if (s->unpacked == 0) {
		// A chunk's sizes must agree with its data, and its range coder ends flushed.
		if (s->packed != 0 || s->lzma.remainLen != 0 || s->lzma.tempBufSize != 0 ||
		    s->lzma.code != 0)
			return XZ_DATA_ERROR;
		s->seq = SEQ_CONTROL;
	} else if (s->packed == 0 && n != 0 && produced == 0) {
		return XZ_DATA_ERROR;	// chunk input ended before its output
	}
	return XZ_OK;
}

// One header byte of a chunk.
xz_ret
header_byte(xz_lzma2 *s, u8 c)
{
	switch (s->seq) {
	case SEQ_CONTROL:
		return control(s, c);
	case SEQ_USIZE1:
		s->unpacked += u32(c) << 8;
		s->seq = SEQ_USIZE2;
		return XZ_OK;
	case SEQ_USIZE2:
		s->unpacked += u32(c) + 1;
		s->seq = s->lzma_chunk ? SEQ_CSIZE1 : SEQ_COPY;
		return XZ_OK;
	case SEQ_CSIZE1:
		s->packed = u32(c) << 8;
		s->seq = SEQ_CSIZE2;
		return XZ_OK;
	case SEQ_CSIZE2:
		s->packed += u32(c) + 1;
		s->seq = s->need_props ? SEQ_PROPS : SEQ_LZMA;
		return XZ_OK;
	default:	// SEQ_PROPS
		s->seq = SEQ_LZMA;
		return set_props(s, c);
	}
}

} // namespace

bool
xz_lzma2_dict_size(u8 prop, u32 *size)
{
	if (prop > 40)
		return false;
	*size = prop == 40 ? 0xffffffffu : (2u | (prop & 1u)) << (prop / 2 + 11);
	return true;
}

bool
xz_lzma2_create(xz_lzma2 *s)
{
	LzmaDec_Construct(&s->lzma);
	// 28 268 bytes: seven pages, where the 32 KiB class would hold an eighth for nothing
	// for as long as the decoder lives (a squashfs mount keeps one).
	s->lzma.probs = static_cast<CLzmaProb *>(alloc_pages_exact(LZMA_PROBS_BYTES, GFP_KERNEL));
	return s->lzma.probs != nullptr;
}

void
xz_lzma2_destroy(xz_lzma2 *s)
{
	free_pages_exact(s->lzma.probs, LZMA_PROBS_BYTES);
	s->lzma.probs = nullptr;
}

xz_ret
xz_lzma2_reset(xz_lzma2 *s, u32 dict_size)
{
	s->lzma.dic = s->dict;
	s->lzma.dicBufSize = s->dict_cap;
	s->lzma.dicPos = 0;
	s->lzma.prop.dicSize = dict_size < 4096 ? 4096 : dict_size;
	s->lzma.prop.lc = 0;
	s->lzma.prop.lp = 0;
	s->lzma.prop.pb = 0;
	s->lzma.numProbs = 1846 + 0x300;
	LzmaDec_InitDicAndState(&s->lzma, True, True);
	s->seq = SEQ_CONTROL;
	s->need_dict_reset = true;
	s->need_props = true;
	s->need_state_reset = false;
	return XZ_OK;
}

xz_ret
xz_lzma2_run(xz_lzma2 *s, xz_buf *b)
{
	while (true) {
		if (s->seq == SEQ_END)
			return XZ_STREAM_END;
		if (s->seq == SEQ_COPY || s->seq == SEQ_LZMA) {
			size_t in0 = b->in_pos, out0 = b->out_pos;
			if (s->seq == SEQ_COPY) {
				copy(s, b);
			} else if (xz_ret r = lzma(s, b); r != XZ_OK) {
				return r;
			}
			if (b->in_pos == in0 && b->out_pos == out0)
				return XZ_OK;
			continue;
		}
		if (b->in_pos == b->in_size)
			return XZ_OK;
		if (xz_ret r = header_byte(s, b->in[b->in_pos++]); r != XZ_OK)
			return r;
	}
}

} // namespace kernel
