/* SPDX-License-Identifier: Apache-2.0 */
/* The event table (events.txt) through the C API alone: one handle per event, released at the
 * next event and at the end. A C text ends at its NUL, so for the table's NULs in keys and values
 * it passes what the C++ record holds there, a space, and for a text array's element that starts
 * with one it passes null, which is skipped as C++ skips that element. A path is passed with its
 * NUL, which cuts it as it cuts C++'s. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zurevave.h>

enum { kMaxFields = 16 };

/* Decodes the field's escapes in place; returns its length, NULs included. */
static size_t Decode(char* field) {
  char* out = field;
  const char* in;
  for (in = field; *in != '\0'; ++in) {
    if (*in != '\\' || in[1] == '\0') {
      *out++ = *in;
      continue;
    }
    ++in;
    *out++ = *in == 't' ? '\t' : *in == 'n' ? '\n' : *in == 'r' ? '\r' : *in == '0' ? '\0' : *in;
  }
  *out = '\0';
  return (size_t)(out - field);
}

/* A key or a text value: its NULs as spaces. */
static const char* Text(char* field, size_t length) {
  size_t i;
  for (i = 0; i < length; ++i) {
    if (field[i] == '\0') field[i] = ' ';
  }
  return field;
}

int main(int argc, char** argv) {
  FILE* table;
  char* line = NULL;
  size_t capacity = 0;
  zurevave_event* event = NULL;
  if (argc != 2 || (table = fopen(argv[1], "r")) == NULL) {
    fprintf(stderr, "usage: %s TABLE\n", argv[0]);
    return 2;
  }
  while (getline(&line, &capacity, table) >= 0) {
    char* fields[kMaxFields];
    size_t lengths[kMaxFields];
    size_t count = 0, i;
    char* cursor = line;
    const char* op;
    line[strcspn(line, "\n")] = '\0';
    if (line[0] == '#' || line[0] == '\0') continue;
    for (;;) {
      char* tab = strchr(cursor, '\t');
      if (tab != NULL) *tab = '\0';
      fields[count] = cursor;
      lengths[count] = Decode(cursor);
      ++count;
      if (tab == NULL || count == kMaxFields) break;
      cursor = tab + 1;
    }
    op = fields[0];
    if (strcmp(op, "event") == 0) {
      zurevave_event_release(event);
      event = zurevave_event_obtain(strtol(fields[1], NULL, 10));
    } else if (strcmp(op, "report") == 0) {
      zurevave_event_report(event);
    } else if (strcmp(op, "path") == 0) {
      zurevave_event_set_file_path(event, fields[1]);
    } else if (strcmp(op, "string") == 0) {
      zurevave_event_put_string(event, Text(fields[1], lengths[1]), Text(fields[2], lengths[2]));
    } else if (strcmp(op, "int") == 0) {
      zurevave_event_put_int(event, Text(fields[1], lengths[1]), atoi(fields[2]));
    } else if (strcmp(op, "long") == 0) {
      zurevave_event_put_long(event, Text(fields[1], lengths[1]), strtol(fields[2], NULL, 10));
    } else if (strcmp(op, "strings") == 0) {
      const char* texts[kMaxFields];
      for (i = 2; i < count; ++i) {
        texts[i - 2] = lengths[i] > 0 && fields[i][0] == '\0' ? NULL : Text(fields[i], lengths[i]);
      }
      zurevave_event_put_string_array(event, Text(fields[1], lengths[1]), texts, count - 2);
    } else if (strcmp(op, "ints") == 0) {
      int values[kMaxFields];
      for (i = 2; i < count; ++i) values[i - 2] = atoi(fields[i]);
      zurevave_event_put_int_array(event, Text(fields[1], lengths[1]), values, count - 2);
    } else if (strcmp(op, "longs") == 0) {
      long values[kMaxFields];
      for (i = 2; i < count; ++i) values[i - 2] = strtol(fields[i], NULL, 10);
      zurevave_event_put_long_array(event, Text(fields[1], lengths[1]), values, count - 2);
    } else {
      fprintf(stderr, "%s: no operation %s\n", argv[1], op);
      return 2;
    }
  }
  zurevave_event_release(event);
  free(line);
  fclose(table);
  return 0;
}
