/*
 * The FPU's exception rules: coprocessor unusable (CE = 1) while Status.CU1 is clear, also in
 * a delay slot; reserved instructions (odd doubles and the L format without Status.FR, the
 * formats and functions that do not exist); floating-point exceptions for each enabled cause,
 * with the destination and the condition code left alone, in a delay slot too, and from a
 * ctc1 that leaves an enabled cause (or E) set; signalling compares; branch-likely
 * nullification; the condition codes through FCCR, the FEXR and FENR views and FIR.
 */
#include "fpu_stream.h"

#define LOG_FCSR	cfc1 $8, $31; FPU_LOG($8)
#define LOG_F(f)	mfc1 $8, f; FPU_LOG($8)
#define SET_S(f, v)	li $8, v; mtc1 $8, f
#define FCSR(v)		li $8, v; ctc1 $8, $31

FPU_STREAM_BEGIN(0)
	SET_S($f0, 0x3f800000)		/* 1.0 */
	SET_S($f1, 0x00000000)		/* 0.0 */
	SET_S($f2, 0x7f800001)		/* a quiet NaN (legacy encoding) */
	SET_S($f3, 0x7f7fffff)		/* the largest single */
	SET_S($f4, 0x00800000)		/* the smallest normal single */
	SET_S($f5, 0x40400000)		/* 3.0 */
	SET_S($f6, 0x7fc00000)		/* a signalling NaN */
	SET_S($f10, 0x12345678)		/* destinations that traps must leave alone */
	SET_S($f11, 0x9abcdef0)

	/* Coprocessor 1 unusable. */
	mfc0	$9, $12
	li	$8, ~0x20000000
	and	$8, $9, $8
	mtc0	$8, $12
	ehb
	la	$24, fidelity_scratch
	lwc1	$f10, 0($24)
	mfc1	$8, $f0
	add.s	$f10, $f0, $f0
	cfc1	$8, $31
	movt	$16, $17, $fcc0
	madd.s	$f10, $f0, $f0, $f0
	SET_BD_RESUME(1f)
	bc1t	1f
	nop
1:	SET_BD_RESUME(2f)
	beq	$0, $0, 2f
	sub.s	$f10, $f0, $f0
2:	mtc0	$9, $12
	ehb
	LOG_F($f10)

	/* Reserved instructions. */
	.word	0x46220a80		/* add.d $f10, $f1, $f2: odd double with FR clear */
	cvt.l.d	$f10, $f0
	.word	0x46000020		/* cvt.s.s $f0, $f0 */
	.word	0x46c00000		/* add.ps $f0, $f0, $f0 */
	.word	0x44a10000		/* dmtc1: no 64-bit GPRs */
	LOG_F($f10)
	LOG_FCSR

	/* Invalid on compares: quiet compare of a QNaN raises nothing, signalling does. */
	c.eq.s	$fcc1, $f2, $f0
	LOG_FCSR
	c.seq.s	$fcc1, $f2, $f0
	LOG_FCSR
	c.eq.s	$fcc1, $f6, $f0		/* a signalling NaN is Invalid in any compare */
	LOG_FCSR
	FCSR(0x00000800 | 0x00800000)	/* V enabled; FCC0 set */
	c.ngle.s $fcc0, $f2, $f0	/* traps: FCC0 stays set */
	LOG_FCSR
	c.ult.s	$fcc0, $f2, $f0		/* quiet: true, no trap */
	LOG_FCSR

	/* Each enabled cause traps with the destination unchanged. */
	FCSR(0x00000400)		/* Z */
	div.s	$f10, $f0, $f1
	LOG_F($f10)
	LOG_FCSR
	FCSR(0x00000200)		/* O */
	mul.s	$f10, $f3, $f3
	LOG_F($f10)
	LOG_FCSR
	FCSR(0x00000100)		/* U */
	mul.s	$f10, $f4, $f4
	LOG_F($f10)
	LOG_FCSR
	FCSR(0x00000080)		/* I */
	div.s	$f10, $f0, $f5
	LOG_F($f10)
	LOG_FCSR
	FCSR(0x00000800)		/* V: sqrt of -1, a float-to-integer overflow */
	neg.s	$f12, $f0
	sqrt.s	$f10, $f12
	cvt.w.s	$f10, $f3
	LOG_F($f10)
	LOG_FCSR
	FCSR(0)				/* disabled: default results and sticky flags */
	sqrt.s	$f10, $f12
	LOG_F($f10)
	cvt.w.s	$f10, $f3
	LOG_F($f10)
	div.s	$f10, $f0, $f1
	LOG_F($f10)
	LOG_FCSR

	/* A trap in a delay slot: BD set, EPC at the branch. */
	FCSR(0x00000400)
	c.eq.s	$fcc2, $f0, $f0
	SET_BD_RESUME(3f)
	bc1t	$fcc2, 3f
	div.s	$f10, $f0, $f1
	nop
3:	LOG_F($f10)
	LOG_FCSR

	/* ctc1 leaving an enabled cause set traps after the write; so does E alone. */
	li	$8, 0x00000400 | 0x00008000
	ctc1	$8, $31
	LOG_FCSR
	li	$8, 0x00020000
	ctc1	$8, $31
	LOG_FCSR
	FCSR(0)

	/* Branch likely: the delay slot runs only when the branch is taken. */
	SET_S($f10, 0)
	c.eq.s	$fcc5, $f0, $f1		/* false */
	bc1tl	$fcc5, 4f
	add.s	$f10, $f0, $f0		/* nullified */
4:	LOG_F($f10)
	bc1fl	$fcc5, 5f
	add.s	$f10, $f0, $f5		/* runs */
	nop
5:	LOG_F($f10)

	/* The eight condition codes and the control register views. */
	li	$8, 0xa5
	ctc1	$8, $25
	LOG_FCSR
	cfc1	$8, $25
	FPU_LOG($8)
	movt	$16, $0, $fcc7
	movf	$17, $0, $fcc6
	FPU_LOG($16)
	FPU_LOG($17)
	movt.s	$f10, $f5, $fcc2
	movf.s	$f11, $f5, $fcc2
	LOG_F($f10)
	LOG_F($f11)
	li	$8, 0x0001f07c
	ctc1	$8, $26
	LOG_FCSR
	cfc1	$8, $26
	FPU_LOG($8)
	li	$8, 0x00000007		/* FS (bit 2 of FENR) and RM = 3 */
	ctc1	$8, $28
	LOG_FCSR
	cfc1	$8, $28
	FPU_LOG($8)
	cfc1	$8, $0
	FPU_LOG($8)
	FCSR(0)

	/* With FR set: 64-bit registers, the L format, odd doubles. */
	.set	fp=64
	mfc0	$9, $12
	li	$8, 0x04000000
	or	$8, $9, $8
	mtc0	$8, $12
	ehb
	li	$8, 0x00000000
	mtc1	$8, $f1
	li	$8, 0x40590000		/* 100.0 */
	mthc1	$8, $f1
	add.d	$f3, $f1, $f1
	cvt.l.d	$f5, $f3
	cvt.d.l	$f7, $f5
	trunc.l.d $f9, $f1
	LOG_F($f3)
	mfhc1	$8, $f3
	FPU_LOG($8)
	LOG_F($f5)
	LOG_F($f7)
	mfhc1	$8, $f7
	FPU_LOG($8)
	LOG_FCSR
	mtc0	$9, $12
	ehb
FPU_STREAM_END
