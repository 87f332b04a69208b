// The verifier's abstract machine: what it knows of each register and stack byte on one
// path, the record of one verification, and the parts it is built of (the log, the
// control-flow walk, the per-instruction checks). One verification runs at a time, under
// bpf_verifier_mutex, which also guards the log.
#pragma once

#include <kernel/bpf/bpf_syscall.h>
#include <kernel/types.h>
#include <lib/text/vsprintf.h>

namespace kernel {

// What a register (or a spilled one) holds. The numbers are part of the log's meaning.
enum : u32 {
	NOT_INIT = 0,
	UNKNOWN_VALUE = 1,
	PTR_TO_CTX = 2,
	CONST_PTR_TO_MAP = 3,
	PTR_TO_MAP_VALUE = 4,
	PTR_TO_MAP_VALUE_OR_NULL = 5,
	FRAME_PTR = 6,
	PTR_TO_STACK = 7,
	CONST_IMM = 8,
};

// Stack byte kinds.
enum : u32 { STACK_INVALID = 0, STACK_SPILL = 1, STACK_SPILL_PART = 2, STACK_MISC = 3 };

// Helper argument and result kinds of bpf_helper_proto.
enum : int {
	ARG_ANYTHING = 0,
	ARG_CONST_MAP_PTR = 1,
	ARG_PTR_TO_MAP_KEY = 2,
	ARG_PTR_TO_MAP_VALUE = 3,
	ARG_PTR_TO_STACK = 4,
	ARG_CONST_STACK_SIZE = 5,
};
enum : int { RET_INTEGER = 0, RET_VOID = 1, RET_PTR_TO_MAP_VALUE_OR_NULL = 2 };

// Context access kinds.
enum : int { BPF_READ = 1, BPF_WRITE = 2 };

// Register operand uses.
enum : int { SRC_OP = 0, DST_OP = 1, DST_OP_NO_MARK = 2 };

// value is an immediate, a stack offset or (as its address) a bpf_map.
struct bpf_register_state {
	u32 type;
	u32 value;
};
static_assert(sizeof(void *) == sizeof(u32), "a map's address is kept in a register's value");

struct bpf_stack_slot {
	u32 slot_type;
	bpf_register_state reg;
};

// Compared byte-wise when pruning: every byte is written deterministically.
struct bpf_verifier_state {
	bpf_register_state regs[MAX_BPF_REG];
	bpf_stack_slot stack[MAX_BPF_STACK];	// index MAX_BPF_STACK + offset from fp
};

struct bpf_verifier_stack_elem {
	bpf_verifier_state st;
	int insn_idx;
	int prev_insn_idx;
	bpf_verifier_stack_elem *next;
};

struct bpf_verifier_state_list {
	bpf_verifier_state state;
	bpf_verifier_state_list *next;
};

// Ends a pruning point's list; alone it marks a point with no stored state yet.
inline bpf_verifier_state_list *const STATE_LIST_MARK =
	reinterpret_cast<bpf_verifier_state_list *>(~uintptr_t(0));

constexpr int MAX_USED_MAPS = 64;
constexpr int BPF_COMPLEXITY_LIMIT_INSNS = 32768;
constexpr int BPF_COMPLEXITY_LIMIT_STACK = 1024;

struct bpf_verification {
	bpf_prog *prog;
	bpf_verifier_stack_elem *head;
	int stack_size;
	bpf_verifier_state cur_state;
	bpf_verifier_state_list **explored_states;
	bpf_map *used_maps[MAX_USED_MAPS];
	u32 used_map_cnt;
};

// The log (bpf_verifier_mutex held). Lines are dropped once the buffer is full.
struct bpf_verifier_log_buffer {
	char *buf;
	u32 len;
	u32 size;
	u32 level;
};
extern bpf_verifier_log_buffer bpf_verifier_log_buf;

void bpf_verifier_log(const char *fmt, ...) LIB_PRINTF(1, 2);
void bpf_verifier_print_state(const bpf_verifier_state *state);
void bpf_verifier_print_insn(const bpf_insn *insn);
const char *bpf_reg_type_name(u32 type);

// No loops, nothing out of range, everything reachable; marks the pruning points.
[[nodiscard]] int bpf_verifier_check_cfg(bpf_verification *env);

// One instruction of the walk (not calls, jumps or exits): 0 or an error.
[[nodiscard]] int bpf_verifier_check_alu(bpf_verification *env, const bpf_insn *insn);
[[nodiscard]] int bpf_verifier_check_ldx(bpf_verification *env, const bpf_insn *insn);
[[nodiscard]] int bpf_verifier_check_stx(bpf_verification *env, const bpf_insn *insn);
[[nodiscard]] int bpf_verifier_check_st(bpf_verification *env, const bpf_insn *insn);
[[nodiscard]] int bpf_verifier_check_ld(bpf_verification *env, const bpf_insn *insn);
[[nodiscard]] int bpf_verifier_check_call(bpf_verification *env, const bpf_insn *insn);
[[nodiscard]] int bpf_verifier_check_register(bpf_register_state *regs, u32 regno, int use);

} // namespace kernel
