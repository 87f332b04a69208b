// Packet sockets as a program sees them, over lo and the test link "ptest0" (Ethernet, MTU
// 1500, down at the start, its frames dropped by its driver), which the kernel side of the
// test registers (run from /tests without it, only the cases of lo run): who receives which copy of a frame (outgoing, received, its own), the
// link-level address and the header SOCK_DGRAM strips, SOCK_PACKET by device name, the
// membership counts on a device, binding to a down device, the VLAN allowance above the
// MTU, IPv6 buffers a virtio header asks to segment or fragment on the link, the
// statistics and receive-type options, /proc/net/packet, and a table of hostile calls.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/if_ether.h>
#include <uapi/mman.h>
#include <uapi/fs/poll.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/text.h>
#include <usr/user.h>

#include "packet_helpers.h"

using namespace usr;
using namespace packet_test;

namespace {

// The IEEE 802 local experimental Ethertype: nothing else on the board uses it.
constexpr u16 test_type = 0x88B5;
const char proc_dir[] = "/proc-packet";
const char sys_dir[] = "/sys-packet";
// The source of the frames send_frame builds, and the destination where a case needs a link
// address that is not lo's.
const u8 peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
const u8 ptest_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x11};

int lo_index;
int ptest_index;
// Shared scratch for the sends. send_frame rewrites it each time, while direct sends reuse
// whatever the case has put there.
u8 frame[2048];
u8 rx[2048];
// Holds the last proc file read. Lines found by proc_line_of point into it, so they are good only
// until the next read into this buffer.
char text[8192];

// An Ethernet frame of len bytes to dst from src with the type and a numbered payload.
void
frame_fill(u8 *f, unsigned len, const u8 *dst, const u8 *src, u16 type, u8 mark)
{
	for (unsigned i = 0; i < 6; i++) {
		// A null address is written as zeros.
		f[i] = dst ? dst[i] : 0;
		f[6 + i] = src ? src[i] : 0;
	}
	f[12] = u8(type >> 8);
	f[13] = u8(type);
	for (unsigned i = 14; i < len; i++)
		f[i] = u8(mark + i);
}

// Waits up to 200 ms for a frame and reads it: its length, or a negative error.
long
recv_wait(long fd, void *buf, unsigned n, sockaddr_ll *from = nullptr, int flags = 0)
{
	// poll does the waiting and the read never blocks. A poll that fails is reported as -EAGAIN,
	// just like one that times out.
	pollfd p = {s32(fd), POLLIN, 0};
	if (sys_poll(&p, 1, 200) <= 0)
		return -EAGAIN;
	int len = sizeof(sockaddr_ll);
	return sys_recvfrom(fd, buf, n, flags | MSG_DONTWAIT, from, from ? &len : nullptr);
}

// The next frame of the test type a tap reads, skipping what the device sends of its own
// (an Ethernet test link that comes up solicits routers and checks its IPv6 address).
long
recv_test_frame(long fd, void *buf, unsigned n, sockaddr_ll *from = nullptr)
{
	const u8 *f = static_cast<const u8 *>(buf);
	// Gives up after 16 foreign frames, so a chatty link cannot hold the test forever.
	for (int tries = 0; tries < 16; tries++) {
		const long len = recv_wait(fd, buf, n, from);
		// An error ends the search at once. A frame shorter than 14 bytes has no type field and is
		// skipped.
		if (len < 0 || (len >= 14 && (f[12] << 8 | f[13]) == test_type))
			return len;
	}
	return -EAGAIN;
}

// Reads without waiting, so -EAGAIN means something only after another read has shown that the
// frame in question was already delivered. It overwrites rx when a frame is there.
long
recv_none(long fd)
{
	return sys_recvfrom(fd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
}

// The error and the value share one result, and a valid value can be negative: the receive-type
// mask 0xFFFFFFDF reads as -33. Callers compare with the exact value they expect and do not test
// the sign.
int
int_option(long fd, int name)
{
	int value = -1;
	int len = sizeof value;
	const long err = sys_getsockopt(fd, SOL_PACKET, name, &value, &len);
	return err < 0 ? int(err) : value;
}

// len is open to the caller so that hostile_calls can pass wrong lengths such as 2, 3 or 8 and
// have the length itself refused.
long
set_int_option(long fd, int name, int value, int len = sizeof(int))
{
	return sys_setsockopt(fd, SOL_PACKET, name, &value, len);
}

// Reading SO_ERROR also clears it, so each pending error can be seen once. The value is a positive
// errno, unlike the results of the calls.
int
socket_error(long fd)
{
	int value = -1;
	int len = sizeof value;
	(void)sys_getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &len);
	return value;
}

// The zero destination equals lo's own address, so the copy that comes back in there is classed as
// addressed to this host.
long
send_frame(long fd, unsigned len, u16 type, u8 mark = 0)
{
	frame_fill(frame, len, nullptr, peer_mac, type, mark);
	return sys_send(fd, frame, len, 0);
}

// The fields of the /proc/net/packet line of the socket fd ("" when none): word n of it.
bool
proc_line_of(long fd, const char **line)
{
	// The inode number is what ties a descriptor to its line in the file.
	user_stat64 st = {};
	if (sys_fstat64(fd, &st) < 0)
		return false;
	char path[64];
	text_append(text_append(path, proc_dir), "/net/packet");
	if (read_file(path, text, sizeof text) < 0)
		return false;
	char ino[24];
	text_append_number(ino, long(st.ino));
	for (char *at = text; *at;) {
		char *end = at;
		while (*end && *end != '\n')
			end++;
		// The line is cut off in place with a terminator. The character that stood there is kept,
		// to put it back and to know whether another line follows.
		const char saved = *end;
		*end = 0;
		// The inode is the last word.
		char *last = end;
		// Trailing spaces are removed first; otherwise the walk back to the last space would give
		// an empty word.
		while (last > at && last[-1] == ' ')
			*--last = 0;
		while (last > at && last[-1] != ' ')
			last--;
		if (text_equal(last, ino)) {
			*line = at;
			// On a match the terminator stays, so the caller gets a single line as a string of its
			// own.
			return true;
		}
		*end = saved;
		// Without a newline the text has ended, and at is left on the terminator so that the loop
		// stops.
		at = saved ? end + 1 : end;
	}
	return false;
}

// Word n (from 0) of a line of words separated by spaces, copied into out.
const char *
word_of(const char *line, int n, char *out, unsigned size)
{
	const char *at = line;
	for (;;) {
		while (*at == ' ')
			at++;
		// Leading spaces are skipped before the count is tested, so word 0 is the first real word.
		// Asking past the last word ends on the terminator and gives an empty string.
		if (n-- == 0)
			break;
		while (*at && *at != ' ')
			at++;
	}
	unsigned i = 0;
	// A word longer than the buffer is cut to size - 1 characters.
	while (at[i] && at[i] != ' ' && i + 1 < size) {
		out[i] = at[i];
		i++;
	}
	out[i] = 0;
	return out;
}

// The running bit of the socket's /proc/net/packet line, -1 without a line.
int
proc_running(long fd)
{
	const char *line;
	char w[16];
	if (!proc_line_of(fd, &line))
		return -1;
	// Counted from 0, word 5 is the R column of the header: 1 while the socket is hooked to
	// receive, 0 while it is not.
	return int(text_decimal(word_of(line, 5, w, sizeof w)));
}

