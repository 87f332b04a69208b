// The socket system calls as a program sees them, on UNIX-domain sockets: the refusals of
// bad families, types and calls, creation flags, the name of a socket file, the limits on
// addresses, vectors, backlogs and batches, and the SOL_SOCKET options with their limits
// and checks, the socket ioctls and SIGIO. One line per case and the closing count; the exit status is the number of
// failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/magic.h>
#include <uapi/signal.h>
#include <uapi/net/socket.h>
#include <uapi/net/sockios.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <uapi/net/un.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/socket_pair.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

// Offsets into the scratch area are counted in this: the message arrays start at page 0 and the
// bytes they point to start at page 16.
constexpr long page_size = 4096;
// A proc mount of the program's own.
const char proc_mount[] = "/proc-socket_calls";
const char somaxconn_path[] = "/proc-socket_calls/sys/net/core/somaxconn";

// Scratch for the big vectors and batches, mapped at start-up.
char *big;

// An abstract name has a zero first byte in sun_path, which the cleared structure supplies, so the
// text starts at index 1. The length is the 2-byte family, that zero and the n characters, with no
// closing NUL counted: "socket_calls" gives 2 + 1 + 12 = 15. The copy has no bound, so the name
// must be shorter than sun_path.
sockaddr_un
abstract_name(const char *name, int *len)
{
	sockaddr_un a = {};
	a.sun_family = AF_UNIX;
	int n = 0;
	for (; name[n]; n++)
		a.sun_path[n + 1] = name[n];
	*len = 2 + 1 + n;
	return a;
}

// Gives the option's value, or the negative errno in its place, so it suits only options whose
// values are not negative. The length is stored through len_out even when the call fails.
long
getsockopt_int(int fd, int option, int *len_out = nullptr)
{
	int value = 0, len = sizeof value;
	const long err = sys_getsockopt(fd, SOL_SOCKET, option, &value, &len);
	if (len_out)
		*len_out = len;
	return err < 0 ? err : value;
}

void
creation_checks()
{
	// 0x102 is type 2 in the low bits plus bit 0x100, which is neither SOCK_NONBLOCK nor
	// SOCK_CLOEXEC. SOCK_MAX is one past the highest type.
	struct {
		const char *name;
		int family, type;
		long want;
	} const refused[] = {
		{"an unregistered family is not supported", 3, SOCK_STREAM, -EAFNOSUPPORT},
		{"a family past the table is not supported", NPROTO, SOCK_STREAM, -EAFNOSUPPORT},
		{"a flag that is not a creation flag is refused", AF_UNIX, 0x102, -EINVAL},
		{"a type past the last is refused", AF_UNIX, SOCK_MAX, -EINVAL},
	};
	for (const auto &c : refused) {
		const long fd = sys_socket(c.family, c.type, 0);
		check_eq(c.name, fd, c.want);
		// A socket that should have been refused is closed, so a failed case leaves no descriptor
		// behind.
		if (fd >= 0)
			sys_close(fd);
	}
	// The valid call numbers are 1 to 20, and these two lie just outside. With a null argument
	// block, -EINVAL also shows that the number is judged before the arguments are read.
	check_eq("socketcall 0 is refused", sys_socketcall(0, nullptr), -EINVAL);
	check_eq("socketcall 21 is refused", sys_socketcall(21, nullptr), -EINVAL);

	const long fd = sys_socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	check("a close-on-exec stream socket", fd >= 0);
	if (fd < 0)
		return;
	check_eq("its descriptor closes on exec", sys_fcntl(fd, F_GETFD, 0), 1);
	user_stat64 st = {};
	(void)sys_fstat64(fd, &st);
	// "socket:[" is 8 characters long, so the inode number is written from index 8, over the
	// terminator.
	char want[48] = "socket:[", link[48] = {}, path[48] = "/proc-socket_calls/self/fd/";
	*text_append(text_append_number(want + 8, long(st.ino)), "]") = 0;
	text_append_number(path + text_length(path), fd);
	// readlink adds no NUL. The zeroed buffer and the size of one less keep link terminated.
	const long n = sys_readlink(path, link, sizeof link - 1);
	check("its /proc link names the socket's inode", n > 0 && text_equal(link, want), link);
	check_eq("it cannot be opened again by that name", sys_open(path, O_RDWR, 0), -ENXIO);
	// 0xC1FF is the socket file type 0xC000 with permission bits 0777 (0x1FF).
	check_eq("its inode is a socket open to all", st.mode, 0xC1FF);
	user_statfs fs = {};
	check_eq("fstatfs on a socket", sys_fstatfs(fd, &fs), 0);
	check_eq("names sockfs", fs.type, SOCKFS_MAGIC);
	sys_close(fd);

	// socketcall takes its arguments as an array of 32-bit words, in the order of socket's own
	// parameters.
	const u32 args[3] = {AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0};
	const long via = sys_socketcall(SYS_SOCKET, args);
	check("socketcall creates a socket", via >= 0);
	if (via >= 0) {
		check_eq("non-blocking as asked", sys_fcntl(via, F_GETFL, 0) & O_NONBLOCK, O_NONBLOCK);
		sys_close(via);
	}
}

