// SPDX-License-Identifier: MIT
// The runtime over KERNEL32: files, standard streams, heap, clock, the
// command line and the process end. The only file of the Windows build that
// includes the system's headers.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform.h"
#include "runtime.h"
#include "utf16.h"

struct Stream {
  HANDLE handle;  // INVALID_HANDLE_VALUE when there is none
  int failed;     // set by a read or write that failed
};

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows names are UTF-16");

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

// Moves total bytes with as many calls as the handle needs: 0 when a call
// fails, otherwise what was moved before the end of the file. A read that
// succeeds but moves nothing is the end of the file; a write that does is a
// failure, since no further call can make progress.
template <typename Transfer>
std::uint32_t transfer_items(Stream* stream, std::uint32_t size, std::uint32_t count, bool writing,
                             Transfer transfer) {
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
      stream->failed = 1;
      return 0;
    }
    if (moved == 0) {
      if (!writing) break;
      stream->failed = 1;
      return 0;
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

// A UTF-8 text as the UTF-16 that the wide calls take, in a block of the
// process heap (which needs no initialiser, so this also serves before the
// start-up has run); null when there is no memory for it.
wchar_t* wide_from_utf8(const char* text) {
  const std::size_t units = utf16_from_utf8(text, nullptr, 0);
  auto* wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, units * sizeof(wchar_t)));
  if (wide != nullptr) utf16_from_utf8(text, reinterpret_cast<char16_t*>(wide), units);
  return wide;
}

char* utf8_from_wide(const wchar_t* text) {
  const auto* units = reinterpret_cast<const char16_t*>(text);
  const std::size_t bytes = utf8_from_utf16(units, nullptr, 0);
  auto* narrow = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, bytes));
  if (narrow != nullptr) utf8_from_utf16(units, narrow, bytes);
  return narrow;
}

void free_text(void* text) {
  if (text != nullptr) HeapFree(GetProcessHeap(), 0, text);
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
  stream->failed = 0;

  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
  wchar_t* wide = wide_from_utf8(path);
  const HANDLE handle = wide == nullptr ? INVALID_HANDLE_VALUE
                                        : CreateFileW(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                      creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  free_text(wide);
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
  return transfer_items(stream, size, count, false, [&](std::uint64_t at, DWORD request, DWORD* moved) {
    return ReadFile(stream->handle, bytes + at, request, moved, nullptr) != 0;
  });
}

std::uint32_t stream_write(const void* buffer, std::uint32_t size, std::uint32_t count, Stream* stream) {
  if (stream == nullptr || buffer == nullptr) return 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return transfer_items(stream, size, count, true, [&](std::uint64_t at, DWORD request, DWORD* moved) {
    return WriteFile(stream->handle, bytes + at, request, moved, nullptr) != 0;
  });
}

// Standard streams and paths for the standard-output and no-clobber forms.

Stream* stream_standard(int index) { return index >= 0 && index < 3 ? &std_records[index] : nullptr; }

int path_exists(const char* path) {
  if (path == nullptr) return 0;
  wchar_t* wide = wide_from_utf8(path);
  const bool present = wide != nullptr && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
  free_text(wide);
  return present ? 1 : 0;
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

int stream_is_directory(Stream*) { return 0; }  // a folder does not open as a file here

int stream_is_terminal(Stream* stream) {
  DWORD mode = 0;
  return stream != nullptr && GetFileType(stream->handle) == FILE_TYPE_CHAR && GetConsoleMode(stream->handle, &mode)
             ? 1
             : 0;
}

const char* system_reason() {
  // The system's message in the user's language, as UTF-8, without the
  // line break it ends with.
  static char text[256];
  const DWORD error = GetLastError();
  wchar_t wide[256];
  DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, wide,
                               sizeof wide / sizeof wide[0], nullptr);
  while (units > 0 && (wide[units - 1] == L'\n' || wide[units - 1] == L'\r' || wide[units - 1] == L'.')) --units;
  if (units == 0) return "unknown error";
  wide[units] = 0;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  return bytes > 0 ? text : "unknown error";
}

int file_remove(const char* path) {
  if (path == nullptr) return -1;
  wchar_t* wide = wide_from_utf8(path);
  const bool removed = wide != nullptr && DeleteFileW(wide);
  free_text(wide);
  return removed ? 0 : -1;
}

int stream_failed(Stream* stream) { return stream != nullptr && stream->failed != 0 ? 1 : 0; }

void process_end(int status) { ExitProcess(static_cast<UINT>(status)); }

const char* platform_command_line() {
  // Converted once and kept: the UTF-16 line is the one that holds every
  // name as it was typed, whatever the system's code page.
  static char* line = nullptr;
  if (line == nullptr) line = utf8_from_wide(GetCommandLineW());
  return line;
}

// --- outputs ---------------------------------------------------------------

struct Output {
  Stream* stream;
  bool owns_stream;  // false for standard output, which stays open
  bool replacing;    // false for a direct output
  wchar_t* target;   // heap: the file that the new one replaces
  wchar_t* temp;     // heap: the new file, beside it
  DWORD attributes;  // the target's, carried over; 0 for a new target
  bool never_replace;
  FileStamp stamp;
};

namespace {

// The new file that a console interrupt must remove. Taken with one
// exchange by whichever comes first, the handler or the program, so the
// name is used by one of them only.
wchar_t* volatile pending_temp = nullptr;
Output standard_output_record{};

// The status with which an interrupted console program ends.
constexpr UINT status_interrupted = 0xC000013Au;

BOOL WINAPI remove_pending(DWORD event) {
  auto* temp =
      static_cast<wchar_t*>(InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&pending_temp), nullptr));
  // The file is open with delete sharing: it goes when the process ends.
  if (temp != nullptr) DeleteFileW(temp);
  // Ended here, with the usual status, rather than left to run on with its
  // output gone; closing the console or logging off ends it regardless.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(status_interrupted);
  return FALSE;
}

