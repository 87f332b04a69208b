/*
 * Conditional traps (register and immediate forms, signed and unsigned, taken and not),
 * syscall and break, a reserved instruction and a coprocessor-1 instruction with the
 * coprocessor disabled. Each taken one records an exception; the dump shows which.
 */
#include "stream.h"
STREAM_BEGIN
	li	$8, -2
	li	$9, 3
	teq	$8, $8			/* trap */
	teq	$8, $9
	tne	$8, $9			/* trap */
	tne	$9, $9
	tge	$9, $8			/* trap: 3 >= -2 */
	tge	$8, $9
	tgeu	$8, $9			/* trap: 0xfffffffe >= 3 */
	tgeu	$9, $8
	tlt	$8, $9			/* trap */
	tlt	$9, $8
	tltu	$9, $8			/* trap */
	tltu	$8, $9
	teqi	$8, -2			/* trap */
	teqi	$8, 2
	tnei	$8, 2			/* trap */
	tnei	$8, -2
	tgei	$9, 3			/* trap */
	tgei	$8, -1
	tgeiu	$8, -3			/* trap: unsigned compare with the sign-extended immediate */
	tgeiu	$9, 4
	tlti	$8, -1			/* trap */
	tlti	$9, 3
	tltiu	$9, -1			/* trap */
	tltiu	$8, 5
	teq	$9, $9, 0x123		/* the code field changes nothing */
	syscall
	syscall	0x5
	break
	break	7
	.word	0x6c000000		/* a doubleword load: reserved on a 32-bit core */
	.set	hardfloat
	mfc1	$10, $f0		/* coprocessor 1 is disabled */
	.set	softfloat
	addiu	$11, $0, 1
STREAM_END
