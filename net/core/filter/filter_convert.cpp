// Converting a classic program into the filter machine's instructions. A = R0 (also the
// result), X = R7, R8 a temporary, R6 the buffer, scratch word i at R10 - (16 - i) * 4.
// Each classic instruction becomes a fixed group of up to six, so the addresses of one
// pass are those of the next; jumps are resolved against the recorded group starts.
#include <kernel/errno.h>
#include <kernel/net/core/filter.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <lib/env.h>
#include <lib/string.h>

#include "filter_internal.h"

namespace kernel {

namespace {

// Turns a classic program into machine instructions, or only measures the result when no output
// buffer is given. A pass walks the program once, and each classic instruction fills a fresh
// conv_state group that is then appended to the output. Jumps need the start of groups that may
// lie further on, so one pass records the starts and the following one computes displacements from
// them. Callers measure first, allocate that many instructions, then call again with the same
// program and the measured length, which the conversion checks at its end.
constexpr u8 A = BPF_REG_0;
constexpr u8 X = BPF_REG_7;
constexpr u8 TMP = BPF_REG_8;
constexpr u8 CTX = BPF_REG_6;
constexpr u8 FP = BPF_REG_10;
constexpr unsigned GROUP_MAX = 6;

constexpr bpf_insn
insn(u8 code, u8 dst, u8 src, s16 off, s32 imm)
{
	return bpf_insn{code, dst, src, off, imm};
}

// Word 0 lies at -64 and word 15 at -4. k has to be below BPF_MEMWORDS, as no range test is made
// here.
s16
scratch_off(u32 k)
{
	return s16(-s32(BPF_MEMWORDS - k) * 4);
}

// Where the 3-bit packet type sits: found once on a probe buffer, since a bit-field has
// no offset of its own.
struct pkt_type_place {
	s16 byte;
	u8 shift;
};

pkt_type_place
skb_pkt_type_place()
{
	// byte -1 means not searched yet; later calls return the stored answer.
	static pkt_type_place place = {-1, 0};
	if (place.byte >= 0)
		return place;
	alignas(sk_buff) u8 raw[sizeof(sk_buff)] = {};
	auto *probe = reinterpret_cast<sk_buff *>(raw);
	// Setting all three bits leaves one non-zero byte, whose lowest set bit is the shift: 0xE0
	// would give 5.
	probe->packet_type = 7;
	for (unsigned i = 0; i < sizeof raw; i++) {
		if (raw[i]) {
			place.byte = s16(i);
			place.shift = u8(__builtin_ctz(raw[i]));
			break;
		}
	}
	return place;
}

#define SKB_OFF(field) s16(__builtin_offsetof(sk_buff, field))

// n is both the fill level and the position the next instruction will take, which jump
// displacements depend on. emit makes no bounds test, so a longer group needs a larger GROUP_MAX;
// the 0xB1 case already uses all six.
struct conv_state {
	bpf_insn group[GROUP_MAX];
	unsigned n;

