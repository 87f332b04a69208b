// user_ptr: the conversions that happen on their own (adding const, typed memory passed as
// untyped) and the ones that must be written as user_ptr_cast. Checked at compile time: a
// conversion that becomes implicit again fails the build of this file.
#include <gtest/gtest.h>

#include <lib/type_traits.h>
#include <lib/user_ptr.h>

namespace {

using kernel::is_constructible_v;
using kernel::is_convertible_v;
using kernel::uintptr_t;
using kernel::user_ptr;

struct record {
	int a;
};

// The traits themselves tell a const-dropping pointer conversion from an allowed one.
static_assert(is_convertible_v<int *, const int *> && !is_convertible_v<const int *, int *>);
static_assert(!is_constructible_v<int *, const int *>);

// Implicit: adding const, and typed memory where untyped memory is expected.
static_assert(is_convertible_v<user_ptr<int>, user_ptr<const int>>);
static_assert(is_convertible_v<user_ptr<record>, user_ptr<void>>);
static_assert(is_convertible_v<user_ptr<int>, user_ptr<const void>>);
static_assert(is_convertible_v<user_ptr<const record>, user_ptr<const void>>);

// Dropping const: neither implicit nor by construction.
static_assert(!is_constructible_v<user_ptr<int>, user_ptr<const int>>);
static_assert(!is_constructible_v<user_ptr<void>, user_ptr<const void>>);
static_assert(!is_constructible_v<user_ptr<record>, user_ptr<const int>>);
static_assert(!is_constructible_v<user_ptr<void>, user_ptr<const record>>);

// Changing the type: only by the cast.
static_assert(!is_constructible_v<user_ptr<record>, user_ptr<int>>);
static_assert(!is_constructible_v<user_ptr<int>, user_ptr<void>>);
static_assert(!is_constructible_v<user_ptr<const int>, user_ptr<const void>>);
static_assert(!is_constructible_v<user_ptr<const char>, user_ptr<const int>>);

// An address becomes a user pointer only when said.
static_assert(!is_convertible_v<uintptr_t, user_ptr<int>>);
static_assert(is_constructible_v<user_ptr<int>, uintptr_t>);

TEST(UserPtr, CastKeepsTheAddressAcrossTypesAndConst)
{
	constexpr user_ptr<const void> raw(0x7fff1234);
	constexpr auto words = kernel::user_ptr_cast<kernel::u32>(raw);
	static_assert(kernel::is_same_v<decltype(words), const user_ptr<kernel::u32>>);
	EXPECT_EQ(words.unsafe_address(), 0x7fff1234u);
	const user_ptr<const void> back = words;
	EXPECT_EQ(back.unsafe_address(), raw.unsafe_address());
}

} // namespace
