// A fixed run of pseudo-random socket calls on UNIX sockets with hostile arguments: wild
// lengths and addresses, bad pointers, descriptors closed or passed many times over,
// control messages that lie about their size, buffer sizes at the extremes. Afterwards
// the board must still fork, /proc/net/unix must list nothing of the program's, and the
// socket caches must hold as many objects as before.
#include <uapi/fs/poll.h>
#include <uapi/signal.h>
#include <uapi/net/sockios.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>

#include "unix_helpers.h"

using namespace usr;
using namespace unix_test;

namespace {

constexpr int calls = 20000;
constexpr int pool_size = 12;
u32 seed = 0x5eed1234;

u32
next()
{
	seed ^= seed << 13;
	seed ^= seed >> 17;
	seed ^= seed << 5;
	return seed;
}

u32
below(u32 n)
{
	return next() % n;
}

int pool[pool_size];
char data[8192];
u32 control[300];

// A descriptor to act on: mostly one of ours, sometimes anything.
long
some_fd()
{
	switch (below(8)) {
	case 0:
		return long(below(40)) - 2;
	default:
		return pool[below(pool_size)];
	}
}

// One of ours that is open, when there is one at hand.
long
some_open_fd()
{
	for (int tries = 0; tries < 4; tries++)
		if (const int fd = pool[below(pool_size)]; fd >= 0)
			return fd;
	return some_fd();
}

void
keep(long fd)
{
	if (fd < 0)
		return;
	int &slot = pool[below(pool_size)];
	if (slot >= 0)
		sys_close(slot);
	slot = int(fd);
}

// Pointers that are valid, null, unmapped, kernel or unaligned.
const void *
some_pointer(const void *good)
{
	switch (below(16)) {
	case 0:
		return nullptr;
	case 1:
		return reinterpret_cast<const void *>(0x10);
	case 2:
		return reinterpret_cast<const void *>(0x80001000);
	case 3:
		return static_cast<const char *>(good) + 1;
	default:
		return good;
	}
}

int
some_length()
{
	static const int lengths[] = {-1, 0, 1, 2, 3, 8, 9, 50, 109, 110, 111, 128, 129, 4096,
				      0x7fffffff};
	return lengths[below(sizeof lengths / sizeof lengths[0])];
}

sockaddr_un addr_buffer[2];

const void *
some_address(int *len)
{
	sockaddr_un &a = addr_buffer[0];
	for (unsigned i = 0; i < sizeof addr_buffer; i++)
		reinterpret_cast<char *>(addr_buffer)[i] = char(next());
	a.sun_family = below(8) ? AF_UNIX : u16(below(4));
	switch (below(3)) {
	case 0:		// an abstract name of a few letters
		a.sun_path[0] = 0;
		a.sun_path[1] = 'h';
		a.sun_path[2] = char('a' + below(4));
		*len = 2 + 3;
		break;
	case 1:		// a short path in the working directory
		a.sun_path[0] = 'h';
		a.sun_path[1] = char('a' + below(4));
		a.sun_path[2] = 0;
		*len = 2 + 3;
		break;
	default:
		*len = some_length();
	}
	if (!below(4))
		*len = some_length();
	return some_pointer(&a);
}

// A control area of one or two messages whose fields may lie.
u32
some_control()
{
	for (u32 &w : control)
		w = 0;
	auto *c = reinterpret_cast<cmsghdr *>(control);
	const u32 fds = below(6);
	c->cmsg_level = below(8) ? SOL_SOCKET : s32(next());
	c->cmsg_type = below(3) ? SCM_RIGHTS : below(2) ? SCM_CREDENTIALS : s32(below(50));
	c->cmsg_len = cmsg_len(c->cmsg_type == SCM_CREDENTIALS ? 12 : fds * 4);
	int *slot = reinterpret_cast<int *>(c + 1);
	for (u32 i = 0; i < fds; i++)
		slot[i] = below(4) ? int(some_open_fd()) : below(2) ? slot[0] : int(some_fd());
	if (c->cmsg_type == SCM_CREDENTIALS) {
		slot[0] = below(2) ? int(sys_getpid()) : int(below(3)) - 1;
		slot[1] = below(2) ? 0 : int(next());
		slot[2] = below(2) ? 0 : int(next());
	}
	if (!below(6))
		c->cmsg_len = u32(some_length());
	return below(6) ? cmsg_space(c->cmsg_len > 1000 ? 0 : c->cmsg_len - 12) : u32(some_length());
}

void
one_call()
{
	int len = 0;
	switch (below(18)) {
	case 0:
	case 1: {
		static const int types[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET, SOCK_RAW,
					    SOCK_RDM, 0, 7};
		keep(sys_socket(AF_UNIX, types[below(7)] | SOCK_NONBLOCK, int(below(3))));
		break;
	}
	case 2: {
		const void *a = some_address(&len);
		(void)sys_bind(some_fd(), a, len);
		break;
	}
	case 3: {
		const void *a = some_address(&len);
		(void)sys_connect(some_fd(), a, len);
		break;
	}
	case 4:
		(void)sys_listen(some_fd(), int(below(6)) - 2);
		break;
	case 5: {
		int alen = some_length();
		keep(sys_accept4(some_fd(), below(2) ? nullptr : addr_buffer,
				 below(2) ? &alen : nullptr, SOCK_NONBLOCK));
		break;
	}
	case 6:
	case 16:
	case 17: {
		static const int types[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET};
		int fd[2] = {-1, -1};
		if (sys_socketpair(AF_UNIX, types[below(3)] | SOCK_NONBLOCK, 0, fd) == 0)
			keep(fd[0]), keep(fd[1]);
		break;
	}
	case 7:
	case 8:
	case 9: {
		user_msg_iovec iov[2] = {{u32(reinterpret_cast<uintptr_t>(some_pointer(data))),
					  below(2) ? below(200) : u32(some_length())},
					 {u32(reinterpret_cast<uintptr_t>(data)), below(5000)}};
		user_msghdr msg = {};
		msg.msg_iov = u32(reinterpret_cast<uintptr_t>(some_pointer(iov)));
		msg.msg_iovlen = below(8) ? 1 + below(2) : u32(some_length());
		if (!below(3)) {
			msg.msg_controllen = some_control();
			msg.msg_control = u32(reinterpret_cast<uintptr_t>(some_pointer(control)));
		}
		if (!below(4)) {
			const void *a = some_address(&len);
			msg.msg_name = u32(reinterpret_cast<uintptr_t>(a));
			msg.msg_namelen = len;
		}
		(void)sys_sendmsg(some_open_fd(), &msg, MSG_DONTWAIT | (below(8) ? 0 : MSG_OOB) |
						       (below(3) ? MSG_NOSIGNAL : 0));
		break;
	}
	case 10:
	case 11: {
		received r = receive(some_open_fd(), const_cast<void *>(some_pointer(data)),
				     below(2) ? below(100) : u32(some_length()),
				     below(3) ? below(300) : 0,
				     MSG_DONTWAIT | (below(3) ? 0 : MSG_PEEK) |
					     (below(4) ? 0 : MSG_TRUNC) | (below(6) ? 0 : MSG_WAITALL));
		close_all(r);
		break;
	}
	case 12:
		(void)sys_shutdown(some_fd(), int(below(5)) - 1);
		break;
	case 13: {
		int value = int(below(2) ? next() : below(3) - 1);
		static const int options[] = {SO_PASSCRED, SO_PEEK_OFF, SO_SNDBUF, SO_RCVBUF,
					      SO_SNDBUFFORCE, SO_RCVTIMEO, SO_SNDTIMEO};
		(void)sys_setsockopt(some_fd(), SOL_SOCKET, options[below(7)],
				     some_pointer(&value), below(4) ? 4 : u32(some_length()));
		break;
	}
	case 14: {
		static const unsigned commands[] = {SIOCINQ, SIOCOUTQ, 0x12345678};
		int value;
		(void)sys_ioctl(some_fd(), commands[below(3)], some_pointer(&value));
		break;
	}
	default: {
		int alen = some_length();
		if (below(2))
			(void)sys_getsockname(some_fd(), some_pointer(addr_buffer), &alen);
		else
			(void)sys_getpeername(some_fd(), some_pointer(addr_buffer), &alen);
		pollfd p = {s32(some_fd()), POLLIN | POLLOUT, 0};
		(void)sys_poll(&p, 1, 0);
	}
	}
}

// The active objects of a cache in /proc/slabinfo (its per-processor arrays drained first
// by writing its tuning back), or -1.
long
slab_objects(const char *cache)
{
	static char text[32768];
	(void)read_file(proc_path("/slabinfo"), text, sizeof text);
	static char key[40];
	*text_append(text_append(key, "\n"), cache) = 0;
	const char *line = text_find(text, key);
	if (!line)
		return -1;
	const char *tunables = text_find(line, ": tunables");
	if (!tunables)
		return -1;
	static char tune[80];
	char *at = text_append(tune, cache);
	const char *p = tunables + 10;
	for (int i = 0; i < 3; i++) {
		while (*p == ' ')
			p++;
		*at++ = ' ';
		at = text_append_number(at, text_decimal(p));
		while (*p >= '0' && *p <= '9')
			p++;
	}
	*at = 0;
	(void)write_file(proc_path("/slabinfo"), tune);
	(void)read_file(proc_path("/slabinfo"), text, sizeof text);
	line = text_find(text, key);
	if (!line)
		return -1;
	p = line + text_length(key);
	while (*p == ' ')
		p++;
	return text_decimal(p);
}

long
lines_of(const char *text)
{
	long n = 0;
	for (; *text; text++)
		n += *text == '\n';
	return n;
}

} // namespace