void
unbound_socket_receives_nothing()
{
	// Protocol 0 and no bind: nothing tells the kernel which frames this socket wants.
	const long quiet = sys_socket(AF_PACKET, SOCK_RAW, 0);
	const long s = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	check("sockets open", quiet >= 0 && s >= 0);
	check_eq("a frame sent on lo", send_frame(s, 60, test_type), 60);
	(void)recv_wait(s, rx, sizeof rx);
	// The sender's own copy has been read by now, so the frame has made its round and an empty
	// queue is a real answer.
	check_eq("a socket of protocol 0 receives nothing", recv_none(quiet), -EAGAIN);
	check_eq("and is not hooked", proc_running(quiet), 0);
	(void)sys_close(quiet);
	(void)sys_close(s);
}

void
tap_sees_outgoing_and_received_once()
{
	// Both sockets are bound alike, so the only difference between them is which one sends.
	const long tap = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	const long s = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	check_eq("a 60-byte frame sent on lo", send_frame(s, 60, test_type, 7), 60);
	sockaddr_ll from = {};
	check_eq("the tap's first copy is whole", recv_wait(tap, rx, sizeof rx, &from), 60);
	check_eq("and outgoing", from.sll_pkttype, PACKET_OUTGOING);
	check("with the frame's bytes", bytes_equal(rx, frame, 60));
	check_eq("its second copy came in", recv_wait(tap, rx, sizeof rx, &from), 60);
	check_eq("addressed to this host", from.sll_pkttype, PACKET_HOST);
	check_eq("and nothing more", recv_none(tap), -EAGAIN);
	// A sender is left out when its outgoing frame is shown to the taps, but the frame looped back
	// by lo reaches it like any other.
	check_eq("the sender sees only the received copy", recv_wait(s, rx, sizeof rx, &from), 60);
	check_eq("of type host", from.sll_pkttype, PACKET_HOST);
	check_eq("not its own outgoing one", recv_none(s), -EAGAIN);
	(void)sys_close(tap);
	(void)sys_close(s);
}

void
dgram_strips_the_link_header()
{
	// The type decides what is seen: the ETH_P_ALL socket gets outgoing copies too, the typed one
	// only received frames.
	const long all = packet_socket(SOCK_DGRAM, ETH_P_ALL, lo_index);
	const long typed = packet_socket(SOCK_DGRAM, test_type, lo_index);
	const long s = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	check_eq("a frame sent", send_frame(s, 60, test_type, 3), 60);
	sockaddr_ll from = {};
	// 60 bytes less the 14 of the Ethernet header leave 46.
	check_eq("an outgoing copy without its header", recv_wait(all, rx, sizeof rx, &from), 46);
	check("starts with the payload", bytes_equal(rx, frame + 14, 46));
	check_eq("reported outgoing", from.sll_pkttype, PACKET_OUTGOING);
	// Cleared so that fields left over from the previous read cannot satisfy the checks.
	from = {};
	check_eq("a received copy without its header", recv_wait(typed, rx, sizeof rx, &from), 46);
	check("the address: family, protocol, index, type",
	      from.sll_family == AF_PACKET && from.sll_protocol == net16(test_type) &&
		      from.sll_ifindex == lo_index && from.sll_hatype == ARPHRD_LOOPBACK);
	check("and the sender's link address",
	      from.sll_pkttype == PACKET_HOST && from.sll_halen == 6 &&
		      bytes_equal(from.sll_addr, peer_mac, 6));
	check_eq("a typed socket sees no outgoing copy", recv_none(typed), -EAGAIN);

	// A payload sent to a link address gets its header from the device.
	sockaddr_ll to = link_address(lo_index, test_type);
	to.sll_halen = 6;
	for (int i = 0; i < 6; i++)
		to.sll_addr[i] = peer_mac[i];
	// The buffer now starts with payload instead of a header, as a SOCK_DGRAM send expects.
	for (int i = 0; i < 46; i++)
		frame[i] = u8(0xA0 + i);
	(void)recv_wait(s, rx, sizeof rx);
	check_eq("a SOCK_DGRAM send", sys_sendto(typed, frame, 46, 0, &to, sizeof to), 46);
	// The read above emptied the received copy of the first frame from this queue. The frame seen
	// here is the outgoing copy of the new send, 14 + 46 bytes long.
	check_eq("leaves as a frame", recv_wait(s, rx, sizeof rx), 60);
	check("with destination, protocol and payload",
	      bytes_equal(rx, peer_mac, 6) && rx[12] == 0x88 && rx[13] == 0xB5 &&
		      bytes_equal(rx + 14, frame, 46));
	(void)sys_close(all);
	(void)sys_close(typed);
	(void)sys_close(s);
}

void
auxiliary_data_and_truncation()
{
	const long r = packet_socket(SOCK_RAW, test_type, lo_index);
	const long s = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	check_eq("auxiliary data on", set_int_option(r, PACKET_AUXDATA, 1), 0);
	check_eq("and read back", int_option(r, PACKET_AUXDATA), 1);
	check_eq("a 100-byte frame sent", send_frame(s, 100, test_type), 100);
	pollfd p = {s32(r), POLLIN, 0};
	(void)sys_poll(&p, 1, 200);
	// If the request fails, the check sees -1 instead of a length.
	int queued = -1;
	check_eq("SIOCINQ gives the first frame's length",
		 sys_ioctl(r, SIOCINQ, &queued) == 0 ? queued : -1, 100);

	alignas(4) u8 control[64] = {};
	// Only 20 bytes of room for a 100-byte frame, so the read is cut short and both meanings of
	// MSG_TRUNC show: the full length as result, and the mark in the message flags.
	user_msg_iovec iov = {u32(uintptr_t(rx)), 20};
	user_msghdr m = {};
	m.msg_iov = u32(uintptr_t(&iov));
	m.msg_iovlen = 1;
	m.msg_control = u32(uintptr_t(control));
	m.msg_controllen = sizeof control;
	check_eq("MSG_TRUNC gives the whole length", sys_recvmsg(r, &m, MSG_TRUNC | MSG_DONTWAIT),
		 100);
	check("and the message is marked truncated", m.msg_flags & MSG_TRUNC);
	const auto *c = reinterpret_cast<const cmsghdr *>(control);
	tpacket_auxdata aux = {};
	// The record follows the cmsghdr directly and is copied out byte by byte, which needs no
	// alignment of the source.
	for (unsigned i = 0; i < sizeof aux; i++)
		reinterpret_cast<u8 *>(&aux)[i] = control[sizeof(cmsghdr) + i];
	check("the auxiliary record follows",
	      m.msg_controllen >= cmsg_space(sizeof aux) && c->cmsg_level == SOL_PACKET &&
		      c->cmsg_type == PACKET_AUXDATA && c->cmsg_len == cmsg_len(sizeof aux));
	// Without a ring the offsets count from the start of the data, so the link header is at 0 and
	// the network header at 14.
	check("with status, lengths and the network offset",
	      aux.tp_status == TP_STATUS_USER && aux.tp_len == 100 && aux.tp_snaplen == 100 &&
		      aux.tp_mac == 0 && aux.tp_net == 14);
	(void)sys_close(r);
	(void)sys_close(s);
}