// One socket goes through the whole sequence. The refused binds come before the good one, because
// a UNIX socket can be bound only once, and the listener at the end needs the bound name for its
// clients to connect to.
void
address_checks()
{
	const long fd = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	int len = 0;
	sockaddr_un name = abstract_name("socket_calls", &len);
	// The buffer is larger than the 129 bytes claimed, so the refusal can only be about the
	// length, one more than the 128 a socket address may take.
	char longer[132] = {};
	check_eq("a bind address of 129 bytes is refused", sys_bind(fd, longer, 129), -EINVAL);
	check_eq("a negative bind length is refused", sys_bind(fd, longer, -1), -EINVAL);
	check_eq("bind to an abstract name", sys_bind(fd, &name, len), 0);
	sockaddr_un got = {};
	// Four bytes hold the family and sun_path[0] and [1]. The 'o' and 'c' of "socket_calls" belong
	// in [2] and [3], so zeros there show that the copy stopped in time.
	int got_len = 4;
	check_eq("getsockname into a short buffer", sys_getsockname(fd, &got, &got_len), 0);
	check_eq("the full length comes back", got_len, len);
	check("only what fits was copied", got.sun_family == AF_UNIX && got.sun_path[2] == 0 &&
						   got.sun_path[3] == 0);
	got_len = -1;
	check_eq("a negative length is refused", sys_getsockname(fd, &got, &got_len), -EINVAL);

	// The backlog is cut to somaxconn: with somaxconn 1, the listener admits one
	// connection past it and then no more.
	char saved[16] = {};
	(void)read_file(somaxconn_path, saved, sizeof saved);
	check_eq("somaxconn refuses 70000", write_file(somaxconn_path, "70000"), -EINVAL);
	// The setting outlives this program's sockets, so the value kept in saved is written back once
	// the clients have been counted.
	check("somaxconn takes 1", write_file(somaxconn_path, "1") > 0);
	// Taken as unsigned, -1 is the largest backlog, so the limit in force is somaxconn.
	check_eq("listen with the largest backlog", sys_listen(fd, -1), 0);
	int accepted = 0;
	long clients[4];
	for (long &c : clients) {
		// Nobody accepts, so a blocking connect to the full queue would wait for ever.
		// Non-blocking, the third and fourth clients fail at once.
		c = sys_socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
		if (sys_connect(c, &name, len) == 0)
			accepted++;
	}
	check_eq("the backlog took somaxconn and one more", accepted, 2);
	(void)write_file(somaxconn_path, saved);
	for (long c : clients)
		sys_close(c);
	sys_close(fd);
}

