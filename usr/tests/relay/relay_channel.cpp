// A relay channel from the outside: the test module vt_relay owns a channel of 4 sub-buffers
// of 4096 bytes whose buffer file this program reads (large and small reads, poll, mmap,
// splice) while the module's control file makes the writer fill, flush, reset, overwrite
// and close it. Records are their 32-bit sequence number followed by bytes (sequence + i).
// The first program of an image of its own: loading modules must still be allowed.
#include <kernel/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/mman.h>
#include <uapi/fs/poll.h>
#include <uapi/reboot.h>
#include <uapi/fs/splice.h>
#include <usr/check.h>
#include <usr/meminfo.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *DBG = "/relay-dbg";
constexpr const char *CHAN = "/relay-dbg/vt_relay/chan0";
constexpr const char *CONTROL = "/relay-dbg/vt_relay/control";
constexpr const char *PROC = "/relay-proc";
constexpr long buffer_bytes = 4 * 4096;	// the module's 4 sub-buffers of 4096 bytes

u8 data[4 * buffer_bytes];
char text[32768];
u32 next_seq;	// the sequence number the next record read must carry

void
command(const char *c)
{
	(void)write_file(CONTROL, c);
}

// The control file's value after label.
long
state(const char *label)
{
	read_file(CONTROL, text, sizeof(text));
	const char *at = text_find(text, label);
	return at ? text_decimal(at + text_length(label)) : -1;
}

// The bytes hold whole records of length bytes in sequence from next_seq.
bool
records_follow(const u8 *p, long n, long length)
{
	if (n % length)
		return false;
	for (long r = 0; r < n / length; r++, p += length, next_seq++) {
		u32 seq = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
		if (seq != next_seq)
			return false;
		for (long i = 4; i < length; i++)
			if (p[i] != u8(seq + u32(i)))
				return false;
	}
	return true;
}

long
open_chan()
{
	return sys_open(CHAN, O_RDONLY, 0);
}

// Everything readable with reads of chunk bytes.
long
read_all(long fd, long chunk)
{
	long n = 0, r;
	while (n + chunk <= long(sizeof(data)) && (r = sys_read(fd, data + n, chunk)) > 0)
		n += r;
	return n;
}

void
reads_large_and_small()
{
	long fd = open_chan();
	command("write 10 1000");
	command("flush");
	long n = read_all(fd, 16384);
	check_eq("ten_records_in_one_large_read", n, 10000);
	check("large_read_records_in_order_without_padding", records_follow(data, n, 1000));
	sys_close(fd);
	command("reset");
	fd = open_chan();
	command("write 10 1000");
	command("flush");
	n = read_all(fd, 7);
	check_eq("ten_records_in_seven_byte_reads", n, 10000);
	check("small_reads_records_in_order_without_padding", records_follow(data, n, 1000));
	check_eq("nothing_more_to_read", sys_read(fd, data, 100), 0);
	sys_close(fd);
}

void
full_ring_stops_the_writer()
{
	command("reset");
	long fd = open_chan();
	long dropped = state("dropped ");
	command("write 20 1000");
	check_eq("full_ring_drops_the_records_after_16", state("dropped ") - dropped, 4);
	check_eq("full_ring_offset_marks_the_refusal", state("offset "), 4097);
	check_eq("a_read_takes_one_sub_buffer", sys_read(fd, data, 4000), 4000);
	check("the_first_sub_buffer_in_order", records_follow(data, 4000, 1000));
	command("write 1 1000");
	check_eq("after_the_read_writing_resumes", state("dropped ") - dropped, 4);
	command("flush");
	long n = read_all(fd, 16384);
	check_eq("the_rest_and_the_new_record", n, 13000);
	check("the_new_record_follows_the_old", records_follow(data, n, 1000));
	sys_close(fd);
}

void
overwrite_restarts_at_the_oldest_held()
{
	command("reset");
	command("overwrite");
	long fd = open_chan();
	u32 first = next_seq;
	command("write 40 1000");
	command("flush");
	check_eq("writer_far_ahead_produced_10", state("produced "), 10);
	long n = read_all(fd, 16384);
	next_seq = first + 28;
	check_eq("reader_gets_the_last_three_sub_buffers", n, 12000);
	check("reader_restarts_at_sub_buffer_7", records_follow(data, n, 1000));
	sys_close(fd);
}

void
maps_the_whole_buffer_only()
{
	command("reset");
	long fd = open_chan();
	u32 first = next_seq;
	command("write 3 1000");
	long at = sys_mmap(0, buffer_bytes, PROT_READ, MAP_SHARED, fd, 0);
	next_seq = first;
	check("mmap_of_the_whole_buffer_shows_the_records",
	      at > 0 && records_follow(reinterpret_cast<const u8 *>(at), 3000, 1000));
	if (at > 0)
		sys_munmap(at, buffer_bytes);
	check_eq("mmap_of_one_page_less_is_einval",
		 sys_mmap(0, buffer_bytes - 4096, PROT_READ, MAP_SHARED, fd, 0), -EINVAL);
	check_eq("mmap_at_an_offset_is_einval",
		 sys_mmap(0, buffer_bytes, PROT_READ, MAP_SHARED, fd, 4096), -EINVAL);
	check_eq("writable_shared_mmap_of_the_read_only_file_is_eacces",
		 sys_mmap(0, buffer_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), -EACCES);
	// A bad buffer: the read stops quietly at the fault.
	check_eq("read_into_a_bad_buffer_copies_nothing", sys_read(fd, (void *)16, 100), 0);
	sys_close(fd);
}

