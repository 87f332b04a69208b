/*
 * Multiply and divide through HI/LO: signed and unsigned, negative operands, the one signed
 * quotient that does not fit (0x80000000 / -1), multiply-accumulate both ways with carries
 * across the halves, and mul (which leaves HI/LO unpredictable, so they are reset after it).
 * No divisor is zero: that result is unpredictable.
 */
#include "stream.h"
STREAM_BEGIN
	li	$8, 0x80000000
	li	$9, -1
	li	$10, 0x12345678
	li	$11, -7
	li	$12, 3
	mult	$8, $8
	mfhi	$13
	mflo	$14
	multu	$8, $9
	mfhi	$15
	mflo	$16
	mult	$10, $11
	mfhi	$17
	mflo	$18
	div	$0, $11, $12
	mfhi	$19
	mflo	$20
	divu	$0, $11, $12
	mfhi	$21
	mflo	$22
	div	$0, $8, $9
	mfhi	$23
	mflo	$24
	div	$0, $12, $11
	mfhi	$25
	mflo	$1
	/* HI:LO = 0x00000000_ffffffff, then accumulate past the carry. */
	mthi	$0
	mtlo	$9
	madd	$12, $12
	maddu	$9, $12
	mfhi	$2
	mflo	$3
	msub	$10, $11
	msubu	$8, $12
	mfhi	$4
	mflo	$5
	mul	$6, $10, $11
	mul	$7, $8, $9
	mthi	$10
	mtlo	$11
STREAM_END
