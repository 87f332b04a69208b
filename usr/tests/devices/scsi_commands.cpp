// SCSI commands and flushes through RAM test disks, as a program sees them: SG_IO with the
// disk's own command interpreter (identity, size, sectors as read(2) reads them, refused
// opcodes with their sense data), how buffers are cut into bios or copied (the disk's
// request trace, "tdisk/trace"), the header's bad cases, the command filter for an
// ordinary user and on a partition, the old send-command ioctl, a misbehaving disk, fsync
// as writes and then one flush, what a power cut keeps, and a request that never completes
// ending in EIO after its deadlines, timed by the board's clock. After each part no user
// page stays pinned and no request stays allocated ("tdisk/counts"). One line per case and
// the closing count; the exit status is the number of failed cases.
#include <uapi/dev/blk_ioctl.h>
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/scsi_ioctl.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <uapi/fs/uio.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

// These three paths exist only while debugfs is mounted on /dbg-scsi, so main mounts it before
// anything reads or writes them.
const char control[] = "/dbg-scsi/tdisk/control";
const char trace[] = "/dbg-scsi/tdisk/trace";
const char counts[] = "/dbg-scsi/tdisk/counts";

// One buffer serves all trace readings. A pointer found in it is good only until the next
// read_trace, and checks hand it over as their message on failure.
char trace_text[16384];

const char *
read_trace()
{
	// Emptied first, so that a failed read leaves no earlier trace in which a search could
	// succeed.
	trace_text[0] = '\0';
	(void)read_file(trace, trace_text, sizeof trace_text);
	return trace_text;
}

void
clear_trace(const char *disk)
{
	// The longest line, "clear tdisk0", takes 13 bytes with its terminator. The calls nest because
	// text_append returns the place where the next piece goes.
	char line[32];
	text_append(text_append(line, "clear "), disk);
	(void)write_file(control, line);
}

void
control_line(const char *a, const char *b)
{
	char line[96];
	text_append(text_append(line, a), b);
	(void)write_file(control, line);
}

// A block node for a disk or partition from its sysfs "dev", readable and writable by all.
const char *
node_of(const char *sysdir, const char *name, char *node)
{
	char path[96], dev[32];
	text_append(text_append(path, sysdir), "/dev");
	// An empty node name is the failure result. It is set before the first return, and main tests
	// the first character of each name before using it.
	node[0] = '\0';
	if (read_file(path, dev, sizeof dev) <= 0)
		return node;
	// The sysfs text has the form major:minor, so the second number is read from just after the
	// colon.
	const long major = text_decimal(dev);
	const char *colon = text_find(dev, ":");
	const long minor = colon ? text_decimal(colon + 1) : 0;
	text_append(text_append(node, "/scsi-nodes/"), name);
	(void)sys_unlink(node);
	// The number packs the minor into the low 8 bits, so 8:1 becomes 0x801 and a minor above 255
	// would spill into the major. The chmod follows because the umask may take bits away from
	// mknod's mode.
	if (sys_mknod(node, S_IFBLK | 0666, (major << 8) | minor) != 0 || sys_chmod(node, 0666))
		node[0] = '\0';
	return node;
}

int
occurrences(const char *text, const char *key)
{
	int n = 0;
	// The search resumes one character after each hit, so overlapping matches count too.
	for (const char *p = text_find(text, key); p; p = text_find(p + 1, key))
		n++;
	return n;
}

// ---- SG_IO ----

struct command {
	// The header's pointers lead to cdb and sense in this same object. A copy of a prepared
	// command would still point into the one it was copied from.
	sg_io_hdr hdr;
	unsigned char cdb[16];
	// 255 is the most that the header's one-byte mx_sb_len can express.
	unsigned char sense[255];
};