int
main()
{
	low_descriptors_fill();
	if (!mount_proc("/proc-af_unix_hostile")) {
		check("mount proc", false);
		return check_summary();
	}
	(void)sys_mkdir("/unix-hostile", 0755);
	(void)sys_chdir("/unix-hostile");
	user_sigaction ignore = {};
	ignore.handler = SIG_IGN;
	(void)sys_rt_sigaction(SIGPIPE, &ignore, 0, SIGSET_BYTES);

	const long lines_before = lines_of(proc_net_unix());
	const long unix_before = slab_objects("UNIX");
	const long inodes_before = slab_objects("sock_inode_cache");
	for (int &fd : pool)
		fd = -1;
	for (int i = 0; i < calls; i++)
		one_call();
	for (int fd = 3; fd < 256; fd++)
		sys_close(fd);
	low_descriptors_fill();
	// A last release lets the collector take any cycle the calls left.
	sys_close(unix_socket(SOCK_DGRAM));

	const long child = fork_child();
	if (child == 0)
		sys_exit_group(0);
	check_eq("the board still forks", wait_status(child), 0);
	check_eq("/proc/net/unix lists none of the program's sockets",
		 lines_of(proc_net_unix()), lines_before);
	check("the UNIX cache was found", unix_before >= 0);
	check_eq("the UNIX cache holds as many objects as before", slab_objects("UNIX"),
		 unix_before);
	check_eq("so does the socket inode cache", slab_objects("sock_inode_cache"),
		 inodes_before);
	unmount_proc();
	return check_summary();
}
