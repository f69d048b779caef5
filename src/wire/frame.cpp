/*
 * Puts the text between the two marker bytes, reserving the full size first so that appending does
 * not reallocate.
 */
#include "wire/frame.h"

namespace kalimbor::wire {
std::string BuildFrame(std::string_view text) {
  std::string frame;
  frame.reserve(text.size() + 2);
  frame.push_back(kFrameStart);
  frame.append(text);
  frame.push_back(kFrameEnd);
  return frame;
}
}  // namespace kalimbor::wire
