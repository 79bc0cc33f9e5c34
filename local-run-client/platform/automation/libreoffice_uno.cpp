#include "platform/automation/libreoffice_uno.h"

#include <map>
#include <mutex>

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <rtl/bootstrap.hxx>

#include "platform/automation/automation.h"
#include "platform/os/process.h"

namespace quorvel::automation::uno {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

std::string utf8(const rtl::OUString& s) {
  const rtl::OString bytes = rtl::OUStringToOString(s, RTL_TEXTENCODING_UTF8);
  return std::string(bytes.getStr(), static_cast<std::size_t>(bytes.getLength()));
}

rtl::OUString ustr(std::string_view s) {
  return rtl::OStringToOUString(rtl::OString(s.data(), static_cast<sal_Int32>(s.size())), RTL_TEXTENCODING_UTF8);
}

namespace {

// Raises the flag when the bridge is disposed, whoever disposes it.
class BridgeWatch : public cppu::WeakImplHelper1<css::lang::XEventListener> {
 public:
  explicit BridgeWatch(std::shared_ptr<std::atomic<bool>> gone) : gone_(std::move(gone)) {}
  void SAL_CALL disposing(const css::lang::EventObject&) override { gone_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> gone_;
};

// The component context of this process, made once. Without the bootstrap
// variable pointing at LibreOffice's own settings the later service creation
// crashes instead of failing.
Result<Reference<css::uno::XComponentContext>> localContext() {
  static std::mutex mu;
  static Reference<css::uno::XComponentContext> context;
  std::lock_guard lock(mu);
  if (context.is()) return context;
  try {
    rtl::Bootstrap::set(ustr("URE_BOOTSTRAP"), ustr("vnd.sun.star.pathname:" QUORVEL_LO_PROGRAM "/fundamentalrc"));
    context = cppu::defaultBootstrap_InitialComponentContext();
    return context;
  } catch (const css::uno::Exception& e) {
    return failf("无法初始化 UNO 运行环境: {}", utf8(e.Message));
  }
}

}  // namespace

Connection::~Connection() {
  if (!bridge.is()) return;
  try {
    bridge->dispose();
  } catch (const css::uno::Exception&) {
    // Already gone.
  }
}

Result<std::shared_ptr<Connection>> connect(std::string_view pipeName) {
  // The bridge writes to its pipe from threads of its own: a LibreOffice that
  // died must end the connection, not this process.
  os::ignoreBrokenPipes();
  Result<Reference<css::uno::XComponentContext>> local = localContext();
  if (!local) return propagate(local);
  // A second bridge to the same LibreOffice from this process is disposed on
  // its first call, so a live one is shared.
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<Connection>, std::less<>> live;
  std::lock_guard lock(mu);
  if (auto it = live.find(pipeName); it != live.end()) {
    if (std::shared_ptr<Connection> shared = it->second.lock(); shared && !shared->gone->load()) return shared;
  }
  auto c = std::make_shared<Connection>();
  c->gone = std::make_shared<std::atomic<bool>>(false);
  try {
    Reference<css::connection::XConnection> link =
        css::connection::Connector::create(*local)->connect(ustr(fmt::format("pipe,name={}", pipeName)));
    Reference<css::bridge::XBridge> bridge =
        css::bridge::BridgeFactory::create(*local)->createBridge(rtl::OUString(), ustr("urp"), link, nullptr);
    c->bridge.set(bridge, UNO_QUERY_THROW);
    c->bridge->addEventListener(new BridgeWatch(c->gone));
    Reference<css::uno::XComponentContext> remote(bridge->getInstance(ustr("StarOffice.ComponentContext")),
                                                  UNO_QUERY_THROW);
    c->desktop = css::frame::Desktop::create(remote);
    live.insert_or_assign(std::string(pipeName), c);
    return c;
  } catch (const css::uno::Exception& e) {
    return failf("无法连接 LibreOffice: {}", utf8(e.Message));
  }
}

Error lostConnection(std::string_view detail) {
  return Error(fmt::format("LibreOffice 连接已断开: {}", detail), kRpcDisconnected);
}

Error errorOf(const css::uno::Exception& e, const Connection& connection) {
  if (connection.gone->load()) return lostConnection(utf8(e.Message));
  return Error(utf8(e.Message));
}

}  // namespace quorvel::automation::uno
