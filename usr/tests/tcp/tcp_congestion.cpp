// Congestion control as a program sees it: the net/ipv4 settings that name the default,
// the registered and the allowed algorithms, read and written in turn; TCP_CONGESTION on a
// socket that then carries a connection over lo while its peer keeps the default; and the
// tcp_cubic parameters under /sys/module with their defaults, one of them written and one
// read-only. One line per case and the closing count.
#include <uapi/errno.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/tcp.h>
#include <usr/check.h>
#include <usr/inet_address.h>
#include <usr/interface.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// Runs three groups of checks from main in a fixed order, each depending on the state the one
// before leaves. The settings group goes first and ends with cubic as the default again, which the
// socket group relies on when it expects cubic on a new and on an accepted socket. The parameter
// group comes last and puts back the one value it changes. The settings and parameter groups run
// only if their own file system was mounted, while the socket group always runs. Results go
// through the check helpers, whose summary is the exit status.
constexpr const char *proc_root = "/proc-tcpcong";
constexpr const char *sys_root = "/sys-tcpcong";
constexpr u32 loopback = 0x0100007f;	// 127.0.0.1 in network order
constexpr u16 port = 5391;

// Every call fills the same static buffer, so a returned path holds only until the next call,
// through either wrapper below. Use it at once and never keep two. The three parts and the
// terminator must fit in 128 bytes.
const char *
joined(const char *root, const char *middle, const char *name)
{
	static char path[128];
	text_append(text_append(text_append(path, root), middle), name);
	return path;
}

const char *
setting_path(const char *name)
{
	return joined(proc_root, "/sys/net/ipv4/", name);
}

const char *
parameter_path(const char *name)
{
	return joined(sys_root, "/module/tcp_cubic/parameters/", name);
}

// A write to a setting or parameter and what the settings read after it.
struct write_row {
	const char *case_name;
	// Null means no write: the row only checks what the settings read at that point.
	const char *setting;
	const char *text;
	long error;		// 0: the write takes
	const char *current, *available, *allowed;
};

// Order matters, since each row starts from the state the last one left. The default is expected
// first in the available list, so writing "reno" turns "cubic reno" into "reno cubic". A refused
// write must change nothing: "reno nosuchcc" leaves the allowed list at "reno".
const write_row setting_rows[] = {
	{"start_up", nullptr, nullptr, 0, "cubic", "cubic reno", "cubic reno"},
	{"default_to_reno", "tcp_congestion_control", "reno", 0, "reno", "reno cubic",
	 "reno cubic"},
	{"unknown_default_refused", "tcp_congestion_control", "nosuchcc", -ENOENT, "reno",
	 "reno cubic", "reno cubic"},
	{"default_back_to_cubic", "tcp_congestion_control", "cubic", 0, "cubic", "cubic reno",
	 "cubic reno"},
	{"allowed_narrowed", "tcp_allowed_congestion_control", "reno", 0, "cubic", "cubic reno",
	 "reno"},
	{"allowed_with_unknown_refused", "tcp_allowed_congestion_control", "reno nosuchcc",
	 -ENOENT, "cubic", "cubic reno", "reno"},
	{"allowed_restored", "tcp_allowed_congestion_control", "cubic reno", 0, "cubic",
	 "cubic reno", "cubic reno"},
};

bool
setting_reads(const char *name, const char *want)
{
	// The read's result is dropped; if nothing was stored, got stays empty and the comparison
	// below fails.
	char got[64] = {};
	(void)read_file(setting_path(name), got, sizeof(got));
	const size_t n = text_length(got);
	if (n && got[n - 1] == '\n')
		got[n - 1] = 0;
	if (!text_equal(got, want))
		print("    %s reads \"%s\", not \"%s\"\n", name, got, want);
	return text_equal(got, want);
}

void
settings_written_in_turn()
{
	for (const write_row &r : setting_rows) {
		bool ok = true;
		if (r.setting) {
			const long got = write_file(setting_path(r.setting), r.text);
			// A write that takes returns the whole length of its text, so "reno" must give 4 and
			// "nosuchcc" -ENOENT.
			const long want = r.error ? r.error : long(text_length(r.text));
			if (got != want)
				print("    writing \"%s\": %ld, not %ld\n", r.text, got, want);
			ok = got == want;
		}
		// &= rather than && so that all three settings are read, and each mismatch printed, even
		// after an earlier one failed.
		ok &= setting_reads("tcp_congestion_control", r.current);
		ok &= setting_reads("tcp_available_congestion_control", r.available);
		ok &= setting_reads("tcp_allowed_congestion_control", r.allowed);
		check(r.case_name, ok);
	}
}

