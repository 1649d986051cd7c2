// Scripted sessions: the built shell runs on the bundled samples, and what it writes to each
// stream is compared byte for byte, together with its exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Session {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // standard input, which is never a terminal here
  std::string out;
  std::string err;
  int status;
};

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the shell from the top of the source tree with `args`, `input` on standard input and
// both output streams caught in files.
Outcome runShell(const std::vector<std::string>& args, const std::string& input) {
  char dir[] = "/tmp/shell-session-XXXXXX";
  if (!::mkdtemp(dir)) return {};
  std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out",
              err = std::string(dir) + "/err";
  std::ofstream(in, std::ios::binary) << input;
  pid_t child = ::fork();
  if (child == 0) {
    int inFd = ::open(in.c_str(), O_RDONLY);
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inFd < 0 || outFd < 0 || errFd < 0 || ::chdir(SOURCE_DIR) != 0) ::_exit(126);
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    std::vector<char*> argv{const_cast<char*>(QUERY_SHELL_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(QUERY_SHELL_PATH, argv.data());
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
    outcome.status = WEXITSTATUS(status);
  outcome.out = readFile(out);
  outcome.err = readFile(err);
  for (const std::string& file : {in, out, err}) std::remove(file.c_str());
  ::rmdir(dir);
  return outcome;
}

void expectSessions(const std::vector<Session>& sessions) {
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.name);
    Outcome outcome = runShell(session.args, session.input);
    EXPECT_EQ(outcome.out, session.out);
    EXPECT_EQ(outcome.err, session.err);
    EXPECT_EQ(outcome.status, session.status);
  }
}

const char kUsage[] = "usage: query-shell [--color=auto|always|never] [-c COMMAND]... FILE\n";

// The notes of examples/loops.ir that the sessions below print.
const char kLoopNote[] =
    "examples/loops.ir:7:7: \n"
    "      ctl.loop(lower = 0, step = 1) {\n"
    "      ^\n";
const char kInnerIfNote[] =
    "examples/loops.ir:21:9: \n"
    "        ctl.if {\n"
    "        ^\n";

TEST(SessionTest, MatchPrintsEveryMatchAndItsBindings) {
  expectSessions({
      {"match notes each root and counts",
       {"examples/loops.ir", "-c", "match hasChild(hasName(\"mem.load\"))"},
       "",
       std::string(kLoopNote) + kInnerIfNote + "2 matches.\n",
       "",
       0},
      {"the short form and a count of one",
       {"examples/loops.ir", "-c", "m attrIs(\"name\", \"sum\")"},
       "",
       "examples/loops.ir:4:3: \n"
       "  func.def(name = \"sum\", arity = 2) {\n"
       "  ^\n"
       "1 match.\n",
       "",
       0},
      {"no match",
       {"examples/loops.ir", "-c", "match hasName(\"nothing\")"},
       "",
       "0 matches.\n",
       "",
       0},
      {"an extracted name shows what each match bound",
       {"examples/loops.ir", "-c", "match hasChild(hasName(\"mem.load\")).extract(\"load\")"},
       "",
       std::string(kLoopNote) +
           "examples/loops.ir:8:9: note: \"load\" binds here\n"
           "        mem.load(slot = 0)\n"
           "        ^\n" +
           kInnerIfNote +
           "examples/loops.ir:24:11: note: \"load\" binds here\n"
           "          mem.load(slot = 1)\n"
           "          ^\n"
           "2 matches.\n",
       "",
       0},
      {"colours on request",
       {"examples/loops.ir", "--color=always", "-c",
        "match attrIs(\"name\", \"sum\").extract(\"f\")"},
       "",
       "\033[1mexamples/loops.ir:4:3: \033[1m\n"
       "\033[0m  func.def(name = \"sum\", arity = 2) {\n"
       "\033[1;32m  ^\033[0m\n"
       "\033[1mexamples/loops.ir:4:3: \033[1;36mnote: \033[1m\"f\" binds here\n"
       "\033[0m  func.def(name = \"sum\", arity = 2) {\n"
       "\033[1;32m  ^\033[0m\n"
       "1 match.\n",
       "",
       0},
  });
}

