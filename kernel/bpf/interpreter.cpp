// The interpreter: one handler per opcode byte, each jumping to the next through a table; every check of
// addresses, jumps and registers was made before the program was allowed to run. The
// register file and the stack live in this frame, so a run allocates nothing.
#include <kernel/bpf/bpf.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <lib/atomic64.h>
#include <lib/div64.h>
#include <lib/env.h>
#include <lib/ratelimit.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Where a packet load reads: the buffer's own bytes, or the copy in tmp; null when the
// bytes are not there.
const u8 *
bpf_skb_special_offset_pointer(const sk_buff *skb, s32 k, unsigned size)
{
	const u8 *ptr;
	if (k >= SKF_NET_OFF)
		ptr = skb->head + skb->l3_off + (k - SKF_NET_OFF);
	else if (k >= SKF_LL_OFF)
		ptr = skb->head + skb->l2_off + (k - SKF_LL_OFF);
	else
		return nullptr;
	if (ptr < skb->head || ptr + size > skb->tail)
		return nullptr;
	return ptr;
}

const u8 *
bpf_load_pointer(const sk_buff *skb, s32 k, unsigned size, u8 *tmp)
{
	if (!skb)
		return nullptr;
	if (k >= 0) {
		if (s64(skb_headlen(skb)) - k >= s64(size))
			return skb->data + k;
		return skb_copy_bits(skb, k, tmp, int(size)) ? nullptr : tmp;
	}
	return bpf_skb_special_offset_pointer(skb, k, size);
}

// The packet bytes at offset k, big-endian, into R0; false when they are not there. The
// general way, kept out of line so that the handlers' common case stays short.
[[gnu::noinline]] bool
bpf_load_packet(u64 *r0, const sk_buff *skb, s32 k, unsigned size)
{
	u8 tmp[4];
	const u8 *p = bpf_load_pointer(skb, k, size, tmp);
	if (!p)
		return false;
	u32 v = 0;
	for (unsigned i = 0; i < size; i++)
		v = (v << 8) | p[i];
	*r0 = v;
	return true;
}

// A packet load into R0. The common case inline: the bytes lie in the linear head; anything
// else (a fragment, a negative special offset, no buffer) goes the general way. A linear
// part is far below 2 GiB, so its length less a non-negative offset cannot overflow.
template <unsigned size>
[[gnu::always_inline]] inline bool
bpf_load_packet_sized(u64 *r0, u64 r6, s32 k)
{
	const auto *skb = reinterpret_cast<const sk_buff *>(uintptr_t(r6));
	if (!skb || k < 0 || s32(skb_headlen(skb)) - k < s32(size))
		return bpf_load_packet(r0, skb, k, size);
	const u8 *p = skb->data + k;
	if constexpr (size == 4) {
		u32 v;
		memcpy(&v, p, sizeof v);
		*r0 = __builtin_bswap32(v);
	} else if constexpr (size == 2) {
		*r0 = u32(p[0]) << 8 | p[1];
	} else {
		*r0 = p[0];
	}
	return true;
}

rate_limit_state bpf_unknown_limit = {DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST, 0,
				      0, 0};

u32
bpf_unknown_opcode(u8 code)
{
	if (___ratelimit(&bpf_unknown_limit, "__bpf_prog_run"))
		warn_slowpath_fmt("kernel/bpf/core.c", 614, "unknown opcode %02x\n", code);
	return 0;
}

u64
bpf_swab(u64 v, s32 width)
{
	switch (width) {
	case 16: return __builtin_bswap16(u16(v));
	case 32: return __builtin_bswap32(u32(v));
	case 64: return __builtin_bswap64(v);
	default: return v;
	}
}

u64
bpf_to_le(u64 v, s32 width)
{
	switch (width) {
	case 16: return u16(v);
	case 32: return u32(v);
	default: return v;
	}
}

template <typename T>
T *
bpf_addr(u64 base, s16 off)
{
	return reinterpret_cast<T *>(uintptr_t(base) + uintptr_t(intptr_t(off)));
}

