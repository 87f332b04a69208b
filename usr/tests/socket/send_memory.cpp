// Send buffers against the board's memory. A UNIX stream writer that outruns its reader
// blocks once its send buffer is full, and what the queued data holds of the board's memory
// stays within what the send buffer admits, for one pair and for many. With the memory cut
// into single pages (a child maps and touches most of it, then frees every other page), a
// large write over TCP on lo arrives intact and nobody is killed for it. Run as the first
// program of its own image on the 16 MiB board. One line per case and the closing count;
// the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/in.h>
#include <uapi/dev/ioctls.h>
#include <uapi/mman.h>
#include <uapi/reboot.h>
#include <uapi/resource.h>
#include <uapi/signal.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <uapi/fs/stat.h>
#include <uapi/wait.h>
#include <usr/check.h>
#include <usr/inet_address.h>
#include <usr/interface.h>
#include <usr/meminfo.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

const char meminfo[] = "/send-memory/proc/meminfo";
constexpr u32 loopback = 0x0100007f;	// 127.0.0.1 in network order
constexpr long page = 4096;

long
meminfo_kib(const char *label)
{
	return usr::meminfo_kib(meminfo, label);
}

// Memory in use by anything, in kB: what the free count lost.
long
free_kib()
{
	return meminfo_kib("MemFree:");
}

char kernel_log[16384];

bool
log_mentions(const char *needle)
{
	const long n = sys_syslog(3, kernel_log, sizeof kernel_log - 1);
	kernel_log[n > 0 ? n : 0] = '\0';
	return text_find(kernel_log, needle) != nullptr;
}

int
sndbuf_of(long fd)
{
	int value = 0, len = sizeof value;
	return sys_getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, &len) < 0 ? -1 : value;
}

// The byte at offset i of the stream every test writes: a pattern no shift repeats.
char
pattern(long i)
{
	return char((i * 7 + (i >> 11)) & 0xff);
}

char chunk[65536];
char incoming[65536];

void
chunk_fill(long offset, long len)
{
	for (long i = 0; i < len; i++)
		chunk[i] = pattern(offset + i);
}

// Reads total bytes from fd and compares them with the pattern: the bytes that matched.
long
read_and_compare(long fd, long total)
{
	long got = 0;
	while (got < total) {
		const long want = total - got < long(sizeof incoming) ? total - got : long(sizeof incoming);
		const long n = sys_read(fd, incoming, want);
		if (n <= 0)
			return got;
		for (long i = 0; i < n; i++)
			if (incoming[i] != pattern(got + i))
				return got + i;
		got += n;
	}
	return got;
}

// Writes total bytes of the pattern to fd in writes of up to 64 KiB: what was written.
long
write_pattern(long fd, long total)
{
	long put = 0;
	while (put < total) {
		const long len = total - put < long(sizeof chunk) ? total - put : long(sizeof chunk);
		chunk_fill(put, len);
		long done = 0;
		while (done < len) {
			const long n = sys_write(fd, chunk + done, len - done);
			if (n <= 0)
				return put + done;
			done += n;
		}
		put += len;
	}
	return put;
}

// The state letter of /proc/<pid>/stat ('S' for a sleeping task), or 0.
char
task_state(long pid)
{
	char path[64], text[256];
	char *at = text_append(path, "/send-memory/proc/");
	at = text_append_number(at, pid);
	(void)text_append(at, "/stat");
	if (read_file(path, text, sizeof text) <= 0)
		return 0;
	const char *close = text_find(text, ") ");
	return close ? close[2] : 0;
}

