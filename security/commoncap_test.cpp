// The capability model's pure rules: the "security.capability" attribute, the credentials of
// a program being executed and the fix-ups of a user-id change, on credential records made
// for each case.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/cred/cred_syscalls.h>
#include <kernel/ktest.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Calls the capability functions directly on records built by identity(), mostly by walking tables
// whose rows give the inputs and the expected result. The exec test also switches the global
// file_caps_enabled and sets it back after each call. The last test is different: it changes the
// running task's own credentials, because the sysctl handler checks the current task, and commits
// the saved record again at the end.
constexpr kernel_cap_t full = {{0xffffffff, CAP_HIGH_WORD_MASK}};
constexpr kernel_cap_t none = {{0, 0}};

// A record like the caller's with the given ids and sets.
cred
identity(u32 ruid, u32 euid, const kernel_cap_t &permitted, const kernel_cap_t &inheritable)
{
	cred c{};
	// Fields not set below, such as the user namespace, come from boot_cred.
	memcpy(&c, &boot_cred, sizeof(c));
	c.real_uid = ruid;
	c.eff_uid = c.saved_uid = c.fs_uid = euid;
	c.real_gid = c.eff_gid = c.saved_gid = c.fs_gid = 0;
	c.caps_permitted = permitted;
	c.caps_effective = permitted;
	c.caps_inheritable = inheritable;
	// A full bounding set keeps it from limiting a case unless the test empties it on purpose.
	c.caps_bounding = full;
	c.secure_bits = 0;
	return c;
}

bool
same(const kernel_cap_t &a, const kernel_cap_t &b)
{
	return a.cap[0] == b.cap[0] && a.cap[1] == b.cap[1];
}

} // namespace

KTEST(commoncap, file_capability_attributes_parse_by_revision)
{
	const u32 rev2[] = {VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE, 0x3000, 0x1, 0xff, 0x2};
	const u32 rev1[] = {VFS_CAP_REVISION_1, 0x10, 0x20};
	// Its size would suit revision 2, so the refusal comes from the revision alone.
	const u32 rev3[] = {0x03000000, 0, 0, 0, 0};
	const struct {
		const void *value;
		size_t size;
		int result;
		u32 permitted_high;
	} cases[] = {
		{rev2, 20, 0, 0x3f},		// the high word is masked to capabilities 32-37
		{rev1, 12, 0, 0},
		{rev2, 12, -EINVAL, 0},		// revision 2 needs two pairs
		{rev1, 20, -EINVAL, 0},
		{rev3, 20, -EINVAL, 0},
		{rev2, 3, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		file_caps caps = {};
		KTEST_EXPECT_EQ(file_caps_parse(c.value, c.size, &caps), c.result);
		// The high word is compared only after success, since a refused value leaves the record as
		// it was.
		if (!c.result)
			KTEST_EXPECT_EQ(caps.permitted[1], c.permitted_high);
	}
	file_caps caps;
	KTEST_EXPECT_EQ(file_caps_parse(rev2, 20, &caps), 0);
	KTEST_EXPECT(caps.effective && caps.present);
	KTEST_EXPECT_EQ(caps.permitted[0], 0x3000u);
	KTEST_EXPECT_EQ(caps.inheritable[0], 0x1u);
}

KTEST(commoncap, exec_computes_the_new_sets)
{
	const u32 rev2_effective[] = {VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE, 0x3000, 0, 0, 0};
	// Three words make 12 bytes, which is too short for revision 2, so the parser returns -EINVAL
	// and the exec fails.
	const u32 rev2_bad_size[] = {VFS_CAP_REVISION_2, 0x3000, 0};
	const struct {
		const char *what;
		u32 ruid, euid;		// of the new credentials (a setuid program sets euid)
		const void *attr;
		// Holds the attribute's length, or the negative errno of a failed read, just as
		// cap_exec_creds takes it.
		int attr_size;
		bool caps_off;
		int result;
		kernel_cap_t permitted;
		bool effective;
	} cases[] = {
		{"user runs a file with capabilities", 1000, 1000, rev2_effective, 20, false, 0,
		 {{0x3000, 0}}, true},
		{"no_file_caps ignores them", 1000, 1000, rev2_effective, 20, true, 0, none, false},
		{"a bad attribute fails the exec", 1000, 1000, rev2_bad_size, 12, false, -EINVAL, none,
		 false},
		{"root without an attribute gets everything", 0, 0, nullptr, -ENODATA, false, 0, full,
		 true},
		{"setuid-root with capabilities is not raised", 1000, 0, rev2_effective, 20, false, 0,
		 {{0x3000, 0}}, true},
		{"a failed attribute read fails the exec", 1000, 1000, nullptr, -EIO, false, -EIO, none,
		 false},
	};
	for (const auto &c : cases) {
		// The caller is uid 1000 without capabilities in every row, so whatever the new record
		// holds was granted by the exec.
		const cred old = identity(1000, 1000, none, none);
		cred next = identity(c.ruid, c.euid, none, none);
		// The unsafe flags stay 0, so the setuid-root row keeps its effective uid 0.
		exec_cred_request request = {};
		request.filename = "/bin/probe";
		request.attr = c.attr;
		request.attr_size = c.attr_size;
		file_caps_enabled = c.caps_off ? 0 : 1;
		const int result = cap_exec_creds(&request, &next, &old);
		// Restored before the expectations, so that a failing row cannot leave file capabilities
		// off for other tests.
		file_caps_enabled = 1;
		KTEST_EXPECT_EQ(result, c.result);
		// After an error the sets have no expected value, so the row ends here.
		if (result != c.result || result)
			continue;
		if (!same(next.caps_permitted, c.permitted))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: permitted %x:%x", c.what,
				   next.caps_permitted.cap[1], next.caps_permitted.cap[0]);
		KTEST_EXPECT_EQ(request.cap_effective, c.effective);
		KTEST_EXPECT(same(next.caps_effective, c.effective ? c.permitted : none));
		KTEST_EXPECT_EQ(next.saved_uid, next.eff_uid);
		KTEST_EXPECT_EQ(next.fs_uid, next.eff_uid);
	}

	// A file capability the bounding set does not allow fails an effective program.
	const cred old = identity(1000, 1000, none, none);
	cred next = identity(1000, 1000, none, none);
	next.caps_bounding = none;
	exec_cred_request request = {};
	request.filename = "/bin/probe";
	request.attr = rev2_effective;
	request.attr_size = 20;
	cred bounded_old = old;
	// cap_exec_creds masks with the old record's bounding set: 0x3000 & 0 leaves nothing, and the
	// effective flag turns that shortfall into -EPERM.
	bounded_old.caps_bounding = none;
	KTEST_EXPECT_EQ(cap_exec_creds(&request, &next, &bounded_old), -EPERM);

	// The secure-exec mark: a uid change, or privileges of a non-root caller.
	cred plain = identity(1000, 1000, none, none);
	// With cap_effective false, the outcome depends on the credentials alone.
	exec_cred_request quiet = {};
	KTEST_EXPECT(!cap_secure_exec(&quiet, &plain));
	plain.eff_uid = 0;
	KTEST_EXPECT(cap_secure_exec(&quiet, &plain));
	// Full capabilities do not mark a program whose real uid is 0 and whose ids match.
	cred root = identity(0, 0, full, none);
	KTEST_EXPECT(!cap_secure_exec(&quiet, &root));
}

