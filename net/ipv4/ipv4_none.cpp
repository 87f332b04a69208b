// What IPv4 has not built yet: raw sockets. A
// subsystem not built yet has one strong stub file that says what absent means; the real
// one replaces it in the build when it lands.
//
// Absent means: a raw socket can be made (the kernel's control sockets are raw sockets
// that only send through the output path), but it is in no table, so it takes no copy of
// a received packet, and every call that would move data through it is refused with
// -EOPNOTSUPP.
#include <kernel/err.h>
#include <kernel/errno.h>
#include <kernel/net/inet_sock.h>
#include <kernel/net/ip.h>
#include <kernel/net/ipv4_mib.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/raw.h>

namespace kernel {

namespace {

int
raw_refuse_connect(sock *, void *, int)
{
	return -EOPNOTSUPP;
}

int
raw_refuse_disconnect(sock *, int)
{
	return -EOPNOTSUPP;
}

int
raw_refuse_sendmsg(kiocb *, sock *, msghdr *, size_t)
{
	return -EOPNOTSUPP;
}

int
raw_refuse_recvmsg(kiocb *, sock *, msghdr *, size_t, int, int, int *)
{
	return -EOPNOTSUPP;
}

int
raw_refuse_bind(sock *, void *, int)
{
	return -EOPNOTSUPP;
}

void
raw_no_table(sock *)
{
}

void
raw_close(sock *sk, long)
{
	sk_common_release(sk);
}

} // namespace

constinit proto raw_socket_proto = [] {
	proto p = {};
	p.close = raw_close;
	p.connect = raw_refuse_connect;
	p.disconnect = raw_refuse_disconnect;
	p.sendmsg = raw_refuse_sendmsg;
	p.recvmsg = raw_refuse_recvmsg;
	p.bind = raw_refuse_bind;
	p.hash = raw_no_table;
	p.unhash = raw_no_table;
	p.obj_size = sizeof(inet_sock);
	__builtin_memcpy(p.name, "RAW", 4);
	return p;
}();

bool
raw4_local_deliver(sk_buff *, int)
{
	return false;
}

// No raw socket takes packets: one handed to it (from the router-alert chain) is dropped.
int
raw4_receive_one(sock *, sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

} // namespace kernel
