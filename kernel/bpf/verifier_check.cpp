// The verifier's checks of one instruction against the current state: register operands,
// arithmetic, memory through the context, a map value or the stack (with register spills),
// 64-bit immediate loads and helper calls with their argument kinds.
#include <kernel/bpf/bpf.h>
#include <kernel/bpf/bpf_syscall.h>
#include <kernel/errno.h>
#include <lib/string.h>

#include "verifier_internal.h"

namespace kernel {

namespace {

// Bits 3 and 4 of the opcode pick the width, in the order W, H, B, DW. For 0x7b, (0x7b >> 3) & 3
// is 3, which gives 8 bytes.
unsigned
access_size(u8 code)
{
	static const unsigned sizes[] = {4, 2, 1, 8};
	return sizes[(code >> 3) & 3];
}

// Valid only for the register types whose value holds a map address: CONST_PTR_TO_MAP,
// PTR_TO_MAP_VALUE and PTR_TO_MAP_VALUE_OR_NULL. For other types the value is an offset or an
// immediate and must not be cast.
bpf_map *
reg_map(const bpf_register_state *reg)
{
	return reinterpret_cast<bpf_map *>(uintptr_t(reg->value));
}

void
mark_unknown(bpf_register_state *reg)
{
	reg->type = UNKNOWN_VALUE;
	// States are compared byte by byte when pruning, so a stale value left here would make two
	// equal states look different.
	reg->value = 0;
}

// These types keep their identity through a store to the stack and a load back. A register of
// another type, FRAME_PTR included, is stored as plain bytes and comes back as UNKNOWN_VALUE.
bool
is_spillable(u32 type)
{
	return type == PTR_TO_CTX || type == PTR_TO_MAP_VALUE || type == PTR_TO_STACK;
}

// The caller has already checked that off lies in the frame and is a multiple of size, so the
// slots touched stay inside the array. A value_regno of -1 means the stored value comes from no
// register, and the bytes become STACK_MISC.
int
check_stack_write(bpf_verifier_state *state, int off, unsigned size, int value_regno)
{
	bpf_stack_slot *slots = &state->stack[MAX_BPF_STACK + off];
	if (value_regno >= 0 && is_spillable(state->regs[value_regno].type)) {
		if (size != 8) {
			bpf_verifier_log("invalid size of register spill\n");
			return -EACCES;
		}
		slots[0].slot_type = STACK_SPILL;
		slots[0].reg = state->regs[value_regno];
		// The first slot alone carries the saved register; the other seven are tagged as its parts
		// so that check_stack_read can tell when some of them were overwritten later.
		for (int i = 1; i < 8; i++)
			slots[i] = {STACK_SPILL_PART, {UNKNOWN_VALUE, 0}};
		return 0;
	}
	// Plain data also replaces any saved register in these slots. A 4-byte store over the upper
	// half of a spill leaves slots[0] as STACK_SPILL but turns slots[4] to slots[7] into
	// STACK_MISC, and a later 8-byte load is refused for that.
	for (unsigned i = 0; i < size; i++)
		slots[i] = {STACK_MISC, {UNKNOWN_VALUE, 0}};
	return 0;
}

// The kind of the first byte decides the path: a spill restores the whole saved register, anything
// else must be initialised data. A load that starts inside a spill finds STACK_SPILL_PART, fails
// the STACK_MISC test and is refused.
int
check_stack_read(bpf_verifier_state *state, int off, unsigned size, int value_regno)
{
	const bpf_stack_slot *slots = &state->stack[MAX_BPF_STACK + off];
	if (slots[0].slot_type == STACK_SPILL) {
		if (size != 8) {
			bpf_verifier_log("invalid size of register spill\n");
			return -EACCES;
		}
		for (int i = 1; i < 8; i++) {
			if (slots[i].slot_type != STACK_SPILL_PART) {
				bpf_verifier_log("corrupted spill memory\n");
				return -EACCES;
			}
		}
		// The saved type and value return together, so a spilled context or map value pointer can
		// be used for memory access again after the load.
		if (value_regno >= 0)
			state->regs[value_regno] = slots[0].reg;
		return 0;
	}
	for (unsigned i = 0; i < size; i++) {
		if (slots[i].slot_type != STACK_MISC) {
			bpf_verifier_log("invalid read from stack off %d+%d size %d\n", off, i, size);
			return -EACCES;
		}
	}
	if (value_regno >= 0)
		mark_unknown(&state->regs[value_regno]);
	return 0;
}

int
check_map_access(const bpf_register_state *reg, int off, unsigned size)
{
	const bpf_map *map = reg_map(reg);
	// The sign test comes first, so the cast to u32 keeps the offset unchanged, and the 64-bit sum
	// cannot wrap. With value_size 12, off 8 and size 8 give 16 and are refused, while off 8 and
	// size 4 give exactly 12 and pass.
	if (off < 0 || u64(u32(off)) + size > map->value_size) {
		bpf_verifier_log("invalid access to map value, value_size=%d off=%d size=%d\n",
				 map->value_size, off, size);
		return -EACCES;
	}
	return 0;
}

// The program type decides which context fields may be read or written. Without an is_valid_access
// callback every context access is refused.
int
check_ctx_access(bpf_verification *env, int off, unsigned size, int kind)
{
	const bpf_prog_type_operations *ops = env->prog->aux->ops;
	if (ops && ops->is_valid_access && ops->is_valid_access(off, int(size), kind))
		return 0;
	bpf_verifier_log("invalid bpf_context access off=%d size=%d\n", off, size);
	return -EACCES;
}

// Access through regno at off; value_regno receives (read) or supplies (write) the value,
// -1 when there is none.
int
check_memory_access(bpf_verification *env, u32 regno, int off, unsigned size, int kind,
		    int value_regno)
{
	bpf_verifier_state *state = &env->cur_state;
	const bpf_register_state *reg = &state->regs[regno];
	// For the stack this test also keeps an access from crossing the frame's top: off -4 with size
	// 8 leaves a remainder and fails, while off -8 covers bytes -8 to -1.
	if (off % int(size) != 0) {
		bpf_verifier_log("misaligned access off %d size %d\n", off, size);
		return -EACCES;
	}
	int err;
	switch (reg->type) {
	case PTR_TO_MAP_VALUE:
		err = check_map_access(reg, off, size);
		break;
	case PTR_TO_CTX:
		err = check_ctx_access(env, off, size, kind);
		break;
	// Only the frame pointer itself is a base for direct stack access. A PTR_TO_STACK register
	// made by adding a constant falls to the default case; it serves as a helper argument instead.
	case FRAME_PTR:
		if (off < -MAX_BPF_STACK || off >= 0) {
			bpf_verifier_log("invalid stack off=%d size=%d\n", off, size);
			return -EACCES;
		}
		if (kind == BPF_WRITE)
			return check_stack_write(state, off, size, value_regno);
		return check_stack_read(state, off, size, value_regno);
	default:
		bpf_verifier_log("R%d invalid mem access '%s'\n", regno, bpf_reg_type_name(reg->type));
		return -EACCES;
	}
	// The destination changes only after the access has passed, because it may be the same
	// register as the base. Stack reads returned earlier, since they may restore a pointer rather
	// than an unknown value.
	if (!err && kind == BPF_READ && value_regno >= 0)
		mark_unknown(&state->regs[value_regno]);
	return err;
}

// BPF_X selects a register source, so imm must be zero; otherwise the immediate is the source and
// src_reg must be zero. off has no use in either form.
bool
reserved_alu_fields(const bpf_insn *insn)
{
	if (insn->code & BPF_X)
		return insn->imm != 0 || insn->off != 0;
	return insn->src_reg != 0 || insn->off != 0;
}

int
check_neg_end(bpf_register_state *regs, const bpf_insn *insn, u8 op)
{
	if (op == BPF_NEG) {
		if ((insn->code & BPF_X) || insn->src_reg || insn->off || insn->imm) {
			bpf_verifier_log("BPF_NEG uses reserved fields\n");
			return -EINVAL;
		}
	} else if (insn->src_reg || insn->off ||
		   (insn->imm != 16 && insn->imm != 32 && insn->imm != 64)) {
		bpf_verifier_log("BPF_END uses reserved fields\n");
		return -EINVAL;
	}
	// Both operations rewrite dst_reg in place, so it is checked as a source first. The DST_OP
	// check below then refuses R10 and marks the result unknown, which would hide an uninitialised
	// register if it ran first.
	if (int err = bpf_verifier_check_register(regs, insn->dst_reg, SRC_OP))
		return err;
	return bpf_verifier_check_register(regs, insn->dst_reg, DST_OP);
}

int
check_mov(bpf_register_state *regs, const bpf_insn *insn)
{
	if (reserved_alu_fields(insn)) {
		bpf_verifier_log("BPF_MOV uses reserved fields\n");
		return -EINVAL;
	}
	if (insn->code & BPF_X) {
		if (int err = bpf_verifier_check_register(regs, insn->src_reg, SRC_OP))
			return err;
	}
	if (int err = bpf_verifier_check_register(regs, insn->dst_reg, DST_OP))
		return err;
	bpf_register_state *dst = &regs[insn->dst_reg];
	// An immediate is remembered so that it can later serve as a helper's size argument. A 64-bit
	// register move copies type and value, so r2 = r10 makes r2 a FRAME_PTR too; a 32-bit move
	// keeps only the low half, so the result counts as unknown.
	if (!(insn->code & BPF_X))
		*dst = {CONST_IMM, u32(insn->imm)};
	else if (bpf_class(insn->code) == BPF_ALU64)
		*dst = regs[insn->src_reg];
	else
		mark_unknown(dst);
	return 0;
}

// Checks memory that a helper will reach through a pointer, so the whole range must lie in the
// frame and hold initialised data. Spilled registers do not count as data here.
int
check_stack_range(const bpf_verifier_state *state, u32 regno, int size)
{
	const bpf_register_state *reg = &state->regs[regno];
	if (reg->type != PTR_TO_STACK)
		return -EACCES;
	const int off = int(reg->value);
	// The range may end exactly at the frame's top: off -8 with size 8 sums to 0 and passes, size
	// 12 sums to 4 and fails. An empty range is refused as well.
	if (off >= 0 || off < -MAX_BPF_STACK || off + size > 0 || size <= 0) {
		bpf_verifier_log("invalid stack type R%d off=%d access_size=%d\n", regno, off, size);
		return -EACCES;
	}
	for (int i = 0; i < size; i++) {
		if (state->stack[MAX_BPF_STACK + off + i].slot_type != STACK_MISC) {
			bpf_verifier_log("invalid indirect read from stack off %d+%d size %d\n", off, i,
					 size);
			return -EACCES;
		}
	}
	return 0;
}

// The default case serves ARG_CONST_STACK_SIZE; check_helper_arg handles ARG_ANYTHING and
// out-of-range kinds before calling this.
u32
expected_type(int arg_type)
{
	switch (arg_type) {
	case ARG_CONST_MAP_PTR:
		return CONST_PTR_TO_MAP;
	case ARG_PTR_TO_MAP_KEY:
	case ARG_PTR_TO_MAP_VALUE:
	case ARG_PTR_TO_STACK:
		return PTR_TO_STACK;
	default:
		return CONST_IMM;
	}
}

// map carries the map found in one argument to the later ones of the same call, so a prototype
// must list its map pointer before any key or value argument.
int
check_helper_arg(bpf_verifier_state *state, u32 regno, int arg_type, bpf_map **map)
{
	const bpf_register_state *reg = &state->regs[regno];
	// Every argument a helper receives is written first: an unwritten register would hand
	// the helper whatever the kernel stack held.
	if (reg->type == NOT_INIT) {
		bpf_verifier_log("R%d !read_ok\n", regno);
		return -EACCES;
	}
	if (arg_type == ARG_ANYTHING)
		return 0;
	if (arg_type < ARG_ANYTHING || arg_type > ARG_CONST_STACK_SIZE) {
		bpf_verifier_log("unsupported arg_type %d\n", arg_type);
		return -EFAULT;
	}
	const u32 expected = expected_type(arg_type);
	if (reg->type != expected) {
		bpf_verifier_log("R%d type=%s expected=%s\n", regno, bpf_reg_type_name(reg->type),
				 bpf_reg_type_name(expected));
		return -EACCES;
	}
	switch (arg_type) {
	case ARG_CONST_MAP_PTR:
		*map = reg_map(reg);
		return 0;
	case ARG_PTR_TO_MAP_KEY:
		if (!*map) {
			bpf_verifier_log("invalid map_ptr to access map->key\n");
			return -EACCES;
		}
		return check_stack_range(state, regno, int((*map)->key_size));
	case ARG_PTR_TO_MAP_VALUE:
		if (!*map) {
			bpf_verifier_log("invalid map_ptr to access map->value\n");
			return -EACCES;
		}
		return check_stack_range(state, regno, int((*map)->value_size));
	case ARG_CONST_STACK_SIZE:
		// A size describes the buffer in the register just before it, and R1 has no argument
		// before it.
		if (regno == BPF_REG_1) {
			bpf_verifier_log("ARG_CONST_STACK_SIZE cannot be first argument\n");
			return -EACCES;
		}
		return check_stack_range(state, regno - 1, int(reg->value));
	// ARG_PTR_TO_STACK ends here with only its type checked. Its range is checked when the next
	// argument is an ARG_CONST_STACK_SIZE.
	default:
		return 0;
	}
}

} // namespace

// SRC_OP demands an initialised register and accepts R10; both destination uses refuse R10. DST_OP
// also forgets the old contents at once, so a caller that still needs them must save them first or
// use DST_OP_NO_MARK.
int
bpf_verifier_check_register(bpf_register_state *regs, u32 regno, int use)
{
	if (regno >= MAX_BPF_REG) {
		bpf_verifier_log("R%d is invalid\n", regno);
		return -EINVAL;
	}
	if (use == SRC_OP) {
		if (regs[regno].type == NOT_INIT) {
			bpf_verifier_log("R%d !read_ok\n", regno);
			return -EACCES;
		}
		return 0;
	}
	if (regno == BPF_REG_10) {
		bpf_verifier_log("frame pointer is read only\n");
		return -EACCES;
	}
	if (use == DST_OP)
		mark_unknown(&regs[regno]);
	return 0;
}

int
bpf_verifier_check_alu(bpf_verification *env, const bpf_insn *insn)
{
	bpf_register_state *regs = env->cur_state.regs;
	const u8 op = insn->code & 0xf0;
	const bool is64 = bpf_class(insn->code) == BPF_ALU64;

	if (op == BPF_NEG || op == BPF_END)
		return check_neg_end(regs, insn, op);
	if (op == BPF_MOV)
		return check_mov(regs, insn);
	// Opcodes above BPF_END, 0xe0 and 0xf0, have no ALU meaning.
	if (op > BPF_END) {
		bpf_verifier_log("invalid BPF_ALU opcode %x\n", op);
		return -EINVAL;
	}
	if (reserved_alu_fields(insn)) {
		bpf_verifier_log("BPF_ALU uses reserved fields\n");
		return -EINVAL;
	}
	if (insn->code & BPF_X) {
		if (int err = bpf_verifier_check_register(regs, insn->src_reg, SRC_OP))
			return err;
	}
	// The remaining operations read dst_reg as their left operand, so it must be initialised even
	// though it is also the destination.
	if (int err = bpf_verifier_check_register(regs, insn->dst_reg, SRC_OP))
		return err;
	if (!(insn->code & BPF_X)) {
		if ((op == BPF_DIV || op == BPF_MOD) && insn->imm == 0) {
			bpf_verifier_log("div by zero\n");
			return -EINVAL;
		}
		if ((op == BPF_LSH || op == BPF_RSH || op == BPF_ARSH) &&
		    (insn->imm < 0 || insn->imm >= (is64 ? 64 : 32))) {
			bpf_verifier_log("invalid shift %d\n", insn->imm);
			return -EINVAL;
		}
	}
	// This has to be worked out before the DST_OP check, which overwrites the FRAME_PTR type.
	const bool stack_add = is64 && op == BPF_ADD && !(insn->code & BPF_X) &&
			       regs[insn->dst_reg].type == FRAME_PTR;
	if (int err = bpf_verifier_check_register(regs, insn->dst_reg, DST_OP))
		return err;
	// After r2 = r10, r2 += -8 gives PTR_TO_STACK with value 0xfffffff8, read back as -8. The
	// offset is not bounded here; check_stack_range does that on use. A second addition finds no
	// FRAME_PTR and leaves the register unknown.
	if (stack_add)
		regs[insn->dst_reg] = {PTR_TO_STACK, u32(insn->imm)};
	return 0;
}

int
bpf_verifier_check_ldx(bpf_verification *env, const bpf_insn *insn)
{
	bpf_register_state *regs = env->cur_state.regs;
	if ((insn->code & 0xe0) != BPF_MEM || insn->imm != 0) {
		bpf_verifier_log("BPF_LDX uses reserved fields\n");
		return -EINVAL;
	}
	if (int err = bpf_verifier_check_register(regs, insn->src_reg, SRC_OP))
		return err;
	// In r1 = *(r1 + 0) the destination is also the base, so marking it now would lose the pointer
	// type that check_memory_access needs.
	if (int err = bpf_verifier_check_register(regs, insn->dst_reg, DST_OP_NO_MARK))
		return err;
	return check_memory_access(env, insn->src_reg, insn->off, access_size(insn->code), BPF_READ,
				   insn->dst_reg);
}

int
bpf_verifier_check_stx(bpf_verification *env, const bpf_insn *insn)
{
	bpf_register_state *regs = env->cur_state.regs;
	const unsigned size = access_size(insn->code);
	if ((insn->code & 0xe0) == BPF_XADD) {
		if ((size != 4 && size != 8) || insn->imm != 0) {
			bpf_verifier_log("BPF_XADD uses reserved fields\n");
			return -EINVAL;
		}
		if (int err = bpf_verifier_check_register(regs, insn->src_reg, SRC_OP))
			return err;
		if (int err = bpf_verifier_check_register(regs, insn->dst_reg, SRC_OP))
			return err;
		// An atomic add both reads and writes, so both kinds must be allowed. The read check goes
		// first because the write check turns stack bytes into STACK_MISC, after which an
		// uninitialised slot would pass as readable.
		if (int err = check_memory_access(env, insn->dst_reg, insn->off, size, BPF_READ, -1))
			return err;
		return check_memory_access(env, insn->dst_reg, insn->off, size, BPF_WRITE, -1);
	}
	if ((insn->code & 0xe0) != BPF_MEM || insn->imm != 0) {
		bpf_verifier_log("BPF_STX uses reserved fields\n");
		return -EINVAL;
	}
	if (int err = bpf_verifier_check_register(regs, insn->src_reg, SRC_OP))
		return err;
	if (int err = bpf_verifier_check_register(regs, insn->dst_reg, SRC_OP))
		return err;
	// Passing src_reg lets a store to the stack spill a pointer with its type.
	return check_memory_access(env, insn->dst_reg, insn->off, size, BPF_WRITE, insn->src_reg);
}

int
bpf_verifier_check_st(bpf_verification *env, const bpf_insn *insn)
{
	bpf_register_state *regs = env->cur_state.regs;
	if ((insn->code & 0xe0) != BPF_MEM || insn->src_reg != 0) {
		bpf_verifier_log("BPF_ST uses reserved fields\n");
		return -EINVAL;
	}
	if (int err = bpf_verifier_check_register(regs, insn->dst_reg, SRC_OP))
		return err;
	return check_memory_access(env, insn->dst_reg, insn->off, access_size(insn->code), BPF_WRITE,
				   -1);
}

int
bpf_verifier_check_ld(bpf_verification *env, const bpf_insn *insn)
{
	const u8 mode = insn->code & 0xe0;
	if (mode == BPF_ABS || mode == BPF_IND) {
		bpf_verifier_log("LD_ABS is not supported yet\n");
		return -EINVAL;
	}
	if (mode != BPF_IMM) {
		bpf_verifier_log("invalid BPF_LD mode\n");
		return -EINVAL;
	}
	if ((insn->code & 0x18) != BPF_DW) {
		bpf_verifier_log("invalid BPF_LD_IMM insn\n");
		return -EINVAL;
	}
	if (insn->off != 0) {
		bpf_verifier_log("BPF_LD_IMM64 uses reserved fields\n");
		return -EINVAL;
	}
	bpf_register_state *regs = env->cur_state.regs;
	if (int err = bpf_verifier_check_register(regs, insn->dst_reg, DST_OP))
		return err;
	// src_reg 1 marks the form that loads a map, and imm is then taken as the map's address. Other
	// loads keep the UNKNOWN_VALUE set by DST_OP, so the constant is not tracked.
	if (insn->src_reg == 1)
		regs[insn->dst_reg] = {CONST_PTR_TO_MAP, u32(insn->imm)};
	return 0;
}

int
bpf_verifier_check_call(bpf_verification *env, const bpf_insn *insn)
{
	if ((insn->code & BPF_X) || insn->src_reg || insn->dst_reg || insn->off) {
		bpf_verifier_log("BPF_CALL uses reserved fields\n");
		return -EINVAL;
	}
	const int func_id = insn->imm;
	if (func_id != 0) {
		bpf_verifier_log("invalid func %d\n", func_id);
		return -EINVAL;
	}
	const bpf_prog_type_operations *ops = env->prog->aux->ops;
	const bpf_helper_proto *proto = ops && ops->get_func_proto ? ops->get_func_proto(func_id)
								   : nullptr;
	if (!proto) {
		bpf_verifier_log("unknown func %d\n", func_id);
		return -EINVAL;
	}
	bpf_verifier_state *state = &env->cur_state;
	bpf_map *map = nullptr;
	// All five argument registers are visited, so R1 to R5 must be initialised before a call even
	// where the prototype says ARG_ANYTHING.
	for (int i = 0; i < 5; i++)
		if (int err = check_helper_arg(state, BPF_REG_1 + i, proto->arg_type[i], &map))
			return err;
	// The call clobbers R0 to R5, so the arguments are checked before this and the result is set
	// after it. R6 to R9 keep what is known of them.
	for (int i = BPF_REG_0; i <= BPF_REG_5; i++)
		state->regs[i] = {NOT_INIT, 0};
	switch (proto->ret_type) {
	case RET_INTEGER:
		mark_unknown(&state->regs[BPF_REG_0]);
		return 0;
	case RET_VOID:
		return 0;
	case RET_PTR_TO_MAP_VALUE_OR_NULL:
		if (!map) {
			bpf_verifier_log("kernel subsystem misconfigured verifier\n");
			return -EINVAL;
		}
		// Keeping the map in the value preserves its value_size for later bounds checks.
		// check_memory_access refuses this type, so the register must become PTR_TO_MAP_VALUE
		// before it can be dereferenced.
		state->regs[BPF_REG_0] = {PTR_TO_MAP_VALUE_OR_NULL, u32(uintptr_t(map))};
		return 0;
	default:
		bpf_verifier_log("unknown return type %d of func %d\n", proto->ret_type, func_id);
		return -EINVAL;
	}
}

} // namespace kernel
