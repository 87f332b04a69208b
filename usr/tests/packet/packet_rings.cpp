// Classic filters, mapped rings and fan-out groups on packet sockets over lo: a filter
// trims and selects frames, can be locked, read back and refused past the option memory;
// ring requests are checked, mapped at their exact size only and frozen while mapped;
// version 1 frames carry the offsets of their copy; a version 3 ring freezes when the
// process holds every block and thaws when one comes back; fan-out groups spread frames
// in turn or by flow and refuse mismatched or surplus members. One line per case and the
// closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/net/filter.h>
#include <uapi/net/if_ether.h>
#include <uapi/mman.h>
#include <uapi/fs/poll.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>

#include "packet_helpers.h"

using namespace usr;
using namespace packet_test;

namespace {

// Receivers bind to this type and senders to ETH_P_ALL, so a receiver gets just the copy that
// comes back in on lo and not the outgoing one.
constexpr u16 test_type = 0x88B5;
const u8 peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
int lo_index;
// Shared by every send in this program; each send_frame overwrites it. frame_fill does not check
// len, so a frame must stay within these 2048 bytes.
u8 frame[2048];
u8 rx[2048];

// The destination is all zeros and the source is peer_mac. Payload byte i holds mark + i modulo
// 256, so with mark 7 byte 20 is 27. The filter cases choose the mark to set byte 14.
void
frame_fill(unsigned len, u8 mark)
{
	for (unsigned i = 0; i < 6; i++) {
		frame[i] = 0;
		frame[6 + i] = peer_mac[i];
	}
	// The type goes out in network order: 0x88, then 0xB5.
	frame[12] = u8(test_type >> 8);
	frame[13] = u8(test_type);
	for (unsigned i = 14; i < len; i++)
		frame[i] = u8(mark + i);
}

long
send_frame(long fd, unsigned len, u8 mark = 0)
{
	frame_fill(len, mark);
	return sys_send(fd, frame, len, 0);
}

// Returns -EAGAIN both when 200 ms pass without a frame and when poll itself fails. A check that
// nothing arrives therefore costs the full wait.
long
recv_wait(long fd, void *buf, unsigned n, int flags = 0)
{
	pollfd p = {s32(fd), POLLIN, 0};
	if (sys_poll(&p, 1, 200) <= 0)
		return -EAGAIN;
	return sys_recvfrom(fd, buf, n, flags | MSG_DONTWAIT, nullptr, nullptr);
}

// len counts instructions, not bytes. The address of the program travels as 32 bits in the
// request.
long
attach(long fd, const sock_filter *prog, unsigned len)
{
	sock_fprog_user f = {u16(len), 0, u32(uintptr_t(prog))};
	return sys_setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &f, sizeof f);
}

long
set_int(long fd, int level, int name, int value)
{
	return sys_setsockopt(fd, level, name, &value, sizeof value);
}

// ---- Classic filters ----

const sock_filter keep_60[] = {{0x06, 0, 0, 60}};
// Only frames whose byte 14 is 0xAA.
const sock_filter byte_14_is_aa[] = {
	{0x30, 0, 0, 14}, {0x15, 0, 1, 0xAA}, {0x06, 0, 0, 0xFFFF}, {0x06, 0, 0, 0}};

