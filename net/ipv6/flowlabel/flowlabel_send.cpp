// What a send does with a flow label: a label named in a control message must be one the
// socket holds, and a held label's own headers take the place of the send's
// unfragmentable ones (the fragmentable part stays the send's).
#include <kernel/errno.h>
#include <kernel/net/core/flow.h>
#include "ipv6_flowlabel.h"
#include "../exthdrs/ipv6_options.h"

#include "flowlabel_internal.h"

namespace kernel {

ipv6_option_set *
fl6_merge_options(ipv6_option_set *scratch, const flow_label_entry *fl, ipv6_option_set *fopt)
{
	ipv6_option_set *fl_opt = fl->opt;
	if (!fopt || !fopt->opt_flen)
		return fl_opt;
	if (fl_opt) {
		scratch->hopopt = fl_opt->hopopt;
		scratch->dst0opt = fl_opt->dst0opt;
		scratch->srcrt = fl_opt->srcrt;
		scratch->opt_nflen = fl_opt->opt_nflen;
	} else {
		if (!fopt->opt_nflen)
			return fopt;
		scratch->hopopt = nullptr;
		scratch->dst0opt = nullptr;
		scratch->srcrt = nullptr;
		scratch->opt_nflen = 0;
	}
	scratch->dst1opt = fopt->dst1opt;
	scratch->opt_flen = fopt->opt_flen;
	return scratch;
}

int
fl6_send_label_hold(sock *sk, const flow_key *fl, flow_label_entry **held)
{
	if (*held || !(fl->u.ip6.flowlabel & IPV6_FLOWLABEL_MASK))
		return 0;
	*held = fl6_sock_lookup(sk, fl->u.ip6.flowlabel);
	return *held ? 0 : -EINVAL;
}

} // namespace kernel