void
vector_checks()
{
	socket_pair p(SOCK_DGRAM);
	if (!p.ok()) {
		check("a datagram pair", false);
		return;
	}
	// The vector fills the start of big and the data begin 16 pages in, so the two cannot overlap.
	auto *vec = reinterpret_cast<user_msg_iovec *>(big);
	char *bytes = big + 16 * page_size;
	// All 1025 entries are valid, one byte each, so the first send can be refused only for their
	// number. The same array with a count of 1024 then goes through.
	for (int i = 0; i < 1025; i++)
		vec[i] = {u32(reinterpret_cast<uintptr_t>(bytes + i)), 1};
	user_msghdr msg = {};
	msg.msg_iov = u32(reinterpret_cast<uintptr_t>(vec));
	msg.msg_iovlen = 1025;
	check_eq("1025 vector entries are too many", sys_sendmsg(p.fd[0], &msg, 0), -EMSGSIZE);
	msg.msg_iovlen = 1024;
	check_eq("1024 pass", sys_sendmsg(p.fd[0], &msg, 0), 1024);
	// The message still describes the same buffers, so the datagram lands on the bytes it came
	// from and only the count is compared. MSG_DONTWAIT turns a missing datagram into an error
	// instead of a hang.
	check_eq("and arrive whole", sys_recvmsg(p.fd[1], &msg, MSG_DONTWAIT), 1024);

	u8 control[40] = {};
	msg.msg_iovlen = 1;
	msg.msg_control = u32(reinterpret_cast<uintptr_t>(control));
	msg.msg_controllen = 40;
	// The header claims 100 bytes where msg_controllen gives only 40.
	const cmsghdr overlong = {100, SOL_SOCKET, SCM_RIGHTS};
	__builtin_memcpy(control, &overlong, sizeof overlong);
	check_eq("a control message longer than the buffer", sys_sendmsg(p.fd[0], &msg, 0), -EINVAL);
	// The control data are cleared first, or their own -EINVAL would hide the one expected for the
	// name length.
	msg.msg_control = 0;
	msg.msg_controllen = 0;
	msg.msg_namelen = -1;
	msg.msg_name = 4;
	check_eq("a negative name length", sys_sendmsg(p.fd[0], &msg, 0), -EINVAL);
}

void
batch_checks()
{
	// The headers overwrite the vector that vector_checks left at the start of big.
	auto *batch = reinterpret_cast<user_mmsghdr *>(big);
	{
		// Zero-byte messages on a stream are sent without queueing anything.
		socket_pair p(SOCK_STREAM);
		for (int i = 0; i < 2000; i++)
			batch[i] = {};
		// A batch that is too long is cut to 1024 and not refused, unlike a vector that is too
		// long.
		check_eq("sendmmsg sends at most 1024", sys_sendmmsg(p.fd[0], batch, 2000, 0), 1024);
	}
	socket_pair p(SOCK_DGRAM);
	char *bytes = big + 16 * page_size;
	auto *vec = reinterpret_cast<user_msg_iovec *>(bytes + page_size);
	for (int i = 0; i < 10; i++) {
		// Each message has a 16-byte buffer of its own, and the vectors start one page after the
		// first buffer, well past the 160 bytes used.
		vec[i] = {u32(reinterpret_cast<uintptr_t>(bytes + 16 * i)), 16};
		batch[i] = {};
		batch[i].msg_hdr.msg_iov = u32(reinterpret_cast<uintptr_t>(&vec[i]));
		batch[i].msg_hdr.msg_iovlen = 1;
	}
	for (int i = 0; i < 3; i++)
		(void)sys_send(p.fd[0], "abc", 3, 0);
	// MSG_WAITFORONE stops the waiting after the first message, so the fourth receive finds the
	// queue empty and ends the batch at 3. Without the flag the call would wait for ten.
	check_eq("recvmmsg waiting for one takes the three queued",
		 sys_recvmmsg(p.fd[1], batch, 10, MSG_WAITFORONE, nullptr), 3);
	check_eq("each with its length", batch[2].msg_len, 3);
	// The empty queue that ended the batch must not stay on the socket as a pending error for a
	// later call to report.
	check_eq("and keeps no error", getsockopt_int(p.fd[1], SO_ERROR), 0);
}