TEST(SessionTest, LetNamesValuesForLaterCommands) {
  expectSessions({
      {"a script on standard input, with comments and blank lines",
       {"examples/loops.ir"},
       "# names for later\n"
       "\n"
       "let load \"mem.load\"\n"
       "let inLoop hasAncestor(hasName(\"ctl.loop\"))\n"
       "match allOf(hasName(load), inLoop).extract(\"loop\")\n"
       "  # a later let replaces the value\n"
       "let load \"cmp.lt\"\n"
       "m hasName(load)\n",
       "examples/loops.ir:8:9: \n"
       "        mem.load(slot = 0)\n"
       "        ^\n"
       "examples/loops.ir:7:7: note: \"loop\" binds here\n"
       "      ctl.loop(lower = 0, step = 1) {\n"
       "      ^\n"
       "1 match.\n"
       "examples/loops.ir:16:7: \n"
       "      cmp.lt(predicate = \"slt\")\n"
       "      ^\n"
       "examples/loops.ir:20:9: \n"
       "        cmp.lt(predicate = \"sgt\")\n"
       "        ^\n"
       "2 matches.\n",
       "",
       0},
      {"several commands in one -c, and quit ends the session",
       {"examples/loops.ir", "-c", "let n \"ctl.yield\"\nmatch hasName(n)", "-c", "quit", "-c",
        "match nope("},
       "",
       "examples/loops.ir:10:9: \n"
       "        ctl.yield\n"
       "        ^\n"
       "1 match.\n",
       "",
       0},
      {"an empty script does nothing", {"examples/loops.ir"}, "", "", "", 0},
  });
}

// Each matcher holds its inner matchers, and destroying or running one recurses once per
// level; a chain of lets must not get past the bound that one expression has.
TEST(SessionTest, LetChainsAreBoundLikeOneExpression) {
  auto wrap = [](const std::string& inner, int times) {
    std::string text = inner;
    for (int i = 0; i < times; ++i) text = "hasChild(" + text + ")";
    return text;
  };
  const std::string tooDeep = wrap("a", 56);  // 257 calls
  expectSessions({
      {"a chain of named matchers deeper than the bound",
       {"examples/loops.ir"},
       "let a " + wrap("isLeaf()", 200) + "\n" +  // 201 calls
           "let b " + wrap("a", 55) + "\n" +      // 256: at the bound
           "let c " + tooDeep + "\n" +            // 257
           "match hasChild(b)\n" +                // 257
           "match b\n",
       "0 matches.\n",
       "let c " + tooDeep + "\n" +
           "      ^\n"
           "1:1: Failed to build matcher: nesting limit of 256 matcher calls exceeded.\n"
           "match hasChild(b)\n"
           "      ^\n"
           "1:1: Failed to build matcher: nesting limit of 256 matcher calls exceeded.\n",
       1},
  });
}

TEST(SessionTest, HelpListsCommandsAndMatchers) {
  expectSessions({
      {"help",
       {"examples/kernels.ir", "-c", "help"},
       "",
       "Commands:\n"
       "  match EXPR      print every operation that EXPR matches (short: m EXPR)\n"
       "  let NAME EXPR   keep the value of EXPR under NAME for later expressions\n"
       "  help            show this text\n"
       "  quit            leave the shell (so does the end of the input)\n"
       "Matchers:\n"
       "  Matcher: allOf(Matcher,...)\n"
       "  Matcher: anyOf(Matcher,...)\n"
       "  Matcher: attrIs(String, String)\n"
       "  Matcher: hasAncestor(Matcher)\n"
       "  Matcher: hasAttr(String)\n"
       "  Matcher: hasChild(Matcher)\n"
       "  Matcher: hasDescendant(Matcher)\n"
       "  Matcher: hasName(String)\n"
       "  Matcher: hasParent(Matcher)\n"
       "  Matcher: isLeaf()\n"
       "  Matcher: regionCount(Signed)\n",
       "",
       0},
  });
}

