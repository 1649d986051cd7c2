#ifndef PELKO_EXPORT_H
#define PELKO_EXPORT_H

/// Marks a class or function of the support library (libpelko) as part of its binary interface. The
/// library is built with every symbol hidden unless it carries this mark, so everything a host
/// may call that is not defined in a header carries it: a class with out-of-line members or a
/// vtable, a free function, a static data member. Inline members and templates need no mark.
#define PELKO_API __attribute__((visibility("default")))

#endif  // PELKO_EXPORT_H
