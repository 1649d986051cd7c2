#ifndef QUERY_SHELL_MATCHPRINTER_H
#define QUERY_SHELL_MATCHPRINTER_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "pelko/raw_ostream.h"
#include "query/matcher/MatchFinder.h"
#include "tavro/Location.h"
#include "tavro/query/QuerySession.h"

namespace tavro::query::shell {

/// How `match` shows each match.
enum class OutputMode {
  Location,  // a note with the source line and a caret; one per bound operation too
  Op,        // one line per match: its position and the operation's line as the printer writes it
  Tree,      // the position, then the operation and everything nested in it
  Count,     // only the count line
  Json,      // one JSON object per match, then one with the totals
};

/// The mode called `name` ("location", "op", "tree", "count", "json"), or nothing.
std::optional<OutputMode> outputModeNamed(pelko::StringRef name);
/// The name of `mode`.
const char* outputModeName(OutputMode mode);
/// The names of every mode, indexed by the mode.
pelko::ArrayRef<const char*> outputModeNames();
/// The names of every mode, for messages: "location, op, tree, count or json".
extern const char kOutputModeNames[];

/// The bytes of one JSON record of the printer. A record is some thirty short pieces: appended
/// to a string, each went through the string's out-of-line append, which cost more than the
/// copy itself. Here a piece whose length the compiler knows, as every literal's, is copied in
/// place.
class JsonRecord {
 public:
  const char* data() const { return bytes_.data(); }
  size_t size() const { return size_; }
  pelko::StringRef view() const { return pelko::StringRef(bytes_.data(), size_); }
  void clear() { size_ = 0; }
  void append(const char* bytes, size_t count) {
    if (count == 0) return;  // an empty text may have no bytes at all to copy from
    if (bytes_.size() - size_ < count) bytes_.resize(std::max(2 * bytes_.size(), size_ + count));
    std::memcpy(bytes_.data() + size_, bytes, count);
    size_ += count;
  }
  template <size_t N>
  JsonRecord& operator+=(const char (&literal)[N]) {
    append(literal, N - 1);
    return *this;
  }
  JsonRecord& operator+=(pelko::StringRef text) {
    append(text.data(), text.size());
    return *this;
  }
  JsonRecord& operator+=(char c) {
    append(&c, 1);
    return *this;
  }

 private:
  // Sized to the capacity; the bytes past `size_` are not part of the record.
  std::vector<char> bytes_;
  size_t size_ = 0;
};

/// Writes the matches of one `match` command to a stream in one of the output modes. Names,
/// lines and paths that came from the file are written escaped. Each match is gathered and
/// handed to the stream in one write; the storage for it is kept from one match to the next.
class MatchPrinter {
 public:
  /// The most lines of the printed tree that tree mode shows for one match; a line then says
  /// how many more there were.
  static constexpr size_t kMaxTreeLines = 200;

  /// The most bytes of a text from the user or the file that a JSON record carries in one
  /// string; a longer one is cut at a character and ends in "...".
  static constexpr size_t kMaxJsonText = 4096;

  /// What the matches are of: the query's text and the loaded file they are in, which JSON
  /// records carry, and whether the count lines name the file ("FILE: 2 matches."), as they do
  /// in a session of several files.
  struct Source {
    pelko::StringRef query;
    pelko::StringRef file;
    bool fileInCounts = false;
  };

  /// `session` holds the text the matched operations were read from.
  MatchPrinter(tavro::query::QuerySession& session, pelko::raw_ostream& out, OutputMode mode,
               const Source& source);

  /// Writes `matches` in source order, the first `maxMatches` of them (0: all), each with what
  /// its names bound, then the count. False when Ctrl-C stopped the writing before the count.
  bool printMatches(const std::vector<matcher::MatchFinder::BoundMatch>& matches,
                    size_t maxMatches);

  /// Writes the count line of `matches` matches alone, as count mode shows them.
  void printCount(size_t matches) { writeCount(matches, " match.\n", " matches.\n"); }

  /// Writes the JSON record of an error of the query `query`: its message and where in the
  /// query's text it is (null for a line of 0), and the loaded file it concerns (null when
  /// empty). docs/json-output.md describes every record.
  static void printJsonError(pelko::raw_ostream& out, pelko::StringRef query, pelko::StringRef file,
                             unsigned line, unsigned column, pelko::StringRef message);

 private:
  struct Placed;
  void prefetchAhead(const std::vector<Placed>& placed, size_t next) const;
  void appendNotes(const Placed& match);
  std::optional<pelko::StringRef> sourceLineOf(const tavro::FileLineColLoc& loc) const;
  void appendNote(const tavro::FileLineColLoc& loc, const std::optional<pelko::StringRef>& line,
                  const std::string* binding);
  void appendPrinted(const Placed& match);
  void appendMoreBindings(size_t more);
  void appendPosition(const std::optional<tavro::FileLineColLoc>& loc);
  void appendLineAndColumn(const tavro::FileLineColLoc& loc);
  void appendPrintedLines();
  void appendJson(const Placed& match);
  void writeCount(size_t count, const char* one, const char* many);

  tavro::query::QuerySession& session_;
  pelko::raw_ostream& out_;
  OutputMode mode_;
  Source source_;
  // The start of every match record, and of the summary: its type, query and file.
  JsonRecord matchStart_, summaryStart_;
  // The JSON record being written, kept from one match to the next.
  JsonRecord json_;
  // The bytes of the match being written, and a stream onto them that has colours where `out_`
  // has them.
  std::string record_;
  pelko::raw_string_ostream recordStream_{record_};
  // A name as shown, made again only when the name is another string: nearly every record
  // repeats the file's. The tree and the session outlive the printer, so the name stays put.
  struct ShownName {
    pelko::StringRef source;
    std::string shown;
    const std::string& of(pelko::StringRef name, void (*shape)(std::string&, pelko::StringRef));
  };
  ShownName shownName_;
  // Keeps the first lines written to it, up to a bound, and counts the rest.
  class FirstLines : public pelko::raw_ostream {
   public:
    explicit FirstLines(std::string& kept) : kept_(kept) {}
    /// Starts again, to keep at most `maxLines` lines.
    void start(size_t maxLines);
    /// The lines written past the bound.
    size_t linesPast() const { return linesPast_; }

   private:
    void writeImpl(const char* bytes, size_t count) override;
    std::string& kept_;
    size_t linesLeft_ = 0;
    size_t linesPast_ = 0;
  };
  // What the IR printer wrote of the operation being shown, before it is escaped.
  std::string printed_;
  FirstLines printedStream_{printed_};
};

}  // namespace tavro::query::shell

#endif  // QUERY_SHELL_MATCHPRINTER_H
