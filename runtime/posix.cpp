// SPDX-License-Identifier: MIT
// The runtime over POSIX: files, standard streams, heap and clock. The only
// file of the program that includes operating-system headers.
#define _FILE_OFFSET_BITS 64

#include "platform.h"
#include "runtime.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct Stream {
  int fd;  // -1 when there is none
};

namespace {

Stream std_records[3] = {{-1}, {-1}, {-1}};
std::uint64_t clock_base_ms = 0;

// Linux moves at most about 2 GiB per call; asking for less keeps every
// request well inside what any system takes at once.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

// The largest position a 32-bit seek or tell can give; all bits set is the
// failure value.
constexpr off_t max_position = 0xFFFFFFFE;

bool now_ms(std::uint64_t& ms) {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return true;
}

// Moves total bytes with as many calls as the system needs: 0 when a call
// fails, otherwise what was moved before the end of the file.
template <typename Transfer>
std::uint32_t transfer_items(std::uint32_t size, std::uint32_t count, Transfer transfer) {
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
  // A reader that goes away must make a write fail, not end the process:
  // the commands report failed writes themselves.
  std::signal(SIGPIPE, SIG_IGN);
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

  // Opened without blocking, so that a FIFO with nobody at the other end
  // cannot hold the program in the open; reads and writes block as usual.
  int fd = -1;
  do {
    fd = open(path, access | create | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    mem_free(stream);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    mem_free(stream);
    return nullptr;
  }
  if (mode[0] == 'a') lseek(fd, 0, SEEK_END);  // once; later writes are not forced there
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
  return transfer_items(size, count, [&](std::uint64_t at, std::size_t request) {
    return read(stream->fd, bytes + at, request);
  });
}

std::uint32_t stream_write(const void* buffer, std::uint32_t size, std::uint32_t count, Stream* stream) {
  if (stream == nullptr || buffer == nullptr) return 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return transfer_items(size, count, [&](std::uint64_t at, std::size_t request) {
    const ssize_t moved = write(stream->fd, bytes + at, request);
    if (moved == 0) {  // nothing taken from a nonempty request: no progress is possible
      errno = EIO;
      return ssize_t{-1};
    }
    return moved;
  });
}

int stream_seek(Stream* stream, std::int32_t offset, int origin) {
  if (stream == nullptr) return 1;
  int whence = SEEK_SET;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return 1;
  }
  const off_t before = lseek(stream->fd, 0, SEEK_CUR);
  if (before < 0) return 1;
  const off_t after = lseek(stream->fd, offset, whence);
  if (after < 0) return 1;
  // A position that a 32-bit tell could not give back is refused, and the
  // stream stays where it was.
  if (after > max_position) {
    lseek(stream->fd, before, SEEK_SET);
    return 1;
  }
  return 0;
}

// Standard streams and paths for the standard-output and no-clobber forms.

Stream* stream_standard(int index) { return index >= 0 && index < 3 ? &std_records[index] : nullptr; }

int stream_read_part(void* buffer, std::uint32_t count, Stream* stream, std::uint32_t* moved) {
  if (buffer == nullptr || stream == nullptr || moved == nullptr) return -1;
  *moved = 0;
  const std::size_t request = count < max_transfer ? count : max_transfer;
  ssize_t got = -1;
  do {
    got = read(stream->fd, buffer, request);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  *moved = static_cast<std::uint32_t>(got);
  return 0;
}

int path_exists(const char* path) {
  if (path == nullptr) return 0;
  struct stat info {};
  // lstat, not stat: a link that leads nowhere is still a name in use.
  return lstat(path, &info) == 0 ? 1 : 0;
}

std::uint32_t stream_tell(Stream* stream) {
  if (stream == nullptr) return 0xFFFFFFFFu;
  const off_t at = lseek(stream->fd, 0, SEEK_CUR);
  if (at < 0 || at > max_position) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(at);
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

int file_remove(const char* path) {
  if (path == nullptr) return -1;
  return unlink(path) == 0 ? 0 : -1;
}
