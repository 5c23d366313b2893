/* SPDX-License-Identifier: MIT */
/* The drop-in C depacker checked from C: built against the library's header
   korvox/depack.h and linked with korvox_depack.c built alone against its
   own header, so that the two headers must agree on every call and record.
   Unpacks the example streams and the pairs of files named on the command
   line (input, packed stream) through every call: the buffer at its exact
   size and one byte short (where depack_run and depack_measure must stop
   at the same token), the status and consumed count with bytes after the
   stream, the measured length, and in place at the margin and one byte
   short of it; the _to forms alike. Prints one line per failure and "N passed, N failed". */
#include <korvox/depack.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned passed, failed;

static void expect(int ok, const char* name, const char* what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("FAIL %s: %s\n", name, what);
  }
}

static int same(const DepackResult* a, const DepackResult* b) {
  return a->status == b->status && a->length == b->length && a->consumed == b->consumed &&
         a->in_place_margin == b->in_place_margin;
}

static void check_stream(const char* name, const uint8_t* input, uint32_t n, const uint8_t* stream,
                         uint32_t p) {
  uint8_t* out = malloc((size_t)n + 64);
  uint8_t* padded = malloc((size_t)p + 40);
  uint8_t* buffer;
  DepackResult r, m, to;
  uint32_t smallest;
  if (out == NULL || padded == NULL) {
    expect(0, name, "memory");
    return;
  }
  memset(out, 0xEE, (size_t)n + 64);
  expect(depack_buffer(stream, p, out, n) == n, name, "depack_buffer at the exact size");
  expect(memcmp(out, input, n) == 0 && out[n] == 0xEE, name, "the bytes, and nothing past them");
  expect(depack_buffer(stream, p, out, n - 1) == 0xFFFFFFFFu, name, "one byte short fails");
  r = depack_run(stream, p, out, n - 1);
  m = depack_measure(stream, p, n - 1);
  expect(r.status == DEPACK_NO_ROOM, name, "one byte short is no room");
  expect(same(&r, &m), name, "one byte short, depack_run and depack_measure stop at the same token");
  depack_run_to(stream, p, out, n - 1, &to);
  expect(same(&to, &r), name, "depack_run_to one byte short");

  memcpy(padded, stream, p);
  memset(padded + p, 0xA5, 40);
  r = depack_run(padded, p + 40, out, n);
  expect(r.status == DEPACK_OK && r.length == n && r.consumed == p, name, "depack_run with bytes after the stream");
  m = depack_measure(padded, p + 40, 0xFFFFFFFFu);
  expect(m.status == DEPACK_OK && m.length == n && m.consumed == p, name, "depack_measure");
  depack_measure_to(padded, p + 40, 0xFFFFFFFFu, &to);
  expect(same(&to, &m), name, "depack_measure_to");
  expect(m.in_place_margin <= p && n + m.in_place_margin >= p, name, "the margin's bounds");

  smallest = n + m.in_place_margin;
  buffer = malloc(smallest);
  if (buffer == NULL) {
    expect(0, name, "memory");
  } else {
    memcpy(buffer + smallest - p, stream, p);
    r = depack_in_place(buffer, smallest, p);
    expect(r.status == DEPACK_OK && r.length == n && memcmp(buffer, input, n) == 0, name,
           "in place at the margin");
    if (smallest > p) {
      memcpy(buffer + smallest - 1 - p, stream, p);
      r = depack_in_place(buffer, smallest - 1, p);
      expect(r.status == DEPACK_NO_ROOM && memcmp(buffer + smallest - 1 - p, stream, p) == 0, name,
             "in place one byte short is refused and leaves the stream");
    }
    free(buffer);
  }
  free(padded);
  free(out);
}

static uint8_t* read_file(const char* path, uint32_t* size) {
  FILE* f = fopen(path, "rb");
  uint8_t* data = NULL;
  long n;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
    data = malloc((size_t)n);
    if (data != NULL && fread(data, 1, (size_t)n, f) != (size_t)n) {
      free(data);
      data = NULL;
    }
    *size = (uint32_t)n;
  }
  fclose(f);
  return data;
}

int main(int argc, char** argv) {
  static const uint8_t hello_stream[] = {0x68, 0x38, 0x65, 0x6C, 0x94, 0x6F, 0x20, 0x06, 0xB6, 0x00};
  static const uint8_t zeros_stream[] = {0x00, 0xA5, 0x01, 0x6C, 0x00};
  static const uint8_t zeros[20] = {0};
  uint8_t out[100];
  DepackResult r;
  int i;
  check_stream("hello hello hello", (const uint8_t*)"hello hello hello", 17, hello_stream, 10);
  check_stream("20 zeros", zeros, 20, zeros_stream, 5);
  r = depack_measure(hello_stream, 10, 100);
  expect(r.in_place_margin == 2, "hello hello hello", "the margin worked out by hand");
  expect(depack_run(hello_stream, 9, out, sizeof out).status == DEPACK_DAMAGED, "cut", "a cut stream is damaged");
  expect(strcmp(korvox_version(), KORVOX_VERSION_STRING) == 0, "version", "korvox_version");

  for (i = 1; i + 1 < argc; i += 2) {
    uint32_t n = 0, p = 0;
    uint8_t* input = read_file(argv[i], &n);
    uint8_t* stream = read_file(argv[i + 1], &p);
    if (input == NULL || stream == NULL) {
      expect(0, argv[i], "cannot read the pair");
    } else {
      check_stream(argv[i], input, n, stream, p);
    }
    free(input);
    free(stream);
  }
  printf("%u passed, %u failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
