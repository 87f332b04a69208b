// Branch emulation. An exception on an instruction in a branch delay slot leaves EPC at the
// branch (Cause.BD set). A handler that emulates or skips the faulting instruction must then
// do what the branch would have done: compute its target from the saved registers, write
// EPC, and write the link register of the linking forms.
#include <asm/branch.h>
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/task_ident.h>

#include "insn_access.h"

namespace kernel {

namespace {

// Major opcodes (bits 26-31) and the REGIMM rt codes of the branches.
enum : u32 {
	op_special = 0, op_regimm = 1, op_j = 2, op_jal = 3, op_beq = 4, op_bne = 5, op_blez = 6,
	op_bgtz = 7, op_cop1 = 17, op_beql = 20, op_bnel = 21, op_blezl = 22, op_bgtzl = 23,
};
enum : u32 { fn_jr = 8, fn_jalr = 9 };
enum : u32 {
	ri_bltz = 0, ri_bgez = 1, ri_bltzl = 2, ri_bgezl = 3, ri_bltzal = 16, ri_bgezal = 17,
	ri_bltzall = 18, ri_bgezall = 19, ri_bposge32 = 28,
};
constexpr u32 cop1_bc = 8;	// rs field of bc1f/bc1t/bc1fl/bc1tl
constexpr unsigned ra = 31;

struct fields {
	u32 op, rs, rt, rd, func;
	s32 offset;	// sign-extended and times 4
	u32 index;	// jump index times 4
};

fields
decode(u32 insn)
{
	return {
		.op = insn >> 26,
		.rs = (insn >> 21) & 31,
		.rt = (insn >> 16) & 31,
		.rd = (insn >> 11) & 31,
		.func = insn & 63,
		.offset = s32(s16(insn & 0xffff)) * 4,
		.index = (insn & 0x03ffffff) << 2,
	};
}

const char *
current_comm_or_kernel()
{
	task_struct *task = get_current();
	return task ? task_comm(task) : "kernel";
}

// FCSR as the task sees it: from the FPU when it is usable here, else the saved context of
// a task that never used the FPU, which is all zero.
u32
fcsr_for_branch()
{
	if (!cpu_has(cpu_option::fpu) || !(read_c0_status() & cp0::st_cu1))
		return 0;
	u32 v;
	__asm__ volatile(".set push\n\t.set hardfloat\n\tcfc1 %0, $31\n\t.set pop" : "=r"(v));
	return v;
}

// The DSP control register's position field (bits 0-5), read with rddsp v0, 0x1.
u32
dsp_pos()
{
	u32 v;
	__asm__ volatile(".word 0x7c011438\n\tmove %0, $2" : "=r"(v) : : "$2");
	return v & 0x3f;
}

// Taken: EPC = branch + 4 + offset; not taken: EPC = branch + 8. Likely forms report 1
// when taken, so the caller knows their delay slot runs only then.
int
conditional(exception_frame *frame, const fields &f, bool taken, bool likely)
{
	const u32 pc = frame->epc;
	frame->epc = taken ? pc + 4 + u32(f.offset) : pc + 8;
	return likely && taken;
}

int
regimm(exception_frame *frame, const fields &f)
{
	const s32 rs = s32(frame_reg(frame, f.rs));
	const u32 pc = frame->epc;
	switch (f.rt) {
	case ri_bltz:
	case ri_bltzl:
		return conditional(frame, f, rs < 0, f.rt == ri_bltzl);
	case ri_bgez:
	case ri_bgezl:
		return conditional(frame, f, rs >= 0, f.rt == ri_bgezl);
	case ri_bltzal:
	case ri_bltzall:
		frame_reg_set(frame, ra, pc + 8);
		return conditional(frame, f, rs < 0, f.rt == ri_bltzall);
	case ri_bgezal:
	case ri_bgezall:
		frame_reg_set(frame, ra, pc + 8);
		return conditional(frame, f, rs >= 0, f.rt == ri_bgezall);
	case ri_bposge32:
		if (!(cpu_data[0].ases & cpu_ase::dsp)) {
			printk("%s: DSP branch but not DSP ASE - sending SIGBUS.\n",
			       current_comm_or_kernel());
			fault_signal_send_plain(SIGBUS);
			return -EFAULT;
		}
		return conditional(frame, f, dsp_pos() >= 32, false);
	}
	return 0;
}

int
cop1_branch(exception_frame *frame, const fields &f)
{
	if (f.rs != cop1_bc)
		return 0;
	const u32 cc = (f.rt >> 2) & 7;
	const u32 bit = cc ? 24 + cc : 23;
	const bool set = fcsr_for_branch() & (1u << bit);
	const bool true_form = f.rt & 1, likely = f.rt & 2;
	return conditional(frame, f, set == true_form, likely);
}

} // namespace

int
__compute_return_epc_for_insn(exception_frame *frame, u32 insn)
{
	const fields f = decode(insn);
	const u32 pc = frame->epc;
	const s32 rs = s32(frame_reg(frame, f.rs)), rt = s32(frame_reg(frame, f.rt));
	switch (f.op) {
	case op_special:
		if (f.func == fn_jalr) {
			// The target is read before the link is written: jalr rd, rs with rd = rs
			// still jumps to the old value.
			frame->epc = u32(rs);
			frame_reg_set(frame, f.rd, pc + 8);
		} else if (f.func == fn_jr) {
			frame->epc = u32(rs);
		}
		return 0;
	case op_regimm:
		return regimm(frame, f);
	case op_jal:
		frame_reg_set(frame, ra, pc + 8);
		[[fallthrough]];
	case op_j:
		frame->epc = ((pc + 4) & 0xf0000000) | f.index;
		return 0;
	case op_beq:
	case op_beql:
		return conditional(frame, f, rs == rt, f.op == op_beql);
	case op_bne:
	case op_bnel:
		return conditional(frame, f, rs != rt, f.op == op_bnel);
	case op_blez:
	case op_blezl:
		return conditional(frame, f, rs <= 0, f.op == op_blezl);
	case op_bgtz:
	case op_bgtzl:
		return conditional(frame, f, rs > 0, f.op == op_bgtzl);
	case op_cop1:
		return cop1_branch(frame, f);
	}
	return 0;
}

int
branch_return_epc(exception_frame *frame)
{
	if (frame->epc & 3) {
		printk("%s: unaligned epc - sending SIGBUS.\n", current_comm_or_kernel());
		fault_signal_send_plain(SIGBUS);
		return -EFAULT;
	}
	u32 insn;
	if (frame_word_read(frame, frame->epc, &insn)) {
		fault_signal_send_plain(SIGSEGV);
		return -EFAULT;
	}
	return __compute_return_epc_for_insn(frame, insn);
}

int
exception_epc_advance(exception_frame *frame)
{
	if (frame_in_delay_slot(frame))
		return branch_return_epc(frame);
	frame->epc += 4;
	return 0;
}

} // namespace kernel
