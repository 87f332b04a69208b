// Netlink sockets as a program sees them: automatic port ids, the address-length and group
// permission rules of bind and connect, options, user-to-user messages with truncation
// and size limits and one of 64 KiB, the kernel's input loop (one acknowledgement per
// asking request, no answer to broken headers, errors that echo the request), hostile
// generic messages, the overrun that reports ENOBUFS once, the controller's family dump,
// uevents on protocol 15 and /proc/net/netlink. One line per case and the closing count; the exit status is the
// number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/netlink/genetlink.h>
#include <uapi/netlink/netlink.h>
#include <uapi/net/socket.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/netlink.h>
#include <usr/print.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

const char sys_mount_dir[] = "/sys-netlink";
const char proc_mount_dir[] = "/proc-netlink";

long
nl_socket(int protocol, int type = SOCK_RAW)
{
	return sys_socket(AF_NETLINK, type, protocol);
}

sockaddr_nl
nl_address(u32 portid, u32 groups = 0)
{
	sockaddr_nl a = {};
	a.nl_family = AF_NETLINK;
	a.nl_pid = portid;
	a.nl_groups = groups;
	return a;
}

long
nl_bind(int fd, u32 portid, u32 groups = 0)
{
	sockaddr_nl a = nl_address(portid, groups);
	return sys_bind(fd, &a, sizeof a);
}

long
nl_portid(int fd)
{
	sockaddr_nl a = {};
	int len = sizeof a;
	if (sys_getsockname(fd, &a, &len) < 0)
		return -1;
	return static_cast<s32>(a.nl_pid);
}

long
nl_send_kernel(int fd, const void *buf, u32 len)
{
	sockaddr_nl to = nl_address(0);
	return sys_sendto(fd, buf, len, 0, &to, sizeof to);
}

long
nl_recv(int fd, void *buf, u32 len, int flags = MSG_DONTWAIT)
{
	return sys_recvfrom(fd, buf, len, flags, nullptr, nullptr);
}

bool
bytes_equal(const void *a, const void *b, u32 n)
{
	auto *x = static_cast<const u8 *>(a);
	auto *y = static_cast<const u8 *>(b);
	for (u32 i = 0; i < n; i++)
		if (x[i] != y[i])
			return false;
	return true;
}

