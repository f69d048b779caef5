// Start-up benchmark: starts two programs in turn under the X server named by
// DISPLAY (one without a window manager, so a client's own top-level window
// is mapped as a child of the root) and measures for each the time from fork
// to the MapNotify of its window, the CPU time its threads used until then,
// and its resident memory once the window is up. Prints the figures and
// their ratios; judges nothing.
//
//   startup_bench PROGRAM BARE [RUNS]     RUNS of each (default 21)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Odd, so the median is one measured run and not the mean of two.
constexpr int kDefaultRuns = 21;
constexpr int kWarmUpRuns = 1;               // of each, not counted: fills the page cache
constexpr milliseconds kMapTimeout{20'000};  // a window that takes longer fails the bench
constexpr milliseconds kSettle{300};         // after the map, before the memory is read
constexpr milliseconds kTermTimeout{2'000};  // SIGTERM, then SIGKILL
// Highest accepted ratio of PROGRAM's median to BARE's. Going over it changes the printed verdict
// but not the exit code.
constexpr double kStartTarget = 1.05;
constexpr double kRssTarget = 1.02;

// RunOnce catches this to add the program's name and output; main turns whatever arrives there
// into exit code 1.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Reads errno when called, so it belongs directly after the system call that failed.
std::string Errno(const std::string& what) { return what + ": " + std::generic_category().message(errno); }

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// Takes over a malloc'ed reply, event or error from xcb. A null pointer gives an empty owner that
// tests false, which the event loops and error checks rely on.
template <typename T>
XcbReply<T> Owned(T* reply) {
  return {reply, &std::free};
}

// Closes its descriptor at the end of the scope. It can't be copied, since two owners would close
// the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

Fd OpenOrFail(const std::string& path, int flags) {
  // Close-on-exec keeps these descriptors out of the started program, which gets only the dup2
  // copies. The mode matters only when the flags contain O_CREAT.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) Fail(Errno("cannot open " + path));
  return Fd(fd);
}

// An empty directory of its own for each run; removed with what the run left.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "startup_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Fail(Errno("cannot make a temporary directory"));
    path_ = pattern;
  }
  ~TempDir() {
    // Errors are dropped because this destructor may run while another exception is unwinding.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // A new empty subdirectory only the owner may enter (Qt insists on that for
  // the runtime directory).
  [[nodiscard]] std::string Make(const char* name) const {
    std::string dir = (path_ / name).string();
    // mkdir fails on an existing directory, so each name can be used once per TempDir.
    if (::mkdir(dir.c_str(), 0700) != 0) Fail(Errno("cannot make " + dir));
    return dir;
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A started program: ended by its pid and reaped, however the run ends.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Whether it has ended by itself; reaps it if so.
  [[nodiscard]] bool Ended() {
    // Once reaped, the pid may be given to another process, so it must not be waited for or
    // signalled again.
    if (reaped_) return true;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the program still runs.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = status;
    }
    return reaped_;
  }

  // Meaningful only after Ended() has returned true; before that the zero status reads as "exited
  // with code 0".
  [[nodiscard]] std::string HowEnded() const {
    if (WIFEXITED(status_)) return "exited with code " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return "was killed by signal " + std::to_string(WTERMSIG(status_));
    return "ended";
  }

  // May be called repeatedly: RunOnce calls it and the destructor calls it again. Signalling by
  // pid is sound here because an unreaped process keeps its pid, even when it has already ended.
  void Stop() {
    if (Ended()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + kTermTimeout;
    while (!Ended() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    // Looks once more, as the program may have ended during the last sleep before the deadline.
    if (Ended()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Blocks until the killed process is reaped; a signal that interrupts the wait only restarts
    // it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = status;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  int status_ = 0;
};

// One connection serves all runs. It selects the root's events before the first program starts, so
// no map can be missed.
class XServer {
 public:
  XServer() {
    int screen_number = 0;
    connection_ = xcb_connect(nullptr, &screen_number);
    // xcb_connect reports failure through this check, not through a null pointer.
    if (xcb_connection_has_error(connection_) != 0) Fail("cannot connect to the X server in DISPLAY");
    // The programs started must not inherit the connection.
    ::fcntl(xcb_get_file_descriptor(connection_), F_SETFD, FD_CLOEXEC);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The server lists its screens in order, so a DISPLAY ending in ":0.1" gives screen_number 1
    // and takes one step.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) Fail("the X server has no such screen");
    root_ = screens.data->root;

    // With this mask on the root, the server reports the mapping of the root's direct children.
    const std::array<std::uint32_t, 1> mask = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    // The checked request waits for the server's answer, so the mask is in force when the
    // constructor returns.
    const auto error = Owned(xcb_request_check(
        connection_, xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, mask.data())));
    if (error) Fail("cannot watch the root window's children");

    constexpr std::string_view kPidAtom = "_NET_WM_PID";
    // The 0 (only_if_exists) creates the atom if no client has used it yet.
    const auto atom = Owned(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(kPidAtom.size()), kPidAtom.data()),
        nullptr));
    if (!atom) Fail("cannot intern _NET_WM_PID");
    pid_atom_ = atom->atom;
  }
  ~XServer() { xcb_disconnect(connection_); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Drops the events of earlier runs (their windows' unmaps and destroys).
  void Drain() {
    // Polling doesn't block; an empty queue gives null, which ends the loop.
    while (auto event = Owned(xcb_poll_for_event(connection_))) {
    }
  }

  // The moment a top-level window of `child` was mapped, read as soon as its
  // MapNotify arrives; fails when the child ends or the time runs out first.
  Clock::time_point AwaitMap(Child& child, Clock::time_point deadline) {
    // Each round handles queued events first, then looks for a broken connection, an ended child
    // and the deadline, and only then sleeps. The round trip in WindowPid can move new events into
    // xcb's queue, where poll() on the socket would not see them, so the queue must be emptied
    // before poll.
    for (;;) {
      while (auto event = Owned(xcb_poll_for_event(connection_))) {
        // The top bit marks events sent by another client with SendEvent; masking it leaves the
        // event type.
        if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY) continue;
        // Taken before WindowPid, whose round trip to the server would otherwise be counted as
        // start-up time.
        const Clock::time_point when = Clock::now();
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
        // Override-redirect windows such as menus and tooltips don't count, nor does a window
        // whose property names another pid, for instance that of a helper process.
        if (map->event == root_ && map->override_redirect == 0 && WindowPid(map->window) == child.pid()) return when;
      }
      // A broken connection also yields null events, so it has to be told apart from an empty
      // queue.
      if (xcb_connection_has_error(connection_) != 0) Fail("the connection to the X server broke");
      if (child.Ended()) Fail("it " + child.HowEnded() + " before its window was mapped");
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      // The rest is cut to whole milliseconds, so less than 1 ms left already counts as run out.
      if (left.count() <= 0) {
        Fail("it mapped no window with its pid in " + std::to_string(kMapTimeout.count() / 1000) + " s");
      }
      // An event wakes poll at once; the 20 ms cap is there so that the child's end is noticed
      // soon.
      pollfd watch{.fd = xcb_get_file_descriptor(connection_), .events = POLLIN, .revents = 0};
      ::poll(&watch, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 20)));
    }
  }

 private:
  std::optional<pid_t> WindowPid(xcb_window_t window) {
    const auto reply = Owned(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    // One 32-bit item is 4 bytes. A vanished window, or a property that is absent or of another
    // type, gives nullopt, which equals no pid.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) return std::nullopt;
    std::uint32_t pid = 0;
    std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
    return static_cast<pid_t>(pid);
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t pid_atom_ = 0;
};

// Figures in kB. The anonymous and file parts need not add up to rss_kb, which also includes
// shared memory.
struct Memory {
  long rss_kb = 0;
  long anon_kb = 0;
  long file_kb = 0;
};

Memory ReadMemory(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  std::ifstream status(path);
  if (!status) Fail("cannot read " + path);
  Memory memory;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    long kb = 0;
    // "VmRSS:   51200 kB" gives the key "VmRSS:" and 51200; the unit stays unread.
    fields >> key >> kb;
    if (key == "VmRSS:") memory.rss_kb = kb;
    if (key == "RssAnon:") memory.anon_kb = kb;
    if (key == "RssFile:") memory.file_kb = kb;
  }
  // A process that has ended but isn't reaped still has a status file, but without this line.
  if (memory.rss_kb == 0) Fail("no VmRSS in " + path);
  return memory;
}

// At most the first 2000 bytes, to keep the error message short; an unreadable file gives an empty
// string.
std::string Head(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (text.size() > 2000) text.resize(2000);
  return text;
}

// The CPU time all of the process's threads have run so far: on a busy
// machine steadier than the wall time, which also counts waiting for a CPU.
double CpuMs(pid_t pid) {
  std::uint64_t ns = 0;
  std::error_code error;
  // Each entry under task is one thread, and the first number in its schedstat is its time on a
  // CPU in nanoseconds. If the directory can't be opened, the loop is skipped and `error` is set.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    std::uint64_t run_ns = 0;
    // A thread that ends between the listing and this read adds nothing.
    if (schedstat >> run_ns) ns += run_ns;
  }
  if (error || ns == 0) Fail("cannot read the CPU time of process " + std::to_string(pid));
  // Nanoseconds to milliseconds: 85,000,000 becomes 85.
  return static_cast<double>(ns) / 1e6;
}

struct Sample {
  double map_ms = 0;
  double cpu_ms = 0;
  Memory memory;
};

// `passed` holds the bench's own DISPLAY and XAUTHORITY entries.
Sample RunOnce(XServer& x, const std::string& program, const std::vector<std::string>& passed) {
  // Declared before the child, so it is destroyed after it: the directory goes only once the
  // program has ended.
  const TempDir dir;
  const std::string home = dir.Make("home");
  const std::string config = dir.Make("config");
  const std::string runtime = dir.Make("runtime");
  // This is the program's whole environment. Nothing else from the caller's is passed on, so
  // personal settings and earlier runs don't affect the figures.
  std::vector<std::string> environment = {"HOME=" + home, "XDG_CONFIG_HOME=" + config, "XDG_RUNTIME_DIR=" + runtime,
                                          "LANG=C.UTF-8"};
  environment.insert(environment.end(), passed.begin(), passed.end());
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  // The pointers refer into `environment`, which must not change from here until execve.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string argv0 = program;
  const std::array<char*, 2> argv = {argv0.data(), nullptr};
  const Fd input = OpenOrFail("/dev/null", O_RDONLY);
  const std::filesystem::path log = dir.path() / "output.log";
  const Fd output = OpenOrFail(log.string(), O_WRONLY | O_CREAT | O_TRUNC);

  // Done before the clock is read, so that its time isn't measured.
  x.Drain();
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) Fail(Errno("fork"));
  // The forked copy makes only plain system calls and leaves through execve or _exit. Running
  // destructors here would delete the directory the parent still uses. dup2 clears close-on-exec
  // on the three standard descriptors, so they survive execve.
  if (pid == 0) {
    ::dup2(input.get(), STDIN_FILENO);
    ::dup2(output.get(), STDOUT_FILENO);
    ::dup2(output.get(), STDERR_FILENO);
    // Relative files the program writes land in its temporary home. The program path must
    // therefore be absolute, which main sees to.
    if (::chdir(home.c_str()) == 0) ::execve(argv0.c_str(), argv.data(), envp.data());
    // Reached only when chdir or execve failed. The text goes to the log, and the parent reports
    // it along with exit code 127.
    constexpr std::string_view kNotStarted = "startup_bench: cannot execute the program\n";
    (void)!::write(STDERR_FILENO, kNotStarted.data(), kNotStarted.size());
    ::_exit(127);
  }
  Child child(pid);
  try {
    const Clock::time_point mapped = x.AwaitMap(child, start + kMapTimeout);
    // Read before the settling pause, so that work done after the map isn't counted.
    const double cpu_ms = CpuMs(pid);
    std::this_thread::sleep_for(kSettle);
    if (child.Ended()) Fail("it " + child.HowEnded() + " right after its window was mapped");
    const Sample sample{.map_ms = std::chrono::duration<double, std::milli>(mapped - start).count(),
                        .cpu_ms = cpu_ms,
                        .memory = ReadMemory(pid)};
    child.Stop();
    return sample;
  } catch (const std::exception& e) {
    // Stopped before the log is read, so the program can't add to it meanwhile.
    child.Stop();
    std::string what = program + ": " + e.what();
    if (const std::string said = Head(log); !said.empty()) what += "\n  its output:\n" + said;
    throw std::runtime_error(what);
  }
}

