// The spy service: the link quality of up to eight chosen stations, recorded by the
// driver's receive path, and an event when a station's level crosses the thresholds (once
// each way: below low, then above high again).
#include <kernel/errno.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/string.h>

#include "wext_private.h"

namespace kernel {

namespace {

constexpr unsigned SPY_MAX = 8;
constexpr u8 QUAL_ALL_UPDATED = 0x7;

wext_spy_data *
spy_of(const net_device *dev)
{
	const auto *w = static_cast<const wext_wireless_data *>(dev->wireless_data);
	return w ? w->spy_data : nullptr;
}

void
threshold_event(net_device *dev, const wext_spy_data *spy, const u8 *address,
		const wext_quality *q)
{
	wext_data wrqu{};
	wrqu.data.length = 1;
	wext_threshold t{};
	t.addr.family = 1;
	memcpy(t.addr.data, address, 6);
	t.qual = *q;
	t.low = spy->spy_thr_low;
	t.high = spy->spy_thr_high;
	wireless_send_event(dev, SIOCGIWTHRSPY, &wrqu, reinterpret_cast<const char *>(&t));
}

} // namespace

// The count goes to 0 first and to the new count last, so that a concurrent update sees
// the old list or the new one whole.
int
iw_handler_set_spy(net_device *dev, wext_request_info *, wext_data *wrqu, char *extra)
{
	wext_spy_data *spy = spy_of(dev);
	if (!spy)
		return -EOPNOTSUPP;
	const unsigned n = wrqu->data.length < SPY_MAX ? wrqu->data.length : SPY_MAX;
	spy->spy_number = 0;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	if (n) {
		const auto *addr = reinterpret_cast<const wext_sockaddr *>(extra);
		for (unsigned i = 0; i < n; i++)
			memcpy(spy->spy_address[i], addr[i].data, 6);
		memset(spy->spy_stat, 0, sizeof spy->spy_stat);
	}
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	spy->spy_number = int(n);
	return 0;
}

int
iw_handler_get_spy(net_device *dev, wext_request_info *, wext_data *wrqu, char *extra)
{
	wext_spy_data *spy = spy_of(dev);
	if (!spy)
		return -EOPNOTSUPP;
	const unsigned n = unsigned(spy->spy_number);
	wrqu->data.length = static_cast<u16>(n);
	auto *addr = reinterpret_cast<wext_sockaddr *>(extra);
	for (unsigned i = 0; i < n; i++) {
		addr[i] = wext_sockaddr{};
		addr[i].family = 1;
		memcpy(addr[i].data, spy->spy_address[i], 6);
	}
	memcpy(extra + n * sizeof(wext_sockaddr), spy->spy_stat, n * sizeof(wext_quality));
	for (unsigned i = 0; i < n; i++)
		spy->spy_stat[i].updated &= ~QUAL_ALL_UPDATED;
	return 0;
}

int
iw_handler_set_thrspy(net_device *dev, wext_request_info *, wext_data *, char *extra)
{
	wext_spy_data *spy = spy_of(dev);
	if (!spy)
		return -EOPNOTSUPP;
	const auto *t = reinterpret_cast<const wext_threshold *>(extra);
	spy->spy_thr_low = t->low;
	spy->spy_thr_high = t->high;
	memset(spy->spy_thr_under, 0, sizeof spy->spy_thr_under);
	return 0;
}

int
iw_handler_get_thrspy(net_device *dev, wext_request_info *, wext_data *, char *extra)
{
	wext_spy_data *spy = spy_of(dev);
	if (!spy)
		return -EOPNOTSUPP;
	auto *t = reinterpret_cast<wext_threshold *>(extra);
	t->low = spy->spy_thr_low;
	t->high = spy->spy_thr_high;
	return 0;
}

void
wireless_spy_update(net_device *dev, const u8 *address, const wext_quality *q)
{
	wext_spy_data *spy = spy_of(dev);
	if (!spy)
		return;
	const int n = spy->spy_number;
	int match = -1;
	for (int i = 0; i < n && i < int(SPY_MAX); i++)
		if (!memcmp(address, spy->spy_address[i], 6)) {
			spy->spy_stat[i] = *q;
			match = i;
		}
	if (match < 0)
		return;
	u8 &under = spy->spy_thr_under[match];
	if (under && q->level > spy->spy_thr_high.level) {
		under = 0;
		threshold_event(dev, spy, address, q);
	} else if (!under && q->level < spy->spy_thr_low.level) {
		under = 1;
		threshold_event(dev, spy, address, q);
	}
}

} // namespace kernel
