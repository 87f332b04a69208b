// The client's Fast Open data per destination: the MSS the server announced, the cookie it
// gave, and how many SYNs with data were lost in a row. Writers change it between the two
// steps of fastopen_seq with bottom halves off; readers retry until they saw a whole
// record.
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/time/jiffies.h>

#include "tcp_metrics_internal.h"
#include "tcp_metrics.h"

namespace kernel {

void
tcp_fastopen_metrics_read(sock *sk, u16 *mss, tcp_fastopen_cookie *cookie, int *syn_losses,
			  unsigned long *last_loss)
{
	dst *route = sk->dst_cache;
	if (!route)
		return;
	rcu_read_lock();
	if (const tcp_metrics_entry *tm = tcp_metrics_lookup(sk, route, false)) {
		unsigned start;
		do {
			start = seqcount_read_begin(&fastopen_seq);
			if (tm->fo_mss)
				*mss = tm->fo_mss;
			*cookie = tm->fo_cookie;
			*syn_losses = tm->fo_syn_losses;
			*last_loss = *syn_losses ? tm->fo_last_loss : 0;
		} while (seqcount_read_retry(&fastopen_seq, start));
	}
	rcu_read_unlock();
}

void
tcp_fastopen_metrics_write(sock *sk, u16 mss, const tcp_fastopen_cookie *cookie,
			   bool syn_lost)
{
	dst *route = sk->dst_cache;
	if (!route)
		return;
	rcu_read_lock();
	if (tcp_metrics_entry *tm = tcp_metrics_lookup(sk, route, true)) {
		local_bh_disable();
		seqcount_write_begin(&fastopen_seq);
		if (mss)
			tm->fo_mss = mss;
		if (cookie && cookie->len > 0 && cookie->len <= s8(sizeof(cookie->val)))
			tm->fo_cookie = *cookie;
		if (syn_lost) {
			tm->fo_syn_losses = u16(tm->fo_syn_losses + 1);	// 10 bits: wraps at 1024
			tm->fo_last_loss = u32(jiffies);
		} else {
			tm->fo_syn_losses = 0;
		}
		seqcount_write_end(&fastopen_seq);
		local_bh_enable();
	}
	rcu_read_unlock();
}

} // namespace kernel