// Overwrites only the first bytes of the shared frame. The Ethernet frame behind them stays, so
// one frame serves several sends with different headers.
void
vnet_header_put(const virtio_net_hdr &vh)
{
	for (unsigned i = 0; i < sizeof vh; i++)
		frame[i] = reinterpret_cast<const u8 *>(&vh)[i];
}

// Option 15: a 10-byte virtio header in front of the data, both ways.
void
virtio_header_in_front()
{
	const long v = packet_socket(SOCK_RAW, test_type, lo_index);
	const long tap = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	check_eq("the virtio header on", set_int_option(v, PACKET_VNET_HDR, 1), 0);
	virtio_net_hdr vh = {};
	// The frame is built right behind the room for the header, so that both go out as one buffer.
	frame_fill(frame + sizeof vh, 60, nullptr, peer_mac, test_type, 5);
	vnet_header_put(vh);
	check_eq("a send counts the header", sys_send(v, frame, sizeof vh + 60, 0), 70);
	// The tap has not turned the option on, so it reads the bare Ethernet frame.
	check_eq("the frame leaves without it", recv_wait(tap, rx, sizeof rx), 60);
	check("as given", bytes_equal(rx, frame + sizeof vh, 60));
	check_eq("a receive puts one in front", recv_wait(v, rx, sizeof rx), 70);
	// Byte 1 is the segmentation type, and bytes 2 and 3 are the header length; the frame itself
	// starts at byte 10.
	check("of an unsegmented frame", rx[1] == VIRTIO_NET_HDR_GSO_NONE && rx[2] == 0 &&
						 rx[3] == 0 && bytes_equal(rx + 10, frame + 10, 60));
	check_eq("a send shorter than the header", sys_send(v, frame, 9, 0), -EINVAL);
	vh.gso_type = 7;
	vnet_header_put(vh);
	check_eq("an unknown segmentation type", sys_send(v, frame, 70, 0), -EINVAL);
	// gso_size is still 0 here, and that is what gets refused.
	vh.gso_type = VIRTIO_NET_HDR_GSO_TCPV4;
	vnet_header_put(vh);
	check_eq("segmentation without a segment size", sys_send(v, frame, 70, 0), -EINVAL);
	// Starting again from zeros leaves the header length as the only fault: 61 against a frame of
	// 60 bytes.
	vh = {};
	vh.hdr_len = 61;
	vnet_header_put(vh);
	check_eq("a header length beyond the frame", sys_send(v, frame, 70, 0), -EINVAL);
	(void)sys_close(v);
	(void)sys_close(tap);
}

void
packet_sockets_name_devices()
{
	const long sp = sys_socket(AF_PACKET, SOCK_PACKET, net16(ETH_P_ALL));
	sockaddr name = {};
	// The rest of sa_data is zero from the initialiser, which ends the name.
	name.sa_family = AF_PACKET;
	name.sa_data[0] = 'l';
	name.sa_data[1] = 'o';
	check_eq("SOCK_PACKET binds to lo by name", sys_bind(sp, &name, sizeof name), 0);
	// 18 bytes is the size of the sockaddr_pkt used for sending; a bind takes exactly the 16 of a
	// sockaddr.
	check_eq("an 18-byte name is refused", sys_bind(sp, &name, 18), -EINVAL);
	sockaddr bad = {};
	bad.sa_family = AF_PACKET;
	text_append(bad.sa_data, "nosuch0");
	check_eq("an unknown name", sys_bind(sp, &bad, sizeof bad), -ENODEV);
	sockaddr bound = {};
	int bound_len = sizeof bound;
	check("its name is the device's",
	      sys_getsockname(sp, &bound, &bound_len) == 0 && bound_len == 16 &&
		      bound.sa_family == AF_PACKET && text_equal(bound.sa_data, "lo"));

	const long s = packet_socket(SOCK_RAW, test_type, lo_index);
	check_eq("a frame sent", send_frame(s, 60, test_type), 60);
	// Received frames are described by this 18-byte address with its own protocol field, whereas
	// getsockname above gives a plain 16-byte sockaddr.
	sockaddr_pkt from = {};
	int len = sizeof from;
	pollfd p = {s32(sp), POLLIN, 0};
	(void)sys_poll(&p, 1, 200);
	check_eq("it arrives whole", sys_recvfrom(sp, rx, sizeof rx, MSG_DONTWAIT, &from, &len), 60);
	check("from the device named",
	      len == 18 && text_equal(from.spkt_device, "lo") &&
		      from.spkt_family == ARPHRD_LOOPBACK && from.spkt_protocol == net16(test_type));

	sockaddr_pkt to = {};
	to.spkt_family = AF_PACKET;
	text_append(to.spkt_device, "lo");
	to.spkt_protocol = net16(test_type);
	// This socket still holds the received copy of its own frame. Emptying it makes the next read
	// belong to the send by name.
	while (recv_none(s) >= 0) {
	}
	// 64 bytes instead of 60 keep this frame apart from the one before.
	frame_fill(frame, 64, peer_mac, nullptr, test_type, 9);
	check_eq("a send to the name", sys_sendto(sp, frame, 64, 0, &to, sizeof to), 64);
	check_eq("leaves on lo", recv_wait(s, rx, sizeof rx), 64);
	// Being bound to lo is not enough for this socket type: each send has to name its device.
	check_eq("a send without a name", sys_send(sp, frame, 64, 0), -ENOTCONN);
	text_append(to.spkt_device, "x");
	check_eq("to an unknown name", sys_sendto(sp, frame, 64, 0, &to, sizeof to), -ENODEV);
	(void)sys_close(sp);
	(void)sys_close(s);
}

bool
dev_mcast_has(const char *hex)
{
	char path[64];
	text_append(text_append(path, proc_dir), "/net/dev_mcast");
	if (read_file(path, text, sizeof text) < 0)
		return false;
	// Looks at every line that mentions the device. The address counts only when it stands before
	// the end of that same line; without that test, another device's entry further down would
	// match.
	for (const char *at = text; (at = text_find(at, "ptest0")); at++) {
		const char *eol = text_find(at, "\n");
		const char *hit = text_find(at, hex);
		if (hit && (!eol || hit < eol))
			return true;
	}
	return false;
}

long
membership(long fd, int option, u16 type, u16 alen, const u8 *addr, int ifindex,
	   int len = sizeof(packet_mreq))
{
	// The long form has the same leading fields with more room for the address, so one object
	// serves both. len tells the kernel which form it is given and how much to read.
	packet_mreq_max m = {};
	m.mr_ifindex = ifindex;
	m.mr_type = type;
	m.mr_alen = alen;
	for (unsigned i = 0; i < alen && i < sizeof m.mr_address; i++)
		m.mr_address[i] = addr[i];
	return sys_setsockopt(fd, SOL_PACKET, option, &m, len);
}

// The device's own flags, counted requests included, from sysfs; 0 when unreadable.
unsigned long
device_flags(const char *name)
{
	char path[96];
	text_append(text_append(text_append(text_append(path, sys_dir), "/class/net/"), name),
		    "/flags");
	// Zeroed and read one byte short, so the text is terminated.
	char hex[32] = {};
	if (read_file(path, hex, sizeof hex - 1) < 0)
		return 0;
	unsigned long v = 0;
	// Starts behind the 0x and takes each digit as four more bits. Setting bit 0x20 lower-cases a
	// letter, so both A and a give 10, and the text 0x1003 gives 4099.
	for (const char *at = hex + 2; *at && *at != '\n'; at++)
		v = v * 16 + unsigned(*at <= '9' ? *at - '0' : (*at | 0x20) - 'a' + 10);
	return v;
}

