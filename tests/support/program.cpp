/*
 * Runs a build of the program on prepared files and hands back what it left. run lays out a
 * temp_dir, calls the platform's run_redirected, and reads the captured streams and the work
 * directory before the temp_dir goes. encode and records turn expected text, written as UTF-8 with
 * LF, into the bytes of a build. check_report judges a captured error stream line by line, with
 * split_lines and is_frame_line, and returns the first mismatch as text.
 */
#include "tests/support/program.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace lineq_test {

const std::vector<build>& all_builds() {
  // The name is more than a label: failed_request puts it into the expected place line as the
  // source name.
  static const std::vector<build> builds = {
      {"lineq_cp866", LINEQ_EXE_CP866, driver::encoding::cp866},
      {"lineq_win1251", LINEQ_EXE_WIN1251, driver::encoding::win1251},
      {"lineq_utf8", LINEQ_EXE_UTF8, driver::encoding::utf8},
  };
  return builds;
}

std::string build_name(const build& b) { return b.name; }
void PrintTo(const build& b, std::ostream* os) { *os << b.name; }

// Decodes each UTF-8 character to its code point and looks up the page's single byte for it. Н is
// D0 9D: 0x10 from the lead byte, shifted left by 6 and joined with 0x1D, gives 0x41D, which is
// 0x8D in cp866. The text must be valid UTF-8, since the form of the sequences is not checked.
std::string encode(driver::encoding e, std::string_view utf8) {
  if (e == driver::encoding::utf8) return std::string(utf8);
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c = b;
    std::size_t len = 1;
    if (b >= 0xF0) {
      c = b & 0x07, len = 4;
    } else if (b >= 0xE0) {
      c = b & 0x0F, len = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1F, len = 2;
    }
    // The second bound keeps a character cut off at the end of the text from reading past it.
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    int byte = driver::detail::single_byte(e, c);
    if (byte < 0) throw std::invalid_argument("character outside the code page");
    out += static_cast<char>(byte);
    i += len;
  }
  return out;
}

std::string records(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The CR goes in without a look at what precedes the LF, so text that already holds CR LF
    // would come out as CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

temp_dir::temp_dir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (;;) {
    fs::path p = fs::temp_directory_path() /
                 ("lineq-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    // False without an error means that the name is taken, so the loop draws another; a real error
    // ends it with an exception.
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
    if (ec) throw std::runtime_error("cannot create a temporary directory: " + ec.message());
  }
}

temp_dir::~temp_dir() {
  // Errors are collected in ec and dropped, because an exception leaving a destructor would end
  // the whole test program.
  std::error_code ec;
  // A test may have taken permissions away; give them back so that all can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string temp_dir::operator/(std::string_view name) const {
  return (fs::path(path_) / name).string();
}

// A file that cannot be opened gives an empty string, just as an empty file does. Binary mode
// keeps CR LF as it stands on Windows.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

file_map list_files(const std::string& dir) {
  file_map files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Subdirectories are not entered; the marker still shows a test that the name exists.
    files[name] = entry.is_regular_file() ? read_file(entry.path().string()) : "<not a file>";
  }
  return files;
}

void write_files(const std::string& dir, const file_map& files) {
  for (const auto& [name, bytes] : files) write_file((fs::path(dir) / name).string(), bytes);
}

#ifdef _WIN32

namespace {

// A path in the build tree of a cross build is a path of the build machine; the
// program's own runtime sees that machine's root as drive Z:.
std::string native_path(const std::string& p) { return !p.empty() && p[0] == '/' ? "Z:" + p : p; }

std::string quoted(const std::string& arg) {
  std::string q = "\"";
  for (char c : arg) {
    if (c == '"') q += '\\';
    q += c;
  }
  return q + "\"";
}

HANDLE inheritable(const std::string& path, bool for_writing) {
  // The TRUE here and the TRUE passed to CreateProcessA are both needed for the child to get the
  // handle.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA(path.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int run_redirected(const std::string& executable, const std::string& dir,
                   const std::vector<std::string>& arguments, const std::string& in,
                   const std::string& out, const std::string& err,
                   std::uint64_t /*address_limit: a POSIX limit*/) {
  const std::string exe = native_path(executable);
  std::string command = quoted(exe);
  for (const auto& a : arguments) command += " " + quoted(a);
  HANDLE hin = inheritable(in, false), hout = inheritable(out, true), herr = inheritable(err, true);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = hin;
  si.hStdOutput = hout;
  si.hStdError = herr;
  PROCESS_INFORMATION pi{};
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  BOOL started = CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                dir.c_str(), &si, &pi);
  // A started child has its own copies by now; closing these before the check also frees them when
  // the start failed.
  CloseHandle(hin);
  CloseHandle(hout);
  CloseHandle(herr);
  if (!started) throw std::runtime_error("cannot start " + exe);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The code of an unhandled exception, such as 0xC0000005, has its top bit set and so comes out
  // negative, like a killing signal on POSIX.
  return static_cast<int>(code);
}

