/*
 * Turns the exception being handled into plain strings, then into text to show. Only a port error
 * fills the hint and port. The text functions need just those strings, so they can run after the
 * catch block has ended.
 */
#include "runtime/failure.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "serial/comport.h"
#include "serial/comport_texts.h"

namespace kalimbor::runtime {

namespace {

std::string ClassName(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  // If demangling fails, the raw name is used; "std::runtime_error" is cut to "runtime_error".
  const std::string_view name = status == 0 && demangled ? demangled.get() : type.name();
  const std::size_t colons = name.rfind("::");
  return std::string(colons == std::string_view::npos ? name : name.substr(colons + 2));
}

}  // namespace

Failure DescribeCurrentException() {
  try {
    // Rethrows so the handlers can sort by type; with no exception in flight this would terminate
    // the program.
    throw;
  } catch (const serial::EComPort& e) {
    return {ClassName(typeid(e)), e.what(), e.Hint(), e.Port()};
  } catch (const std::exception& e) {
    return {ClassName(typeid(e)), e.what()};
  } catch (...) {
    return {"Exception", "Unknown exception"};
  }
}

std::string FailureText(std::string_view message) {
  // The last byte of a character past ASCII sorts after "." too.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return std::string(message) + '.';
  // An empty message, or one already ending in "." or "!", comes back unchanged.
  return std::string(message);
}

std::string FailureDetails(const Failure& failure) {
  std::string lines;
  bool first = true;
  const auto add = [&lines, &first](std::string_view line) {
    if (!first) lines += '\n';
    lines += line;
    first = false;
  };
  if (!failure.port.empty()) add(serial::PortLine(failure.port));
  if (!failure.hint.empty()) add(failure.hint);
  return lines;
}

}  // namespace kalimbor::runtime
