// /proc/net/tcp: listeners with their pending requests, then the established table (full
// socks and TIME-WAIT minisockets share its chains), one fixed-width line each. Also the
// per-namespace control sock that sends the resets and ACKs no sock owns, and the IPv4
// side of TCP's start-up.
//
// A read holds bottom halves off from start to stop, so the chains hold still while one
// page of lines is made.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/printk/panic.h>
#include <kernel/time/jiffies.h>
#include <kernel/container_of.h>
#include <uapi/net/in.h>
#include <uapi/net/socket.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

constexpr int TCP_LINE_WIDTH = 149;

enum class entry_kind { listener, request, connection, timewait };

struct tcp_entry {
	entry_kind kind;
	sock *sk;		// the sock, the minisocket, or a request's listener
	request_sock *req;
};

struct tcp_iter_state {
	const tcp_listing_family *fam;
	int line;	// of entry, from 0
	tcp_entry entry;
};

bool
family_matches(const sock_common *c, int family)
{
	return c->family == family;
}

// Calls visit for each listed entry in listing order until it returns true.
template <typename Visit>
bool
walk_entries(int family, Visit visit)
{
	for (hlist_head &chain : tcp_hashinfo.listen_chains)
		for (hlist_node *n = chain.first; !is_nulls_marker(n); n = n->next) {
			sock *sk = container_of(n, sock, common.node);
			if (!family_matches(&sk->common, family))
				continue;
			if (visit(tcp_entry{entry_kind::listener, sk, nullptr}))
				return true;
			const listen_sock *table = inet_csk(sk)->accept_fifo.listen_opt;
			for (u32 i = 0; table && i < table->nr_table_entries; i++)
				for (request_sock *req = table->syn_table[i]; req; req = req->dl_next)
					if (family_matches(&req->common, family) &&
					    visit(tcp_entry{entry_kind::request, sk, req}))
						return true;
		}
	for (unsigned b = 0; tcp_hashinfo.est_table && b <= tcp_hashinfo.est_mask; b++)
		for (hlist_node *n = tcp_hashinfo.est_table[b].first; !is_nulls_marker(n);
		     n = n->next) {
			sock *sk = container_of(n, sock, common.node);
			if (!family_matches(&sk->common, family))
				continue;
			const entry_kind kind = sk->common.state == TCP_TIME_WAIT
							? entry_kind::timewait
							: entry_kind::connection;
			if (visit(tcp_entry{kind, sk, nullptr}))
				return true;
		}
	return false;
}

// The entry at 1-based position pos, or false.
bool
entry_at(tcp_iter_state *state, s64 pos)
{
	s64 k = 0;
	return walk_entries(state->fam->family, [&](const tcp_entry &e) {
		if (++k < pos)
			return false;
		state->entry = e;
		state->line = int(pos - 1);
		return true;
	});
}

void *
tcp_seq_start(seq_file *m, s64 *pos) ACQUIRE(bh_off)
{
	auto *state = static_cast<tcp_iter_state *>(m->private_data);
	local_bh_disable();
	if (!*pos)
		return SEQ_START_TOKEN;
	return entry_at(state, *pos) ? &state->entry : nullptr;
}

void *
tcp_seq_next(seq_file *m, void *, s64 *pos)
{
	auto *state = static_cast<tcp_iter_state *>(m->private_data);
	++*pos;
	return entry_at(state, *pos) ? &state->entry : nullptr;
}

void
tcp_seq_stop(seq_file *, void *) RELEASE(bh_off)
{
	local_bh_enable();
}

long
ticks_until(unsigned long when)
{
	const long left = long(when - jiffies);
	return left > 0 ? left : 0;
}

void
owner_of(const sock *sk, u32 *uid, unsigned long *ino)
{
	*uid = 0;
	*ino = 0;
	if (!sk->sk_socket)
		return;
	const inode *node = socket_inode(sk->sk_socket);
	*uid = node->uid == u32(-1) ? OVERFLOW_UID : node->uid;
	*ino = node->ino;
}

