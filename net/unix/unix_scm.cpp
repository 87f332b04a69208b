// What travels with a UNIX message besides its bytes: the sender's pid and ids, the passed
// files, and the sender's name. A buffer's destructor gives all of it back (taking its
// files out of flight and closing them) before it returns the send memory.
#include <kernel/cred/cred.h>
#include <kernel/net/core/scm.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <lib/string.h>

#include "af_unix.h"
#include "unix_internal.h"

namespace kernel {

int
unix_scm_to_buffer(scm_record *scm, sk_buff *skb, bool send_fds)
{
	unix_buffer_cb *cb = unix_cb(skb);
	cb->sender_pid = get_pid(scm->pid_ref);
	cb->uid = scm->creds.uid;
	cb->gid = scm->creds.gid;
	cb->fp = nullptr;
	cb->consumed = 0;
	int depth = 0;
	if (scm->fp && send_fds)
		depth = unix_rights_attach(scm, skb);
	skb->owner_release = unix_buffer_destructor;
	return depth;
}

void
unix_buffer_destructor(sk_buff *skb)
{
	unix_buffer_cb *cb = unix_cb(skb);
	scm_record scm = {};
	scm.pid_ref = cb->sender_pid;
	cb->sender_pid = nullptr;
	if (cb->fp)
		unix_rights_detach(&scm, skb);
	scm_destroy(&scm);
	sock_wfree(skb);
}

void
unix_add_sender_creds(sk_buff *skb, const socket *sock, const struct sock *other)
{
	unix_buffer_cb *cb = unix_cb(skb);
	if (cb->sender_pid)
		return;
	if (socket_test_flag(sock, SOCKET_PASSCRED) || !other->sk_socket ||
	    socket_test_flag(other->sk_socket, SOCKET_PASSCRED)) {
		cb->sender_pid = get_task_pid(get_current()->leader, PIDTYPE_PID);
		const cred *c = current_cred();
		cb->uid = c->uid;
		cb->gid = c->gid;
	}
}

void
unix_copy_sender_name(msghdr *msg, struct sock *sk)
{
	if (unix_bound_address *addr = unix_sk(sk)->addr) {
		msg->msg_namelen = addr->len;
		memcpy(msg->msg_name, addr->name, size_t(addr->len));
	}
}

// The record a receive fills from a buffer: a new reference on the sender's pid and the
// ids as the receiver's namespace shows them.
void
unix_scm_from_buffer(scm_record *scm, const sk_buff *skb)
{
	const unix_buffer_cb *cb = unix_cb(skb);
	put_pid(scm->pid_ref);
	scm->pid_ref = get_pid(cb->sender_pid);
	scm->creds.pid = cb->sender_pid ? pid_vnr(cb->sender_pid) : 0;
	scm->creds.uid = cb->uid;
	scm->creds.gid = cb->gid;
}

} // namespace kernel
