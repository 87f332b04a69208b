/*
 * Frame of an FPU instruction stream (the 24kf profile against the comparison machine's
 * 24Kf). FPU_STREAM_BEGIN(fr) makes coprocessor 1 usable, with Status.FR = fr, sets
 * FCSR to 0 and points $28 at fidelity_fpu_log; the stream sets the FP registers it reads.
 * FPU_LOG(reg) appends a general register to the log (it uses $28 only), so a stream can
 * record each result and FCSR as it goes. FPU_STREAM_END saves the 32 FP registers (both
 * halves) and FCSR for the dump, clears FCSR and leaves $28 at 0.
 */
#include "stream.h"

#define FPU_STREAM_BEGIN(fr) \
	STREAM_BEGIN; \
	.set hardfloat; \
	mfc0	$8, $12; \
	li	$9, 0x20000000 | ((fr) << 26); \
	or	$8, $8, $9; \
	mtc0	$8, $12; \
	ehb; \
	ctc1	$0, $31; \
	la	$28, fidelity_fpu_log

#define FPU_LOG(reg) \
	sw	reg, 0($28); \
	addiu	$28, $28, 4

	/* mfhc1 of an odd register is what FR = 0 calls the odd single's pair half. */
	.macro fpu_save_registers
	.set	push
	.set	fp=64
	la	$28, fidelity_fpu_regs
	.irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	mfc1	$9, $f\r
	sw	$9, (\r * 8)($28)
	mfhc1	$9, $f\r
	sw	$9, (\r * 8 + 4)($28)
	.endr
	cfc1	$9, $31
	sw	$9, 256($28)
	.set	pop
	.endm

#define FPU_STREAM_END \
	la	$9, fidelity_fpu_log_end; \
	sw	$28, 0($9); \
	fpu_save_registers; \
	ctc1	$0, $31; \
	li	$28, 0; \
	STREAM_END
