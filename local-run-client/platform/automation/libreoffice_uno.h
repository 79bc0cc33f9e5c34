#pragma once
// A UNO connection to a running LibreOffice over a named local pipe, and the
// translation of UNO exceptions into our errors. Shared by the LibreOffice
// backend and the tools that measure it.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <rtl/ustring.hxx>

#include "utils/error.h"

namespace quorvel::automation::uno {

namespace css = com::sun::star;

std::string utf8(const rtl::OUString& s);
rtl::OUString ustr(std::string_view s);

// One bridge to a LibreOffice process. `gone` turns true when the bridge dies
// (LibreOffice quit, crashed or was killed); every later call then fails.
struct Connection {
  css::uno::Reference<css::lang::XComponent> bridge;
  css::uno::Reference<css::frame::XDesktop2> desktop;
  std::shared_ptr<std::atomic<bool>> gone;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closing the bridge also ends any call still waiting on it.
  ~Connection();
};

// Connects to the pipe `pipeName` on which LibreOffice accepts UNO connections;
// while a connection to it lives, it is shared.
Result<std::shared_ptr<Connection>> connect(std::string_view pipeName);

// The error for a UNO exception thrown by a call over `connection`: once the
// bridge has died it is a lost connection, with the status code that callers
// recognise as one. (A DisposedException is always one: see lostConnection.)
Error errorOf(const css::uno::Exception& e, const Connection& connection);
Error lostConnection(std::string_view detail);

}  // namespace quorvel::automation::uno