// A writer that outruns its reader sleeps at its send buffer: after a second of the
// board's time it has queued about one send buffer (the last chunk may pass it), the memory
// gone is about what that buffer admits, and the reader then gets every byte in order.
void
unix_writer_blocks_at_its_send_buffer()
{
	// One pipe each way: with one for both, the writer could read back its own "ready".
	int fds[2], ready[2], go[2];
	const bool made = sys_socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0 &&
			  sys_pipe2(ready, 0) == 0 && sys_pipe2(go, 0) == 0;
	check("unix pair for the blocked writer", made);
	if (!made)
		return;
	const int sndbuf = sndbuf_of(fds[0]);
	constexpr long total = 4 << 20;
	const long writer = fork_child();
	if (writer == 0) {
		sys_close(fds[1]);
		// Its own copy of the buffer is made before the count starts.
		chunk_fill(0, sizeof chunk);
		char c = 0;
		(void)sys_write(ready[1], "r", 1);
		(void)sys_read(go[0], &c, 1);
		sys_exit_group(write_pattern(fds[0], total) == total ? 0 : 1);
	}
	sys_close(fds[0]);
	char c = 0;
	(void)sys_read(ready[0], &c, 1);
	const long free0 = free_kib();
	(void)sys_write(go[1], "g", 1);
	sleep_ms(1000);
	int queued = -1;
	(void)sys_ioctl(fds[1], SIOCINQ, &queued);
	const long free1 = free_kib();
	print("send_memory: unix send buffer %d, queued %d, MemFree %ld -> %ld kB\n", sndbuf, queued,
	      free0, free1);
	check_eq("the writer sleeps with the reader idle", task_state(writer), 'S');
	check("the queue holds at least half the send buffer", queued >= sndbuf / 2);
	check("the queue holds at most the send buffer and a chunk", queued <= sndbuf + 36672);
	check("the memory taken is what the send buffer admits",
	      (free0 - free1) * 1024 <= long(sndbuf) + 36672 + 16384);
	check_eq("the reader gets every byte in order", read_and_compare(fds[1], total), total);
	check_eq("the writer finishes", wait_status(writer), 0);
	sys_close(fds[1]);
	sys_close(ready[0]);
	sys_close(ready[1]);
	sys_close(go[0]);
	sys_close(go[1]);
}

// Pairs filled without blocking until the writer would block, many of them: each pair's
// queue stops at its send buffer and the memory gone follows the bytes queued.
void
unix_pairs_fill_within_their_send_buffers()
{
	constexpr int pairs = 32;
	int fds[pairs][2];
	int opened = 0;
	while (opened < pairs && sys_socketpair(AF_UNIX, SOCK_STREAM, 0, fds[opened]) == 0)
		opened++;
	check_eq("unix pairs opened", opened, pairs);
	if (opened < pairs)
		return;
	const long free0 = free_kib();
	long queued = 0, over = 0, last_error = 0;
	int sndbuf = sndbuf_of(fds[0][0]);
	chunk_fill(0, sizeof chunk);
	for (auto &pair : fds) {
		long mine = 0;
		for (;;) {
			const long n = sys_sendto(pair[0], chunk, 16384, MSG_DONTWAIT, nullptr, 0);
			if (n <= 0) {
				last_error = n;
				break;
			}
			mine += n;
		}
		queued += mine;
		if (mine > sndbuf)
			over++;
	}
	const long free1 = free_kib();
	print("send_memory: %d pairs, send buffer %d, queued %ld bytes, MemFree %ld -> %ld kB\n",
	      pairs, sndbuf, queued, free0, free1);
	check_eq("every full pair says EAGAIN", last_error, -EAGAIN);
	check_eq("no pair queued more than its send buffer", over, 0);
	check("the memory taken follows the bytes queued",
	      (free0 - free1) * 1024 <= queued + queued / 4 + pairs * 8192L);
	for (auto &pair : fds) {
		sys_close(pair[0]);
		sys_close(pair[1]);
	}
}

