// The names of a table's entries as one line of text for a message:
// 'a', 'b' or 'c'.
#pragma once

#include <cstddef>
#include <cstdio>

namespace vantorel {

// Writes the names in single quotes, the last two joined by " or " and the
// others by ", ", into buffer, truncated to capacity; returns buffer.
// nameOf(i) gives the name of entry i of count.
template <typename NameOf>
const char* quotedNameList(std::size_t count, NameOf nameOf, char* buffer,
                           std::size_t capacity) {
  if (capacity == 0) return buffer;
  buffer[0] = '\0';
  std::size_t used = 0;
  for (std::size_t i = 0; i < count && used < capacity; ++i) {
    const char* separator = i == 0 ? "" : i + 1 == count ? " or " : ", ";
    const int written = std::snprintf(buffer + used, capacity - used, "%s'%s'",
                                      separator, nameOf(i));
    if (written < 0) break;
    used += static_cast<std::size_t>(written);
  }
  return buffer;
}

}  // namespace vantorel
