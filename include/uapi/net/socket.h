// Sockets as user space sees them on this processor: families, types and creation flags,
// message flags, the SOL_SOCKET option numbers, the records the socket calls exchange
// (message headers, control messages, credentials, linger) in the o32 layout, and the
// argument table of the multiplexing call. Pointers and size fields are 32 bits.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Families: the table of families has NPROTO entries.
constexpr int AF_UNSPEC = 0;
constexpr int AF_UNIX = 1;
constexpr int AF_BRIDGE = 7;
constexpr int AF_NETLINK = 16;
constexpr int AF_PACKET = 17;
constexpr int NPROTO = 41;

constexpr int SOCK_DGRAM = 1;
constexpr int SOCK_STREAM = 2;
constexpr int SOCK_RAW = 3;
constexpr int SOCK_RDM = 4;
constexpr int SOCK_SEQPACKET = 5;
constexpr int SOCK_PACKET = 10;
constexpr int SOCK_MAX = 11;
constexpr int SOCK_TYPE_MASK = 0xf;
constexpr int SOCK_NONBLOCK = 0x80;
constexpr int SOCK_CLOEXEC = 0x80000;

constexpr int SOL_SOCKET = 0xffff;
constexpr int SOL_RAW = 255;

// shutdown's how.
constexpr int SHUT_RD = 0;
constexpr int SHUT_WR = 1;
constexpr int SHUT_RDWR = 2;

// The listen backlog a namespace starts with ("somaxconn").
constexpr int SOMAXCONN = 128;

// Message flags of the send and receive calls.
constexpr unsigned MSG_OOB = 0x1;
constexpr unsigned MSG_PEEK = 0x2;
constexpr unsigned MSG_DONTROUTE = 0x4;
constexpr unsigned MSG_CTRUNC = 0x8;
constexpr unsigned MSG_PROBE = 0x10;
constexpr unsigned MSG_TRUNC = 0x20;
constexpr unsigned MSG_DONTWAIT = 0x40;
constexpr unsigned MSG_EOR = 0x80;
constexpr unsigned MSG_WAITALL = 0x100;
constexpr unsigned MSG_CONFIRM = 0x800;
constexpr unsigned MSG_ERRQUEUE = 0x2000;
constexpr unsigned MSG_NOSIGNAL = 0x4000;
constexpr unsigned MSG_MORE = 0x8000;
constexpr unsigned MSG_WAITFORONE = 0x10000;
constexpr unsigned MSG_SENDPAGE_NOTLAST = 0x20000;
constexpr unsigned MSG_FASTOPEN = 0x20000000;	// connect, with the data in the SYN
constexpr unsigned MSG_CMSG_CLOEXEC = 0x40000000;

// SOL_SOCKET options.
constexpr int SO_DEBUG = 0x1;
constexpr int SO_REUSEADDR = 0x4;
constexpr int SO_KEEPALIVE = 0x8;
constexpr int SO_DONTROUTE = 0x10;
constexpr int SO_BROADCAST = 0x20;
constexpr int SO_LINGER = 0x80;
constexpr int SO_OOBINLINE = 0x100;
constexpr int SO_REUSEPORT = 0x200;
constexpr int SO_TYPE = 0x1008;
constexpr int SO_STYLE = SO_TYPE;
constexpr int SO_ERROR = 0x1007;
constexpr int SO_SNDBUF = 0x1001;
constexpr int SO_RCVBUF = 0x1002;
constexpr int SO_SNDLOWAT = 0x1003;
constexpr int SO_RCVLOWAT = 0x1004;
constexpr int SO_SNDTIMEO = 0x1005;
constexpr int SO_RCVTIMEO = 0x1006;
constexpr int SO_ACCEPTCONN = 0x1009;
constexpr int SO_PROTOCOL = 0x1028;
constexpr int SO_DOMAIN = 0x1029;
constexpr int SO_NO_CHECK = 11;
constexpr int SO_PRIORITY = 12;
constexpr int SO_BSDCOMPAT = 14;
constexpr int SO_PASSCRED = 17;
constexpr int SO_PEERCRED = 18;
constexpr int SO_BINDTODEVICE = 25;
constexpr int SO_ATTACH_FILTER = 26;
constexpr int SO_GET_FILTER = SO_ATTACH_FILTER;
constexpr int SO_DETACH_FILTER = 27;
constexpr int SO_PEERNAME = 28;
constexpr int SO_TIMESTAMP = 29;
constexpr int SO_SNDBUFFORCE = 31;
constexpr int SO_RCVBUFFORCE = 33;
constexpr int SO_PASSSEC = 34;
constexpr int SO_TIMESTAMPNS = 35;
constexpr int SO_MARK = 36;
constexpr int SO_TIMESTAMPING = 37;
constexpr int SO_RXQ_OVFL = 40;
constexpr int SO_WIFI_STATUS = 41;
constexpr int SO_PEEK_OFF = 42;
constexpr int SO_NOFCS = 43;
constexpr int SO_LOCK_FILTER = 44;
constexpr int SO_SELECT_ERR_QUEUE = 45;
constexpr int SO_BUSY_POLL = 46;
constexpr int SO_MAX_PACING_RATE = 47;
constexpr int SO_BPF_EXTENSIONS = 48;

// Control-message types at SOL_SOCKET.
constexpr int SCM_RIGHTS = 1;
constexpr int SCM_CREDENTIALS = 2;
constexpr int SCM_TIMESTAMP = SO_TIMESTAMP;
constexpr int SCM_TIMESTAMPNS = SO_TIMESTAMPNS;
constexpr int SCM_TIMESTAMPING = SO_TIMESTAMPING;
constexpr int SCM_WIFI_STATUS = SO_WIFI_STATUS;

