// SPDX-License-Identifier: MIT
// The runtime over POSIX: files, standard streams, heap and clock. The only
// file of the program that includes operating-system headers.
#define _FILE_OFFSET_BITS 64
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // renameat2 and RENAME_NOREPLACE
#endif

#include "platform.h"
#include "runtime.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

struct Stream {
  int fd;      // -1 when there is none
  int failed;  // set by a read or write that failed
  int fifo;    // a FIFO opened for reading: reads wait for a writer first
};

namespace {

Stream std_records[3] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
std::uint64_t clock_base_ms = 0;

// Linux moves at most about 2 GiB per call; asking for less keeps every
// request well inside what any system takes at once.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

bool now_ms(std::uint64_t& ms) {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return true;
}

// Moves total bytes with as many calls as the system needs: 0 when a call
// fails, otherwise what was moved before the end of the file.
template <typename Transfer>
std::uint32_t transfer_items(Stream* stream, std::uint32_t size, std::uint32_t count, Transfer transfer) {
  if (size == 0) return 0;
  const std::uint64_t total = std::uint64_t{size} * count;
  std::uint64_t done = 0;
  while (done < total) {
    const std::uint64_t left = total - done;
    const std::size_t request = left < max_transfer ? static_cast<std::size_t>(left) : max_transfer;
    const ssize_t moved = transfer(done, request);
    if (moved > 0) {
      done += static_cast<std::uint64_t>(moved);
    } else if (moved == 0) {
      break;
    } else if (errno != EINTR) {
      stream->failed = 1;
      return 0;
    }
  }
  return static_cast<std::uint32_t>(done / size);
}

}  // namespace

Stream* std_output_stream() { return &std_records[1]; }

// The C library's exit, so that its own exit work (a checker's leak report
// among it) still runs in a hosted build.
void process_end(int status) { std::exit(status); }

int std_streams_init() {
  std_records[0].fd = STDIN_FILENO;
  std_records[1].fd = STDOUT_FILENO;
  std_records[2].fd = STDERR_FILENO;
  // A reader that goes away, or a write past the file size limit, must make
  // the write fail, not end the process: the commands report failed writes
  // themselves, and only then can they remove what they had begun.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  return 0;
}

int clock_init() { return now_ms(clock_base_ms) ? 0 : 1; }

std::uint32_t clock_ms() {
  std::uint64_t ms = 0;
  if (!now_ms(ms)) return 0;
  return static_cast<std::uint32_t>(ms - clock_base_ms);
}

int heap_init() { return 0; }

void* mem_alloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void mem_free(void* block) { std::free(block); }

int stream_write_text(const char* text, Stream* stream) {
  if (text == nullptr || stream == nullptr) return -1;
  const std::size_t length = std::strlen(text);
  if (length > 0x7FFFFFFF) return -1;
  std::size_t done = 0;
  do {
    const ssize_t moved = write(stream->fd, text + done, length - done);
    if (moved > 0) {
      done += static_cast<std::size_t>(moved);
    } else if (moved == 0 && length != 0) {
      return -1;
    } else if (moved < 0 && errno != EINTR) {
      return -1;
    }
  } while (done < length);
  return static_cast<int>(length);
}

Stream* stream_open(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  int access = 0;
  int create = 0;
  switch (mode[0]) {
    case 'r': access = O_RDONLY; break;
    case 'w': access = O_WRONLY; create = O_CREAT | O_TRUNC; break;
    case 'a': access = O_RDWR; create = O_CREAT; break;
    default: return nullptr;
  }
  if (mode[1] == '+') access = O_RDWR;

  auto* stream = static_cast<Stream*>(mem_alloc(sizeof(Stream)));
  if (stream == nullptr) return nullptr;
  stream->fd = -1;
  stream->failed = 0;
  stream->fifo = 0;

  // Opened without blocking, so that a FIFO with nobody at the other end
  // cannot hold the program in the open; reads and writes block as usual,
  // and a FIFO's reads wait for its writer (below).
  int fd = -1;
  do {
    fd = open(path, access | create | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int why = errno;  // kept for system_reason
    mem_free(stream);
    errno = why;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    mem_free(stream);
    return nullptr;
  }
  if (mode[0] == 'a') lseek(fd, 0, SEEK_END);  // once; later writes are not forced there
  struct stat info {};
  stream->fifo = access == O_RDONLY && fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) ? 1 : 0;
  stream->fd = fd;
  return stream;
}

