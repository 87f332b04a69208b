// The ioctls of an IPv6 socket as a program sees them: SIOCSIFADDR and SIOCDIFADDR add and
// remove an address of lo with the 24-byte IPv6 request (/proc/net/if_inet6 shows it),
// SIOCADDRT and SIOCDELRT add and remove a route with the 72-byte one
// (/proc/net/ipv6_route shows it), SIOCGSTAMP finds no stamp on a fresh socket, and a
// device command still reaches the device.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/in.h>
#include <uapi/net/ipv6.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <uapi/netlink/ipv6_addrconf.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/interface.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr int lo_index = 1;
constexpr const char *proc_root = "/proc-addr6";

char text[8192];

in6_addr
doc_address(u8 subnet, u8 last)
{
	in6_addr a = {};
	a.s6_addr[0] = 0x20, a.s6_addr[1] = 0x01, a.s6_addr[2] = 0x0d, a.s6_addr[3] = 0xb8;
	a.s6_addr[5] = subnet;
	a.s6_addr[15] = last;
	return a;
}

// Whether the file of /proc/net holds the text.
bool
file_shows(const char *name, const char *line_start)
{
	char path[64];
	text_append(text_append(text_append(path, proc_root), "/net/"), name);
	(void)read_file(path, text, sizeof(text));
	return text_find(text, line_start) != nullptr;
}

long
address_ioctl(long fd, unsigned cmd, const in6_addr &addr, u32 plen)
{
	in6_ifreq req = {.ifr6_addr = addr, .ifr6_prefixlen = plen, .ifr6_ifindex = lo_index};
	return sys_ioctl(fd, cmd, &req);
}

void
addresses_come_and_go(long fd)
{
	const in6_addr a = doc_address(0x78, 1);
	const char *shown = "20010db8007800000000000000000001 01 40";
	static const struct {
		const char *what;
		unsigned cmd;
		u32 plen;
		long expect;
		bool listed_after;
	} cases[] = {
		{"SIOCSIFADDR adds 2001:db8:78::1/64 to lo", SIOCSIFADDR, 64, 0, true},
		{"a second add is refused", SIOCSIFADDR, 64, -EEXIST, true},
		{"an add of /129 is refused", SIOCSIFADDR, 129, -EINVAL, true},
		{"a delete of another length is refused", SIOCDIFADDR, 48, -EADDRNOTAVAIL, true},
		{"SIOCDIFADDR removes it", SIOCDIFADDR, 64, 0, false},
		{"a second delete is refused", SIOCDIFADDR, 64, -EADDRNOTAVAIL, false},
	};
	for (const auto &c : cases) {
		check_eq(c.what, address_ioctl(fd, c.cmd, a, c.plen), c.expect);
		check(c.listed_after ? "  and /proc/net/if_inet6 lists the address"
				     : "  and /proc/net/if_inet6 no longer lists it",
		      file_shows("if_inet6", shown) == c.listed_after);
	}
}

long
route_ioctl(long fd, unsigned cmd)
{
	in6_rtmsg r = {};
	r.rtmsg_dst = doc_address(0x79, 0);
	r.rtmsg_dst_len = 64;
	r.rtmsg_metric = 1;
	r.rtmsg_flags = RTF_UP;
	r.rtmsg_ifindex = lo_index;
	return sys_ioctl(fd, cmd, &r);
}

void
routes_come_and_go(long fd)
{
	const char *shown = "20010db8007900000000000000000000 40";
	check_eq("SIOCADDRT adds 2001:db8:79::/64 on lo", route_ioctl(fd, SIOCADDRT), 0);
	check("  and /proc/net/ipv6_route lists it", file_shows("ipv6_route", shown));
	check_eq("SIOCDELRT removes it", route_ioctl(fd, SIOCDELRT), 0);
	check("  and /proc/net/ipv6_route no longer lists it", !file_shows("ipv6_route", shown));
	check_eq("a second SIOCDELRT finds nothing", route_ioctl(fd, SIOCDELRT), -ESRCH);
}

void
other_commands(long fd)
{
	timeval tv = {};
	check_eq("SIOCGSTAMP on a socket that never stamped a packet",
		 sys_ioctl(fd, SIOCGSTAMP, &tv), -ENOENT);
	check_eq("SIOCGIFINDEX reaches the devices", interface_index(fd, "lo"), lo_index);
}

} // namespace

int
main()
{
	if (sys_mkdir(proc_root, 0755) != 0 || sys_mount("proc", proc_root, "proc", 0, 0) != 0) {
		check("mounts", false, "cannot mount proc");
		return check_summary();
	}
	const loopback_up lo;
	const long fd = sys_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
	check("an IPv6 UDP socket", fd >= 0);
	addresses_come_and_go(fd);
	routes_come_and_go(fd);
	other_commands(fd);
	(void)sys_close(fd);
	(void)sys_umount2(proc_root, 0);
	return check_summary();
}
