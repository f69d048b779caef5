/*
 * Turns the exception being handled into plain text fields and lays them out for display.
 * DescribeCurrentException copies what it needs into a Failure, so the result outlives the
 * exception; FailureText and FailureDetails then work on those strings alone.
 */
#include "runtime/failure.h"

#include <QStringList>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "serial/comport.h"
#include "serial/comport_texts.h"

namespace kalimbor::runtime {

namespace {

QString ClassName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence free as the deleter; when it fails, the mangled
  // name is used.
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
  const auto colons = name.lastIndexOf(QStringLiteral("::"));
  return colons >= 0 ? name.mid(colons + 2) : name;
}

}  // namespace

Failure DescribeCurrentException() {
  try {
    // Rethrowing lets the handlers below sort by type; with no exception being handled it would
    // end the program.
    throw;
  } catch (const serial::EComPort& e) {
    return {ClassName(typeid(e)), QString::fromUtf8(e.what()), QString::fromStdString(e.Hint()),
            QString::fromStdString(e.Port())};
  } catch (const std::exception& e) {
    return {ClassName(typeid(e)), QString::fromUtf8(e.what())};
  } catch (...) {
    return {QStringLiteral("Exception"), QStringLiteral("Unknown exception")};
  }
}

QString FailureText(const QString& message) {
  // A final 't' (0x74) gains a full stop, '!' (0x21) does not, and '.' is not doubled.
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
  return message;
}

QString FailureDetails(const Failure& failure) {
  QStringList lines;
  if (!failure.port.isEmpty()) {
    const QByteArray port = failure.port.toUtf8();
    lines << QString::fromStdString(serial::PortLine(std::string_view(port.constData(), port.size())));
  }
  if (!failure.hint.isEmpty()) lines << failure.hint;
  return lines.join(u'\n');
}

}  // namespace kalimbor::runtime
