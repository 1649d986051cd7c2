#ifndef TAVRO_QUERY_QUERYSESSION_H
#define TAVRO_QUERY_QUERYSESSION_H

#include <string>

#include "pelko/SourceMgr.h"
#include "tavro/Export.h"

namespace tavro::query {

/// What a query tool keeps for one loaded IR text: the source manager that holds the text and
/// the identifier of its buffer there, so that positions of operations can be shown as source
/// lines. The session owns its source manager; it is used by one thread at a time.
class TAVRO_API QuerySession {
 public:
  QuerySession() = default;
  QuerySession(const QuerySession&) = delete;
  QuerySession& operator=(const QuerySession&) = delete;

  /// Adds `text` under `name` to the source manager and makes it the session's buffer.
  unsigned loadBuffer(std::string text, std::string name);
  /// As above, with a mapped file's text, which the session then keeps mapped.
  unsigned loadBuffer(pelko::MappedFile text, std::string name);

  pelko::SourceMgr& getSourceManager() { return sourceMgr_; }
  const pelko::SourceMgr& getSourceManager() const { return sourceMgr_; }
  /// The buffer in which locations are looked up; 0 until a buffer is loaded.
  unsigned getBufferId() const { return bufferId_; }

 private:
  pelko::SourceMgr sourceMgr_;
  unsigned bufferId_ = 0;
};

}  // namespace tavro::query

#endif  // TAVRO_QUERY_QUERYSESSION_H