// The number a classic filter returns is the count of bytes to keep. A 1514-byte frame through
// keep_60 is queued as 60 bytes, while its original length survives in the auxiliary data.
void
filter_trims_to_its_result()
{
	const long r = packet_socket(SOCK_RAW, test_type, lo_index);
	const long s = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	check_eq("a filter returning 60 attaches", attach(r, keep_60, 1), 0);
	check_eq("auxiliary data on", set_int(r, SOL_PACKET, PACKET_AUXDATA, 1), 0);
	check_eq("a 1514-byte frame sent", send_frame(s, 1514), 1514);
	// Must hold a cmsghdr followed by a tpacket_auxdata, and be aligned for the header.
	alignas(4) u8 control[64] = {};
	user_msg_iovec iov = {u32(uintptr_t(rx)), sizeof rx};
	user_msghdr m = {};
	m.msg_iov = u32(uintptr_t(&iov));
	m.msg_iovlen = 1;
	m.msg_control = u32(uintptr_t(control));
	m.msg_controllen = sizeof control;
	pollfd p = {s32(r), POLLIN, 0};
	(void)sys_poll(&p, 1, 200);
	// The buffer is 2048 bytes, larger than the frame, so a result of 60 can only come from the
	// filter and not from a short read.
	check_eq("MSG_TRUNC gives the trimmed 60", sys_recvmsg(r, &m, MSG_TRUNC | MSG_DONTWAIT), 60);
	tpacket_auxdata aux = {};
	for (unsigned i = 0; i < sizeof aux; i++)
		reinterpret_cast<u8 *>(&aux)[i] = control[sizeof(cmsghdr) + i];
	check("the auxiliary record says 1514 on the wire, 60 kept",
	      aux.tp_len == 1514 && aux.tp_snaplen == 60);
	(void)sys_close(r);
	(void)sys_close(s);
}

void
filter_selects_lock_and_read_back()
{
	const long r = packet_socket(SOCK_RAW, test_type, lo_index);
	const long s = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	// Byte 14 is the mark plus 14: the marks 0, 0xAA - 14 and 1 give 14, 0xAA and 15, so only the
	// second frame passes. Each frame has its own length, which tells the reader which one
	// arrived.
	check_eq("a selecting filter attaches", attach(r, byte_14_is_aa, 4), 0);
	(void)send_frame(s, 100, 0);
	(void)send_frame(s, 101, u8(0xAA - 14));
	(void)send_frame(s, 102, 1);
	check_eq("the matching frame arrives", recv_wait(r, rx, sizeof rx), 101);
	check_eq("and nothing else", recv_wait(r, rx, sizeof rx), -EAGAIN);

	// This option counts its length in instructions. Zero asks only for the count, which comes
	// back in len.
	int len = 0;
	check_eq("SO_GET_FILTER of length 0 succeeds",
		 sys_getsockopt(r, SOL_SOCKET, SO_GET_FILTER, rx, &len), 0);
	check_eq("and gives the instruction count", len, 4);
	sock_filter back[4] = {};
	len = 4;
	check_eq("reading the program back",
		 sys_getsockopt(r, SOL_SOCKET, SO_GET_FILTER, back, &len), 0);
	check("gives the instructions", back[1].code == 0x15 && back[1].jf == 1 &&
						back[1].k == 0xAA && back[3].code == 0x06);
	// The successful call may have rewritten len, so it is set again. Three is one short of the
	// program, which is refused rather than read back in part.
	len = 3;
	check_eq("a length below the count",
		 sys_getsockopt(r, SOL_SOCKET, SO_GET_FILTER, back, &len), -EINVAL);

	// 4096 returns convert to 8193 instructions: past the option memory.
	static sock_filter huge[BPF_MAXINSNS];
	// Every entry is a valid return, so the refusal has to come from the size and not from the
	// instruction check. At 8 bytes an instruction the array takes 32 KiB, which is why it is
	// static.
	for (sock_filter &f : huge)
		f = {0x06, 0, 0, 0xFFFF};
	check_eq("a filter past optmem_max", attach(r, huge, BPF_MAXINSNS), -ENOMEM);
	(void)send_frame(s, 103, 2);
	(void)send_frame(s, 104, u8(0xAA - 14));
	// Byte 14 of the 103-byte frame is 2 + 14 = 16, which the old filter rejects. Had the failed
	// attach removed that filter, 103 would be read here first.
	check_eq("keeps the old one", recv_wait(r, rx, sizeof rx), 104);
	// The first instruction returns, so the load can never run. The program is refused all the
	// same, because the last instruction has to be a return.
	const sock_filter ends_in_load[] = {{0x06, 0, 0, 1}, {0x20, 0, 0, 0}};
	check_eq("a program ending in a load", attach(r, ends_in_load, 2), -EINVAL);
	check_eq("no program pointer", attach(r, nullptr, 1), -EINVAL);

	// The lock has to come after every other filter change on this socket, since from here on both
	// attach and detach fail with -EPERM.
	check_eq("SO_LOCK_FILTER", set_int(r, SOL_SOCKET, SO_LOCK_FILTER, 1), 0);
	int zero = 0;
	check_eq("then detaching",
		 sys_setsockopt(r, SOL_SOCKET, SO_DETACH_FILTER, &zero, sizeof zero), -EPERM);
	check_eq("or attaching", attach(r, keep_60, 1), -EPERM);
	// A fresh socket is needed: on the locked one the answer would be -EPERM before the absence of
	// a filter could matter.
	const long plain = packet_socket(SOCK_RAW, test_type, lo_index);
	check_eq("detaching without a filter",
		 sys_setsockopt(plain, SOL_SOCKET, SO_DETACH_FILTER, &zero, sizeof zero), -ENOENT);
	(void)sys_close(plain);
	(void)sys_close(r);
	(void)sys_close(s);
}

