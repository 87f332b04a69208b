// Asynchronous notification of sockets: SIGIO (and SIGURG for urgent data) to the files
// that asked for it with O_ASYNC. A receiver asleep for data needs no signal; a sender
// that found no space asked for exactly one when space returns.
#include <asm/bitops.h>
#include <kernel/file/fcntl.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/socket.h>
#include <uapi/signal.h>

namespace kernel {

int
sock_wake_async(socket *sock, int how, int band)
{
	if (!sock)
		return -1;
	rcu_read_lock();
	socket_waitq *wq = rcu_dereference(sock->wq);
	if (!wq || !wq->fasync_list) {
		rcu_read_unlock();
		return -1;
	}
	switch (how) {
	case SOCK_WAKE_WAITD:
		if (!socket_test_flag(sock, SOCKET_ASYNC_WAITDATA))
			kill_fasync(&wq->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_SPACE:
		if (__mips_test_and_clear_bit(SOCKET_ASYNC_NOSPACE, &sock->flags))
			kill_fasync(&wq->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_IO:
		kill_fasync(&wq->fasync_list, SIGIO, band);
		break;
	case SOCK_WAKE_URG:
		kill_fasync(&wq->fasync_list, SIGURG, band);
		break;
	default:
		break;
	}
	rcu_read_unlock();
	return 0;
}

} // namespace kernel
