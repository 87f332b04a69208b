// The registries: family tables, types and modes with their errors, the module names a
// missing type or mode asks for, and state initialisation through what is registered.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/module/umh.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_type.h>
#include <kernel/scope_exit.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/in.h>

namespace kernel {

namespace {

// The module names the loader was started for, in order, separated by spaces.
char requested[128];

// Replaces the start of the loader program. The module name is its fourth argument, and each one
// is recorded with a leading space, which is why the expected string starts with one. The error
// makes every load fail, so the lookup's second pass finds the slot still empty.
int
exec_stand_in(const char *, const char *const *argv, const char *const *)
{
	if (argv && argv[0] && argv[1] && argv[2] && argv[3]) {
		strlcat(requested, " ", sizeof(requested));
		strlcat(requested, argv[3], sizeof(requested));
	}
	return -ENOENT;
}

// Routes helper starts to exec_stand_in for the length of a case and empties the record, so a case
// sees only the names it caused.
class loader_stand_in {
public:
	loader_stand_in()
	{
		khelper_workqueue_init();
		usermodehelper_set_depth(UMH_ENABLED);
		umh_exec_hook = exec_stand_in;
		requested[0] = 0;
	}
	~loader_stand_in() { umh_exec_hook = nullptr; }
};

// Sets aside the state table IPv4 registered at start-up for the case's own.
class ipv4_table_aside {
public:
	// With nothing registered for family 2, saved_ is null and both ends do nothing.
	ipv4_table_aside() : saved_(xfrm_state_ops_for_family(2))
	{
		if (saved_)
			(void)xfrm_state_unregister_afinfo(saved_);
	}
	// Registering needs a free slot, so the case's own table must be gone by now.
	~ipv4_table_aside()
	{
		if (saved_)
			(void)xfrm_state_register_afinfo(saved_);
	}

private:
	xfrm_state_afinfo *saved_;
};

int
no_op(xfrm_state *, sk_buff *)
{
	return 0;
}

// Counts runs of the type's init hook, to show which states got that far.
int inits;

int
count_init(xfrm_state *)
{
	inits++;
	return 0;
}

} // namespace

KTEST(xfrm_registry, tables_types_and_modes_refuse_what_does_not_fit)
{
	// Declared first and so destroyed last, after the guards below have emptied the family's slot.
	ipv4_table_aside aside;
	loader_stand_in loader;
	static xfrm_state_afinfo v4 = {}, other = {};
	v4.family = 2;
	other.family = 2;
	static xfrm_state_afinfo far = {};
	far.family = 41;
	KTEST_EXPECT_EQ(xfrm_state_register_afinfo(nullptr), -EINVAL);
	KTEST_EXPECT_EQ(xfrm_state_register_afinfo(&far), -EAFNOSUPPORT);
	KTEST_ASSERT_EQ(xfrm_state_register_afinfo(&v4), 0);
	// Scope guards run in reverse: mode, then type, then this table. The first two find their
	// slots through the table, so it has to go last.
	scope_exit unregister([&] { KTEST_EXPECT_EQ(xfrm_state_unregister_afinfo(&v4), 0); });
	KTEST_EXPECT_EQ(xfrm_state_register_afinfo(&other), -ENOBUFS);
	KTEST_EXPECT_EQ(xfrm_state_unregister_afinfo(&other), -EINVAL);
	KTEST_EXPECT(xfrm_state_ops_for_family(2) == &v4);
	constexpr u16 unserved = 3;	// a family no glue registers for
	KTEST_EXPECT(!xfrm_state_ops_for_family(unserved));

	static const xfrm_type esp = {"test esp", nullptr, IPPROTO_ESP, XFRM_TYPE_REPLAY_PROT,
				      count_init, nullptr, no_op, no_op, nullptr, nullptr};
	// Same contents at another address: registering it meets a taken slot, and removing it must
	// fail because the slot holds esp.
	static const xfrm_type esp2 = esp;
	KTEST_EXPECT_EQ(xfrm_register_type(&esp, unserved), -EAFNOSUPPORT);
	KTEST_ASSERT_EQ(xfrm_register_type(&esp, 2), 0);
	scope_exit no_type([&] { KTEST_EXPECT_EQ(xfrm_unregister_type(&esp, 2), 0); });
	KTEST_EXPECT_EQ(xfrm_register_type(&esp2, 2), -EEXIST);
	KTEST_EXPECT_EQ(xfrm_unregister_type(&esp2, 2), -ENOENT);

	static xfrm_mode transport = {no_op, no_op, no_op, no_op, nullptr, nullptr,
				      XFRM_MODE_TRANSPORT, 0};
	static xfrm_mode bad = transport;
	bad.encap = 5;
	KTEST_EXPECT_EQ(xfrm_register_mode(&bad, 2), -EINVAL);
	KTEST_ASSERT_EQ(xfrm_register_mode(&transport, 2), 0);
	scope_exit no_mode([&] { KTEST_EXPECT_EQ(xfrm_unregister_mode(&transport, 2), 0); });
	KTEST_EXPECT(transport.afinfo == &v4);
	static xfrm_mode twin = transport;
	KTEST_EXPECT_EQ(xfrm_register_mode(&twin, 2), -EEXIST);
	KTEST_EXPECT_EQ(xfrm_unregister_mode(&twin, 2), -ENOENT);

	// Found without the loader; missing ones ask for their module once.
	KTEST_EXPECT(xfrm_get_transform_type(IPPROTO_ESP, 2) == &esp);
	KTEST_EXPECT(!xfrm_get_transform_type(IPPROTO_AH, 2));
	KTEST_EXPECT(!xfrm_get_transform_mode(XFRM_MODE_TUNNEL, 2));
	KTEST_EXPECT(!xfrm_get_transform_mode(7, 2));
	// Each missing item was looked up twice but requested once. Protocol 51 is AH and mode 1 is
	// tunnel; mode 7 left no name because its range check comes before the loader.
	KTEST_EXPECT_STREQ(requested, " xfrm-type-2-51 xfrm-mode-2-1");
	// Returns the reference taken by the successful lookup above.
	xfrm_put_transform_type(&esp);
}

KTEST(xfrm_registry, states_initialise_through_registered_types_and_modes)
{
	ipv4_table_aside aside;
	loader_stand_in loader;
	// A namespace block of the case's own, so its states stay out of init_net.
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	static xfrm_state_afinfo v4 = {};
	v4.family = 2;
	static const xfrm_type esp = {"test esp", nullptr, IPPROTO_ESP, XFRM_TYPE_REPLAY_PROT,
				      count_init, nullptr, no_op, no_op, nullptr, nullptr};
	static xfrm_mode transport = {no_op, no_op, no_op, no_op, nullptr, nullptr,
				      XFRM_MODE_TRANSPORT, 0};
	auto state = [&](u16 family, u8 mode, u16 sel_family) {
		xfrm_state *x = xfrm_state_alloc(&net);
		if (x) {
			x->family = family;
			x->proto = IPPROTO_ESP;
			x->mode = mode;
			x->sel.family = sel_family;
			x->replay_window = 32;
		}
		return x;
	};
	// Order matters: the first row must run while family 2 is still empty, and the second row's
	// flag triggers the registration that the remaining rows rely on.
	struct {
		u16 family;
		u8 mode;
		u16 sel_family;
		bool registered;
		int result;
	} const cases[] = {
		{2, XFRM_MODE_TRANSPORT, 2, false, -EAFNOSUPPORT},	// nothing registered
		{3, XFRM_MODE_TRANSPORT, 3, true, -EAFNOSUPPORT},	// a family without operations
		{2, XFRM_MODE_TUNNEL, 2, true, -EPROTONOSUPPORT},	// no such mode
		{2, XFRM_MODE_TRANSPORT, 10, true, -EPROTONOSUPPORT},	// transport across families
		{2, XFRM_MODE_TRANSPORT, 0, true, -EPROTONOSUPPORT},	// any family needs a tunnel
		{2, XFRM_MODE_TRANSPORT, 2, true, 0},
	};
	inits = 0;
	for (const auto &c : cases) {
		// True once, at the second row; later rows find the table in place.
		if (c.registered && !xfrm_state_ops_for_family(2)) {
			KTEST_ASSERT_EQ(xfrm_state_register_afinfo(&v4), 0);
			KTEST_ASSERT_EQ(xfrm_register_type(&esp, 2), 0);
			KTEST_ASSERT_EQ(xfrm_register_mode(&transport, 2), 0);
		}
		xfrm_state *x = state(c.family, c.mode, c.sel_family);
		KTEST_ASSERT(x);
		KTEST_EXPECT_EQ(xfrm_init_state(x), c.result);
		if (c.result == 0) {
			KTEST_EXPECT_EQ(x->km_state, XFRM_STATE_VALID);
			KTEST_EXPECT(x->type == &esp && x->outer_mode == &transport);
			KTEST_EXPECT(x->repl != nullptr);
			KTEST_EXPECT_EQ(x->type_flags, XFRM_TYPE_REPLAY_PROT);
		}
		// The state is retired by hand before its reference is dropped, whether or not
		// initialisation succeeded.
		x->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
	}
	// Only the last row may reach the type's init hook; the five refused rows must fail before it.
	KTEST_EXPECT_EQ(inits, 1);
	// Mode and type go before the table, since both are looked up through the family's slot.
	KTEST_EXPECT_EQ(xfrm_unregister_mode(&transport, 2), 0);
	KTEST_EXPECT_EQ(xfrm_unregister_type(&esp, 2), 0);
	KTEST_EXPECT_EQ(xfrm_state_unregister_afinfo(&v4), 0);
}

} // namespace kernel
