// A task's links to its process, process-group and session identifiers.
#pragma once

#include <lib/list.h>

namespace kernel {

struct pid;

enum pid_kind : int {
	PIDTYPE_PID = 0,
	PIDTYPE_PGID = 1,
	PIDTYPE_SID = 2,
	PIDTYPE_MAX = 3,
};

struct pid_link {
	hlist_node node;	// in the pid's task list of this kind
	pid *id;
};

} // namespace kernel