// A child that holds most of the free memory in single pages: it maps and touches all but
// keep_kib of it, then frees every other page, and tells ready on the pipe.
long
fragmenting_child(long keep_kib, int ready)
{
	const long child = fork_child();
	if (child != 0)
		return child;
	const long take = (free_kib() - keep_kib) * 1024 & ~(page - 1);
	const long at = sys_mmap2(0, take, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (at < 0 && at > -4096)
		sys_exit_group(2);
	char *p = reinterpret_cast<char *>(at);
	for (long i = 0; i < take; i += page)
		p[i] = char(i >> 12);
	for (long i = page; i < take; i += 2 * page)
		(void)sys_munmap(at + i, page);
	(void)sys_write(ready, "r", 1);
	for (;;)
		sleep_ms(1000);
}

// With free memory in single pages only, 2 MiB written over TCP on lo arrive intact; the
// send path asks for no block of pages it cannot have, so the OOM killer stays out of it.
void
tcp_send_in_fragmented_memory()
{
	const long l = sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	const sockaddr_in a = inet_address(loopback, 5001);
	const long c = sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	const bool connected = l >= 0 && sys_bind(l, &a, sizeof a) == 0 &&
			       sys_listen(l, 1) == 0 && sys_connect(c, &a, sizeof a) == 0;
	check("tcp pair on lo", connected);
	if (!connected)
		return;
	const long s = sys_accept(l, nullptr, nullptr);
	sys_close(l);
	int ready[2];
	const bool accepted = s >= 0 && sys_pipe2(ready, 0) == 0;
	check("tcp pair accepted", accepted);
	if (!accepted)
		return;
	(void)sys_syslog(5, 0, 0);
	const long free0 = free_kib();
	// The child stops a little above the reserve the allocator keeps (the minimum free
	// level), so nothing is reclaimed or killed for its own pages.
	char text[32];
	const long min_free = read_file("/send-memory/proc/sys/vm/min_free_kbytes", text, sizeof text) > 0
				      ? text_decimal(text)
				      : -1;
	const long hog = fragmenting_child(min_free + 192, ready[1]);
	char r = 0;
	(void)sys_read(ready[0], &r, 1);
	const long free1 = free_kib();
	print("send_memory: fragmenting child holds every other page: MemFree %ld -> %ld kB, "
	      "minimum %ld kB\n", free0, free1, min_free);
	constexpr long total = 2 << 20;
	// Send and receive buffers as large as the limits allow, and a reader that starts late:
	// the data in flight fills them before the first byte is read.
	const int big = 1 << 20;
	(void)sys_setsockopt(c, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
	(void)sys_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
	const long reader = fork_child();
	if (reader == 0) {
		sys_close(c);
		sleep_ms(500);
		sys_exit_group(read_and_compare(s, total) == total ? 0 : 1);
	}
	sys_close(s);
	check_eq("2 MiB written over lo in single-page memory", write_pattern(c, total), total);
	check_eq("the reader gets every byte in order", wait_status(reader), 0);
	int status = 0;
	check_eq("the fragmenting child lives on", sys_wait4(hog, &status, WNOHANG, nullptr), 0);
	check("no OOM kill", !log_mentions("invoked oom-killer"));
	(void)sys_kill(hog, SIGKILL);
	(void)wait_status(hog);
	sys_close(c);
	sys_close(ready[0]);
	sys_close(ready[1]);
}

bool
fixture_ready()
{
	(void)sys_mkdir("/send-memory", 0755);
	(void)sys_mkdir("/send-memory/proc", 0755);
	return sys_mount("proc", "/send-memory/proc", "proc", 0, nullptr) == 0;
}

void
finish_as_first_program()
{
	print_flush();
	(void)sys_ioctl(1, TCSBRK, 1);
	(void)sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0);
}

} // namespace

int
main()
{
	const loopback_up lo;
	const bool ready = fixture_ready() && lo.up;
	check("fixture: proc mounted, lo up", ready);
	if (ready) {
		unix_writer_blocks_at_its_send_buffer();
		unix_pairs_fill_within_their_send_buffers();
		tcp_send_in_fragmented_memory();
	}
	const int failed = check_summary();
	if (sys_getpid() == 1)
		finish_as_first_program();
	return failed;
}