// Sorts its own copy. Needs at least one value: 21 values give values[10], 4 give the mean of
// values[1] and values[2].
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Summary {
  double median_ms = 0;
  double min_ms = 0;
  double max_ms = 0;
  double cpu_ms = 0;
  double rss_kb = 0;
  double anon_kb = 0;
  double file_kb = 0;
};

// Each median is taken on its own, so the figures in one summary may stem from different runs.
// `samples` must not be empty.
Summary Summarize(const std::vector<Sample>& samples) {
  std::vector<double> times;
  std::vector<double> cpu;
  std::vector<double> rss;
  std::vector<double> anon;
  std::vector<double> file;
  for (const Sample& s : samples) {
    times.push_back(s.map_ms);
    cpu.push_back(s.cpu_ms);
    rss.push_back(static_cast<double>(s.memory.rss_kb));
    anon.push_back(static_cast<double>(s.memory.anon_kb));
    file.push_back(static_cast<double>(s.memory.file_kb));
  }
  const auto [low, high] = std::minmax_element(times.begin(), times.end());
  return {.median_ms = Median(times),
          .min_ms = *low,
          .max_ms = *high,
          .cpu_ms = Median(cpu),
          .rss_kb = Median(rss),
          .anon_kb = Median(anon),
          .file_kb = Median(file)};
}

