// The BSD socket layer: the socket record behind every socket file, the operation table a
// family gives each of its sockets, the family registry, creation and release, the files
// of sockfs, the send and receive entry points, the kernel's own socket calls, and the
// asynchronous notification of sockets.
//
// A family registers a proto_family; creating a socket calls its create, which sets the
// socket's ops (and normally its sock). Every later operation goes through ops. A socket
// lives in a socket_node of sockfs until the last reference to its inode goes: the file's
// dentry holds it while the socket has a file, sock_release drops it for a socket without.
#pragma once

#include <asm/bitops.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/iovec.h>
#include <uapi/net/socket.h>

namespace kernel {

struct file;
struct fasync_entry;
struct kiocb;
struct module;
struct net_namespace;
struct page;
struct pipe;
struct poll_registration;
struct scm_record;
struct sock;
struct vm_area_struct;

// socket flags bits
constexpr unsigned SOCKET_ASYNC_NOSPACE = 0;
constexpr unsigned SOCKET_ASYNC_WAITDATA = 1;
constexpr unsigned SOCKET_NOSPACE = 2;
constexpr unsigned SOCKET_PASSCRED = 3;
constexpr unsigned SOCKET_PASSSEC = 4;
constexpr unsigned SOCKET_EXTERNALLY_ALLOCATED = 5;

// socket::state
constexpr int SS_FREE = 0;
constexpr int SS_UNCONNECTED = 1;
constexpr int SS_CONNECTING = 2;
constexpr int SS_CONNECTED = 3;
constexpr int SS_DISCONNECTING = 4;

// sock_wake_async's how.
constexpr int SOCK_WAKE_IO = 0;
constexpr int SOCK_WAKE_WAITD = 1;
constexpr int SOCK_WAKE_SPACE = 2;
constexpr int SOCK_WAKE_URG = 3;

// Freed after a grace period with its socket node.
struct socket_waitq {
	wait_queue_head wait;
	fasync_entry *fasync_list;
	rcu_head rcu;
};

struct socket {
	int state;
	u16 type;
	unsigned long flags;		// SOCKET_* bits, single-bit atomic changes only
	socket_waitq *wq;
	file *sk_file;			// null for kernel sockets and before sock_alloc_file
	sock *sk;
	const struct socket_ops *ops;
};

// Atomic flag-bit helpers on socket::flags.
inline void socket_set_flag(socket *sock, unsigned bit) { __mips_set_bit(bit, &sock->flags); }
inline void socket_clear_flag(socket *sock, unsigned bit) { __mips_clear_bit(bit, &sock->flags); }
inline bool socket_test_flag(const socket *sock, unsigned bit) { return (sock->flags >> bit) & 1; }

// The kernel's copy of a message header. The name is a kernel buffer of at most
// SOCKADDR_STORAGE_SIZE bytes; the vector is a kernel array whose entries hold user
// addresses (kernel ones inside kernel_sendmsg/kernel_recvmsg). A send's control data are
// a kernel copy (msg_control); a receive writes control messages to msg_control_user and
// advances it, msg_controllen shrinking by what was written.
struct msghdr {
	void *msg_name;
	int msg_namelen;
	iovec *msg_iov;
	size_t msg_iovlen;
	void *msg_control;
	user_ptr<void> msg_control_user;
	size_t msg_controllen;
	unsigned msg_flags;
};

// A vector entry of kernel memory, for kernel_sendmsg and kernel_recvmsg.
struct kvec {
	void *iov_base;
	size_t iov_len;
};
static_assert(sizeof(kvec) == sizeof(iovec));

// The per-call record a send or receive carries in its request block (kiocb private
// data): what the call moves, and a control-message record a family may fill for the
// call (none at the start).
struct sock_iocb {
	socket *sock;
	msghdr *msg;
	size_t size;
	scm_record *scm;
};

[[nodiscard]] sock_iocb *kiocb_to_siocb(kiocb *iocb);

// A family's operations for one socket type. Every slot but family and owner may be
// empty only where said; results are 0 or a negative error unless said otherwise.
struct socket_ops {
	int family;
	module *owner;			// held while a socket uses the table
	int (*release)(socket *sock);	// once, from sock_release
	int (*bind)(socket *sock, sockaddr *addr, int addr_len);
	int (*connect)(socket *sock, sockaddr *addr, int addr_len, int flags);
	int (*socketpair)(socket *a, socket *b);
	int (*accept)(socket *sock, socket *newsock, int flags);
	// peer 0: local address; 1: peer; 2: peer of a just accepted socket or SO_PEERNAME.
	int (*getname)(socket *sock, sockaddr *addr, int *addr_len, int peer);
	unsigned (*poll)(file *f, socket *sock, poll_registration *reg);
	// -EIOCTL_UNKNOWN hands the command to the device layer.
	int (*ioctl)(socket *sock, unsigned cmd, unsigned long arg);
	int (*listen)(socket *sock, int backlog);
	int (*shutdown)(socket *sock, int how);
	// Levels other than SOL_SOCKET.
	int (*setsockopt)(socket *sock, int level, int optname, user_ptr<const void> optval,
			  unsigned optlen);
	int (*getsockopt)(socket *sock, int level, int optname, user_ptr<void> optval,
			  user_ptr<int> optlen);
	// Bytes sent or received, or an error.
	int (*sendmsg)(kiocb *iocb, socket *sock, msghdr *m, size_t total_len);
	int (*recvmsg)(kiocb *iocb, socket *sock, msghdr *m, size_t total_len, int flags);
	int (*mmap)(file *f, socket *sock, vm_area_struct *vma);
	// May be empty: sock_no_sendpage then.
	ssize_t (*sendpage)(socket *sock, page *pg, int offset, size_t size, int flags);
	// May be empty: splicing from the socket fails with -EINVAL.
	ssize_t (*splice_read)(socket *sock, s64 *ppos, pipe *p, size_t len, unsigned flags);
	// May be empty: SO_PEEK_OFF fails with -EOPNOTSUPP.
	int (*set_peek_off)(sock *sk, int val);
};

// A family's entry in the family table.
struct proto_family {
	int family;
	// Sets sock->ops (and normally sock->sk); kern: a kernel socket.
	int (*create)(net_namespace *net, socket *sock, int protocol, int kern);
	module *owner;
};

// ---- The family registry (socket.cpp) ----

// 0, -ENOBUFS for a family of NPROTO or more, -EEXIST when it is taken.
[[nodiscard]] int sock_register(const proto_family *ops);
// Empties the family's slot and waits until no creator can still use it. Sleeps.
void sock_unregister(int family);

// ---- Creating, finding and releasing (socket.cpp, socket_file.cpp) ----

// 0 with *res the new socket, or an error: -EAFNOSUPPORT (no such family), -EINVAL (type),
// -ENFILE (no socket node), or the family's error. Sleeps.
[[nodiscard]] int __sock_create(net_namespace *net, int family, int type, int protocol,
				socket **res, int kern);
[[nodiscard]] int sock_create(int family, int type, int protocol, socket **res);
[[nodiscard]] int sock_create_kern(int family, int type, int protocol, socket **res);
// A bare socket of the type with no ops and no sock: 0 or -ENOMEM.
[[nodiscard]] int sock_create_lite(int family, int type, int protocol, socket **res);
// A bare socket node, or null.
[[nodiscard]] socket *sock_alloc();
// Releases the protocol side; frees the node of a socket without a file.
void sock_release(socket *sock);
// The socket's file (flags: O_NONBLOCK taken), named dname or after its protocol; an
// error pointer leaves the socket to the caller.
[[nodiscard]] file *sock_alloc_file(socket *sock, int flags, const char *dname);
// The socket of a socket file, or null with *err = -ENOTSOCK.
[[nodiscard]] socket *sock_from_file(file *f, int *err);
// The socket behind a descriptor, its file referenced (fput when done); null with *err
// -EBADF or -ENOTSOCK.
[[nodiscard]] socket *sockfd_lookup(int fd, int *err);
// The same through the light lookup: *fput_needed says whether to drop the file
// (sockfd_put_light).
[[nodiscard]] socket *sockfd_lookup_cheap(int fd, int *err, int *fput_needed);
void sockfd_put_light(socket *sock, int fput_needed);

// The inode of a socket node, and the socket of a sockfs inode.
struct inode;
[[nodiscard]] inode *socket_inode(socket *sock);
[[nodiscard]] socket *inode_socket(inode *node);

// The operations of socket files, and of a socket inode reached through a path (which
// cannot be opened).
extern const struct file_operations socket_file_operations;
extern const struct file_operations bad_sock_fops;

// ---- Sending and receiving (socket.cpp) ----

// The slot's result: bytes moved or an error.
[[nodiscard]] int sock_sendmsg(socket *sock, msghdr *msg, size_t size);
[[nodiscard]] int sock_recvmsg(socket *sock, msghdr *msg, size_t size, int flags);
[[nodiscard]] int sock_recvmsg_core(kiocb *iocb, socket *sock, msghdr *msg, size_t size,
				    int flags);

// ---- Kernel users (socket_kernel.cpp): no descriptors, kernel buffers ----

[[nodiscard]] int kernel_sendmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t len);
[[nodiscard]] int kernel_recvmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t len,
				 int flags);
