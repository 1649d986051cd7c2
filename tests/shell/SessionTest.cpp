// Scripted sessions: the built shell runs on the bundled samples, and what it writes to each
// stream is compared byte for byte, together with its exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "IRFiles.h"
#include "LargeInputs.h"
#include "Shell.h"
#include "pelko/raw_ostream.h"
#include "tavro/IRReader.h"
#include "tavro/query/QuerySession.h"

namespace {

using tavro::query::shell::QueryShell;

// One row of a session table. expectSessions hands `args` and `input` to a runner and compares the
// three results exactly, so `out` and `err` hold the complete text, and an empty string there
// means that nothing may be written. A row meant for runInProcess starts its `args` with the one
// IR file and goes on with pairs of a flag and its value; rows with other options need runBinary.
struct Session {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // standard input, which is never a terminal here
  std::string out;
  std::string err;
  int status;
};

// What a run left behind. The status stays -1 when there is no exit status to report: the scratch
// folder or the fork failed, a signal ended the shell, or runInProcess could not start. No session
// expects -1, so such a run shows up as a mismatch instead of passing with empty output.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Where the shell's standard input and output go instead of the session's files.
struct Streams {
  const char* in = nullptr;        // a path opened for reading
  const char* out = nullptr;       // a path opened for writing, or "closed"
  // The wait for output polls the scratch file that standard output goes to by default. With `out`
  // set to another path that file stays empty, and the wait would end only when the shell does,
  // with no signal sent.
  bool interruptOnOutput = false;  // send SIGINT once the shell has written to standard output
  size_t addressSpace = 0;         // the bytes the shell may map, when not 0
};

Streams withAddressSpace(size_t bytes) {
  Streams streams;
  streams.addressSpace = bytes;
  return streams;
}

std::string repeated(const std::string& text, size_t times) {
  std::string all;
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, the same as an empty file; the polling in runShell takes both as "nothing written yet".
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A folder of its own for the files a test and the shell exchange (tests run in parallel, here
// and in other checkouts), removed with them at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    char dir[] = "/tmp/shell-session-XXXXXX";
    // mkdtemp replaces the X's in place, which is why `dir` is a writable array and not a pointer
    // to a literal. When it fails, `path_` stays empty and made() reports it.
    if (::mkdtemp(dir)) path_ = dir;
  }
  ~ScratchFolder() {
    // rmdir removes only an empty folder, so the files go first. Only files made through write()
    // are listed; one created at a path() by other means would keep the folder from being removed.
    // A file written twice is listed twice, and the second removal simply finds nothing.
    for (const std::string& file : files_) std::remove(file.c_str());
    ::rmdir(path_.c_str());
  }
  // Writes `text` to the file `name` in the folder and returns its path.
  std::string write(const std::string& name, const std::string& text) {
    files_.push_back(path(name));
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the path is returned. Writing a name again truncates and refills the same file
    // instead of putting a new one in its place, which the tests of changed files below build on.
    std::ofstream(files_.back(), std::ios::binary) << text;
    return files_.back();
  }
  // Builds the name without creating anything, so it also serves for files that must be missing
  // and for a script that has to contain its own path before it is written.
  std::string path(const std::string& name) const { return path_ + "/" + name; }
  bool made() const { return !path_.empty(); }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Runs the shell from the top of the source tree with `args`, `input` on standard input and
// both output streams caught in files, unless `streams` says otherwise.
Outcome runShell(const std::vector<std::string>& args, const std::string& input,
                 Streams streams = {}) {
  // Lives until the function returns, so both outputs must be read into the outcome before then;
  // the destructor deletes the files they come from.
  ScratchFolder folder;
  if (!folder.made()) return {};
  // The output files exist, empty, before the fork, so the parent can poll `out` at once without
  // depending on how far the child has come.
  std::string in = folder.write("in", input), out = folder.write("out", ""),
              err = folder.write("err", "");
  pid_t child = ::fork();
  // The child leaves this block through execv or _exit and never returns from the function. A
  // return or a plain exit would run the parent's cleanup a second time, the removal of the
  // scratch folder included, and carry on with the test program in two processes.
  if (child == 0) {
    bool closeOut = streams.out && std::string(streams.out) == "closed";
    int inFd = ::open(streams.in ? streams.in : in.c_str(), O_RDONLY);
    // A session that wants standard output closed still opens the scratch file here, so that the
    // redirections below are the same in each case; descriptor 1 is then closed after them.
    int outFd = ::open(streams.out && !closeOut ? streams.out : out.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The files are opened before the change of directory, so a relative path in `streams` would
    // be taken from the caller's directory. Status 126 stands for a failed setup and 127 for a
    // failed exec; no session expects either, so neither can pass for a result of the shell.
    if (inFd < 0 || outFd < 0 || errFd < 0 || ::chdir(SOURCE_DIR) != 0) ::_exit(126);
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    // Has to follow the dup2 calls, since the second of them would open descriptor 1 again. The
    // shell's writes then fail with "Bad file descriptor", which LostInputAndOutputFail looks for.
    if (closeOut) ::close(1);
    // The limit is set last, so that it weighs on little of the setup, and it stays in force
    // across execv. Soft and hard limit are the same, which keeps an unprivileged shell from
    // raising it again.
    rlimit limit{streams.addressSpace, streams.addressSpace};
    if (streams.addressSpace != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    // execv wants pointers to non-const characters but does not write through them, hence the
    // casts. The first entry is the program's own path, and the null pointer pushed after the
    // arguments marks the end of the list. The strings belong to `args`, which outlives the call.
    std::vector<char*> argv{const_cast<char*>(QUERY_SHELL_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(QUERY_SHELL_PATH, argv.data());
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  // Set when the polling loop has already collected the child. A second waitpid for it would fail
  // and lose the status, and its process number could by then belong to another process, so both
  // the signal and the final wait look at this flag.
  bool reaped = false;
  // After a failed fork `child` is -1, which kill would take as every process it may signal and
  // waitpid as any child. Both uses therefore sit behind a test for a positive number. The loop
  // ends either with output in the file, and then the child is not yet collected and can be
  // signalled, or with the child gone.
  if (child > 0 && streams.interruptOnOutput) {
    // The shell writes and flushes a command's output before it starts the next one.
    while (readFile(out).empty() && !(reaped = ::waitpid(child, &status, WNOHANG) == child))
      ::usleep(10000);
    if (!reaped) ::kill(child, SIGINT);
  }
  // A shell ended by a signal has no exit status, so the outcome keeps its -1. A shell that
  // handles the interrupt and leaves by itself reports 130 here.
  if (child > 0 && (reaped || ::waitpid(child, &status, 0) == child) && WIFEXITED(status))
    outcome.status = WEXITSTATUS(status);
  outcome.out = readFile(out);
  outcome.err = readFile(err);
  return outcome;
}

// Runs a session as the shell's main does, in this process: `args` is the IR file and then
// "-c" commands and "-f" scripts; without them `input` is the script. Starting no process keeps
// the sessions quick under valgrind, which the shell binary's own sessions below pay for.
Outcome runInProcess(const std::vector<std::string>& args, const std::string& input) {
  // The steps follow the order load, scripts, status. A file that does not load ends the run with
  // status 1 before any command, and a missing argument or source directory leaves the -1 that no
  // session expects.
  Outcome outcome;
  // Changes the directory of the whole test process, and it stays changed. The sessions name their
  // samples relative to the source tree, while the files from a ScratchFolder have absolute paths
  // and are found from anywhere.
  if (args.empty() || ::chdir(SOURCE_DIR) != 0) return outcome;
  pelko::raw_string_ostream out(outcome.out), err(outcome.err);
  QueryShell shell(out, err);
  if (!shell.load(args[0])) {
    outcome.status = 1;
    return outcome;
  }
  QueryShell::Status status = QueryShell::Status::Done;
  // Makes a reader that hands out one line per call and then nullopt. The inner lambda holds its
  // own copy of the text and its position in it, so it may outlive the argument, and it is mutable
  // because each call moves `start`.
  auto linesOf = [](const std::string& text) {
    return [text, start = size_t(0)]() mutable -> std::optional<std::string> {
      // The test is "greater", not "greater or equal", so an empty last line still counts. For
      // "a\nb", `start` goes 0, 2, 4 and the third call ends it. For "a\n" the second call starts
      // at 2, equal to the size, and yields an empty line; an empty text yields one empty line as
      // well.
      if (start > text.size()) return std::nullopt;
      // Without a further line end, find returns npos, and the minimum turns that into the end of
      // the text, so the last line needs no terminator.
      size_t end = std::min(text.find('\n', start), text.size());
      std::string line = text.substr(start, end - start);
      start = end + 1;
      return line;
    };
  };
  // Arguments after the file come in pairs, so the index moves by two, and a flag without a value
  // is passed over. After a quit the remaining pairs are not run, which a session below shows with
  // a malformed command behind its quit.
  for (size_t i = 1; i + 1 < args.size() && status != QueryShell::Status::Quit; i += 2) {
    auto lines = linesOf(args[i + 1]);
    // A command script has no name, so its errors carry no file prefix, as in "1:7: error". A
    // script file is read by the shell itself from its path; the line reader built above is then
    // not used.
    status = args[i] == "-f" ? shell.runFile(args[i + 1]) : shell.runScript("", lines);
  }
  if (args.size() == 1) {
    // A file's text ends with its last line end, as standard input's does.
    auto lines =
        linesOf(input.empty() || input.back() != '\n' ? input : input.substr(0, input.size() - 1));
    // An empty input must be kept from the line reader, which would make one blank line of it.
    // Removing the final line end above serves the same purpose: "exit\n" has to give one line,
    // not two.
    if (!input.empty()) status = shell.runScript("<stdin>", lines);
  }
  // An interrupt outranks a failure: 130 is the usual 128 plus the number of SIGINT, 2. Otherwise
  // one failed command anywhere makes the status 1, even when later commands succeeded or the
  // script ended with quit.
  outcome.status = status == QueryShell::Status::Interrupted ? 130 : shell.anyFailed() ? 1 : 0;
  return outcome;
}

// The shell binary itself, for what its main decides: options, exit statuses, streams.
Outcome runBinary(const std::vector<std::string>& args, const std::string& input) {
  // A function of its own because Runner has two parameters, and a pointer to runShell could not
  // leave out the third through its default.
  return runShell(args, input);
}

using Runner = Outcome (*)(const std::vector<std::string>&, const std::string&);

// Uses EXPECT and not ASSERT, so one failing row does not hide the others and a wrong status is
// shown beside the wrong text. The trace adds the row's name to each message, since the line
// number is the same for every row.
void expectSessions(const std::vector<Session>& sessions, Runner runner = runInProcess) {
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.name);
    Outcome outcome = runner(session.args, session.input);
    EXPECT_EQ(outcome.out, session.out);
    EXPECT_EQ(outcome.err, session.err);
    EXPECT_EQ(outcome.status, session.status);
  }
}

// Follows each complaint about the command line. BadCommandLinesStopBeforeAnyCommand compares it
// both with what parseArguments writes and with what the binary puts on standard error, so a new
// option changes this text.
const char kUsage[] =
    "usage: query-shell [-c COMMAND]... [-f SCRIPT]... [-i] [--init FILE] [--output MODE]\n"
    "                   [--threads N] [--color=WHEN] FILE...\n"
    "Try 'query-shell --help' for more.\n";

// The notes of examples/loops.ir that the sessions below print.
const char kLoopNote[] =
    "examples/loops.ir:7:7: \n"
    "      ctl.loop(lower = 0, step = 1) {\n"
    "      ^\n";
// What "r" binds of clamp's returns, in order.
const char kClampReturnsBound[] =
    "examples/loops.ir:18:9: note: \"r\" binds here\n"
    "        func.ret\n"
    "        ^\n"
    "examples/loops.ir:22:11: note: \"r\" binds here\n"
    "          func.ret\n"
    "          ^\n"
    "examples/loops.ir:25:11: note: \"r\" binds here\n"
    "          func.ret\n"
    "          ^\n";
// The note for a match itself has neither the word "note" nor a message, so its first line ends in
// a colon and a space. That trailing space is part of the comparison here and in each text below
// that shows a match.
const char kInnerIfNote[] =
    "examples/loops.ir:21:9: \n"
    "        ctl.if {\n"
    "        ^\n";

// A name given by extract goes to what made the matcher match, not always to the match itself.
// After hasChild or hasOperand it is the operation reached, so "load" sits on the mem.load below
// each match and "zero" on the constant that the add uses. After a plain test such as attrIs it is
// the matched operation, so in the colour session "f" points at the same place as the match.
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
      // The README's first command.
      {"a dataflow query: an add of the constant zero, and the constant",
       {"examples/dataflow.ir", "-c",
        "match allOf(hasName(\"arith.add\"), hasOperand(attrIs(\"value\", \"0\")))"
        ".extract(\"zero\")"},
       "",
       "examples/dataflow.ir:28:12: \n"
       "      %1 = arith.add(%v, %0) : i32\n"
       "           ^\n"
       "examples/dataflow.ir:27:12: note: \"zero\" binds here\n"
       "      %0 = arith.const(value = 0) : i32\n"
       "           ^\n"
       "1 match.\n",
       "",
       0},
  });
  // Goes through the binary because --color is an option of the command line, which runInProcess
  // does not read. The standard output is a file here, so "always" is needed to get the escapes.
  // They set bold for the position, cyan for the word "note" and green for the caret, each reset
  // before the source text.
  expectSessions({{"colours on request",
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
                   0}},
                 runBinary);
}

// The walk visits an operation after everything nested in it; matches print by position.
TEST(SessionTest, MatchesPrintInSourceOrderAndStopAtTheLimit) {
  // Five operations contain a func.ret: the module, both functions and the two ctl.if. The inner
  // one at 21:9 is finished before the outer one at 17:7 in the walk, yet prints after it. The
  // three returns of clamp are bound under the module, the function and the outer ctl.if alike, so
  // the same text appears three times. In the second row a limit of 2 still counts all 4 matches,
  // while a limit of 4, equal to the count, prints no line about more.
  expectSessions({
      {"enclosing operations before what they enclose",
       {"examples/loops.ir", "-c",
        "match allOf(hasDescendant(hasName(\"mem.load\")), hasAttr(\"arity\"))", "-c",
        "match hasDescendant(hasName(\"func.ret\")).extract(\"r\")"},
       "",
       "examples/loops.ir:4:3: \n"
       "  func.def(name = \"sum\", arity = 2) {\n"
       "  ^\n"
       "examples/loops.ir:14:3: \n"
       "  func.def(name = \"clamp\", arity = 3) {\n"
       "  ^\n"
       "2 matches.\n"
       "examples/loops.ir:3:1: \n"
       "module {\n"
       "^\n"
       "examples/loops.ir:12:7: note: \"r\" binds here\n"
       "      func.ret\n"
       "      ^\n" +
           std::string(kClampReturnsBound) +
           "examples/loops.ir:4:3: \n"
           "  func.def(name = \"sum\", arity = 2) {\n"
           "  ^\n"
           "examples/loops.ir:12:7: note: \"r\" binds here\n"
           "      func.ret\n"
           "      ^\n"
           "examples/loops.ir:14:3: \n"
           "  func.def(name = \"clamp\", arity = 3) {\n"
           "  ^\n" +
           kClampReturnsBound +
           "examples/loops.ir:17:7: \n"
           "      ctl.if {\n"
           "      ^\n" +
           kClampReturnsBound +
           "examples/loops.ir:21:9: \n"
           "        ctl.if {\n"
           "        ^\n"
           "examples/loops.ir:22:11: note: \"r\" binds here\n"
           "          func.ret\n"
           "          ^\n"
           "examples/loops.ir:25:11: note: \"r\" binds here\n"
           "          func.ret\n"
           "          ^\n"
           "5 matches.\n",
       "",
       0},
      {"max-matches shows the first matches and how many more there were",
       {"examples/loops.ir", "-c", "set max-matches 2\nmatch hasName(\"func.ret\")", "-c",
        "set max-matches 4\nmatch hasName(\"func.ret\")\nset max-matches 0\nset threads 3\nset"},
       "",
       "examples/loops.ir:12:7: \n"
       "      func.ret\n"
       "      ^\n"
       "examples/loops.ir:18:9: \n"
       "        func.ret\n"
       "        ^\n"
       "2 more matches not shown.\n"
       "4 matches.\n"
       "examples/loops.ir:12:7: \n"
       "      func.ret\n"
       "      ^\n"
       "examples/loops.ir:18:9: \n"
       "        func.ret\n"
       "        ^\n"
       "examples/loops.ir:22:11: \n"
       "          func.ret\n"
       "          ^\n"
       "examples/loops.ir:25:11: \n"
       "          func.ret\n"
       "          ^\n"
       "4 matches.\n"
       "output location\n"
       "max-matches 0\n"
       "threads 3\n"
       "timing off\n",
       "",
       0},
  });
}

// One query goes through the output modes, so the tables differ in form and not in what was found.
// Op mode prints the operation without its body and without quoting the source; tree mode prints
// the operation again from its structure, with the indentation starting at zero wherever it stands
// in the file.
TEST(SessionTest, OpTreeCountAndJsonOutput) {
  const char* kQuery = "match hasChild(hasName(\"mem.load\")).extract(\"load\")";
  expectSessions({
      {"op: each match and each bound operation on a line of its own",
       {"examples/loops.ir", "-c", std::string("set output op\n") + kQuery},
       "",
       "examples/loops.ir:7:7: ctl.loop(lower = 0, step = 1)\n"
       "examples/loops.ir:8:9: \"load\" binds mem.load(slot = 0)\n"
       "examples/loops.ir:21:9: ctl.if\n"
       "examples/loops.ir:24:11: \"load\" binds mem.load(slot = 1)\n"
       "2 matches.\n",
       "",
       0},
      {"tree: the operation and everything in it",
       {"examples/loops.ir", "-c", "set output tree\nmatch hasName(\"ctl.loop\")"},
       "",
       "examples/loops.ir:7:7: \n"
       "ctl.loop(lower = 0, step = 1) {\n"
       "  mem.load(slot = 0)\n"
       "  arith.add\n"
       "  ctl.yield\n"
       "}\n"
       "1 match.\n",
       "",
       0},
  });
  // The mode named on the command line.
  expectSessions(
      {
          {"count, chosen on the command line and by set, of every match whatever the limit",
           {"examples/loops.ir", "--output", "count", "-c", kQuery, "-c",
            "set output location\nm hasName(\"ctl.yield\")\nset output count\nset max-matches "
            "1\nm isLeaf()"},
           "",
           "2 matches.\n"
           "examples/loops.ir:10:9: \n"
           "        ctl.yield\n"
           "        ^\n"
           "1 match.\n"
           "11 matches.\n",
           "",
           0},
          {"json: one object per match, then the totals",
           {"examples/loops.ir", "--output", "json", "-c", kQuery, "-c",
            "set max-matches 1\nmatch hasName(\"cmp.lt\")"},
           "",
           "{\"type\":\"match\",\"query\":\"hasChild(hasName(\\\"mem.load\\\")).extract("
           "\\\"load\\\")\","
           "\"file\":\"examples/loops.ir\",\"op\":\"ctl.loop\",\"line\":7,\"column\":7,"
           "\"attributes\":{\"lower\":0,\"step\":1},\"results\":[],\"operands\":[],\"bindings\":[{"
           "\"name\":\"load\",\"op\":\"mem.load\",\"line\":8,\"column\":9,\"attributes\":{"
           "\"slot\":0},\"results\":[],\"operands\":[]}],\"more_bindings\":0}\n"
           "{\"type\":\"match\",\"query\":\"hasChild(hasName(\\\"mem.load\\\")).extract("
           "\\\"load\\\")\","
           "\"file\":\"examples/loops.ir\",\"op\":\"ctl.if\",\"line\":21,\"column\":9,"
           "\"attributes\":{},\"results\":[],\"operands\":[],\"bindings\":[{\"name\":\"load\","
           "\"op\":\"mem.load\",\"line\":24,\"column\":11,\"attributes\":{\"slot\":1},"
           "\"results\":[],\"operands\":[]}],\"more_bindings\":0}\n"
           "{\"type\":\"summary\",\"query\":\"hasChild(hasName(\\\"mem.load\\\")).extract("
           "\\\"load\\\")\","
           "\"file\":\"examples/loops.ir\",\"matches\":2,\"shown\":2}\n"
           "{\"type\":\"match\",\"query\":\"hasName(\\\"cmp.lt\\\")\",\"file\":\"examples/"
           "loops.ir\","
           "\"op\":\"cmp.lt\",\"line\":16,\"column\":7,\"attributes\":{\"predicate\":\"slt\"},"
           "\"results\":[],\"operands\":[],\"bindings\":[],\"more_bindings\":0}\n"
           "{\"type\":\"summary\",\"query\":\"hasName(\\\"cmp.lt\\\")\",\"file\":\"examples/"
           "loops.ir\","
           "\"matches\":2,\"shown\":1}\n",
           "",
           0},
      },
      runBinary);

  // Every line is a JSON document of its own, as a reader of the stream takes it.
  Outcome outcome =
      runInProcess({"examples/loops.ir", "-c", std::string("set output json\n") + kQuery}, "");
  // Reads the output as a consumer would, one parse per line. A line that is not a complete
  // document makes parse throw, which fails the test, so an object broken over two lines cannot
  // slip through.
  std::istringstream lines(outcome.out);
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  // Two matches and one summary. This has to be an ASSERT, since the checks below index up to the
  // third object and would read past the end of a shorter vector.
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[1]["op"], "ctl.if");
  EXPECT_EQ(objects[1]["bindings"][0]["line"], 24);
  EXPECT_EQ(objects[1]["bindings"][0]["name"], "load");
  EXPECT_EQ(objects[2]["type"], "summary");
  EXPECT_EQ(objects[2]["matches"], 2);
}

// Tests the bound of 200 lines from both sides with one file: n fits exactly and must print no
// line about more, and m is the smallest step beyond that holds n, a sibling and its own two
// lines.
TEST(SessionTest, OutputPerMatchIsBounded) {
  // n prints in exactly as many lines as tree mode shows of one match; m, around it, in three
  // more.
  std::string ir = "m {\n  n {\n";
  for (int i = 0; i < 198; ++i) ir += "    a\n";
  ir += "  }\n  b\n}\n";
  ScratchFolder folder;
  std::string path = folder.write("deep.ir", ir);
  std::string nTree = "  n {\n";
  for (int i = 0; i < 198; ++i) nTree += "    a\n";
  nTree += "  }\n";
  // The four bytes taken off are the last line of n, two spaces, a brace and the line end. What
  // remains is 1 + 1 + 198 = 200 lines, so the end of n, b and the end of m are the 3 lines not
  // shown.
  std::string firstLinesOfM = "m {\n" + nTree.substr(0, nTree.size() - 4);
  std::string unindentedN;
  // When n is the match, its tree starts at column 1, so two spaces come off each line. `at` is
  // the start of a line, and the copy runs from two bytes later through its line end. The loop
  // ends because the text closes with a line end, which puts `at` exactly at the size.
  for (size_t at = 0; at < nTree.size(); at = nTree.find('\n', at) + 1)
    unindentedN += nTree.substr(at + 2, nTree.find('\n', at) + 1 - at - 2);
  // Of the 300 letters 154 are kept and the mark follows, the same start that SafeEchoTest.cpp
  // expects of a long text at the default width.
  const std::string name(300, 'x'), shownName = std::string(154, 'x') + "...";
  expectSessions({
      {"tree: at most 200 lines of each match, then how many more",
       {path, "-c", "set output tree\nmatch hasDescendant(hasName(\"a\"))"},
       "",
       path + ":1:1: \n" + firstLinesOfM + "3 more lines not shown.\n" + path + ":2:3: \n" +
           unindentedN + "2 matches.\n",
       "",
       0},
      {"a long binding name is cut in every note, as a long line is",
       {path, "-c", "match hasName(\"b\").extract(\"" + name + "\")"},
       "",
       path + ":202:3: \n  b\n  ^\n" + path + ":202:3: note: \"" + shownName +
           "\" binds here\n  b\n  ^\n1 match.\n",
       "",
       0},
      {"and in each op line",
       {path, "-c", "set output op\nmatch hasName(\"b\").extract(\"" + name + "\")"},
       "",
       path + ":202:3: b\n" + path + ":202:3: \"" + shownName + "\" binds b\n1 match.\n",
       "",
       0},
  });
}

TEST(SessionTest, OpAndTreeShowValuesAndTypes) {
  ScratchFolder folder;
  // The source indents the operations of the block deeper than its label, and tree mode does not:
  // there the label and the operations share one level. The tree is thus made from the operations
  // and not copied from the file.
  std::string path = folder.write("values.ir",
                                  "func.def(name = \"f\") {\n"
                                  "  ^entry(%a: i32):\n"
                                  "    %c = arith.const(value = 0) : i32\n"
                                  "    %s = arith.add(%a, %c) : i32\n"
                                  "    %t = arith.add(%s, %s) : i32\n"
                                  "    func.ret(%t)\n"
                                  "}\n");
  // The position of an operation with results is that of its name. In the line of %s the name
  // starts at column 10, after four spaces, the result, the equals sign and the blanks around it;
  // func.ret has no result and starts at column 5. The binding "r" comes from an extract inside
  // hasChild, and it shows its operand just as a match would.
  expectSessions({
      {"op: results, operands and types, a bound operation's too",
       {path, "-c",
        "set output op\nmatch hasName(\"arith.add\")\n"
        "match hasChild(hasName(\"func.ret\").extract(\"r\"))"},
       "",
       path + ":4:10: %s = arith.add(%a, %c) : i32\n" + path +
           ":5:10: %t = arith.add(%s, %s) : i32\n2 matches.\n" + path +
           ":1:1: func.def(name = \"f\")\n" + path + ":6:5: \"r\" binds func.ret(%t)\n1 match.\n",
       "",
       0},
      {"tree: the block's label and arguments too",
       {path, "-c", "set output tree\nmatch hasName(\"func.def\")"},
       "",
       path + ":1:1: \n"
              "func.def(name = \"f\") {\n"
              "  ^entry(%a: i32):\n"
              "  %c = arith.const(value = 0) : i32\n"
              "  %s = arith.add(%a, %c) : i32\n"
              "  %t = arith.add(%s, %s) : i32\n"
              "  func.ret(%t)\n"
              "}\n"
              "1 match.\n",
       "",
       0},
  });
}

TEST(SessionTest, EachNameBoundAtAnyDepthShowsByName) {
  // Both names belong to ancestors of the same load, one further out than the other. The other
  // mem.load, at 24:11, has a function around it but no loop, so there is one match. The notes
  // follow the order of the arguments, "fn" before "loop".
  const std::string kBoth =
      "match allOf(hasName(\"mem.load\"), hasAncestor(hasName(\"func.def\").extract(\"fn\")), "
      "hasAncestor(hasName(\"ctl.loop\").extract(\"loop\")))";
  // A parent with more children than one match lists, each bound.
  std::string wide = "m {\n";
  // Two children more than the 1000 bindings that are listed for one match, so the last line has
  // to say 2. All of them are bound to one name, which shows that the bound counts bindings and
  // not names.
  for (int i = 0; i < 1002; ++i) wide += "  a\n";
  wide += "}\n";
  ScratchFolder folder;
  std::string path = folder.write("wide.ir", wide);
  std::string listed;
  for (int i = 0; i < 1000; ++i)
    listed += path + ":" + std::to_string(i + 2) + ":3: \"c\" binds a\n";
  // In the second row both extracts meet on one operation: "ld" names it inside hasChild, and "p"
  // names what hasChild reached, which is the same child. It is therefore listed twice under each
  // match, the inner name first.
  expectSessions({
      {"a note for each name, in the order they were bound",
       {"examples/loops.ir", "-c", kBoth},
       "",
       "examples/loops.ir:8:9: \n"
       "        mem.load(slot = 0)\n"
       "        ^\n"
       "examples/loops.ir:4:3: note: \"fn\" binds here\n"
       "  func.def(name = \"sum\", arity = 2) {\n"
       "  ^\n"
       "examples/loops.ir:7:7: note: \"loop\" binds here\n"
       "      ctl.loop(lower = 0, step = 1) {\n"
       "      ^\n"
       "1 match.\n",
       "",
       0},
      {"op: a line for each, the inner name's and the outer's",
       {"examples/loops.ir", "-c",
        "set output op\nmatch hasChild(hasName(\"mem.load\").extract(\"ld\")).extract(\"p\")"},
       "",
       "examples/loops.ir:7:7: ctl.loop(lower = 0, step = 1)\n"
       "examples/loops.ir:8:9: \"ld\" binds mem.load(slot = 0)\n"
       "examples/loops.ir:8:9: \"p\" binds mem.load(slot = 0)\n"
       "examples/loops.ir:21:9: ctl.if\n"
       "examples/loops.ir:24:11: \"ld\" binds mem.load(slot = 1)\n"
       "examples/loops.ir:24:11: \"p\" binds mem.load(slot = 1)\n"
       "2 matches.\n",
       "",
       0},
      {"past the bound on one match's bindings, how many more",
       {path, "-c", "set output op\nmatch hasChild(hasName(\"a\").extract(\"c\"))"},
       "",
       path + ":1:1: m\n" + listed + "2 more bindings not shown.\n1 match.\n",
       "",
       0},
  });
}

TEST(SessionTest, LetNamesValuesForLaterCommands) {
  // In the first row `loadCopy` takes the value that `load` has at that moment, so after the
  // second let one name finds the two compares and the other still finds the loads. In the row
  // with quit, the command behind it is malformed on purpose: had it run, standard error would not
  // be empty and the status would be 1. The exit row shows the same for the lines of one script.
  expectSessions({
      {"a script on standard input, with comments and blank lines",
       {"examples/loops.ir"},
       "# names for later\n"
       "\n"
       "let load \"mem.load\"\n"
       "let inLoop hasAncestor(hasName(\"ctl.loop\"))\n"
       "match allOf(hasName(load), inLoop).extract(\"loop\")\n"
       "  # a later let replaces the value, and a copy keeps the value it had\n"
       "let loadCopy load\n"
       "let load \"cmp.lt\"\n"
       "m hasName(load)\n"
       "m hasName(loadCopy)\n",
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
       "2 matches.\n"
       "examples/loops.ir:8:9: \n"
       "        mem.load(slot = 0)\n"
       "        ^\n"
       "examples/loops.ir:24:11: \n"
       "          mem.load(slot = 1)\n"
       "          ^\n"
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
      {"exit leaves too", {"examples/loops.ir"}, "exit\nmatch nope(\n", "", "", 0},
      {"an empty script does nothing", {"examples/loops.ir"}, "", "", "", 0},
  });
}

// A session that re-assigns one name for hours must not grow: each new value releases the
// old one, the text it was read from included.
TEST(SessionTest, ReassigningANameReleasesWhatItHeld) {
  // The test uses the shell directly, without a runner, and so has to change the directory itself
  // for the relative path below.
  ASSERT_EQ(::chdir(SOURCE_DIR), 0);
  std::string out, err;
  pelko::raw_string_ostream outStream(out), errStream(err);
  QueryShell shell(outStream, errStream);
  ASSERT_TRUE(shell.load("examples/loops.ir"));
  // The text is large against the bookkeeping of a let, so that what 1000 runs would keep, about 8
  // MB, stands far above the 1 MiB allowed at the end.
  const std::string command = "let s \"" + std::string(8192, 'x') + "\"";
  auto heapInUse = [] { return ::mallinfo2().uordblks; };
  // Runs once before the first measurement. What the shell sets up on its first command, and the
  // one value that stays held, are then part of `before` and do not count as growth.
  ASSERT_EQ(shell.run(command), QueryShell::Status::Done);
  // Both readings are unsigned, and the heap may have shrunk by the second one. The difference
  // below takes away the smaller of the two, so a shrunken heap gives 0 and not a huge number.
  size_t before = heapInUse();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(shell.run(command), QueryShell::Status::Done);
  // Kept texts would take 8 MB; allocators that do not count through mallinfo report 0.
  EXPECT_LT(heapInUse() - std::min(before, heapInUse()), size_t(1) << 20);
  EXPECT_EQ(err, "");
}

TEST(SessionTest, TimingSaysHowLongReadingAndEachMatchTook) {
  // Timing goes to standard error, so the results on standard output stay as they are without it.
  // Turning it on reports the reading of the file, which happened before, and then the one match
  // run while it is on; the second match adds no line.
  Outcome outcome =
      runInProcess({"examples/loops.ir", "-c",
                    "set output count\nset timing on\nmatch isLeaf()\nset timing off\nm isLeaf()"},
                   "");
  EXPECT_EQ(outcome.out, "11 matches.\n11 matches.\n");
  // regex_match has to cover the whole text, so an extra line fails as a missing one does. The
  // times themselves are free apart from their three decimals, and the text is printed on failure
  // because the pattern alone would not tell what came.
  EXPECT_TRUE(std::regex_match(
      outcome.err, std::regex("timing: reading examples/loops.ir took [0-9]+\\.[0-9]{3} ms\n"
                              "timing: match [0-9]+\\.[0-9]{3} ms, output [0-9]+\\.[0-9]{3} ms\n")))
      << outcome.err;
}

// A parenthesis or a string left open goes on on the next line; errors name the line they
// are on.
TEST(SessionTest, CommandsGoOnOverLines) {
  expectSessions({
      {"continued commands in a script",
       {"examples/loops.ir"},
       "match anyOf(hasName(\"ctl.yield\"),\n"
       "            hasName(\"arith.add\"))\n"
       "let s \"mem.\n"
       "load\"\n"
       "match hasChild(\n"
       "  hasName(1))\n"
       "match hasName(\"x\"\n",
       "examples/loops.ir:9:9: \n"
       "        arith.add\n"
       "        ^\n"
       "examples/loops.ir:10:9: \n"
       "        ctl.yield\n"
       "        ^\n"
       "2 matches.\n",
       "<stdin>:6:11: error: Incorrect type for arg 1. (Expected = String) != (Actual = Signed)\n"
       "  hasName(1))\n"
       "          ^\n"
       "<stdin>:7:14: error: Error parsing matcher. Found end-of-code while looking for ')'.\n"
       "match hasName(\"x\"\n"
       "             ^\n",
       1},
      // A line that starts a command ends one still open; a stray ')' opens nothing; an escaped
      // quote does not end a string.
      {"commands that end where the next one starts",
       {"examples/loops.ir"},
       "set output count\n"
       "match hasName(\"ctl.yield\"\n"
       "match isLeaf()))\n"
       "match anyOf(hasName(\"say \\\"hi\\\" (\"),\n"
       "  hasName(\"ctl.yield\")) # (\n"
       "m isLeaf()\n",
       "1 match.\n"
       "11 matches.\n",
       "<stdin>:2:14: error: Error parsing matcher. Found end-of-code while looking for ')'.\n"
       "match hasName(\"ctl.yield\"\n"
       "             ^\n"
       "<stdin>:3:15: error: Unexpected end of code.\n"
       "match isLeaf()))\n"
       "              ^\n"
       "note: found ')' after a complete expression\n",
       1},
      {"a command still open at the line bound",
       {"examples/loops.ir"},
       "set output count\nmatch anyOf(\n" + repeated("  isLeaf(),\n", 999) +
           "  isLeaf())\nm hasName(\"ctl.yield\")\n",
       "1 match.\n",
       "<stdin>:1001:12: error: End of code found while looking for token.\n"
       "  isLeaf(),\n"
       "           ^\n"
       "<stdin>:1002: error: unknown command 'isLeaf())'; 'help' lists the commands\n",
       1},
  });
}

// Each matcher holds its inner matchers, and destroying or running one recurses once per
// level; a chain of lets must not get past the bound that one expression has.
TEST(SessionTest, LetChainsAreBoundLikeOneExpression) {
  // Each round puts one more call around the text, so the result has `times` calls plus those of
  // `inner`. When `inner` is a name, the calls of its value count too, though the text shows just
  // the name.
  auto wrap = [](const std::string& inner, int times) {
    std::string text = inner;
    for (int i = 0; i < times; ++i) text = "hasChild(" + text + ")";
    return text;
  };
  // The value of a has 201 calls, and 56 more make 257, one over the bound of 256.
  const std::string tooDeep = "let c " + wrap("a", 56);  // 257 calls
  // b is exactly at the bound and can still be run, with no match in this file; one more hasChild
  // around it is refused. The failing let and the failing match both point at column 7, where the
  // expression starts, and neither keeps the last command from running.
  expectSessions({
      {"a chain of named matchers deeper than the bound",
       {"examples/loops.ir"},
       "let a " + wrap("isLeaf()", 200) + "\n" +  // 201 calls
           "let b " + wrap("a", 55) + "\n" +      // 256: at the bound
           tooDeep + "\n" +                       // 257
           "match hasChild(b)\n" +                // 257
           "match b\n",
       "0 matches.\n",
       // The long line is shown as a window that ends in an elision mark.
       "<stdin>:3:7: error: Failed to build matcher: nesting limit of 256 matcher calls "
       "exceeded.\n" +
           tooDeep.substr(0, 154) + "...\n" +
           "      ^\n"
           "<stdin>:4:7: error: Failed to build matcher: nesting limit of 256 matcher calls "
           "exceeded.\n"
           "match hasChild(b)\n"
           "      ^\n",
       1},
  });
}

// Pins the whole help text, so a new command or matcher, or a changed description, has to be
// entered here. The matchers are in alphabetical order, and their descriptions start two spaces
// behind the longest signature, that of attrCompare.
TEST(SessionTest, HelpDescribesCommandsAndMatchers) {
  // Asking for something unknown counts as a failed command: the message goes to standard error
  // and the status becomes 1, though the help before it was printed. In the last row exit leads to
  // the line it shares with quit, and a setting's name brings up the lines of the whole set
  // command and not just its own.
  expectSessions({
      {"help",
       {"examples/kernels.ir", "-c", "help"},
       "",
       "Commands:\n"
       "  match EXPR           print every operation that EXPR matches, in source order, then\n"
       "                       how many (short: m EXPR)\n"
       "  let NAME EXPR        keep the value of EXPR under NAME for later expressions\n"
       "  set output MODE      show each match as: location (a note under its source line),\n"
       "                       op (its position and line), tree (the operation and all in\n"
       "                       it, at most 200 lines), count (the count only), json (one\n"
       "                       object per line)\n"
       "  set max-matches N    show at most N matches of each file and say how many more\n"
       "                       there were; 0 shows all\n"
       "  set threads N        match on N threads, 1 to 256 (the default: one per core)\n"
       "  set timing on|off    say how long reading the file and each match took\n"
       "  set                  show the settings\n"
       "  source FILE          run the commands in FILE, one per line\n"
       "  load FILE            read the IR file FILE too; match runs over every file loaded\n"
       "  unload FILE          drop the IR file FILE from the session\n"
       "  reload               read again every IR file that changed; lets are kept, and a\n"
       "                       file that no longer reads keeps its tree and says why\n"
       "  files                list the IR files loaded, with their operation counts\n"
       "  help [NAME]          show this text, or what the command, setting or matcher NAME\n"
       "                       does; help extract tells how a match binds names\n"
       "  quit, exit           leave the shell (so do Ctrl-D and the end of the input)\n"
       "Expressions:\n"
       "  A matcher call takes strings (\"...\"), numbers, true or false, named values and\n"
       "  other matchers as arguments, e.g. hasChild(hasName(\"mem.load\")). While a parenthesis\n"
       "  or a string is open, the next line goes on with the expression, unless it starts with a\n"
       "  command word and more (match ..., let x ...): that line starts a new command.\n"
       "  EXPR.extract(\"name\") binds the operations that make up each match to name, at any\n"
       "  depth, and match shows each of them.\n"
       "  Ctrl-C stops a running command; Tab completes what fits at the cursor.\n"
       "Matchers:\n"
       "  allOf(Matcher,...)                          Every inner matcher matches the operation\n"
       "  anyOf(Matcher,...)                          At least one inner matcher matches the "
       "operation\n"
       "  anything()                                  Every operation matches\n"
       "  attrCompare(String, String, Signed|String)  The operation's integer attribute named by "
       "the first string compares with the bound as the operator (<, <=, >, >=, == or !=) says; "
       "the bound may be a string holding any 64-bit integer\n"
       "  attrIs(String, String|Signed)               The operation has the attribute named by the "
       "first string, with exactly the second as its value, or with the number as its integer "
       "value\n"
       "  attrMatching(String, String)                The operation has the attribute named by the "
       "first string, and its value contains a match of the pattern in the second (^...$ for the "
       "whole value)\n"
       "  branchesTo(String)                          The operation names a block with that label "
       "(with or without its '^') as a successor\n"
       "  childCount(String, Signed)                  The number of operations directly in the "
       "operation's blocks compares with the number as the operator (<, <=, >, >=, == or !=) says\n"
       "  dependsOn(Matcher, Signed)                  An operation that matches is reached in at "
       "most N steps (1 to 64) back from the values the operation uses to what defines them, and "
       "from block arguments to what branches pass them; binds the nearest\n"
       "  descendantCount(Matcher, String, Signed)    The number of operations nested in the "
       "operation at any depth that the inner matcher matches compares with the number as the "
       "operator says; names inside bind what they matched at the operations counted\n"
       "  feeds(Matcher, Signed)                      An operation that matches is reached in at "
       "most N steps (1 to 64) on from the operation's results to their users, and from successor "
       "arguments into block arguments; binds the nearest\n"
       "  follows(Matcher)                            An earlier operation of the operation's "
       "block matches; names inside bind what they matched at every such\n"
       "  hasAncestor(Matcher)                        An operation the operation is nested in "
       "matches; binds every such, the nearest first\n"
       "  hasAttr(String)                             The operation has an attribute of that name, "
       "of any value\n"
       "  hasChild(Matcher)                           An operation directly in one of the "
       "operation's blocks matches; binds every such\n"
       "  hasDescendant(Matcher)                      An operation nested in the operation at any "
       "depth matches; binds every such, each after those nested in it\n"
       "  hasName(String)                             The operation's name is exactly the string\n"
       "  hasNameMatching(String)                     The operation's name contains a match of the "
       "pattern (^...$ for the whole name)\n"
       "  hasNoUses()                                 The operation has at least one result, and "
       "none is used\n"
       "  hasOneUse()                                 The operation's results are used exactly "
       "once in all\n"
       "  hasOperand(Matcher)                         An operand of the operation is a result of "
       "an operation that matches; binds every such\n"
       "  hasParent(Matcher)                          The operation the operation is directly "
       "nested in matches; binds it\n"
       "  hasUser(Matcher)                            A result of the operation is used by an "
       "operation that matches; binds every such\n"
       "  inBlock(String)                             The operation stands in a block with that "
       "label (with or without its '^')\n"
       "  inRegion(Signed)                            The operation stands in that region of its "
       "parent, counted from 0 (the else region of ctl.if is 1)\n"
       "  isLeaf()                                    No operation is nested in the operation\n"
       "  operand(Signed, Matcher)                    Operand N (from 0) of the operation is a "
       "result of an operation that matches; binds it\n"
       "  operandCount(Signed)                        The operation has exactly that many "
       "operands\n"
       "  operandIsArgument(Signed)                   Operand N (from 0) of the operation is a "
       "block argument\n"
       "  operandType(Signed, String)                 Operand N (from 0) of the operation has "
       "exactly that type, empty for none\n"
       "  precedes(Matcher)                           A later operation of the operation's block "
       "matches; names inside bind what they matched at every such\n"
       "  regionCount(Signed)                         The operation has exactly that many regions\n"
       "  resultCount(Signed)                         The operation has exactly that many results\n"
       "  resultType(Signed, String)                  Result N (from 0) of the operation has "
       "exactly that type, empty for none\n"
       "  sameOperands(Signed, Signed)                The operation has operands at both indices "
       "(from 0), and they are the same value\n"
       "  unless(Matcher)                             The inner matcher does not match the "
       "operation; binds nothing, names inside included\n",
       "",
       0},
      {"help on one matcher, and on one that does not exist",
       {"examples/kernels.ir", "-c", "help hasDescendant", "-c", "help hasNom"},
       "",
       "hasDescendant(Matcher)\n"
       "  An operation nested in the operation at any depth matches; binds every such, each after "
       "those nested in it.\n"
       "  example: match hasDescendant(hasName(\"mem.load\"))\n",
       "error: no command, setting or matcher is called 'hasNom'; 'help' lists them\n",
       1},
      {"help on a command, by its name or its alias, on a setting and on extract",
       {"examples/kernels.ir", "-c", "help let\nhelp exit\nhelp timing\nhelp extract"},
       "",
       "  let NAME EXPR        keep the value of EXPR under NAME for later expressions\n"
       "  quit, exit           leave the shell (so do Ctrl-D and the end of the input)\n"
       "  set output MODE      show each match as: location (a note under its source line),\n"
       "                       op (its position and line), tree (the operation and all in\n"
       "                       it, at most 200 lines), count (the count only), json (one\n"
       "                       object per line)\n"
       "  set max-matches N    show at most N matches of each file and say how many more\n"
       "                       there were; 0 shows all\n"
       "  set threads N        match on N threads, 1 to 256 (the default: one per core)\n"
       "  set timing on|off    say how long reading the file and each match took\n"
       "  set                  show the settings\n"
       "  EXPR.extract(\"name\")\n"
       "                       bind the operations that make up each match of EXPR to name;\n"
       "                       inside another matcher, what EXPR matched there, so names\n"
       "                       bind at any depth; match shows each of them with its match,\n"
       "                       at most 1000 a match, and how many more\n",
       "",
       0},
  });
}

TEST(SessionTest, ErrorsShowWhereTheUserLooksAndFailTheScript) {
  expectSessions({
      {"every kind of failing command, and the session goes on",
       {"examples/loops.ir"},
       "match hasName(1)\n"
       "match hasParent()\n"
       "match nope(1 2)\n"
       "match 'abc'\n"
       "frob\n"
       "\x1b[2Jfrob\n"
       "let 2x isLeaf()\n"
       "let x\n"
       "help me\n"
       "quit now\n"
       "set output lines\n"
       "set max-matches many\n"
       "set timing maybe\n"
       "set colour on\n"
       "source\n"
       "\tm\thasName(true)\n"
       "match hasName(\"ctl.yield\")\n"
       "match hasName(\"\x1b[31m\n",
       "examples/loops.ir:10:9: \n"
       "        ctl.yield\n"
       "        ^\n"
       "1 match.\n",
       "<stdin>:1:15: error: Incorrect type for arg 1. (Expected = String) != (Actual = Signed)\n"
       "match hasName(1)\n"
       "              ^\n"
       "<stdin>:2:7: error: Incorrect argument count. (Expected = 1) != (Actual = 0)\n"
       "match hasParent()\n"
       "      ^\n"
       "<stdin>:3:7: error: Matcher not found: nope\n"
       "match nope(1 2)\n"
       "      ^\n"
       "<stdin>:3:14: error: Error parsing matcher. Found token <2> while looking for ','.\n"
       "match nope(1 2)\n"
       "             ^\n"
       "<stdin>:4: error: Input value is not a matcher expression.\n"
       "match 'abc'\n"
       "<stdin>:5: error: unknown command 'frob'; 'help' lists the commands\n"
       "<stdin>:6: error: unknown command '\\x1b[2Jfrob'; 'help' lists the commands\n"
       "<stdin>:7: error: '2x' cannot be used in an expression: a name is letters and digits, "
       "starting with a letter, and not true or false\n"
       "<stdin>:8: error: 'let' needs a name and an expression: let NAME EXPR\n"
       "<stdin>:9: error: no command, setting or matcher is called 'me'; 'help' lists them\n"
       "<stdin>:10: error: 'quit' takes no arguments\n"
       "<stdin>:11: error: 'set output' takes location, op, tree, count or json\n"
       "<stdin>:12: error: 'set max-matches' takes a number of matches, or 0 to show all\n"
       "<stdin>:13: error: 'set timing' takes on or off\n"
       "<stdin>:14: error: unknown setting 'colour'; 'set' takes output, max-matches, threads or "
       "timing\n"
       "<stdin>:15: error: 'source' needs a file: source FILE\n"
       "<stdin>:16:12: error: Incorrect type for arg 1. (Expected = String) != (Actual = Boolean)\n"
       "\tm\thasName(true)\n"
       "\t \t        ^\n"
       "<stdin>:18:15: error: Error parsing string token: <\"\\x1b[31m>\n"
       "match hasName(\"\\x1b[31m\n"
       "              ^\n",
       1},
  });
  // Both ends of the range are tried from outside, 0 and 257, and "2x" shows that a number
  // followed by other text is refused and not read as 2. After three refusals the setting still
  // takes 256, the upper bound itself.
  expectSessions({{"set threads takes a count of threads within its bound",
                   {"examples/loops.ir", "-c", "set threads 0", "-c", "set threads 2x", "-c",
                    "set threads 257", "-c", "set threads 256\nset"},
                   "",
                   "output location\nmax-matches 0\nthreads 256\ntiming off\n",
                   "error: 'set threads' takes a number of threads from 1 to 256\n"
                   "error: 'set threads' takes a number of threads from 1 to 256\n"
                   "error: 'set threads' takes a number of threads from 1 to 256\n",
                   1}});
  // Through the binary, to show that its main passes a -c command on without a name: the position
  // starts with the line number, where a script on standard input would have "<stdin>:" in front.
  expectSessions({{"a failing -c command names the column in the command",
                   {"examples/loops.ir", "-c", "match isLeaf(1)"},
                   "",
                   "",
                   "1:7: error: Incorrect argument count. (Expected = 0) != (Actual = 1)\n"
                   "match isLeaf(1)\n"
                   "      ^\n",
                   1}},
                 runBinary);
}

TEST(SessionTest, AnUnknownNameGetsTheNearestKnownOnes) {
  // Suggestions come from two places, the matchers for a name that is called and the lets for a
  // name used as a value. Each misspelling here is one letter off. The third name is close to
  // nothing, and then the note is left out and not filled with a poor guess.
  expectSessions({{"a matcher and a named value misspelt, and a name near nothing",
                   {"examples/loops.ir"},
                   "let loads hasName(\"mem.load\")\n"
                   "match attrIz(\"slot\", 1)\n"
                   "match hasChild(loadz)\n"
                   "match frobnicate()\n",
                   "",
                   "<stdin>:2:7: error: Matcher not found: attrIz\n"
                   "match attrIz(\"slot\", 1)\n"
                   "      ^\n"
                   "note: did you mean 'attrIs'?\n"
                   "<stdin>:3:16: error: Value not found: loadz\n"
                   "match hasChild(loadz)\n"
                   "               ^\n"
                   "note: did you mean 'loads'?\n"
                   "<stdin>:4:7: error: Matcher not found: frobnicate\n"
                   "match frobnicate()\n"
                   "      ^\n",
                   1}});
}

TEST(SessionTest, ScriptsRunFromFilesWithTheirLinesInErrors) {
  ScratchFolder folder;
  // Only the path is made and the file is never written, so both "source" and "-f" have something
  // to fail on.
  const std::string missing = folder.path("missing.q");
  const std::string inner = folder.write("inner.q",
                                         "# sourced\n"
                                         "match hasName(\"ctl.yield\")\n"
                                         "match hasName(\n"
                                         "  ctl.yield)\n");
  const std::string outer = folder.write(
      "outer.q", "set output count\nsource " + inner + "\nsource " + missing + "\nfrob\n");
  // The file has to name itself before it exists, so its path is made first and the text is then
  // written to that same path.
  const std::string loop = folder.write("loop.q", "source " + folder.path("loop.q") + "\n");
  expectSessions(
      {{"-f and source",
        {"examples/loops.ir", "-f", outer, "-c", "match isLeaf()"},
        "",
        "1 match.\n"
        "11 matches.\n",
        inner +
            ":4:6: error: Error parsing matcher. Found token <.> while looking for "
            "'('.\n"
            "  ctl.yield)\n"
            "     ^\n" +
            outer + ":3: error: cannot read '" + missing + "': No such file or directory\n" +
            outer + ":4: error: unknown command 'frob'; 'help' lists the commands\n",
        1}},
      runBinary);
  // The bound on depth gives one message and not one for each of the nested levels, because the
  // whole command ends there. A missing -f script has no line to point at, so its message stands
  // without a position.
  expectSessions({
      {"a file that sources itself",
       {"examples/loops.ir", "-f", loop},
       "",
       "",
       loop + ":1: error: 'source' nests more than 16 files deep\n",
       1},
      {"a missing -f script",
       {"examples/loops.ir", "-f", missing},
       "",
       "",
       "error: cannot read '" + missing + "': No such file or directory\n",
       1},
  });
}

// The files that one command sources are bounded in depth and in number; past either, the
// command stops whole and says so once, and the next command runs.
TEST(SessionTest, SourcingIsBoundedForEachCommand) {
  ScratchFolder folder;
  const std::string fan = folder.path("fan.q");
  // Were only the offending line skipped at the bound, each level would go on with its next source
  // line, three branches at each of 16 levels. The match at the end of the file would also print,
  // so the missing "11 matches." shows that the rest of each level was dropped.
  folder.write("fan.q", repeated("source " + fan + "\n", 3) + "match isLeaf()\n");
  const std::string leaf = folder.write("leaf.q", "# nothing\n");
  const std::string wide =
      folder.write("wide.q", repeated("source " + leaf + "\n", 65) + "match isLeaf()\n");
  // A steady clock, because a change of the system time during the run must not decide the test.
  auto start = std::chrono::steady_clock::now();
  expectSessions(
      {{"a file that sources itself three times",
        {"examples/loops.ir", "-f", fan, "-c", "set output count\nmatch hasName(\"ctl.yield\")"},
        "",
        "1 match.\n",
        fan + ":1: error: 'source' nests more than 16 files deep\n",
        1}},
      runBinary);
  // The exact output above already shows the bound; the time only has to stay far from the
  // unbounded 3^16 runs (over a minute natively), with room for valgrind and a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // wide.q is the first file its command reads, so its line 64 would read the 65th.
  const std::string tooMany =
      wide + ":64: error: 'source' reads more than 64 files for one command\n";
  expectSessions({
      {"many files for each of two commands",
       {"examples/loops.ir"},
       "source " + wide + "\nsource " + wide + "\n",
       "",
       tooMany + tooMany,
       1},
  });
}

// --init runs its file before the scripts in any mode; the default init file is only for a
// session at a terminal.
TEST(SessionTest, AnInitFileRunsFirst) {
  ScratchFolder folder;
  // Holds a setting and a let, and the session below needs both: without the let the name would be
  // unknown, and without the setting the matches would print as notes.
  const std::string init = folder.write("init.tq", "set output count\nlet leafy isLeaf()\n");
  // A missing init file is an error and makes the status 1, but the session goes on, so the
  // commands still print their count.
  expectSessions(
      {{"--init with a script",
        {"--init", init, "examples/loops.ir", "-c", "match leafy"},
        "",
        "11 matches.\n",
        "",
        0},
       {"a missing init file",
        {"--init", folder.path("none.tq"), "examples/loops.ir", "-c",
         "set output count\nm isLeaf()"},
        "",
        "11 matches.\n",
        "error: cannot read '" + folder.path("none.tq") + "': No such file or directory\n",
        1}},
      runBinary);
}

// A session over two files keeps its lets while the files change under it: reload reads what
// changed, however it was rewritten, and keeps the tree of a file that no longer reads.
TEST(SessionTest, ASessionComparesSeveralFilesWithTheSameLets) {
  ScratchFolder folder;
  const std::string a = folder.write("a.ir", "module {\n  op.a\n  op.b\n}\n");
  const std::string b = folder.write("b.ir", "module {\n  op.c\n}\n");
  std::string out, err;
  pelko::raw_string_ostream outStream(out), errStream(err);
  QueryShell shell(outStream, errStream);
  ASSERT_TRUE(shell.load(a));
  ASSERT_TRUE(shell.load(b));
  // Empties both strings before a command and flushes both streams after it, so each comparison
  // sees the output of one command alone. The returned status tells a refused command from one
  // that merely printed something.
  auto run = [&](const std::string& command) {
    out.clear();
    err.clear();
    QueryShell::Status status = shell.run(command);
    outStream.flush();
    errStream.flush();
    return status;
  };
  ASSERT_EQ(run("let leaf isLeaf()"), QueryShell::Status::Done);
  ASSERT_EQ(run("set output op"), QueryShell::Status::Done);
  // With two files loaded, each count is headed by its file's name and the matches come file by
  // file in the order of loading. The module in each file is no leaf, which leaves two matches and
  // one; "files" counts the modules too and says 3 and 2.
  EXPECT_EQ(run("match leaf"), QueryShell::Status::Done);
  EXPECT_EQ(out, a + ":2:3: op.a\n" + a + ":3:3: op.b\n" + a + ": 2 matches.\n" + b +
                     ":2:3: op.c\n" + b + ": 1 match.\n");
  EXPECT_EQ(run("files"), QueryShell::Status::Done);
  EXPECT_EQ(out, a + ": 3 operations\n" + b + ": 2 operations\n");
  EXPECT_EQ(run("reload"), QueryShell::Status::Done);
  EXPECT_EQ(out, "no loaded file has changed\n");

  // The same size and the same modification time: the change time still tells.
  struct stat before;
  // Taken before the rewrite, for the times to be put back afterwards. The new text has the same
  // length, op.d for op.c, so neither size nor modification time gives the change away. The change
  // time cannot be set by utimensat; the call itself moves it on.
  ASSERT_EQ(::stat(b.c_str(), &before), 0);
  folder.write("b.ir", "module {\n  op.d\n}\n");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
  EXPECT_EQ(run("reload"), QueryShell::Status::Done);
  EXPECT_EQ(out, "reloaded " + b + ": 2 operations\n");
  ASSERT_EQ(run("set output count"), QueryShell::Status::Done);
  // The let from the start of the session is used against the new tree: the first file has no
  // op.d, and the reloaded one now does.
  EXPECT_EQ(run("match allOf(leaf, hasName(\"op.d\"))"), QueryShell::Status::Done);
  EXPECT_EQ(out, a + ": 0 matches.\n" + b + ": 1 match.\n");

  // The parenthesis left open makes the file unreadable as IR. The reload fails and says why, and
  // the match after it still finds op.d, which is no longer in the file but is in the tree kept
  // from before.
  folder.write("b.ir", "module {\n  op.e(\n}\n");
  EXPECT_EQ(run("reload"), QueryShell::Status::Failed);
  EXPECT_EQ(err, b + ":3:1: error: expected an attribute name, found '}'\n}\n^\nerror: '" + b +
                     "' no longer reads; the tree read before is kept\n");
  EXPECT_EQ(run("match hasName(\"op.d\")"), QueryShell::Status::Done);
  EXPECT_EQ(out, a + ": 0 matches.\n" + b + ": 1 match.\n");

  // One file left: the count names no file.
  EXPECT_EQ(run("unload " + a), QueryShell::Status::Done);
  EXPECT_EQ(run("match leaf"), QueryShell::Status::Done);
  EXPECT_EQ(out, "1 match.\n");
  // Commands that must fail and change nothing. At this point a.ir has been unloaded and b.ir is
  // still there, so unloading the one again and loading the other again are both refused.
  const std::pair<std::string, std::string> refused[] = {
      {"unload " + a, "error: '" + a + "' is not loaded; 'files' lists them\n"},
      {"load " + b,
       "error: '" + b + "' is loaded already; 'reload' reads it again when it has changed\n"},
      {"load", "error: 'load' needs a file: load FILE\n"},
      {"files " + a, "error: 'files' takes no arguments\n"},
  };
  for (const auto& [command, error] : refused) {
    EXPECT_EQ(run(command), QueryShell::Status::Failed) << command;
    EXPECT_EQ(err, error);
  }
  // Unloading sets a name free, so the same path loads again. Once both files are gone a match
  // fails with a message; printing "0 matches." would look like a result.
  EXPECT_EQ(run("load " + a), QueryShell::Status::Done);
  EXPECT_EQ(out, "loaded " + a + ": 3 operations\n");
  EXPECT_EQ(run("unload " + b), QueryShell::Status::Done);
  EXPECT_EQ(run("unload " + a), QueryShell::Status::Done);
  EXPECT_EQ(run("match leaf"), QueryShell::Status::Failed);
  EXPECT_EQ(err, "error: no IR file is loaded; 'load FILE' reads one\n");
}

// The files of the command line are read on several threads and loaded in the order given,
// their errors too.
// A loaded file's lines are shown as the file holds them now: its tree stands as it was read,
// and a file cut short under the session shows zero bytes where its lines were, escaped.
TEST(SessionTest, AFileChangedUnderTheSessionShowsItsLinesAsTheyAreNow) {
  ScratchFolder folder;
  const std::string path = folder.write("a.ir", "module {\n  op.a\n  op.b\n}\n");
  std::string out, err;
  pelko::raw_string_ostream outStream(out), errStream(err);
  QueryShell shell(outStream, errStream);
  ASSERT_TRUE(shell.load(path));
  // Clears `out` for each command but not `err`, which collects over the whole session and is
  // checked to be empty at the end.
  auto run = [&](const std::string& command) {
    out.clear();
    QueryShell::Status status = shell.run(command);
    outStream.flush();
    return status;
  };
  EXPECT_EQ(run("match hasName(\"op.b\")"), QueryShell::Status::Done);
  EXPECT_EQ(out, path + ":3:3: \n  op.b\n  ^\n1 match.\n");
  // The lines keep their lengths, so the positions in the tree still fit the new text. No reload
  // is run: the match is still found by the old name op.b at 3:3, while the quoted line shows
  // op.d.
  folder.write("a.ir", "module {\n  op.c\n  op.d\n}\n");
  EXPECT_EQ(run("match hasName(\"op.b\")"), QueryShell::Status::Done);
  EXPECT_EQ(out, path + ":3:3: \n  op.d\n  ^\n1 match.\n");
  // Nothing is left of the file, yet the shell must neither stop nor report an error. The line it
  // remembers, "  op.a", was six bytes long, so six escaped zero bytes take its place.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  EXPECT_EQ(run("match hasName(\"op.a\")"), QueryShell::Status::Done);
  // Each byte shows as four columns, so the caret under column 3 stands at the ninth.
  EXPECT_EQ(out, path + ":2:3: \n\\x00\\x00\\x00\\x00\\x00\\x00\n        ^\n1 match.\n");
  EXPECT_EQ(err, "");
}

TEST(SessionTest, TheCommandLinesFilesAreReadInParallelAndKeepTheirOrder) {
  ScratchFolder folder;
  std::vector<std::string> files;
  std::string listed;
  for (size_t i = 0; i < 6; ++i) {
    // Each file gets a different number of operations, i + 1 and its module, so a result put under
    // the wrong name would show. File f0 has 2 and f5 has 7.
    files.push_back(folder.write("f" + std::to_string(i) + ".ir",
                                 "module {\n" + repeated("  op.a\n", i + 1) + "}\n"));
    listed += files.back() + ": " + std::to_string(i + 2) + " operations\n";
  }
  std::vector<std::string> args = {"--threads", "4"};
  args.insert(args.end(), files.begin(), files.end());
  args.insert(args.end(), {"-c", "files"});
  std::vector<std::string> broken = args;
  const std::string bad = folder.write("bad.ir", "module {\n");
  // The first two entries are --threads and its value, so index 4 is behind f0 and f1. With that
  // one in, index 6 is behind f2, and the order becomes f0, f1, bad, f2, missing, f3 and so on.
  // Both errors are expected in that order whichever thread finishes first, and no command may
  // run.
  broken.insert(broken.begin() + 4, bad);
  broken.insert(broken.begin() + 6, folder.path("missing.ir"));
  // The first file comes again at the end and not right behind itself, so the check has to look at
  // all the files loaded and not just the previous one.
  std::vector<std::string> twice = {files[0], files[1], files[0]};
  expectSessions(
      {{"six files on four threads", args, "", listed, "", 0},
       {"two of them bad", broken, "", "",
        bad +
            ":2:1: error: expected '}' to close the region opened at line 1, column 8, found end "
            "of file\n\n^\n" +
            folder.path("missing.ir") +
            ": error: cannot open the file: No such file or directory\n",
        1},
       {"one named twice", twice, "", "",
        "error: '" + files[0] +
            "' is loaded already; 'reload' reads it again when it has changed\n",
        1}},
      runBinary);
}

TEST(SessionTest, StandardInputIsAFileAndTheFilesPerSessionAreBounded) {
  // Standard input is taken by the IR text here, so the commands have to come from -c. The file
  // then goes by the name <stdin> in the listing and in the counts.
  expectSessions(
      {{"a file from a pipe beside one on disk",
        {"examples/loops.ir", "-", "-c", "set output count\nfiles\nmatch hasName(\"op.z\")"},
        "module {\n op.z\n}\n",
        "examples/loops.ir: 17 operations\n<stdin>: 2 operations\n"
        "examples/loops.ir: 0 matches.\n<stdin>: 1 match.\n",
        "",
        0}},
      runBinary);
  // The same file under other names, as many as a session holds, and one more.
  std::string loads;
  for (size_t i = 1; i < tavro::query::shell::IRFiles::kMaxFiles; ++i)
    loads += "load " + repeated("./", i) + "examples/loops.ir\n";
  loads += "load ./examples/kernels.ir\n";
  std::string loaded;
  for (size_t i = 1; i < tavro::query::shell::IRFiles::kMaxFiles; ++i)
    loaded += "loaded " + repeated("./", i) + "examples/loops.ir: 17 operations\n";
  expectSessions({{"more files than a session holds",
                   {"examples/loops.ir"},
                   loads,
                   loaded,
                   "<stdin>:64: error: a session holds at most 64 files; 'unload' one to load "
                   "another\n",
                   1}});
}

// Running out of memory is said, with what the shell was doing, and ends a script with status
// 1: reading a file of a million operations in 40 MB, and, in 100 MB where that file reads, a
// match of twelve nested relations, whose memory grows with the file.
TEST(SessionTest, RunningOutOfMemoryIsSaidAndEndsTheScript) {
  using namespace tavro::query::shell::testing;
  // The limits are fixed sizes chosen for the plain binary, so a run whose tools map far more
  // memory would fail for reasons of its own.
  if (!limitsMemory()) GTEST_SKIP() << "a sanitizer or valgrind takes more memory than the limits";
  ScratchFolder folder;
  const std::string file = folder.write("flat.ir", millionOperations());
  // The session has to be run by the binary, since the limit applies to a whole process and would
  // hit the test program itself. With 40 MB the file cannot even be read, so the message names the
  // file and nothing reaches standard output.
  Outcome reading = runShell({file, "-c", "match isLeaf()"}, "", withAddressSpace(40 << 20));
  EXPECT_EQ(reading.out, "");
  EXPECT_EQ(reading.err, "error: out of memory reading '" + file + "'\n");
  EXPECT_EQ(reading.status, 1);
  // The last command would succeed by itself, as it does not need the memory of the nested
  // relations. The empty standard output shows that it was not run: after running out of memory
  // the script ends, where an ordinary failed command would let it go on.
  Outcome matching =
      runShell({file, "-c",
                std::string("set output count\n") + kNestedRelations + "\nmatch hasName(\"op.x\")"},
               "", withAddressSpace(100 << 20));
  EXPECT_EQ(matching.out, "");
  EXPECT_EQ(matching.err, "error: out of memory running 'match'; the command was dropped\n");
  EXPECT_EQ(matching.status, 1);
}

// Ctrl-C stops the running command of a script, on every thread it matches on; the rest of the
// script is not run.
TEST(SessionTest, InterruptStopsAScriptAndEveryThreadOfAParallelMatch) {
  // hasAttr rather than hasName: an any-of of names is compared in place, too fast to stop.
  std::string chain = "let a0 anyOf(hasAttr(\"z\"), hasAttr(\"z\"))\n";
  // Each name tries the one before it twice, so the work doubles at each step: a0 makes 2 tests
  // and a14 makes 2 to the 15th, 32768. No operation here has the attribute, so no branch succeeds
  // early and each operation costs the full number. The lets themselves stay short and far below
  // the nesting bound.
  for (int i = 1; i <= 14; ++i)
    chain += "let a" + std::to_string(i) + " anyOf(a" + std::to_string(i - 1) + ", a" +
             std::to_string(i - 1) + ")\n";
  std::string ir = "module {\n";
  // With 20000 operations at 32768 tests each, the last match has some 655 million to do, long
  // enough for the signal to arrive while it runs.
  for (int i = 0; i < 20000; ++i) ir += "  op.x\n";
  ScratchFolder folder;
  std::string big = folder.write("big.ir", ir + "}\n");
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    // The first match is there to write something, which is what runShell waits for before it
    // sends the signal. By then the shell is on its way into the match of a14. Neither that match
    // nor the -c behind it may print, so the output ends with the first count.
    Outcome outcome = runShell(
        {big, "--threads", threads, "-c",
         chain + "set output count\nmatch hasName(\"op.x\")\nmatch a14", "-c", "match isLeaf()"},
        "", Streams{nullptr, nullptr, /*interruptOnOutput=*/true});
    EXPECT_EQ(outcome.out, "20000 matches.\n");
    EXPECT_EQ(outcome.err, "interrupted\n");
    EXPECT_EQ(outcome.status, 130);
  }
}

// A shell held to some of the machine's cores matches on as many threads as it has cores.
TEST(SessionTest, TheDefaultThreadsAreTheCoresTheShellMayRunOn) {
  cpu_set_t all;
  // Keeps the mask the test started with, because the loop narrows this thread's own mask and each
  // round has to put it back for the next round and for later tests.
  ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
  std::vector<size_t> cores;
  // Takes the first two cores that this process may use, which need not be 0 and 1 in a container
  // or under taskset. On a machine with one core the loop below runs once.
  for (size_t core = 0; core < static_cast<size_t>(CPU_SETSIZE) && cores.size() < 2; ++core)
    if (CPU_ISSET(core, &all)) cores.push_back(core);
  for (size_t held = 1; held <= cores.size(); ++held) {
    SCOPED_TRACE(held);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < held; ++i) CPU_SET(cores[i], &some);
    // The child the shell runs in is held as this thread is.
    ASSERT_EQ(::sched_setaffinity(0, sizeof(some), &some), 0);
    // The mask passes through fork and exec to the shell, so narrowing it here is enough. It is
    // restored on the next line, before the result is checked.
    Outcome outcome = runShell({"examples/loops.ir", "-c", "set"}, "");
    ASSERT_EQ(::sched_setaffinity(0, sizeof(all), &all), 0);
    // The line ends on both sides belong to the search: without the last one, "threads 1" would
    // also be found in "threads 16".
    EXPECT_NE(outcome.out.find("\nthreads " + std::to_string(held) + "\n"), std::string::npos)
        << outcome.out;
  }
}