template <typename T>
T
bpf_read(u64 base, s16 off)
{
	T v;
	__builtin_memcpy(&v, bpf_addr<T>(base, off), sizeof v);
	return v;
}

template <typename T>
void
bpf_write(u64 base, s16 off, T v)
{
	__builtin_memcpy(bpf_addr<T>(base, off), &v, sizeof v);
}

} // namespace

// Threaded dispatch: every handler ends in a jump of its own through the table, so each
// opcode's jump is predicted apart and no loop head is shared. The register a handler writes
// and its operands are read by that handler alone.
//
// Each register takes a slot of 16 bytes: the source register's slot offset is then its
// field's bits where they stand in the byte (the high nibble), one mask to decode.
#define REG(n) (regs[(n) * 2])
#define DST REG(insn->dst_reg)
#define SRC REG(insn->src_reg)
#define K32 (u32(insn->imm))
#define K64 (u64(s64(insn->imm)))
#define NEXT goto *table[(++insn)->code]
#define OP(code) op_##code:
// A handler that falls through to the next instruction and calls nothing reads that one's
// target first, so the jump need not wait for its own work.
#define STEP(op, ...)                                           \
	op_##op : {                                             \
		const void *const next_ = table[insn[1].code]; \
		__VA_ARGS__;                                    \
		insn++;                                         \
		goto *next_;                                    \
	}
#define JUMP_IF(cond)                     \
	do {                              \
		if (cond)                 \
			insn += insn->off; \
		NEXT;                     \
	} while (0)
// A packet load into R0 at offset k; a load off the end ends the program with 0.
#define LOAD_PACKET(op, size, k)                                                   \
	op_##op : if (!bpf_load_packet_sized<size>(&REG(BPF_REG_0), REG(BPF_REG_6), k)) \
		return 0;                                                          \
	NEXT;