int stream_close(Stream* stream) {
  if (stream == nullptr) return -1;
  const int fd = stream->fd;
  mem_free(stream);
  if (fd == -1) return 0;
  // Not retried on EINTR: Linux has released the descriptor by then.
  return close(fd) == 0 ? 0 : -1;
}

std::uint32_t stream_read(void* buffer, std::uint32_t size, std::uint32_t count, Stream* stream) {
  if (stream == nullptr || buffer == nullptr) return 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  return transfer_items(stream, size, count, [&](std::uint64_t at, std::size_t request) {
    // A FIFO with no writer yet reads as ended at once; polling waits for
    // the writer to come (and, once it has closed, returns at once), so
    // that a FIFO given as input is read as any reader would read it.
    if (stream->fifo != 0) {
      pollfd wait{stream->fd, POLLIN, 0};
      while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
      }
    }
    return read(stream->fd, bytes + at, request);
  });
}

std::uint32_t stream_write(const void* buffer, std::uint32_t size, std::uint32_t count, Stream* stream) {
  if (stream == nullptr || buffer == nullptr) return 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return transfer_items(stream, size, count, [&](std::uint64_t at, std::size_t request) {
    const ssize_t moved = write(stream->fd, bytes + at, request);
    if (moved == 0) {  // nothing taken from a nonempty request: no progress is possible
      errno = EIO;
      return ssize_t{-1};
    }
    return moved;
  });
}

// Standard streams and paths for the standard-output and no-clobber forms.

Stream* stream_standard(int index) { return index >= 0 && index < 3 ? &std_records[index] : nullptr; }

int path_exists(const char* path) {
  if (path == nullptr) return 0;
  struct stat info {};
  // lstat, not stat: a link that leads nowhere is still a name in use.
  return lstat(path, &info) == 0 ? 1 : 0;
}