// ---- Rings ----

long
ring(long fd, int option, u32 bsize, u32 bnr, u32 fsize, u32 fnr)
{
	// The order is block size, block count, frame size, frame count, the four words of a version 1
	// or 2 request. Four zeros ask for the ring to be removed.
	const u32 req[4] = {bsize, bnr, fsize, fnr};
	return sys_setsockopt(fd, SOL_PACKET, option, req, sizeof req);
}

void
ring_requests_and_mapping()
{
	const long r = packet_socket(SOCK_RAW, test_type, lo_index);
	check_eq("version 2", set_int(r, SOL_PACKET, PACKET_VERSION, TPACKET_V2), 0);
	// Each block holds 4096 / 2048 = 2 frames, so 4 blocks need a count of exactly 8.
	check_eq("7 frames for 4 blocks of 2", ring(r, PACKET_RX_RING, 4096, 4, 2048, 7), -EINVAL);
	// Two such frames still fit a block and 8 is the matching count, so only the alignment is
	// wrong: 2040 is not a multiple of 16.
	check_eq("2040-byte frames", ring(r, PACKET_RX_RING, 4096, 4, 2040, 8), -EINVAL);
	check_eq("a block size not of whole pages", ring(r, PACKET_RX_RING, 6000, 4, 2048, 8),
		 -EINVAL);
	// The size is aligned and 4 * 128 = 512 is the right count, which leaves the minimum frame
	// size as the only reason to refuse.
	check_eq("frames below the header", ring(r, PACKET_RX_RING, 4096, 4, 32, 512), -EINVAL);
	// In 32 bits 0x80000001 * 2 wraps to 2, the very count given, so a plain comparison of the
	// product would accept the request.
	check_eq("a count whose product wraps",
		 ring(r, PACKET_RX_RING, 4096, 0x80000001u, 2048, 2), -EINVAL);
	check_eq("4096/2048/4/8 installs", ring(r, PACKET_RX_RING, 4096, 4, 2048, 8), 0);
	check_eq("a second ring on it", ring(r, PACKET_RX_RING, 4096, 4, 2048, 8), -EBUSY);
	check_eq("a version change under the ring", set_int(r, SOL_PACKET, PACKET_VERSION, 0),
		 -EBUSY);
	// The ring is 4 * 4096 = 16384 bytes. This asks for half of it, and the next attempt for one
	// page too many.
	const long short_map = sys_mmap2(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, r, 0);
	check_eq("a mapping shorter than the ring", short_map, -EINVAL);
	const long long_map = sys_mmap2(nullptr, 20480, PROT_READ | PROT_WRITE, MAP_SHARED, r, 0);
	check_eq("or longer", long_map, -EINVAL);
	const long map = sys_mmap2(nullptr, 16384, PROT_READ | PROT_WRITE, MAP_SHARED, r, 0);
	// On a 32-bit system an address in the upper half looks negative as a long. Only -4095 to -1
	// are errors, so anything below -4096 counts as a mapping.
	check("the exact size maps", map > 0 || map < -4096);
	check_eq("removing the ring while mapped", ring(r, PACKET_RX_RING, 0, 0, 0, 0), -EBUSY);
	check_eq("unmapped", sys_munmap(map, 16384), 0);
	check_eq("then it goes", ring(r, PACKET_RX_RING, 0, 0, 0, 0), 0);
	(void)sys_close(r);
}