// Clears the whole object, results included, then fills in a well-formed request. A caller must
// therefore read status and sense before preparing again, and must set a deliberately bad field
// after this call.
void
prepare(command *c, const unsigned char *cdb, unsigned cdb_len, int direction, void *data,
	unsigned len)
{
	*c = {};
	// The copy stops at 16 bytes although cmd_len keeps the caller's length, so a longer command
	// needs its own buffer in cmdp.
	for (unsigned i = 0; i < cdb_len && i < sizeof c->cdb; i++)
		c->cdb[i] = cdb[i];
	c->hdr.interface_id = SG_INTERFACE_ID;
	c->hdr.dxfer_direction = direction;
	c->hdr.cmd_len = (unsigned char)cdb_len;
	c->hdr.mx_sb_len = sizeof c->sense;
	c->hdr.dxfer_len = len;
	// Addresses go into the header as 32-bit values, so the buffers must lie below 4 GiB.
	c->hdr.dxferp = u32(uintptr_t(data));
	c->hdr.cmdp = u32(uintptr_t(c->cdb));
	c->hdr.sbp = u32(uintptr_t(c->sense));
}

// A result of 0 means only that the command was carried out. Whether the disk accepted it is in
// hdr.status, which the call fills in along with the sense data and the residual.
long
sg_io(long fd, command *c)
{
	return sys_ioctl(fd, SG_IO, &c->hdr);
}

void
read10(unsigned char *cdb, u32 lba, unsigned blocks)
{
	// The address and the count are big-endian, in bytes 2 to 5 and 7 to 8: 4096 blocks become
	// 0x10 0x00. The count has 16 bits, so 65535 blocks is the limit.
	const unsigned char r[10] = {0x28, 0, (unsigned char)(lba >> 24), (unsigned char)(lba >> 16),
				     (unsigned char)(lba >> 8), (unsigned char)lba, 0,
				     (unsigned char)(blocks >> 8), (unsigned char)blocks, 0};
	for (int i = 0; i < 10; i++)
		cdb[i] = r[i];
}

// READ(10) of blocks at lba into data through SG_IO: the ioctl's result.
long
sg_read(long fd, u32 lba, unsigned blocks, void *data, unsigned len, command *c)
{
	// A local command block is enough, as prepare copies it into c before the ioctl runs.
	unsigned char cdb[10];
	read10(cdb, lba, blocks);
	prepare(c, cdb, 10, SG_DXFER_FROM_DEV, data, len);
	return sg_io(fd, c);
}

bool
same(const unsigned char *a, const unsigned char *b, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		if (a[i] != b[i])
			return false;
	return true;
}

void
counts_back_to_zero(const char *name)
{
	// Zeroed so that an unreadable counts file gives empty text and fails the check.
	char text[64] = {};
	(void)read_file(counts, text, sizeof text);
	check(name, text_find(text, "pinned 0 requests 0\n") != nullptr, text);
}

void
identity_checks(long fd)
{
	command c;
	unsigned char data[96] = {};
	// Byte 4 is the allocation length and must agree with the 96 bytes of data offered.
	const unsigned char inquiry[6] = {0x12, 0, 0, 0, 96, 0};
	prepare(&c, inquiry, 6, SG_DXFER_FROM_DEV, data, sizeof data);
	check_eq("inquiry_runs", sg_io(fd, &c), 0);
	// The vendor fills bytes 8 to 15, padded with blanks to 8, and the product follows: 8 + 13
	// characters make the 21 compared.
	check("inquiry_names_the_disk",
	      same(data + 8, (const unsigned char *)"VEMLO   RAM TEST DISK", 21));
	check_eq("inquiry_status_is_good", c.hdr.status, 0);
	// The disk returns 36 bytes of inquiry data, and 96 - 36 = 60 are left over.
	check_eq("inquiry_leaves_60_of_96_bytes", c.hdr.resid, 60);
	const unsigned char capacity[10] = {0x25};
	prepare(&c, capacity, 10, SG_DXFER_FROM_DEV, data, 8);
	check_eq("read_capacity_runs", sg_io(fd, &c), 0);
	// READ CAPACITY gives the last address, not the count, in big-endian order: 8192 sectors end
	// at 8191.
	check_eq("the_last_block_is_8191",
		 long(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3], 8191);
	check_eq("blocks_are_512_bytes", data[6] << 8 | data[7], 512);

	static unsigned char sector[512], by_read[512];
	check_eq("read10_of_sector_0_runs", sg_read(fd, 0, 1, sector, 512, &c), 0);
	check("it_is_sector_0_as_read_reads_it",
	      sys_pread64(fd, by_read, 512, 0, 0, 0) == 512 && same(sector, by_read, 512));

	const unsigned char unknown[6] = {0xff};
	prepare(&c, unknown, 6, SG_DXFER_NONE, nullptr, 0);
	// The refusal comes from the disk, so the ioctl itself succeeds and the fields checked below
	// carry the error.
	check_eq("an_unknown_opcode_is_no_call_failure", sg_io(fd, &c), 0);
	check_eq("it_ends_with_check_condition", c.hdr.status, 2);
	// The masked status is the status shifted right by one bit, so 2 becomes 1.
	check_eq("its_masked_status_is_check_condition", c.hdr.masked_status, 1);
	check_eq("the_driver_says_sense_is_valid", c.hdr.driver_status, 8);
	check_eq("info_says_check", c.hdr.info & 1, 1);
	check_eq("18_sense_bytes", c.hdr.sb_len_wr, 18);
	// In fixed-format sense data byte 2 holds the sense key, 5 for an illegal request, and byte 12
	// the additional code, 0x20 for an invalid operation code.
	check("illegal_request_invalid_opcode", c.sense[2] == 5 && c.sense[12] == 0x20);
}

