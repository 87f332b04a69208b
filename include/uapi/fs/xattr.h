// Extended-attribute calls: the flags of setxattr(2) and the limits on names and values.
#pragma once

namespace kernel {

constexpr int XATTR_CREATE = 0x1;	// fail with EEXIST when the attribute exists
constexpr int XATTR_REPLACE = 0x2;	// fail with ENODATA when it does not
constexpr unsigned XATTR_NAME_MAX = 255;
constexpr unsigned XATTR_SIZE_MAX = 65536;

} // namespace kernel