// SO_TIMESTAMPING flags; bits above SOF_TIMESTAMPING_MASK are refused.
constexpr unsigned SOF_TIMESTAMPING_TX_HARDWARE = 0x1;
constexpr unsigned SOF_TIMESTAMPING_TX_SOFTWARE = 0x2;
constexpr unsigned SOF_TIMESTAMPING_RX_HARDWARE = 0x4;
constexpr unsigned SOF_TIMESTAMPING_RX_SOFTWARE = 0x8;
constexpr unsigned SOF_TIMESTAMPING_SOFTWARE = 0x10;
constexpr unsigned SOF_TIMESTAMPING_SYS_HARDWARE = 0x20;
constexpr unsigned SOF_TIMESTAMPING_RAW_HARDWARE = 0x40;
constexpr unsigned SOF_TIMESTAMPING_OPT_ID = 0x80;
constexpr unsigned SOF_TIMESTAMPING_TX_SCHED = 0x100;
constexpr unsigned SOF_TIMESTAMPING_TX_ACK = 0x200;
constexpr unsigned SOF_TIMESTAMPING_MASK = 0x3ff;

// A socket address: the family first; no address is longer than the storage.
constexpr int SOCKADDR_STORAGE_SIZE = 128;

struct sockaddr {
	u16 sa_family;
	char sa_data[14];
};
static_assert(sizeof(sockaddr) == 16);

struct alignas(4) sockaddr_storage {
	u16 ss_family;
	char ss_data[SOCKADDR_STORAGE_SIZE - 2];
};
static_assert(sizeof(sockaddr_storage) == 128);

// One vector entry of a message: user address and length.
struct user_msg_iovec {
	u32 iov_base;
	u32 iov_len;
};
static_assert(sizeof(user_msg_iovec) == 8);

// The message header of sendmsg and recvmsg.
struct user_msghdr {
	u32 msg_name;
	s32 msg_namelen;
	u32 msg_iov;
	u32 msg_iovlen;
	u32 msg_control;
	u32 msg_controllen;
	s32 msg_flags;
};
static_assert(sizeof(user_msghdr) == 28);
static_assert(__builtin_offsetof(user_msghdr, msg_iov) == 8);
static_assert(__builtin_offsetof(user_msghdr, msg_control) == 16);
static_assert(__builtin_offsetof(user_msghdr, msg_flags) == 24);

// One entry of sendmmsg and recvmmsg: the header and the bytes moved.
struct user_mmsghdr {
	user_msghdr msg_hdr;
	u32 msg_len;
};
static_assert(sizeof(user_mmsghdr) == 32);
static_assert(__builtin_offsetof(user_mmsghdr, msg_len) == 28);

// A control message: this header, then the data, each message on a 4-byte boundary.
struct cmsghdr {
	u32 cmsg_len;		// header plus data
	s32 cmsg_level;
	s32 cmsg_type;
};
static_assert(sizeof(cmsghdr) == 12);

constexpr u32
cmsg_align(u32 length)
{
	return (length + 3) & ~u32(3);
}

// The length field of a message with n data bytes, and the room it takes.
constexpr u32
cmsg_len(u32 n)
{
	return u32(sizeof(cmsghdr)) + n;
}

constexpr u32
cmsg_space(u32 n)
{
	return u32(sizeof(cmsghdr)) + cmsg_align(n);
}

// SCM_CREDENTIALS and SO_PEERCRED.
struct ucred {
	s32 pid;
	u32 uid;
	u32 gid;
};
static_assert(sizeof(ucred) == 12);

// SO_LINGER.
struct linger {
	s32 l_onoff;
	s32 l_linger;	// seconds
};
static_assert(sizeof(linger) == 8);

// SO_ATTACH_FILTER's program: instruction count and where the instructions are.
struct sock_fprog_user {
	u16 len;
	u16 pad;
	u32 filter;
};
static_assert(sizeof(sock_fprog_user) == 8);

// The calls of socketcall, and the bytes of argument words each takes (index = call).
enum : int {
	SYS_SOCKET = 1,
	SYS_BIND = 2,
	SYS_CONNECT = 3,
	SYS_LISTEN = 4,
	SYS_ACCEPT = 5,
	SYS_GETSOCKNAME = 6,
	SYS_GETPEERNAME = 7,
	SYS_SOCKETPAIR = 8,
	SYS_SEND = 9,
	SYS_RECV = 10,
	SYS_SENDTO = 11,
	SYS_RECVFROM = 12,
	SYS_SHUTDOWN = 13,
	SYS_SETSOCKOPT = 14,
	SYS_GETSOCKOPT = 15,
	SYS_SENDMSG = 16,
	SYS_RECVMSG = 17,
	SYS_ACCEPT4 = 18,
	SYS_RECVMMSG = 19,
	SYS_SENDMMSG = 20,
};
constexpr unsigned char SOCKETCALL_ARG_BYTES[SYS_SENDMMSG + 1] = {
	0, 12, 12, 12, 8, 12, 12, 12, 16, 16, 16, 24, 24, 8, 20, 20, 12, 12, 16, 20, 16,
};

// The most vector entries one message takes.
constexpr unsigned MSG_MAXIOV = 1024;
// The most messages one sendmmsg call sends.
constexpr unsigned MMSG_SEND_MAX = 1024;

} // namespace kernel