void
version_1_frames_carry_their_offsets()
{
	const long r = packet_socket(SOCK_RAW, test_type, lo_index);
	const long s = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	// No version is set on this socket, so the ring gets version 1, the default.
	check_eq("a version 1 ring of 1024-byte frames", ring(r, PACKET_RX_RING, 4096, 2, 1024, 8),
		 0);
	const long map = sys_mmap2(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, r, 0);
	check("mapped", map > 0 || map < -4096);
	auto *base = reinterpret_cast<u8 *>(map);
	check_eq("a 1514-byte frame sent", send_frame(s, 1514, 7), 1514);
	pollfd p = {s32(r), POLLIN, 0};
	// The wait makes sure the slot is filled before its header is read.
	check_eq("poll reports the filled frame", sys_poll(&p, 1, 200), 1);
	const auto *h = reinterpret_cast<const volatile tpacket_hdr *>(base);
	check("the frame is the process's", h->tp_status & TP_STATUS_USER);
	// The copy starts at offset 66 of a 1024-byte slot, which leaves 1024 - 66 = 958 bytes for it.
	check("1514 on the wire, 958 kept", h->tp_len == 1514 && h->tp_snaplen == 958);
	// The network header is put on a 16-byte boundary, 80, and the 14-byte Ethernet header ends
	// there: 80 - 14 = 66.
	check("link header at 66, network header at 80", h->tp_mac == 66 && h->tp_net == 80);
	check("the copy starts with the frame",
	      base[66 + 6] == peer_mac[0] && base[66 + 11] == peer_mac[5] &&
		      base[66 + 20] == u8(7 + 20));
	const auto *sll = reinterpret_cast<const sockaddr_ll *>(base + TPACKET_ADDR_OFF);
	check("the link-level address follows the header",
	      sll->sll_family == AF_PACKET && sll->sll_ifindex == lo_index);
	// Hands the slot back to the kernel, so this comes after the last read of it. The kernel still
	// moves on to the next slot instead of reusing this one.
	reinterpret_cast<volatile tpacket_hdr *>(base)->tp_status = TP_STATUS_KERNEL;
	check_eq("the next frame goes to the second slot", send_frame(s, 60, 1), 60);
	(void)sys_poll(&p, 1, 200);
	const auto *h2 = reinterpret_cast<const volatile tpacket_hdr *>(base + 1024);
	check("and is 60 bytes", (h2->tp_status & TP_STATUS_USER) && h2->tp_snaplen == 60);
	(void)sys_munmap(map, 8192);
	(void)sys_close(r);
	(void)sys_close(s);
}

// The volatile read fetches the word from the shared page on each call, since the kernel changes
// it behind the compiler's back.
u32
block_status(const u8 *block)
{
	return reinterpret_cast<const volatile tpacket_block_desc *>(block)->block_status;
}

