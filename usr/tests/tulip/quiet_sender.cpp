// Ten 1400-byte frames from a raw packet socket whose send buffer holds only a few of them,
// to a peer that never answers: each send past the first few waits for the driver to give
// the buffer memory of a sent frame back, with no received frame or full ring to prompt
// it. Prints "sent N in M ms" (monotonic time) and "error E" for a refused send.
//
//   quiet_sender IFACE
#include <uapi/net/if_ether.h>
#include <uapi/time.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>

#include "../packet/packet_helpers.h"

using namespace usr;
using namespace packet_test;

namespace {

constexpr int frames = 10;
constexpr long frame_bytes = 1400;
constexpr int send_buffer = 4096;
u8 frame[frame_bytes];

long
now_ms()
{
	timespec ts = {};
	(void)sys_clock_gettime(CLOCK_MONOTONIC, &ts);
	return long(ts.tv_sec) * 1000 + long(ts.tv_nsec) / 1000000;
}

} // namespace

int
main()
{
	if (startup_argc() != 2) {
		print("usage: quiet_sender IFACE\n");
		print_flush();
		return 1;
	}
	const long probe = sys_socket(AF_PACKET, SOCK_RAW, 0);
	const long index = usr::interface_index(probe, startup_argv()[1]);
	(void)sys_close(probe);
	const long fd = index > 0 ? packet_socket(SOCK_RAW, 0x88b5, int(index)) : index;
	const int size = send_buffer;
	if (fd < 0 || sys_setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) < 0) {
		print("error %ld\n", fd);
		print_flush();
		return 2;
	}
	for (long i = 0; i < 6; i++)
		frame[i] = 0x02;	// a peer that never answers
	frame[12] = 0x88;
	frame[13] = 0xb5;
	const long start = now_ms();
	long err = 0;
	int sent = 0;
	for (; sent < frames; sent++) {
		frame[14] = u8(sent);
		err = sys_send(fd, frame, frame_bytes, 0);
		if (err < 0)
			break;
	}
	print("sent %d in %ld ms\n", sent, now_ms() - start);
	if (err < 0)
		print("error %ld\n", err);
	print_flush();
	(void)sys_close(fd);
	return 0;
}
