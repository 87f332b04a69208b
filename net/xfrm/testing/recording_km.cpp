// The recording key manager of the test cases: it answers acquisitions with success and
// writes down every expiry of a state or a policy it is told of.
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_km.h>
#include <kernel/time/timekeeping.h>
#include <lib/div64.h>

#include "recording_km.h"

namespace kernel::xfrm_testing {

km_record km_heard;

namespace {

void
hear(char c, u32 type)
{
	km_record &r = km_heard;
	if (r.n + 1 < sizeof(r.events)) {
		r.at_ms[r.n] = div_s64(ktime_get_boottime(), 1000000);
		r.events[r.n++] = c;
	}
	r.events[r.n] = 0;
	r.last_type = type;
}

int
notify(xfrm_state *, const km_event *c)
{
	if (c->event == XFRM_MSG_EXPIRE)
		hear(c->data ? 'H' : 'S', c->event);
	return 0;
}

int
notify_policy(xfrm_policy *, int, const km_event *c)
{
	hear(c->data ? 'h' : 's', c->event);
	return 0;
}

int
acquire(xfrm_state *, const xfrm_policy_template *, xfrm_policy *)
{
	return 0;
}

xfrm_key_manager recorder = {{nullptr, nullptr}, "recorder", notify, acquire, notify_policy,
			     nullptr, nullptr, nullptr};

} // namespace

recording_km::recording_km()
{
	km_heard = {};
	xfrm_register_km(&recorder);
}

recording_km::~recording_km()
{
	xfrm_unregister_km(&recorder);
}

} // namespace kernel::xfrm_testing
