// Text forms shared by the log outputs: escaping of control characters, the field writers of the console
// and the trace file, display widths and cutting to a width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "log/log.h"

namespace lurafe::log {

// Appends text with control characters escaped (\n, \r, \t, other C0/C1 controls and DEL as \u{..}), so
// that text from outside the process cannot start a new line or send terminal sequences.
void append_escaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

// The debug form of a value: strings quoted with \" and \\ escaped, floats with a fractional part
// ("1.0"), booleans "true"/"false".
void append_debug(std::string& out, const Value& v);
// Display form: strings as they are (escaped), numbers in decimal.
void append_display(std::string& out, const Value& v);

// Console field text: the message alone (after one space when the text is not empty), then each field as
// name=value after two spaces. Strings and integers in their display form, the rest in debug form.
std::string console_field_text(std::string_view message, bool has_message, FieldSpan fields);

// Trace file field text: message, then name=value separated by single spaces, values in debug form
// unless given in display form.
std::string file_field_text(std::string_view message, bool has_message, FieldSpan fields);

// Display columns of UTF-8 text (wide East Asian characters count 2, combining marks 0).
std::size_t display_width(std::string_view text);
// Cuts text to n columns: whole when it fits; n dots when n < 3; otherwise the first n - 2 bytes (moved
// back to a character start) and "..".
std::string cut_to_width(std::string_view text, std::size_t n);

}  // namespace lurafe::log