long
tcp_socket()
{
	return sys_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

bool
algorithm_is(long fd, const char *want)
{
	char name[16] = {};
	int len = sizeof(name);
	return sys_getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &len) == 0 &&
	       text_equal(name, want);
}

// 32 KB from the default side to the reno side, read back whole.
bool
stream_carried(long from, long to)
{
	static char out[32768], in[32768];
	for (unsigned i = 0; i < sizeof(out); i++)
		out[i] = char(i * 7 + 3);
	// One thread plays both ends, so this blocking send must fit in the socket buffers: nobody
	// reads until it returns.
	if (sys_sendto(from, out, sizeof(out), 0, nullptr, 0) != long(sizeof(out)))
		return false;
	// MSG_WAITALL, because a plain receive may return with only the part that has arrived.
	if (sys_recvfrom(to, in, sizeof(in), MSG_WAITALL, nullptr, nullptr) != long(sizeof(in)))
		return false;
	return bytes_equal(in, out, sizeof(out));
}

void
socket_option_over_a_connection()
{
	const long l = tcp_socket();
	const sockaddr_in a = inet_address(loopback, port);
	const bool listening = sys_bind(l, &a, sizeof(a)) == 0 && sys_listen(l, 4) == 0;
	const long c = tcp_socket();
	check("a_new_socket_uses_cubic", algorithm_is(c, "cubic"));
	// The length counts the letters alone, without a terminator.
	check_eq("socket_chooses_reno", sys_setsockopt(c, IPPROTO_TCP, TCP_CONGESTION, "reno", 4),
		 0);
	check("socket_reads_reno", algorithm_is(c, "reno"));
	check_eq("socket_refuses_unknown",
		 sys_setsockopt(c, IPPROTO_TCP, TCP_CONGESTION, "nosuchcc", 8), -ENOENT);
	// The handshake completes against the listen backlog, so connect can return before accept is
	// called.
	const bool connected = listening && sys_connect(c, &a, sizeof(a)) == 0;
	const long s = connected ? sys_accept(l, nullptr, nullptr) : -1;
	check("connection_made", s >= 0);
	// Also shows that the refused name above did not disturb the earlier choice.
	check("reno_kept_once_connected", algorithm_is(c, "reno"));
	check("accepted_end_uses_cubic", s >= 0 && algorithm_is(s, "cubic"));
	check("cubic_sends_to_reno", s >= 0 && stream_carried(s, c));
	check("reno_sends_to_cubic", s >= 0 && stream_carried(c, s));
	(void)sys_close(s);
	(void)sys_close(c);
	(void)sys_close(l);
}

struct parameter_row {
	// Serves both as the file name and as the name of the check.
	const char *name;
	const char *value;
};

const parameter_row parameters[] = {
	{"fast_convergence", "1\n"},   {"beta", "717\n"},	   {"initial_ssthresh", "0\n"},
	{"bic_scale", "41\n"},	       {"tcp_friendliness", "1\n"}, {"hystart", "1\n"},
	{"hystart_detect", "3\n"},     {"hystart_low_window", "16\n"},
	{"hystart_ack_delta", "2\n"},
};

void
module_parameters()
{
	// The defaults must be read before the writes below change beta.
	for (const parameter_row &p : parameters)
		check_file_text(p.name, parameter_path(p.name), p.value);
	check("beta_written", write_file(parameter_path("beta"), "800") == 3);
	check_file_text("beta_reads_what_was_written", parameter_path("beta"), "800\n");
	check_eq("beta_of_1024_refused", write_file(parameter_path("beta"), "1024"), -EINVAL);
	check_file_text("beta_unchanged", parameter_path("beta"), "800\n");
	check("beta_restored", write_file(parameter_path("beta"), "717") == 3);
	// Any error will do here; the read that follows shows the value did not move.
	check("bic_scale_is_read_only", write_file(parameter_path("bic_scale"), "50") < 0);
	check_file_text("bic_scale_unchanged", parameter_path("bic_scale"), "41\n");
}

} // namespace

int
main()
{
	const bool proc = sys_mkdir(proc_root, 0755) == 0 &&
			  sys_mount("proc", proc_root, "proc", 0, nullptr) == 0;
	const bool sys = sys_mkdir(sys_root, 0755) == 0 &&
			 sys_mount("sysfs", sys_root, "sysfs", 0, nullptr) == 0;
	check("proc_and_sysfs_mounted", proc && sys);
	if (proc)
		settings_written_in_turn();
	{
		const loopback_up lo;
		check("lo_is_up", lo.up);
		socket_option_over_a_connection();
	}
	if (sys)
		module_parameters();
	if (sys)
		(void)sys_umount2(sys_root, 0);
	if (proc)
		(void)sys_umount2(proc_root, 0);
	return check_summary();
}
