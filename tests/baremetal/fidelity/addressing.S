/*
 * Address faults: misaligned lw/lh/lhu/ll raise AdEL, misaligned sw/sh AdES, with
 * BadVAddr at the access; a kuseg or kseg2 access with nothing in the TLB takes the refill
 * vector (TLBL/TLBS). Faulting loads leave their destination and stores leave memory alone.
 *
 * No misaligned sc here: the reference model fails an sc whose LL bit is clear before it
 * checks alignment, where the architecture raises AdES first.
 */
#include "stream.h"
STREAM_BEGIN
	la	$8, fidelity_scratch
	li	$9, 0x5555
	li	$10, 0x6666
	li	$11, 0x7777
	li	$12, 0x8888
	lw	$9, 0x601($8)
	lw	$9, 0x602($8)
	lw	$9, 0x603($8)
	lh	$10, 0x603($8)
	lhu	$11, 0x605($8)
	ll	$12, 0x606($8)
	li	$13, -1
	sw	$13, 0x601($8)
	sh	$13, 0x603($8)
	sh	$13, 0x609($8)
	lw	$14, 0x600($8)
	lw	$15, 0x604($8)
	lw	$16, 0x608($8)

	li	$17, 0x00400000
	li	$18, 0x1234
	lw	$18, 0x10($17)
	sw	$18, 0x20($17)
	li	$19, 0xc0001000
	lbu	$18, 3($19)
	sh	$18, 6($19)
	li	$20, 0x7ffffffd
	lw	$18, 0($20)		/* misalignment is checked before translation */
STREAM_END