[[nodiscard]] int kernel_bind(socket *sock, sockaddr *addr, int addrlen);
[[nodiscard]] int kernel_listen(socket *sock, int backlog);
[[nodiscard]] int kernel_accept(socket *sock, socket **newsock, int flags);
[[nodiscard]] int kernel_connect(socket *sock, sockaddr *addr, int addrlen, int flags);
[[nodiscard]] int kernel_getsockname(socket *sock, sockaddr *addr, int *addrlen);
[[nodiscard]] int kernel_getpeername(socket *sock, sockaddr *addr, int *addrlen);
[[nodiscard]] int kernel_getsockopt(socket *sock, int level, int optname, void *optval,
				    int *optlen);
[[nodiscard]] int kernel_setsockopt(socket *sock, int level, int optname, const void *optval,
				    unsigned optlen);
[[nodiscard]] ssize_t kernel_sendpage(socket *sock, page *pg, int offset, size_t size,
				      int flags);
[[nodiscard]] int kernel_sock_ioctl(socket *sock, unsigned cmd, unsigned long arg);
[[nodiscard]] int kernel_sock_shutdown(socket *sock, int how);

// ---- The refusing defaults of socket_ops slots (socket_no_ops.cpp) ----

// -EOPNOTSUPP.
int sock_no_bind(socket *sock, sockaddr *addr, int addr_len);
int sock_no_connect(socket *sock, sockaddr *addr, int addr_len, int flags);
int sock_no_socketpair(socket *a, socket *b);
int sock_no_accept(socket *sock, socket *newsock, int flags);
int sock_no_getname(socket *sock, sockaddr *addr, int *addr_len, int peer);
int sock_no_ioctl(socket *sock, unsigned cmd, unsigned long arg);
int sock_no_listen(socket *sock, int backlog);
int sock_no_shutdown(socket *sock, int how);
int sock_no_setsockopt(socket *sock, int level, int optname, user_ptr<const void> optval,
		       unsigned optlen);
