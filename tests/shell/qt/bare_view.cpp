// The start-up yardstick of the host: a bare web view that serves one tiny page over a custom
// scheme of the same kind as the host's, in a window of the host's default size, its frames
// composed the way the host composes them. Nothing else.
#include <QApplication>
#include <QBuffer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace {

// Drawn like the host's splash: light text on the host's dark ground, in the window's middle.
constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
    "<body style=\"margin:0;background:#121216;color:#e8e8ea;font:600 28px sans-serif;"
    "display:flex;align-items:center;justify-content:center;height:100vh\">Quillmora Vorn</body></html>";

class PageHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    auto* buf = new QBuffer(job);
    buf->setData(QByteArray(kPage, sizeof kPage - 1));
    buf->open(QIODevice::ReadOnly);
    job->reply("text/html", buf);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QWebEngineUrlScheme scheme("app");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
  // As the host does: with the engine's GPU off, frames go through Qt Quick's software renderer
  // rather than OpenGL on Mesa's software rasterizer. A yardstick on the slower path would
  // flatter the host.
  const bool gpu_off = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--disable-gpu");
  if (gpu_off && !qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QApplication app(argc, argv);
  PageHandler handler;
  QWebEngineProfile::defaultProfile()->installUrlSchemeHandler("app", &handler);
  auto* view = new QWebEngineView();
  view->setWindowTitle(QStringLiteral("qv-bare-view"));
  view->resize(900, 650);
  view->load(QUrl(QStringLiteral("app://localhost/index.html")));
  view->show();
  int code = app.exec();
  delete view;
  return code;
}
