// The transmit ring of a packet socket: frames the process marks "send requested" go out
// on one send, from the ring's own pages, and come back available; a frame too long, too
// short or with a bad data offset is marked "wrong format" and stops the send with its
// error, or is skipped when the socket accepts losses; option 19 places a frame's data
// at its own offset; poll reports the ring writable when the head frame is free.
//
//   packet_tx_ring [IFACE]
//
// On lo (the default) a second socket receives every frame sent and compares it; on
// another interface the peer on the wire checks them: the frames sent carry type 0x88B5,
// "txring" and their serial at byte 14, and the program prints "sent N: LEN..." for them.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/if_ether.h>
#include <uapi/mman.h>
#include <uapi/fs/poll.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>

#include "packet_helpers.h"

using namespace usr;
using namespace packet_test;

namespace {

constexpr u16 test_type = 0x88B5;
constexpr unsigned frame_size = 2048;
constexpr unsigned frame_count = 8;
constexpr unsigned ring_bytes = frame_size * frame_count;
constexpr unsigned data_off = 32;	// the frame header length less the link address
const u8 src_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};

bool on_lo;
int ifindex;
u8 *ring_base;
u8 serial;
u8 rx[2048];

volatile tpacket2_hdr *
frame(unsigned i)
{
	return reinterpret_cast<volatile tpacket2_hdr *>(ring_base + i * frame_size);
}

// A frame of len bytes at offset off of slot i: broadcast, type 0x88B5, "txring", its
// serial, then a pattern; marked "send requested".
void
frame_put(unsigned i, unsigned len, unsigned off = data_off)
{
	u8 *d = ring_base + i * frame_size + off;
	for (unsigned b = 0; b < 6; b++) {
		d[b] = 0xff;
		d[6 + b] = src_mac[b];
	}
	d[12] = u8(test_type >> 8);
	d[13] = u8(test_type);
	const char tag[] = "txring";
	for (unsigned b = 14; b < len; b++)
		d[b] = u8(b - 14 < 6 ? tag[b - 14] : b == 20 ? serial : b);
	frame(i)->tp_len = len;
	frame(i)->tp_mac = u16(off);
	frame(i)->tp_status = TP_STATUS_SEND_REQUEST;
}

long
set_int(long fd, int name, int value)
{
	return sys_setsockopt(fd, SOL_PACKET, name, &value, sizeof value);
}

// Receives the copy on lo and compares it with slot i's data.
bool
received_matches(long rfd, unsigned i, unsigned len, unsigned off = data_off)
{
	pollfd p = {s32(rfd), POLLIN, 0};
	if (sys_poll(&p, 1, 200) <= 0)
		return false;
	const long n = sys_recvfrom(rfd, rx, sizeof rx, MSG_DONTWAIT, nullptr, nullptr);
	if (n != long(len))
		return false;
	const u8 *d = ring_base + i * frame_size + off;
	for (unsigned b = 0; b < len; b++)
		if (rx[b] != d[b])
			return false;
	return true;
}

void
statuses_are(const char *name, u32 want, unsigned from, unsigned to)
{
	bool ok = true;
	for (unsigned i = from; i < to; i++)
		ok = ok && frame(i)->tp_status == want;
	check(name, ok);
}

// Three frames of 60, 1000 and 1514 bytes in one send; all come back available.
void
frames_go_out_in_one_send(long fd, long rfd)
{
	static const unsigned lens[] = {60, 1000, 1514};
	for (unsigned i = 0; i < 3; i++, serial++)
		frame_put(i, lens[i]);
	check_eq("one send takes the three frames", sys_send(fd, nullptr, 0, 0), 60 + 1000 + 1514);
	statuses_are("they are available again", TP_STATUS_AVAILABLE, 0, 3);
	for (unsigned i = 0; i < 3; i++)
		print("sent %u: %u\n", unsigned(serial - 3 + i), lens[i]);
	if (on_lo)
		check("the copies on lo are the frames", received_matches(rfd, 0, 60) &&
			received_matches(rfd, 1, 1000) && received_matches(rfd, 2, 1514));
	pollfd p = {s32(fd), POLLOUT, 0};
	check("poll: the head frame is free to fill", sys_poll(&p, 1, 0) == 1 &&
						      (p.revents & POLLOUT));
	check_eq("a send with nothing requested", sys_send(fd, nullptr, 0, 0), 0);
}

