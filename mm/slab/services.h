// What the object allocator uses of other subsystems: sleeping locks, RCU, the preemption
// point, the stack dump, the page and per-CPU allocators, and the network layer's count of
// sockets that may use the reserves.
#pragma once

#include <kernel/cond_resched.h>
#include <kernel/gfp.h>
#include <kernel/jiffies.h>
#include <kernel/mm_types.h>
#include <kernel/mmzone.h>
#include <kernel/mutex.h>
#include <kernel/net.h>
#include <kernel/page_alloc.h>
#include <kernel/percpu.h>
#include <kernel/printk.h>
#include <kernel/rcu_sync.h>
#include <kernel/rcupdate.h>
#include <kernel/rcu_head.h>
#include <kernel/types.h>
