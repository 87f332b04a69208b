// The test disk's command interpreter for pass-through requests: the few commands a
// program needs to identify, size, read, write, flush and eject a disk. Any other opcode,
// or a command too short for its opcode, ends with CHECK CONDITION and ILLEGAL REQUEST
// sense data; residuals are what a real disk reports: the bytes it did not move.
#include "tdisk_internal.h"

#include <kernel/block/bio.h>
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

constexpr u8 STATUS_CHECK_CONDITION = 0x02;
constexpr int DRIVER_SENSE = 0x08 << 24;	// the sense data is valid

constexpr u8 KEY_NOT_READY = 0x02;
constexpr u8 KEY_MEDIUM_ERROR = 0x03;
constexpr u8 KEY_ILLEGAL_REQUEST = 0x05;
constexpr u8 ASC_INVALID_OPCODE = 0x20;
constexpr u8 ASC_LBA_OUT_OF_RANGE = 0x21;
constexpr u8 ASC_INVALID_FIELD = 0x24;
constexpr u8 ASC_UNRECOVERED_READ = 0x11;

constexpr u8 command_sizes[8] = {6, 10, 10, 12, 16, 12, 10, 10};

struct command {
	tdisk *t;
	request *rq;
	const u8 *cdb;
	u32 moved;	// data bytes transferred
};

u32
be32(const u8 *p)
{
	return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}

void
put_be32(u8 *p, u32 v)
{
	p[0] = u8(v >> 24);
	p[1] = u8(v >> 16);
	p[2] = u8(v >> 8);
	p[3] = u8(v);
}

// Copies between the request's buffer (from its start) and mem: the bytes moved.
u32
copy_data(request *rq, u8 *mem, u32 len, bool to_request)
{
	u32 done = 0;
	rq_for_each_segment(rq, [&](const bvec &seg) {
		if (done >= len)
			return;
		u8 *at = static_cast<u8 *>(page_address(seg.page)) + seg.offset;
		const u32 n = seg.len < len - done ? seg.len : len - done;
		if (to_request)
			memcpy(at, mem + done, n);
		else
			memcpy(mem + done, at, n);
		done += n;
	});
	return done;
}

int
check_condition(command &c, u8 key, u8 asc)
{
	request *rq = c.rq;
	if (rq->sense_buffer) {
		u8 *s = static_cast<u8 *>(rq->sense_buffer);
		memset(s, 0, 18);
		s[0] = 0x70;
		s[2] = key;
		s[7] = 10;
		s[12] = asc;
		rq->sense_length = 18;
	}
	rq->error_count = DRIVER_SENSE | STATUS_CHECK_CONDITION;
	return -EIO;
}

int
reply(command &c, const u8 *data, u32 len, u32 allocation)
{
	if (len > allocation)
		len = allocation;
	c.moved = copy_data(c.rq, const_cast<u8 *>(data), len, true);
	return 0;
}

int
inquiry(command &c)
{
	const u32 allocation = u32(c.cdb[3]) << 8 | c.cdb[4];
	u8 data[36] = {};
	if (c.cdb[1] & 0x1) {
		// Vital product data: the list of pages and the unit serial number.
		if (c.cdb[2] == 0x00) {
			const u8 pages[] = {0x00, 0x00, 0x00, 2, 0x00, 0x80};
			return reply(c, pages, sizeof pages, allocation);
		}
		if (c.cdb[2] == 0x80) {
			u8 serial[4 + 8] = {0x00, 0x80, 0x00, 8};
			snprintf(reinterpret_cast<char *>(serial + 4), 9, "TDISK%03d", c.t->index);
			return reply(c, serial, sizeof serial, allocation);
		}
		return check_condition(c, KEY_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
	}
	data[1] = c.t->removable ? 0x80 : 0;
	data[2] = 0x05;		// SPC-3
	data[3] = 0x02;		// response data format
	data[4] = sizeof data - 5;
	memcpy(data + 8, "VEMLO   ", 8);
	memcpy(data + 16, "RAM TEST DISK   ", 16);
	memcpy(data + 32, "0001", 4);
	return reply(c, data, sizeof data, allocation);
}

int
request_sense(command &c)
{
	u8 data[18] = {0x70};
	data[7] = 10;
	return reply(c, data, sizeof data, c.cdb[4]);
}

int
read_capacity(command &c)
{
	const u64 blocks = c.t->sectors >> (c.t->logical_block == 4096 ? 3 : 0);
	u8 data[8];
	put_be32(data, blocks - 1 > 0xffffffff ? 0xffffffff : u32(blocks - 1));
	put_be32(data + 4, c.t->logical_block);
	return reply(c, data, sizeof data, sizeof data);
}

int
read_write(command &c, bool write)
{
	tdisk *t = c.t;
	const u64 lba = be32(c.cdb + 2);
	const u32 count = u32(c.cdb[7]) << 8 | c.cdb[8];
	const u32 per_block = t->logical_block / 512;
	if ((lba + count) * per_block > t->sectors)
		return check_condition(c, KEY_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE);
	const u64 sector = lba * per_block;
	u32 bytes = count * t->logical_block;
	if (bytes > blk_rq_bytes(c.rq))
		bytes = blk_rq_bytes(c.rq);
	c.moved = copy_data(c.rq, t->ram + sector * 512, bytes, !write);
	if (write)
		tdisk_mark_written(t, sector, (c.moved + 511) / 512, c.cdb[1] & 0x08);
	return 0;
}

int
dispatch(command &c)
{
	const u8 opcode = c.cdb[0];
	if (c.rq->cdb_len < command_sizes[opcode >> 5])
		return check_condition(c, KEY_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
	switch (opcode) {
	case 0x00:	// test unit ready
		return 0;
	case 0x03:
		return request_sense(c);
	case 0x12:
		return inquiry(c);
	case 0x25:
		return read_capacity(c);
	case 0x28:
		return read_write(c, false);
	case 0x2a:
		return read_write(c, true);
	case 0x35:	// synchronize cache
		if (c.t->dirty)
			tdisk_commit_all(c.t);
		return 0;
	case 0x1b:	// start stop unit: nothing moves on a RAM disk
	case 0x1e:	// prevent allow medium removal, which an eject sends first
		return 0;
	default:
		return check_condition(c, KEY_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
	}
}

} // namespace

int
tdisk_scsi_execute(tdisk *t, request *rq)
{
	command c = {t, rq, rq->cdb_ptr, 0};
	rq->error_count = 0;
	rq->sense_length = 0;
	int error;
	if (t->misbehaviour & TDISK_MISBEHAVE_FAIL) {
		error = check_condition(c, c.cdb[0] == 0x28 ? KEY_MEDIUM_ERROR : KEY_NOT_READY,
					c.cdb[0] == 0x28 ? ASC_UNRECOVERED_READ : 0x04);
	} else {
		error = dispatch(c);
	}
	rq->residual = blk_rq_bytes(rq) - c.moved;
	if (t->misbehaviour & TDISK_MISBEHAVE_HUGE) {
		rq->sense_length = 4096;
		rq->residual = 0xffffffff;
	}
	return error;
}

} // namespace kernel