void
option_checks()
{
	socket_pair p(SOCK_STREAM);
	const int fd = p.fd[0];
	char rmem[16] = {}, wmem[16] = {};
	(void)read_file("/proc-socket_calls/sys/net/core/rmem_max", rmem, sizeof rmem);
	(void)read_file("/proc-socket_calls/sys/net/core/wmem_max", wmem, sizeof wmem);
	// The kernel cuts the request to the maximum, doubles it, then applies the minimum: 1000 gives
	// 2000, which is raised to 2240. As unsigned, -1 is far above wmem_max. The caps are computed
	// from the two /proc values, so those reads must come before this table.
	struct {
		const char *name;
		int option, value;
		long want;
	} const sizes[] = {
		{"SO_RCVBUF 1000 is raised to the minimum", SO_RCVBUF, 1000, 2240},
		{"SO_RCVBUF 100000 is doubled", SO_RCVBUF, 100000, 200000},
		{"SO_RCVBUF 1000000 is capped at twice rmem_max", SO_RCVBUF, 1000000, 2 * text_decimal(rmem)},
		{"SO_SNDBUF -1 is capped at twice wmem_max", SO_SNDBUF, -1, 2 * text_decimal(wmem)},
	};
	for (const auto &c : sizes) {
		(void)sys_setsockopt(fd, SOL_SOCKET, c.option, &c.value, sizeof c.value);
		check_eq(c.name, getsockopt_int(fd, c.option), c.want);
	}

	timeval tv = {1, 1}, back = {};
	int len = sizeof back;
	check_eq("SO_RCVTIMEO {1, 1}", sys_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
	(void)sys_getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &back, &len);
	// A tick is 10000 microseconds here, so the single microsecond becomes one whole tick. The 8
	// bytes are two 32-bit fields.
	check("reads back rounded up to the tick", back.tv_sec == 1 && back.tv_usec == 10000 && len == 8);
	tv = {0, 1000000};
	check_eq("a million microseconds is out of the domain",
		 sys_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), -EDOM);
	const linger ling = {1, 30};
	check_eq("SO_LINGER of 4 bytes is refused", sys_setsockopt(fd, SOL_SOCKET, SO_LINGER, &ling, 4), -EINVAL);

	// Starting from all ones shows which bytes were written: the low two become 0x0001 and the
	// upper two stay 0xffff.
	int type = -1;
	len = 2;
	check_eq("SO_TYPE into 2 bytes", sys_getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len), 0);
	check("copies 2 bytes and says so", len == 2 && u32(type) == (0xffff0000u | SOCK_STREAM));

	ucred peer = {};
	len = sizeof peer;
	check_eq("SO_PEERCRED on a pair", sys_getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len), 0);
	// The 12 bytes are three 32-bit ids. Both ends of a pair carry the credentials of the process
	// that made it.
	check("names this process", len == 12 && peer.pid == sys_getpid() &&
					    long(peer.uid) == sys_getuid() && long(peer.gid) == sys_getgid());

	// Binding to a device by name, read back by name; "" unbinds.
	char name[16] = {};
	len = sizeof name;
	check_eq("SO_BINDTODEVICE lo", sys_setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3), 0);
	check_eq("reads back", sys_getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len), 0);
	check("as lo with its NUL", len == 3 && text_equal(name, "lo"));
	// The buffer must have room for the longest device name, 16 bytes, even though "lo" and its
	// NUL take 3.
	len = 8;
	check_eq("into fewer than 16 bytes", sys_getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len), -EINVAL);
	check_eq("a name no device has", sys_setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "nosuch0", 8), -ENODEV);
	check_eq("the empty name unbinds", sys_setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "", 0), 0);
	len = sizeof name;
	check_eq("then reads nothing", sys_getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len), 0);
	check_eq("of size 0", len, 0);

	// The result tells which step failed: 1 if priority 7 was not refused with -EPERM, 2 if
	// priority 6 was refused, 0 if both went as expected.
	check_eq("SO_PRIORITY 7 needs privilege", as_ordinary_user([]() -> int {
			 socket_pair q(SOCK_DGRAM);
			 const int seven = 7, six = 6;
			 if (sys_setsockopt(q.fd[0], SOL_SOCKET, SO_PRIORITY, &seven, 4) != -EPERM)
				 return 1;
			 return sys_setsockopt(q.fd[0], SOL_SOCKET, SO_PRIORITY, &six, 4) ? 2 : 0;
		 }), 0);
}