// The command flags of the first pass-through line of a trace.
unsigned long
rq_flags(const char *text)
{
	// The search starts after the 5 characters of the key and takes the next " 0x" as the flags.
	// Without such a line the result is 0, so a test for a flag fails.
	const char *at = text_find(text, " C 0 ");
	at = at ? text_find(at + 5, " 0x") : nullptr;
	unsigned long v = 0;
	// Digits are read up to a blank or the end of the text. Letters must be lower case: 'a' gives
	// 10.
	for (at = at ? at + 3 : nullptr; at && *at && *at != ' '; at++)
		v = v * 16 + unsigned(*at <= '9' ? *at - '0' : *at - 'a' + 10);
	return v;
}

void
mapping_checks(long fd)
{
	command c;
	char *big = scratch_pages(513);
	check("a_2_mib_buffer", big != nullptr);
	if (!big)
		return;
	clear_trace("tdisk0");
	// 4096 blocks of 512 bytes are 2 MiB, just what max_sectors=4096 lets through as one request
	// on this disk.
	check_eq("a_2_mib_read_runs", sg_read(fd, 0, 4096, big, 2 << 20, &c), 0);
	// The left side of && runs first and refills trace_text, so the second search sees the same
	// fresh trace.
	check("it_makes_two_1_mib_bios",
	      text_find(read_trace(), "C 0 2097152 0x") && text_find(trace_text, "bios=2 first=1048576"),
	      trace_text);
	clear_trace("tdisk0");
	// Starting 512 bytes into a page, 1 MiB touches 257 pages instead of 256. The first bio is
	// then expected to hold 1048576 - 4096 = 1044480 bytes.
	check_eq("a_read_512_into_a_page_runs", sg_read(fd, 0, 2048, big + 512, 1 << 20, &c), 0);
	check("its_first_piece_is_1_mib_less_a_page",
	      text_find(read_trace(), "bios=2 first=1044480"), trace_text);
	clear_trace("tdisk0");
	static unsigned char by_read[512];
	// An odd address cannot be handed to the disk directly, so the data must pass through a kernel
	// buffer. The check looks for that in bit 0x8000000 of the request flags.
	check_eq("a_read_to_an_odd_address_runs", sg_read(fd, 0, 1, big + 1, 512, &c), 0);
	check("it_is_copied", rq_flags(read_trace()) & 0x8000000, trace_text);
	// The copy back to the caller is a step of its own, so the data is compared as well as the
	// flag.
	check("the_data_reaches_the_buffer", sys_pread64(fd, by_read, 512, 0, 0, 0) == 512 &&
		  same((const unsigned char *)big + 1, by_read, 512));
	(void)sys_munmap(big, 513 * 4096);
	counts_back_to_zero("mapping_leaves_nothing_pinned");
}