void
membership_counts()
{
	// The same address twice: as bytes for the request, and as the hex text dev_mcast prints.
	const u8 group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb};
	const char *hex = "01005e0000fb";
	// Memberships belong to the socket and act on the device, so protocol 0 is enough.
	const long s = sys_socket(AF_PACKET, SOCK_RAW, 0);
	check_eq("join a group", membership(s, PACKET_ADD_MEMBERSHIP, PACKET_MR_MULTICAST, 6,
					    group, ptest_index), 0);
	// The long form must raise the count of the same membership and not create a second one; the
	// two leaves below depend on it.
	check_eq("join it again (long form)",
		 membership(s, PACKET_ADD_MEMBERSHIP, PACKET_MR_MULTICAST, 6, group, ptest_index,
			    sizeof(packet_mreq_max)), 0);
	check("the device has the address", dev_mcast_has(hex));
	check_eq("leave once", membership(s, PACKET_DROP_MEMBERSHIP, PACKET_MR_MULTICAST, 6,
					  group, ptest_index), 0);
	// Two joins need two leaves: after the first the count is still 1, so the device keeps the
	// address.
	check("the address stays", dev_mcast_has(hex));
	check_eq("leave twice", membership(s, PACKET_DROP_MEMBERSHIP, PACKET_MR_MULTICAST, 6,
					   group, ptest_index), 0);
	check("the address is gone", !dev_mcast_has(hex));
	// The count has reached 0 and the entry is gone, so there is nothing left to drop.
	check_eq("a third leave", membership(s, PACKET_DROP_MEMBERSHIP, PACKET_MR_MULTICAST, 6,
					     group, ptest_index), -EADDRNOTAVAIL);

	check_eq("a promiscuous membership", membership(s, PACKET_ADD_MEMBERSHIP,
							PACKET_MR_PROMISC, 0, group, ptest_index), 0);
	check("makes the device promiscuous", device_flags("ptest0") & IFF_PROMISC);
	// Both this group and the promiscuous request are left in place on purpose, so that closing
	// the socket has something to undo.
	check_eq("a group joined before closing",
		 membership(s, PACKET_ADD_MEMBERSHIP, PACKET_MR_MULTICAST, 6, group, ptest_index), 0);
	(void)sys_close(s);
	check("closing undoes both", !(device_flags("ptest0") & IFF_PROMISC) && !dev_mcast_has(hex));
}

// Needs the link down on entry and leaves it up, which the VLAN and segmentation cases after it
// rely on.
void
bind_to_a_down_device()
{
	const long b = sys_socket(AF_PACKET, SOCK_RAW, net16(ETH_P_ALL));
	// Bound while the link is down, so it carries its own pending ENETDOWN, which is checked after
	// the link comes up.
	const long s = packet_socket(SOCK_RAW, ETH_P_ALL, ptest_index);
	check_eq("a send on the down device", send_frame(s, 60, test_type), -ENETDOWN);
	sockaddr_ll a = link_address(ptest_index, ETH_P_ALL);
	// The bind itself returns 0; that the device is down shows only in the pending error and in
	// the running bit.
	check_eq("binding to the down device succeeds", sys_bind(b, &a, sizeof a), 0);
	check_eq("with the sock error ENETDOWN", socket_error(b), ENETDOWN);
	check_eq("and unhooked", proc_running(b), 0);
	check_eq("bringing the device up", interface_set_up(b, "ptest0", true), 0);
	// No new bind is made: the socket keeps its binding while the device is down and is hooked
	// again when it comes up.
	check_eq("hooks it", proc_running(b), 1);
	check_eq("the sender, bound while down, has ENETDOWN pending too", socket_error(s), ENETDOWN);
	check_eq("a send now", send_frame(s, 60, test_type), 60);
	sockaddr_ll from = {};
	// The link sends frames of its own once it is up, so the read skips whatever is not of the
	// test type.
	check_eq("the bound socket sees it leave", recv_test_frame(b, rx, sizeof rx, &from), 60);
	check_eq("outgoing on ptest0", from.sll_pkttype == PACKET_OUTGOING &&
					       from.sll_ifindex == ptest_index && from.sll_hatype == ARPHRD_ETHER,
		 1);
	check_eq("taking it down", interface_set_up(b, "ptest0", false), 0);
	// The bind-time error was already read and cleared, so this ENETDOWN comes from taking the
	// link down.
	check("unhooks it with ENETDOWN", proc_running(b) == 0 && socket_error(b) == ENETDOWN);
	check_eq("up again", interface_set_up(b, "ptest0", true), 0);
	check_eq("hooked again", proc_running(b), 1);

	sockaddr_ll name = {};
	int len = sizeof name;
	check_eq("getsockname", sys_getsockname(b, &name, &len), 0);
	// The length is 18, not the full 20 of the structure: 12 bytes come before the address, and
	// the address has 6.
	check("gives the device's index, type and address",
	      len == 18 && name.sll_ifindex == ptest_index && name.sll_hatype == ARPHRD_ETHER &&
		      name.sll_protocol == net16(ETH_P_ALL) && name.sll_halen == 6 &&
		      bytes_equal(name.sll_addr, ptest_mac, 6));
	(void)sys_close(b);
	(void)sys_close(s);
}

// ---- Segmentation of IPv6 buffers a virtio header asks for ----

u8 big[4200];
constexpr u16 segment_port = 9;	// discard: the frames are the device's to drop

// The one's-complement sum of n bytes from p added to sum, unfolded.
u32
sum16(const u8 *p, unsigned n, u32 sum)
{
	// Bytes are paired in network order, and an odd last byte counts as the high half of a word.
	// The 4000 bytes summed at most add up to about 131 million, far from overflowing 32 bits.
	for (unsigned i = 0; i + 1 < n; i += 2)
		sum += u32(p[i] << 8 | p[i + 1]);
	if (n & 1)
		sum += u32(p[n - 1] << 8);
	return sum;
}

// Adds the carries back in until 16 bits are left: 0x2FFFE becomes 0x10000, and that becomes 1.
// The result is not complemented, so data with a correct checksum in it folds to 0xFFFF.
u16
fold(u32 sum)
{
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return u16(sum);
}

// The pseudo-header of the IPv6 header at ip for len bytes of protocol proto.
u32
pseudo_sum(const u8 *ip, unsigned len, u8 proto)
{
	// The 32 bytes from offset 8 of the IPv6 header are the source and destination addresses.
	u32 sum = sum16(ip + 8, 32, 0);
	return sum + (len >> 16) + (len & 0xffff) + proto;
}

