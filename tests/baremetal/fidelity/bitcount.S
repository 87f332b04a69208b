/* Count leading zeros and ones over the edge values. */
#include "stream.h"
STREAM_BEGIN
	li	$8, 0x00010000
	li	$9, 0xfffeffff
	li	$10, -1
	li	$11, 1
	li	$12, 0x80000000
	clz	$13, $0
	clz	$14, $8
	clz	$15, $10
	clz	$16, $11
	clz	$17, $12
	clo	$18, $0
	clo	$19, $9
	clo	$20, $10
	clo	$21, $12
	clo	$22, $11
STREAM_END
