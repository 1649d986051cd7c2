#ifndef TAVRO_EXPORT_H
#define TAVRO_EXPORT_H

/// Marks a class or function of the IR library (libtavro) as part of its binary interface. The
/// library is built with every symbol hidden unless it carries this mark, so everything a host
/// may call that is not defined in a header carries it: a class with out-of-line members or a
/// vtable, a free function, a static data member. Inline members and templates need no mark.
#define TAVRO_API __attribute__((visibility("default")))

#endif  // TAVRO_EXPORT_H