TEST(SessionTest, ErrorsShowUnderTheCommandAndFailTheScript) {
  expectSessions({
      {"every kind of failing command, and the session goes on",
       {"examples/loops.ir"},
       "match hasName(\"x\"\n"
       "match hasName(1)\n"
       "match hasParent()\n"
       "match nope(1 2)\n"
       "match 'abc'\n"
       "frob\n"
       "let 2x isLeaf()\n"
       "let x\n"
       "let y hasName(\n"
       "help me\n"
       "quit now\n"
       "match isLeaf().extract(\"l\"\n"
       "\tm\thasName(true)\n"
       "match hasName(\"ctl.yield\")\n",
       "examples/loops.ir:10:9: \n"
       "        ctl.yield\n"
       "        ^\n"
       "1 match.\n",
       "match hasName(\"x\"\n"
       "             ^\n"
       "1:8: Error parsing matcher. Found end-of-code while looking for ')'.\n"
       "match hasName(1)\n"
       "              ^\n"
       "1:9: Incorrect type for arg 1. (Expected = String) != (Actual = Signed)\n"
       "match hasParent()\n"
       "      ^\n"
       "1:1: Incorrect argument count. (Expected = 1) != (Actual = 0)\n"
       "match nope(1 2)\n"
       "      ^      ^\n"
       "1:1: Matcher not found: nope\n"
       "1:8: Error parsing matcher. Found token <2> while looking for ','.\n"
       "match 'abc'\n"
       "Input value is not a matcher expression.\n"
       "error: unknown command 'frob'; 'help' lists the commands\n"
       "error: '2x' cannot be used in an expression: a name is letters and digits, starting "
       "with a letter, and not true or false\n"
       "error: 'let' needs a name and an expression: let NAME EXPR\n"
       "let y hasName(\n"
       "             ^\n"
       "1:8: Error parsing matcher. Found end-of-code while looking for ')'.\n"
       "error: 'help' takes no arguments\n"
       "error: 'quit' takes no arguments\n"
       "match isLeaf().extract(\"l\"\n"
       "                          ^\n"
       "1:21: Missing ')' for the chained call.\n"
       "\tm\thasName(true)\n"
       "\t \t        ^\n"
       "1:9: Incorrect type for arg 1. (Expected = String) != (Actual = Boolean)\n",
       1},
      {"a failing -c command",
       {"examples/loops.ir", "-c", "match isLeaf(1)"},
       "",
       "",
       "match isLeaf(1)\n"
       "      ^\n"
       "1:1: Incorrect argument count. (Expected = 0) != (Actual = 1)\n",
       1},
  });
}

TEST(SessionTest, BadFilesAndCommandLinesStopBeforeAnyCommand) {
  expectSessions({
      {"malformed IR",
       {"examples/broken.ir", "-c", "help"},
       "",
       "",
       "examples/broken.ir:3:26: error: expected ',' or ')' after the attribute value, found "
       "'{'\n"
       "  func.def(name = \"main\" {\n"
       "                         ^\n",
       1},
      {"missing file",
       {"examples/missing.ir", "-c", "help"},
       "",
       "",
       "examples/missing.ir: error: cannot open the file: No such file or directory\n",
       1},
      {"no file", {}, "", "", std::string("query-shell: error: no IR file given\n") + kUsage, 2},
      {"two files",
       {"examples/loops.ir", "examples/kernels.ir"},
       "",
       "",
       std::string("query-shell: error: one IR file only\n") + kUsage,
       2},
      {"-c without its command",
       {"examples/loops.ir", "-c"},
       "",
       "",
       std::string("query-shell: error: '-c' needs a command\n") + kUsage,
       2},
      {"a colour mode that does not exist",
       {"--color=sometimes", "examples/loops.ir"},
       "",
       "",
       std::string("query-shell: error: '--color' takes auto, always or never\n") + kUsage,
       2},
      {"an unknown option",
       {"-x", "examples/loops.ir"},
       "",
       "",
       std::string("query-shell: error: unknown option '-x'\n") + kUsage,
       2},
  });
}

}  // namespace
