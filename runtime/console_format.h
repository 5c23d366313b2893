// SPDX-License-Identifier: MIT
// The console's own formatter: "%u", "%%" and "%.2f" into a bounded buffer,
// giving the same text on every platform.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats into buffer, which holds size characters with the terminator
// (size at least 1). Text past the buffer is cut off, never written. Gives
// the length of the text kept, or -1 with an empty buffer when the format
// holds any other conversion.
int con_vformat(char* buffer, std::size_t size, const char* format, std::va_list args);
int con_format(char* buffer, std::size_t size, const char* format, ...);

// The size of con_printf's buffer, terminator included.
inline constexpr std::size_t con_buffer_size = 1024;
