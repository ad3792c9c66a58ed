// Everything the program asks of the operating system: messages and console
// output, file-system calls, path normalisation, column widths.  No other
// module includes a system header for files, directories or the terminal.
#pragma once

#include <cstdio>
#include <libintl.h>

#define _(s) gettext(s)
#define N_(s) (s)

// messages.cpp
// "Kox: " + formatted text on stdout (format already translated).
void print_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Translated "Kox: error: " + formatted text on stderr.
void print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formatted write to a file; a negative result is reported with strerror.
int kox_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formatted UTF-8 text to the console (stdout), cut at 1027 bytes.
int kox_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
unsigned getAnsiCodePage();