void
splices_into_a_pipe()
{
	command("reset");
	long fd = open_chan();
	int p[2];
	check_eq("pipe", sys_pipe2(p, 0), 0);
	u32 first = next_seq;
	command("write 8 1000");
	command("flush");
	long consumed = state("consumed ");
	long n = sys_splice(fd, 0, p[1], 0, 16384, SPLICE_F_NONBLOCK);
	check_eq("splice_moves_one_sub_buffer_without_padding", n, 4000);
	long got = sys_read(p[0], data, sizeof(data));
	next_seq = first;
	check("spliced_records_in_order", got == 4000 && records_follow(data, got, 1000));
	check_eq("the_spliced_sub_buffer_counts_as_consumed", state("consumed ") - consumed, 1);
	n = sys_splice(fd, 0, p[1], 0, 16384, SPLICE_F_NONBLOCK);
	got = sys_read(p[0], data, sizeof(data));
	check_eq("the_second_splice_moves_the_next_sub_buffer", n, 4000);
	check("the_second_splice_follows", got == 4000 && records_follow(data, got, 1000));
	check_eq("nothing_left_to_splice_is_eagain",
		 sys_splice(fd, 0, p[1], 0, 16384, SPLICE_F_NONBLOCK), -EAGAIN);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close(fd);
}

// Wakes a poll one tick after a switch; a child writes while the parent waits.
void
polls_for_data_and_close()
{
	command("reset");
	long fd = open_chan();
	pollfd pf = {int(fd), short(POLLIN), 0};
	check_eq("poll_without_data", sys_poll(&pf, 1, 0), 0);
	long child = fork_child();
	if (child == 0) {
		sleep_ms(100);
		command("write 5 1000");
		sys_exit(0);
	}
	long ready = sys_poll(&pf, 1, 5000);
	check("poll_wakes_after_the_switch", ready == 1 && (pf.revents & POLLIN));
	check_eq("writer_child", wait_status(child), 0);
	sys_close(fd);
}

// A reader holding the file across the close reads what is left, then the end; the buffer
// goes with its last close.
void
close_keeps_the_reader()
{
	command("reset");
	long fd = open_chan();
	u32 first = u32(state("written "));	// the poll's writer took numbers too
	command("write 5 1000");
	command("write 1 4097");
	command("close");
	pollfd pf = {int(fd), short(POLLIN), 0};
	check("poll_after_close_is_pollerr", sys_poll(&pf, 1, 0) == 1 && (pf.revents & POLLERR));
	long n = read_all(fd, 16384);
	next_seq = first;
	check_eq("reader_reads_the_rest_after_close", n, 5000);
	check("the_rest_in_order", records_follow(data, n, 1000));
	check_eq("then_end_of_data", sys_read(fd, data, 100), 0);
	sys_close(fd);
	long log = sys_syslog(3, text, sizeof(text) - 1);
	text[log > 0 ? log : 0] = '\0';
	const char *msg = "relay: one or more items not logged [item size (4097) > sub-buffer "
			  "size (4096)]";
	const char *at = text_find(text, msg);
	check("close_logs_the_dropped_record", at != nullptr);
	check("close_logs_it_once", at && !text_find(at + 1, msg));
}

void
finish()
{
	print_flush();
	(void)sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0);
}

} // namespace

int
main()
{
	sys_mkdir(DBG, 0755);
	sys_mkdir(PROC, 0755);
	check_eq("debugfs_mounts", sys_mount("debugfs", DBG, "debugfs", 0, 0), 0);
	check_eq("proc_mounts", sys_mount("proc", PROC, "proc", 0, 0), 0);
	long vmalloc_before = meminfo_kib("/relay-proc/meminfo", "VmallocUsed:");
	long fd = sys_open("/lib/modules/3.18.43/extra/vt_relay.ko", O_RDONLY, 0);
	check_eq("vt_relay_loads", sys_finit_module(fd, "", 0), 0);
	sys_close(fd);
	reads_large_and_small();
	full_ring_stops_the_writer();
	overwrite_restarts_at_the_oldest_held();
	maps_the_whole_buffer_only();
	splices_into_a_pipe();
	polls_for_data_and_close();
	close_keeps_the_reader();
	check_eq("vt_relay_unloads", sys_delete_module("vt_relay", O_NONBLOCK), 0);
	check_eq("vmalloc_use_returns_to_where_it_was",
		 meminfo_kib("/relay-proc/meminfo", "VmallocUsed:"), vmalloc_before);
	const int failed = check_summary();
	if (sys_getpid() == 1)
		finish();
	return failed;
}
