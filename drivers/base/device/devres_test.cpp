// Managed resources: release newest first, groups (closed, open, nested across each other)
// and the lookups that must change nothing when they find nothing.
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>

namespace kernel {

namespace {

char released[64];

// A record whose release appends its one-letter name.
void
named_release(device *, void *res)
{
	char name[2] = {*static_cast<char *>(res), '\0'};
	strlcat(released, name, sizeof(released));
}

void
add_named(device *dev, char name)
{
	auto *res = static_cast<char *>(devres_alloc(named_release, 1, GFP_KERNEL));
	*res = name;
	devres_add(dev, res);
}

int
match_name(device *, void *res, void *data)
{
	return *static_cast<char *>(res) == *static_cast<char *>(data);
}

// A bare device record with an initialised list: these cases never add it anywhere.
struct fixture {
	device dev = {};
	fixture()
	{
		device_initialize(&dev);
		released[0] = '\0';
	}
	~fixture() { (void)devres_drop_all(&dev); }
};

} // namespace

KTEST(devres, records_and_groups_release_newest_first)
{
	const struct {
		const char *script;	// letters add records, ( and ) open and close a group
		int group;		// which group's release to run (0: none)
		const char *group_released;
		const char *all_released;
	} cases[] = {
		{"ABC", 0, "", "CBA"},
		{"(XY)Z", 1, "YX", "Z"},
		{"A(XY", 1, "YX", "A"},			// an open group: everything after it
		{"(A(BC)D)E", 1, "DCBA", "E"},		// a nested group goes with the outer
		{"(A(BC)D)E", 2, "CB", "EDA"},
	};
	for (const auto &c : cases) {
		fixture f;
		void *groups[4] = {};
		int opened = 0, closing[4] = {}, depth = 0;
		for (const char *p = c.script; *p; ++p) {
			if (*p == '(') {
				groups[++opened] = devres_open_group(&f.dev, nullptr, GFP_KERNEL);
				closing[depth++] = opened;
			} else if (*p == ')') {
				devres_close_group(&f.dev, groups[closing[--depth]]);
			} else {
				add_named(&f.dev, *p);
			}
		}
		if (c.group) {
			int count = devres_release_group(&f.dev, groups[c.group]);
			KTEST_EXPECT_STREQ(released, c.group_released);
			KTEST_EXPECT_EQ(count, static_cast<int>(strlen(c.group_released)));
		}
		released[0] = '\0';
		KTEST_EXPECT_EQ(devres_drop_all(&f.dev), static_cast<int>(strlen(c.all_released)));
		KTEST_EXPECT_STREQ(released, c.all_released);
		KTEST_EXPECT(list_empty(&f.dev.devres_head));
	}
}

KTEST(devres, an_inner_group_closed_after_the_outer_stays)
{
	// Outer ( A [ B ) C ] : the inner group straddles the outer's close marker.
	fixture f;
	void *outer = devres_open_group(&f.dev, nullptr, GFP_KERNEL);
	add_named(&f.dev, 'A');
	void *inner = devres_open_group(&f.dev, nullptr, GFP_KERNEL);
	add_named(&f.dev, 'B');
	devres_close_group(&f.dev, outer);
	add_named(&f.dev, 'C');
	devres_close_group(&f.dev, inner);
	KTEST_EXPECT_EQ(devres_release_group(&f.dev, outer), 2);
	KTEST_EXPECT_STREQ(released, "BA");
	released[0] = '\0';
	// The inner group is still there and holds C.
	KTEST_EXPECT_EQ(devres_release_group(&f.dev, inner), 1);
	KTEST_EXPECT_STREQ(released, "C");
}

KTEST(devres, lookups_removal_and_managed_memory)
{
	fixture f;
	add_named(&f.dev, 'A');
	add_named(&f.dev, 'B');
	char a = 'A', z = 'Z';
	auto *found = static_cast<char *>(devres_find(&f.dev, named_release, match_name, &a));
	KTEST_EXPECT(found && *found == 'A');
	KTEST_EXPECT_EQ(*static_cast<char *>(devres_find(&f.dev, named_release, nullptr, nullptr)),
			'B');	// newest first
	KTEST_EXPECT_EQ(devres_destroy(&f.dev, named_release, match_name, &z), -ENOENT);
	KTEST_EXPECT_EQ(devres_release(&f.dev, named_release, match_name, &z), -ENOENT);
	KTEST_EXPECT_EQ(devres_release(&f.dev, named_release, match_name, &a), 0);
	KTEST_EXPECT_STREQ(released, "A");
	KTEST_EXPECT_EQ(devres_destroy(&f.dev, named_release, nullptr, nullptr), 0);
	KTEST_EXPECT_STREQ(released, "A");	// destroyed without its release

	// devres_get hands back the existing record and frees the new one.
	auto *first = static_cast<char *>(devres_alloc(named_release, 1, GFP_KERNEL));
	*first = 'G';
	KTEST_EXPECT(devres_get(&f.dev, first, nullptr, nullptr) == first);
	auto *second = static_cast<char *>(devres_alloc(named_release, 1, GFP_KERNEL));
	KTEST_EXPECT(devres_get(&f.dev, second, nullptr, nullptr) == first);

	// devres_alloc zeroes; managed memory is freed with the device's list.
	auto *zeroed = static_cast<u64 *>(devres_alloc(named_release, 64, GFP_KERNEL));
	KTEST_EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 8, 0u);
	bool all_zero = true;
	for (int i = 0; i < 8; ++i)
		all_zero = all_zero && !zeroed[i];
	KTEST_EXPECT(all_zero);
	devres_free(zeroed);

	char *copy = devm_kasprintf(&f.dev, GFP_KERNEL, "%s-%d", "tulip", 1);
	KTEST_EXPECT_STREQ(copy, "tulip-1");
	KTEST_EXPECT_STREQ(devm_kstrdup(&f.dev, "eth0", GFP_KERNEL), "eth0");
	KTEST_EXPECT(!devm_kstrdup(&f.dev, nullptr, GFP_KERNEL));
	devm_kfree(&f.dev, copy);

}

KTEST(devres, actions_run_at_release_unless_removed)
{
	static int runs;
	runs = 0;
	auto count_run = [](void *data) { runs += *static_cast<int *>(data); };
	int one = 1, ten = 10;
	{
		fixture f;
		KTEST_EXPECT_EQ(devm_add_action(&f.dev, count_run, &one), 0);
		KTEST_EXPECT_EQ(devm_add_action(&f.dev, count_run, &ten), 0);
		devm_remove_action(&f.dev, count_run, &ten);
		unsigned long page = devm_get_free_pages(&f.dev, GFP_KERNEL, 0);
		KTEST_EXPECT(page);
		devm_free_pages(&f.dev, page);
	}
	KTEST_EXPECT_EQ(runs, 1);
}

} // namespace kernel