void
header_checks(long fd, long small_fd)
{
	command c;
	static unsigned char data[512];
	// All zeros is TEST UNIT READY, which moves no data. That leaves the header fields as the only
	// thing under test.
	const unsigned char tur[6] = {0};
	prepare(&c, tur, 6, SG_DXFER_NONE, data, 512);
	check_eq("no_direction_with_512_bytes_is_einval", sg_io(fd, &c), -EINVAL);
	// 7 is not a defined direction. It passes here because the direction does not matter when the
	// length is 0.
	static const int directions[] = {SG_DXFER_NONE, SG_DXFER_TO_DEV, SG_DXFER_FROM_DEV, 7};
	bool all = true;
	for (int d : directions) {
		prepare(&c, tur, 6, d, nullptr, 0);
		all = all && sg_io(fd, &c) == 0 && c.hdr.status == 0;
	}
	check("length_0_takes_any_direction", all);
	prepare(&c, tur, 6, SG_DXFER_NONE, nullptr, 0);
	c.hdr.interface_id = 'Q';
	check_eq("a_wrong_interface_id_is_einval", sg_io(fd, &c), -EINVAL);
	prepare(&c, tur, 6, SG_DXFER_FROM_DEV, data, 0xffffffff);
	check_eq("a_transfer_of_4_gib_is_eio", sg_io(fd, &c), -EIO);
	clear_trace("tdisk0");
	prepare(&c, tur, 6, SG_DXFER_NONE, nullptr, 0);
	// The 1 ms is raised to a minimum of 7 seconds, which the trace shows as 700 ticks, or 100
	// ticks a second.
	c.hdr.timeout = 1;
	check_eq("a_1_ms_timeout_runs", sg_io(fd, &c), 0);
	check("with_7_seconds", text_find(read_trace(), "timeout=700\n") != nullptr, trace_text);

	// Bad pointers in each field.
	prepare(&c, tur, 6, SG_DXFER_NONE, nullptr, 0);
	// Address 16 is not null but lies in the unmapped first page, so using it faults.
	c.hdr.cmdp = 16;
	check_eq("a_bad_command_pointer_is_efault", sg_io(fd, &c), -EFAULT);
	unsigned char cdb[10];
	read10(cdb, 0, 1);
	prepare(&c, cdb, 10, SG_DXFER_FROM_DEV, nullptr, 512);
	c.hdr.dxferp = 16;
	check_eq("a_bad_data_pointer_is_efault", sg_io(fd, &c), -EFAULT);
	const unsigned char unknown[6] = {0xff};
	// The command has to fail: only one that ends with sense data makes the kernel write through
	// sbp.
	prepare(&c, unknown, 6, SG_DXFER_NONE, nullptr, 0);
	c.hdr.sbp = 16;
	check_eq("a_bad_sense_pointer_is_efault", sg_io(fd, &c), -EFAULT);
	check_eq("a_bad_header_pointer_is_efault", sys_ioctl(fd, SG_IO, 16), -EFAULT);

	// Vectors.
	user_iovec v[2] = {{u32(uintptr_t(data)), 256}, {u32(uintptr_t(data + 256)), 0}};
	// With iovec_count set, dxferp points to the vector instead of the data. prepare clears the
	// count, so it is set again after each call.
	prepare(&c, cdb, 10, SG_DXFER_FROM_DEV, v, 512);
	c.hdr.iovec_count = 2;
	check_eq("a_zero_length_entry_is_einval", sg_io(fd, &c), -EINVAL);
	v[1].len = 256;
	prepare(&c, cdb, 10, SG_DXFER_FROM_DEV, v, 512);
	c.hdr.iovec_count = 2;
	check_eq("a_two_entry_vector_runs", sg_io(fd, &c), 0);
	v[1].base = 16;
	prepare(&c, cdb, 10, SG_DXFER_FROM_DEV, v, 512);
	c.hdr.iovec_count = 2;
	check_eq("a_bad_vector_entry_is_efault", sg_io(fd, &c), -EFAULT);
	// 256 + 128 = 384 bytes are less than the 512 asked for, and the request is still accepted.
	v[1] = {u32(uintptr_t(data + 256)), 128};
	prepare(&c, cdb, 10, SG_DXFER_FROM_DEV, v, 512);
	c.hdr.iovec_count = 2;
	check_eq("a_vector_shorter_than_the_transfer_runs", sg_io(fd, &c), 0);
	prepare(&c, cdb, 10, SG_DXFER_FROM_DEV, data, 512);
	c.hdr.cmd_len = 0;
	check("command_length_0_is_refused_by_the_disk", sg_io(fd, &c) == 0 && c.hdr.status == 2);
	// The cdb inside command holds 16 bytes, so a 255-byte command gets its own array and cmdp is
	// redirected after prepare.
	static unsigned char long_cdb[255];
	read10(long_cdb, 0, 1);
	prepare(&c, cdb, 10, SG_DXFER_FROM_DEV, data, 512);
	c.hdr.cmdp = u32(uintptr_t(long_cdb));
	c.hdr.cmd_len = 255;
	check("command_length_255_runs", sg_io(fd, &c) == 0 && c.hdr.status == 0);

	// The generic interface's settings.
	int value = 0;
	check("the_version_is_30527", sys_ioctl(fd, SG_GET_VERSION_NUM, &value) == 0 && value == 30527);
	check("it_is_an_emulated_host", sys_ioctl(fd, SG_EMULATED_HOST, &value) == 0 && value == 1);
	// The second disk was made with max_sectors=255, and 255 * 512 = 130560.
	check("reserved_size_at_255_sectors_is_130560",
	      sys_ioctl(small_fd, SG_GET_RESERVED_SIZE, &value) == 0 && value == 130560);
	value = -1;
	check_eq("a_negative_reserved_size_is_einval", sys_ioctl(fd, SG_SET_RESERVED_SIZE, &value),
		 -EINVAL);
	value = 500;
	check_eq("the_timeout_is_set", sys_ioctl(fd, SG_SET_TIMEOUT, &value), 0);
	// The value comes back as the ioctl's result, not through a pointer.
	check_eq("get_timeout_is_the_result", sys_ioctl(fd, SG_GET_TIMEOUT, 0), 500);
	// Setting 0 keeps the 500 from carrying over to later commands.
	value = 0;
	(void)sys_ioctl(fd, SG_SET_TIMEOUT, &value);

	// The old send-command ioctl.
	static u32 block[2 + 1100];
	// One byte more than a 4096-byte page, the largest input taken.
	block[0] = 4097;
	block[1] = 0;
	check_eq("old_ioctl_input_4097_is_einval", sys_ioctl(fd, SCSI_SEND_COMMAND, block), -EINVAL);
	check_eq("old_ioctl_without_a_block_is_einval", sys_ioctl(fd, SCSI_SEND_COMMAND, 0), -EINVAL);
	block[0] = 0;
	block[1] = 36;
	// The command goes in here and the reply comes back to the same place, overwriting it. That is
	// why the vendor is then found at bytes + 8.
	auto *bytes = reinterpret_cast<unsigned char *>(block + 2);
	const unsigned char inquiry[6] = {0x12, 0, 0, 0, 36, 0};
	for (int i = 0; i < 6; i++)
		bytes[i] = inquiry[i];
	check_eq("old_ioctl_inquiry_runs", sys_ioctl(fd, SCSI_SEND_COMMAND, block), 0);
	check("old_ioctl_inquiry_data", same(bytes + 8, (const unsigned char *)"VEMLO", 5));

	// Eject and close tray are start/stop unit commands.
	clear_trace("tdisk0");
	check_eq("eject_runs", sys_ioctl(fd, CDROM_EJECT, 0), 0);
	check_eq("close_tray_runs", sys_ioctl(fd, CDROM_CLOSE_TRAY, 0), 0);
	// The fifth byte of START STOP UNIT tells them apart: 2 ejects, and 3 loads and starts.
	check("they_send_start_stop_unit_2_and_3",
	      text_find(read_trace(), "cdb=1b00000002") && text_find(trace_text, "cdb=1b00000003"),
	      trace_text);
	counts_back_to_zero("header_cases_leave_nothing_pinned");
}

