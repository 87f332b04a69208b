/*
 * Logic and comparisons: register and immediate forms (logic immediates are zero-extended,
 * slti/sltiu immediates sign-extended, sltiu then compares unsigned), lui, and the
 * conditional moves taken and not taken.
 */
#include "stream.h"
STREAM_BEGIN
	li	$8, 0xf0f0a5a5
	li	$9, 0x0ff05a5a
	li	$10, -5
	and	$11, $8, $9
	or	$12, $8, $9
	xor	$13, $8, $9
	nor	$14, $8, $9
	andi	$15, $8, 0xffff
	ori	$16, $8, 0x8001
	xori	$17, $8, 0xffff
	lui	$18, 0x8765
	slt	$19, $10, $9
	sltu	$20, $10, $9
	slti	$21, $10, -4
	slti	$22, $10, -6
	sltiu	$23, $10, -4
	sltiu	$24, $9, -1
	sltiu	$25, $0, 1
	slt	$1, $9, $9
	/* movn/movz: move when rt is non-zero / zero, else leave rd. */
	movn	$2, $8, $9
	movn	$3, $8, $0
	movz	$4, $9, $0
	movz	$5, $9, $8
	movz	$6, $0, $0
	movn	$7, $10, $10
STREAM_END