u32
__bpf_prog_run(const void *ctx, const bpf_insn *insn)
{
	static const void *const handlers[256] = {
		&&bad, &&bad, &&bad, &&bad, &&op_04, &&op_05, &&bad, &&op_07, &&bad, &&bad, &&bad, &&bad, &&op_0c, &&bad, &&bad, &&op_0f,
		&&bad, &&bad, &&bad, &&bad, &&op_14, &&op_15, &&bad, &&op_17, &&op_18, &&bad, &&bad, &&bad, &&op_1c, &&op_1d, &&bad, &&op_1f,
		&&op_20, &&bad, &&bad, &&bad, &&op_24, &&op_25, &&bad, &&op_27, &&op_28, &&bad, &&bad, &&bad, &&op_2c, &&op_2d, &&bad, &&op_2f,
		&&op_30, &&bad, &&bad, &&bad, &&op_34, &&op_35, &&bad, &&op_37, &&bad, &&bad, &&bad, &&bad, &&op_3c, &&op_3d, &&bad, &&op_3f,
		&&op_40, &&bad, &&bad, &&bad, &&op_44, &&op_45, &&bad, &&op_47, &&op_48, &&bad, &&bad, &&bad, &&op_4c, &&op_4d, &&bad, &&op_4f,
		&&op_50, &&bad, &&bad, &&bad, &&op_54, &&op_55, &&bad, &&op_57, &&bad, &&bad, &&bad, &&bad, &&op_5c, &&op_5d, &&bad, &&op_5f,
		&&bad, &&op_61, &&op_62, &&op_63, &&op_64, &&op_65, &&bad, &&op_67, &&bad, &&op_69, &&op_6a, &&op_6b, &&op_6c, &&op_6d, &&bad, &&op_6f,
		&&bad, &&op_71, &&op_72, &&op_73, &&op_74, &&op_75, &&bad, &&op_77, &&bad, &&op_79, &&op_7a, &&op_7b, &&op_7c, &&op_7d, &&bad, &&op_7f,
		&&bad, &&bad, &&bad, &&bad, &&op_84, &&op_85, &&bad, &&op_87, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad,
		&&bad, &&bad, &&bad, &&bad, &&op_94, &&op_95, &&bad, &&op_97, &&bad, &&bad, &&bad, &&bad, &&op_9c, &&bad, &&bad, &&op_9f,
		&&bad, &&bad, &&bad, &&bad, &&op_a4, &&bad, &&bad, &&op_a7, &&bad, &&bad, &&bad, &&bad, &&op_ac, &&bad, &&bad, &&op_af,
		&&bad, &&bad, &&bad, &&bad, &&op_b4, &&bad, &&bad, &&op_b7, &&bad, &&bad, &&bad, &&bad, &&op_bc, &&bad, &&bad, &&op_bf,
		&&bad, &&bad, &&bad, &&op_c3, &&bad, &&bad, &&bad, &&op_c7, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&op_cf,
		&&bad, &&bad, &&bad, &&bad, &&op_d4, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&op_db, &&op_dc, &&bad, &&bad, &&bad,
		&&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad,
		&&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad, &&bad,
	};
	// The table's address stays in a register: left to itself the compiler builds it anew
	// in the jump handlers.
	const void *const *table = handlers;
	asm("" : "+r"(table));
	u64 stack[MAX_BPF_STACK / sizeof(u64)];
	u64 regs[MAX_BPF_REG * 2];
	REG(BPF_REG_10) = u64(uintptr_t(stack + MAX_BPF_STACK / sizeof(u64)));
	REG(BPF_REG_1) = u64(uintptr_t(ctx));
	REG(BPF_REG_0) = 0;
	REG(BPF_REG_7) = 0;
	goto *table[insn->code];

	// 32-bit arithmetic: on the low words, zero-extended.
	STEP(04, DST = u32(u32(DST) + K32))
	STEP(0c, DST = u32(u32(DST) + u32(SRC)))
	STEP(14, DST = u32(u32(DST) - K32))
	STEP(1c, DST = u32(u32(DST) - u32(SRC)))
	STEP(24, DST = u32(u32(DST) * K32))
	STEP(2c, DST = u32(u32(DST) * u32(SRC)))
	STEP(34, DST = u32(DST) / K32)
	OP(3c)
	if (!u32(SRC))
		return 0;
	DST = u32(DST) / u32(SRC);
	NEXT;
	STEP(44, DST = u32(DST) | K32)
	STEP(4c, DST = u32(DST) | u32(SRC))
	STEP(54, DST = u32(DST) & K32)
	STEP(5c, DST = u32(DST) & u32(SRC))
	STEP(64, DST = u32(u32(DST) << (K32 & 31)))
	STEP(6c, DST = u32(u32(DST) << (SRC & 31)))
	STEP(74, DST = u32(DST) >> (K32 & 31))
	STEP(7c, DST = u32(DST) >> (SRC & 31))
	STEP(84, DST = u32(-u32(DST)))
	STEP(94, DST = u32(DST) % K32)
	OP(9c)
	if (!u32(SRC))
		return 0;
	DST = u32(DST) % u32(SRC);
	NEXT;
	STEP(a4, DST = u32(DST) ^ K32)
	STEP(ac, DST = u32(DST) ^ u32(SRC))
	STEP(b4, DST = K32)
	STEP(bc, DST = u32(SRC))
	STEP(d4, DST = bpf_to_le(DST, insn->imm))
	STEP(dc, DST = bpf_swab(DST, insn->imm))
	// 64-bit arithmetic, K sign-extended.
	STEP(07, DST += K64)
	STEP(0f, DST += SRC)
	STEP(17, DST -= K64)
	STEP(1f, DST -= SRC)
	STEP(27, DST *= K64)
	STEP(2f, DST *= SRC)
	OP(37) DST = div64_u64(DST, K64); NEXT;
	OP(3f)
	if (!SRC)
		return 0;
	DST = div64_u64(DST, SRC);
	NEXT;
	STEP(47, DST |= K64)
	STEP(4f, DST |= SRC)
	STEP(57, DST &= K64)
	STEP(5f, DST &= SRC)
	STEP(67, DST <<= (K64 & 63))
	STEP(6f, DST <<= (SRC & 63))
	STEP(77, DST >>= (K64 & 63))
	STEP(7f, DST >>= (SRC & 63))
	STEP(87, DST = -DST)
	OP(97) (void)div64_u64_rem(DST, K64, &DST); NEXT;
	OP(9f)
	if (!SRC)
		return 0;
	(void)div64_u64_rem(DST, SRC, &DST);
	NEXT;
	STEP(a7, DST ^= K64)
	STEP(af, DST ^= SRC)
	STEP(b7, DST = K64)
	STEP(bf, DST = SRC)
	STEP(c7, DST = u64(s64(DST) >> (K64 & 63)))
	STEP(cf, DST = u64(s64(DST) >> (SRC & 63)))
	// Immediates, memory and atomics.
	OP(18)
	DST = u64(K32) | (u64(u32(insn[1].imm)) << 32);
	insn++;
	NEXT;
	STEP(61, DST = bpf_read<u32>(SRC, insn->off))
	STEP(69, DST = bpf_read<u16>(SRC, insn->off))
	STEP(71, DST = bpf_read<u8>(SRC, insn->off))
	STEP(79, DST = bpf_read<u64>(SRC, insn->off))
	STEP(62, bpf_write<u32>(DST, insn->off, K32))
	STEP(6a, bpf_write<u16>(DST, insn->off, u16(K32)))
	STEP(72, bpf_write<u8>(DST, insn->off, u8(K32)))
	STEP(7a, bpf_write<u64>(DST, insn->off, K64))
	STEP(63, bpf_write<u32>(DST, insn->off, u32(SRC)))
	STEP(6b, bpf_write<u16>(DST, insn->off, u16(SRC)))
	STEP(73, bpf_write<u8>(DST, insn->off, u8(SRC)))
	STEP(7b, bpf_write<u64>(DST, insn->off, SRC))
	OP(c3)
	{
		irq_guard guard;
		bpf_write<u32>(DST, insn->off, bpf_read<u32>(DST, insn->off) + u32(SRC));
	}
	NEXT;
	OP(db) atomic64_add(s64(SRC), bpf_addr<atomic64>(DST, insn->off)); NEXT;
	// Packet loads: absolute, then indirect (X plus K).
	LOAD_PACKET(20, 4, insn->imm)
	LOAD_PACKET(28, 2, insn->imm)
	LOAD_PACKET(30, 1, insn->imm)
	LOAD_PACKET(40, 4, s32(u32(SRC) + K32))
	LOAD_PACKET(48, 2, s32(u32(SRC) + K32))
	LOAD_PACKET(50, 1, s32(u32(SRC) + K32))
	// Jumps: all 64 bits, K sign-extended.
	OP(05) insn += insn->off; NEXT;
	OP(15) JUMP_IF(DST == K64);
	OP(1d) JUMP_IF(DST == SRC);
	OP(25) JUMP_IF(DST > K64);
	OP(2d) JUMP_IF(DST > SRC);
	OP(35) JUMP_IF(DST >= K64);
	OP(3d) JUMP_IF(DST >= SRC);
	OP(45) JUMP_IF(DST & K64);
	OP(4d) JUMP_IF(DST & SRC);
	OP(55) JUMP_IF(DST != K64);
	OP(5d) JUMP_IF(DST != SRC);
	OP(65) JUMP_IF(s64(DST) > s64(K64));
	OP(6d) JUMP_IF(s64(DST) > s64(SRC));
	OP(75) JUMP_IF(s64(DST) >= s64(K64));
	OP(7d) JUMP_IF(s64(DST) >= s64(SRC));
	OP(85)
	{
		const auto fn = reinterpret_cast<bpf_helper_fn>(
			reinterpret_cast<uintptr_t>(&bpf_helper_call_base) + uintptr_t(intptr_t(insn->imm)));
		REG(BPF_REG_0) = fn(REG(1), REG(2), REG(3), REG(4), REG(5));
	}
	NEXT;
	OP(95) return u32(REG(BPF_REG_0));
bad:
	return bpf_unknown_opcode(insn->code);
}

#undef LOAD_PACKET
#undef JUMP_IF
#undef STEP
#undef OP
#undef NEXT
#undef K64
#undef K32
#undef DST
#undef REG

} // namespace kernel
