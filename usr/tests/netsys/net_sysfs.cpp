// The files of /sys/class/net/lo as a program sees them on a sysfs mount of its own: the
// attribute texts of the loopback device while it is down, the 23 counters of
// "statistics" against /proc/net/dev, the transmit queue with its byte-queue limits, the
// uevent keys (in the file and in the event a listener hears), and the stores: unparsable numbers refused, a writer without CAP_NET_ADMIN
// refused, well-formed values (MTU, alias, flags) taken whole and read back. One line per case and the closing count; the
// exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/capability.h>
#include <uapi/fs/fcntl.h>
#include <uapi/netlink/netlink.h>
#include <uapi/net/socket.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *SYS = "/sys-net_sysfs";
constexpr const char *PROC = "/proc-net_sysfs";

const char *
path(const char *root, const char *tail)
{
	static char paths[4][160];
	static int which;
	char *out = paths[which = (which + 1) % 4];
	text_append(text_append(out, root), tail);
	return out;
}

const char *
lo(const char *file)
{
	static char joined[160];
	text_append(text_append(joined, "/class/net/lo/"), file);
	return path(SYS, joined);
}

// The result of one write(2) of text to file.
long
store(const char *file, const char *text)
{
	const long fd = sys_open(file, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	const long n = sys_write(fd, text, text_length(text));
	sys_close(fd);
	return n;
}

// The result of read(2) on file: the byte count or the error.
long
read_result(const char *file)
{
	char buf[64];
	const long fd = sys_open(file, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	const long n = sys_read(fd, buf, sizeof buf);
	sys_close(fd);
	return n;
}

void
attribute_texts()
{
	static const struct {
		const char *name, *file, *text;
	} cases[] = {
		{"mtu_is_65536", "mtu", "65536\n"},
		{"type_is_loopback_772", "type", "772\n"},
		{"ifindex_is_1", "ifindex", "1\n"},
		{"iflink_is_its_own_index", "iflink", "1\n"},
		{"operstate_is_down_before_up", "operstate", "down\n"},
		{"flags_are_loopback_only", "flags", "0x8\n"},
		{"address_is_six_zero_bytes", "address", "00:00:00:00:00:00\n"},
		{"broadcast_is_six_zero_bytes", "broadcast", "00:00:00:00:00:00\n"},
		{"addr_len_is_6", "addr_len", "6\n"},
		{"tx_queue_len_is_0", "tx_queue_len", "0\n"},
		{"netdev_group_is_0", "netdev_group", "0\n"},
		{"carrier_changes_is_0", "carrier_changes", "0\n"},
		{"ifalias_is_empty_without_alias", "ifalias", ""},
	};
	for (const auto &c : cases)
		check_file_text(c.name, lo(c.file), c.text);
	// Not running: no carrier or dormant state to report; no driver gives link settings
	// or a port identifier; lo's name was not assigned in a way anybody recorded.
	static const char *const refused[] = {"carrier", "dormant", "speed", "duplex",
					      "name_assign_type"};
	for (const char *file : refused) {
		char name[64];
		text_append(text_append(name, file), "_read_is_einval");
		check_eq(name, read_result(lo(file)), -EINVAL);
	}
	check_eq("phys_port_id_read_is_eopnotsupp", read_result(lo("phys_port_id")), -EOPNOTSUPP);
}

// The number after the skip-th counter of lo's line in /proc/net/dev.
long
proc_counter(const char *text, int skip)
{
	const char *at = text_find(text, "lo:");
	if (!at)
		return -1;
	at += 3;
	for (int i = 0; i <= skip; i++) {
		while (*at == ' ')
			at++;
		if (i == skip)
			return text_decimal(at);
		while (*at >= '0' && *at <= '9')
			at++;
	}
	return -1;
}

void
statistics()
{
	static const char *const files[] = {
		"rx_packets", "tx_packets", "rx_bytes", "tx_bytes", "rx_errors", "tx_errors",
		"rx_dropped", "tx_dropped", "multicast", "collisions", "rx_length_errors",
		"rx_over_errors", "rx_crc_errors", "rx_frame_errors", "rx_fifo_errors",
		"rx_missed_errors", "tx_aborted_errors", "tx_carrier_errors", "tx_fifo_errors",
		"tx_heartbeat_errors", "tx_window_errors", "rx_compressed", "tx_compressed"};
	int numbers = 0;
	char text[32];
	char where[80];
	for (const char *file : files) {
		text_append(text_append(where, "statistics/"), file);
		const long n = read_file(lo(where), text, sizeof text);
		if (n >= 2 && text[n - 1] == '\n' && text[0] >= '0' && text[0] <= '9')
			numbers++;
	}
	check_eq("statistics_has_23_counter_files", numbers, 23);

	// The same reader feeds /proc/net/dev: bytes, packets, drops both ways agree.
	static char dev[4096];
	(void)read_file(path(PROC, "/net/dev"), dev, sizeof dev);
	static const struct {
		const char *file;
		int column;
	} same[] = {{"rx_bytes", 0}, {"rx_packets", 1}, {"rx_dropped", 3},
		    {"tx_bytes", 8}, {"tx_packets", 9}, {"tx_dropped", 11}};
	int equal = 0;
	for (const auto &s : same) {
		text_append(text_append(where, "statistics/"), s.file);
		if (read_file(lo(where), text, sizeof text) > 0 &&
		    text_decimal(text) == proc_counter(dev, s.column))
			equal++;
	}
	check_eq("statistics_equal_proc_net_dev", equal, 6);
}

void
queues()
{
	check("queues_hold_tx_0", path_exists(lo("queues/tx-0")));
	check("queues_hold_no_rx_queue", !path_exists(lo("queues/rx-0")));
	check_file_text("tx_timeout_has_no_newline", lo("queues/tx-0/tx_timeout"), "0");
	const char *limit_max = lo("queues/tx-0/byte_queue_limits/limit_max");
	check_file_text("limit_max_starts_at_the_largest", limit_max, "1879048192\n");
	check_file_text("hold_time_is_one_second", lo("queues/tx-0/byte_queue_limits/hold_time"),
			"1000\n");
	check_file_text("inflight_is_0", lo("queues/tx-0/byte_queue_limits/inflight"), "0\n");
	static const struct {
		const char *text;
		long result;
		const char *after;
	} writes[] = {
		{"4096\n", 5, "4096\n"},
		{"1879048193", -EINVAL, "4096\n"},
		{"lots", -EINVAL, "4096\n"},
		{"max", 3, "1879048192\n"},
	};
	int right = 0;
	for (const auto &w : writes) {
		char now[32] = {};
		if (store(limit_max, w.text) == w.result && read_file(limit_max, now, sizeof now) > 0 &&
		    text_equal(now, w.after))
			right++;
	}
	check_eq("limit_max_takes_numbers_and_max_and_refuses_the_rest", right, 4);
}

// Whether the datagram of len bytes holds the NUL-terminated entry.
bool
has_entry(const char *buf, long len, const char *entry)
{
	for (long i = 0; i < len; i += long(text_length(buf + i)) + 1)
		if (text_equal(buf + i, entry))
			return true;
	return false;
}

void
uevent_keys()
{
	char keys[512] = {};
	(void)read_file(lo("uevent"), keys, sizeof keys);
	check("uevent_carries_interface_then_ifindex",
	      text_find(keys, "INTERFACE=lo\nIFINDEX=1\n") != nullptr, keys);

	// The event a write sends carries them to a listener of the uevent group.
	const long fd = sys_socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
	sockaddr_nl address = {};
	address.nl_family = AF_NETLINK;
	address.nl_groups = 1;
	const bool bound = fd >= 0 && sys_bind(fd, &address, sizeof address) == 0;
	check_eq("uevent_add_write_is_taken_whole", store(lo("uevent"), "add\n"), 4);
	static char event[2048];
	const long got = bound ? sys_recvfrom(fd, event, sizeof event, MSG_DONTWAIT, 0, 0) : -1;
	check("uevent_listener_hears_interface_and_ifindex",
	      got > 0 && text_equal(event, "add@/devices/virtual/net/lo") &&
		      has_entry(event, got, "SUBSYSTEM=net") &&
		      has_entry(event, got, "INTERFACE=lo") && has_entry(event, got, "IFINDEX=1"));
	if (fd >= 0)
		sys_close(fd);
}

// Stores parse the whole text first; a writer without CAP_NET_ADMIN gets nowhere.
void
stores()
{
	static const struct {
		const char *name, *file, *text;
		long result;
	} cases[] = {
		{"mtu_garbage_is_einval", "mtu", "abc", -EINVAL},
		{"mtu_two_newlines_is_einval", "mtu", "1500\n\n", -EINVAL},
		{"mtu_overflow_is_erange", "mtu", "99999999999999999999", -ERANGE},
		{"flags_garbage_is_einval", "flags", "0xz", -EINVAL},
		{"tx_queue_len_garbage_is_einval", "tx_queue_len", "-", -EINVAL},
	};
	for (const auto &c : cases)
		check_eq(c.name, store(lo(c.file), c.text), c.result);
	check_eq("carrier_store_of_a_down_device_is_einval", store(lo("carrier"), "1"), -EINVAL);

	// Well-formed values go through the device changes and are taken whole; each step
	// reads back what it set, and lo ends as it was.
	static const struct {
		const char *file, *text, *after_file, *after;
	} steps[] = {
		{"mtu", "1500\n", "mtu", "1500\n"},
		{"mtu", "0x5dc", "mtu", "1500\n"},
		{"mtu", "65536", "mtu", "65536\n"},
		{"ifalias", "uplink\n", "ifalias", "uplink\n"},
		{"ifalias", "\n", "ifalias", ""},
		{"flags", "0x9", "operstate", "unknown\n"},
		{"flags", "0x9", "carrier", "1\n"},
		{"flags", "0x8", "operstate", "down\n"},
	};
	int taken = 0;
	for (const auto &step : steps) {
		char now[32] = {};
		const long n = store(lo(step.file), step.text);
		const long got = read_file(lo(step.after_file), now, sizeof now);
		if (n == long(text_length(step.text)) && got >= 0 && text_equal(now, step.after))
			taken++;
		else
			check(step.text, false, now);
	}
	check_eq("stores_are_taken_whole_and_read_back", taken, 8);
	check_eq("tx_queue_len_store_is_taken_whole", store(lo("tx_queue_len"), "0\n"), 2);
	check_file_text("group_store_round_trips",
			store(lo("netdev_group"), "0x3\n") == 4 ? lo("netdev_group") : "/none",
			"3\n");
	(void)store(lo("netdev_group"), "0");

	const long child = sys_fork();
	if (child == 0) {
		cap_user_header header = {CAPABILITY_VERSION_3, 0};
		cap_user_data data[2];
		if (sys_capget(&header, data) != 0)
			sys_exit_group(90);
		data[0].effective &= ~(1u << CAP_NET_ADMIN);
		if (sys_capset(&header, data) != 0)
			sys_exit_group(91);
		const bool refused = store(lo("mtu"), "1500\n") == -EPERM &&
				     store(lo("flags"), "0x9") == -EPERM &&
				     store(lo("ifalias"), "uplink\n") == -EPERM;
		char mtu[16] = {};
		const bool readable = read_file(lo("mtu"), mtu, sizeof mtu) > 0 &&
				      text_equal(mtu, "65536\n");
		sys_exit_group(refused && readable ? 0 : 92);
	}
	int status = -1;
	if (child > 0)
		(void)sys_wait4(child, &status, 0, 0);
	check_eq("a_writer_without_net_admin_gets_eperm_and_still_reads", status, 0);
}

} // namespace

int
main()
{
	if (sys_mkdir(SYS, 0755) != 0 || sys_mount("sysfs", SYS, "sysfs", 0, 0) != 0 ||
	    sys_mkdir(PROC, 0755) != 0 || sys_mount("proc", PROC, "proc", 0, 0) != 0) {
		check("mounts", false, "cannot mount sysfs and proc");
		return check_summary();
	}
	attribute_texts();
	statistics();
	queues();
	uevent_keys();
	stores();
	(void)sys_umount2(PROC, 0);
	(void)sys_umount2(SYS, 0);
	return check_summary();
}
