// SPDX-License-Identifier: MIT
// The runtime over KERNEL32: files, standard streams, heap, clock, the
// command line and the process end. The only file of the Windows build that
// includes the system's headers.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform.h"
#include "runtime.h"

struct Stream {
  HANDLE handle;  // INVALID_HANDLE_VALUE when there is none
};

namespace {

// Zero until std_streams_init fills them: INVALID_HANDLE_VALUE is no
// constant the compiler must place before the entry runs, and nothing runs
// code ahead of it.
constinit Stream std_records[3] = {};
HANDLE process_heap = nullptr;
DWORD clock_base_ms = 0;

// ReadFile and WriteFile take a 32-bit count; asking for at most 1 GiB at a
// time keeps each request well inside what every kind of handle accepts.
constexpr std::uint64_t max_transfer = std::uint64_t{1} << 30;

// The largest position a 32-bit seek or tell can give; all bits set is the
// failure value.
constexpr std::uint64_t max_position = 0xFFFFFFFEu;

// Moves total bytes with as many calls as the handle needs: 0 when a call
// fails, otherwise what was moved before the end of the file. A read that
// succeeds but moves nothing is the end of the file; a write that does is a
// failure, since no further call can make progress.
template <typename Transfer>
std::uint32_t transfer_items(std::uint32_t size, std::uint32_t count, bool writing, Transfer transfer) {
  if (size == 0) return 0;
  const std::uint64_t total = std::uint64_t{size} * count;
  std::uint64_t done = 0;
  while (done < total) {
    const std::uint64_t left = total - done;
    const auto request = static_cast<DWORD>(left < max_transfer ? left : max_transfer);
    DWORD moved = 0;
    if (!transfer(done, request, &moved)) {
      // A pipe whose writer has gone reports its end as this failure.
      if (!writing && GetLastError() == ERROR_BROKEN_PIPE) break;
      return 0;
    }
    if (moved == 0) {
      if (writing) return 0;
      break;
    }
    done += moved;
  }
  return static_cast<std::uint32_t>(done / size);
}

// A move of the file pointer with the full 64-bit result: false on failure.
bool move_pointer(HANDLE handle, std::int64_t distance, DWORD method, std::uint64_t& position) {
  LONG high = static_cast<LONG>(distance >> 32);
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(handle, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
  // All bits set is also a valid low part of a large position; only the
  // error code tells the two apart.
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  position = (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
  return true;
}

}  // namespace

Stream* std_output_stream() { return &std_records[1]; }

int std_streams_init() {
  // A missing handle is kept as it comes: writes to it fail, which the
  // console reports and the program ignores.
  std_records[0].handle = GetStdHandle(STD_INPUT_HANDLE);
  std_records[1].handle = GetStdHandle(STD_OUTPUT_HANDLE);
  std_records[2].handle = GetStdHandle(STD_ERROR_HANDLE);
  return 0;
}

int clock_init() {
  clock_base_ms = GetTickCount();
  return 0;
}

std::uint32_t clock_ms() { return static_cast<std::uint32_t>(GetTickCount() - clock_base_ms); }

int heap_init() {
  process_heap = GetProcessHeap();
  return process_heap != nullptr ? 0 : 1;
}

void* mem_alloc(std::size_t size) { return HeapAlloc(process_heap, 0, size); }

void mem_free(void* block) {
  if (block != nullptr) HeapFree(process_heap, 0, block);
}

int stream_write_text(const char* text, Stream* stream) {
  if (text == nullptr || stream == nullptr) return -1;
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  if (length > 0x7FFFFFFF) return -1;
  std::size_t done = 0;
  do {
    DWORD moved = 0;
    if (!WriteFile(stream->handle, text + done, static_cast<DWORD>(length - done), &moved, nullptr)) return -1;
    if (moved == 0 && length != 0) return -1;
    done += moved;
  } while (done < length);
  return static_cast<int>(length);
}

Stream* stream_open(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  DWORD access = 0;
  DWORD creation = 0;
  switch (mode[0]) {
    case 'r': access = GENERIC_READ; creation = OPEN_EXISTING; break;
    case 'w': access = GENERIC_WRITE; creation = CREATE_ALWAYS; break;
    case 'a': access = GENERIC_READ | GENERIC_WRITE; creation = OPEN_ALWAYS; break;
    default: return nullptr;
  }
  if (mode[1] == '+') access = GENERIC_READ | GENERIC_WRITE;

  auto* stream = static_cast<Stream*>(mem_alloc(sizeof(Stream)));
  if (stream == nullptr) return nullptr;
  stream->handle = INVALID_HANDLE_VALUE;

  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
  const HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creation,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    mem_free(stream);
    return nullptr;
  }
  std::uint64_t end = 0;
  if (mode[0] == 'a') move_pointer(handle, 0, FILE_END, end);  // once; later writes are not forced there
  stream->handle = handle;
  return stream;
}

int stream_close(Stream* stream) {
  if (stream == nullptr) return -1;
  const HANDLE handle = stream->handle;
  mem_free(stream);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  return CloseHandle(handle) ? 0 : -1;
}

std::uint32_t stream_read(void* buffer, std::uint32_t size, std::uint32_t count, Stream* stream) {
  if (stream == nullptr || buffer == nullptr) return 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  return transfer_items(size, count, false, [&](std::uint64_t at, DWORD request, DWORD* moved) {
    return ReadFile(stream->handle, bytes + at, request, moved, nullptr) != 0;
  });
}

std::uint32_t stream_write(const void* buffer, std::uint32_t size, std::uint32_t count, Stream* stream) {
  if (stream == nullptr || buffer == nullptr) return 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return transfer_items(size, count, true, [&](std::uint64_t at, DWORD request, DWORD* moved) {
    return WriteFile(stream->handle, bytes + at, request, moved, nullptr) != 0;
  });
}

int stream_seek(Stream* stream, std::int32_t offset, int origin) {
  if (stream == nullptr) return 1;
  DWORD method = FILE_BEGIN;
  switch (origin) {
    case 0: method = FILE_BEGIN; break;
    case 1: method = FILE_CURRENT; break;
    case 2: method = FILE_END; break;
    default: return 1;
  }
  // With a high part the move reports positions past 4 GiB instead of
  // cutting them; such a position, which a 32-bit tell could not give
  // back, is refused and the stream stays where it was.
  std::uint64_t before = 0, after = 0;
  if (!move_pointer(stream->handle, 0, FILE_CURRENT, before)) return 1;
  if (!move_pointer(stream->handle, offset, method, after)) return 1;
  if (after > max_position) {
    move_pointer(stream->handle, static_cast<std::int64_t>(before), FILE_BEGIN, after);
    return 1;
  }
  return 0;
}

// Standard streams and paths for the standard-output and no-clobber forms.

Stream* stream_standard(int index) { return index >= 0 && index < 3 ? &std_records[index] : nullptr; }

int stream_read_part(void* buffer, std::uint32_t count, Stream* stream, std::uint32_t* moved) {
  if (buffer == nullptr || stream == nullptr || moved == nullptr) return -1;
  *moved = 0;
  const auto request = static_cast<DWORD>(count < max_transfer ? count : max_transfer);
  DWORD got = 0;
  if (!ReadFile(stream->handle, buffer, request, &got, nullptr)) {
    // A pipe whose writer has gone reports its end as this failure.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  *moved = got;
  return 0;
}

int path_exists(const char* path) {
  if (path == nullptr) return 0;
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

std::uint32_t stream_tell(Stream* stream) {
  if (stream == nullptr) return 0xFFFFFFFFu;
  std::uint64_t at = 0;
  if (!move_pointer(stream->handle, 0, FILE_CURRENT, at) || at > max_position) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(at);
}

int stream_size(Stream* stream, std::uint64_t* size) {
  if (stream == nullptr || size == nullptr || !stream_is_regular(stream)) return -1;
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(stream->handle, &bytes) || bytes.QuadPart < 0) return -1;
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return 0;
}

int stream_is_regular(Stream* stream) {
  if (stream == nullptr) return 0;
  return GetFileType(stream->handle) == FILE_TYPE_DISK ? 1 : 0;
}

int file_remove(const char* path) {
  if (path == nullptr) return -1;
  return DeleteFileA(path) ? 0 : -1;
}

void process_end(int status) { ExitProcess(static_cast<UINT>(status)); }

const char* platform_command_line() { return GetCommandLineA(); }