void
show_connection(seq_file *m, const tcp_listing_family *fam, const sock *sk, int line)
{
	const tcp_connection *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = &tp->icsk;
	const u8 state = sk->common.state;
	int timer = 0;
	long expires = 0;
	if (icsk->timer_event == ICSK_TIME_RETRANS ||
	    icsk->timer_event == ICSK_TIME_EARLY_RETRANS ||
	    icsk->timer_event == ICSK_TIME_LOSS_PROBE) {
		timer = 1;
		expires = ticks_until(icsk->event_timeout);
	} else if (icsk->timer_event == ICSK_TIME_PROBE0) {
		timer = 4;
		expires = ticks_until(icsk->event_timeout);
	} else if (timer_pending(&sk->timer)) {
		timer = 2;
		expires = ticks_until(sk->timer.expires);
	}
	int rx_queue;
	if (state == TCP_LISTEN) {
		rx_queue = read_unlocked(&sk->ack_backlog);
	} else {
		const s32 unread = s32(tp->rcv_nxt - tp->read_seq);
		rx_queue = unread > 0 ? unread : 0;
	}
	int last;
	if (state == TCP_LISTEN) {
		const fastopen_queue *fo = icsk->accept_fifo.fastopenq;
		last = fo ? fo->max_qlen : 0;
	} else {
		last = tp->ssthresh >= TCP_INFINITE_SSTHRESH ? -1 : int(tp->ssthresh);
	}
	u32 uid;
	unsigned long ino;
	owner_of(sk, &uid, &ino);
	fam->show_addrs(m, line, &sk->common, inet_sk(sk)->source_port);
	seq_printf(m,
		   " %02X %08X:%08X %02X:%08lX %08X %5u %8d %lu %d %pK "
		   "%lu %lu %u %u %d",
		   unsigned(state),
		   tp->write_end_seq - tp->snd_una, unsigned(rx_queue), unsigned(timer),
		   (unsigned long)expires, unsigned(icsk->rexmit_count), uid,
		   int(icsk->unanswered_probes), ino, atomic_read(&sk->common.refcnt),
		   static_cast<const void *>(sk), (unsigned long)icsk->rto,
		   (unsigned long)icsk->ack_state.ack_timeout,
		   (unsigned(icsk->ack_state.quick_acks) << 1) | icsk->ack_state.interactive,
		   tp->cwnd, last);
}

void
show_timewait(seq_file *m, const tcp_listing_family *fam, const sock *sk, int line)
{
	const inet_timewait_sock *tw = inet_twsk(sk);
	fam->show_addrs(m, line, &tw->common, tw->tw_local_port_net);
	seq_printf(m, " %02X %08X:%08X %02X:%08lX %08X %5d %8d %d %d %pK",
		   unsigned(tw->tw_closing_state), 0u, 0u, 3u,
		   (unsigned long)ticks_until(tw->tw_death_time), 0u, 0, 0, 0,
		   atomic_read(&tw->common.refcnt), static_cast<const void *>(tw));
}

void
show_request(seq_file *m, const tcp_listing_family *fam, const sock *listener,
	     const request_sock *req, int line)
{
	u32 uid;
	unsigned long ino;
	owner_of(listener, &uid, &ino);
	fam->show_addrs(m, line, &req->common, inet_sk(listener)->source_port);
	seq_printf(m, " %02X %08X:%08X %02X:%08lX %08X %5u %8d %u %d %pK",
		   unsigned(TCP_SYN_RECV), 0u, 0u, 1u,
		   (unsigned long)ticks_until(req->expires), unsigned(req->num_timeout), uid, 0,
		   0u, atomic_read(&listener->common.refcnt), static_cast<const void *>(req));
}

// A line ends padded to the family's width, or just ends without one.
void
end_line(seq_file *m, const tcp_listing_family *fam)
{
	if (fam->line_width)
		seq_pad(m, '\n');
	else
		seq_putc(m, '\n');
}

int
tcp_proc_show(seq_file *m, void *v)
{
	const auto *state = static_cast<const tcp_iter_state *>(m->private_data);
	const tcp_listing_family *fam = state->fam;
	m->pad_until = m->count + size_t(fam->line_width);
	if (v == SEQ_START_TOKEN) {
		seq_puts(m, fam->header);
		end_line(m, fam);
		return 0;
	}
	const auto *e = static_cast<const tcp_entry *>(v);
	switch (e->kind) {
	case entry_kind::listener:
	case entry_kind::connection:
		show_connection(m, fam, e->sk, state->line);
		break;
	case entry_kind::request:
		show_request(m, fam, e->sk, e->req, state->line);
		break;
	case entry_kind::timewait:
		show_timewait(m, fam, e->sk, state->line);
		break;
	}
	end_line(m, fam);
	return 0;
}

