#ifndef QUERY_MATCHER_EXPORT_H
#define QUERY_MATCHER_EXPORT_H

/// Marks a class or function of the matcher library (libtavro-query-matcher) as part of its
/// binary interface. The library is built with every symbol hidden unless it carries this mark, so
/// everything a host may call that is not defined in a header carries it: a class with out-of-line
/// members or a vtable, a free function, a static data member. Inline members and templates need no
/// mark.
#define QUERY_MATCHER_API __attribute__((visibility("default")))

#endif  // QUERY_MATCHER_EXPORT_H
