// /proc/net/tcp and TCP's start-up settings as a program sees them: the header, a listener
// on 127.0.0.1:80 (0100007F:0050, state 0A), the two ends of a connection over lo, and the
// TIME-WAIT entry (06, timer 03) the active closer leaves; every line 149 characters. Then
// the limits start-up derives from the table size and the congestion-control names.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/if.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <usr/inet_address.h>
#include <usr/check.h>
#include <usr/interface.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *proc_root = "/proc-tcplist";
constexpr u32 loopback = 0x0100007f;	// 127.0.0.1 in network order
constexpr int line_width = 149;

char listing[8192];

const char *
proc_path(const char *tail)
{
	static char path[96];
	char *at = text_append(path, proc_root);
	text_append(at, tail);
	return path;
}

sockaddr_in
loopback_port(u16 port)
{
	return inet_address(loopback, port);
}

long
read_listing()
{
	__builtin_memset(listing, 0, sizeof(listing));
	return read_file(proc_path("/net/tcp"), listing, sizeof(listing) - 1);
}

// Blanks each entry's remaining timer time ("tm->when", columns 58-65): time-wait entries
// of earlier programs count down between two reads of the listing.
void
blank_timer_times(char *text)
{
	constexpr long when_at = 58, when_width = 8;
	for (char *line = text; *line;) {
		char *end = const_cast<char *>(text_find(line, "\n"));
		if (!end)
			return;
		if (end - line > when_at + when_width && line[when_at - 1] == ':')
			for (long i = 0; i < when_width; i++)
				line[when_at + i] = '-';
		line = end + 1;
	}
}

// The listing read 50 bytes at a time: each read resumes where the last one stopped.
bool
listing_reads_the_same_in_small_pieces()
{
	static char pieces[sizeof(listing)];
	const long fd = sys_open(proc_path("/net/tcp"), O_RDONLY, 0);
	if (fd < 0)
		return false;
	size_t total = 0;
	long got;
	while (total + 50 < sizeof(pieces) && (got = sys_read(fd, pieces + total, 50)) > 0)
		total += size_t(got);
	(void)sys_close(fd);
	pieces[total] = 0;
	blank_timer_times(pieces);
	static char whole[sizeof(listing)];
	__builtin_memcpy(whole, listing, sizeof(listing));
	blank_timer_times(whole);
	return total > 3 * (line_width + 1) && text_equal(pieces, whole);
}

// Whether every line is exactly line_width characters and a newline.
bool
lines_are_padded()
{
	const char *line = listing;
	while (*line) {
		const char *end = text_find(line, "\n");
		if (!end || end - line != line_width)
			return false;
		line = end + 1;
	}
	return true;
}

// The line whose local and remote columns and state are these, or null.
const char *
find_entry(const char *columns)
{
	return text_find(listing, columns);
}

// A failed check shows the listing it read.
void
check_listing(const char *name, bool ok)
{
	check(name, ok);
	if (!ok)
		print("%s", listing);
}

void
listing_of_a_connection()
{
	const sockaddr_in port80 = loopback_port(80);
	const long listener = sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	const int one = 1;
	(void)sys_setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	check("listens on port 80", sys_bind(listener, &port80, sizeof(port80)) == 0 &&
					    sys_listen(listener, 5) == 0);
	check("the listing reads", read_listing() > 0);
	check("header", starts_with(listing, "  sl  local_address rem_address   st tx_queue rx_queue "
					     "tr tm->when retrnsmt   uid  timeout inode"));
	check_listing("listener line", find_entry("   0: 0100007F:0050 00000000:0000 0A "
						  "00000000:00000000 00:00000000 00000000     "
						  "0        0 ") != nullptr);
	check("lines are padded to 149", lines_are_padded());

	const long client = sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	check("connects", sys_connect(client, &port80, sizeof(port80)) == 0);
	const long server = sys_accept(listener, nullptr, nullptr);
	check("accepts", server >= 0);
	read_listing();
	check("both ends established",
	      find_entry(" 0100007F:0050 0100007F:") && text_find(listing, " 01 00000000:00000000"));
	check_listing("small reads give the same listing", listing_reads_the_same_in_small_pieces());
	// The server closes first: its end waits in TIME-WAIT once the client has closed too.
	(void)sys_close(server);
	char byte;
	check("the client sees the end", sys_read(client, &byte, 1) == 0);
	(void)sys_close(client);
	sleep_ms(100);
	read_listing();
	const char *tw = find_entry(" 0100007F:0050 0100007F:");
	bool time_wait = false;
	for (; tw; tw = text_find(tw + 1, " 0100007F:0050 0100007F:"))
		time_wait |= starts_with(tw + 28, " 06 00000000:00000000 03:");
	check_listing("the active closer is in TIME-WAIT with timer 03", time_wait);
	check("lines are still padded", lines_are_padded());
	(void)sys_close(listener);
}

void
check_setting(const char *name, const char *want)
{
	char path[96];
	char *at = text_append(path, proc_root);
	at = text_append(at, "/sys/net/ipv4/");
	text_append(at, name);
	char got[64] = {};
	const long n = read_file(path, got, sizeof(got) - 1);
	if (n > 0 && got[n - 1] == '\n')
		got[n - 1] = 0;
	if (!text_equal(got, want))
		print("    %s reads \"%s\", not \"%s\"\n", name, got, want);
	check(name, text_equal(got, want));
}

// 1024 established chains in 16 or 32 MiB: half of them for orphans and TIME-WAIT.
void
start_up_settings()
{
	check_setting("tcp_max_orphans", "512");
	check_setting("tcp_max_tw_buckets", "512");
	check_setting("tcp_max_syn_backlog", "128");
	check_setting("tcp_congestion_control", "cubic");
	check_setting("tcp_available_congestion_control", "cubic reno");
	check_setting("tcp_allowed_congestion_control", "cubic reno");
	check("an unknown algorithm cannot be the default",
	      write_file(proc_path("/sys/net/ipv4/tcp_congestion_control"), "nosuchcc") ==
		      -ENOENT);
}

} // namespace

int
main()
{
	if (sys_mkdir(proc_root, 0755) != 0 || sys_mount("proc", proc_root, "proc", 0, 0) != 0) {
		check("mounts", false, "cannot mount proc");
		return check_summary();
	}
	{
		const loopback_up lo;
		check("lo is up", lo.up);
		listing_of_a_connection();
		start_up_settings();
	}
	(void)sys_umount2(proc_root, 0);
	return check_summary();
}