// A disk failing every command with sense and residual lengths out of range.
void
misbehaviour_checks(long fd)
{
	// The disk keeps misbehaving until it is told 0, so the switch back at the end must stay ahead
	// of any other use of tdisk0.
	command c;
	static unsigned char data[512];
	(void)write_file(control, "misbehave tdisk0 3");
	check_eq("a_failing_read_is_no_call_failure", sg_read(fd, 0, 1, data, 512, &c), 0);
	check("it_reports_a_medium_error", c.hdr.status == 2 && c.sense[2] == 3);
	check_eq("sense_is_capped_at_96_bytes", c.hdr.sb_len_wr, 96);
	// Bytes 18 to 95 are counted as written but lie beyond the 18 real sense bytes. prepare zeroed
	// them, so a nonzero byte here came out of the kernel.
	bool quiet = true;
	for (unsigned i = 18; i < 96; i++)
		quiet = quiet && c.sense[i] == 0;
	check("nothing_but_the_sense_data_goes_out", quiet);
	// The disk's residual is out of range and must be cut to the 512 bytes of the transfer.
	check_eq("the_residual_is_at_most_the_transfer", c.hdr.resid, 512);
	(void)write_file(control, "misbehave tdisk0 0");
	counts_back_to_zero("failures_leave_nothing_pinned");
}