int stream_size(Stream* stream, std::uint64_t* size) {
  if (stream == nullptr || size == nullptr) return -1;
  struct stat info {};
  if (fstat(stream->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return -1;
  *size = static_cast<std::uint64_t>(info.st_size);
  return 0;
}

int stream_is_regular(Stream* stream) {
  if (stream == nullptr) return 0;
  struct stat info {};
  return fstat(stream->fd, &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
}

int stream_is_directory(Stream* stream) {
  if (stream == nullptr) return 0;
  struct stat info {};
  return fstat(stream->fd, &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

int stream_is_terminal(Stream* stream) { return stream != nullptr && isatty(stream->fd) == 1 ? 1 : 0; }

const char* system_reason() {
  const char* text = std::strerror(errno);
  return text != nullptr ? text : "unknown error";
}

int file_remove(const char* path) {
  if (path == nullptr) return -1;
  return unlink(path) == 0 ? 0 : -1;
}

int stream_failed(Stream* stream) { return stream != nullptr && stream->failed != 0 ? 1 : 0; }

// --- outputs ---------------------------------------------------------------

struct Output {
  Stream* stream;
  bool owns_stream;    // false for standard output, which stays open
  int folder;          // the target's folder; -1 for a direct output
  char* text;          // heap: the path text that name points into
  const char* name;    // the target's name in folder
  char temp[40];       // the new file's name in folder
  bool never_replace;  // the commit must not replace anything
  bool take_mode;      // a new target: stamp.mode goes to it at the commit
  FileStamp stamp;
};

namespace {

// Folders are opened only to name files in them; O_PATH needs no read
// permission on the folder.
#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Links followed before giving up, as the system itself does.
constexpr int max_link_hops = 40;

// The new file that a stop signal must remove: its folder and name. Set and
// cleared with those signals blocked, so the handler sees both or neither.
volatile sig_atomic_t pending_folder = -1;
char pending_name[sizeof Output::temp];
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved_actions[3];
bool handlers_set[3];
Output standard_output_record{};

extern "C" void remove_pending_and_stop(int signal_number) {
  const int saved_errno = errno;
  if (pending_folder >= 0) unlinkat(pending_folder, pending_name, 0);
  pending_folder = -1;
  // The usual end for this signal, now that nothing is left behind.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal_number, &plain, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : stop_signals) sigaddset(&set, s);
  return set;
}

// A signal that the caller chose to ignore (nohup, a background job)
// stays ignored; the others remove the new file first.
void set_stop_handlers() {
  for (int i = 0; i < 3; ++i) {
    handlers_set[i] = false;
    if (sigaction(stop_signals[i], nullptr, &saved_actions[i]) != 0 || saved_actions[i].sa_handler == SIG_IGN)
      continue;
    struct sigaction action {};
    action.sa_handler = remove_pending_and_stop;
    action.sa_mask = stop_set();
    handlers_set[i] = sigaction(stop_signals[i], &action, nullptr) == 0;
  }
}

void restore_stop_handlers() {
  for (int i = 0; i < 3; ++i)
    if (handlers_set[i]) sigaction(stop_signals[i], &saved_actions[i], nullptr);
}

char* copy_text(const char* text, std::size_t length) {
  auto* copy = static_cast<char*>(mem_alloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Opens the folder that holds the last part of path, relative to base, and
// points name at that part. path is cut at its last slash.
int open_folder_of(int base, char* path, const char** name) {
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    *name = path;
    return openat(base, ".", folder_flags);
  }
  *name = slash + 1;
  if (slash == path) return openat(base, "/", folder_flags);
  *slash = '\0';
  return openat(base, path, folder_flags);
}

// A folder that everyone may write to and only owners may delete from.
bool sticky_and_shared(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// Follows symbolic links from path to the file they end at, which need not
// exist: the folder it is in, its name there, and whether it exists with
// its status. False when a link cannot be read, a folder cannot be opened,
// the chain is too long, or a link may not be followed (fault says so).
bool find_target(Output& out, const char* path, bool& exists, struct stat& info, OutputFault& fault) {
  out.text = copy_text(path, std::strlen(path));
  if (out.text == nullptr) return false;
  out.folder = open_folder_of(AT_FDCWD, out.text, &out.name);
  for (int hops = 0; out.folder >= 0 && *out.name != '\0'; ++hops) {
    if (fstatat(out.folder, out.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      return true;
    }
    if (hops == max_link_hops) return false;
    // A link planted in a shared sticky folder by someone else could send
    // the output over any file this user may write.
    struct stat folder {};
    if (fstat(out.folder, &folder) != 0) return false;
    if (sticky_and_shared(folder) && info.st_uid != geteuid() && info.st_uid != folder.st_uid) {
      fault = output_link_refused;
      return false;
    }
    // A link's size is its text's length, but the text may change under
    // us: read into one byte more and retry when that fills too.
    std::size_t room = static_cast<std::size_t>(info.st_size) + 2;
    char* link = nullptr;
    for (;;) {
      link = static_cast<char*>(mem_alloc(room));
      if (link == nullptr) return false;
      const ssize_t got = readlinkat(out.folder, out.name, link, room);
      if (got < 0) {
        mem_free(link);
        return false;
      }
      if (static_cast<std::size_t>(got) < room) {
        link[got] = '\0';
        break;
      }
      mem_free(link);
      room *= 2;
    }
    const int next = open_folder_of(link[0] == '/' ? AT_FDCWD : out.folder, link, &out.name);
    close(out.folder);
    mem_free(out.text);
    out.text = link;
    out.folder = next;
  }
  return false;
}

// Whether the system will let this user put a new file in the place of the
// existing target: a sticky folder lets only the file's owner, the folder's
// owner and the superuser remove or replace it.
bool may_replace(int folder_fd, const struct stat& target) {
  struct stat folder {};
  if (fstat(folder_fd, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t me = geteuid();
  return me == 0 || target.st_uid == me || folder.st_uid == me;
}

void free_output(Output* out) {
  if (out == &standard_output_record) return;
  if (out->folder >= 0) close(out->folder);
  mem_free(out->text);
  mem_free(out);
}

// Creates the new file beside the target with a name nobody else holds.
int create_temp(Output& out, mode_t mode) {
  static unsigned serial = 0;
  const auto pid = static_cast<unsigned>(getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned salt = static_cast<unsigned>(now.tv_nsec) ^ (++serial * 0x9E3779B9u);
    char* at = out.temp;
    for (const char* p = ".korvox-"; *p != '\0'; ++p) *at++ = *p;
    const unsigned parts[2] = {pid, salt};
    for (const unsigned value : parts) {
      for (int shift = 28; shift >= 0; shift -= 4) *at++ = "0123456789abcdef"[(value >> shift) & 15u];
      *at++ = '-';
    }
    at[-1] = '\0';
    const int fd = openat(out.folder, out.temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

Output* output_standard() {
  standard_output_record = Output{std_output_stream(), false, -1, nullptr, nullptr, {}, false, false, {}};
  return &standard_output_record;
}

FileStamp stream_stamp(Stream* stream) {
  FileStamp stamp{};
  struct stat info {};
  if (stream == nullptr || fstat(stream->fd, &info) != 0 || !S_ISREG(info.st_mode)) return stamp;
  stamp.known = true;
  stamp.mode = static_cast<std::uint32_t>(info.st_mode & 0777);
  stamp.times[0] = info.st_atim.tv_sec;
  stamp.nanos[0] = static_cast<std::uint32_t>(info.st_atim.tv_nsec);
  stamp.times[1] = info.st_mtim.tv_sec;
  stamp.nanos[1] = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
  return stamp;
}

namespace {

// Opens what the target's name holds now, without following a link, and
// checks what was opened: a FIFO or a device becomes a direct output. A
// FIFO with no reader fails to open, as it always did, rather than hold
// the program.
bool open_direct(Output& out) {
  int fd = -1;
  do {
    fd = openat(out.folder, out.name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode) &&
                                !S_ISSOCK(info.st_mode)) ||
      flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  out.stream = static_cast<Stream*>(mem_alloc(sizeof(Stream)));
  if (out.stream == nullptr) {
    close(fd);
    return false;
  }
  *out.stream = Stream{fd, 0, 0};
  close(out.folder);
  out.folder = -1;  // written directly from now on
  return true;
}

}  // namespace

Output* output_open(const char* path, const OutputRules& rules, OutputFault* fault) {
  OutputFault why = output_failed;
  Output* out = nullptr;
  if (path != nullptr && pending_folder < 0) out = static_cast<Output*>(mem_alloc(sizeof(Output)));
  if (out != nullptr) {
    *out = Output{nullptr, true, -1, nullptr, nullptr, {}, rules.never_replace, false, {}};
    if (rules.stamp != nullptr) out->stamp = *rules.stamp;
  }
  bool exists = false;
  struct stat info {};
  // Anything but a regular file is written as it is: a FIFO or a device
  // cannot be replaced, and a folder fails to open as it always did. A file
  // the user may not write is refused, as opening it would be: replacing it
  // through its folder would bypass its own permission.
  bool ready = out != nullptr && find_target(*out, path, exists, info, why);
  if (ready && exists && !S_ISREG(info.st_mode)) {
    ready = open_direct(*out);
    if (ready) {
      if (fault != nullptr) *fault = output_done;
      return out;
    }
  } else if (ready && exists && faccessat(out->folder, out->name, W_OK, AT_EACCESS) != 0) {
    ready = false;
  } else if (ready && exists && !may_replace(out->folder, info)) {
    ready = false;
    why = output_not_replaceable;
  }
  if (ready) {
    out->stream = static_cast<Stream*>(mem_alloc(sizeof(Stream)));
    ready = out->stream != nullptr;
  }
  if (!ready) {
    if (out != nullptr) free_output(out);
    if (fault != nullptr) *fault = why;
    return nullptr;
  }
  out->stream->failed = 0;
  out->stream->fifo = 0;

  // The new file is recorded for the handlers in the same step as it is
  // made, so no signal finds it made but not recorded.
  const sigset_t stops = stop_set();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stops, &before);
  set_stop_handlers();
  // Private until it is complete; an existing target's bits are given to
  // it below, a new one gets the stamp's at the commit or else what a
  // newly created file gets.
  out->take_mode = !exists && out->stamp.known;
  out->stream->fd = create_temp(*out, exists || out->take_mode ? 0600 : 0666);
  if (out->stream->fd >= 0) {
    std::memcpy(pending_name, out->temp, sizeof pending_name);
    pending_folder = out->folder;
  } else {
    restore_stop_handlers();
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (out->stream->fd < 0) {
    mem_free(out->stream);
    free_output(out);
    if (fault != nullptr) *fault = output_failed;
    return nullptr;
  }
  if (exists) {
    // The owner first where the system allows it (as the superuser):
    // changing it clears set-user-ID bits, which the mode then restores.
    // Set-ID bits are kept only for the owner they belonged to.
    mode_t mode = info.st_mode & 07777;
    if ((info.st_uid != geteuid() || info.st_gid != getegid()) &&
        fchown(out->stream->fd, info.st_uid, info.st_gid) != 0)
      mode &= 0777;
    fchmod(out->stream->fd, mode);
  }
  if (fault != nullptr) *fault = output_done;
  return out;
}

Stream* output_stream(Output* output) { return output != nullptr ? output->stream : nullptr; }

namespace {

// Moves the new file to the target's name without replacing anything
// there: atomically where the kernel and the file system can, else by a
// second name that fails if the target exists, then dropping the first.
int place_without_replacing(Output& out) {
#ifdef RENAME_NOREPLACE
  if (renameat2(out.folder, out.temp, out.folder, out.name, RENAME_NOREPLACE) == 0) return output_done;
  if (errno == EEXIST) return output_exists;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return output_failed;
#endif
  if (linkat(out.folder, out.temp, out.folder, out.name, 0) != 0) return errno == EEXIST ? output_exists : output_failed;
  unlinkat(out.folder, out.temp, 0);
  return output_done;
}

// Takes the new file out of the handlers' hands; with put_in_place, first
// moves it to the target. The fault of the move, if any.
int settle(Output& out, bool put_in_place) {
  const sigset_t stops = stop_set();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stops, &before);
  int placed = output_failed;
  if (put_in_place && out.never_replace) {
    placed = place_without_replacing(out);
  } else if (put_in_place) {
    placed = renameat(out.folder, out.temp, out.folder, out.name) == 0 ? output_done
             : errno == EPERM                                         ? output_not_replaceable
                                                                      : output_failed;
  }
  if (placed != output_done) unlinkat(out.folder, out.temp, 0);
  pending_folder = -1;
  restore_stop_handlers();
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return placed;
}

}  // namespace

int output_commit(Output* output) {
  if (output == nullptr) return output_failed;
  if (output->folder < 0) {
    const bool good = stream_failed(output->stream) == 0;
    const bool closed = !output->owns_stream || stream_close(output->stream) == 0;
    free_output(output);
    return good && closed ? output_done : output_failed;
  }
  // On the disk before it replaces the old file, so that a crash leaves
  // one or the other; file systems that keep nothing to flush say so. The
  // times go on after the last write, which would move them.
  const int fd = output->stream->fd;
  bool good = output->stream->failed == 0;
  if (good && output->take_mode) fchmod(fd, static_cast<mode_t>(output->stamp.mode & 0777));
  if (good && output->stamp.known) {
    timespec times[2];
    for (int i = 0; i < 2; ++i) {
      times[i].tv_sec = static_cast<time_t>(output->stamp.times[i]);
      times[i].tv_nsec = static_cast<long>(output->stamp.nanos[i]);
    }
    futimens(fd, times);
  }
  if (good && fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) good = false;
  good = stream_close(output->stream) == 0 && good;
  const int placed = settle(*output, good);
  free_output(output);
  return placed;
}

void output_abandon(Output* output) {
  if (output == nullptr) return;
  if (output->owns_stream) stream_close(output->stream);
  if (output->folder >= 0) settle(*output, false);
  free_output(output);
}

namespace {

void* thread_entry(void* record) {
  auto* t = static_cast<Thread*>(record);
  t->fn(t->argument);
  return nullptr;
}

}  // namespace

bool thread_start(Thread* thread, void (*fn)(void*), void* argument) {
  thread->fn = fn;
  thread->argument = argument;
  // A stack of 1 MiB, as a thread gets on Windows: the packer's jobs keep
  // their tables in the work memory, and the default of 8 MiB made starting
  // and joining 14 threads take about 1 ms here against about 0.6 ms, paid
  // for each phase of the parallel packer.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, std::size_t{1} << 20);
  pthread_t id{};
  const bool made = pthread_create(&id, &attributes, thread_entry, thread) == 0;
  pthread_attr_destroy(&attributes);
  if (!made) return false;
  thread->system = static_cast<std::uintptr_t>(id);
  return true;
}

void thread_join(Thread* thread) { pthread_join(static_cast<pthread_t>(thread->system), nullptr); }

std::uint32_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint32_t>(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}