TEST(SessionTest, LostInputAndOutputFail) {
  // Each write to /dev/full fails for lack of space, although opening it succeeds. The match
  // itself is fine, so the status 1 comes from the lost output alone. The scratch file for
  // standard output is not used in this run and has nothing to compare.
  Outcome full =
      runShell({"examples/loops.ir", "-c", "match isLeaf()"}, "", {nullptr, "/dev/full"});
  EXPECT_EQ(full.err,
            "query-shell: error: cannot write to standard output: No space left on device\n");
  EXPECT_EQ(full.status, 1);
  Outcome closed = runShell({"examples/loops.ir", "-c", "match isLeaf()"}, "", {nullptr, "closed"});
  EXPECT_EQ(closed.err,
            "query-shell: error: cannot write to standard output: Bad file descriptor\n");
  EXPECT_EQ(closed.status, 1);
  // A directory can be opened for reading but not read, so the failure appears at the first read
  // and not in the child's setup. Without -c or -f the shell takes its commands from there, and it
  // must not treat the failure as an empty script.
  Outcome unreadable = runShell({"examples/loops.ir"}, "", {"/", nullptr});
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.err, "query-shell: error: cannot read standard input: Is a directory\n");
  EXPECT_EQ(unreadable.status, 1);
}

TEST(SessionTest, TheCommandLine) {
  // Needs no file, although a command line without one is otherwise an error. Like the help inside
  // the shell, the text is pinned whole, so a new option or exit status has to be entered here.
  Outcome help = runShell({"--help"}, "");
  EXPECT_EQ(
      help.out,
      "usage: query-shell [OPTION]... FILE...\n"
      "Reads the IR text in each FILE ('-' for standard input) and runs matcher queries over\n"
      "them, file by file in the order given: the commands of -c and -f in the order given,\n"
      "else the lines of standard input when it is no terminal, else an interactive session\n"
      "with line editing, completion and history. 'help' inside lists the commands and\n"
      "matchers.\n"
      "\n"
      "Options:\n"
      "  -c COMMAND      run COMMAND; it may hold several lines\n"
      "  -f SCRIPT       run the commands in the file SCRIPT; errors name its lines\n"
      "  -i              after the -c and -f commands, go on as if none were given\n"
      "  --init FILE     run the commands in FILE first; without it an interactive session\n"
      "                  runs $XDG_CONFIG_HOME/query-shell/init.tq (else\n"
      "                  ~/.config/query-shell/init.tq) when it exists\n"
      "  --output MODE   show matches as location, op, tree, count or json (as 'set output')\n"
      "  --threads N     match on N threads, 1 to 256 (as 'set threads'); the default is one\n"
      "                  per core the shell may run on\n"
      "  --color=WHEN    colour notes and errors: auto (on a terminal), always or never\n"
      "  -h, --help      show this text and leave\n"
      "  --version       show the version and leave\n"
      "\n"
      "Exit status:\n"
      "  0    every command succeeded; an interactive session always ends with 0\n"
      "  1    a FILE could not be read, a command failed, standard input could not be read,\n"
      "       standard output could not be written, or memory ran out\n"
      "  2    the command line is wrong\n"
      "  130  Ctrl-C stopped a command of a script\n"
      "A reader of standard output that goes away ends the shell quietly.\n");
  EXPECT_EQ(help.status, 0);
  // A file is named as well, and the version alone is printed: nothing is read from standard input
  // and no session begins.
  Outcome version = runShell({"--version", "examples/loops.ir"}, "");
  EXPECT_EQ(version.out, "query-shell 0.1.0\n");
  EXPECT_EQ(version.status, 0);

  // gen-ir says what it takes too.
  for (const char* flag : {"--help", "-h"}) {
    std::FILE* genHelp = ::popen((std::string(GEN_IR_PATH) + " " + flag).c_str(), "r");
    ASSERT_TRUE(genHelp);
    char first[64] = {};
    ASSERT_TRUE(std::fgets(first, sizeof(first), genHelp));
    // fgets keeps the line end, so it is part of the comparison. The loop behind it reads the rest
    // of the output before the pipe is closed; otherwise the generator could be ended by a write
    // to a closed pipe, and pclose would not return 0.
    EXPECT_STREQ(first, "usage: gen-ir [--no-values] COUNT [SEED]\n");
    while (std::fgets(first, sizeof(first), genHelp)) continue;
    EXPECT_EQ(::pclose(genHelp), 0);
  }
  std::FILE* genVersion = ::popen(GEN_IR_PATH " --version", "r");
  ASSERT_TRUE(genVersion);
  char line[64] = {};
  ASSERT_TRUE(std::fgets(line, sizeof(line), genVersion));
  EXPECT_STREQ(line, "gen-ir 0.1.0\n");
  EXPECT_EQ(::pclose(genVersion), 0);
}

