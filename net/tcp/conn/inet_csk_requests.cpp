// The listener's table of pending requests: adding, finding and removing them, the accept
// queue they move to, and the pruning pass of the listener's timer, which resends SYN-ACKs
// with a doubling interval and drops requests sooner while the table fills with requests
// that never answered.
#include <kernel/irq/bottom_half.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <lib/hash.h>
#include <uapi/net/sockaddr.h>

#include "conn_internal.h"

namespace kernel {

namespace {

// Holds half-open connections in a hashed table until they are accepted, dropped or out of
// retries. A request enters at the head of its chain, and the first one in an empty table starts
// the sock's own timer. The search also hands back the link that leads to the request, which
// unlinking needs. Each pruning pass walks a part of the table, remembers where it stopped and
// re-arms the timer while requests remain. Two counters must stay in step with the chains: qlen
// for all requests, qlen_young for those whose num_timeout is still zero.
unsigned
request_chain(const listen_sock *table, u32 raddr, u16 rport)
{
	const u32 words[2] = {raddr, rport};
	// The mask replaces a modulo, so nr_table_entries has to be a power of two.
	return hash_lookup3_words(words, 2, table->hash_rnd) & (table->nr_table_entries - 1);
}

void
arm_request_timer(sock *sk, unsigned long timeout)
{
	sk_reset_timer(sk, &sk->timer, jiffies + timeout);
}

} // namespace

void
inet_csk_reqsk_queue_hash_add(sock *sk, request_sock *req, unsigned long timeout)
{
	listen_sock *table = inet_csk(sk)->accept_fifo.listen_opt;
	const unsigned chain =
		request_chain(table, req->common.daddr, req->common.dport);
	req->expires = jiffies + timeout;
	req->num_retrans = 0;
	req->num_timeout = 0;
	req->sk = nullptr;
	req->dl_next = table->syn_table[chain];
	table->syn_table[chain] = req;
	table->qlen_young++;
	// Later requests need no arming of their own, as the timer already runs for the first.
	if (table->qlen++ == 0)
		arm_request_timer(sk, timeout);
}

// On a hit *prevp is the link pointing at the request, usable only while the chain stays
// unchanged. On a miss it is not written.
request_sock *
inet_csk_search_req(sock *sk, request_sock ***prevp, u16 rport, u32 raddr, u32 laddr)
{
	listen_sock *table = inet_csk(sk)->accept_fifo.listen_opt;
	request_sock **prev = &table->syn_table[request_chain(table, raddr, rport)];
	for (request_sock *req; (req = *prev); prev = &req->dl_next) {
		const sock_common &c = req->common;
		if (c.dport == rport && c.daddr == raddr && c.rcv_saddr == laddr &&
		    req->rsk_ops->family == AF_INET) {
			CONN_WARN_ON(req->sk);
			*prevp = prev;
			return req;
		}
	}
	return nullptr;
}

void
inet_csk_reqsk_queue_unlink(sock *, request_sock *req, request_sock **prev)
{
	local_bh_disable();
	*prev = req->dl_next;
	local_bh_enable();
}

// Does the accounting only. The request must be off its chain but not yet freed, because
// num_timeout tells whether it counted as young.
void
inet_csk_reqsk_queue_removed(sock *sk, request_sock *req)
{
	listen_sock *table = inet_csk(sk)->accept_fifo.listen_opt;
	if (req->num_timeout == 0)
		table->qlen_young--;
	if (--table->qlen == 0)
		inet_csk_delete_keepalive_timer(sk);
}

void
inet_csk_reqsk_queue_drop(sock *sk, request_sock *req, request_sock **prev)
{
	inet_csk_reqsk_queue_unlink(sk, req, prev);
	inet_csk_reqsk_queue_removed(sk, req);
	reqsk_free(req);
}

void
inet_csk_reqsk_queue_add(sock *sk, request_sock *req, sock *child) REQUIRES(sk->lock)
{
	request_sock_queue *queue = &inet_csk(sk)->accept_fifo;
	req->sk = child;
	// The same field linked the request into its table chain, so it has to be unlinked there
	// before it joins the accept queue.
	req->dl_next = nullptr;
	// The tail is read only while the head is set, so its value does not matter when the queue is
	// empty.
	if (queue->rskq_accept_head)
		queue->rskq_accept_tail->dl_next = req;
	else
		queue->rskq_accept_head = req;
	queue->rskq_accept_tail = req;
	sk->ack_backlog++;
}

int
inet_rtx_syn_ack(sock *sk, request_sock *req)
{
	const int error = req->rsk_ops->rtx_syn_ack(sk, req);
	if (!error)
		req->num_retrans++;
	return error;
}

namespace {

// How many timeouts a request may see: fewer while young requests crowd a half-full table.
int
prune_threshold(const listen_sock *table, int max_retries)
{
	int thresh = max_retries;
	// The shift is nonzero from half of the logged size on: with max_qlen_log 8, from 128
	// requests.
	if (table->qlen >> (table->max_qlen_log - 1)) {
		int young = table->qlen_young << 1;
		// The fewer young requests there are, the lower the limit. With 128 requests, 20 of them
		// young, and 5 retries, 128 is compared with 40, 80 and 160, which leaves 3. If all 128
		// are young, the first comparison is with 256 and the limit stays 5.
		while (thresh > 2 && table->qlen >= young) {
			thresh--;
			young <<= 1;
		}
	}
	return thresh;
}

struct prune_limits {
	int thresh;
	int max_retries;
	u8 defer;
	unsigned long timeout;
	unsigned long max_rto;
};

// Whether a due request stays (its timeout counted and its next expiry set).
bool
request_survives(sock *sk, request_sock *req, const prune_limits &lim, listen_sock *table)
{
	const bool acked = inet_rsk(req)->opt_bits & IREQ_ACKED;
	bool expire, resend;
	if (!lim.defer) {
		expire = req->num_timeout >= lim.thresh;
		resend = true;
	} else {
		// Under deferral an acknowledged request outlives thresh and goes only at max_retries,
		// which the pruning pass has set to defer.
		expire = req->num_timeout >= lim.thresh &&
			 (!acked || req->num_timeout >= lim.max_retries);
		// An acknowledged request stays quiet until its deferral is nearly over: with defer 4,
		// resending starts at num_timeout 3.
		resend = !acked || req->num_timeout >= lim.defer - 1;
	}
	req->rsk_ops->syn_ack_timeout(sk, req);
	if (expire)
		return false;
	// A failed resend costs an unacknowledged request its place, while an acknowledged one stays.
	if (resend && inet_rtx_syn_ack(sk, req) && !acked)
		return false;
	if (req->num_timeout++ == 0)
		table->qlen_young--;
	// The count has already been raised, so a timeout of 1000 gives waits of 2000, 4000, 8000 and
	// so on up to max_rto.
	unsigned long wait = lim.timeout << req->num_timeout;
	req->expires = jiffies + (wait < lim.max_rto ? wait : lim.max_rto);
	return true;
}

} // namespace

void
inet_csk_reqsk_queue_prune(sock *sk, unsigned long interval, unsigned long timeout,
			   unsigned long max_rto)
{
	inet_connection_sock *icsk = inet_csk(sk);
	listen_sock *table = icsk->accept_fifo.listen_opt;
	if (!table || !table->qlen)
		return;
	prune_limits lim;
	lim.max_retries = icsk->syn_retry_limit ? icsk->syn_retry_limit
						: conn_net(sk)->ipv4.sysctl_tcp_synack_retries;
	lim.thresh = prune_threshold(table, lim.max_retries);
	lim.defer = icsk->accept_fifo.rskq_defer_accept;
	// Has to follow prune_threshold, which works from the retry limit and not from the deferral.
	if (lim.defer)
		lim.max_retries = lim.defer;
	lim.timeout = timeout;
	lim.max_rto = max_rto;

	// Sized for about two sweeps of the table per timeout: 512 entries, timeout 1000 and interval
	// 200 give 2 * (512 / 5) = 204 chains a pass. The timeout must not be shorter than the
	// interval, or the inner quotient is zero and becomes a divisor.
	int budget = int(2 * (table->nr_table_entries / (timeout / interval)));
	unsigned chain = unsigned(table->clock_hand);
	const unsigned long now = jiffies;
	do {
		request_sock **prev = &table->syn_table[chain];
		for (request_sock *req; (req = *prev);) {
			if (!time_after_eq(now, req->expires)) {
				prev = &req->dl_next;
				continue;
			}
			if (request_survives(sk, req, lim, table)) {
				prev = &req->dl_next;
				continue;
			}
			*prev = req->dl_next;
			// The counters change here without touching the timer, whose re-arming is decided once
			// after the loop.
			if (req->num_timeout == 0)
				table->qlen_young--;
			table->qlen--;
			reqsk_free(req);
		}
		chain = (chain + 1) & (table->nr_table_entries - 1);
	} while (--budget > 0);
	table->clock_hand = int(chain);
	if (table->qlen)
		arm_request_timer(sk, interval);
}

} // namespace kernel
