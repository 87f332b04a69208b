// What the two multicast routing daemons share: a listing's text, the upcalls and other
// messages their routing socket reads, and the answers to their route queries.
#pragma once

#include <kernel/types.h>
#include <uapi/errno.h>
#include <uapi/net/mroute.h>
#include <uapi/net/socket.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <usr/check.h>
#include <usr/netlink.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/syscalls.h>
#include <usr/text.h>

namespace mroute_test {

using namespace kernel;
using namespace usr;

inline bool
file_has(const char *path, const char *text)
{
	char buf[4096];
	const long n = read_file(path, buf, sizeof buf - 1);
	if (n < 0)
		return false;
	buf[n] = 0;
	return text_find(buf, text) != nullptr;
}

// A family's routing socket, for the cases both families' options share (their numbers
// are one set: MRT_INIT is MRT6_INIT).
struct daemon_family {
	const char *option;		// the options' prefix in the case names: "MRT", "MRT6"
	int domain;
	int level;
	int protocol;			// of the routing socket
	int other_protocol;		// of a raw socket that cannot be one
	const char *other_name;		// that socket in the case names
	const char *all_forwarding;	// the namespace's mc_forwarding file
};

// A case name: the family's option prefix and the rest (the buffer is the next call's).
inline const char *
case_name(const daemon_family &f, const char *rest)
{
	static char name[96];
	*text_append(text_append(name, f.option), rest) = 0;
	return name;
}

inline long
set_int(const daemon_family &f, long fd, int option, int value, int len = 4)
{
	return sys_setsockopt(fd, f.level, option, &value, len);
}

// The start and end of the routing socket, the options no socket has and MRT_VERSION;
// between the second socket's refused start and the version, more(fd, other) adds the
// family's own cases. Without /proc/sys (the test init's view) the mc_forwarding values go
// unchecked.
inline void
daemon_socket_cases(const daemon_family &f, void (*more)(long fd, long other))
{
	const bool sysctl = path_exists(f.all_forwarding);
	const long udp = sys_socket(f.domain, SOCK_DGRAM, 0);
	check_eq(case_name(f, "_INIT on UDP"), set_int(f, udp, MRT_INIT, 1), -EOPNOTSUPP);
	sys_close(udp);
	const long raw = sys_socket(f.domain, SOCK_RAW, f.other_protocol);
	check_eq(case_name(f, f.other_name), set_int(f, raw, MRT_INIT, 1), -EOPNOTSUPP);
	sys_close(raw);
	const long fd = sys_socket(f.domain, SOCK_RAW, f.protocol);
	const long other = sys_socket(f.domain, SOCK_RAW, f.protocol);
	check_eq(case_name(f, "_INIT with 2 bytes"), set_int(f, fd, MRT_INIT, 1, 2), -EINVAL);
	check_eq(case_name(f, "_INIT"), set_int(f, fd, MRT_INIT, 1), 0);
	check_eq(case_name(f, "_INIT by a second socket"), set_int(f, other, MRT_INIT, 1),
		 -EADDRINUSE);
	check_eq(case_name(f, "_DONE by another socket"), set_int(f, other, MRT_DONE, 0), -EACCES);
	check_eq(case_name(f, "_PIM"), set_int(f, fd, MRT_PIM, 1), -ENOPROTOOPT);
	more(fd, other);
	if (sysctl)
		check("mc_forwarding on", file_has(f.all_forwarding, "1"));
	char version[4] = {};
	int len = 2;
	check_eq(case_name(f, "_VERSION in 2 bytes"),
		 sys_getsockopt(fd, f.level, MRT_VERSION, version, &len), 0);
	check("its bytes", len == 2 && version[0] == 5 && version[1] == 3);
	len = -1;
	check_eq("a negative length", sys_getsockopt(fd, f.level, MRT_VERSION, version, &len),
		 -EINVAL);
	check_eq(case_name(f, "_DONE"), set_int(f, fd, MRT_DONE, 0), 0);
	check_eq(case_name(f, "_DONE again"), set_int(f, fd, MRT_DONE, 0), -EACCES);
	check_eq(case_name(f, "_INIT by the other after it"), set_int(f, other, MRT_INIT, 1), 0);
	sys_close(other);
	if (sysctl)
		check("mc_forwarding off after the close", file_has(f.all_forwarding, "0"));
	sys_close(fd);
}

// Prints every message waiting on the routing socket fd in hex, as "upcall HEX" when
// is_upcall says it is one, else as "OTHER HEX".
inline void
print_upcalls(long fd, bool (*is_upcall)(const u8 *msg, long len), const char *other)
{
	for (;;) {
		u8 buf[256];
		const long n = sys_recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, nullptr, nullptr);
		if (n < 0)
			return;
		char hex[2 * sizeof buf + 1];
		for (long i = 0; i < n; i++) {
			hex[2 * i] = "0123456789abcdef"[buf[i] >> 4];
			hex[2 * i + 1] = "0123456789abcdef"[buf[i] & 15];
		}
		hex[2 * n] = 0;
		print("%s %s\n", is_upcall(buf, n) ? "upcall" : other, hex);
	}
}

// A route query's answer as "rtnl route TYPE IIF OIF" (the first next hop's interface)
// or "rtnl error ERR".
inline void
print_route_answer(const nlmsghdr *h)
{
	if (h->nlmsg_type == NLMSG_ERROR) {
		print("rtnl error %d\n", reinterpret_cast<const nlmsgerr *>(h + 1)->error);
		return;
	}
	const auto *rtm = reinterpret_cast<const rtmsg *>(h + 1);
	u32 iif = 0, oif = 0;
	const u8 *at = reinterpret_cast<const u8 *>(rtm + 1);
	const u8 *end = reinterpret_cast<const u8 *>(h) + h->nlmsg_len;
	while (at + 4 <= end) {
		const u16 len = u16(at[0] | at[1] << 8), type = u16(at[2] | at[3] << 8);
		if (len < 4 || at + len > end)
			break;
		if (type == RTA_IIF && len >= 8)
			__builtin_memcpy(&iif, at + 4, 4);
		if (type == RTA_MULTIPATH && len >= 4 + sizeof(rtnexthop)) {
			rtnexthop hop;
			__builtin_memcpy(&hop, at + 4, sizeof hop);
			oif = u32(hop.rtnh_ifindex);
		}
		at += NLMSG_ALIGN(len);
	}
	print("rtnl route %u %u %u\n", unsigned(rtm->rtm_type), iif, oif);
}

// Prints every answer waiting on the netlink socket nl: whether there was one.
inline bool
print_route_answers(long nl)
{
	alignas(4) static u8 buf[2048];
	bool answered = false;
	for (long n; (n = sys_recvfrom(nl, buf, sizeof buf, MSG_DONTWAIT, nullptr, nullptr)) > 0;) {
		for_each_message(buf, n, print_route_answer);
		answered = true;
	}
	return answered;
}

} // namespace mroute_test
