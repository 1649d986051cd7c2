#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pelko/MappedFile.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

using pelko::MappedFile;

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

class MappedFileTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }

  // A new file holding `text`.
  std::string write(const std::string& text) {
    char pattern[] = "/tmp/mapped-file-test-XXXXXX";
    int fd = ::mkstemp(pattern);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    paths_.push_back(pattern);
    return pattern;
  }

  static std::optional<MappedFile> map(const std::string& path, size_t size) {
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    std::optional<MappedFile> mapped = MappedFile::map(fd, size);
    ::close(fd);
    return mapped;
  }

  std::vector<std::string> paths_;
};

// Why the tests of a cut file do not run under valgrind, whose engine delivers the fault but does
// not read again what the faulting instruction was reading.
const char kValgrindReplays[] = "valgrind does not replay a read that faulted";

// Three pages and a bit, each page of its own letter, so that a byte read shows which page it
// came from.
std::string threePagesAndABit() {
  std::string text;
  for (char letter : {'a', 'b', 'c'}) text.append(kPage, letter);
  return text + "tail";
}

TEST_F(MappedFileTest, GivesTheFilesBytesAndMovesWithoutMovingThem) {
  const std::string text = threePagesAndABit();
  std::optional<MappedFile> mapped = map(write(text), text.size());
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->text(), text);
  const char* data = mapped->text().data();
  MappedFile moved = std::move(*mapped);
  EXPECT_EQ(moved.text().data(), data);
  EXPECT_TRUE(mapped->text().empty());
  EXPECT_FALSE(moved.wasCut());
  // Nothing to map: an empty file, and a pipe.
  EXPECT_FALSE(map(write(""), 0));
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  EXPECT_FALSE(MappedFile::map(pipeEnds[0], 16));
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

// A file that shrinks under its mapping: what is left of it reads as before, the rest as zeros,
// however often and in whatever order it is read; another mapping is not touched.
TEST_F(MappedFileTest, ReadsZerosWhereTheFileWasCut) {
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << kValgrindReplays;
  const std::string text = threePagesAndABit();
  const std::string cutPath = write(text);
  std::optional<MappedFile> cut = map(cutPath, text.size());
  std::optional<MappedFile> kept = map(write(text), text.size());
  ASSERT_TRUE(cut && kept);
  const size_t left = kPage + 10;
  ASSERT_EQ(::truncate(cutPath.c_str(), static_cast<off_t>(left)), 0);
  pelko::StringRef bytes = cut->text();
  std::string expected = text.substr(0, left) + std::string(text.size() - left, '\0');
  EXPECT_EQ(std::string(bytes.data() + 2 * kPage, bytes.size() - 2 * kPage),
            expected.substr(2 * kPage));
  EXPECT_EQ(bytes, expected);
  EXPECT_TRUE(cut->wasCut());

  // Cut to nothing: the page read before is lost now too.
  ASSERT_EQ(::truncate(cutPath.c_str(), 0), 0);
  EXPECT_EQ(cut->text(), std::string(text.size(), '\0'));
  EXPECT_FALSE(kept->wasCut());
  EXPECT_EQ(kept->text(), text);
}

// The guard takes only the faults of its mappings: a SIGBUS sent to the process, or one from a
// mapping of its own, still ends it (with the signal, or under a sanitizer with its report).
TEST_F(MappedFileTest, OtherBusErrorsStillEndTheProcess) {
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << kValgrindReplays;
  const std::string text = threePagesAndABit();
  std::optional<MappedFile> guarded = map(write(text), text.size());
  ASSERT_TRUE(guarded);
  auto ended = [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; };
  EXPECT_EXIT(::raise(SIGBUS), ended, "");
  const std::string path = write(text);
  EXPECT_EXIT(
      {
        int fd = ::open(path.c_str(), O_RDONLY);
        auto* own = static_cast<volatile const char*>(
            ::mmap(nullptr, text.size(), PROT_READ, MAP_PRIVATE, fd, 0));
        if (::truncate(path.c_str(), 0) == 0) (void)own[2 * kPage];
      },
      ended, "");
}

TEST_F(MappedFileTest, HoldsAtMostSoManyMappingsAtOnce) {
  const std::string path = write("text");
  std::vector<MappedFile> held;
  while (std::optional<MappedFile> mapped = map(path, 4)) held.push_back(std::move(*mapped));
  EXPECT_EQ(held.size(), MappedFile::kMaxMappings);
  held.pop_back();
  std::optional<MappedFile> again = map(path, 4);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text(), "text");
}

}  // namespace
