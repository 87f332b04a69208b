// The kernel's filter machine: its instruction format, the program record with its
// allocation and deferred release, and the interpreter, the only runtime.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <uapi/net/filter.h>

namespace kernel {

struct bpf_insn {
	u8 code;
	u8 dst_reg : 4;
	u8 src_reg : 4;
	s16 off;
	s32 imm;
};
static_assert(sizeof(bpf_insn) == 8);

// Instruction classes, sizes, modes, sources and operations.
enum : u8 {
	BPF_LD = 0x00, BPF_LDX = 0x01, BPF_ST = 0x02, BPF_STX = 0x03,
	BPF_ALU = 0x04, BPF_JMP = 0x05, BPF_RET = 0x06, BPF_MISC = 0x07, BPF_ALU64 = 0x07,
	BPF_W = 0x00, BPF_H = 0x08, BPF_B = 0x10, BPF_DW = 0x18,
	BPF_IMM = 0x00, BPF_ABS = 0x20, BPF_IND = 0x40, BPF_MEM = 0x60, BPF_LEN = 0x80,
	BPF_MSH = 0xa0, BPF_XADD = 0xc0,
	BPF_K = 0x00, BPF_X = 0x08,
	BPF_ADD = 0x00, BPF_SUB = 0x10, BPF_MUL = 0x20, BPF_DIV = 0x30, BPF_OR = 0x40,
	BPF_AND = 0x50, BPF_LSH = 0x60, BPF_RSH = 0x70, BPF_NEG = 0x80, BPF_MOD = 0x90,
	BPF_XOR = 0xa0, BPF_MOV = 0xb0, BPF_ARSH = 0xc0, BPF_END = 0xd0,
	BPF_JA = 0x00, BPF_JEQ = 0x10, BPF_JGT = 0x20, BPF_JGE = 0x30, BPF_JSET = 0x40,
	BPF_JNE = 0x50, BPF_JSGT = 0x60, BPF_JSGE = 0x70, BPF_CALL = 0x80, BPF_EXIT = 0x90,
	BPF_TO_LE = 0x00, BPF_TO_BE = 0x08,
};

constexpr u8
bpf_class(u8 code)
{
	return code & 0x07;
}

enum : u8 { BPF_REG_0, BPF_REG_1, BPF_REG_2, BPF_REG_3, BPF_REG_4, BPF_REG_5, BPF_REG_6,
	    BPF_REG_7, BPF_REG_8, BPF_REG_9, BPF_REG_10, MAX_BPF_REG };
constexpr int MAX_BPF_STACK = 512;

struct bpf_map;
struct bpf_prog;
struct bpf_prog_type_operations;

struct bpf_prog_extra {
	atomic_t refcnt;		// program descriptors
	u32 prog_type;
	const bpf_prog_type_operations *ops;
	bpf_map **used_maps;
	u32 used_map_cnt;
	bpf_prog *prog;			// set when the release is queued
	work_struct work;
};

// The classic program a converted filter came from, kept to be read back.
struct bpf_classic_copy {
	u16 len;
	sock_filter *filter;
};

using bpf_func_t = u32 (*)(const void *ctx, const bpf_insn *insns);

struct bpf_prog {
	u16 pages;
	bool jited;			// never: the interpreter is the only runtime
	u32 len;			// instruction slots
	bpf_classic_copy *orig_prog;
	bpf_prog_extra *aux;
	bpf_func_t bpf_func;

	bpf_insn *
	insns()
	{
		return reinterpret_cast<bpf_insn *>(this + 1);
	}
	const bpf_insn *
	insns() const
	{
		return reinterpret_cast<const bpf_insn *>(this + 1);
	}
};

// The image size of a program of len instructions.
constexpr unsigned
bpf_prog_size(unsigned len)
{
	return unsigned(sizeof(bpf_prog)) + len * unsigned(sizeof(bpf_insn));
}

[[nodiscard]] bpf_prog *bpf_prog_alloc(unsigned size, gfp_t extra_gfp);
// old itself when its pages already hold size; null (old intact) when no memory.
[[nodiscard]] bpf_prog *bpf_prog_realloc(bpf_prog *old, unsigned size, gfp_t extra_gfp);
// At once (process context), or through the system work queue (any context).
void __bpf_prog_free(bpf_prog *prog);
void bpf_prog_free(bpf_prog *prog);
void bpf_prog_select_runtime(bpf_prog *prog);

// Helper calls carry their target as the distance from this function.
u64 bpf_helper_call_base(u64, u64, u64, u64, u64);
using bpf_helper_fn = u64 (*)(u64, u64, u64, u64, u64);
[[nodiscard]] s32 bpf_helper_distance(bpf_helper_fn fn);

u32 __bpf_prog_run(const void *ctx, const bpf_insn *insns);

inline u32
bpf_prog_run(const bpf_prog *prog, const void *ctx)
{
	return prog->bpf_func(ctx, prog->insns());
}

} // namespace kernel
