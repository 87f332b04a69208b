// The server's decision on a SYN: a listener with a Fast Open queue below its limit takes
// the data of a SYN whose cookie is valid (or any SYN data when the setting says no cookie
// is needed) and makes the child at once, which accept then returns before the final ACK.
// Every other SYN goes on as an ordinary request, with the valid cookie in its SYN-ACK.
//
// Softirq context with the listener not owned by its user.
#include <kernel/net/core/dst.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/tcp/tcp.h>
#include "tcp_fastopen.h"
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/string.h>

#include "../input/tcp_input.h"
#include "../output/tcp_output.h"
#include "../output/tcp_timer.h"
#include "../tcp_cong.h"
#include "../metrics/tcp_metrics.h"

namespace kernel {

namespace {

void
count(net_ext_stat stat)
{
	net_ext_stats_inc(&init_net, stat);
}

bool
syn_has_data(const sk_buff *skb)
{
	return TCP_SKB_CB(skb)->seq_end != TCP_SKB_CB(skb)->seq + 1;
}

bool
cookie_matches(const tcp_fastopen_cookie *sent, const tcp_fastopen_cookie *valid)
{
	return valid->len == TCP_FASTOPEN_COOKIE_SIZE && sent->len == valid->len &&
	       !memcmp(sent->val, valid->val, TCP_FASTOPEN_COOKIE_SIZE);
}

// The SYN's data becomes the child's first received bytes; false when it cannot be kept.
bool
queue_syn_data(sock *child, sk_buff *skb)
{
	sk_buff *data = skb_shared(skb) ? skb_clone(skb, GFP_ATOMIC) : skb_get(skb);
	if (!data)
		return false;
	skb_dst_drop(data);
	(void)skb_pull(data, tcp_hdr_len(tcp_hdr(data)));
	skb_queue_tail(&child->receive_queue, data);
	skb_set_owner_r(data, child);
	return true;
}

} // namespace

bool
tcp_fastopen_queue_check(sock *sk)
{
	fastopen_queue *fo = inet_csk(sk)->accept_fifo.fastopenq;
	if (!fo || fo->max_qlen <= 0)
		return false;
	if (fo->qlen < fo->max_qlen)
		return true;
	request_sock *expired = nullptr;
	{
		spin_bh_guard guard(&fo->lock);
		request_sock *head = fo->rskq_rst_head;
		if (head && time_after_eq(jiffies, head->expires)) {
			fo->rskq_rst_head = head->dl_next;
			if (!fo->rskq_rst_head)
				fo->rskq_rst_tail = nullptr;
			fo->qlen--;
			expired = head;
		}
	}
	if (!expired) {
		count(NET_EXT_TCP_FASTOPEN_LISTEN_OVERFLOW);
		return false;
	}
	reqsk_free(expired);
	return true;
}

namespace {

bool
tcp_fastopen_create_child(sock *sk, sk_buff *skb, request_sock *req) REQUIRES(sk->lock)
{
	fastopen_queue *fo = inet_csk(sk)->accept_fifo.fastopenq;
	req->num_retrans = 0;
	req->num_timeout = 0;
	req->sk = nullptr;
	sock *child = inet_csk(sk)->family_ops->syn_recv_sock(sk, skb, req, nullptr);
	if (!child)
		return false;
	// The new child is this softirq's until it returns, queued for accept or not.
	sock_assume_unshared(child);
	{
		spin_bh_guard guard(&fo->lock);
		fo->qlen++;
	}
	tcp_connection *tp = tcp_sk(child);
	tp->fo_request = req;
	sock_hold(sk);
	tcp_rsk(req)->fo_listener = sk;
	// Windows in SYN segments are never scaled.
	tp->snd_wnd = be16_to_cpu(tcp_hdr(skb)->window);
	// The SYN-ACK is resent from the child, not from the SYN table.
	inet_csk_reset_xmit_timer(child, ICSK_TIME_RETRANS, TCP_TIMEOUT_INIT, TCP_RTO_MAX);
	inet_csk_reqsk_queue_add(sk, req, child);

	(void)inet_csk(child)->family_ops->rebuild_header(child);
	tcp_cong_init_sock(child);
	tcp_mtup_init(child);
	tcp_metrics_apply(child);
	tcp_buffers_init(child);

	u32 end_seq = TCP_SKB_CB(skb)->seq + 1;
	if (syn_has_data(skb) && queue_syn_data(child, skb)) {
		end_seq = TCP_SKB_CB(skb)->seq_end;
		tp->syn_data_ok = 1;
	}
	tcp_rsk(req)->expect_seq = tp->rcv_nxt = end_seq;
	sk->data_ready(sk);
	// The child is "locked" by the bottom-half exclusion the caller runs in; the lookup's
	// reference of the new sock is all that is left to drop.
	sock_put(child);
	if (!req->sk)
		warn_slowpath_null("net/tcp/fastopen", __LINE__);
	return true;
}

} // namespace

bool
tcp_try_fastopen(sock *sk, sk_buff *skb, request_sock *req, tcp_fastopen_cookie *foc)
	REQUIRES(sk->lock)
{
	const int setting = init_net.ipv4.sysctl_tcp_fastopen;
	const bool data = syn_has_data(skb);
	if (!(setting & TFO_SERVER_ENABLE) || (!data && foc->len < 0) ||
	    !tcp_fastopen_queue_check(sk)) {
		foc->len = -1;
		return false;
	}
	tcp_fastopen_cookie valid = {};
	valid.len = -1;
	bool accepted = data && (setting & TFO_SERVER_COOKIE_NOT_REQD);
	if (!accepted) {
		const iphdr *iph = ip_hdr(skb);
		(void)tcp_fastopen_cookie_gen(iph->saddr, iph->daddr, &valid);
		accepted = data && cookie_matches(foc, &valid);
	}
	if (accepted && tcp_fastopen_create_child(sk, skb, req)) {
		foc->len = -1;
		count(NET_EXT_TCP_FASTOPEN_PASSIVE);
		return true;
	}
	count(foc->len ? NET_EXT_TCP_FASTOPEN_PASSIVE_FAIL : NET_EXT_TCP_FASTOPEN_COOKIE_REQD);
	*foc = valid;
	return false;
}

} // namespace kernel