int sock_no_getsockopt(socket *sock, int level, int optname, user_ptr<void> optval,
		       user_ptr<int> optlen);
int sock_no_sendmsg(kiocb *iocb, socket *sock, msghdr *m, size_t len);
int sock_no_recvmsg(kiocb *iocb, socket *sock, msghdr *m, size_t len, int flags);
// No events.
unsigned sock_no_poll(file *f, socket *sock, poll_registration *reg);
// -ENODEV.
int sock_no_mmap(file *f, socket *sock, vm_area_struct *vma);
// The page's bytes [offset, offset + size) through kernel_sendmsg with the flags.
ssize_t sock_no_sendpage(socket *sock, page *pg, int offset, size_t size, int flags);

// ---- Ioctl hooks modules set (socket_ioctl.cpp) ----

void brioctl_set(int (*hook)(net_namespace *net, unsigned cmd, user_ptr<void> arg));
void vlan_ioctl_set(int (*hook)(net_namespace *net, user_ptr<void> arg));
void dlci_ioctl_set(int (*hook)(unsigned cmd, user_ptr<void> arg));

// ---- Notification (socket_async.cpp) ----

// SIGIO (SIGURG for SOCK_WAKE_URG) to the files registered for notification: -1 when the
// socket has no wait record or nobody registered, else 0.
int sock_wake_async(socket *sock, int how, int band);

// ---- Addresses and message headers between user and kernel (socket_address.cpp) ----

// 0 (length 0 copies nothing), -EINVAL for a length above SOCKADDR_STORAGE_SIZE (as
// unsigned), -EFAULT.
[[nodiscard]] int socket_copy_address_from_user(user_ptr<const void> uaddr, int ulen,
						sockaddr_storage *kaddr);
// Copies min(*ulen, klen) bytes and writes klen back to *ulen: 0, -EINVAL (negative *ulen),
// -EFAULT.
[[nodiscard]] int socket_copy_address_to_user(const void *kaddr, int klen, user_ptr<void> uaddr,
					      user_ptr<int> ulen);

// A user message header copied in (28 bytes, -EFAULT, and the copy zeroed on a fault):
// no name pointer gives name length 0, a negative name length -EINVAL, a longer one is
// cut to SOCKADDR_STORAGE_SIZE.
[[nodiscard]] int socket_copy_msghdr_from_user(user_msghdr *kmsg, user_ptr<const user_msghdr> umsg);

// Builds the kernel header m from the user header um: the vector (um->msg_iovlen entries)
// copied into iov, each entry cut so that the total stays at most 0x7fffffff; with a
// name, a send (MSGHDR_IMPORT_SEND) copies it into address, a receive only points
// msg_name at address. The total, or -EFAULT or the address copy's error.
constexpr int MSGHDR_IMPORT_SEND = 0;
constexpr int MSGHDR_IMPORT_RECV = 1;
[[nodiscard]] long msghdr_iovec_import(const user_msghdr *um, msghdr *m, iovec *iov,
				       sockaddr_storage *address, int mode);

} // namespace kernel
