// Asynchronous function calls: slow, independent start-up work runs in a work-queue worker
// while the caller goes on. Every call gets a cookie from one strictly increasing counter,
// so "every call queued before cookie c is done" is well defined; callers wait for that per
// domain or across every registered domain.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

using async_cookie_t = u64;
using async_func_t = void (*)(void *data, async_cookie_t cookie);

// A group of calls that can be waited for together. A registered domain's calls are also
// waited for by async_synchronize_full.
struct async_call_domain {
	list_link pending;	// async_call.domain_link, oldest (lowest cookie) first
	unsigned registered : 1;
};

#define ASYNC_DOMAIN(name) ::kernel::async_call_domain name = {{&name.pending, &name.pending}, 1}
#define ASYNC_DOMAIN_EXCLUSIVE(name)                                                        \
	::kernel::async_call_domain name = {{&name.pending, &name.pending}, 0}

// Queue func(data, cookie) in the default domain, or in domain; return its cookie at once.
// Any context (interrupts may be disabled). When no entry can be had, or too many calls are
// queued, or the work queues are not up yet, the call runs before these return.
async_cookie_t async_schedule(async_func_t func, void *data);
async_cookie_t async_schedule_domain(async_func_t func, void *data, async_call_domain *domain);

// Sleep (uninterruptibly) until no call of domain (of every registered domain when null)
// with a cookie below cookie is pending. Process context.
void async_synchronize_cookie_domain(async_cookie_t cookie, async_call_domain *domain);
void async_synchronize_cookie(async_cookie_t cookie);
void async_synchronize_full_domain(async_call_domain *domain);
void async_synchronize_full();

// Takes domain out of async_synchronize_full's reach; warns when it was not registered or
// still has pending calls.
void async_unregister_domain(async_call_domain *domain);

// Whether the current task is a worker running an asynchronous call right now.
[[nodiscard]] bool task_runs_async_call();

} // namespace kernel
