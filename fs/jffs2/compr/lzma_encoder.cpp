// The LZMA encoder of node data. Layers, bottom up: the range coder (adaptive binary
// probabilities, 11-bit, shift 5) with its carry-propagating byte output; the bit trees of
// literals, lengths and distances; the packet coder (literal, match, rep0 match, short rep)
// with the twelve-state machine a decoder mirrors; and the parser, which takes at each
// position the longest of a rep0 match and a hash-chain match, or else a byte.
//
// With no literal or position context bits there is one literal coder and one position
// state, so the model is a few kilobytes; the match finder's chains cover the dictionary
// with 16-bit positions, which bounds an input to 64 KiB (a node holds at most a page).
#include <kernel/errno.h>
#include <kernel/mm/vmalloc.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "lzma_encoder.h"

namespace kernel {

namespace {

using prob = u16;

constexpr unsigned PROB_BITS = 11;
constexpr prob PROB_INIT = 1u << (PROB_BITS - 1);
constexpr unsigned PROB_MOVE = 5;
constexpr u32 RANGE_TOP = 1u << 24;

constexpr unsigned STATES = 12;
constexpr unsigned LITERAL_STATES = 7;	// states below this follow a literal
constexpr unsigned MATCH_MIN = 2;
constexpr unsigned MATCH_MAX = 273;
constexpr unsigned LEN_LOW_BITS = 3, LEN_MID_BITS = 3, LEN_HIGH_BITS = 8;
constexpr unsigned LEN_TO_POS_STATES = 4;
constexpr unsigned POS_SLOT_BITS = 6;
constexpr unsigned START_POS_MODEL = 4;
constexpr unsigned END_POS_MODEL = 14;
constexpr unsigned FULL_DISTANCES = 1u << (END_POS_MODEL / 2);
constexpr unsigned ALIGN_BITS = 4;

constexpr unsigned HASH_BITS = 12;
constexpr unsigned WINDOW = 1u << 13;	// chain slots: the 8 KiB dictionary
constexpr u32 INPUT_MAX = 0xffff;	// positions + 1 fit in 16 bits

constexpr u8 next_after_literal[STATES] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
constexpr u8 next_after_match[STATES] = {7, 7, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10};
constexpr u8 next_after_rep[STATES] = {8, 8, 8, 8, 8, 8, 8, 11, 11, 11, 11, 11};
constexpr u8 next_after_short_rep[STATES] = {9, 9, 9, 9, 9, 9, 9, 11, 11, 11, 11, 11};

struct length_model {
	prob choice;
	prob choice2;
	prob low[1u << LEN_LOW_BITS];
	prob mid[1u << LEN_MID_BITS];
	prob high[1u << LEN_HIGH_BITS];
};

// Every probability of the stream, reset to PROB_INIT as one array.
struct model {
	prob is_match[STATES];
	prob is_rep[STATES];
	prob is_rep_g0[STATES];
	prob is_rep0_long[STATES];
	prob literal[0x300];
	prob pos_slot[LEN_TO_POS_STATES][1u << POS_SLOT_BITS];
	prob pos_special[FULL_DISTANCES - END_POS_MODEL];
	prob align[1u << ALIGN_BITS];
	length_model match_len;
	length_model rep_len;
};
static_assert(sizeof(model) % sizeof(prob) == 0);

struct range_coder {
	u64 low;
	u32 range;
	u8 cache;
	u32 cache_size;
	u8 *out;
	u32 out_pos;
	u32 out_room;
	bool overflow;
};

} // namespace

struct lzma_encoder {
	lzma_encoder_properties props;
	unsigned chain_depth;
	model m;
	range_coder rc;
	unsigned state;
	u32 rep0;			// distance - 1 of the last match
	u16 head[1u << HASH_BITS];	// position + 1 of the newest 3-byte string by hash
	u16 prev[WINDOW];		// position + 1 of the string before, by position
};

namespace {

// ---- Range coder ----

void
rc_put(range_coder *rc, u8 byte)
{
	if (rc->out_pos < rc->out_room)
		rc->out[rc->out_pos++] = byte;
	else
		rc->overflow = true;
}

// Emits the top byte of low once no carry can reach it; bytes of 0xff wait in cache_size.
void
rc_shift_low(range_coder *rc)
{
	if (u32(rc->low) < 0xff000000u || (rc->low >> 32) != 0) {
		const u8 carry = u8(rc->low >> 32);
		u8 byte = rc->cache;
		do {
			rc_put(rc, u8(byte + carry));
			byte = 0xff;
		} while (--rc->cache_size != 0);
		rc->cache = u8(u32(rc->low) >> 24);
	}
	rc->cache_size++;
	rc->low = u64(u32(rc->low) << 8);
}

void
rc_bit(range_coder *rc, prob *p, unsigned bit)
{
	const u32 bound = (rc->range >> PROB_BITS) * *p;
	if (!bit) {
		rc->range = bound;
		*p = prob(*p + (((1u << PROB_BITS) - *p) >> PROB_MOVE));
	} else {
		rc->low += bound;
		rc->range -= bound;
		*p = prob(*p - (*p >> PROB_MOVE));
	}
	while (rc->range < RANGE_TOP) {
		rc->range <<= 8;
		rc_shift_low(rc);
	}
}

void
rc_direct_bits(range_coder *rc, u32 value, unsigned count)
{
	while (count--) {
		rc->range >>= 1;
		if ((value >> count) & 1)
			rc->low += rc->range;
		while (rc->range < RANGE_TOP) {
			rc->range <<= 8;
			rc_shift_low(rc);
		}
	}
}

void
rc_flush(range_coder *rc)
{
	for (int i = 0; i < 5; i++)
		rc_shift_low(rc);
}

// ---- Bit trees ----

void
tree_encode(range_coder *rc, prob *probs, unsigned bits, u32 value)
{
	u32 m = 1;
	while (bits--) {
		const unsigned bit = (value >> bits) & 1;
		rc_bit(rc, &probs[m], bit);
		m = (m << 1) | bit;
	}
}

void
tree_encode_reverse(range_coder *rc, prob *probs, unsigned bits, u32 value)
{
	u32 m = 1;
	while (bits--) {
		const unsigned bit = value & 1;
		rc_bit(rc, &probs[m], bit);
		m = (m << 1) | bit;
		value >>= 1;
	}
}

void
length_encode(range_coder *rc, length_model *lm, u32 len)
{
	len -= MATCH_MIN;
	if (len < (1u << LEN_LOW_BITS)) {
		rc_bit(rc, &lm->choice, 0);
		tree_encode(rc, lm->low, LEN_LOW_BITS, len);
		return;
	}
	rc_bit(rc, &lm->choice, 1);
	len -= 1u << LEN_LOW_BITS;
	if (len < (1u << LEN_MID_BITS)) {
		rc_bit(rc, &lm->choice2, 0);
		tree_encode(rc, lm->mid, LEN_MID_BITS, len);
		return;
	}
	rc_bit(rc, &lm->choice2, 1);
	tree_encode(rc, lm->high, LEN_HIGH_BITS, len - (1u << LEN_MID_BITS));
}

unsigned
pos_slot_of(u32 dist)
{
	if (dist < START_POS_MODEL)
		return dist;
	const unsigned top = 31 - unsigned(__builtin_clz(dist));
	return 2 * top + ((dist >> (top - 1)) & 1);
}

void
distance_encode(lzma_encoder *enc, u32 dist, u32 len)
{
	range_coder *rc = &enc->rc;
	const unsigned len_state = len - MATCH_MIN < LEN_TO_POS_STATES ? len - MATCH_MIN
								       : LEN_TO_POS_STATES - 1;
	const unsigned slot = pos_slot_of(dist);
	tree_encode(rc, enc->m.pos_slot[len_state], POS_SLOT_BITS, slot);
	if (slot < START_POS_MODEL)
		return;
	const unsigned footer_bits = (slot >> 1) - 1;
	const u32 base = (2 | (slot & 1)) << footer_bits;
	const u32 reduced = dist - base;
	if (slot < END_POS_MODEL) {
		tree_encode_reverse(rc, enc->m.pos_special + base - slot - 1, footer_bits, reduced);
		return;
	}
	rc_direct_bits(rc, reduced >> ALIGN_BITS, footer_bits - ALIGN_BITS);
	tree_encode_reverse(rc, enc->m.align, ALIGN_BITS, reduced & ((1u << ALIGN_BITS) - 1));
}

// ---- Packets ----

void
literal_encode(lzma_encoder *enc, const u8 *in, u32 pos)
{
	range_coder *rc = &enc->rc;
	prob *probs = enc->m.literal;
	rc_bit(rc, &enc->m.is_match[enc->state], 0);
	u32 symbol = in[pos] | 0x100u;
	if (enc->state < LITERAL_STATES) {
		do {
			rc_bit(rc, &probs[symbol >> 8], (symbol >> 7) & 1);
			symbol <<= 1;
		} while (symbol < 0x10000);
	} else {
		// After a match the byte at rep0 steers the probabilities until they differ.
		u32 match_byte = in[pos - enc->rep0 - 1];
		u32 offs = 0x100;
		do {
			match_byte <<= 1;
			rc_bit(rc, &probs[offs + (match_byte & offs) + (symbol >> 8)],
			       (symbol >> 7) & 1);
			symbol <<= 1;
			offs &= ~(match_byte ^ symbol);
		} while (symbol < 0x10000);
	}
	enc->state = next_after_literal[enc->state];
}

void
match_encode(lzma_encoder *enc, u32 dist, u32 len)
{
	rc_bit(&enc->rc, &enc->m.is_match[enc->state], 1);
	rc_bit(&enc->rc, &enc->m.is_rep[enc->state], 0);
	length_encode(&enc->rc, &enc->m.match_len, len);
	distance_encode(enc, dist, len);
	enc->rep0 = dist;
	enc->state = next_after_match[enc->state];
}

// A match at the last distance; one byte long, it is a short rep.
void
rep0_encode(lzma_encoder *enc, u32 len)
{
	range_coder *rc = &enc->rc;
	rc_bit(rc, &enc->m.is_match[enc->state], 1);
	rc_bit(rc, &enc->m.is_rep[enc->state], 1);
	rc_bit(rc, &enc->m.is_rep_g0[enc->state], 0);
	rc_bit(rc, &enc->m.is_rep0_long[enc->state], len > 1);
	if (len == 1) {
		enc->state = next_after_short_rep[enc->state];
		return;
	}
	length_encode(rc, &enc->m.rep_len, len);
	enc->state = next_after_rep[enc->state];
}

// ---- Parser ----

unsigned
hash3(const u8 *p)
{
	const u32 v = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16;
	return (v * 2654435761u) >> (32 - HASH_BITS);
}

void
chain_insert(lzma_encoder *enc, const u8 *in, u32 pos, u32 len)
{
	if (pos + 3 > len)
		return;
	const unsigned h = hash3(in + pos);
	enc->prev[pos & (WINDOW - 1)] = enc->head[h];
	enc->head[h] = u16(pos + 1);
}

u32
common_length(const u8 *a, const u8 *b, u32 limit)
{
	u32 n = 0;
	while (n < limit && a[n] == b[n])
		n++;
	return n;
}

// The longest earlier string at pos within the dictionary, at least 3 long; 0 if none.
u32
longest_match(const lzma_encoder *enc, const u8 *in, u32 pos, u32 limit, u32 *dist)
{
	if (limit < 3)
		return 0;
	const u32 reach = enc->props.dict_size < WINDOW ? enc->props.dict_size : WINDOW;
	u32 best = 0;
	u32 candidate = enc->head[hash3(in + pos)];
	for (unsigned depth = enc->chain_depth; candidate && depth; depth--) {
		const u32 at = candidate - 1;
		if (pos - at > reach)
			break;
		const u32 n = common_length(in + at, in + pos, limit);
		if (n > best) {
			best = n;
			*dist = pos - at - 1;
			if (n >= enc->props.nice_len)
				break;
		}
		const u32 before = enc->prev[at & (WINDOW - 1)];
		if (before >= candidate)	// the slot was reused by a newer position
			break;
		candidate = before;
	}
	return best >= 3 ? best : 0;
}

void
model_reset(lzma_encoder *enc)
{
	prob *p = reinterpret_cast<prob *>(&enc->m);
	for (size_t i = 0; i < sizeof(model) / sizeof(prob); i++)
		p[i] = PROB_INIT;
	memset(enc->head, 0, sizeof enc->head);
	enc->state = 0;
	enc->rep0 = 0;
	enc->rc = {.low = 0, .range = 0xffffffffu, .cache = 0, .cache_size = 1};
}

} // namespace

lzma_encoder *
lzma_encoder_create()
{
	return static_cast<lzma_encoder *>(vzalloc(sizeof(lzma_encoder)));
}

void
lzma_encoder_destroy(lzma_encoder *enc)
{
	vfree(enc);
}

__init int
lzma_encoder_set_properties(lzma_encoder *enc, const lzma_encoder_properties *props)
{
	if (props->lc || props->lp || props->pb || props->level < 0 || props->level > 9 ||
	    props->dict_size < 4096 || props->nice_len < MATCH_MIN || props->nice_len > MATCH_MAX)
		return -EINVAL;
	enc->props = *props;
	enc->chain_depth = 4u << (props->level / 2);
	return 0;
}

__init void
lzma_encoder_write_properties(const lzma_encoder *enc, u8 out[LZMA_ENCODER_PROPS_SIZE])
{
	const lzma_encoder_properties &p = enc->props;
	out[0] = u8((p.pb * 5 + p.lp) * 9 + p.lc);
	for (unsigned i = 0; i < 4; i++)
		out[1 + i] = u8(p.dict_size >> (8 * i));
}

int
lzma_encoder_encode(lzma_encoder *enc, u8 *out, u32 *out_len, const u8 *in, u32 in_len)
{
	if (in_len > INPUT_MAX)
		return -EFBIG;
	model_reset(enc);
	enc->rc.out = out;
	enc->rc.out_room = *out_len;
	const u32 nice = enc->props.nice_len;
	u32 pos = 0;
	while (pos < in_len && !enc->rc.overflow) {
		const u32 limit = in_len - pos < nice ? in_len - pos : nice;
		const u32 rep_len = pos > enc->rep0 ?
			common_length(in + pos - enc->rep0 - 1, in + pos, limit) : 0;
		u32 dist = 0;
		const u32 len = longest_match(enc, in, pos, limit, &dist);
		u32 step = 1;
		// A rep0 match costs no distance: it wins unless the new one is two bytes longer.
		if (rep_len >= MATCH_MIN && rep_len + 1 >= len) {
			rep0_encode(enc, rep_len);
			step = rep_len;
		} else if (len) {
			match_encode(enc, dist, len);
			step = len;
		} else if (rep_len == 1 && enc->state >= LITERAL_STATES) {
			rep0_encode(enc, 1);
		} else {
			literal_encode(enc, in, pos);
		}
		for (u32 end = pos + step; pos < end; pos++)
			chain_insert(enc, in, pos, in_len);
	}
	rc_flush(&enc->rc);
	if (enc->rc.overflow)
		return -ENOSPC;
	*out_len = enc->rc.out_pos;
	return 0;
}

} // namespace kernel