	void
	emit(bpf_insn i)
	{
		group[n++] = i;
	}
};

// The arguments are copied before the call because its result arrives in R0, which is A. The
// buffer and X live in R6 and R7, which a call preserves.
void
emit_helper_call(conv_state *c, bpf_helper_fn fn)
{
	c->emit(insn(0xBF, BPF_REG_1, CTX, 0, 0));
	c->emit(insn(0xBF, BPF_REG_2, A, 0, 0));
	c->emit(insn(0xBF, BPF_REG_3, X, 0, 0));
	c->emit(insn(0x85, 0, 0, 0, bpf_helper_distance(fn)));
}

void
emit_device_field(conv_state *c, u8 code, s16 off)
{
	c->emit(insn(0x61, TMP, CTX, SKB_OFF(dev), 0));
	// A non-null device skips the exit. Without a device the run ends with whatever A held, so a
	// program that loaded 77 before asking for the interface index returns 77.
	c->emit(insn(0x55, TMP, 0, 1, 0));
	c->emit(insn(0x95, 0, 0, 0, 0));
	c->emit(insn(code, A, TMP, off, 0));
}

// An ancillary load; false when k names none.
bool
emit_ancillary(conv_state *c, u32 k)
{
	// k is an offset stored as unsigned: 0xFFFFF004 is -4092, which selects ancillary 4.
	switch (s32(k) - SKF_AD_OFF) {
	case SKF_AD_PROTOCOL:
		c->emit(insn(0x69, A, CTX, SKB_OFF(protocol), 0));
		// The field is in network order: bytes 08 00 load as 0x0008 on a little-endian machine and
		// become 0x0800.
		c->emit(insn(0xDC, A, 0, 0, 16));
		return true;
	case SKF_AD_PKTTYPE: {
		const pkt_type_place p = skb_pkt_type_place();
		c->emit(insn(0x71, A, CTX, p.byte, 0));
		if (p.shift)
			c->emit(insn(0x74, A, 0, 0, p.shift));
		c->emit(insn(0x54, A, 0, 0, 7));
		return true;
	}
	case SKF_AD_IFINDEX:
		emit_device_field(c, 0x61, s16(__builtin_offsetof(net_device, ifindex)));
		return true;
	case SKF_AD_HATYPE:
		emit_device_field(c, 0x69, s16(__builtin_offsetof(net_device, type)));
		return true;
	case SKF_AD_MARK:
		c->emit(insn(0x61, A, CTX, SKB_OFF(mark), 0));
		return true;
	case SKF_AD_QUEUE:
		c->emit(insn(0x69, A, CTX, SKB_OFF(tx_queue_index), 0));
		return true;
	case SKF_AD_RXHASH:
		c->emit(insn(0x61, A, CTX, SKB_OFF(flow_hash), 0));
		return true;
	case SKF_AD_ALU_XOR_X:
		c->emit(insn(0xAC, A, X, 0, 0));
		return true;
	case SKF_AD_VLAN_TAG:
		c->emit(insn(0x69, A, CTX, SKB_OFF(vlan_tag), 0));
		// Bit 12 marks a tag as present and is hidden here: 0x1005 reads as 5, while the next case
		// reads it as 1.
		c->emit(insn(0x54, A, 0, 0, ~0x1000));
		return true;
	case SKF_AD_VLAN_TAG_PRESENT:
		c->emit(insn(0x69, A, CTX, SKB_OFF(vlan_tag), 0));
		c->emit(insn(0x74, A, 0, 0, 12));
		c->emit(insn(0x54, A, 0, 0, 1));
		return true;
	case SKF_AD_NLATTR: emit_helper_call(c, bpf_helper_nlattr); return true;
	case SKF_AD_NLATTR_NEST: emit_helper_call(c, bpf_helper_nlattr_nest); return true;
	case SKF_AD_CPU: emit_helper_call(c, bpf_helper_cpu_id); return true;
	case SKF_AD_PAY_OFFSET: emit_helper_call(c, bpf_helper_payload_offset); return true;
	case SKF_AD_RANDOM: emit_helper_call(c, bpf_helper_random); return true;
	default:
		return false;
	}
}

// The displacement of a jump at position pos of group i to classic target t.
struct jump_ctx {
	const unsigned *addrs;		// null: the first pass, offsets 0
	unsigned len;
	unsigned pc;
};

bool
jump_off(const jump_ctx &j, unsigned pos, s64 target, s16 *off)
{
	// The range test also keeps the addrs lookup inside the array.
	if (target < 0 || target >= s64(j.len))
		return false;
	*off = j.addrs ? s16(s64(j.addrs[target]) - s64(j.addrs[j.pc]) - 1 - pos) : 0;
	return true;
}

int
emit_cond_jump(conv_state *c, const sock_filter *f, const jump_ctx &j)
{
	const u8 op = u8(f->code & 0xF0);
	u8 code;
	u8 src = 0;
	s32 imm = 0;
	if ((f->code & BPF_X) == BPF_X) {
		code = u8(BPF_JMP | op | BPF_X);
		src = X;
	} else if (s32(f->k) < 0) {
		// A 64-bit compare sign-extends its immediate, so 0x80000000 would become
		// 0xFFFFFFFF80000000 and never match a zero-extended A. The 32-bit move clears the upper
		// half instead.
		c->emit(insn(0xB4, TMP, 0, 0, s32(f->k)));
		code = u8(BPF_JMP | op | BPF_X);
		src = TMP;
	} else {
		code = u8(BPF_JMP | op | BPF_K);
		imm = s32(f->k);
	}
	// Classic offsets count from the following instruction.
	const s64 t_true = s64(j.pc) + 1 + f->jt;
	const s64 t_false = s64(j.pc) + 1 + f->jf;
	s16 off;
	// A zero jf falls through to the next group, so one jump is enough.
	if (f->jf == 0) {
		if (!jump_off(j, c->n, t_true, &off))
			return -EINVAL;
		c->emit(insn(code, A, src, off, imm));
		return 0;
	}
	// Equality has a direct opposite in BPF_JNE, so the test is inverted and the true side falls
	// through.
	if (f->jt == 0 && op == BPF_JEQ) {
		if (!jump_off(j, c->n, t_false, &off))
			return -EINVAL;
		c->emit(insn(u8(BPF_JMP | BPF_JNE | (code & BPF_X)), A, src, off, imm));
		return 0;
	}
	if (!jump_off(j, c->n, t_true, &off))
		return -EINVAL;
	c->emit(insn(code, A, src, off, imm));
	// c->n has moved past the compare, so this displacement counts from the second jump. With
	// group starts 1, 4, 6, 8 and a constant moved to R8 first, jt 1 gives 6 - 1 - 1 - 1 = 3 and
	// jf 2 gives 8 - 1 - 1 - 2 = 4.
	if (!jump_off(j, c->n, t_false, &off))
		return -EINVAL;
	c->emit(insn(0x05, 0, 0, off, 0));
	return 0;
}

int
convert_one(conv_state *c, const sock_filter *f, const jump_ctx &j)
{
	const s32 k = s32(f->k);
	switch (f->code) {
	case 0x00: c->emit(insn(0xB4, A, 0, 0, k)); return 0;
	case 0x01: c->emit(insn(0xB4, X, 0, 0, k)); return 0;
	case 0x02: c->emit(insn(0x63, FP, A, scratch_off(f->k), 0)); return 0;
	case 0x03: c->emit(insn(0x63, FP, X, scratch_off(f->k), 0)); return 0;
	case 0x60: c->emit(insn(0x61, A, FP, scratch_off(f->k), 0)); return 0;
	case 0x61: c->emit(insn(0x61, X, FP, scratch_off(f->k), 0)); return 0;
	case 0x80: c->emit(insn(0x61, A, CTX, SKB_OFF(len), 0)); return 0;
	case 0x81: c->emit(insn(0x61, X, CTX, SKB_OFF(len), 0)); return 0;
	case 0x06:
		c->emit(insn(0xB4, A, 0, 0, k));
		c->emit(insn(0x95, 0, 0, 0, 0));
		return 0;
	case 0x16:
		// A 32-bit move onto itself clears the upper half of the result.
		c->emit(insn(0xBC, A, A, 0, 0));
		c->emit(insn(0x95, 0, 0, 0, 0));
		return 0;
	case 0x07: c->emit(insn(0xBF, X, A, 0, 0)); return 0;
	case 0x87: c->emit(insn(0xBF, A, X, 0, 0)); return 0;
	case 0xB1:
		// X becomes four times the low nibble of byte k, so 0x45 gives 20. The load overwrites A,
		// hence the copy in R8 and its return at the end.
		c->emit(insn(0xBF, TMP, A, 0, 0));
		c->emit(insn(0x30, A, 0, 0, k));
		c->emit(insn(0x54, A, 0, 0, 0xF));
		c->emit(insn(0x64, A, 0, 0, 2));
		c->emit(insn(0xBF, X, A, 0, 0));
		c->emit(insn(0xBF, A, TMP, 0, 0));
		return 0;
	case 0x05: {
		s16 off;
		// The 64-bit sum keeps a huge k from wrapping round to a valid target.
		if (!jump_off(j, 0, s64(j.pc) + 1 + f->k, &off))
			return -EINVAL;
		c->emit(insn(0x05, 0, 0, off, 0));
		return 0;
	}
	case 0x20: case 0x28: case 0x30:
		// An offset that names no ancillary falls through to an ordinary load with the same k.
		if (f->k >= u32(SKF_AD_OFF) && emit_ancillary(c, f->k))
			return 0;
		[[fallthrough]];
	case 0x40: case 0x48: case 0x50:
	case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x34: case 0x3C:
	case 0x44: case 0x4C: case 0x54: case 0x5C: case 0x64: case 0x6C: case 0x74: case 0x7C:
	case 0x84: case 0x94: case 0x9C: case 0xA4: case 0xAC:
		// These codes mean the same in both machines and are passed on unchanged.
		c->emit(insn(u8(f->code), A, X, 0, k));
		return 0;
	case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x35: case 0x3D: case 0x45: case 0x4D:
		return emit_cond_jump(c, f, j);
	default:
		return -EINVAL;
	}
}

// One pass: the total length, and with out the instructions and the group starts.
int
convert_pass(const sock_filter *prog, unsigned len, bpf_insn *out, unsigned *addrs,
	     const unsigned *prev_addrs, unsigned *total)
{
	// Slot 0 saves the buffer from R1 to R6, where packet loads expect it, so the first classic
	// group starts at 1.
	unsigned pos = 0;
	if (out)
		out[pos] = insn(0xBF, CTX, BPF_REG_1, 0, 0);
	pos++;
	for (unsigned i = 0; i < len; i++) {
		if (addrs)
			addrs[i] = pos;
		conv_state c = {};
		const jump_ctx j = {prev_addrs, len, i};
		const int err = convert_one(&c, &prog[i], j);
		if (err)
			return err;
		if (out)
			memcpy(out + pos, c.group, c.n * sizeof(bpf_insn));
		pos += c.n;
	}
	*total = pos;
	return 0;
}

} // namespace

int
bpf_convert_classic(const sock_filter *prog, unsigned len, bpf_insn *out, unsigned *new_len)
{
	if (len == 0 || len > BPF_MAXINSNS)
		return -EINVAL;
	if (!out)
		return convert_pass(prog, len, nullptr, nullptr, nullptr, new_len);

	// One block holds two arrays of group starts; len was bounded above, before the
	// multiplication.
	auto *addrs = static_cast<unsigned *>(kzalloc(2 * len * sizeof(unsigned), GFP_KERNEL));
	if (!addrs)
		return -ENOMEM;
	unsigned *cur = addrs;
	unsigned *prev = addrs + len;
	unsigned total = 0;
	unsigned last = 0;
	int err = 0;
	// The first pass learns the group starts; the next resolves the jumps against them.
	for (int pass = 0;; pass++) {
		// Group lengths do not depend on displacements, so the second pass normally repeats the
		// total and ends the loop; this bound stops one that does not settle.
		if (pass > 3) {
			err = -EINVAL;
			break;
		}
		err = convert_pass(prog, len, out, cur, pass ? prev : nullptr, &total);
		if (err)
			break;
		if (pass && total == last)
			break;
		last = total;
		// The starts just recorded become the input of the next pass.
		unsigned *swap = cur;
		cur = prev;
		prev = swap;
	}
	// Freed through addrs, since cur and prev may have changed places.
	kfree(addrs);
	// When converting, *new_len is an input: the length the buffer was sized for.
	if (!err && total != *new_len)
		panic("bpf_convert_classic: length %u, expected %u", total, *new_len);
	return err;
}

} // namespace kernel
