/*
 * Faults in delay slots: Cause.BD set and EPC at the branch, for a taken and a not-taken
 * branch, a jal (whose link is already written), a jr and a taken branch-likely. Each resumes
 * at the place the branch decided, set beforehand with SET_BD_RESUME.
 */
#include "stream.h"
STREAM_BEGIN
	la	$8, fidelity_scratch
	li	$9, 0x1111
	move	$10, $0
	SET_BD_RESUME(1f)
	beq	$0, $0, 1f
	lw	$9, 1($8)		/* AdEL in the slot of a taken branch */
	ori	$10, $10, 0x01
1:	SET_BD_RESUME(2f)
	beq	$8, $10, 3f		/* two registers, so the condition is decided at run time */
	syscall				/* in the slot of a branch not taken */
2:	ori	$10, $10, 0x02
3:	SET_BD_RESUME(4f)
	jal	4f
	break
	ori	$10, $10, 0x04
4:	move	$11, $31
	SET_BD_RESUME(5f)
	la	$12, 5f
	jr	$12
	teq	$0, $0
	ori	$10, $10, 0x08
5:	SET_BD_RESUME(6f)
	li	$13, 0x7fffffff
	li	$14, 0x2222
	beql	$0, $0, 6f
	add	$14, $13, $13		/* overflow in a likely slot */
	ori	$10, $10, 0x10
6:	ori	$10, $10, 0x20
STREAM_END
