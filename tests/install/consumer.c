/* SPDX-License-Identifier: MIT */
/* Built against an installed korvox through pkg-config: packs two known texts
   to their known streams and unpacks the streams again. Compiled with
   -DKORVOX_WITH_PACK=0 against a depack-only installation, it only unpacks. */
#ifndef KORVOX_WITH_PACK
#error "build with -DKORVOX_WITH_PACK=1 (packer installed) or 0 (depack-only)"
#endif

#include <korvox/depack.h>
#if KORVOX_WITH_PACK
#include <korvox/pack.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Checks each text and stream pair in both directions. When the packer is compiled in, check
   compares its output with the stored stream; it then unpacks the stored stream, not the packed
   one, so a wrong packing cannot spoil the unpacking result. Mismatches go through fail, which
   raises the shared count that decides the exit status. */
struct known {
  const char* text;
  const uint8_t* stream;
  uint32_t stream_length;
};

/* The first six bytes of text are followed by one match 6 back (the 0x06) and 11 long, which
   copies from its own output: 6 + 11 = 17. */
static const uint8_t hello_stream[] = {0x68, 0x38, 0x65, 0x6C, 0x94, 0x6F, 0x20, 0x06, 0xB6, 0x00};
static const uint8_t abc_stream[] = {0x61, 0x36, 0x62, 0x63, 0x07, 0x00};

static int failures = 0;

static void fail(const char* text, const char* what) {
  printf("FAIL \"%s\": %s\n", text, what);
  ++failures;
}

static void check(const struct known* k) {
  const uint32_t length = (uint32_t)strlen(k->text);
  /* Has to hold the text and one guard byte after it, so a text may have at most 63 bytes. */
  uint8_t out[64];

#if KORVOX_WITH_PACK
  {
    uint8_t* packed = (uint8_t*)malloc(pack_max_size(length));
    void* work = malloc(pack_work_size(length));
    int packed_length;
    if (packed == NULL || work == NULL) {
      fail(k->text, "out of memory");
      return;
    }
    packed_length = pack_buffer((const uint8_t*)k->text, packed, length, work, NULL, NULL);
    if (packed_length != (int)k->stream_length ||
        memcmp(packed, k->stream, k->stream_length) != 0)
      fail(k->text, "pack_buffer did not give the known stream");
    free(work);
    free(packed);
  }
#endif

  memset(out, 0xEE, sizeof out);
  if (depack_buffer(k->stream, k->stream_length, out, length) != length ||
      memcmp(out, k->text, length) != 0 || out[length] != 0xEE)
    fail(k->text, "depack_buffer did not give the text back");
  /* An empty text would make length - 1 wrap to 0xFFFFFFFF, so each text needs at least one byte. */
  if (depack_buffer(k->stream, k->stream_length, out, length - 1) != 0xFFFFFFFFu)
    fail(k->text, "depack_buffer accepted a capacity one byte short");
}

int main(void) {
  const struct known known[] = {
      {"hello hello hello", hello_stream, sizeof hello_stream},
      {"abcabc", abc_stream, sizeof abc_stream},
  };
  size_t i;
  for (i = 0; i < sizeof known / sizeof known[0]; ++i) check(&known[i]);
  if (failures == 0) printf("C consumer: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
