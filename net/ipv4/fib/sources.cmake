# IPv4 routing tables: the trie, route information and nexthops, the front end with its tables
# and messages, and the policy rules.
list(APPEND kernel_sources)
