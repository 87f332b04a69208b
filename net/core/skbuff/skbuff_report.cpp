// Transmit time-stamp and status reports: a clone of the sent buffer carries the stamp and
// an extended-error record to its sock's error queue, where the sender reads it back. The
// queueing itself and the stamp key a sock asked for belong to the sock.
#include <kernel/net/core/skbuff.h>
#include <kernel/time/timekeeping.h>
#include <lib/string.h>
#include <kernel/errno.h>

namespace kernel {

void
skb_stamp_report_fill(sk_buff *skb, u32 type, u32 key)
{
	skb_err_cb *cb = skb_err(skb);
	memset(cb, 0, sizeof(*cb));
	cb->ee.ee_errno = ENOMSG;
	cb->ee.ee_origin = SO_EE_ORIGIN_TIMESTAMPING;
	cb->ee.ee_info = type;
	cb->ee.ee_data = key;
}

void
__skb_tstamp_tx(sk_buff *sent, const u64 *hw_stamp, struct sock *sk, u32 type)
{
	if (!sk)
		return;
	if (hw_stamp)
		skb_shinfo(sent)->hw_stamp = *hw_stamp;
	else
		sent->stamp = ktime_get_real();
	sk_buff *report = skb_clone(sent, GFP_ATOMIC);
	if (!report)
		return;
	skb_stamp_report_fill(report, type, sock_tstamp_key(sk, report));
	if (sock_queue_err_skb(sk, report))
		kfree_skb(report);
}

void
skb_tstamp_tx(sk_buff *sent, const u64 *hw_stamp)
{
	__skb_tstamp_tx(sent, hw_stamp, sent->sock, SCM_TSTAMP_SND);
}

void
skb_tx_error(sk_buff *skb)
{
	skb_shared_block *shinfo = skb_shinfo(skb);
	if (!(shinfo->tx_marks & SKB_TX_ZEROCOPY))
		return;
	if (shinfo->zerocopy_record) {
		auto callback = *static_cast<void (**)(void *, bool)>(shinfo->zerocopy_record);
		if (callback)
			callback(shinfo->zerocopy_record, false);
	}
	shinfo->tx_marks &= static_cast<u8>(~SKB_TX_ZEROCOPY);
}

} // namespace kernel