// Takes the new file's name back from the handler: false when the handler
// has it already (and is removing the file).
bool take_pending() {
  return InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&pending_temp), nullptr) != nullptr;
}

std::size_t length_of(const wchar_t* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The file that a path ends at after links, as a full path; null where it
// cannot be told.
wchar_t* final_path(HANDLE handle) {
  const DWORD units = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (units == 0) return nullptr;
  auto* path = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, units * sizeof(wchar_t)));
  if (path == nullptr) return nullptr;
  const DWORD got = GetFinalPathNameByHandleW(handle, path, units, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got == 0 || got >= units) {
    free_text(path);
    return nullptr;
  }
  return path;
}

// A name beside target that nobody else holds: its folder part, then
// ".korvox-" and two numbers in hexadecimal.
wchar_t* temp_beside(const wchar_t* target, unsigned salt) {
  const std::size_t length = length_of(target);
  std::size_t folder = length;
  while (folder > 0 && target[folder - 1] != L'\\' && target[folder - 1] != L'/' && target[folder - 1] != L':')
    --folder;
  constexpr wchar_t prefix[] = L".korvox-";
  const std::size_t units = folder + (sizeof prefix / sizeof prefix[0] - 1) + 17 + 1;
  auto* temp = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, units * sizeof(wchar_t)));
  if (temp == nullptr) return nullptr;
  std::size_t at = 0;
  for (std::size_t i = 0; i < folder; ++i) temp[at++] = target[i];
  for (const wchar_t* p = prefix; *p != 0; ++p) temp[at++] = *p;
  const unsigned parts[2] = {static_cast<unsigned>(GetCurrentProcessId()), salt};
  for (const unsigned value : parts) {
    for (int shift = 28; shift >= 0; shift -= 4) temp[at++] = L"0123456789abcdef"[(value >> shift) & 15u];
    temp[at++] = L'-';
  }
  temp[at - 1] = 0;
  return temp;
}

void free_output(Output* out) {
  if (out == &standard_output_record) return;
  free_text(out->target);
  free_text(out->temp);
  mem_free(out);
}

}  // namespace

Output* output_standard() {
  standard_output_record = Output{std_output_stream(), false, false, nullptr, nullptr, 0, false, {}};
  return &standard_output_record;
}

FileStamp stream_stamp(Stream* stream) {
  FileStamp stamp{};
  FILETIME accessed{}, modified{};
  if (stream == nullptr || !stream_is_regular(stream) ||
      !GetFileTime(stream->handle, nullptr, &accessed, &modified))
    return stamp;
  stamp.known = true;
  stamp.times[0] = static_cast<std::int64_t>((std::uint64_t{accessed.dwHighDateTime} << 32) | accessed.dwLowDateTime);
  stamp.times[1] = static_cast<std::int64_t>((std::uint64_t{modified.dwHighDateTime} << 32) | modified.dwLowDateTime);
  return stamp;
}

