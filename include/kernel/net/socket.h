// Sockets as the file layer and the socks see them: the socket record behind a socket
// file and its wait record. The socket layer fills in the rest (files, operation tables).
#pragma once

#include <asm/bitops.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>

namespace kernel {

struct file;
struct file_operations;
struct fasync_entry;
struct sock;
struct socket_ops;

// The operations of a socket node opened through the file system (not a socket itself).
extern const file_operations bad_sock_fops;

// socket flags bits
constexpr unsigned SOCKET_ASYNC_NOSPACE = 0;
constexpr unsigned SOCKET_ASYNC_WAITDATA = 1;
constexpr unsigned SOCKET_NOSPACE = 2;
constexpr unsigned SOCKET_PASSCRED = 3;
constexpr unsigned SOCKET_PASSSEC = 4;
constexpr unsigned SOCKET_EXTERNALLY_ALLOCATED = 5;

struct socket_waitq {
	wait_queue_head wait;
	fasync_entry *fasync_list;
	rcu_head rcu;
};

struct socket {
	int state;
	u16 type;
	unsigned long flags;
	socket_waitq *wq;
	file *sk_file;
	sock *sk;
	const socket_ops *ops;
};

// Atomic flag-bit helpers on socket::flags.
inline void socket_set_flag(socket *sock, unsigned bit) { __mips_set_bit(bit, &sock->flags); }
inline void socket_clear_flag(socket *sock, unsigned bit) { __mips_clear_bit(bit, &sock->flags); }
inline bool socket_test_flag(const socket *sock, unsigned bit) { return (sock->flags >> bit) & 1; }

// SIGIO and SIGURG to the files registered for notification (how: 0 I/O, 1 data, 2 space,
// 3 urgent): -1 when nobody registered, else 0.
int sock_wake_async(socket *sock, int how, int band);

} // namespace kernel
