// The sysctl registry on fixture tables below names of their own in the global set: the
// directories a nested table needs and their removal, the split of a level with files and
// directories, the table checks with their messages, duplicates, paths with empty
// components, unregistration waiting for a use, and links from another set.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/sched/kthread.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <kernel/time/timer.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <lib/string.h>

#include "sysctl_internal.h"

namespace kernel {

namespace {

int value_a = 1;
int value_b = 2;

// proc_dointvec is one of the handlers for which table_passes_check demands data and a maxlen, so
// an entry made here passes unless data is null or mode has bits outside 0666.
constexpr sysctl_table
int_file(const char *name, int *data, u16 mode = 0644)
{
	return {name, data, sizeof(int), mode, nullptr, proc_dointvec, nullptr, nullptr, nullptr};
}

// Such an entry is meant for a nested table. Registered flat, it fails on its child, on its null
// handler and on its mode, since 0555 & ~0666 leaves 0111.
constexpr sysctl_table
dir_entry(const char *name, const sysctl_table *child)
{
	return {name, nullptr, 0, 0555, child, nullptr, nullptr, nullptr, nullptr};
}

sysctl_dir *
top()
{
	return &sysctl_table_root.default_set.dir;
}

// The entry at the "/"-separated path below the global top, or null.
const sysctl_table *
find(const char *path, sysctl_registration **found = nullptr)
{
	sysctl_dir *dir = top();
	sysctl_registration *registration = nullptr;
	const sysctl_table *entry = nullptr;
	while (*path) {
		if (entry) {
			// Tested only when more path follows, so the last component may be a file or a link. A
			// link in the middle ends the search, because links are not followed here.
			if (!sysctl_entry_is_dir(entry))
				return nullptr;
			dir = sysctl_dir_of(registration);
		}
		const char *end = strchrnul(path, '/');
		// An empty component has length 0 and matches no named entry, so "a//b" finds nothing here
		// even though registration accepts such a path.
		entry = sysctl_dir_lookup_entry(dir, path, size_t(end - path), &registration);
		if (!entry)
			return nullptr;
		path = *end ? end + 1 : end;
	}
	if (found)
		*found = registration;
	return entry;
}

} // namespace

KTEST(sysctl_registry, a_nested_table_makes_its_directory_and_takes_it_away_again)
{
	static const sysctl_table files[] = {int_file("f", &value_a), {}};
	static const sysctl_table tree[] = {dir_entry("kt_nest", files), {}};
	KTEST_EXPECT(!find("kt_nest"));
	sysctl_registration *registration = register_sysctl_table(tree);
	KTEST_ASSERT(registration);
	const sysctl_table *dir = find("kt_nest");
	KTEST_EXPECT(dir);
	if (dir)
		KTEST_EXPECT_EQ(dir->mode, S_IFDIR | 0555);
	const sysctl_table *file = find("kt_nest/f");
	// Lookup returns an address inside the registration's table, so equality shows that this level
	// was registered with the caller's own array.
	KTEST_EXPECT(file == &files[0]);
	unregister_sysctl_table(registration);
	KTEST_EXPECT(!find("kt_nest/f"));
	// The directory's count starts at 1, rises to 2 with the walk's hold, falls to 1 when its own
	// count is given up, and ends at 1 for the file registration below it. Dropping that
	// registration takes it to 0, which erases the directory from the top.
	KTEST_EXPECT(!find("kt_nest"));
}

KTEST(sysctl_registry, a_level_with_files_and_directories_registers_a_copy_of_its_files)
{
	static const sysctl_table inner[] = {int_file("g", &value_b), {}};
	static const sysctl_table level[] = {
		int_file("f1", &value_a), dir_entry("sub", inner), int_file("f2", &value_b), {}};
	static const sysctl_table tree[] = {dir_entry("kt_mix", level), {}};
	sysctl_registration *registration = register_sysctl_table(tree);
	KTEST_ASSERT(registration);
	const sysctl_table *f1 = find("kt_mix/f1");
	const sysctl_table *f2 = find("kt_mix/f2");
	KTEST_EXPECT(f1 && f2);
	if (f1 && f2) {
		// The copy keeps the entries (in order) but not their places in the caller's table.
		KTEST_EXPECT(f1 != &level[0]);
		KTEST_EXPECT(f1->data == &value_a && f2 == f1 + 1 && f2->data == &value_b);
	}
	KTEST_EXPECT(find("kt_mix/sub/g") == &inner[0]);
	unregister_sysctl_table(registration);
	KTEST_EXPECT(!find("kt_mix"));
	// The caller's tables are the caller's: they can be registered again at once.
	registration = register_sysctl_table(tree);
	KTEST_EXPECT(registration && find("kt_mix/sub/g"));
	unregister_sysctl_table(registration);
}

KTEST(sysctl_registry, the_table_check_refuses_each_problem_with_its_message)
{
	struct check_case {
		sysctl_table entry;
		const char *message;	// null: the entry passes
	};
	static int *const no_data = nullptr;
	static const sysctl_table one_file[] = {int_file("f", &value_a), {}};
	// An entry's problems are all reported, and each case looks for one of them. For the mode case
	// 0755 & ~0666 leaves 0111, while 0644 leaves 0 and passes.
	static const check_case cases[] = {
		{int_file("ok", &value_a, 0644), nullptr},
		{int_file("rwx", &value_a, 0755),
		 "sysctl table check failed: kt_check/rwx bogus .mode 0755"},
		{int_file("nodata", no_data), "sysctl table check failed: kt_check/nodata No data"},
		{{"nomax", &value_a, 0, 0644, nullptr, proc_dointvec, nullptr, nullptr, nullptr},
		 "sysctl table check failed: kt_check/nomax No maxlen"},
		{{"nohandler", &value_a, 4, 0644, nullptr, nullptr, nullptr, nullptr, nullptr},
		 "sysctl table check failed: kt_check/nohandler No proc_handler"},
		{dir_entry("dir", one_file), "sysctl table check failed: kt_check/dir Not a file"},
	};
	for (const check_case &c : cases) {
		// The registration keeps a pointer to this array, not a copy, so an accepted one has to be
		// unregistered before the iteration ends.
		const sysctl_table table[] = {c.entry, {}};
		const u32 mark = ktest_log_mark();
		sysctl_registration *registration = register_sysctl("kt_check", table);
		KTEST_EXPECT_EQ(registration != nullptr, c.message == nullptr);
		if (c.message)
			KTEST_EXPECT(ktest_logged_since(mark, c.message));
		unregister_sysctl_table(registration);
		// The check runs before the path is walked, so a refused table never creates kt_check; for
		// the accepted one the directory went with its registration.
		KTEST_EXPECT(!find("kt_check"));
	}
}

KTEST(sysctl_registry, a_duplicate_name_fails_and_the_directory_keeps_what_it_had)
{
	static const sysctl_table first[] = {int_file("a", &value_a), int_file("b", &value_b), {}};
	// The order matters: "c" is inserted first, then "a" collides at index 1, so erase_entries has
	// exactly one entry to take back out.
	static const sysctl_table second[] = {int_file("c", &value_a), int_file("a", &value_b), {}};
	sysctl_registration *registration = register_sysctl("kt_dup", first);
	KTEST_EXPECT(registration);
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT(!register_sysctl("kt_dup", second));
	// The path text puts a "/" after every directory name, the empty top included, giving
	// "/kt_dup/"; the message adds its own "/" before the entry name.
	KTEST_EXPECT(ktest_logged_since(mark, "sysctl duplicate entry: /kt_dup//a"));
	KTEST_EXPECT(find("kt_dup/a") == &first[0]);
	KTEST_EXPECT(find("kt_dup/b") == &first[1]);
	KTEST_EXPECT(!find("kt_dup/c"));
	unregister_sysctl_table(registration);
	KTEST_EXPECT(!find("kt_dup"));
}

KTEST(sysctl_registry, empty_path_components_name_the_same_directory_which_lives_while_used)
{
	static const sysctl_table one[] = {int_file("one", &value_a), {}};
	static const sysctl_table two[] = {int_file("two", &value_b), {}};
	sysctl_registration *first = register_sysctl("kt_path//inner", one);
	sysctl_registration *second = register_sysctl("/kt_path/inner/", two);
	KTEST_EXPECT(first && second);
	sysctl_registration *one_in, *two_in;
	KTEST_EXPECT(find("kt_path/inner/one", &one_in) && find("kt_path/inner/two", &two_in));
	// Both registrations count on the same inner directory, so this takes it from 2 to 1 and it
	// stays. The second takes it to 0, and the drop loop then releases kt_path as well.
	unregister_sysctl_table(first);
	KTEST_EXPECT(!find("kt_path/inner/one"));
	KTEST_EXPECT(find("kt_path/inner/two") == &two[0]);
	unregister_sysctl_table(second);
	KTEST_EXPECT(!find("kt_path"));
}

KTEST(sysctl_registry, a_path_through_a_file_fails_with_enotdir)
{
	static const sysctl_table file[] = {int_file("leaf", &value_a), {}};
	static const sysctl_table below[] = {int_file("x", &value_b), {}};
	sysctl_registration *registration = register_sysctl("kt_notdir", file);
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT(!register_sysctl("kt_notdir/leaf/deeper", below));
	// get_subdir makes a directory only on -ENOENT, so the file's -ENOTDIR (-20) comes straight
	// back. The name is printed by length, hence "leaf" without "/deeper".
	KTEST_EXPECT(ktest_logged_since(mark, "sysctl could not get directory: /kt_notdir//leaf -20"));
	unregister_sysctl_table(registration);
	KTEST_EXPECT(!find("kt_notdir"));
}

namespace {

// Lives on the test's stack and is shared with the thread, so the test must stop the thread before
// it returns.
struct unregister_job {
	sysctl_registration *registration;
	volatile bool done;
};

int
unregister_in_thread(void *data)
{
	auto *job = static_cast<unregister_job *>(data);
	unregister_sysctl_table(job->registration);
	job->done = true;
	// Stays alive after the work is done, so that the task pointer is still good for the test's
	// kthread_stop.
	while (!kthread_should_stop())
		schedule_timeout_uninterruptible(1);
	return 0;
}

} // namespace

KTEST(sysctl_registry, unregistration_waits_for_a_use_and_refuses_new_ones)
{
	static const sysctl_table table[] = {int_file("busy", &value_a), {}};
	sysctl_registration *registration = register_sysctl("kt_busy", table);
	KTEST_ASSERT(registration);
	KTEST_EXPECT(sysctl_registration_use(registration));
	// Raises refs to 2. Removal gives up the registration's own 1, and the remaining one keeps the
	// record readable for the checks after it.
	sysctl_registration_get(registration);	// as an inode would hold it
	unregister_job job = {registration, false};
	task_struct *thread = kthread_run(unregister_in_thread, &job, "kt-sysctl");
	KTEST_ASSERT(!IS_ERR(thread));
	for (int tick = 0; tick < 5; tick++)
		schedule_timeout_uninterruptible(1);
	// The thread waits for calls_in_progress to reach 0 before it erases any entries.
	KTEST_EXPECT(!job.done);
	KTEST_EXPECT(sysctl_registration_unregistering(registration));
	KTEST_EXPECT(!sysctl_registration_use(registration));
	// Takes calls_in_progress from 1 to 0 and completes the waiter; without it the loop below
	// would never end.
	sysctl_registration_release(registration);
	while (!job.done)
		schedule_timeout_uninterruptible(1);
	KTEST_EXPECT(!find("kt_busy"));
	// The record outlives its removal while referenced.
	KTEST_EXPECT(sysctl_registration_unregistering(registration));
	// The last reference: the record goes to RCU for freeing and must not be touched afterwards.
	sysctl_registration_put(registration);
	(void)kthread_stop(thread);
}

namespace {

sysctl_root other_root;
sysctl_set other_set;

// Ignores both arguments, which is why the null passed to sysctl_follow_link below does no harm.
sysctl_set *
choose_other_set(sysctl_root *, nsproxy *)
{
	return &other_set;
}

} // namespace

KTEST(sysctl_registry, another_sets_entries_are_linked_into_the_global_directory)
{
	other_root.lookup = choose_other_set;
	sysctl_set_init(&other_root.default_set, &other_root, nullptr);
	sysctl_set_init(&other_set, &other_root, nullptr);
	static const sysctl_table global[] = {int_file("global", &value_a), {}};
	static const sysctl_table theirs[] = {int_file("theirs", &value_b), {}};
	static const sysctl_table deeper[] = {int_file("deep", &value_a), {}};
	sysctl_registration *base = register_sysctl("kt_ns", global);
	// The walk runs in other_set's own tree, which gets a kt_ns directory separate from the global
	// one.
	sysctl_registration *linked = sysctl_register_table_in_set(&other_set, "kt_ns", theirs);
	sysctl_registration *nested = sysctl_register_table_in_set(&other_set, "kt_ns/sub/", deeper);
	KTEST_EXPECT(base && linked && nested);

	sysctl_registration *registration;
	const sysctl_table *link = find("kt_ns/theirs", &registration);
	// The link's data names the root, not a set; the set is chosen when the link is followed.
	KTEST_EXPECT(link && sysctl_entry_is_link(link) && link->data == &other_root);
	// A directory of the other set missing here is a link too.
	const sysctl_table *sub = find("kt_ns/sub");
	KTEST_EXPECT(sub && sysctl_entry_is_link(sub));
	// Following changes registration to the target's, so the release below lands on linked and not
	// on the link's registration where the use was taken.
	if (link && sysctl_registration_use(registration)) {
		KTEST_EXPECT_EQ(sysctl_follow_link(&registration, &link, nullptr), 0);
		KTEST_EXPECT(link == &theirs[0] && registration == linked);
		sysctl_registration_release(registration);
	}

	unregister_sysctl_table(nested);
	unregister_sysctl_table(linked);
	KTEST_EXPECT(!find("kt_ns/theirs") && !find("kt_ns/sub"));
	KTEST_EXPECT(find("kt_ns/global") == &global[0]);
	unregister_sysctl_table(base);
	KTEST_EXPECT(!find("kt_ns"));
	// find searches the global set only, so the other set's tree is checked directly: its kt_ns
	// must have gone with the two registrations below it.
	KTEST_EXPECT(rb_empty_root(&other_set.dir.entries));
}

} // namespace kernel