// An Ethernet frame from ptest0 with an IPv6 header of 2001:db8:5::1 to ::2 (payload
// length plen, next header proto) at big + 10, behind room for the virtio header.
u8 *
ipv6_frame(unsigned plen, u8 proto)
{
	// The room in front is filled later by virtio_gso_send. The caller writes its transport header
	// at offset 54 of the returned frame: 14 bytes of Ethernet and 40 of IPv6.
	u8 *f = big + sizeof(virtio_net_hdr);
	for (unsigned i = 0; i < 6; i++)
		f[i] = peer_mac[i], f[6 + i] = ptest_mac[i];
	f[12] = 0x86, f[13] = 0xdd;
	u8 *ip = f + 14;
	// Version 6, no traffic class or flow label, then the payload length, the next header and a
	// hop limit of 64.
	const u8 head[8] = {0x60, 0, 0, 0, u8(plen >> 8), u8(plen), proto, 64};
	for (unsigned i = 0; i < 8; i++)
		ip[i] = head[i];
	for (unsigned i = 8; i < 40; i++)
		ip[i] = 0;
	// The addresses start at 8 and 24 and share a prefix, so each pair of assignments sets the
	// same byte in both. Only the last bytes, 23 and 39, differ.
	ip[8] = ip[24] = 0x20, ip[9] = ip[25] = 0x01, ip[10] = ip[26] = 0x0d;
	ip[11] = ip[27] = 0xb8, ip[13] = ip[29] = 0x05, ip[23] = 1, ip[39] = 2;
	return f;
}

// Sends the frame at big + 10 (frame_len bytes, its transport header at 54) on ptest0 behind
// a virtio header that asks for pieces of mss bytes and the checksum at csum_offset in the
// transport header: the send's result, checked as sending all of it. *tap sees what leaves.
void
virtio_gso_send(const char *name, u8 gso_type, unsigned hdr_len, unsigned mss,
		unsigned csum_offset, unsigned frame_len, long *s, long *tap)
{
	*s = packet_socket(SOCK_RAW, ETH_P_IPV6, ptest_index);
	*tap = packet_socket(SOCK_RAW, ETH_P_ALL, ptest_index);
	// Both sockets are opened before the send, so the tap misses nothing. They stay open for the
	// caller, which has to close them.
	check_eq("virtio header on the link", set_int_option(*s, PACKET_VNET_HDR, 1), 0);
	virtio_net_hdr vh = {};
	vh.flags = VIRTIO_NET_HDR_F_NEEDS_CSUM;
	vh.gso_type = gso_type;
	vh.hdr_len = u16(hdr_len);
	vh.gso_size = u16(mss);
	// The checksum covers everything from the transport header on: 14 + 40 = 54. The offset of its
	// field counts from there.
	vh.csum_start = 54;
	vh.csum_offset = u16(csum_offset);
	for (unsigned i = 0; i < sizeof vh; i++)
		big[i] = reinterpret_cast<const u8 *>(&vh)[i];
	const unsigned len = sizeof vh + frame_len;
	// The result includes the 10 header bytes, although they never reach the link.
	check_eq(name, sys_send(*s, big, len, 0), long(len));
}

// The pattern repeats every 256 bytes. The pieces start at offsets that differ modulo 256, such as
// 0, 232 and 208 for 0, 1000 and 2000, so a swapped piece does not match.
u8
payload_at(unsigned k)
{
	return u8(k * 7 + 3);
}

// Reads the next IPv6 frame the tap sees leave ptest0 with next header proto (the device's
// own solicitations skipped): its length, or -EAGAIN.
long
recv_ipv6_frame(long tap, u8 proto)
{
	for (int tries = 0; tries < 16; tries++) {
		const long len = recv_wait(tap, rx, sizeof rx);
		if (len < 0)
			return len;
		// 54 bytes hold the Ethernet and IPv6 headers. Byte 20 is the Next Header field, 6 bytes
		// into the IPv6 header at 14.
		if (len >= 54 && rx[12] == 0x86 && rx[13] == 0xdd && rx[20] == proto)
			return len;
	}
	return -EAGAIN;
}

// A 3000-byte TCP segment with PSH and FIN leaves as three of 1000 bytes: each with its
// Payload Length, sequence number and checksum, PSH and FIN on the last only.
void
tcp6_segmentation()
{
	constexpr unsigned payload = 3000, mss = 1000;
	u8 *f = ipv6_frame(20 + payload, 6);
	u8 *th = f + 54;
	const u8 tcp[20] = {0x9c, 0x40, 0, segment_port, 0, 0, 0x03, 0xe8, 0, 0, 0, 1,
			    0x50, 0x19, 0x20, 0, 0, 0, 0, 0};	// ACK, PSH, FIN; seq 1000
	for (unsigned i = 0; i < 20; i++)
		th[i] = tcp[i];
	for (unsigned k = 0; k < payload; k++)
		th[20 + k] = payload_at(k);
	// As a virtio sender hands it: the pseudo-header sum in the field, the rest to do.
	const u16 partial = fold(pseudo_sum(f + 14, 20 + payload, 6));
	// Stored without complementing: the checksum computed later runs over this field too and so
	// takes in the pseudo-header.
	th[16] = u8(partial >> 8), th[17] = u8(partial);
	long s, tap;
	// 74 is the length of all headers: 14 + 40 + 20. The checksum field is 16 bytes into the TCP
	// header.
	virtio_gso_send("a TCP/IPv6 buffer of three segments is taken", VIRTIO_NET_HDR_GSO_TCPV6, 74,
			mss, 16, 74 + payload, &s, &tap);
	unsigned good = 0;
	for (unsigned n = 0; n < 3; n++) {
		const long got = recv_ipv6_frame(tap, 6);
		const u8 *ip = rx + 14, *t = rx + 54;
		const unsigned seq = u32(t[4] << 24 | t[5] << 16 | t[6] << 8 | t[7]);
		// For piece n the frame is 74 + 1000 bytes, the Payload Length 1020 and the sequence
		// number 1000, 2000 or 3000. 0x09 is PSH with FIN, wanted only for n = 2, and 0x10 is ACK,
		// wanted in all. The checksum is verified with the piece's own length.
		bool ok = got == 74 + mss && (ip[4] << 8 | ip[5]) == 20 + mss &&
			  seq == 1000 + n * mss &&
			  ((t[13] & 0x09) == 0x09) == (n == 2) && (t[13] & 0x10) &&
			  fold(sum16(t, 20 + mss, pseudo_sum(ip, 20 + mss, 6))) == 0xffff;
		// The payload is compared only while the headers are right, and the first wrong byte ends
		// the loop.
		for (unsigned k = 0; ok && k < mss; k++)
			ok = t[20 + k] == payload_at(n * mss + k);
		good += ok;
	}
	check_eq("it leaves as three segments, each with its headers and checksum", good, 3);
	check_eq("and nothing more", recv_ipv6_frame(tap, 6), -EAGAIN);
	(void)sys_close(tap);
	(void)sys_close(s);
}

