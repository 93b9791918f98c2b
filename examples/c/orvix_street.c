/* orvix-street-c: opens a file in the navigation application, sends it to a
 * coordinate and prints the street it reports at its position, through the
 * C interface of OrvixPort.
 *
 *   usage: orvix-street-c [FILE [LATITUDE LONGITUDE]]
 *
 * Texts go to the library as UTF-16, converted from the multibyte text of
 * the caller's locale; the street comes back as UTF-16 and is printed in
 * that locale. Exits with 0 when every call succeeded, 1 otherwise. */
#include <orvixport/orvixport.h>

#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>
#include <wchar.h>

/* Converts the locale's zero-terminated multibyte text to zero-terminated
 * UTF-16 in out, which holds capacity units. Returns 0, or -1 when the text
 * is not valid in the locale or does not fit. */
static int to_utf16(const char* in, char16_t* out, size_t capacity) {
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t left = strlen(in) + 1;
  size_t n = 0;
  while (n < capacity) {
    size_t used = mbrtoc16(&out[n], in, left, &state);
    if (used == (size_t)-1 || used == (size_t)-2) return -1;
    if (used == (size_t)-3) { /* second unit of a surrogate pair, no input read */
      ++n;
      continue;
    }
    if (used == 0) return 0; /* the terminating zero is stored */
    ++n;
    in += used;
    left -= used;
  }
  return -1;
}

/* Prints zero-terminated UTF-16 text up to (not including) its first line
 * feed in the locale's multibyte form; what the locale cannot show becomes
 * '?'. */
static void print_line_utf16(const char16_t* text) {
  mbstate_t state;
  memset(&state, 0, sizeof state);
  char bytes[MB_LEN_MAX];
  for (; *text != 0 && *text != u'\n'; ++text) {
    size_t n = c16rtomb(bytes, *text, &state);
    if (n == (size_t)-1) {
      putchar('?');
      memset(&state, 0, sizeof state);
    } else {
      fwrite(bytes, 1, n, stdout);
    }
  }
}

static int failed(const char* call, int status) {
  fprintf(stderr, "orvix-street-c: %s returned status %d\n", call, status);
  return 1;
}

int main(int argc, char** argv) {
  setlocale(LC_ALL, "");
  if (argc == 3 || argc > 4) {
    fprintf(stderr, "usage: %s [FILE [LATITUDE LONGITUDE]]\n", argv[0]);
    return 2;
  }
  const char* file = argc > 1 ? argv[1] : "/maps/madrid.map";
  double latitude = argc > 3 ? strtod(argv[2], NULL) : 40.4168;
  double longitude = argc > 3 ? strtod(argv[3], NULL) : -3.7038;

  printf("OrvixPort interface version %d\n", OrvixPort_Version());

  /* Finds the navigation application, or starts it, and shakes hands. */
  int status = OrvixPort_Init();
  if (status != ORVIXPORT_OK) return failed("OrvixPort_Init", status);

  char16_t path[1024];
  if (to_utf16(file, path, sizeof path / sizeof path[0]) != 0) {
    fprintf(stderr, "orvix-street-c: cannot convert the file name %s\n", file);
    return 1;
  }
  status = OrvixPort_OpenFile(path);
  if (status != ORVIXPORT_OK) return failed("OrvixPort_OpenFile", status);
  printf("opened %s\n", file);

  status = OrvixPort_Goto(latitude, longitude, u"Destination");
  if (status != ORVIXPORT_OK) return failed("OrvixPort_Goto", status);
  printf("going to %.6f, %.6f\n", latitude, longitude);

  /* The buffer receives the host's whole reply line: "A|", the street and
   * a line feed; on failure the reply too, or the empty text. */
  char16_t reply[1001];
  status = OrvixPort_PositionStreet(reply);
  if (status != ORVIXPORT_OK) return failed("OrvixPort_PositionStreet", status);
  const char16_t* street = reply;
  while (*street != 0 && *street != u'|') ++street;
  if (*street == u'|') ++street;
  printf("street: ");
  print_line_utf16(street);
  putchar('\n');
  return 0;
}