// Bad frames at the head (slot 3 on): each marked 4 with its error; the head stays. The
// interface's MTU is 1500 here.
void
bad_frames_are_marked(long fd)
{
	frame_put(3, 1515);
	check_eq("1515 bytes: one past the MTU, no VLAN tag", sys_send(fd, nullptr, 0, 0),
		 -EMSGSIZE);
	check_eq("marked wrong format", frame(3)->tp_status, TP_STATUS_WRONG_FORMAT);
	frame_put(3, 1600);
	check_eq("1600 bytes: past the longest frame", sys_send(fd, nullptr, 0, 0), -EMSGSIZE);
	check_eq("marked too", frame(3)->tp_status, TP_STATUS_WRONG_FORMAT);
	frame_put(3, 14);
	check_eq("14 bytes: a link header and nothing else", sys_send(fd, nullptr, 0, 0), -EINVAL);
	check_eq("marked wrong format again", frame(3)->tp_status, TP_STATUS_WRONG_FORMAT);
}

// With losses accepted the bad frame is skipped and freed; the good one after it goes.
void
losses_skip_bad_frames(long fd, long rfd)
{
	frame_put(0, 1600);
	frame_put(1, 100);
	serial++;
	check_eq("the send skips the bad frame", sys_send(fd, nullptr, 0, 0), 100);
	statuses_are("both available", TP_STATUS_AVAILABLE, 0, 2);
	print("sent %u: %u\n", unsigned(serial - 1), 100u);
	if (on_lo)
		check("only the good one on lo", received_matches(rfd, 1, 100));
}

// Option 19: the frame's link-header offset says where its data start.
void
own_offsets(long fd, long rfd)
{
	frame_put(0, 200, 128);
	serial++;
	check_eq("data at offset 128", sys_send(fd, nullptr, 0, 0), 200);
	print("sent %u: %u\n", unsigned(serial - 1), 200u);
	if (on_lo)
		check("sent from there", received_matches(rfd, 0, 200, 128));
	frame_put(1, 200, 8);
	check_eq("an offset inside the header", sys_send(fd, nullptr, 0, 0), -EINVAL);
	check_eq("marked", frame(1)->tp_status, TP_STATUS_WRONG_FORMAT);
	frame_put(1, 200, frame_size - 100);
	check_eq("an offset leaving no room", sys_send(fd, nullptr, 0, 0), -EINVAL);
}

// A socket with its option set (0: none) and a mapped transmit ring of 8 frames.
long
ring_socket(int option)
{
	const long fd = packet_socket(SOCK_RAW, test_type, ifindex);
	check_eq("version 2", set_int(fd, PACKET_VERSION, TPACKET_V2), 0);
	if (option)
		check_eq("the option set before the ring", set_int(fd, option, 1), 0);
	const u32 req[4] = {2 * 4096, frame_count / 4, frame_size, frame_count};
	check_eq("a transmit ring of 8 frames",
		 sys_setsockopt(fd, SOL_PACKET, PACKET_TX_RING, req, sizeof req), 0);
	const long map = sys_mmap2(nullptr, ring_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	check("mapped", map > 0 || map < -4096);
	ring_base = reinterpret_cast<u8 *>(map);
	return fd;
}

void
ring_close(long fd)
{
	(void)sys_munmap(long(ring_base), ring_bytes);
	(void)sys_close(fd);
}

long
mtu_set(long fd, const char *name, int mtu)
{
	ifreq r = usr::ifreq_named(name);
	r.ifr_ivalue = mtu;
	return sys_ioctl(fd, SIOCSIFMTU, &r);
}

int
mtu_get(long fd, const char *name)
{
	ifreq r = usr::ifreq_named(name);
	return sys_ioctl(fd, SIOCGIFMTU, &r) < 0 ? -1 : r.ifr_ivalue;
}

} // namespace

int
main()
{
	const char *name = startup_argc() >= 2 ? startup_argv()[1] : "lo";
	on_lo = name[0] == 'l' && name[1] == 'o' && !name[2];
	const long probe = sys_socket(AF_PACKET, SOCK_RAW, 0);
	ifindex = int(usr::interface_index(probe, name));
	ifreq flags = usr::ifreq_named(name);
	const bool was_up = sys_ioctl(probe, SIOCGIFFLAGS, &flags) == 0 && (flags.ifr_flags & IFF_UP);
	check("the interface is up", ifindex > 0 && usr::interface_set_up(probe, name, true) == 0);

	const int mtu = mtu_get(probe, name);
	check_eq("an MTU of 1500", mtu_set(probe, name, 1500), 0);
	const long rfd = on_lo ? packet_socket(SOCK_RAW, test_type, ifindex) : -1;
	long fd = ring_socket(0);
	frames_go_out_in_one_send(fd, rfd);
	bad_frames_are_marked(fd);
	ring_close(fd);
	fd = ring_socket(PACKET_LOSS);
	losses_skip_bad_frames(fd, rfd);
	ring_close(fd);
	fd = ring_socket(PACKET_TX_HAS_OFF);
	own_offsets(fd, rfd);
	ring_close(fd);
	(void)mtu_set(probe, name, mtu);
	if (rfd >= 0)
		(void)sys_close(rfd);
	if (!was_up)
		(void)usr::interface_set_up(probe, name, false);
	(void)sys_close(probe);
	return check_summary();
}