bool
text_equal(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

// A generic request: header, generic header, then optional attribute bytes.
struct genl_request {
	nlmsghdr nlh;
	genlmsghdr genl;
	u8 attrs[32];
};

u32
genl_request_build(genl_request *r, u16 type, u8 cmd, u16 flags, u32 seq, const char *name)
{
	*r = {};
	u32 len = sizeof(nlmsghdr) + sizeof(genlmsghdr);
	if (name) {
		u16 n = 0;
		while (name[n])
			n++;
		u16 alen = static_cast<u16>(4 + n + 1);
		r->attrs[0] = static_cast<u8>(alen);
		r->attrs[2] = CTRL_ATTR_FAMILY_NAME;
		for (u16 i = 0; i <= n; i++)
			r->attrs[4 + i] = static_cast<u8>(name[i]);
		len += NLMSG_ALIGN(alen);
	}
	r->nlh = {len, type, flags, seq, 0};
	r->genl = {cmd, 1, 0};
	return len;
}

alignas(4) u8 rx[16384];

void
auto_port_ids()
{
	// A child of its own, so that its process id is fresh.
	long child = fork_child();
	if (child == 0) {
		int fd[3];
		for (int &f : fd)
			f = static_cast<int>(nl_socket(NETLINK_USERSOCK));
		int failed = 0;
		for (int f : fd)
			failed += nl_bind(f, 0) != 0;
		long pid = sys_getpid();
		long first = nl_portid(fd[0]), second = nl_portid(fd[1]), third = nl_portid(fd[2]);
		failed += first != pid;
		// The rover starts at -4097 and is shared: later ids count down from it.
		failed += second > -4097;
		failed += third != second - 1;
		if (failed)
			print("auto ids: %ld %ld %ld (pid %ld)\n", first, second, third, pid);
		return void(sys_exit(failed));
	}
	check_eq("automatic port ids: the pid, then -4097 and down", wait_status(child), 0);
}

void
address_lengths()
{
	struct {
		const char *name;
		bool connect;
		u16 family;
		int len;
		long want;
	} cases[] = {
		{"bind with 11 bytes", false, AF_NETLINK, 11, -EINVAL},
		{"bind with a UNIX family", false, AF_UNIX, 12, -EINVAL},
		{"bind with 12 bytes", false, AF_NETLINK, 12, 0},
		{"bind with 16 bytes", false, AF_NETLINK, 16, 0},
		{"connect with 1 byte", true, AF_NETLINK, 1, -EINVAL},
		{"connect to AF_UNSPEC with 2 bytes", true, AF_UNSPEC, 2, 0},
		{"connect with 2 bytes of AF_NETLINK", true, AF_NETLINK, 2, -EINVAL},
		{"connect with 11 bytes", true, AF_NETLINK, 11, -EINVAL},
		{"connect with a UNIX family", true, AF_UNIX, 12, -EINVAL},
		{"connect with 12 bytes", true, AF_NETLINK, 12, 0},
	};
	for (auto &c : cases) {
		int fd = static_cast<int>(nl_socket(NETLINK_USERSOCK));
		alignas(4) u8 addr[16] = {};
		auto *a = reinterpret_cast<sockaddr_nl *>(addr);
		a->nl_family = c.family;
		long got = c.connect ? sys_connect(fd, addr, c.len) : sys_bind(fd, addr, c.len);
		check_eq(c.name, got, c.want);
		sys_close(fd);
	}

	int a = static_cast<int>(nl_socket(NETLINK_USERSOCK));
	int b = static_cast<int>(nl_socket(NETLINK_USERSOCK));
	int c = static_cast<int>(nl_socket(NETLINK_KOBJECT_UEVENT));
	check_eq("bind to a free port id", nl_bind(a, 0x7a000001), 0);
	check_eq("bind to a taken port id", nl_bind(b, 0x7a000001), -EADDRINUSE);
	check_eq("the same port id in another protocol", nl_bind(c, 0x7a000001), 0);
	check_eq("rebind to another port id", nl_bind(a, 0x7a000002), -EINVAL);
	check_eq("rebind to the same port id", nl_bind(a, 0x7a000001), 0);
	sys_close(a);
	sys_close(b);
	sys_close(c);

	struct {
		const char *name;
		int type;
		int protocol;
		long want;
	} creates[] = {
		{"a stream socket", SOCK_STREAM, NETLINK_USERSOCK, -ESOCKTNOSUPPORT},
		{"protocol 31 with nothing registered", SOCK_RAW, 31, -EPROTONOSUPPORT},
		{"protocol 32", SOCK_RAW, 32, -EPROTONOSUPPORT},
		{"protocol -1", SOCK_DGRAM, -1, -EPROTONOSUPPORT},
	};
	for (auto &k : creates)
		check_eq(k.name, nl_socket(k.protocol, k.type), k.want);
}

int
ordinary_user_groups()
{
	int failed = 0;
	int u = static_cast<int>(nl_socket(NETLINK_KOBJECT_UEVENT));
	failed += nl_bind(u, 0, 1) != 0;
	int s = static_cast<int>(nl_socket(NETLINK_USERSOCK));
	failed += nl_bind(s, 0, 1) != -EPERM;
	int group = 1;
	failed += sys_setsockopt(s, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) !=
		  -EPERM;
	// Protocol 2 lets anybody send to other ports.
	sockaddr_nl to = nl_address(0x7a000003);
	failed += sys_connect(s, &to, sizeof to) != 0;
	sys_close(u);
	sys_close(s);
	return failed;
}

void
options_and_groups()
{
	int fd = static_cast<int>(nl_socket(NETLINK_KOBJECT_UEVENT));
	int one = 1, value = 7, len = 2;
	check_eq("getsockopt with a 2-byte buffer",
		 sys_getsockopt(fd, SOL_NETLINK, NETLINK_PKTINFO, &value, &len), -EINVAL);
	len = sizeof value;
	(void)sys_setsockopt(fd, SOL_NETLINK, NETLINK_PKTINFO, &one, sizeof one);
	check("packet information turns on",
	      sys_getsockopt(fd, SOL_NETLINK, NETLINK_PKTINFO, &value, &len) == 0 && value == 1 &&
		      len == 4);
	check_eq("an option of another level",
		 sys_setsockopt(fd, SOL_NETLINK + 1, NETLINK_PKTINFO, &one, sizeof one), -ENOPROTOOPT);
	check_eq("memory-mapped rings are refused",
		 sys_setsockopt(fd, SOL_NETLINK, NETLINK_RX_RING, &one, sizeof one), -ENOPROTOOPT);
	int group = 0;
	check_eq("join of group 0",
		 sys_setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group), -EINVAL);
	group = 33;
	check_eq("join of a group above the socket's",
		 sys_setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group), -EINVAL);
	group = 1;
	check_eq("join of group 1 without binding",
		 sys_setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group), 0);
	check_eq("joining leaves the socket unbound", nl_portid(fd), 0);
	sys_close(fd);
	check_eq("an ordinary user joins uevents but not protocol 2's groups",
		 as_ordinary_user(ordinary_user_groups), 0);
}

