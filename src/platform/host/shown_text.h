// Host strings as messages on standard error show them: a value or a host
// file name never passes a control byte or a broken character to the
// sysop's terminal.
#pragma once

#include <string>
#include <string_view>

// A value: UTF-8 characters as they are, control characters and bytes that
// are no UTF-8 as \xNN escapes, long values cut.
std::string ShownValue(std::string_view value);
// A host file name the same way, whole: the host's own bytes where they are
// printable, never a control byte.
std::string ShownHostName(std::string_view name);