std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The column widths must match those of the heading printed in Run.
void PrintRow(const std::string& name, const Summary& s) {
  std::printf("%-14s %9.1f %8.1f %8.1f %8.1f %11.0f %9.0f %9.0f\n", name.c_str(), s.median_ms, s.min_ms, s.max_ms,
              s.cpu_ms, s.rss_kb, s.anon_kb, s.file_kb);
}

// A target of 0 means none. The unrounded ratio is compared, so 1.0504 against 1.05 prints as
// 1.050 and still says OVER.
void PrintRatio(const char* what, double ratio, double target) {
  if (target > 0) {
    std::printf("%-9s %.3f x   (target at most %.2f x: %s)\n", what, ratio, target,
                ratio <= target ? "within" : "OVER");
  } else {
    std::printf("%-9s %.3f x   (no target)\n", what, ratio);
  }
}

int Run(const std::string& program, const std::string& bare, int runs) {
  std::vector<std::string> passed;
  // NOLINTBEGIN(concurrency-mt-unsafe): read once, before anything else runs
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) Fail("DISPLAY is not set");
  passed.push_back(std::string("DISPLAY=") + display);
  if (const char* authority = std::getenv("XAUTHORITY")) passed.push_back(std::string("XAUTHORITY=") + authority);
  // NOLINTEND(concurrency-mt-unsafe)
  XServer x;
  // The samples are dropped, but a failure here still ends the bench.
  for (int i = 0; i < kWarmUpRuns; ++i) {
    RunOnce(x, program, passed);
    RunOnce(x, bare, passed);
  }
  std::vector<Sample> program_samples;
  std::vector<Sample> bare_samples;
  // Taking turns spreads a drift in the machine's load or clock speed over both programs alike.
  for (int i = 0; i < runs; ++i) {
    program_samples.push_back(RunOnce(x, program, passed));
    bare_samples.push_back(RunOnce(x, bare, passed));
  }
  const Summary p = Summarize(program_samples);
  const Summary b = Summarize(bare_samples);
  std::printf("%d runs of each, alternating (after %d warm-up each); fork to MapNotify; memory %lld ms after the map\n",
              runs, kWarmUpRuns, static_cast<long long>(kSettle.count()));
  std::printf("(CPU: the median CPU time of all threads until the map; figures in kB are medians)\n");
  std::printf("%-14s %9s %8s %8s %8s %11s %9s %9s\n", "", "median ms", "min ms", "max ms", "CPU ms", "VmRSS kB",
              "anon kB", "file kB");
  PrintRow(Name(program), p);
  PrintRow(Name(bare), b);
  std::printf("%s / %s:\n", Name(program).c_str(), Name(bare).c_str());
  // Above 1 means PROGRAM is slower than BARE: 210 ms against 200 ms gives 1.05, just within the
  // target.
  PrintRatio("start-up", p.median_ms / b.median_ms, kStartTarget);
  PrintRatio("RSS", p.rss_kb / b.rss_kb, kRssTarget);
  PrintRatio("CPU", p.cpu_ms / b.cpu_ms, 0);
  return 0;
}

}  // namespace

// Exit code 0 means the figures were printed, 1 that a run failed, and 2 that the arguments were
// wrong.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  int runs = kDefaultRuns;
  if (args.size() == 4) {
    try {
      runs = std::stoi(args[3]);
    } catch (const std::exception&) {
      // Text that isn't a number, or is too large for an int, becomes 0 and so ends in the usage
      // message below.
      runs = 0;
    }
  }
  if (args.size() < 3 || args.size() > 4 || runs < 1) {
    std::fprintf(stderr, "usage: startup_bench PROGRAM BARE [RUNS]   (RUNS of each, default %d)\n", kDefaultRuns);
    return 2;
  }
  // A bare name is resolved against the current directory; PATH is not searched.
  try {
    // The programs start in a directory of their own.
    return Run(std::filesystem::absolute(args[1]).string(), std::filesystem::absolute(args[2]).string(), runs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "startup_bench: FAIL: %s\n", e.what());
    return 1;
  }
}