// 64 KiB, far above one page, arrive whole and unchanged.
alignas(4) u8 large_out[65536];
alignas(4) u8 large_in[65536 + 4];

void
large_message()
{
	int a = static_cast<int>(nl_socket(NETLINK_USERSOCK));
	int b = static_cast<int>(nl_socket(NETLINK_USERSOCK));
	(void)nl_bind(a, 0x7a000015);
	(void)nl_bind(b, 0x7a000016);
	for (u32 i = 0; i < sizeof large_out; i++)
		large_out[i] = static_cast<u8>(i * 7 + (i >> 9));
	sockaddr_nl to_b = nl_address(0x7a000016);
	check_eq("a 64 KiB message is sent whole",
		 sys_sendto(a, large_out, sizeof large_out, 0, &to_b, sizeof to_b),
		 sizeof large_out);
	long got = nl_recv(b, large_in, sizeof large_in);
	check("and arrives unchanged",
	      got == sizeof large_out && bytes_equal(large_in, large_out, sizeof large_out));
	sys_close(a);
	sys_close(b);
}

void
user_messages()
{
	int a = static_cast<int>(nl_socket(NETLINK_USERSOCK));
	int b = static_cast<int>(nl_socket(NETLINK_USERSOCK, SOCK_DGRAM));
	(void)nl_bind(a, 0x7a000010);
	(void)nl_bind(b, 0x7a000011);
	sockaddr_nl to_b = nl_address(0x7a000011);
	const char msg[40] = "a message between two user sockets";
	check_eq("a message to another port",
		 sys_sendto(a, msg, sizeof msg, 0, &to_b, sizeof to_b), sizeof msg);
	sockaddr_nl from = {};
	int fromlen = sizeof from;
	char small[10];
	long got = sys_recvfrom(b, small, sizeof small, MSG_DONTWAIT, &from, &fromlen);
	check("arrives from the sender's port id",
	      got == sizeof small && from.nl_pid == 0x7a000010 && fromlen == 12 &&
		      bytes_equal(small, msg, sizeof small));

	user_msghdr mh = {};
	user_msg_iovec iov = {reinterpret_cast<u32>(small), sizeof small};
	mh.msg_iov = reinterpret_cast<u32>(&iov);
	mh.msg_iovlen = 1;
	(void)sys_sendto(a, msg, sizeof msg, 0, &to_b, sizeof to_b);
	got = sys_recvmsg(b, &mh, MSG_DONTWAIT);
	check("a short receive is truncated",
	      got == sizeof small && (mh.msg_flags & MSG_TRUNC));
	(void)sys_sendto(a, msg, sizeof msg, 0, &to_b, sizeof to_b);
	check_eq("MSG_TRUNC returns the full length",
		 nl_recv(b, small, sizeof small, MSG_DONTWAIT | MSG_TRUNC), sizeof msg);
	check_eq("the rest of a truncated message is gone", nl_recv(b, small, sizeof small),
		 -EAGAIN);

	// A group message: the sender's own copy stays with it, the member gets one.
	int m = static_cast<int>(nl_socket(NETLINK_USERSOCK));
	(void)nl_bind(m, 0x7a000014, 1u << 4);
	sockaddr_nl to_group = nl_address(0, 1u << 4);
	(void)sys_sendto(a, msg, 8, 0, &to_group, sizeof to_group);
	fromlen = sizeof from;
	got = sys_recvfrom(m, small, sizeof small, MSG_DONTWAIT, &from, &fromlen);
	check("a group message reaches its member with the group in the address",
	      got == 8 && from.nl_pid == 0x7a000010 && from.nl_groups == 1u << 4 &&
		      nl_recv(m, small, sizeof small) == -EAGAIN);
	sys_close(m);

	sockaddr_nl nobody = nl_address(4711);
	check_eq("to a port nobody holds", sys_sendto(a, msg, 8, 0, &nobody, sizeof nobody),
		 -ECONNREFUSED);
	sockaddr_nl elsewhere = nl_address(0x7a000012);
	(void)sys_connect(b, &elsewhere, sizeof elsewhere);
	check_eq("to a socket connected to another port",
		 sys_sendto(a, msg, 8, 0, &to_b, sizeof to_b), -ECONNREFUSED);

	int sndbuf = 4096, len = sizeof sndbuf;
	(void)sys_setsockopt(a, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
	(void)sys_getsockopt(a, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len);
	int c = static_cast<int>(nl_socket(NETLINK_USERSOCK));
	(void)nl_bind(c, 0x7a000013);
	sockaddr_nl to_c = nl_address(0x7a000013);
	check_eq("a send of the send buffer less 32 bytes",
		 sys_sendto(a, rx, static_cast<u32>(sndbuf - 32), 0, &to_c, sizeof to_c), sndbuf - 32);
	check_eq("one byte more", sys_sendto(a, rx, static_cast<u32>(sndbuf - 31), 0, &to_c,
					     sizeof to_c), -EMSGSIZE);
	check_eq("out-of-band data", sys_sendto(a, msg, 8, MSG_OOB, &to_c, sizeof to_c),
		 -EOPNOTSUPP);
	sys_close(a);
	sys_close(b);
	sys_close(c);
	large_message();
}

// The generic protocol's kernel socket runs the standard input loop.
void
input_loop()
{
	int fd = static_cast<int>(nl_socket(NETLINK_GENERIC));
	(void)nl_bind(fd, 0);
	u32 me = static_cast<u32>(nl_portid(fd));

	// Two requests in one buffer; only the first asks for an acknowledgement.
	alignas(4) u8 pair[2 * sizeof(genl_request)];
	auto *r1 = reinterpret_cast<genl_request *>(pair);
	u32 len1 = genl_request_build(r1, GENL_ID_CTRL, CTRL_CMD_GETFAMILY,
				      NLM_F_REQUEST | NLM_F_ACK, 1, "nlctrl");
	auto *r2 = reinterpret_cast<genl_request *>(pair + len1);
	u32 len2 = genl_request_build(r2, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, NLM_F_REQUEST, 2,
				      "nlctrl");
	(void)nl_send_kernel(fd, pair, len1 + len2);
	int families = 0, acks = 0, others = 0;
	bool ack_ok = false;
	for (;;) {
		long got = nl_recv(fd, rx, sizeof rx);
		if (got <= 0)
			break;
		for_each_message(rx, got, [&](const nlmsghdr *h) {
			if (h->nlmsg_type == GENL_ID_CTRL) {
				families++;
			} else if (h->nlmsg_type == NLMSG_ERROR) {
				acks++;
				auto *e = static_cast<const nlmsgerr *>(
					static_cast<const void *>(h + 1));
				ack_ok = h->nlmsg_len == 36 && e->error == 0 && h->nlmsg_seq == 1 &&
					 h->nlmsg_pid == me && bytes_equal(&e->msg, r1, 16);
			} else {
				others++;
			}
		});
	}
	check("two requests, one asking: two answers and one acknowledgement",
	      families == 2 && acks == 1 && others == 0 && ack_ok);

	// Broken headers: nothing of them or after them is handled.
	struct {
		const char *name;
		u32 claimed;
		u32 sent;
	} broken[] = {
		{"a message of length 15 gets no answer", 15, 20},
		{"a message of length 0 gets no answer", 0, 20},
		{"a message longer than the buffer gets no answer", 200, 20},
	};
	for (auto &b : broken) {
		genl_request r;
		(void)genl_request_build(&r, GENL_ID_CTRL, CTRL_CMD_GETFAMILY,
					 NLM_F_REQUEST | NLM_F_ACK, 3, nullptr);
		r.nlh.nlmsg_len = b.claimed;
		(void)nl_send_kernel(fd, &r, b.sent);
		check_eq(b.name, nl_recv(fd, rx, sizeof rx), -EAGAIN);
	}

	// A reply type with the acknowledge flag is acknowledged, not handled.
	genl_request r;
	(void)genl_request_build(&r, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, NLM_F_ACK, 4, "nlctrl");
	(void)nl_send_kernel(fd, &r, r.nlh.nlmsg_len);
	long got = nl_recv(fd, rx, sizeof rx);
	auto *h = reinterpret_cast<nlmsghdr *>(rx);
	auto *e = reinterpret_cast<nlmsgerr *>(rx + 16);
	check("a message without the request flag: only an acknowledgement",
	      got == 36 && h->nlmsg_type == NLMSG_ERROR && e->error == 0 &&
		      nl_recv(fd, rx, sizeof rx) == -EAGAIN);

	// Errors echo the whole request, whatever it asked for.
	struct {
		const char *name;
		u16 type;
		u8 cmd;
		u32 trim;		// bytes of the request not sent
		const char *family;
		int want;
	} errors[] = {
		{"an unknown family", 999, CTRL_CMD_GETFAMILY, 0, "nlctrl", -ENOENT},
		{"an unknown command", GENL_ID_CTRL, 77, 0, "nlctrl", -EOPNOTSUPP},
		{"no generic header", GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 4, nullptr, -EINVAL},
		{"a get without family", GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0, nullptr, -EINVAL},
		{"a family nobody registered", GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0, "no-such",
		 -ENOENT},
		{"a dump of an unknown command", GENL_ID_CTRL, 77, 0, nullptr, -EOPNOTSUPP},
	};
	for (auto &c : errors) {
		u32 len = genl_request_build(&r, c.type, c.cmd, NLM_F_REQUEST, 5, c.family) - c.trim;
		r.nlh.nlmsg_len = len;
		if (c.cmd == 77 && !c.family)
			r.nlh.nlmsg_flags |= NLM_F_DUMP;
		(void)nl_send_kernel(fd, &r, len);
		got = nl_recv(fd, rx, sizeof rx);
		bool echoed = got == static_cast<long>(NLMSG_ALIGN(20 + 16 + len - 16)) &&
			      h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len == 20 + len &&
			      e->error == c.want && bytes_equal(&e->msg, &r, len);
		check(c.name, echoed && nl_recv(fd, rx, sizeof rx) == -EAGAIN);
	}

	// Attributes that lie about their length: the parse stops, the family is not found.
	struct {
		const char *name;
		u16 alen;
	} lies[] = {
		{"an attribute running past the message", 200},
		{"an attribute shorter than its header", 2},
	};
	for (auto &l : lies) {
		u32 len = genl_request_build(&r, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, NLM_F_REQUEST, 6,
					     "nlctrl");
		r.attrs[0] = static_cast<u8>(l.alen);
		(void)nl_send_kernel(fd, &r, len);
		got = nl_recv(fd, rx, sizeof rx);
		check(l.name, got > 0 && h->nlmsg_type == NLMSG_ERROR && e->error == -EINVAL);
	}
	sys_close(fd);
}

// The kernel marks a full receiver overrun: its next receive fails once with ENOBUFS, the
// queued answers follow, and further losses only count drops.
void
overrun()
{
	int fd = static_cast<int>(nl_socket(NETLINK_GENERIC));
	int rcvbuf = 1;
	(void)sys_setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
	genl_request r;
	u32 len = genl_request_build(&r, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, NLM_F_REQUEST, 7,
				     "nlctrl");
	int sent = 0;
	for (int i = 0; i < 50; i++)
		sent += nl_send_kernel(fd, &r, len) == static_cast<long>(len);
	long first = nl_recv(fd, rx, sizeof rx);
	int queued = 0;
	long last;
	while ((last = nl_recv(fd, rx, sizeof rx)) > 0)
		queued++;
	check("an overrun reports ENOBUFS once, then the queued answers",
	      sent == 50 && first == -ENOBUFS && queued > 0 && queued < 50 && last == -EAGAIN);
	check_eq("an emptied queue reports nothing more", nl_recv(fd, rx, sizeof rx), -EAGAIN);

	int one = 1;
	(void)sys_setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
	for (int i = 0; i < 50; i++)
		(void)nl_send_kernel(fd, &r, len);
	check("NETLINK_NO_ENOBUFS keeps the error away", nl_recv(fd, rx, sizeof rx) > 0);
	sys_close(fd);
}

// The controller's dump, read with a tiny buffer through MSG_PEEK | MSG_TRUNC: each family
// once, in parts no larger than a page's worth, closed by a done message.
void
family_dump()
{
	int fd = static_cast<int>(nl_socket(NETLINK_GENERIC));
	genl_request r;
	u32 len = genl_request_build(&r, GENL_ID_CTRL, CTRL_CMD_GETFAMILY,
				     NLM_F_REQUEST | NLM_F_DUMP, 8, nullptr);
	(void)nl_send_kernel(fd, &r, len);
	int nlctrl = 0, done = 0, parts = 0;
	bool sizes_ok = true, flags_ok = true;
	for (int i = 0; i < 64; i++) {
		long full = nl_recv(fd, rx, 16, MSG_DONTWAIT | MSG_PEEK | MSG_TRUNC);
		if (full <= 0)
			break;
		parts++;
		sizes_ok &= full <= 3904;
		long got = nl_recv(fd, rx, sizeof rx);
		for_each_message(rx, got, [&](const nlmsghdr *h) {
			if (h->nlmsg_type == NLMSG_DONE) {
				done++;
				return;
			}
			flags_ok &= (h->nlmsg_flags & NLM_F_MULTI) && h->nlmsg_seq == 8;
			// The family name is the first attribute after the generic header.
			auto *name = reinterpret_cast<const char *>(h) + 16 + 4 + 4;
			nlctrl += text_equal(name, "nlctrl");
		});
	}
	check("the family dump lists nlctrl once and ends with one done message",
	      nlctrl == 1 && done == 1 && parts >= 1 && sizes_ok && flags_ok);
	sys_close(fd);
}

long
write_text(const char *path, const char *text)
{
	long fd = sys_open(path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	u32 n = 0;
	while (text[n])
		n++;
	long got = sys_write(fd, text, n);
	sys_close(fd);
	return got;
}

// The value of key in a uevent datagram, or null.
const char *
uevent_key(const char *buf, long len, const char *key)
{
	for (long i = 0; i < len;) {
		const char *s = buf + i;
		const char *k = key;
		const char *p = s;
		while (*k && *p == *k)
			p++, k++;
		if (!*k && *p == '=')
			return p + 1;
		while (i < len && buf[i])
			i++;
		i++;
	}
	return nullptr;
}

long
decimal(const char *s)
{
	long v = 0;
	while (s && *s >= '0' && *s <= '9')
		v = v * 10 + (*s++ - '0');
	return v;
}

void
uevents()
{
	(void)sys_mkdir(sys_mount_dir, 0755);
	if (sys_mount("sysfs", sys_mount_dir, "sysfs", 0, nullptr) != 0) {
		check("sysfs mounts", false);
		return;
	}
	int fd = static_cast<int>(nl_socket(NETLINK_KOBJECT_UEVENT, SOCK_DGRAM));
	(void)nl_bind(fd, 0, 1);
	long seq[2] = {};
	bool ok = true;
	for (long &s : seq) {
		ok &= write_text("/sys-netlink/class/net/lo/uevent", "add") == 3;
		auto *text = reinterpret_cast<const char *>(rx);
		long got = nl_recv(fd, rx, sizeof rx);
		ok &= got > 0 && text_equal(text, "add@/devices/virtual/net/lo");
		const char *action = uevent_key(text, got, "ACTION");
		const char *subsystem = uevent_key(text, got, "SUBSYSTEM");
		ok &= action && text_equal(action, "add") && subsystem && text_equal(subsystem, "net");
		s = decimal(uevent_key(text, got, "SEQNUM"));
	}
	check("a written uevent reaches a group-1 listener with the next SEQNUM",
	      ok && seq[0] > 0 && seq[1] == seq[0] + 1);
	sys_close(fd);
	(void)sys_umount2(sys_mount_dir, 0);
	(void)sys_rmdir(sys_mount_dir);
}

// /proc/net/netlink lists bound sockets only.
void
proc_listing()
{
	int fd = static_cast<int>(nl_socket(NETLINK_USERSOCK));
	(void)nl_bind(fd, 0x7a0000aa, 0x5);
	(void)sys_mkdir(proc_mount_dir, 0755);
	if (sys_mount("proc", proc_mount_dir, "proc", 0, nullptr) != 0) {
		check("proc mounts", false);
		return;
	}
	static char text[8192];
	long pf = sys_open("/proc-netlink/net/netlink", O_RDONLY, 0);
	long n = 0, got;
	while (pf >= 0 && n < static_cast<long>(sizeof text) - 1 &&
	       (got = sys_read(pf, text + n, sizeof text - 1 - n)) > 0)
		n += got;
	text[n > 0 ? n : 0] = 0;
	if (pf >= 0)
		sys_close(pf);
	const char header[] = "sk       Eth Pid    Groups   Rmem     Wmem     Dump     Locks     "
			      "Drops     Inode\n";
	bool header_ok = bytes_equal(text, header, sizeof header - 1);
	// "2   2046820522 00000005 "
	bool line_ok = false;
	for (long i = 0; i + 24 < n; i++)
		if (bytes_equal(text + i, " 2   2046820522 00000005 0 ", 27))
			line_ok = true;
	check("/proc/net/netlink shows the header and the bound socket", header_ok && line_ok);
	sys_close(fd);
	(void)sys_umount2(proc_mount_dir, 0);
	(void)sys_rmdir(proc_mount_dir);
}

} // namespace

int
main()
{
	low_descriptors_fill();
	auto_port_ids();
	address_lengths();
	options_and_groups();
	user_messages();
	input_loop();
	overrun();
	family_dump();
	uevents();
	proc_listing();
	return check_summary();
}