KTEST(commoncap, uid_change_fixups_by_kind)
{
	const struct {
		int kind;
		u32 new_ruid, new_euid, new_suid;
		u32 secure_bits;
		int result;
		// Kept means still equal to the full set that the old record starts with.
		bool permitted_kept, effective_kept;
	} cases[] = {
		{LSM_SETID_RES, 1, 1, 1, 0, 0, false, false},		// all root ids left
		{LSM_SETID_RES, 1, 1, 1, SECBIT_KEEP_CAPS, 0, true, false},
		{LSM_SETID_RES, 1, 1, 1, SECBIT_NO_SETUID_FIXUP, 0, true, true},
		{LSM_SETID_RE, 0, 1, 0, 0, 0, true, false},		// effective root left only
		{LSM_SETID_ID, 0, 0, 0, 0, 0, true, true},
		{3, 1, 1, 1, 0, -EINVAL, true, true},
	};
	for (const auto &c : cases) {
		cred old = identity(0, 0, full, none);
		// The fix-up reads the secure bits from the old record, so they must be set there.
		old.secure_bits = c.secure_bits;
		// Starting from a copy means any difference in the sets is the work of the fix-up.
		cred next = old;
		next.real_uid = c.new_ruid;
		next.eff_uid = c.new_euid;
		next.saved_uid = c.new_suid;
		KTEST_EXPECT_EQ(cap_task_fix_setuid(&next, &old, c.kind), c.result);
		KTEST_EXPECT_EQ(same(next.caps_permitted, full), c.permitted_kept);
		KTEST_EXPECT_EQ(same(next.caps_effective, full), c.effective_kept);
	}
}

KTEST(commoncap, only_cap_sys_rawio_moves_the_lowest_mapping)
{
	// The table entry points at this local, so the system's real limit is not touched.
	unsigned long limit = 4096;
	const sysctl_table entry = {"mmap_min_addr", &limit, sizeof(limit), 0644, nullptr,
				    mmap_min_addr_handler, nullptr, nullptr, nullptr};
	char text[] = "65536\n";
	size_t length = sizeof(text) - 1;
	s64 position = 0;
	const auto buffer = user_ptr<void>(reinterpret_cast<uintptr_t>(text));
	KTEST_EXPECT_EQ(mmap_min_addr_handler(&entry, 1, buffer, &length, &position), 0);
	KTEST_EXPECT_EQ(limit, 65536ul);

	// The extra reference keeps the original record alive while sys_setresuid replaces it.
	const cred *saved = get_cred(current_cred());
	// All three ids leave 0, which empties the effective set and with it CAP_SYS_RAWIO.
	KTEST_EXPECT_EQ(sys_setresuid(1000, 1000, 1000), 0l);
	// Length and position are reset before each call because the handler may update both.
	length = sizeof(text) - 1;
	position = 0;
	// The text now reads 85536, so a write that got through would show in the limit.
	text[0] = '8';
	KTEST_EXPECT_EQ(mmap_min_addr_handler(&entry, 1, buffer, &length, &position), -EPERM);
	KTEST_EXPECT_EQ(limit, 65536ul);
	length = sizeof(text) - 1;
	position = 0;
	// Reading needs no capability, so the same unprivileged task succeeds.
	KTEST_EXPECT_EQ(mmap_min_addr_handler(&entry, 0, buffer, &length, &position), 0);
	(void)commit_creds(const_cast<cred *>(saved));
}

} // namespace kernel
