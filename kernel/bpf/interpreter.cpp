// The interpreter: one handler per opcode byte, chosen by a table jump; every check of
// addresses, jumps and registers was made before the program was allowed to run. The
// register file and the stack live in this frame, so a run allocates nothing.
#include <kernel/bpf/bpf.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/skbuff.h>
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

// The packet bytes at offset k, big-endian; false when they are not there.
bool
bpf_load_packet(const u64 *regs, s32 k, unsigned size, u64 *out)
{
	u8 tmp[4];
	const auto *skb = reinterpret_cast<const sk_buff *>(uintptr_t(regs[BPF_REG_6]));
	const u8 *p = bpf_load_pointer(skb, k, size, tmp);
	if (!p)
		return false;
	u32 v = 0;
	for (unsigned i = 0; i < size; i++)
		v = (v << 8) | p[i];
	*out = v;
	return true;
}

// A packet load into R0. The common case inline: the bytes lie in the linear head; anything
// else (a fragment, a negative special offset, no buffer) goes the general way.
template <unsigned size>
[[gnu::always_inline]] inline bool
bpf_load_packet_sized(u64 *regs, s32 k)
{
	u64 *out = &regs[BPF_REG_0];
	const auto *skb = reinterpret_cast<const sk_buff *>(uintptr_t(regs[BPF_REG_6]));
	if (skb && k >= 0) {
		const unsigned head = skb_headlen(skb);
		if (head >= size && u32(k) <= head - size) {
			const u8 *p = skb->data + k;
			if constexpr (size == 4)
				*out = u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
			else if constexpr (size == 2)
				*out = u32(p[0]) << 8 | p[1];
			else
				*out = p[0];
			return true;
		}
	}
	return bpf_load_packet(regs, k, size, out);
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

// The source register is read only by the handlers that use it.
#define SRC (regs[insn->src_reg])

u32
__bpf_prog_run(const void *ctx, const bpf_insn *insn)
{
	u64 stack[MAX_BPF_STACK / sizeof(u64)];
	u64 regs[MAX_BPF_REG];
	regs[BPF_REG_10] = u64(uintptr_t(stack + MAX_BPF_STACK / sizeof(u64)));
	regs[BPF_REG_1] = u64(uintptr_t(ctx));
	regs[BPF_REG_0] = 0;
	regs[BPF_REG_7] = 0;

	for (;; insn++) {
		u64 &dst = regs[insn->dst_reg];
		const s32 k = insn->imm;
		const u64 k64 = u64(s64(k));
		const u32 k32 = u32(k);
		switch (insn->code) {
		// 32-bit arithmetic: on the low words, zero-extended.
		case 0x04: dst = u32(u32(dst) + k32); break;
		case 0x0c: dst = u32(u32(dst) + u32(SRC)); break;
		case 0x14: dst = u32(u32(dst) - k32); break;
		case 0x1c: dst = u32(u32(dst) - u32(SRC)); break;
		case 0x24: dst = u32(u32(dst) * k32); break;
		case 0x2c: dst = u32(u32(dst) * u32(SRC)); break;
		case 0x34: dst = u32(dst) / k32; break;
		case 0x3c:
			if (!u32(SRC))
				return 0;
			dst = u32(dst) / u32(SRC);
			break;
		case 0x44: dst = u32(dst) | k32; break;
		case 0x4c: dst = u32(dst) | u32(SRC); break;
		case 0x54: dst = u32(dst) & k32; break;
		case 0x5c: dst = u32(dst) & u32(SRC); break;
		case 0x64: dst = u32(u32(dst) << (k32 & 31)); break;
		case 0x6c: dst = u32(u32(dst) << (SRC & 31)); break;
		case 0x74: dst = u32(dst) >> (k32 & 31); break;
		case 0x7c: dst = u32(dst) >> (SRC & 31); break;
		case 0x84: dst = u32(-u32(dst)); break;
		case 0x94: dst = u32(dst) % k32; break;
		case 0x9c:
			if (!u32(SRC))
				return 0;
			dst = u32(dst) % u32(SRC);
			break;
		case 0xa4: dst = u32(dst) ^ k32; break;
		case 0xac: dst = u32(dst) ^ u32(SRC); break;
		case 0xb4: dst = k32; break;
		case 0xbc: dst = u32(SRC); break;
		case 0xd4: dst = bpf_to_le(dst, k); break;
		case 0xdc: dst = bpf_swab(dst, k); break;
		// 64-bit arithmetic, K sign-extended.
		case 0x07: dst += k64; break;
		case 0x0f: dst += SRC; break;
		case 0x17: dst -= k64; break;
		case 0x1f: dst -= SRC; break;
		case 0x27: dst *= k64; break;
		case 0x2f: dst *= SRC; break;
		case 0x37: dst = div64_u64(dst, k64); break;
		case 0x3f:
			if (!SRC)
				return 0;
			dst = div64_u64(dst, SRC);
			break;
		case 0x47: dst |= k64; break;
		case 0x4f: dst |= SRC; break;
		case 0x57: dst &= k64; break;
		case 0x5f: dst &= SRC; break;
		case 0x67: dst <<= (k64 & 63); break;
		case 0x6f: dst <<= (SRC & 63); break;
		case 0x77: dst >>= (k64 & 63); break;
		case 0x7f: dst >>= (SRC & 63); break;
		case 0x87: dst = -dst; break;
		case 0x97: (void)div64_u64_rem(dst, k64, &dst); break;
		case 0x9f:
			if (!SRC)
				return 0;
			(void)div64_u64_rem(dst, SRC, &dst);
			break;
		case 0xa7: dst ^= k64; break;
		case 0xaf: dst ^= SRC; break;
		case 0xb7: dst = k64; break;
		case 0xbf: dst = SRC; break;
		case 0xc7: dst = u64(s64(dst) >> (k64 & 63)); break;
		case 0xcf: dst = u64(s64(dst) >> (SRC & 63)); break;
		// Immediates, memory and atomics.
		case 0x18:
			dst = u64(k32) | (u64(u32(insn[1].imm)) << 32);
			insn++;
			break;
		case 0x61: dst = bpf_read<u32>(SRC, insn->off); break;
		case 0x69: dst = bpf_read<u16>(SRC, insn->off); break;
		case 0x71: dst = bpf_read<u8>(SRC, insn->off); break;
		case 0x79: dst = bpf_read<u64>(SRC, insn->off); break;
		case 0x62: bpf_write<u32>(dst, insn->off, k32); break;
		case 0x6a: bpf_write<u16>(dst, insn->off, u16(k32)); break;
		case 0x72: bpf_write<u8>(dst, insn->off, u8(k32)); break;
		case 0x7a: bpf_write<u64>(dst, insn->off, k64); break;
		case 0x63: bpf_write<u32>(dst, insn->off, u32(SRC)); break;
		case 0x6b: bpf_write<u16>(dst, insn->off, u16(SRC)); break;
		case 0x73: bpf_write<u8>(dst, insn->off, u8(SRC)); break;
		case 0x7b: bpf_write<u64>(dst, insn->off, SRC); break;
		case 0xc3: {
			irq_guard guard;
			bpf_write<u32>(dst, insn->off, bpf_read<u32>(dst, insn->off) + u32(SRC));
			break;
		}
		case 0xdb:
			atomic64_add(s64(SRC), bpf_addr<atomic64>(dst, insn->off));
			break;
		// Packet loads: absolute, then indirect (X plus K); a load off the end ends the
		// program with 0.
		case 0x20: if (!bpf_load_packet_sized<4>(regs, k)) return 0; break;
		case 0x28: if (!bpf_load_packet_sized<2>(regs, k)) return 0; break;
		case 0x30: if (!bpf_load_packet_sized<1>(regs, k)) return 0; break;
		case 0x40: if (!bpf_load_packet_sized<4>(regs, s32(u32(SRC) + k32))) return 0; break;
		case 0x48: if (!bpf_load_packet_sized<2>(regs, s32(u32(SRC) + k32))) return 0; break;
		case 0x50: if (!bpf_load_packet_sized<1>(regs, s32(u32(SRC) + k32))) return 0; break;
		// Jumps: all 64 bits, K sign-extended.
		case 0x05: insn += insn->off; break;
		case 0x15: if (dst == k64) insn += insn->off; break;
		case 0x1d: if (dst == SRC) insn += insn->off; break;
		case 0x25: if (dst > k64) insn += insn->off; break;
		case 0x2d: if (dst > SRC) insn += insn->off; break;
		case 0x35: if (dst >= k64) insn += insn->off; break;
		case 0x3d: if (dst >= SRC) insn += insn->off; break;
		case 0x45: if (dst & k64) insn += insn->off; break;
		case 0x4d: if (dst & SRC) insn += insn->off; break;
		case 0x55: if (dst != k64) insn += insn->off; break;
		case 0x5d: if (dst != SRC) insn += insn->off; break;
		case 0x65: if (s64(dst) > s64(k64)) insn += insn->off; break;
		case 0x6d: if (s64(dst) > s64(SRC)) insn += insn->off; break;
		case 0x75: if (s64(dst) >= s64(k64)) insn += insn->off; break;
		case 0x7d: if (s64(dst) >= s64(SRC)) insn += insn->off; break;
		case 0x85: {
			const auto fn = reinterpret_cast<bpf_helper_fn>(
				reinterpret_cast<uintptr_t>(&bpf_helper_call_base) + uintptr_t(intptr_t(k)));
			regs[BPF_REG_0] = fn(regs[1], regs[2], regs[3], regs[4], regs[5]);
			break;
		}
		case 0x95: return u32(regs[BPF_REG_0]);
		// The lowest and highest code named apart, so the jump table spans every byte and
		// its dispatch needs no range check.
		case 0x00: return bpf_unknown_opcode(0x00);
		case 0xff: return bpf_unknown_opcode(0xff);
		default: return bpf_unknown_opcode(insn->code);
		}
	}
}

#undef SRC

} // namespace kernel