// filter_as_user takes no arguments, so its descriptors travel through these. filter_checks opens
// them as root before the user is switched.
long rw_fd, ro_fd, part_fd;

// Each failed step sets its own bit, so the result names the steps: 18 = 2 + 16 means that steps 1
// and 4 went wrong. 0 means all passed.
int
filter_as_user()
{
	command c;
	static unsigned char data[512];
	int wrong = 0;
	// Read-only: reading commands pass, writing ones do not.
	wrong += sg_read(ro_fd, 0, 1, data, 512, &c) != 0 || c.hdr.status != 0;
	// WRITE(10) of one block at sector 100, clear of the first 24 sectors that flush_checks writes
	// later.
	unsigned char w[10] = {0x2a, 0, 0, 0, 0, 100, 0, 0, 1, 0};
	prepare(&c, w, 10, SG_DXFER_TO_DEV, data, 512);
	wrong += (sg_io(ro_fd, &c) != -EPERM) << 1;
	// The old layout again: 512 input bytes follow the 10 command bytes, and the 800 bytes after
	// the two lengths have room for both.
	static u32 block[2 + 200];
	block[0] = 512;
	block[1] = 0;
	auto *bytes = reinterpret_cast<unsigned char *>(block + 2);
	for (int i = 0; i < 10; i++)
		bytes[i] = w[i];
	wrong += (sys_ioctl(ro_fd, SCSI_SEND_COMMAND, block) != -EPERM) << 2;
	// Writable: writing passes; an opcode in neither set needs CAP_SYS_RAWIO.
	prepare(&c, w, 10, SG_DXFER_TO_DEV, data, 512);
	// This write does reach the disk, and sector 100 receives whatever the read above left in
	// data.
	wrong += (sg_io(rw_fd, &c) != 0 || c.hdr.status != 0) << 3;
	const unsigned char unknown[6] = {0xff};
	prepare(&c, unknown, 6, SG_DXFER_NONE, nullptr, 0);
	wrong += (sg_io(rw_fd, &c) != -EPERM) << 4;
	// On a partition SG_IO is refused (with a message), the capability query silently.
	const unsigned char tur[6] = {0};
	prepare(&c, tur, 6, SG_DXFER_NONE, nullptr, 0);
	wrong += (sg_io(part_fd, &c) != -ENOTTY) << 5;
	wrong += (sys_ioctl(part_fd, CDROM_GET_CAPABILITY, 0) != -ENOTTY) << 6;
	int value = 0;
	wrong += (sys_ioctl(part_fd, SG_GET_VERSION_NUM, &value) != 0) << 7;
	return wrong;
}

