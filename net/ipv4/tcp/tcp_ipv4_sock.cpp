// What makes a TCP sock an IPv4 one: tcp_prot (the TCP proto the INET family registers),
// ipv4_specific (the address-family operations every IPv4 TCP sock carries), the protocol
// record IPv4 delivers segments and errors through, and sock init and destruction.
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_calls.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/printk/panic.h>
#include <uapi/net/in.h>

#include "../../tcp/output/tcp_output.h"
#include "../../tcp/output/tcp_timer.h"
#include "../../tcp/tcp_cong.h"

namespace kernel {

namespace {

// Ties the generic sock and connection code to TCP over IPv4 through constant-initialised tables.
// A sock made from tcp_prot passes through its init entry, which installs ipv4_specific; from then
// on transmit, checksum, SYN and child creation go through that table. The destroy entry takes the
// sock apart under its lock, while tcp_protocol is the way in for segments and ICMP errors.
int
tcp_v4_sock_init(sock *sk)
{
	sock_assume_unshared(sk);
	tcp_init_sock(sk);
	inet_csk(sk)->family_ops = &ipv4_specific;
	return 0;
}

// Gives back the memory of queued buffers and forgets the hints that point at them.
void
purge_write_queue(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	while (sk_buff *skb = skb_dequeue(&sk->write_queue)) {
		// mem_size is read while the buffer is still alive, and the same amount leaves the queue's
		// count and the sock's memory charge.
		sk->wmem_queued -= int(skb->mem_size);
		sk_mem_uncharge(sk, int(skb->mem_size));
		kfree_skb(skb);
	}
	sk->send_head = nullptr;
	tp->lost_hint = nullptr;
	tp->rexmit_hint = nullptr;
	tp->highest_sacked = nullptr;
	// Comes last, when the whole queue has been uncharged and the freed quota can go back.
	sk_mem_reclaim(sk);
}

void
tcp_v4_destroy_sock(sock *sk) REQUIRES(sk->lock)
{
	tcp_connection *tp = tcp_sk(sk);
	// Timers stop first, so that none is left armed for a write queue that is about to be emptied.
	inet_csk_clear_xmit_timers(sk);
	tcp_cong_release_sock(sk);
	purge_write_queue(sk);
	skb_queue_purge(&tp->ooo_queue);
	skb_queue_purge(&tp->reader_queue);
	tp->prequeue_mem = 0;
	// A sock that was never bound holds no port bucket and has nothing to put back.
	if (inet_csk(sk)->port_bucket)
		inet_put_port(sk);
	// The request must be gone before its sock is. Finding one here means the connection's state
	// is broken, and the kernel stops.
	if (tp->fo_request)
		panic("TCP: a sock destroyed with its Fast Open request pending");
	tcp_fo_send_free(tp);
	// The same counter that tcp_prot publishes as sockets_allocated.
	--tcp_sockets_allocated;
}

constinit timewait_sock_ops tcp_timewait_sock_ops = {
	.twsk_slab = nullptr,
	.twsk_slab_name = nullptr,
	.twsk_obj_size = sizeof(inet_timewait_sock),
	.twsk_unique = tcp_twsk_unique,
	.twsk_destructor = tcp_twsk_destructor,
};

} // namespace

constinit const inet_csk_family_ops ipv4_specific = {
	.queue_xmit = ip_queue_xmit,
	.send_check = tcp_v4_send_check,
	.rebuild_header = inet_sk_rebuild_header,
	.sk_rx_dst_set = inet_sk_rx_dst_set,
	.conn_request = tcp_v4_conn_request,
	.syn_recv_sock = tcp_v4_syn_recv_sock,
	.net_header_len = sizeof(iphdr),
	.addr2sockaddr = inet_csk_addr2sockaddr,
	.bind_conflict = inet_csk_bind_conflict,
	.mtu_reduced = tcp_v4_mtu_reduced,
	.setsockopt = ip_setsockopt,
	.getsockopt = ip_getsockopt,
};

const inet_protocol tcp_protocol = {
	.early_demux = tcp_v4_early_lookup,
	.handler = tcp_v4_receive,
	.err_handler = tcp_v4_icmp_error,
	.flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK,
};

// The lambda runs at compile time, as constinit demands, so each value must be a constant
// expression. Fields not named here stay zero or null.
constinit proto tcp_prot = [] {
	proto p = {};
	p.close = tcp_close;
	p.connect = tcp_v4_connect;
	p.disconnect = tcp_disconnect;
	p.accept = inet_csk_accept;
	p.ioctl = tcp_ioctl;
	p.init = tcp_v4_sock_init;
	p.destroy = tcp_v4_destroy_sock;
	p.shutdown = tcp_shutdown;
	p.setsockopt = tcp_setsockopt;
	p.getsockopt = tcp_getsockopt;
	p.sendmsg = tcp_sendmsg;
	p.recvmsg = tcp_recvmsg;
	p.sendpage = tcp_sendpage;
	p.backlog_rcv = tcp_v4_do_rcv;
	p.release_cb = tcp_release_cb;
	p.hash = inet_hash;
	p.unhash = inet_unhash;
	p.get_port = inet_csk_get_port;
	p.stream_memory_free = tcp_unsent_below_lowat;
	p.enter_memory_pressure = tcp_enter_memory_pressure;
	p.keepalive = tcp_sock_set_keepalive;
	p.memory_allocated = &tcp_memory_allocated;
	p.sockets_allocated = &tcp_sockets_allocated;
	p.memory_pressure = &tcp_memory_pressure;
	// These point at the namespace's own arrays, so a changed sysctl is seen without touching this
	// table.
	p.sysctl_mem = init_net.ipv4.sysctl_tcp_mem;
	p.sysctl_wmem = init_net.ipv4.sysctl_tcp_wmem;
	p.sysctl_rmem = init_net.ipv4.sysctl_tcp_rmem;
	p.max_header = int(MAX_TCP_HEADER);
	p.no_autobind = true;
	p.obj_size = sizeof(tcp_connection);
	p.slab_flags = int(CACHE_FLAG_RCU_PAGES);
	p.orphan_count = &tcp_orphan_count;
	// Requests and TIME-WAIT minisockets are smaller records with operations and object sizes of
	// their own, reached from here.
	p.rsk_prot = &tcp_request_sock_ops;
	p.twsk_prot = &tcp_timewait_sock_ops;
	p.h = &tcp_hashinfo;
	// Set letter by letter because an array cannot be assigned a string; the zeroed rest ends the
	// name.
	p.name[0] = 'T';
	p.name[1] = 'C';
	p.name[2] = 'P';
	return p;
}();

} // namespace kernel