#else

int run_redirected(const std::string& executable, const std::string& dir,
                   const std::vector<std::string>& arguments, const std::string& in,
                   const std::string& out, const std::string& err,
                   std::uint64_t address_limit) {
  // The list is built before fork, because allocating memory is not async-signal-safe and so has
  // no place in the child.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    int fin = open(in.c_str(), O_RDONLY);
    int fout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int ferr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The three files are opened before chdir, so their relative paths count from the test's
    // directory, while a relative executable would count from dir. The statuses 126, 125 and 127
    // tell a failed setup, limit and execv apart.
    if (fin < 0 || fout < 0 || ferr < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(fin, 0);
    dup2(fout, 1);
    dup2(ferr, 2);
    close(fin);
    close(fout);
    close(ferr);
    if (address_limit != 0) {
      struct rlimit rl;
      // Set in the child, the limit leaves the test process alone and stays in force through
      // execv.
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(address_limit);
      if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(125);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -WTERMSIG(status);
}

#endif

outcome run(const build& b, const session& s) {
  temp_dir tmp;
  // The files in, out and err lie beside work, not in it, so that list_files(work) does not report
  // them as the program's.
  const std::string work = tmp / "work";
  fs::create_directory(work);
  write_files(work, s.files);
  for (const auto& d : s.directories) fs::create_directory(fs::path(work) / d);
  write_file(tmp / "in", s.input);
  outcome o;
  o.status = run_redirected(b.executable, work, s.arguments, tmp / "in", tmp / "out", tmp / "err",
                            s.address_limit);
  o.out = read_file(tmp / "out");
  o.err = read_file(tmp / "err");
  o.files = list_files(work);
  return o;
}

// "a\nb" and "a\nb\n" both give two lines, "a\n\n" gives "a" and an empty line, and empty text
// gives none.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

namespace {

bool is_frame_line(const std::string& line, std::size_t number) {
  const std::string prefix = "#" + std::to_string(number) + "  0x";
  if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size()) return false;
  for (std::size_t k = prefix.size(); k < line.size(); ++k) {
    char c = line[k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // A zero first digit is refused, which rules out a null address and padded ones: "#0  0x7f1a"
  // passes, "#0  0x0" and "#0  0x007f" do not.
  return line[prefix.size()] != '0';
}

}  // namespace

std::string check_report(std::string_view err, const std::vector<std::string>& head) {
  std::vector<std::string> lines = split_lines(err);
  // split_lines gives the same result with or without a last LF, so a missing one has to be caught
  // here.
  if (err.empty() || err.back() != '\n') return "the error stream does not end with a line feed";
  std::ostringstream why;
  std::size_t k = 0;
  for (; k < head.size(); ++k) {
    if (k >= lines.size() || lines[k] != head[k]) {
      why << "line " << k + 1 << ": expected [" << head[k] << "], got ["
          << (k < lines.size() ? lines[k] : "<none>") << "]";
      return why.str();
    }
  }
  const std::vector<std::string> heading = {"", "Error termination. Backtrace:", ""};
  for (const auto& h : heading) {
    if (k >= lines.size() || lines[k] != h)
      return "trace heading: expected [" + h + "], got [" + (k < lines.size() ? lines[k] : "<none>") + "]";
    ++k;
  }
  const std::string could_not = "Could not print backtrace: ";
  // The words after the colon are left open, but there must be some: the bare prefix is refused.
  if (k >= lines.size() || lines[k].compare(0, could_not.size(), could_not) != 0 ||
      lines[k].size() == could_not.size())
    return "expected the line [" + could_not + "...], got [" + (k < lines.size() ? lines[k] : "<none>") + "]";
  ++k;
  if (k == lines.size()) return "no frame line";
  // frame counts from 0 while k goes on from the lines above. The loop runs to the last line, so
  // stray text after the frames is refused too.
  for (std::size_t frame = 0; k < lines.size(); ++k, ++frame)
    if (!is_frame_line(lines[k], frame)) return "frame line " + std::to_string(frame) + ": [" + lines[k] + "]";
  return "";
}

}  // namespace lineq_test
