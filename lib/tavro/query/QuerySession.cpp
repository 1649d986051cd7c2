/*
 * Moves query text, held as a string or a mapped file, into the source manager and keeps the
 * latest buffer's id.
 */
#include "tavro/query/QuerySession.h"

#include <utility>

namespace tavro::query {

unsigned QuerySession::loadBuffer(std::string text, std::string name) {
  bufferId_ = sourceMgr_.AddNewSourceBuffer(std::move(text), std::move(name));
  return bufferId_;
}

unsigned QuerySession::loadBuffer(pelko::MappedFile text, std::string name) {
  bufferId_ = sourceMgr_.AddNewSourceBuffer(std::move(text), std::move(name));
  return bufferId_;
}

}  // namespace tavro::query