constinit const seq_operations tcp4_seq_ops = {
	.start = tcp_seq_start,
	.stop = tcp_seq_stop,
	.next = tcp_seq_next,
	.show = tcp_proc_show,
};

int
tcp_seq_open(inode *node, file *f)
{
	auto *state = static_cast<tcp_iter_state *>(
		__seq_open_private(f, &tcp4_seq_ops, sizeof(tcp_iter_state)));
	if (!state)
		return -ENOMEM;
	state->fam = static_cast<const tcp_listing_family *>(PDE(node)->data);
	return 0;
}

constinit const file_operations tcp4_listing_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tcp_seq_open,
	.release = seq_release_private,
};

void
tcp4_show_addrs(seq_file *m, int line, const sock_common *c, u16 lport_net)
{
	seq_printf(m, "%4d: %08X:%04X %08X:%04X", line, c->rcv_saddr,
		   unsigned(be16_to_cpu(lport_net)), c->daddr, unsigned(be16_to_cpu(c->dport)));
}

constinit const tcp_listing_family tcp4_listing = {
	.name = "tcp",
	.family = AF_INET,
	.header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
		  "retrnsmt   uid  timeout inode",
	.line_width = TCP_LINE_WIDTH,
	.show_addrs = tcp4_show_addrs,
};

int
tcp_proc_net_init(net_namespace *net)
{
	return tcp_proc_register(net, &tcp4_listing);
}

void
tcp_proc_net_exit(net_namespace *net)
{
	tcp_proc_unregister(net, &tcp4_listing);
}

pernet_ops tcp4_listing_ops = {
	.list = {},
	.init = tcp_proc_net_init,
	.exit = tcp_proc_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

// ---- Control socks ----

unsigned tcp_ctl_net_id;

struct tcp_ctl_net {
	sock *control;
};

tcp_ctl_net *
tcp_ctl_net_of(const net_namespace *net)
{
	return static_cast<tcp_ctl_net *>(net_generic(net, tcp_ctl_net_id));
}

void
tcp_ctl_socks_net_exit(net_namespace *net)
{
	tcp_ctl_net *tn = tcp_ctl_net_of(net);
	if (tn->control)
		sock_release(tn->control->sk_socket);
	tn->control = nullptr;
}

int
tcp_ctl_socks_net_init(net_namespace *net)
{
	sock *sk = nullptr;
	if (const int err = inet_ctl_sock_create(&sk, AF_INET, SOCK_RAW, IPPROTO_TCP, net); err) {
		tcp_ctl_socks_net_exit(net);
		return err;
	}
	tcp_ctl_net_of(net)->control = sk;
	net->ipv4.sysctl_tcp_ecn = 2;
	return 0;
}

pernet_ops tcp_ctl_net_ops = {
	.list = {},
	.init = tcp_ctl_socks_net_init,
	.exit = tcp_ctl_socks_net_exit,
	.exit_batch = nullptr,
	.id = &tcp_ctl_net_id,
	.size = sizeof(tcp_ctl_net),
};

} // namespace

int
tcp_proc_register(net_namespace *, const tcp_listing_family *fam)
{
	return proc_create_data(fam->name, 0444, proc_net_initial.proc_net, &tcp4_listing_fops,
				const_cast<tcp_listing_family *>(fam))
		       ? 0
		       : -ENOMEM;
}

void
tcp_proc_unregister(net_namespace *, const tcp_listing_family *fam)
{
	remove_proc_entry(fam->name, proc_net_initial.proc_net);
}

sock *
tcp_v4_ctl_sock(net_namespace *net)
{
	return tcp_ctl_net_of(net)->control;
}

__init void
tcp_v4_boot_init()
{
	inet_hashinfo_init(&tcp_hashinfo);
	if (register_pernet_subsys(&tcp_ctl_net_ops))
		panic("Failed to create the TCP control socket.\n");
}

__init int
tcp_proc_init()
{
	return register_pernet_subsys(&tcp4_listing_ops);
}

void
tcp4_proc_pernet_unregister()
{
	unregister_pernet_subsys(&tcp4_listing_ops);
}

} // namespace kernel