void
version_3_ring_freezes_and_thaws()
{
	const long r = packet_socket(SOCK_RAW, test_type, lo_index);
	const long s = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	// The version has to be chosen before the ring exists; with a ring in place the change is
	// refused.
	check_eq("version 3", set_int(r, SOL_PACKET, PACKET_VERSION, TPACKET_V3), 0);
	// Two blocks of one page, a long retire time so that only fullness retires them.
	const u32 req[7] = {4096, 2, 2048, 4, 10000, 0, 0};
	check_eq("a version 3 ring of 2 blocks",
		 sys_setsockopt(r, SOL_PACKET, PACKET_RX_RING, req, sizeof req), 0);
	const long map = sys_mmap2(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, r, 0);
	check("mapped", map > 0 || map < -4096);
	auto *base = reinterpret_cast<u8 *>(map);
	// Reading the statistics also resets them, so the read below makes the later one cover only
	// the twelve frames.
	tpacket_stats_v3 st = {};
	int len = sizeof st;
	(void)sys_getsockopt(r, SOL_PACKET, PACKET_STATISTICS, &st, &len);
	// Each 1000-byte frame takes 1000 + 82 bytes rounded to 8: three fill a block.
	for (int i = 0; i < 12; i++)
		(void)send_frame(s, 1000, u8(i));
	// Packets start at 48 and take 1088 bytes each: three end at 3312, and a fourth would end at
	// 4400, past the page. The fourth frame thus closes the first block, and the seventh closes
	// the second and finds no free one.
	check("both blocks are the process's",
	      (block_status(base) & TP_STATUS_USER) && (block_status(base + 4096) & TP_STATUS_USER));
	const auto *d = reinterpret_cast<const volatile tpacket_block_desc *>(base);
	check("the first holds three packets from sequence 1",
	      d->num_pkts == 3 && d->seq_num == 1 && d->offset_to_first_pkt == 48);
	const auto *p3 = reinterpret_cast<const volatile tpacket3_hdr *>(base + 48);
	// The network header is at 96, a multiple of 16, and the link header 14 bytes before it. 1000
	// + 82 = 1082 rounds up to 1088, the distance to the next packet.
	check("its first packet is 1000 bytes at 82",
	      p3->tp_snaplen == 1000 && p3->tp_len == 1000 && p3->tp_mac == 82 &&
		      p3->tp_net == 96 && p3->tp_next_offset == 1088);
	len = sizeof st;
	check_eq("statistics", sys_getsockopt(r, SOL_PACKET, PACKET_STATISTICS, &st, &len), 0);
	// Six of the twelve frames find the ring full, yet they count as a single freeze.
	check("count the drops and a freeze", st.tp_drops >= 5 && st.tp_freeze_q_cnt == 1);
	// One store returns the block. The next frame opens it as the third block in sequence, and the
	// block stays the kernel's because one small packet does not fill it.
	reinterpret_cast<volatile tpacket_block_desc *>(base)->block_status = TP_STATUS_KERNEL;
	(void)send_frame(s, 100, 1);
	check("a returned block reopens", block_status(base) == TP_STATUS_KERNEL &&
					      d->num_pkts == 1 && d->seq_num == 3);
	(void)sys_munmap(map, 8192);
	(void)sys_close(r);
	(void)sys_close(s);
}

// ---- Fan-out ----