TEST(SessionTest, BadFilesStopBeforeAnyCommand) {
  // The command is "help", which needs nothing from the file and would print a long text. The
  // empty standard output therefore shows that a file that cannot be read stops the session before
  // its first command.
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
  });
}

TEST(SessionTest, BadCommandLinesStopBeforeAnyCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // Tried on parseArguments directly, which needs no process for each case. The numbers 0 and 257
  // lie just outside the range, as for "set threads", and the last case has a control byte in an
  // option, which must come out escaped.
  const Case cases[] = {
      {{}, "no IR file given"},
      {{"examples/loops.ir", "-c"}, "'-c' needs an argument"},
      {{"examples/loops.ir", "--output", "lines"},
       "'--output' takes location, op, tree, count or json"},
      {{"--color=sometimes", "examples/loops.ir"}, "'--color' takes auto, always or never"},
      {{"--threads", "0", "examples/loops.ir"},
       "'--threads' takes a number of threads from 1 to 256"},
      {{"--threads", "257", "examples/loops.ir"},
       "'--threads' takes a number of threads from 1 to 256"},
      {{"-x\x1b", "examples/loops.ir"}, "unknown option '-x\\x1b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    // parseArguments takes the arguments as main gets them, with the program's name first. The
    // pointers refer to the strings of the case, which outlive the call.
    std::vector<const char*> argv{"query-shell"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    std::string errors;
    pelko::raw_string_ostream errorStream(errors);
    tavro::query::shell::Options options;
    EXPECT_FALSE(tavro::query::shell::parseArguments(static_cast<int>(argv.size()), argv.data(),
                                                     options, errorStream));
    EXPECT_EQ(errors, "query-shell: error: " + c.problem + "\n" + kUsage);
  }

  // The binary says so with its own status.
  expectSessions(
      {{"no file", {}, "", "", std::string("query-shell: error: no IR file given\n") + kUsage, 2}},
      runBinary);

  // What a good command line asks for, in order.
  const char* argv[] = {"query-shell", "-h",    "a.ir", "-c",       "m isLeaf()",
                        "-f",          "q.txt", "-",    "--output", "json",
                        "--threads",   "256",   "--",   "-file.ir"};
  tavro::query::shell::Options options;
  std::string errors;
  pelko::raw_string_ostream errorStream(errors);
  ASSERT_TRUE(tavro::query::shell::parseArguments(14, argv, options, errorStream));
  EXPECT_EQ(options.threads, 256u);
  EXPECT_TRUE(options.help);
  EXPECT_EQ(options.files, (std::vector<std::string>{"a.ir", "-", "-file.ir"}));
  EXPECT_EQ(options.output, tavro::query::shell::OutputMode::Json);
  // An ASSERT, because the lines below index both entries. The two scripts must keep the order of
  // the command line, and the flag in each tells the text of a command from the path of a script
  // file.
  ASSERT_EQ(options.scripts.size(), 2u);
  EXPECT_FALSE(options.scripts[0].isFile);
  EXPECT_EQ(options.scripts[0].text, "m isLeaf()");
  EXPECT_TRUE(options.scripts[1].isFile);
  EXPECT_EQ(options.scripts[1].text, "q.txt");
}

}  // namespace
