// Shell-style wildcard matching of a whole string: '?', '*', bracket classes and '\'.
#pragma once

namespace kernel {

[[nodiscard]] bool glob_match(const char *pattern, const char *str);

} // namespace kernel