// A 4000-byte UDP datagram with segment size 1448 on a link that cannot fragment leaves as
// three fragments of one identification, with the checksum of the whole datagram.
void
udp6_fragmentation()
{
	// 1448 is a multiple of 8, as the data of every fragment but the last must be, since offsets
	// count in units of 8 bytes.
	constexpr unsigned datagram = 4000, mss = 1448;
	u8 *f = ipv6_frame(datagram, 17);
	u8 *uh = f + 54;
	// The checksum field is left 0, so a correct one in the reassembled datagram must have been
	// computed on the way out.
	const u8 udp[8] = {0x9c, 0x40, 0, segment_port, u8(datagram >> 8), u8(datagram), 0, 0};
	for (unsigned i = 0; i < 8; i++)
		uh[i] = udp[i];
	for (unsigned k = 8; k < datagram; k++)
		uh[k] = payload_at(k);
	long s, tap;
	// The headers are 54 + 8 = 62 bytes long, and the checksum field is 6 bytes into the UDP
	// header.
	virtio_gso_send("a 4000-byte UDP/IPv6 datagram to fragment is taken", VIRTIO_NET_HDR_GSO_UDP,
			62, mss, 6, 54 + datagram, &s, &tap);
	static u8 whole[datagram];
	// The last piece is what remains: 4000 - 2 * 1448 = 1104.
	const unsigned sizes[] = {mss, mss, datagram - 2 * mss};
	unsigned good = 0, at = 0;
	u32 ident = 0;
	for (unsigned n = 0; n < 3; n++) {
		// In a fragment the IPv6 header names 44, the fragment header. The real protocol, 17, is
		// the first byte of that header.
		const long got = recv_ipv6_frame(tap, 44);
		const u8 *ip = rx + 14, *fh = rx + 54;
		const u32 id = u32(fh[4] << 24 | fh[5] << 16 | fh[6] << 8 | fh[7]);
		if (n == 0)
			ident = id;
		// The upper 13 bits are the offset and bit 0 says that more follow. With the low bits
		// masked off the field is the offset in bytes, so the three values are 1449 - 1 = 1448 for
		// the second, 0 for the first and 2896 for the last.
		const unsigned field = unsigned(fh[2] << 8 | fh[3]);
		const bool ok = got == long(62 + sizes[n]) &&
				(ip[4] << 8 | ip[5]) == long(8 + sizes[n]) && fh[0] == 17 &&
				fh[1] == 0 && id == ident && (field & 0xfff8) == at &&
				(field & 1) == (n < 2);
		// Data starts at 62, behind the 8-byte fragment header. A piece that failed its checks is
		// not copied, and the pattern check below then fails as well.
		if (ok && at + sizes[n] <= datagram)
			for (unsigned k = 0; k < sizes[n]; k++)
				whole[at + k] = rx[62 + k];
		good += ok;
		// Advances even after a bad piece, so the next one is still held to its own offset.
		at += sizes[n];
	}
	check_eq("it leaves as three fragments of one datagram", good, 3);
	check("with an identification", ident != 0);
	bool pattern = true;
	// The first 8 bytes are the UDP header and not part of the pattern.
	for (unsigned k = 8; k < datagram; k++)
		pattern = pattern && whole[k] == payload_at(k);
	check("carrying the datagram", pattern);
	// The addresses come from the frame as it was sent. The pseudo-header uses the whole length
	// and protocol 17, not the sizes or the 44 of the fragments.
	check("whose checksum covers it whole",
	      fold(sum16(whole, datagram, pseudo_sum(f + 14, datagram, 17))) == 0xffff);
	(void)sys_close(tap);
	(void)sys_close(s);
}

// Frames above the MTU by one VLAN tag, on an Ethernet link of MTU 1500.
void
vlan_allowance()
{
	const long raw = packet_socket(SOCK_RAW, test_type, ptest_index);
	const long dgram = packet_socket(SOCK_DGRAM, test_type, ptest_index);
	// 1514 is the MTU of 1500 plus the 14-byte header. The 4 bytes more are granted only when the
	// frame's own type field says VLAN, so 1518 passes or fails by its type, and 1519 fails even
	// with the tag.
	const struct {
		const char *name;
		bool raw;
		unsigned len;
		u16 type;
		long want;
	} cases[] = {
		{"raw 1514 bytes", true, 1514, test_type, 1514},
		{"raw 1515 bytes untagged", true, 1515, test_type, -EMSGSIZE},
		{"raw 1518 bytes untagged", true, 1518, test_type, -EMSGSIZE},
		{"raw 1518 bytes with a VLAN tag", true, 1518, ETH_P_8021Q, 1518},
		{"raw 1519 bytes with a VLAN tag", true, 1519, ETH_P_8021Q, -EMSGSIZE},
		{"raw 14 bytes", true, 14, test_type, 14},
	};
	for (const auto &c : cases)
		check_eq(c.name, send_frame(c.raw ? raw : dgram, c.len, c.type), c.want);

	sockaddr_ll to = link_address(ptest_index, test_type);
	to.sll_halen = 6;
	// For SOCK_DGRAM the length is the payload alone, so the limit is the MTU itself.
	check_eq("dgram 1500 bytes", sys_sendto(dgram, frame, 1500, 0, &to, sizeof to), 1500);
	check_eq("dgram 1501 bytes", sys_sendto(dgram, frame, 1501, 0, &to, sizeof to), -EMSGSIZE);
	// There is no header in the data to look at, so the protocol in the address decides on the
	// extra 4 bytes.
	to.sll_protocol = net16(ETH_P_8021Q);
	check_eq("dgram 1504 bytes as VLAN", sys_sendto(dgram, frame, 1504, 0, &to, sizeof to),
		 1504);

	// Opened only now, so the frames of the size cases are not in its queue.
	const long tap = packet_socket(SOCK_RAW, ETH_P_ALL, ptest_index);
	check_eq("bypassing the discipline", set_int_option(raw, PACKET_QDISC_BYPASS, 1), 0);
	check_eq("is read back", int_option(raw, PACKET_QDISC_BYPASS), 1);
	check_eq("a frame sent so", send_frame(raw, 100, test_type, 1), 100);
	check_eq("reaches the driver", recv_test_frame(tap, rx, sizeof rx), 100);
	// Comes last, since every further send on this socket is refused on this device.
	const int on = 1;
	check_eq("frames without FCS asked for",
		 sys_setsockopt(raw, SOL_SOCKET, SO_NOFCS, &on, sizeof on), 0);
	check_eq("are refused by a device that cannot", send_frame(raw, 100, test_type),
		 -EPROTONOSUPPORT);
	(void)sys_close(tap);
	(void)sys_close(raw);
	(void)sys_close(dgram);
}

