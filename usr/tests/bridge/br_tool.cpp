// The board's bridge tool for host-peer tests: the bridge ioctls that busybox's brctl does
// not offer, and forwarding-entry requests with the fields a command-line tool never sends.
//
//   br_tool dev BRIDGE CMD [A1 [A2 [A3]]]
//       the device-private legacy command CMD with up to three arguments (decimal); an
//       argument "buf" stands for a 4096-byte buffer whose first bytes are then printed
//       as "word N" lines (32-bit words, as many as the result says records of the command
//       hold: 18 bridge-record words for 6, 12 for 13, 4 per FDB record for 18, one per
//       index for 7 and 1).
//   br_tool sock CMD [A1 [A2]]
//       the same through the socket ioctl 0x8941 (commands 0 to 3; "name:X" passes a
//       16-byte name X).
//   br_tool neigh IFINDEX ADDRLEN
//       an RTM_NEWNEIGH of the bridge family for index IFINDEX with an address attribute
//       of ADDRLEN bytes (02:00:5e:66:66:66 and padding).
//   br_tool portlink set|del IFINDEX [FLAGS]
//       a bridge-family RTM_SETLINK (RTM_DELLINK) for index IFINDEX, with the bridge flags
//       FLAGS in its address-family attribute when given; then "notify TYPE INDEX" for
//       each bridge-family link message group 1 got meanwhile.
// Each prints "result R" (the call's result or the negative error).
#include <uapi/errno.h>
#include <uapi/net/if.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/neighbour.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <usr/interface.h>
#include <usr/netlink.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

alignas(8) u8 buffer[4096];
char name_arg[IFNAMSIZ];

int
usage()
{
	print("usage: br_tool dev BRIDGE CMD [A1 [A2 [A3]]] | sock CMD [A1 [A2]] |"
	      " neigh IFINDEX ADDRLEN | portlink set|del IFINDEX [FLAGS]\n");
	print_flush();
	return 1;
}

u32
argument(const char *s)
{
	if (text_equal(s, "buf"))
		return static_cast<u32>(reinterpret_cast<uintptr_t>(buffer));
	if (starts_with(s, "name:")) {
		for (unsigned i = 0; s[5 + i] && i < IFNAMSIZ - 1; i++)
			name_arg[i] = s[5 + i];
		return static_cast<u32>(reinterpret_cast<uintptr_t>(name_arg));
	}
	return static_cast<u32>(text_decimal(s));
}

// The 32-bit words of the records a successful command left in the buffer.
long
words_of(u32 cmd, long result)
{
	switch (cmd) {
	case 6:
		return 18;
	case 13:
		return 12;
	case 18:
		return result > 0 ? result * 4 : 0;
	case 1:
	case 7:
		return result > 0 ? result : 0;
	default:
		return 0;
	}
}

void
report(u32 cmd, long result)
{
	print("result %ld\n", result);
	const long words = words_of(cmd, result);
	for (long i = 0; i < words && i < 1024; i++) {
		u32 w;
		for (int b = 0; b < 4; b++)
			reinterpret_cast<u8 *>(&w)[b] = buffer[i * 4 + b];
		print("word %ld %u\n", i, w);
	}
}

int
legacy(int argc, char **argv, bool on_device)
{
	const int first = on_device ? 3 : 2;
	if (argc < first + 1)
		return usage();
	u32 args[4] = {};
	for (int i = 0; i < 4 && first + i < argc; i++)
		args[i] = argument(argv[first + i]);
	const long sk = sys_socket(AF_UNIX, SOCK_DGRAM, 0);
	long r;
	if (on_device) {
		ifreq ifr = ifreq_named(argv[2]);
		ifr.ifr_data = static_cast<u32>(reinterpret_cast<uintptr_t>(args));
		r = sys_ioctl(sk, SIOCDEVPRIVATE, &ifr);
	} else {
		r = sys_ioctl(sk, SIOCSIFBR, args);
	}
	report(args[0], r);
	return 0;
}

int
neigh(char **argv)
{
	netlink_request<ndmsg> b(RTM_NEWNEIGH, NLM_F_ACK | NLM_F_CREATE);
	b.r.header.ndm_family = AF_BRIDGE;
	b.r.header.ndm_ifindex = static_cast<int>(text_decimal(argv[2]));
	b.r.header.ndm_state = NUD_PERMANENT;
	const u8 addr[8] = {0x02, 0x00, 0x5e, 0x66, 0x66, 0x66, 0, 0};
	b.attr(NDA_LLADDR, addr, static_cast<u32>(text_decimal(argv[3])));
	print("result %ld\n", netlink_request_ack(b));
	return 0;
}

void
print_bridge_link(const nlmsghdr *h)
{
	const auto *ifm = reinterpret_cast<const ifinfomsg *>(h + 1);
	if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)) && ifm->ifi_family == AF_BRIDGE)
		print("notify %u %d\n", unsigned(h->nlmsg_type), ifm->ifi_index);
}

int
portlink(int argc, char **argv)
{
	const bool set = text_equal(argv[2], "set");
	netlink_request<ifinfomsg> b(set ? RTM_SETLINK : RTM_DELLINK, 0);
	b.r.header.ifi_family = AF_BRIDGE;
	b.r.header.ifi_index = static_cast<int>(text_decimal(argv[3]));
	if (argc == 5) {
		// IFLA_AF_SPEC holding IFLA_BRIDGE_FLAGS (a u16 and two bytes of padding).
		const u16 flags = static_cast<u16>(text_decimal(argv[4]));
		const u8 nested[8] = {6, 0, 0, 0, u8(flags), u8(flags >> 8), 0, 0};
		b.attr(IFLA_AF_SPEC, nested, sizeof nested);
	}
	const long listener = rtnl_socket(1u << (RTNLGRP_LINK - 1));
	print("result %ld\n", netlink_request_ack(b));
	alignas(4) static u8 buf[4096];
	for (long n; (n = sys_recvfrom(listener, buf, sizeof buf, MSG_DONTWAIT, nullptr, nullptr)) > 0;)
		for_each_message(buf, n, print_bridge_link);
	sys_close(listener);
	return 0;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	int status;
	if (argc >= 2 && text_equal(argv[1], "dev"))
		status = legacy(argc, argv, true);
	else if (argc >= 2 && text_equal(argv[1], "sock"))
		status = legacy(argc, argv, false);
	else if (argc == 4 && text_equal(argv[1], "neigh"))
		status = neigh(argv);
	else if ((argc == 4 || argc == 5) && text_equal(argv[1], "portlink") &&
		 (text_equal(argv[2], "set") || text_equal(argv[2], "del")))
		status = portlink(argc, argv);
	else
		return usage();
	print_flush();
	return status;
}
