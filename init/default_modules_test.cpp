// The module request for the default I/O scheduler "elevator=" names: made for a scheduler
// that is not registered, never for a built-in one or without the option.
#include <kernel/block/elevator.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/module/umh.h>
#include <lib/string.h>

#include "default_modules.h"

namespace kernel {

namespace {

unsigned requests;
char requested[32];

// The module loader runs as (path, "-q", "--", module); other helpers (an earlier event's
// hotplug run) may pass through too and are not counted.
int
loader_stand_in(const char *, const char *const *argv, const char *const *)
{
	if (argv && argv[1] && argv[2] && argv[3] && !strcmp(argv[1], "-q") &&
	    !strcmp(argv[2], "--")) {
		requests++;
		strlcpy(requested, argv[3], sizeof(requested));
	}
	return -ENOENT;
}

} // namespace

KTEST(default_modules, only_a_chosen_scheduler_that_is_not_registered_is_requested)
{
	char saved[sizeof(chosen_scheduler)];
	memcpy(saved, chosen_scheduler, sizeof(saved));
	khelper_workqueue_init();
	usermodehelper_set_depth(UMH_ENABLED);
	umh_exec_hook = loader_stand_in;
	const struct {
		const char *choice;
		unsigned requests;
		const char *module;
	} cases[] = {
		{"", 0, ""},
		{"deadline", 0, ""},
		{"nosuch", 1, "nosuch-iosched"},
	};
	for (const auto &c : cases) {
		strlcpy(chosen_scheduler, c.choice, sizeof(chosen_scheduler));
		requests = 0;
		requested[0] = '\0';
		default_modules_load();
		KTEST_EXPECT_EQ(requests, c.requests);
		KTEST_EXPECT(!strcmp(requested, c.module));
	}
	umh_exec_hook = nullptr;
	memcpy(chosen_scheduler, saved, sizeof(saved));
}

} // namespace kernel