void
filter_checks(const char *disk_node, const char *part_node)
{
	rw_fd = sys_open(disk_node, O_RDWR, 0);
	ro_fd = sys_open(disk_node, O_RDONLY, 0);
	part_fd = sys_open(part_node, O_RDONLY, 0);
	check("the_disk_and_a_partition_open", rw_fd >= 0 && ro_fd >= 0 && part_fd >= 0);
	check_eq("the_filter_holds_for_an_ordinary_user", as_ordinary_user(filter_as_user), 0);
	command c;
	const unsigned char tur[6] = {0};
	prepare(&c, tur, 6, SG_DXFER_NONE, nullptr, 0);
	check_eq("root_may_send_to_a_partition", sg_io(part_fd, &c), 0);
	static char log[16384];
	// Action 3 reads the log without consuming it, so deadline_checks can search it again. One
	// byte is held back for the terminator, and an error result gives empty text.
	const long n = sys_syslog(3, log, sizeof log - 1);
	log[n > 0 ? n : 0] = '\0';
	// The log prints ioctl numbers in hexadecimal: 2285 is SG_IO, and 5331 below is the capability
	// query.
	check("the_partition_refusal_is_reported",
	      text_find(log, "sending ioctl 2285 to a partition!") != nullptr);
	check("the_capability_query_is_not", !text_find(log, "sending ioctl 5331"));
	check("the_old_ioctl_is_called_deprecated",
	      text_find(log, "is using a deprecated SCSI ioctl, please convert it to SG_IO") != nullptr);
	sys_close(rw_fd);
	sys_close(ro_fd);
	sys_close(part_fd);
	counts_back_to_zero("the_filter_leaves_nothing_pinned");
}

// ---- Flushes and the write cache ----

bool
fill_at(long fd, long at, unsigned char value)
{
	static unsigned char page[4096];
	for (unsigned char &b : page)
		b = value;
	// The offset is narrowed to 32 bits, so at must stay below 4 GiB. A short write counts as
	// failure.
	return sys_pwrite64(fd, page, sizeof page, 0, u32(at), 0) == long(sizeof page);
}

unsigned char
byte_at(const char *node, long at)
{
	const long fd = sys_open(node, O_RDONLY, 0);
	(void)sys_ioctl(fd, BLOCK_FLUSH_BUFFERS, 0);	// read the disk, not the page cache
	// The start value is neither 0x12 nor 0, the two bytes the callers expect, so a failed read
	// cannot pass for a good one.
	unsigned char b = 0xee;
	(void)sys_pread64(fd, &b, 1, 0, u32(at), 0);
	sys_close(fd);
	return b;
}

void
flush_checks(const char *cached, const char *cacheless)
{
	long fd = sys_open(cached, O_RDWR, 0);
	clear_trace("tdisk0");
	check("writes_are_made", fill_at(fd, 0, 0x11) && fill_at(fd, 4096, 0x12));
	check_eq("fsync_runs", sys_fsync(fd), 0);
	const char *t = read_trace();
	const char *flush = text_find(t, "tdisk0 F ");
	// Byte 4096 is sector 8, and one page is 8 sectors.
	const char *second = text_find(t, "tdisk0 W 8 8 ");
	// With no write after the flush, both writes must have come before it. Comparing the pointers
	// is valid because both lie in trace_text.
	check("the_writes_then_one_flush",
	      text_find(t, "tdisk0 W 0 8 ") && second && flush && flush > second &&
		      occurrences(t, "tdisk0 F ") == 1 && !text_find(flush + 1, "tdisk0 W "),
	      t);
	// This page reaches the disk's volatile cache through the write-back below, but no flush makes
	// it lasting.
	check("a_second_write_without_fsync", fill_at(fd, 8192, 0x13));
	(void)sys_ioctl(fd, BLOCK_FLUSH_BUFFERS, 0);	// written back, never flushed
	sys_close(fd);
	(void)write_file(control, "powercut tdisk0");
	check_eq("the_fsynced_data_survives_a_power_cut", byte_at(cached, 4096), 0x12);
	// 0 is what the sector held before, so 0x13 never got past the cache.
	check_eq("the_rest_is_lost", byte_at(cached, 8192), 0);

	// Writing page 0 overwrites sector 0 of tdisk1, where its partition table is. This has to come
	// after the checks that use the partition.
	fd = sys_open(cacheless, O_RDWR, 0);
	clear_trace("tdisk1");
	check("a_cacheless_disk_is_written", fill_at(fd, 0, 0x21));
	check_eq("and_fsynced", sys_fsync(fd), 0);
	t = read_trace();
	check("it_sees_no_flush", text_find(t, "tdisk1 W 0 8 ") && !text_find(t, "tdisk1 F "), t);
	sys_close(fd);
}

// ---- Deadlines ----

