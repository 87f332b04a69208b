/*
 * Branches and jumps. Each arm sets one bit in $8, $9 or $10 so that the dump shows exactly
 * which instructions ran: the delay slot always runs for the ordinary forms, runs only when
 * taken for the likely forms, and the linking forms write the return address whether or not
 * they branch (ra = branch + 8, already visible in the delay slot).
 */
#include "stream.h"
STREAM_BEGIN
	move	$8, $0
	move	$9, $0
	move	$10, $0
	li	$11, 5
	li	$12, -3

	beq	$11, $11, 1f		/* taken */
	ori	$8, $8, 0x0001
	ori	$8, $8, 0x0002
1:	bne	$11, $11, 2f		/* not taken */
	ori	$8, $8, 0x0004
	ori	$8, $8, 0x0008
2:	blez	$12, 3f			/* taken */
	ori	$8, $8, 0x0010
	ori	$8, $8, 0x0020
3:	bgtz	$12, 4f			/* not taken */
	ori	$8, $8, 0x0040
	ori	$8, $8, 0x0080
4:	bltz	$12, 5f			/* taken */
	ori	$8, $8, 0x0100
	ori	$8, $8, 0x0200
5:	bgez	$12, 6f			/* not taken */
	ori	$8, $8, 0x0400
	ori	$8, $8, 0x0800
6:	blez	$0, 7f			/* taken on zero */
	ori	$8, $8, 0x1000
	ori	$8, $8, 0x2000
7:	bgtz	$11, 8f			/* taken */
	ori	$8, $8, 0x4000
	ori	$8, $8, 0x8000

8:	beql	$11, $11, 9f		/* taken: slot runs */
	ori	$9, $9, 0x0001
	ori	$9, $9, 0x0002
9:	beql	$11, $12, 10f		/* not taken: slot nullified */
	ori	$9, $9, 0x0004
	ori	$9, $9, 0x0008
10:	bnel	$11, $12, 11f
	ori	$9, $9, 0x0010
	ori	$9, $9, 0x0020
11:	bnel	$11, $11, 12f
	ori	$9, $9, 0x0040
	ori	$9, $9, 0x0080
12:	blezl	$12, 13f
	ori	$9, $9, 0x0100
	ori	$9, $9, 0x0200
13:	blezl	$11, 14f
	ori	$9, $9, 0x0400
	ori	$9, $9, 0x0800
14:	bgtzl	$11, 15f
	ori	$9, $9, 0x1000
	ori	$9, $9, 0x2000
15:	bgtzl	$12, 16f
	ori	$9, $9, 0x4000
	ori	$9, $9, 0x8000
16:	bltzl	$12, 17f
	ori	$10, $10, 0x0001
	ori	$10, $10, 0x0002
17:	bltzl	$11, 18f
	ori	$10, $10, 0x0004
	ori	$10, $10, 0x0008
18:	bgezl	$11, 19f
	ori	$10, $10, 0x0010
	ori	$10, $10, 0x0020
19:	bgezl	$12, 20f
	ori	$10, $10, 0x0040
	ori	$10, $10, 0x0080

20:	bal	21f
	move	$13, $31		/* sees the new ra */
	ori	$10, $10, 0x0100
21:	move	$14, $31
	bltzal	$11, 22f		/* not taken, still links */
	ori	$10, $10, 0x0200
	move	$15, $31
22:	bgezal	$11, 23f
	ori	$10, $10, 0x0400
	ori	$10, $10, 0x0800
23:	move	$16, $31
	bltzall	$11, 24f		/* not taken: links, slot nullified */
	ori	$10, $10, 0x1000
	move	$17, $31
24:	bgezall	$12, 25f		/* not taken */
	ori	$10, $10, 0x2000
	move	$18, $31
25:	jal	26f
	ori	$10, $10, 0x4000
	ori	$10, $10, 0x8000
26:	move	$19, $31
	la	$20, 27f
	jalr	$21, $20		/* links into $21, ra untouched */
	addiu	$22, $0, 1
	addiu	$22, $0, 2
27:	la	$20, 28f
	jalr	$20
	nop
28:	move	$23, $31
	la	$20, 29f
	jr	$20
	addiu	$24, $0, 7
	addiu	$24, $0, 9
29:	j	30f
	addiu	$25, $0, 1
	addiu	$25, $0, 2
30:	li	$2, 10			/* a counted backward loop */
	move	$1, $0
31:	addiu	$2, $2, -1
	bnez	$2, 31b
	addiu	$1, $1, 3
STREAM_END