Output* output_open(const char* path, const OutputRules& rules, OutputFault* fault) {
  // Links are the system's to follow here, and it knows no sticky folders:
  // every failure to open is a plain one.
  if (fault != nullptr) *fault = output_failed;
  if (path == nullptr || pending_temp != nullptr) return nullptr;
  auto* out = static_cast<Output*>(mem_alloc(sizeof(Output)));
  if (out == nullptr) return nullptr;
  *out = Output{nullptr, true, false, wide_from_utf8(path), nullptr, 0, rules.never_replace, {}};
  if (rules.stamp != nullptr) out->stamp = *rules.stamp;
  if (out->target == nullptr) {
    free_output(out);
    return nullptr;
  }

  // What the path names now, links followed, opened as it would be for
  // writing but not emptied. Anything but a file on a disk (a console, a
  // pipe, NUL) is written through this handle as it is. A path that cannot
  // be opened so, a folder or a read-only file among them, is refused as
  // it always was; one that names nothing yet becomes a new file.
  const HANDLE present = CreateFileW(out->target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (present == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
    free_output(out);
    return nullptr;
  }
  if (present != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(present) != FILE_TYPE_DISK || !GetFileInformationByHandle(present, &info)) {
      out->stream = static_cast<Stream*>(mem_alloc(sizeof(Stream)));
      if (out->stream == nullptr) {
        CloseHandle(present);
        free_output(out);
        return nullptr;
      }
      out->stream->handle = present;
      out->stream->failed = 0;
      if (fault != nullptr) *fault = output_done;
      return out;
    }
    out->attributes = info.dwFileAttributes;
    // A link stays a link: the file it ends at is the one replaced.
    wchar_t* final = final_path(present);
    if (final != nullptr) {
      free_text(out->target);
      out->target = final;
    }
    CloseHandle(present);
  }

  out->stream = static_cast<Stream*>(mem_alloc(sizeof(Stream)));
  if (out->stream == nullptr) {
    free_output(out);
    return nullptr;
  }
  out->stream->handle = INVALID_HANDLE_VALUE;
  out->stream->failed = 0;
  out->replacing = true;
  for (unsigned attempt = 0; attempt < 100 && out->stream->handle == INVALID_HANDLE_VALUE; ++attempt) {
    free_text(out->temp);
    out->temp = temp_beside(out->target, GetTickCount() ^ (attempt * 0x9E3779B9u));
    if (out->temp == nullptr) break;
    // Delete sharing lets the interrupt handler remove it while it is open.
    out->stream->handle = CreateFileW(out->temp, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out->stream->handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (out->stream->handle == INVALID_HANDLE_VALUE) {
    mem_free(out->stream);
    free_output(out);
    return nullptr;
  }
  pending_temp = out->temp;
  SetConsoleCtrlHandler(remove_pending, TRUE);
  if (fault != nullptr) *fault = output_done;
  return out;
}

Stream* output_stream(Output* output) { return output != nullptr ? output->stream : nullptr; }

int output_commit(Output* output) {
  if (output == nullptr) return output_failed;
  if (!output->replacing) {
    const bool good = stream_failed(output->stream) == 0;
    const bool closed = !output->owns_stream || stream_close(output->stream) == 0;
    free_output(output);
    return good && closed ? output_done : output_failed;
  }
  // The times go on after the last write, which would move them; then on
  // the disk before it replaces the old file, so that a crash leaves one or
  // the other.
  bool good = output->stream->failed == 0;
  if (good && output->stamp.known) {
    FILETIME times[2];
    for (int i = 0; i < 2; ++i) {
      const auto ticks = static_cast<std::uint64_t>(output->stamp.times[i]);
      times[i].dwLowDateTime = static_cast<DWORD>(ticks);
      times[i].dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    }
    SetFileTime(output->stream->handle, nullptr, &times[0], &times[1]);
  }
  good = good && FlushFileBuffers(output->stream->handle);
  good = stream_close(output->stream) == 0 && good;
  const bool ours = take_pending();
  SetConsoleCtrlHandler(remove_pending, FALSE);
  if (!ours) {
    output->temp = nullptr;  // the handler has it
    free_output(output);
    return output_failed;
  }
  constexpr DWORD carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (good && (output->attributes & carried) != 0) SetFileAttributesW(output->temp, output->attributes & carried);
  // Without the replacing flag the move fails if anything has appeared at
  // the target since the start.
  int placed = output_failed;
  if (good) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (output->never_replace ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (MoveFileExW(output->temp, output->target, flags)) {
      placed = output_done;
    } else {
      const DWORD error = GetLastError();
      if (output->never_replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
        placed = output_exists;
    }
  }
  if (placed != output_done) DeleteFileW(output->temp);
  free_output(output);
  return placed;
}

void output_abandon(Output* output) {
  if (output == nullptr) return;
  if (output->owns_stream) stream_close(output->stream);
  if (output->replacing) {
    const bool ours = take_pending();
    SetConsoleCtrlHandler(remove_pending, FALSE);
    if (ours) {
      DeleteFileW(output->temp);
    } else {
      output->temp = nullptr;  // the handler has it
    }
  }
  free_output(output);
}

namespace {

DWORD WINAPI thread_entry(LPVOID record) {
  auto* t = static_cast<Thread*>(record);
  t->fn(t->argument);
  return 0;
}

}  // namespace

bool thread_start(Thread* thread, void (*fn)(void*), void* argument) {
  thread->fn = fn;
  thread->argument = argument;
  const HANDLE handle = CreateThread(nullptr, 0, thread_entry, thread, 0, nullptr);
  if (handle == nullptr) return false;
  thread->system = reinterpret_cast<std::uintptr_t>(handle);
  return true;
}

void thread_join(Thread* thread) {
  const auto handle = reinterpret_cast<HANDLE>(thread->system);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

std::uint32_t processor_count() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<std::uint32_t>(info.dwNumberOfProcessors) : 1;
}