// The owner set by FIOSETOWN is also the one that SIGIO goes to further down, so that call must
// stay ahead of the O_ASYNC part.
void
ioctl_and_notice_checks()
{
	socket_pair p(SOCK_STREAM);
	const int me = int(sys_getpid());
	check_eq("FIOSETOWN takes this process", sys_ioctl(p.fd[0], FIOSETOWN, &me), 0);
	int owner = 0;
	check_eq("FIOGETOWN", sys_ioctl(p.fd[0], FIOGETOWN, &owner), 0);
	check_eq("names it", owner, me);
	check_eq("SIOCGPGRP too", sys_ioctl(p.fd[0], SIOCGPGRP, &owner), 0);
	// The command reads its subcommand from the start of big, which batch_checks left as a cleared
	// header field. Other contents there would ask the bridge for something else.
	check_eq("a bridge command reaches the bridge: its legacy version",
		 sys_ioctl(p.fd[0], SIOCGIFBR, big), 1);
	check_eq("a command nobody knows", sys_ioctl(p.fd[0], 0x1234, big), -ENOTTY);
	// owner still holds the process id, so the 0 checked next must have been written by this call.
	check_eq("SIOCINQ counts nothing queued", sys_ioctl(p.fd[0], SIOCINQ, &owner), 0);
	check_eq("is 0", owner, 0);

	// Data arriving on an O_ASYNC socket signal its owner with SIGIO.
	const user_sigset io_only = {{1u << (SIGIO - 1), 0, 0, 0}};
	user_sigset saved = {}, pending = {};
	(void)sys_rt_sigprocmask(SIG_BLOCK, &io_only, &saved, SIGSET_BYTES);
	check_eq("O_ASYNC on a socket", sys_fcntl64(p.fd[0], F_SETFL, FASYNC), 0);
	(void)sys_rt_sigpending(&pending, SIGSET_BYTES);
	check("nothing signalled yet", !(pending.sig[0] & (1u << (SIGIO - 1))));
	(void)sys_write(p.fd[1], "x", 1);
	(void)sys_rt_sigpending(&pending, SIGSET_BYTES);
	check("data raise SIGIO for the owner", pending.sig[0] & (1u << (SIGIO - 1)));
	siginfo info = {};
	// The zero timeout takes the pending SIGIO without waiting. This must happen before the old
	// mask returns, or the signal would be delivered then.
	const timespec now = {0, 0};
	(void)sys_rt_sigtimedwait(&io_only, &info, &now, SIGSET_BYTES);
	(void)sys_rt_sigprocmask(SIG_SETMASK, &saved, 0, SIGSET_BYTES);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	big = scratch_pages(32);
	if (!big) {
		check("scratch memory", false, "mmap2 failed");
		return check_summary();
	}
	(void)sys_mkdir(proc_mount, 0755);
	// The mount comes before the checks because they read the descriptor link, somaxconn and the
	// buffer limits through it.
	check_eq("proc mounts", sys_mount("proc", proc_mount, "proc", 0, nullptr), 0);
	creation_checks();
	address_checks();
	vector_checks();
	batch_checks();
	option_checks();
	ioctl_and_notice_checks();
	// A mount still in use answers -EBUSY, so a file left open on it would show here. The
	// directory can be removed only after this.
	check_eq("proc unmounts", sys_umount2(proc_mount, 0), 0);
	(void)sys_rmdir(proc_mount);
	return check_summary();
}
