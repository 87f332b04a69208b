// A port's link as a program sees it while the cable is pulled and put back: a routing
// netlink listener on the link group reports each link message for the interface with the
// state the message carries and the interface flags read at once, time-stamped in the
// board's monotonic time. With "send" it keeps a transfer going meanwhile: a frame to the
// broadcast address every 10 ms from a packet socket, whose payload carries the frame's
// serial number and its send time, so that a peer can place the cut in the board's time.
//
//   link_watch IFACE SECONDS CHANGES [send]
//
// It ends SECONDS after its start, or one second after the CHANGES-th change of the lower
// layer (from the state the interface flags show at the start). Prints "link_watch: ready
// at T ms, flags F" once listening, then per message "link_watch: T ms newlink lower_up L
// running R operstate O carrier C, ioctl running R", and at the end "link_watch: done, N
// messages, M changes, S sent, E refused".
#include <uapi/errno.h>
#include <uapi/net/if.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/netlink.h>
#include <uapi/fs/poll.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/time.h>
#include <usr/netlink.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/text.h>

#include "../packet/packet_helpers.h"

using namespace usr;
using namespace packet_test;

namespace {

constexpr u16 transfer_type = 0x88b5;
constexpr long transfer_gap_ms = 10;
alignas(4) u8 rx[8192];
u8 frame[64];

long
now_ms()
{
	timespec ts = {};
	(void)sys_clock_gettime(CLOCK_MONOTONIC, &ts);
	return long(ts.tv_sec) * 1000 + long(ts.tv_nsec) / 1000000;
}

// The interface's flags by ioctl, or -1.
long
ioctl_flags(long sk, const char *name)
{
	ifreq r = ifreq_named(name);
	return sys_ioctl(sk, SIOCGIFFLAGS, &r) < 0 ? -1 : long(u16(r.ifr_flags));
}

// What one link message says. (The ioctl's flags are 16 bits wide: of the two link bits
// it shows only IFF_RUNNING.)
struct link_state {
	int lower_up = -1, running = -1, operstate = -1, carrier = -1;
};

link_state
state_of(const nlmsghdr *h)
{
	link_state s;
	const auto *ifm = reinterpret_cast<const ifinfomsg *>(reinterpret_cast<const u8 *>(h) + 16);
	s.lower_up = (ifm->ifi_flags & IFF_LOWER_UP) ? 1 : 0;
	s.running = (ifm->ifi_flags & IFF_RUNNING) ? 1 : 0;
	const u8 *p = reinterpret_cast<const u8 *>(h) + 32;
	long left = long(h->nlmsg_len) - 32;
	while (left >= 4) {
		const u16 len = u16(p[0] | p[1] << 8);
		const u16 type = u16((p[2] | p[3] << 8) & 0x3fff);
		if (len < 4 || len > left)
			break;
		if (type == IFLA_OPERSTATE && len >= 5)
			s.operstate = p[4];
		if (type == IFLA_CARRIER && len >= 5)
			s.carrier = p[4];
		const long step = long((len + 3) & ~3u);
		p += step;
		left -= step;
	}
	return s;
}

int
index_of(const nlmsghdr *h)
{
	return reinterpret_cast<const ifinfomsg *>(reinterpret_cast<const u8 *>(h) + 16)->ifi_index;
}

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	const long seconds = argc >= 3 ? text_decimal(argv[2]) : 0;
	const long changes_wanted = argc >= 4 ? text_decimal(argv[3]) : 0;
	if ((argc != 4 && argc != 5) || seconds <= 0 || changes_wanted <= 0 ||
	    (argc == 5 && !text_equal(argv[4], "send"))) {
		print("usage: link_watch IFACE SECONDS CHANGES [send]\n");
		print_flush();
		return 1;
	}
	const char *name = argv[1];
	const long sk = sys_socket(AF_PACKET, SOCK_RAW, 0);
	const long index = sk < 0 ? sk : interface_index(sk, name);
	const long listener = rtnl_socket(1u << (RTNLGRP_LINK - 1));
	const long out = argc == 5 && index > 0 ? packet_socket(SOCK_RAW, transfer_type, int(index))
						  : 0;
	if (index <= 0 || listener < 0 || out < 0) {
		print("link_watch: cannot listen (%ld %ld %ld)\n", index, listener, out);
		print_flush();
		return 2;
	}
	for (int i = 0; i < 6; i++)
		frame[i] = 0xff;
	frame[12] = u8(transfer_type >> 8);
	frame[13] = u8(transfer_type);
	frame[14] = 'c';

	const long start = now_ms();
	long end = start + seconds * 1000;
	const long flags_at_start = ioctl_flags(sk, name);
	int lower = flags_at_start >= 0 && (flags_at_start & IFF_RUNNING) ? 1 : 0;
	print("link_watch: ready at %ld ms, flags 0x%lx\n", start, flags_at_start);
	print_flush();
	long messages = 0, changes = 0, sent = 0, refused = 0, next_send = start;
	for (long now = start; now < end; now = now_ms()) {
		if (out > 0 && now >= next_send) {
			const u32 serial = u32(sent + refused), at = u32(now);
			for (int i = 0; i < 4; i++) {
				frame[15 + i] = u8(serial >> (24 - 8 * i));
				frame[19 + i] = u8(at >> (24 - 8 * i));
			}
			if (sys_send(out, frame, sizeof frame, 0) == long(sizeof frame))
				sent++;
			else
				refused++;
			next_send = now + transfer_gap_ms;
		}
		const long wait = out > 0 ? (next_send > now ? next_send - now : 0) : end - now;
		pollfd p = {s32(listener), POLLIN, 0};
		if (sys_poll(&p, 1, int(wait)) <= 0)
			continue;
		const long n = sys_recvfrom(listener, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
		if (n <= 0)
			continue;
		const long at = now_ms();
		for_each_message(rx, n, [&](const nlmsghdr *h) {
			if (h->nlmsg_type != RTM_NEWLINK || index_of(h) != index)
				return;
			messages++;
			const link_state s = state_of(h);
			const long flags = ioctl_flags(sk, name);
			print("link_watch: %ld ms newlink lower_up %d running %d operstate %d carrier "
			      "%d, ioctl running %d\n", at, s.lower_up, s.running, s.operstate,
			      s.carrier, flags >= 0 && (flags & IFF_RUNNING) ? 1 : 0);
			if (s.lower_up != lower) {
				lower = s.lower_up;
				if (++changes == changes_wanted && at + 1000 < end)
					end = at + 1000;
			}
		});
		print_flush();
	}
	print("link_watch: done, %ld messages, %ld changes, %ld sent, %ld refused\n", messages,
	      changes, sent, refused);
	print_flush();
	return 0;
}
