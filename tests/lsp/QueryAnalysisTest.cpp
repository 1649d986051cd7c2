#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostMatchers.h"
#include "QueryAnalysis.h"
#include "QueryLanguage.h"

namespace tavro::query::lsp {
namespace {

// An analysis reads at most as many files through `source` as the shell does for a -f script;
// each source command past the bound says so and reads nothing.
TEST(QueryAnalysisTest, SourcingIsBoundAsInTheShell) {
  matcher::Registry registry;
  host::registerHostMatchers(registry);
  struct Case {
    const char* name;
    std::string text;
    std::string sourced;  // the text of every file read
    unsigned reads;
    std::string error;
    size_t errors;  // the source commands that get it: every one past the bound
  };
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "source leaf.tq\n";
  const Case cases[] = {
      {"a file that sources itself three times", "source fan.tq\n",
       "source fan.tq\nsource fan.tq\nsource fan.tq\n", host::kMaxSourceDepth,
       "'source' nests more than 16 files deep", 1},
      {"many files", wide, "let x isLeaf()\n", host::kMaxSourcedFiles,
       "'source' reads more than 64 files for one command", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned reads = 0;
    QueryAnalysis analysis(c.text, registry,
                           [&](const std::string&, std::string& text, std::string&) {
                             ++reads;
                             text = c.sourced;
                             return true;
                           });
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(analysis.diagnostics().size(), c.errors);
    for (const FileDiagnostic& diagnostic : analysis.diagnostics())
      EXPECT_EQ(diagnostic.message, c.error);
  }
}

// Text behind a complete expression keeps the library's message and gets the shell's note.
TEST(QueryAnalysisTest, TextBehindACompleteExpressionIsNamedInANote) {
  matcher::Registry registry;
  host::registerHostMatchers(registry);
  QueryAnalysis analysis("m isLeaf()))\nlet x isLeaf() hasName\n", registry);
  std::vector<std::string> messages;
  for (const FileDiagnostic& diagnostic : analysis.diagnostics())
    messages.push_back(std::to_string(diagnostic.begin) + "-" + std::to_string(diagnostic.end) +
                       " " + diagnostic.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "10-11 Unexpected end of code.\nnote: found ')' after a complete "
                          "expression",
                          "28-35 Unexpected end of code.\nnote: found 'hasName' after a complete "
                          "expression"}));
}

// A use before any let of its name points at the first let behind it, among names that begin
// alike and a name let twice.
TEST(QueryAnalysisTest, UseBeforeLetNamesTheNextLetOfThatName) {
  matcher::Registry registry;
  host::registerHostMatchers(registry);
  QueryAnalysis analysis(
      "match ab\nmatch abc\nlet abc isLeaf()\nlet ab isLeaf()\nlet ab isLeaf()\nlet a isLeaf()\n"
      "match ab\n",
      registry);
  std::vector<std::string> messages;
  for (const FileDiagnostic& diagnostic : analysis.diagnostics())
    messages.push_back(std::to_string(diagnostic.begin) + "-" + std::to_string(diagnostic.end) +
                       " " + diagnostic.code + " " + diagnostic.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "6-8 UseBeforeLet 'ab' is used before the let that defines it, on line 4",
                "15-18 UseBeforeLet 'abc' is used before the let that defines it, on line 3"}));
}

}  // namespace
}  // namespace tavro::query::lsp
