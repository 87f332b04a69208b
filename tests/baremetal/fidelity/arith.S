/*
 * Add and subtract: the overflow-trapping forms (a trapped operation leaves its destination
 * as it was, even when that is $zero), and the non-trapping forms and immediates with sign
 * extension around the same boundaries.
 */
#include "stream.h"
STREAM_BEGIN
	li	$8, 0x7fffffff
	li	$9, 0x80000000
	li	$10, -1
	li	$11, 1
	/* Each overflows: Ov, destination unchanged. */
	add	$12, $8, $11
	addi	$13, $8, 1
	sub	$14, $9, $11
	addi	$15, $9, -1
	sub	$16, $8, $10
	add	$0, $8, $8
	/* Each stays in range. */
	add	$17, $8, $10
	addi	$18, $9, 0x7fff
	sub	$19, $10, $10
	addi	$20, $10, -0x8000
	sub	$21, $9, $10
	/* The unsigned forms never trap. */
	addu	$22, $8, $11
	addiu	$23, $9, -1
	subu	$24, $9, $11
	addiu	$25, $0, -0x8000
	addu	$1, $10, $10
	subu	$2, $0, $9
	add	$3, $3, $3
	addiu	$4, $4, 0x1234
STREAM_END