void
fanout_groups()
{
	long m[3];
	for (long &fd : m)
		fd = packet_socket(SOCK_RAW, test_type, lo_index);
	const long s = packet_socket(SOCK_RAW, ETH_P_ALL, lo_index);
	// The group id sits in the low 16 bits and the mode in the bits above.
	const int lb = 0x4242 | int(PACKET_FANOUT_LB << 16);
	bool joined = true;
	for (long fd : m)
		joined = joined && set_int(fd, SOL_PACKET, PACKET_FANOUT, lb) == 0;
	check("three members join a round-robin group", joined);
	check_eq("the option reads the group back", [&] {
		int v = 0, l = sizeof v;
		(void)sys_getsockopt(m[0], SOL_PACKET, PACKET_FANOUT, &v, &l);
		return v;
	}(), lb);
	check_eq("joining twice", set_int(m[0], SOL_PACKET, PACKET_FANOUT, lb), -EALREADY);
	// It is bound like the members, so the mode is the only mismatch.
	const long other = packet_socket(SOCK_RAW, test_type, lo_index);
	check_eq("the same id in another mode",
		 set_int(other, SOL_PACKET, PACKET_FANOUT, 0x4242 | int(PACKET_FANOUT_RND << 16)),
		 -EINVAL);
	// Protocol 0 leaves the socket unhooked, and such a socket cannot join.
	const long unbound = sys_socket(AF_PACKET, SOCK_RAW, 0);
	check_eq("a socket that receives nothing", set_int(unbound, SOL_PACKET, PACKET_FANOUT, lb),
		 -EINVAL);
	(void)sys_close(unbound);
	(void)sys_close(other);
	// Records which member got each frame. All three are asked after each send, so a queue is
	// empty again before the next frame.
	int order[4];
	for (int i = 0; i < 4; i++) {
		(void)send_frame(s, 60, u8(i));
		order[i] = -1;
		for (int j = 0; j < 3; j++)
			if (recv_wait(m[j], rx, sizeof rx) == 60)
				order[i] = j;
	}
	// The turn starts at the second member and wraps on the third frame.
	check("frames go to members 1, 2, 0, 1",
	      order[0] == 1 && order[1] == 2 && order[2] == 0 && order[3] == 1);
	for (long fd : m)
		(void)sys_close(fd);

	// A hash group of 256 takes no 257th; one flow stays on one member.
	static long many[257];
	const int hash = 0x4343 | int(PACKET_FANOUT_HASH << 16);
	int joined_count = 0;
	for (int i = 0; i < 256; i++) {
		many[i] = packet_socket(SOCK_RAW, test_type, lo_index);
		joined_count += set_int(many[i], SOL_PACKET, PACKET_FANOUT, hash) == 0;
	}
	check_eq("256 members join", joined_count, 256);
	many[256] = packet_socket(SOCK_RAW, test_type, lo_index);
	check_eq("the 257th", set_int(many[256], SOL_PACKET, PACKET_FANOUT, hash), -ENOSPC);
	(void)sys_close(many[256]);
	// Three members are enough to show how a flow is spread, and they keep the waits below short.
	for (int i = 3; i < 256; i++)
		(void)sys_close(many[i]);
	// The six frames are identical and so hash alike. All of them must land on one member,
	// whichever that is.
	int hits[3] = {};
	for (int i = 0; i < 6; i++) {
		(void)send_frame(s, 60, 9);
		for (int j = 0; j < 3; j++)
			while (recv_wait(many[j], rx, sizeof rx) == 60)
				hits[j]++;
	}
	check("one flow stays on one member", (hits[0] == 6 && !hits[1] && !hits[2]) ||
						      (hits[1] == 6 && !hits[0] && !hits[2]) ||
						      (hits[2] == 6 && !hits[0] && !hits[1]));
	for (int i = 0; i < 3; i++)
		(void)sys_close(many[i]);
	(void)sys_close(s);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	// A socket of protocol 0 receives nothing and serves only for the interface requests.
	const long probe = sys_socket(AF_PACKET, SOCK_RAW, 0);
	lo_index = int(usr::interface_index(probe, "lo"));
	ifreq flags = usr::ifreq_named("lo");
	// The state is taken before lo is brought up, so that it can be put back at the end.
	const bool lo_was_up = sys_ioctl(probe, SIOCGIFFLAGS, &flags) == 0 && (flags.ifr_flags & IFF_UP);
	check("lo is up", lo_index > 0 && interface_set_up(probe, "lo", true) == 0);
	filter_trims_to_its_result();
	filter_selects_lock_and_read_back();
	ring_requests_and_mapping();
	version_1_frames_carry_their_offsets();
	version_3_ring_freezes_and_thaws();
	fanout_groups();
	// Later programs find lo as it was.
	if (!lo_was_up)
		(void)interface_set_up(probe, "lo", false);
	(void)sys_close(probe);
	return check_summary();
}
