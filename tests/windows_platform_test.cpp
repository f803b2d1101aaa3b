// The Windows side of the platform layer, called directly: the byte mode of a handle,
// the errors of the three open attempts, the moving of a handle above the standard
// ones, and the call-frame walk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "textio/platform.h"

namespace {

namespace platform = textio::platform;

// A folder of its own for each test, in the test's working directory.
class scratch {
 public:
  explicit scratch(const char* name) : path_(std::string("windows_platform_") + name) {
    remove_tree(path_);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~scratch() { remove_tree(path_); }
  std::string operator/(const char* name) const { return path_ + "\\" + name; }

 private:
  static void remove_tree(const std::string& dir) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        std::string p = dir + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          remove_tree(p);
        } else {
          SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileA(p.c_str());
        }
      } while (FindNextFileA(h, &found));
      FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
  }
  std::string path_;
};

std::string file_bytes(const std::string& path) {
  std::string bytes;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(h);
  return bytes;
}

TEST(WindowsPlatform, ByteModeWritesRecordEndsUnchanged) {
  scratch dir("byte_mode");
  // A handle opened without _O_BINARY starts in the C library's text mode, as standard
  // output and the error stream do; the first write shows that mode at work.
  const std::string path = dir / "out.txt";
  int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform::write_some(fd, "a\n", 2), 2);
  platform::set_byte_mode(fd);
  ASSERT_EQ(platform::write_some(fd, "b\r\nc\n\x1a" "d", 7), 7);
  platform::close_handle(fd);
  EXPECT_EQ(file_bytes(path), std::string("a\r\nb\r\nc\n\x1a" "d"));
}

TEST(WindowsPlatform, DataFileHandlesReadEveryByte) {
  scratch dir("read_bytes");
  const std::string path = dir / "data.txt";
  const std::string content("1 2\r\n3\x1a 4\n\r\n", 12);
  int error = -1;
  int fd = platform::open_file(path.c_str(), platform::open_kind::read_write_create, error);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform::write_some(fd, content.data(), content.size()), long(content.size()));
  platform::close_handle(fd);
  fd = platform::open_file(path.c_str(), platform::open_kind::read_only, error);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(platform::is_regular_file(fd));
  char got[64];
  long n = platform::read_some(fd, got, sizeof got);
  platform::close_handle(fd);
  EXPECT_EQ(std::string(got, n > 0 ? n : 0), content);
}

TEST(WindowsPlatform, MissingFileIsCreatedEmptyAndWritable) {
  scratch dir("create");
  const std::string path = dir / "data_a.txt";
  int error = -1;
  int fd = platform::open_file(path.c_str(), platform::open_kind::read_write_create, error);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(error, 0);
  EXPECT_GT(fd, 2);
  platform::close_handle(fd);
  EXPECT_EQ(file_bytes(path), "");
  DWORD attributes = GetFileAttributesA(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
}

// The error numbers of the three attempts where no attempt can succeed, and the kind of
// refusal that each of them is.
TEST(WindowsPlatform, RefusedAttemptsAndTheirKinds) {
  scratch dir("refusals");
  const std::string folder = dir / "data_a.txt";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string in_missing_folder = dir / "no_such_folder\\data_a.txt";
  struct row {
    const std::string& path;
    int error;
    platform::refusal kind;
  } table[] = {
      {folder, EACCES, platform::refusal::denied},
      {in_missing_folder, ENOENT, platform::refusal::not_found},
  };
  const platform::open_kind kinds[] = {platform::open_kind::read_write_create,
                                       platform::open_kind::read_only,
                                       platform::open_kind::write_only_create};
  for (const row& r : table) {
    for (platform::open_kind kind : kinds) {
      int error = 0;
      EXPECT_EQ(platform::open_file(r.path.c_str(), kind, error), -1) << r.path;
      EXPECT_EQ(error, r.error) << r.path << " attempt " << int(kind);
      EXPECT_EQ(platform::classify(error), r.kind) << r.path;
    }
  }
  // The reason of a failed open carries the C library's own text.
  EXPECT_STREQ(platform::error_text(EACCES), std::strerror(EACCES));
  EXPECT_STRNE(platform::error_text(ENOMEM), "");
}

TEST(WindowsPlatform, HandleIsMovedAboveTheStandardOnes) {
  scratch dir("low_handles");
  const std::string path = dir / "data_a.txt";
  // Standard input and the error stream closed, as in a process started without them;
  // saved copies bring them back afterwards. Standard output stays for the test's own
  // messages.
  int saved_in = _dup(0), saved_err = _dup(2);
  ASSERT_GT(saved_in, 2);
  ASSERT_GT(saved_err, 2);
  _close(0);
  _close(2);
  int error = -1;
  int low = platform::open_file(path.c_str(), platform::open_kind::read_write_create, error);
  int moved = platform::move_above_standard_handles(low);
  // Numbers 0 and 2 are free again: nothing taken on the way stays open.
  intptr_t slot0 = _get_osfhandle(0), slot2 = _get_osfhandle(2);
  bool written = moved >= 0 && platform::write_some(moved, "x", 1) == 1;
  if (moved >= 0) platform::close_handle(moved);
  _dup2(saved_in, 0);
  _dup2(saved_err, 2);
  _close(saved_in);
  _close(saved_err);

  EXPECT_EQ(low, 0);
  EXPECT_GT(moved, 2);
  EXPECT_EQ(slot0, intptr_t(-1));
  EXPECT_EQ(slot2, intptr_t(-1));
  EXPECT_TRUE(written);
  EXPECT_EQ(file_bytes(path), "x");
  // A handle above 2 is left as it is.
  int fd = platform::open_file(path.c_str(), platform::open_kind::read_only, error);
  ASSERT_GT(fd, 2);
  EXPECT_EQ(platform::move_above_standard_handles(fd), fd);
  platform::close_handle(fd);
}

HMODULE module_of(const void* address) {
  HMODULE m = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<const char*>(address), &m);
  return m;
}

__attribute__((noinline)) int walk_from_here(void** addresses, int max) {
  int n = platform::frame_walk(addresses, max);
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
  return n;
}

TEST(WindowsPlatform, FrameWalkGivesTheCallersOutToTheThreadStart) {
  void* frames[64];
  int n = walk_from_here(frames, 64);
  // This test's frames, the test framework's, main's and the thread start's.
  ASSERT_GE(n, 4);
  HMODULE self = GetModuleHandleA(nullptr);
  // Innermost first: the first return address lies in walk_from_here, which is in
  // this program, not in the system's libraries.
  EXPECT_EQ(module_of(frames[0]), self);
  EXPECT_GT(reinterpret_cast<char*>(frames[0]), reinterpret_cast<char*>(&walk_from_here));
  EXPECT_LT(reinterpret_cast<char*>(frames[0]), reinterpret_cast<char*>(&walk_from_here) + 256);
  for (int i = 0; i < n; ++i) EXPECT_NE(frames[i], nullptr) << "frame " << i;
  // The outermost frames are the system's thread start, outside this program.
  EXPECT_NE(module_of(frames[n - 1]), self);

  // A shorter walk gives the innermost frames of the same chain.
  void* few[2];
  ASSERT_EQ(walk_from_here(few, 2), 2);
  EXPECT_EQ(module_of(few[0]), self);
}

}  // namespace
