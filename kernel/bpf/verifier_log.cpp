// The verifier's log: bounded lines into the kernel buffer, the text of one instruction
// and the state line. Everything here runs under bpf_verifier_mutex.
#include <stdarg.h>

#include <kernel/bpf/bpf.h>
#include <lib/text/vsprintf.h>

#include "verifier_internal.h"

namespace kernel {

// Zero-initialised, so level is 0 and bpf_verifier_log returns before it touches buf until a level
// is set.
bpf_verifier_log_buffer bpf_verifier_log_buf;

namespace {

// Indexed by register type, so the order must follow the enum from NOT_INIT to CONST_IMM.
// FRAME_PTR and PTR_TO_STACK share a name; the state line adds an offset to the latter.
const char *const reg_type_names[] = {
	"?", "inv", "ctx", "map_ptr", "map_value", "map_value_or_null", "fp", "fp", "imm",
};

const char *const class_names[] = {"ld", "ldx", "st", "stx", "alu", "jmp", "BUG", "alu64"};

// Indexed by the top four opcode bits. The last two entries are null, and print_alu shows them as
// "?".
const char *const alu_names[16] = {
	"+=", "-=", "*=", "/=", "|=", "&=", "<<=", ">>=", "neg", "%=", "^=", "=", "s>>=", "endian",
};

const char *const jmp_names[16] = {
	"jmp", "==", ">", ">=", "&", "!=", "s>", "s>=", "call", "exit",
};

// Must stay in the same order as the widths in access_size, since both use the same two opcode
// bits.
const char *const size_names[] = {"u32", "u16", "u8", "u64"};

const char *
size_name(u8 code)
{
	return size_names[(code >> 3) & 3];
}

// The cast marks 32-bit operations. Opcode 0x07 on r2 with imm -8 prints "(07) r2 += -8", and 0x04
// prints "(04) (u32) r2 += (u32) -8".
void
print_alu(const bpf_insn *insn)
{
	const u8 cls = bpf_class(insn->code);
	const char *op = alu_names[insn->code >> 4];
	const char *cast = cls == BPF_ALU ? "(u32) " : "";
	if (insn->code & BPF_X)
		bpf_verifier_log("(%02x) %sr%d %s %sr%d\n", insn->code, cast, insn->dst_reg,
				 op ? op : "?", cast, insn->src_reg);
	else
		bpf_verifier_log("(%02x) %sr%d %s %s%d\n", insn->code, cast, insn->dst_reg,
				 op ? op : "?", cast, insn->imm);
}

void
print_stx(const bpf_insn *insn)
{
	const u8 mode = insn->code & 0xe0;
	if (mode == BPF_MEM)
		bpf_verifier_log("(%02x) *(%s *)(r%d %+d) = r%d\n", insn->code, size_name(insn->code),
				 insn->dst_reg, insn->off, insn->src_reg);
	else if (mode == BPF_XADD)
		bpf_verifier_log("(%02x) lock *(%s *)(r%d %+d) += r%d\n", insn->code,
				 size_name(insn->code), insn->dst_reg, insn->off, insn->src_reg);
	else
		bpf_verifier_log("BUG_%02x\n", insn->code);
}

// Prints the ABS and IND forms even though bpf_verifier_check_ld refuses them. For a 64-bit
// immediate only this slot's imm is shown, not the upper half in the next slot.
void
print_ld(const bpf_insn *insn)
{
	const u8 mode = insn->code & 0xe0;
	if (mode == BPF_ABS)
		bpf_verifier_log("(%02x) r0 = *(%s *)skb[%d]\n", insn->code, size_name(insn->code),
				 insn->imm);
	else if (mode == BPF_IND)
		bpf_verifier_log("(%02x) r0 = *(%s *)skb[r%d + %d]\n", insn->code,
				 size_name(insn->code), insn->src_reg, insn->imm);
	else if (mode == BPF_IMM)
		bpf_verifier_log("(%02x) r%d = 0x%x\n", insn->code, insn->dst_reg, u32(insn->imm));
	else
		bpf_verifier_log("BUG_ld_%02x\n", insn->code);
}

// Calls are recognised by operation alone, but goto and exit need the exact opcode; a variant such
// as 0x0d falls through to the conditional form. Opcode 0x15 on r1 with imm 0 and off 3 prints
// "(15) if r1 == 0x0 goto pc+3".
void
print_jmp(const bpf_insn *insn)
{
	const u8 op = insn->code & 0xf0;
	const char *name = jmp_names[op >> 4];
	if (op == BPF_CALL)
		bpf_verifier_log("(%02x) call %d\n", insn->code, insn->imm);
	else if (insn->code == (BPF_JMP | BPF_JA))
		bpf_verifier_log("(%02x) goto pc%+d\n", insn->code, insn->off);
	else if (insn->code == (BPF_JMP | BPF_EXIT))
		bpf_verifier_log("(%02x) exit\n", insn->code);
	else if (insn->code & BPF_X)
		bpf_verifier_log("(%02x) if r%d %s r%d goto pc%+d\n", insn->code, insn->dst_reg,
				 name ? name : "?", insn->src_reg, insn->off);
	else
		bpf_verifier_log("(%02x) if r%d %s 0x%x goto pc%+d\n", insn->code, insn->dst_reg,
				 name ? name : "?", u32(insn->imm), insn->off);
}

} // namespace

void
bpf_verifier_log(const char *fmt, ...)
{
	bpf_verifier_log_buffer *log = &bpf_verifier_log_buf;
	if (!log->level || log->len >= log->size - 1)
		return;
	va_list args;
	va_start(args, fmt);
	// vscnprintf returns the characters stored without the terminator, so len never passes size -
	// 1. With size 16 and len 10, a 9-character line is cut to 5, len becomes 15 and later calls
	// return early.
	log->len += u32(vscnprintf(log->buf + log->len, log->size - log->len, fmt, args));
	va_end(args);
}

const char *
bpf_reg_type_name(u32 type)
{
	return type < sizeof(reg_type_names) / sizeof(reg_type_names[0]) ? reg_type_names[type]
									   : "?";
}

// Builds one line from several log calls, skipping uninitialised registers, for example " R1=ctx
// R2=fp-8 R10=fp".
void
bpf_verifier_print_state(const bpf_verifier_state *state)
{
	for (int i = 0; i < MAX_BPF_REG; i++) {
		const bpf_register_state *reg = &state->regs[i];
		if (reg->type == NOT_INIT)
			continue;
		bpf_verifier_log(" R%d=%s", i, bpf_reg_type_name(reg->type));
		if (reg->type == PTR_TO_STACK || reg->type == CONST_IMM) {
			// Joined to the type name without a space; the cast shows a stack offset as negative.
			bpf_verifier_log("%d", int(reg->value));
		} else if (reg->type >= CONST_PTR_TO_MAP && reg->type <= PTR_TO_MAP_VALUE_OR_NULL) {
			// Relies on the three map types having consecutive numbers and on each holding the
			// map's address, which is dereferenced here, so the map must still exist.
			const auto *map = reinterpret_cast<const bpf_map *>(uintptr_t(reg->value));
			bpf_verifier_log("(ks=%d,vs=%d)", map->key_size, map->value_size);
		}
	}
	// Only the first byte of a spill has this kind, so each spill prints once, at its lowest
	// offset. Plain data is not listed.
	for (int i = 0; i < MAX_BPF_STACK; i++)
		if (state->stack[i].slot_type == STACK_SPILL)
			bpf_verifier_log(" fp%d=%s", i - MAX_BPF_STACK,
					 bpf_reg_type_name(state->stack[i].reg.type));
	bpf_verifier_log("\n");
}

void
bpf_verifier_print_insn(const bpf_insn *insn)
{
	const u8 cls = bpf_class(insn->code);
	switch (cls) {
	case BPF_ALU:
	case BPF_ALU64:
		print_alu(insn);
		break;
	case BPF_STX:
		print_stx(insn);
		break;
	case BPF_ST:
		if ((insn->code & 0xe0) == BPF_MEM)
			bpf_verifier_log("(%02x) *(%s *)(r%d %+d) = %d\n", insn->code,
					 size_name(insn->code), insn->dst_reg, insn->off, insn->imm);
		else
			bpf_verifier_log("BUG_st_%02x\n", insn->code);
		break;
	case BPF_LDX:
		if ((insn->code & 0xe0) == BPF_MEM)
			bpf_verifier_log("(%02x) r%d = *(%s *)(r%d %+d)\n", insn->code, insn->dst_reg,
					 size_name(insn->code), insn->src_reg, insn->off);
		else
			bpf_verifier_log("BUG_ldx_%02x\n", insn->code);
		break;
	case BPF_LD:
		print_ld(insn);
		break;
	case BPF_JMP:
		print_jmp(insn);
		break;
	// The cases above cover seven of the eight classes, so only class 6 arrives here and prints as
	// "BUG".
	default:
		bpf_verifier_log("(%02x) %s\n", insn->code, class_names[cls]);
		break;
	}
}

} // namespace kernel