long
now_ms()
{
	timespec ts = {};
	(void)sys_clock_gettime(CLOCK_MONOTONIC, &ts);
	return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void
deadline_checks(const char *node)
{
	static unsigned char data[4096];
	// Each answers line tells the disk what to reply when the deadline passes. At 100 ticks a
	// second, timeout=100 is one second, so a deadline that is reset once ends after at least 2000
	// ms.
	static const struct {
		const char *name;
		const char *answers;
		long at_least_ms;
	} cases[] = {
		{"reset_then_handled_ends_in_eio_after_two_deadlines", "answers tdisk2 2,1", 2000},
		{"a_bad_answer_leaves_it_to_the_driver", "answers tdisk2 7", 2000},
	};
	// Each case reads 256 KiB further on, so that the page cache, filled by earlier reads or
	// read-ahead, cannot answer in place of the hanging disk.
	u32 at = 64 * 1024;	// sectors nothing has read yet
	for (const auto &c : cases) {
		(void)write_file(control, c.answers);
		(void)write_file(control, "hang tdisk2");
		const long fd = sys_open(node, O_RDONLY, 0);
		const long start = now_ms();
		const long got = sys_pread64(fd, data, sizeof data, 0, at, 0);
		const long took = now_ms() - start;
		sys_close(fd);
		char why[64];
		text_append_number(text_append(text_append_number(text_append(why, "read "), got),
					       " after ms "),
				   took);
		// Too early is as wrong as too late: the read has to end between 2000 and 4999 ms.
		check(c.name, got == -EIO && took >= c.at_least_ms && took < c.at_least_ms + 3000,
		      why);
		at += 256 * 1024;
	}
	static char log[16384];
	const long n = sys_syslog(3, log, sizeof log - 1);
	log[n > 0 ? n : 0] = '\0';
	check("the_bad_answer_is_reported", text_find(log, "block: bad eh return: 7\n") != nullptr);
	counts_back_to_zero("deadlines_leave_no_request_behind");
}

} // namespace

int
main()
{
	check("debugfs_mounts", mount_at("/dbg-scsi", "debugfs"));
	check("sysfs_mounts", mount_at("/sys-scsi", "sysfs"));
	// The second call repeats the first only to see its error, so a directory left from before
	// passes too.
	check("node_dir",
	      sys_mkdir("/scsi-nodes", 0755) == 0 || sys_mkdir("/scsi-nodes", 0755) == -EEXIST);
	// The checks use fixed names, tdisk0 to tdisk2, and count on the three disks getting them in
	// the order they are added.
	check("no_test_disk_yet", !path_exists("/sys-scsi/block/tdisk0"));
	check("a_cached_disk_is_made",
	      write_file(control, "add sectors=8192,max_sectors=4096,max_segments=1024,cache=1") > 0);
	check("a_partitioned_disk_is_made", write_file(control, "add image=mbr,max_sectors=255") > 0);
	check("a_disk_with_deadlines_is_made", write_file(control, "add irq=10,timeout=100") > 0);
	char disk[64], part[64], small[64], slow[64];
	node_of("/sys-scsi/block/tdisk0", "tdisk0", disk);
	node_of("/sys-scsi/block/tdisk1", "tdisk1", small);
	node_of("/sys-scsi/block/tdisk1/tdisk1p1", "tdisk1p1", part);
	node_of("/sys-scsi/block/tdisk2", "tdisk2", slow);
	check("their_nodes_are_made", *disk && *part && *small && *slow);
	// Without all the nodes the checks are skipped, but the disks are still deleted and the mounts
	// undone below.
	if (*disk && *part && *small && *slow) {
		const long fd = sys_open(disk, O_RDWR, 0);
		const long small_fd = sys_open(small, O_RDONLY, 0);
		identity_checks(fd);
		mapping_checks(fd);
		header_checks(fd, small_fd);
		misbehaviour_checks(fd);
		sys_close(fd);
		sys_close(small_fd);
		filter_checks(disk, part);
		flush_checks(disk, small);
		deadline_checks(slow);
	}
	control_line("del ", "tdisk2");
	control_line("del ", "tdisk1");
	control_line("del ", "tdisk0");
	check("the_disks_go", !path_exists("/sys-scsi/block/tdisk0"));
	(void)sys_umount2("/sys-scsi", 0);
	(void)sys_umount2("/dbg-scsi", 0);
	return check_summary();
}
