/*
 * Checks that ReadFile returns whole contents or an errno-carrying error. It checks the
 * ReadFileOptions refusals (links, non-regular files, size limit) and the mtime output. It also
 * checks that ScanLines over a string and ScanFileLines over the same bytes on disk give the same
 * lines and errors.
 */
#include "core/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/temp_dir.h"
#include "core/sys_error.h"

namespace tl {
namespace {

using testing::TempDir;

TEST(ReadFile, WholeContentOrTheSystemsError) {
  TempDir dir("tl-read");
  // The content is 100,004 bytes with an embedded NUL, so the test needs more than one read and
  // shows that bytes after a NUL are kept.
  std::string big(100000, 'x');
  big += '\0';
  big += "end";
  std::string f = dir.Put("f", big);
  EXPECT_EQ(ReadFile(f).value(), big);

  auto missing = ReadFile(dir.file("none"));
  ASSERT_FALSE(missing);
  // A failed open gives "open PATH: errno text" and keeps ENOENT for HasErrno.
  EXPECT_EQ(missing.error().text(), "open " + dir.file("none") + ": No such file or directory");
  EXPECT_TRUE(HasErrno(missing.error(), ENOENT));
  // A directory fails with EISDIR rather than returning empty content.
  auto isdir = ReadFile(dir.path());
  ASSERT_FALSE(isdir);
  EXPECT_TRUE(HasErrno(isdir.error(), EISDIR)) << isdir.error().text();
}

TEST(ReadFile, OwnedRegularOnlyRefusesLinksFifosAndBigFiles) {
  TempDir dir("tl-read");
  std::string f = dir.Put("state.json", "{}");
  SysTime mtime{};
  // A max_bytes of 2 still admits the 2-byte "{}". The mtime pointer receives the file's last
  // write time.
  ReadFileOptions owned{.owned_regular_only = true, .max_bytes = 2, .mtime = &mtime};
  EXPECT_EQ(ReadFile(f, owned).value(), "{}");
  EXPECT_EQ(mtime, std::chrono::file_clock::to_sys(std::filesystem::last_write_time(f)));

  std::filesystem::create_symlink(f, dir.file("link"));
  auto link = ReadFile(dir.file("link"), owned);
  ASSERT_FALSE(link);
  EXPECT_TRUE(HasErrno(link.error(), ELOOP)) << link.error().text();
  EXPECT_EQ(ReadFile(dir.file("link")).value(), "{}");  // plain reads follow it

  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // must not block the open
  auto fifo = ReadFile(dir.file("fifo"), owned);
  ASSERT_FALSE(fifo);
  // A FIFO fails the regular-file check with a fixed "refusing" wording and no errno text.
  EXPECT_EQ(fifo.error().text(), "refusing " + dir.file("fifo") + ": not a regular file of this user");

  std::string big = dir.Put("big", "{ }");
  // "{ }" is 3 bytes, one over the limit, and gives "PATH: file too large".
  auto too_big = ReadFile(big, owned);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text(), big + ": file too large");
  // A file that grows past the limit while read is refused as well.
  auto proc = ReadFile("/proc/self/status", ReadFileOptions{.max_bytes = 10});
  ASSERT_FALSE(proc);
  EXPECT_EQ(proc.error().text(), "/proc/self/status: file too large");
}

// Collects each scanned line and hands the scan's status back through st, so the text and file
// results can be compared case by case.
std::vector<std::string> Lines(const std::string& text, size_t max_line, Status* st) {
  std::vector<std::string> out;
  *st = ScanLines(text, [&](std::string_view l) { out.emplace_back(l); }, max_line);
  return out;
}

std::vector<std::string> FileLines(const std::string& path, size_t max_line, Status* st) {
  std::vector<std::string> out;
  *st = ScanFileLines(path, [&](std::string_view l) { out.emplace_back(l); }, max_line);
  return out;
}

// Text and file scans agree line for line, including their errors.
TEST(ScanLines, TextAndFileGiveTheSameLines) {
  // too_long marks cases where the scan must fail. want then holds only the lines handed over
  // before the failing line.
  struct Case {
    std::string text;
    size_t max_line;
    std::vector<std::string> want;
    bool too_long;
  };
  const std::string long_line(40000, 'y');  // crosses the file reader's first buffer
  // A limit of 3 means a 4-byte line fails, which is why the message reads "line of 4 bytes or
  // more". kNoLineLimit lets the 40,000-byte line through.
  const Case cases[] = {
      {"a\nb\n", kMaxLineBytes, {"a", "b"}, false},
      {"a\r\nb", kMaxLineBytes, {"a", "b"}, false},  // CRLF, last line without LF
      {"\n\nx\n", kMaxLineBytes, {"", "", "x"}, false},
      {"", kMaxLineBytes, {}, false},
      {"one\n" + long_line + "\nz", kMaxLineBytes, {"one", long_line, "z"}, false},
      {"abc\nabcd\nlast", 3, {"abc"}, true},  // lines before the long one are handed over
      {"abc\nabcdef", 3, {"abc"}, true},      // also without a line feed after it
      {"ok\n" + long_line, kNoLineLimit, {"ok", long_line}, false},
  };
  TempDir dir("tl-scan");
  for (const Case& c : cases) {
    Status text_st, file_st;
    EXPECT_EQ(Lines(c.text, c.max_line, &text_st), c.want) << c.text.substr(0, 20);
    // Put rewrites the same file "f" for each case, so the file reader sees exactly the case's
    // bytes.
    EXPECT_EQ(FileLines(dir.Put("f", c.text), c.max_line, &file_st), c.want) << c.text.substr(0, 20);
    EXPECT_EQ(!text_st, c.too_long);
    EXPECT_EQ(!file_st, c.too_long);
    if (c.too_long) {
      EXPECT_EQ(text_st.error().text(), "line of 4 bytes or more");
      // The file scan adds a "read PATH: " prefix to the same message the text scan gives.
      EXPECT_EQ(file_st.error().text(), "read " + dir.file("f") + ": line of 4 bytes or more");
    }
  }
  // A missing file fails the file scan with ENOENT before any line is handed over.
  Status st;
  FileLines(dir.file("none"), kMaxLineBytes, &st);
  ASSERT_FALSE(st);
  EXPECT_TRUE(HasErrno(st.error(), ENOENT));
}

}  // namespace
}  // namespace tl