void
statistics_and_receive_types()
{
	const long tap = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	const long s = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	for (int i = 0; i < 3; i++)
		(void)send_frame(s, 60, test_type);
	(void)recv_wait(tap, rx, sizeof rx);
	// Starts from 99 so that a field the kernel does not write cannot pass for a count.
	tpacket_stats st = {99, 99};
	int len = sizeof st;
	check_eq("statistics", sys_getsockopt(tap, SOL_PACKET, PACKET_STATISTICS, &st, &len), 0);
	// Three frames, each seen once going out and once coming in, make 6. The one frame already
	// read still counts.
	check("count both copies of three frames", len == 8 && st.tp_packets == 6 && st.tp_drops == 0);
	st = {99, 99};
	(void)sys_getsockopt(tap, SOL_PACKET, PACKET_STATISTICS, &st, &len);
	check("a second read gives 0", st.tp_packets == 0 && st.tp_drops == 0);

	// A small receive buffer overflows: the frames not queued count as drops.
	const long full = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	// Asks for the smallest buffer there is, so that 40 copies cannot all be queued.
	int small = 1;
	(void)sys_setsockopt(full, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
	for (int i = 0; i < 20; i++)
		(void)send_frame(s, 60, test_type);
	(void)recv_wait(s, rx, sizeof rx);
	(void)sys_getsockopt(full, SOL_PACKET, PACKET_STATISTICS, &st, &len);
	// 20 sends make 40 copies. The packet count includes those dropped, and some but not all must
	// have been dropped.
	check("an overflowing receiver counts every frame and its drops",
	      st.tp_packets == 40 && st.tp_drops > 0 && st.tp_drops < 40);

	// 0xFFFFFFDF has only bit 5 clear, the bit of PACKET_LOOPBACK.
	check_eq("the receive-type mask starts without looped-back frames",
		 int_option(tap, PACKET_RECV_TYPE), int(0xFFFFFFDF));
	check_eq("setting every bit", set_int_option(tap, PACKET_RECV_TYPE, int(0xFFFFFFFF)), 0);
	check_eq("stores all but looped-back", int_option(tap, PACKET_RECV_TYPE), int(0xFFFFFFDF));
	// A new socket, so that only copies made under the narrow mask can be in its queue.
	const long out = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	check_eq("a mask of outgoing frames only",
		 set_int_option(out, PACKET_RECV_TYPE, 1 << PACKET_OUTGOING), 0);
	(void)send_frame(s, 60, test_type);
	sockaddr_ll from = {};
	check_eq("lets the outgoing copy through", recv_wait(out, rx, sizeof rx, &from), 60);
	check_eq("of that type", from.sll_pkttype, PACKET_OUTGOING);
	check_eq("and keeps the received one out", recv_none(out), -EAGAIN);

	// The one int carries the version in and the header size out. Versions count from 0, which
	// makes 3 the first unknown one.
	const struct {
		int version;
		int want;
	} header_sizes[] = {{0, 24}, {1, 32}, {2, 48}, {3, -EINVAL}};
	for (const auto &h : header_sizes) {
		int v = h.version;
		int vlen = sizeof v;
		const long err = sys_getsockopt(tap, SOL_PACKET, PACKET_HDRLEN, &v, &vlen);
		check_eq("frame header size of a version", err < 0 ? err : v, h.want);
	}
	(void)sys_close(tap);
	(void)sys_close(s);
	(void)sys_close(full);
	(void)sys_close(out);
}

void
proc_net_packet()
{
	char path[64];
	text_append(text_append(path, proc_dir), "/net/packet");
	// Never bound, but a protocol is given: the socket listens on all devices, so its line shows
	// interface 0 with the running bit set.
	const long s = sys_socket(AF_PACKET, SOCK_DGRAM, net16(ETH_P_ALL));
	check("the header",
	      read_file(path, text, sizeof text) > 0 &&
		      starts_with(text, "sk       RefCnt Type Proto  Iface R Rmem   User   Inode\n"));
	const char *line;
	// The first two buffers are used twice. That works because the conditions run in order, and
	// each word is compared before its buffer is filled again.
	char w[4][16];
	check("a line for a new socket", proc_line_of(s, &line));
	check("type, protocol, interface, running, memory and user",
	      text_equal(word_of(line, 2, w[0], 16), "1") &&
		      text_equal(word_of(line, 3, w[1], 16), "0003") &&
		      text_equal(word_of(line, 4, w[2], 16), "0") &&
		      text_equal(word_of(line, 5, w[3], 16), "1") &&
		      text_equal(word_of(line, 6, w[0], 16), "0") &&
		      text_equal(word_of(line, 7, w[1], 16), "0"));
	(void)sys_close(s);
}

// Run through as_ordinary_user; 0 means the socket was refused with -EPERM as it should be.
int
ordinary_user_refused()
{
	return sys_socket(AF_PACKET, SOCK_RAW, 0) == -EPERM ? 0 : 1;
}

// Calls a careless or hostile program makes, and their errors.
void
hostile_calls()
{
	const long raw = packet_socket(SOCK_RAW, test_type, lo_index);
	const long dgram = sys_socket(AF_PACKET, SOCK_DGRAM, 0);
	const long unbound = sys_socket(AF_PACKET, SOCK_RAW, 0);
	sockaddr_ll a = link_address(lo_index, test_type);
	// An index no device is expected to have.
	sockaddr_ll far = link_address(9999, test_type);
	sockaddr_ll inet = a;
	inet.sll_family = 2;
	sockaddr_ll long_halen = a;
	// sll_addr has room for 8 bytes, so a length of 9 points past it.
	long_halen.sll_halen = 9;
	const u32 no_ring[4] = {};
	// One block of 4096 holds 2 frames of 2048, so a count of 3 does not match.
	const u32 ring[4] = {4096, 1, 2048, 3};
	int v = 1;
	int outq = -1;
	int name_len = sizeof a;
	int negative = -1;
	// All calls are made while the table is being filled, from top to bottom, and only then are
	// the results checked. An entry that changes a socket or a variable is felt by those after it.
	const struct {
		const char *name;
		long got;
		long want;
	} cases[] = {
		{"a stream packet socket", sys_socket(AF_PACKET, SOCK_STREAM, 0), -ESOCKTNOSUPPORT},
		{"bind with 19 bytes", sys_bind(raw, &a, 19), -EINVAL},
		{"bind of another family", sys_bind(raw, &inet, sizeof inet), -EINVAL},
		{"bind to an unknown index", sys_bind(raw, &far, sizeof far), -ENODEV},
		{"sendto with 19 bytes", sys_sendto(raw, frame, 60, 0, &a, 19), -EINVAL},
		{"sendto with an address longer than the name",
		 sys_sendto(raw, frame, 60, 0, &long_halen, sizeof long_halen), -EINVAL},
		{"sendto an unknown index", sys_sendto(raw, frame, 60, 0, &far, sizeof far), -ENXIO},
		{"send unbound without a name", sys_send(unbound, frame, 60, 0), -ENXIO},
		{"recv with MSG_OOB", sys_recvfrom(raw, rx, 60, MSG_OOB | MSG_DONTWAIT, nullptr,
						   nullptr), -EINVAL},
		{"getpeername", sys_getpeername(raw, &a, &name_len), -EOPNOTSUPP},
		{"an empty error queue", sys_recvfrom(raw, rx, 60, MSG_ERRQUEUE | MSG_DONTWAIT,
						      nullptr, nullptr), -EAGAIN},
		{"SIOCOUTQ of an idle socket", sys_ioctl(raw, SIOCOUTQ, &outq) == 0 ? outq : -1, 0},
		{"mmap without a ring",
		 sys_mmap2(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, raw, 0), -EINVAL},
		{"an option of another level", sys_setsockopt(raw, 0, PACKET_AUXDATA, &v, 4),
		 -ENOPROTOOPT},
		{"an unknown option", set_int_option(raw, 99, 1), -ENOPROTOOPT},
		{"a version with 3 bytes", set_int_option(raw, PACKET_VERSION, 1, 3), -EINVAL},
		{"version 3", set_int_option(raw, PACKET_VERSION, 3), -EINVAL},
		{"a receive-type mask with 8 bytes", set_int_option(raw, PACKET_RECV_TYPE, 1, 8),
		 -EINVAL},
		{"auxiliary data with 2 bytes", set_int_option(raw, PACKET_AUXDATA, 1, 2), -EINVAL},
		{"a virtio header on SOCK_DGRAM", set_int_option(dgram, PACKET_VNET_HDR, 1),
		 -EINVAL},
		{"a short membership request",
		 membership(raw, PACKET_ADD_MEMBERSHIP, 0, 6, peer_mac, lo_index, 15), -EINVAL},
		{"a membership address beyond the request",
		 membership(raw, PACKET_ADD_MEMBERSHIP, 0, 9, peer_mac, lo_index), -EINVAL},
		{"a membership of an unknown device",
		 membership(raw, PACKET_ADD_MEMBERSHIP, 0, 6, peer_mac, 9999), -ENODEV},
		{"a multicast membership of 4 bytes",
		 membership(raw, PACKET_ADD_MEMBERSHIP, 0, 4, peer_mac, lo_index), -EINVAL},
		{"a short ring request", set_int_option(raw, PACKET_RX_RING, 0), -EINVAL},
		{"removing a ring that is not there",
		 sys_setsockopt(raw, SOL_PACKET, PACKET_RX_RING, no_ring, sizeof no_ring), 0},
		{"a ring of 3 frames in 1 block of 2 frames",
		 sys_setsockopt(raw, SOL_PACKET, PACKET_TX_RING, ring, sizeof ring), -EINVAL},
		{"a fan-out mode past the last", set_int_option(raw, PACKET_FANOUT, 6 << 16),
		 -EINVAL},
		{"no fan-out group is reported", int_option(raw, PACKET_FANOUT), 0},
		{"reading a join", int_option(raw, PACKET_ADD_MEMBERSHIP), -ENOPROTOOPT},
		{"reading with a negative length",
		 sys_getsockopt(raw, SOL_PACKET, PACKET_VERSION, &v, &negative), -EINVAL},
		{"an ordinary user", as_ordinary_user(ordinary_user_refused), 0},
	};
	for (const auto &c : cases)
		check_eq(c.name, c.got, c.want);
	(void)sys_close(raw);
	(void)sys_close(dgram);
	(void)sys_close(unbound);
}

const char tool[] = "/tests/helpers/packet_tool";

// Runs the tool with the arguments and reads what it prints into out: its exit code, or
// -1. Frames may be sent from here while it runs (between the start and the read).
struct tool_run {
	// Both stay at -1 when the pipe cannot be made, and finish then returns -1.
	long child = -1;
	int out_fd = -1;

	explicit tool_run(const char *const *args)
	{
		int p[2];
		if (sys_pipe2(p, 0) != 0)
			return;
		child = fork_child();
		// The child sends its standard output into the pipe and becomes the tool.
		if (child == 0) {
			(void)sys_dup2(p[1], 1);
			const char *envp[] = {nullptr};
			(void)sys_execve(tool, args, envp);
			// Reached only when the tool could not be started. Without the exit the child would go
			// on and run the parent's tests.
			sys_exit(127);
		}
		(void)sys_close(p[1]);
		// The parent has just closed its write end; if it kept it open, finish would never see the
		// end of the output.
		out_fd = p[0];
	}
	// Reads to the end before it waits, so the tool cannot block on a full pipe. It closes the
	// pipe and collects the child, so it is to be called once.
	long finish(char *out, unsigned size)
	{
		unsigned used = 0;
		// One byte is held back for the terminator. A return of 0 or an error ends the loop.
		for (long n; used + 1 < size && (n = sys_read(out_fd, out + used, size - 1 - used)) > 0;)
			used += unsigned(n);
		out[used] = 0;
		(void)sys_close(out_fd);
		return child > 0 ? wait_status(child) : -1;
	}
};

// The tool other tests drive from a host peer, on lo.
void
packet_tool_sends_and_captures()
{
	if (!path_exists(tool)) {
		print("no %s: its cases are left to the file-system run\n", tool);
		return;
	}
	char out[512];
	const long tap = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	// After the command come the device, the number of frames, their length, the type and the
	// destination.
	const char *send_args[] = {tool, "send", "lo", "3", "80", "88b5", "02:00:00:00:00:99",
				   nullptr};
	tool_run sender(send_args);
	check_eq("the tool sends", sender.finish(out, sizeof out), 0);
	check("and says how many", text_equal(out, "sent 3\n"));
	sockaddr_ll from = {};
	int outgoing = 0;
	// Three frames in two copies each make at most 6 reads; a timeout or another length ends the
	// loop early. Byte 17 must equal the number of outgoing copies found so far, which also checks
	// that they left in order 0, 1, 2.
	for (int i = 0; i < 6 && recv_wait(tap, rx, sizeof rx, &from) == 80; i++)
		if (from.sll_pkttype == PACKET_OUTGOING && bytes_equal(rx, peer_mac, 6) &&
		    rx[12] == 0x88 && rx[13] == 0xB5 && rx[17] == u8(outgoing))
			outgoing++;
	check_eq("three numbered frames to the destination left", outgoing, 3);

	const char *capture_args[] = {tool, "capture", "lo", "2", "300", nullptr};
	tool_run capture(capture_args);
	// Two bytes longer than what is read, so the zeros terminate it.
	char ready[8] = {};
	(void)sys_read(capture.out_fd, ready, 6);
	// Reading this line first shows that the capture is listening. A frame sent before that could
	// be missed.
	check("the capture is ready first", text_equal(ready, "ready\n"));
	const long s = packet_socket(SOCK_RAW, test_type, lo_index);
	(void)send_frame(s, 64, test_type);
	// The ready line has already been taken from the pipe, so out holds only what follows it.
	check_eq("the capture ends", capture.finish(out, sizeof out), 0);
	// The number after the length is the packet type: 4 for the outgoing copy, 0 for the one
	// received by this host.
	check("with both copies of the frame and its statistics",
	      text_equal(out, "frame 64 4 88b5 02:00:00:00:00:99\n"
			      "frame 64 0 88b5 02:00:00:00:00:99\n"
			      "captured 2 packets 2 drops 0\n"));
	(void)sys_close(s);
	(void)sys_close(tap);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	(void)sys_mkdir(proc_dir, 0755);
	// The outcome is kept so that only what was really mounted is unmounted at the end.
	const bool proc = sys_mount("proc", proc_dir, "proc", 0, nullptr) == 0;
	(void)sys_mkdir(sys_dir, 0755);
	const bool sys = sys_mount("sysfs", sys_dir, "sysfs", 0, nullptr) == 0;
	check("proc and sysfs mounted", proc && sys);
	const long probe = sys_socket(AF_PACKET, SOCK_RAW, 0);
	lo_index = int(usr::interface_index(probe, "lo"));
	ptest_index = int(usr::interface_index(probe, "ptest0"));
	// Reads sysfs, so it has to follow the mount, and it comes before lo is brought up so that the
	// old state can be restored.
	const bool lo_was_up = device_flags("lo") & IFF_UP;
	check("lo is up", lo_index > 0 && interface_set_up(probe, "lo", true) == 0);

	unbound_socket_receives_nothing();
	tap_sees_outgoing_and_received_once();
	dgram_strips_the_link_header();
	auxiliary_data_and_truncation();
	virtio_header_in_front();
	packet_sockets_name_devices();
	statistics_and_receive_types();
	proc_net_packet();
	hostile_calls();
	packet_tool_sends_and_captures();
	// The cases of an Ethernet link need the one the in-kernel run registers.
	if (ptest_index > 0) {
		// Runs while the link is still down as it was at the start; the next case needs it so and
		// then leaves it up for the rest.
		membership_counts();
		bind_to_a_down_device();
		vlan_allowance();
		tcp6_segmentation();
		udp6_fragmentation();
	} else {
		print("no test link ptest0: its cases are left to the in-kernel run\n");
	}

	if (!lo_was_up)
		(void)interface_set_up(probe, "lo", false);
	(void)sys_close(probe);
	if (sys)
		(void)sys_umount2(sys_dir, 0);
	if (proc)
		(void)sys_umount2(proc_dir, 0);
	return check_summary();
}
