#include "shell/qt/backend.h"

#include <QApplication>
#include <QCursor>
#include <QBuffer>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include "platform/command_line.h"
#include "platform/display.h"
#include "platform/stdout_log.h"
#include "platform/taskbar.h"
#include "platform/window_theme.h"
#include "shell/args.h"
#include "shell/bridge_script.h"
#include "shell/qt/bridge.h"

namespace qv::shell::qt {

namespace {

// Time the unloading page gets for its beacons once its document is gone.
constexpr int kUnloadGraceMs = 800;
// Upper bound for the unload navigation itself.
constexpr int kUnloadLimitMs = 4000;

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Switches for the web engine. The main page and the mute overlay are one site: one renderer
// process serves both, where a second one for the 56-pixel badge cost about 50 MiB PSS. The glyph
// cache is held to 1 MiB (newer engines' default): the header's breathing glow draws its text at
// a new blur radius every frame, and each radius filled the cache anew until it held ~25 MiB.
// Scripts are optimized on the page's own thread: the first hundred microphone toggles are when
// React's and the media client's code gets hot, and each optimizing job run on one of the engine's
// worker threads left 0.5-4 MiB behind in that thread's malloc arena, ~5 MiB in all.
constexpr const char* kEngineSwitches[] = {"--process-per-site", "--skia-font-cache-limit-mb=1",
                                           "--js-flags=--no-concurrent-recompilation"};

// The engine takes its switches from QTWEBENGINE_CHROMIUM_FLAGS and, only when that is unset, from
// the toolkit's arguments: add ours to the variable, once (a restart inherits it). A switch the
// user already gives, with whatever value, stays theirs.
void add_engine_switches() {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const QList<QByteArray> have = flags.split(' ');
  const auto name_of = [](const QByteArray& s) {
    const qsizetype eq = s.indexOf('=');
    return eq < 0 ? s : s.left(eq);
  };
  for (const char* s : kEngineSwitches) {
    const QByteArray name = name_of(QByteArray(s));
    if (std::any_of(have.begin(), have.end(), [&](const QByteArray& h) { return name_of(h) == name; })) continue;
    if (!flags.isEmpty()) flags += ' ';
    flags += s;
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// With the engine's GPU off, pages arrive as software frames anyway; composing them through
// OpenGL then means Mesa's software rasterizer (LLVM and all, about 120 MiB in the host). Qt
// Quick's own software renderer draws the same frames. A backend the user names still wins.
void choose_scene_renderer() {
  const QList<QByteArray> flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ');
  if (!flags.contains("--disable-gpu") || qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) return;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

// The toolkit wants argc/argv that outlive it. It gets the program's name alone: it would take
// "-platform", "-stylesheet" and the like from the program's arguments, which are the player's
// launch arguments and the hand-over's, never the toolkit's options.
struct CommandLine {
  std::string name;
  std::vector<char*> argv;
  int argc = 1;
  CommandLine() {
    const auto args = platform::own_command_line();
    name = args.empty() || args.front().empty() ? "quillmora-vorn" : args.front();
    argv = {name.data(), nullptr};
  }
};

QIcon icon_from(const Icon& icon) {
  if (icon.empty()) return QIcon();
  QImage img(icon.rgba.data(), icon.width, icon.height, icon.width * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(img.copy()));
}

class SchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  SchemeHandler(AppCore& core, QObject* parent) : QWebEngineUrlSchemeHandler(parent), core_(core) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const auto& serve = core_.context().serve_asset;
    QUrl url = job->requestUrl();
    std::string path = url.path(QUrl::FullyEncoded).toStdString();
    if (url.hasQuery()) path += "?" + url.query(QUrl::FullyEncoded).toStdString();
    QUrl initiator = job->initiator();
    std::string origin = initiator.isValid() && !initiator.isEmpty()
                             ? initiator.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString()
                             : std::string(kAppScheme) + "://" + std::string(kAppHost);
    if (!serve) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    AssetResponse r = serve(path, origin);
    if (r.status != 200) {
      // The toolkit cannot send another status; the page sees a failed request.
      platform::log_error_line("[Protocol] " + platform::log_excerpt(r.body));
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    auto* buf = new QBuffer(job);
    buf->setData(QByteArray(r.body.data(), qsizetype(r.body.size())));
    buf->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(r.mime), buf);
  }

 private:
  AppCore& core_;
};

class QtBackend;

bool is_app_url(const QUrl& url) {
  return url.scheme() == QLatin1String(kAppScheme.data(), qsizetype(kAppScheme.size())) &&
         url.host() == QLatin1String(kAppHost.data(), qsizetype(kAppHost.size()));
}

// An address as a log line may show it.
std::string shown(const QUrl& url) {
  return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toStdString();
}

// A host window shows the program's own pages and nothing else: the page holds the bridge, and
// leaving it would unload the player's session. A link the player follows out of the program
// goes to the system's handler instead, as the opener does for links that open a new window.
class HostPage : public QWebEnginePage {
 public:
  HostPage(QtBackend& backend, std::string label, QWebEngineProfile* profile, QObject* parent)
      : QWebEnginePage(profile, parent), backend_(backend), label_(std::move(label)) {}
  // The close's own unload, which leaves for an empty page.
  bool unloading = false;
  QPointer<Bridge> bridge;
  QWebEngineScript host_script;  // the bridge and the plugins' scripts

  // Qt WebEngine 6.4 can leave the main frame without the page's scripts: after the engine's
  // error page and some steps through history (back, back, forward, forward, go(-2)), the next
  // documents had no bridge. The scripts are given to the frame on show again at every load's
  // start and end, whatever came before.
  void renew_scripts() {
    for (const QWebEngineScript& s : scripts().find(host_script.name())) scripts().remove(s);
    scripts().insert(host_script);
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;

 private:
  QtBackend& backend_;
  std::string label_;
};

class HostView : public QWebEngineView {
 public:
  HostView(QtBackend& backend, std::string label) : backend_(backend), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  bool closing = false;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QtBackend& backend_;
  std::string label_;
};

// The toolkit's own messages (a page's console among them) take the log's writer, which never
// waits on a standard error nobody reads, instead of the toolkit's blocking one.
void log_toolkit_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  platform::log_error_line(qFormatLogMessage(type, context, text).toStdString());
  if (type == QtFatalMsg) platform::flush_log(std::chrono::milliseconds(500));  // the toolkit aborts next
}

class QtBackend : public Backend {
 public:
  explicit QtBackend(AppCore& core) : core_(core) {
    static CommandLine cmd;
    qInstallMessageHandler(log_toolkit_message);
    static bool scheme_registered = false;
    if (!scheme_registered) {
      QWebEngineUrlScheme scheme(QByteArray(kAppScheme.data(), qsizetype(kAppScheme.size())));
      scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
      scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
      QWebEngineUrlScheme::registerScheme(scheme);
      scheme_registered = true;
    }
    add_engine_switches();
    choose_scene_renderer();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setApplicationName(qs(core.context().identifier));
    // Without a display Qt aborts inside its constructor; fail as a start-up error instead.
    if (auto missing = platform::missing_display()) throw std::runtime_error(*missing);
    app_ = new QApplication(cmd.argc, cmd.argv.data());
    app_->setQuitOnLastWindowClosed(false);
    loop_thread_ = std::this_thread::get_id();
    {
      std::lock_guard lk(post_mu_);
      alive_ = true;
    }

    profile_ = new QWebEngineProfile(QStringLiteral("webview"));
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    profile_->setPersistentStoragePath(data + "/webview");
    profile_->setCachePath(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/webview");
    profile_->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // Copying a room code writes the clipboard from script, which Qt refuses by default.
    profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    // Text without a family of its own (form controls, say) gets a sans face, as in a browser.
    profile_->settings()->setFontFamily(QWebEngineSettings::StandardFont, QStringLiteral("sans-serif"));
    scheme_ = new SchemeHandler(core_, profile_);
    profile_->installUrlSchemeHandler(QByteArray(kAppScheme.data(), qsizetype(kAppScheme.size())), scheme_);

    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (f.open(QIODevice::ReadOnly)) qwebchannel_js_ = f.readAll().toStdString();
    if (qwebchannel_js_.empty()) platform::log_error_line("[Shell] qwebchannel.js is missing: pages get no host bridge");
  }

  ~QtBackend() override { shutdown(); }

  bool is_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

  void post(std::function<void()> fn) override {
    std::lock_guard lk(post_mu_);
    if (!alive_) return;
    // Qt is not exception-safe: whatever the work throws ends here, never in the loop.
    QMetaObject::invokeMethod(
        app_,
        [fn = std::move(fn)] {
          try {
            fn();
          } catch (const std::exception& e) {
            platform::log_error_line(std::string("[Shell] work on the event loop failed: ") + e.what());
          } catch (...) {
            platform::log_error_line("[Shell] work on the event loop failed");
          }
        },
        Qt::QueuedConnection);
  }

  Status create_window(const WindowSpec& spec, const std::vector<std::string>& page_scripts) override {
    if (windows_.count(spec.label)) return Status::fail("a window labelled " + spec.label + " already exists");
    auto* view = new HostView(*this, spec.label);
    auto* page = new HostPage(*this, spec.label, profile_, view);
    view->setPage(page);
    view->setWindowTitle(qs(spec.title));
    Qt::WindowFlags flags = Qt::Window;
    if (!spec.decorations) flags |= Qt::FramelessWindowHint;
    if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (spec.skip_taskbar) flags |= Qt::Tool;
    if (!spec.shadow) flags |= Qt::NoDropShadowWindowHint;
    if (!spec.focused) flags |= Qt::WindowDoesNotAcceptFocus;
    view->setWindowFlags(flags);
    if (!spec.focused) view->setAttribute(Qt::WA_ShowWithoutActivating);
    if (spec.transparent) {
      view->setAttribute(Qt::WA_TranslucentBackground);
      page->setBackgroundColor(Qt::transparent);
    } else if (spec.dark) {
      // The pages' own ground (the theme's --bg-primary): the page may paint its ground a frame
      // before its content, and the window shows no change of colour before the first frame.
      const QColor ground(0x1e, 0x1f, 0x22);
      QPalette pal = view->palette();
      pal.setColor(QPalette::Window, ground);
      pal.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xea));
      view->setPalette(pal);
      page->setBackgroundColor(ground);
    }
    QIcon icon = icon_from(core_.context().icon);
    if (!icon.isNull()) view->setWindowIcon(icon);

    int w = int(spec.width), h = int(spec.height);
    if (spec.resizable) {
      view->resize(w, h);
      if (spec.min_width || spec.min_height)
        view->setMinimumSize(int(spec.min_width.value_or(0)), int(spec.min_height.value_or(0)));
    } else {
      view->setFixedSize(w, h);
    }
    if (spec.center) {
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        view->move(area.center() - QPoint(w / 2, h / 2));
      }
    } else if (spec.x && spec.y) {
      // Positions count from the primary display's top-left corner, wherever it sits.
      QPoint origin;
      if (QScreen* screen = QGuiApplication::primaryScreen()) origin = screen->geometry().topLeft();
      view->move(origin + QPoint(int(*spec.x), int(*spec.y)));
    }

    // The host bridge first, then the plugins' scripts, as one script at document creation.
    std::string source = bridge_bootstrap_script(qwebchannel_js_, spec.label);
    for (const auto& s : page_scripts) source += "\n" + s;
    QWebEngineScript script;
    script.setName(QStringLiteral("vorn-host"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(qs(source));
    page->scripts().insert(script);
    page->host_script = script;

    std::string path = spec.url;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    const QUrl own_url(QStringLiteral("%1://%2/").arg(QLatin1String(kAppScheme.data(), qsizetype(kAppScheme.size())),
                                                      QLatin1String(kAppHost.data(), qsizetype(kAppHost.size()))) +
                       qs(path));
    QPointer<HostPage> guard(page);
    MainFrame::Engine engine;
    engine.committed_entry = [guard] {
      if (!guard) return CommittedEntry{};
      QWebEngineHistory* h = guard->history();
      return CommittedEntry{h->currentItemIndex(), h->currentItem().lastVisited().toMSecsSinceEpoch()};
    };
    engine.load_own_page = [guard, own_url] {
      if (guard) guard->load(own_url);
    };
    engine.later = [guard](int ms, std::function<void()> fn) {
      if (guard) QTimer::singleShot(ms, guard.data(), std::move(fn));
    };

    auto* channel = new QWebChannel(page);
    auto* bridge = new Bridge(core_, qs(spec.label), page, std::move(engine), path, page);
    // Answers and events wait while a navigation under way may replace the document, and until
    // the document on show has said who it is; an answer goes only to the document that asked.
    page->bridge = bridge;
    channel->registerObject(QString::fromUtf8(kBridgeObjectName.data(), qsizetype(kBridgeObjectName.size())), bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);

    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                       bool media = feature == QWebEnginePage::MediaAudioCapture ||
                                    feature == QWebEnginePage::MediaVideoCapture ||
                                    feature == QWebEnginePage::MediaAudioVideoCapture;
                       bool ours = origin.scheme() == QLatin1String(kAppScheme.data(), qsizetype(kAppScheme.size()));
                       page->setFeaturePermission(origin, feature,
                                                  media && ours ? QWebEnginePage::PermissionGrantedByUser
                                                                : QWebEnginePage::PermissionDeniedByUser);
                     });

    // Some navigations never reach acceptNavigationRequest (about:blank and about:srcdoc, an
    // address the engine blocks): what the main frame commits is judged here too.
    QObject::connect(page, &QWebEnginePage::urlChanged, bridge,
                     [bridge](const QUrl& url) { bridge->frame().url_changed(shown(url), is_app_url(url)); });
    QObject::connect(page, &QWebEnginePage::loadingChanged, bridge, [page, bridge](const QWebEngineLoadingInfo& info) {
      page->renew_scripts();
      if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        bridge->frame().navigation_may_commit();
        return;
      }
      const QUrl now = page->url();
      bridge->frame().loading_ended(shown(now), is_app_url(now), info.isErrorPage());
    });

    windows_[spec.label] = Entry{view, bridge, spec.skip_taskbar};
    page->load(own_url);
    if (spec.dark && QGuiApplication::platformName() == QLatin1String("xcb"))
      platform::set_dark_frame(static_cast<unsigned long>(view->winId()));
    if (spec.visible) show(view, spec.skip_taskbar);
    return Status::ok();
  }

  void after_first_load(const std::string& label, std::function<void()> fn) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.view) {
      post(std::move(fn));
      return;
    }
    QObject::connect(
        it->second.view->page(), &QWebEnginePage::loadFinished, app_, [this, fn = std::move(fn)](bool) { post(fn); },
        Qt::SingleShotConnection);
  }

  static void show(HostView* v, bool skip_taskbar) {
    if (skip_taskbar && !v->isVisible() && QGuiApplication::platformName() == QLatin1String("xcb"))
      platform::hide_from_taskbar(static_cast<unsigned long>(v->winId()));
    v->show();
  }

  bool has_window(const std::string& label) override { return windows_.count(label) && windows_[label].view; }

  Status window_op(const std::string& label, WindowOp op) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.view) return Status::fail("window not found: " + label);
    HostView* v = it->second.view;
    switch (op) {
      case WindowOp::Show: show(v, it->second.skip_taskbar); break;
      case WindowOp::Hide: v->hide(); break;
      case WindowOp::Unminimize:
        if (v->isMinimized()) v->setWindowState(v->windowState() & ~Qt::WindowMinimized);
        break;
      case WindowOp::SetFocus:
        v->raise();
        v->activateWindow();
        break;
      case WindowOp::IgnoreCursorEvents:
      case WindowOp::AcceptCursorEvents: {
        v->winId();  // the native window must exist for the flag to reach the system
        QWindow* handle = v->windowHandle();
        if (!handle) return Status::fail("window " + label + " has no native window");
        handle->setFlag(Qt::WindowTransparentForInput, op == WindowOp::IgnoreCursorEvents);
        break;
      }
      case WindowOp::Close: v->close(); break;
      case WindowOp::Minimize: v->showMinimized(); break;
    }
    return Status::ok();
  }

  Status eval(const std::string& label, const std::string& script) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.view) return Status::fail("window not found: " + label);
    it->second.view->page()->runJavaScript(qs(script));
    return Status::ok();
  }

  void emit(const std::optional<std::string>& label, const std::string& event, const Json& payload) override {
    QString name = qs(event), text = qs(dump(payload));
    for (auto& [l, e] : windows_) {
      if (!e.view || !e.bridge || (label && *label != l)) continue;
      emit_event(e.bridge, name, text);
    }
  }

  Status create_tray(const TraySpec& spec) override {
    QIcon icon = icon_from(spec.icon);
    if (icon.isNull()) return Status::fail("the tray needs an icon and none was given");
    if (tray_) return Status::fail("the tray icon exists already");
    menu_ = new QMenu();
    for (const auto& item : spec.menu) {
      QAction* action = menu_->addAction(qs(item.text));
      action->setEnabled(item.enabled);
      std::string id = item.id;
      auto on_menu = spec.on_menu_event;
      QObject::connect(action, &QAction::triggered, menu_, [this, id, on_menu] {
        if (on_menu) on_menu(core_.handle(), MenuEvent{id});
      });
    }
    tray_ = new QSystemTrayIcon(icon);
    tray_->setToolTip(qs(spec.tooltip));
    tray_->setContextMenu(menu_);
    auto on_icon = spec.on_icon_event;
    const bool menu_on_left = spec.menu_on_left_click;
    QObject::connect(tray_, &QSystemTrayIcon::activated, tray_, [this, on_icon, menu_on_left](QSystemTrayIcon::ActivationReason r) {
      if (!on_icon && !(menu_on_left && r == QSystemTrayIcon::Trigger)) return;
      TrayIconEvent ev;
      switch (r) {
        case QSystemTrayIcon::Trigger:
          ev = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, TrayIconEvent::State::Up};
          // After the handler has shown its window, so the window's activation does not close it.
          if (menu_on_left && menu_) {
            QPointer<QMenu> menu(menu_);
            QTimer::singleShot(0, menu_, [menu] {
              if (menu) menu->popup(QCursor::pos());
            });
          }
          break;
        case QSystemTrayIcon::DoubleClick: ev = {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left, TrayIconEvent::State::Up}; break;
        case QSystemTrayIcon::MiddleClick: ev = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, TrayIconEvent::State::Up}; break;
        case QSystemTrayIcon::Context: ev = {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, TrayIconEvent::State::Down}; break;
        default: return;
      }
      if (on_icon) on_icon(core_.handle(), ev);
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
      platform::log_line("[Tray] no system tray is running yet; the icon appears when one starts");
    tray_->show();
    return Status::ok();
  }

  bool tray_shown() override { return tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }

  void exit(int code) override {
    if (app_) app_->exit(code);
  }

  int run() override { return app_->exec(); }

  void shutdown() override {
    {
      std::lock_guard lk(post_mu_);
      if (!alive_) return;
      alive_ = false;
    }
    delete tray_;
    tray_ = nullptr;
    delete menu_;
    menu_ = nullptr;
    // Views (and their pages) go before the profile, and all of it before the application.
    for (auto& [label, e] : windows_) delete e.view.data();
    windows_.clear();
    for (auto& v : closing_) delete v.data();
    closing_.clear();
    delete profile_;
    profile_ = nullptr;
    delete app_;
    app_ = nullptr;
  }

  // A close request that the handler did not cancel: the page unloads (its beacons leave), then
  // the window goes and the handler hears of it.
  void close_requested(HostView* view) {
    const std::string label = view->label();
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::CloseRequested;
    core_.window_event(label, ev);
    if (ev.close_prevented()) return;
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.view != view) return;
    windows_.erase(it);
    view->closing = true;
    view->hide();
    closing_.push_back(view);
    QPointer<HostView> guard(view);
    auto finish = std::make_shared<bool>(false);
    auto done = [this, guard, label, finish] {
      if (*finish) return;
      *finish = true;
      if (guard) guard->deleteLater();
      WindowEvent destroyed;
      destroyed.kind = WindowEvent::Kind::Destroyed;
      core_.window_event(label, destroyed);
    };
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, view,
                     [done](bool) { QTimer::singleShot(kUnloadGraceMs, done); });
    QTimer::singleShot(kUnloadLimitMs, app_, done);
    if (auto* page = dynamic_cast<HostPage*>(view->page())) {
      page->unloading = true;
      if (page->bridge) page->bridge->frame().set_unloading();
    }
    view->page()->load(QUrl(QStringLiteral("about:blank")));
  }

  // A followed link that would have left the program: the system's handler opens it, with the
  // same checks as a page's own request to open it.
  void open_outside(const std::string& label, const QUrl& url) {
    InvokeRequest req;
    req.cmd = "plugin:opener|open_url";
    req.args = Json{{"url", url.toString(QUrl::FullyEncoded).toStdString()}};
    req.window_label = label;
    req.local = true;
    req.responder = Responder([](bool ok, const Json& value) {
      if (!ok) platform::log_error_line("[Shell] opening a followed link failed: " + platform::log_excerpt(dump(value)));
    });
    core_.invoke(std::move(req));
  }

 private:
  struct Entry {
    QPointer<HostView> view;
    QPointer<Bridge> bridge;
    bool skip_taskbar = false;
  };

  static void emit_event(Bridge* b, const QString& name, const QString& text) { b->deliver_event(name, text); }

  AppCore& core_;
  QApplication* app_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  SchemeHandler* scheme_ = nullptr;
  std::string qwebchannel_js_;
  std::map<std::string, Entry> windows_;
  std::vector<QPointer<HostView>> closing_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* menu_ = nullptr;
  std::thread::id loop_thread_;
  std::mutex post_mu_;
  bool alive_ = false;
};

bool HostPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (!is_main_frame) return true;
  if (is_app_url(url) || (unloading && url == QUrl(QStringLiteral("about:blank")))) {
    if (bridge) bridge->frame().navigation_may_commit();
    return true;
  }
  static const QStringList kOutside = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                       QStringLiteral("tel")};
  const bool followed = type == NavigationTypeLinkClicked && kOutside.contains(url.scheme());
  platform::log_error_line("[Shell] the " + label_ + " window stays on its page: " +
                           (followed ? "opening outside: " : "refused navigation to ") +
                           platform::log_excerpt(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toStdString()));
  if (followed) {
    // Not from inside the engine's callback: the opener's checks may take the loop.
    QPointer<HostPage> self(this);
    QTimer::singleShot(0, this, [self, url] {
      if (self) self->backend_.open_outside(self->label_, url);
    });
  }
  return false;
}

void HostView::closeEvent(QCloseEvent* e) {
  // The close is decided by the handler; the widget only goes once its page has unloaded.
  e->ignore();
  if (closing) return;
  backend_.close_requested(this);
}

}  // namespace

namespace {
// A page's name for its document; one out of bounds names none.
std::string document_name(const QString& document) {
  return std::size_t(document.size()) <= MainFrame::kDocumentNameLimit ? document.toStdString() : std::string();
}
}  // namespace

void Bridge::invoke(const QString& document_text, int id, const QString& cmd, const QString& args_json) {
  InvokeRequest req;
  req.cmd = cmd.toStdString();
  auto args = call_args_from_text(req.cmd, args_json.toStdString());
  if (auto* value = std::get_if<Json>(&args)) req.args = std::move(*value);
  req.window_label = label_.toStdString();
  req.local = local_document();
  QPointer<Bridge> self(this);
  Backend* backend = &core_.backend();
  const std::string document = document_name(document_text);
  req.responder = Responder([self, backend, id, document](bool ok, const Json& value) {
    std::string text = dump(value);
    backend->post([self, id, ok, text, document] {
      if (self) self->deliver_answer(document, id, ok, QString::fromStdString(text));
    });
  });
  if (auto* refused = std::get_if<std::string>(&args)) {
    req.responder.reject(*refused);
    return;
  }
  core_.invoke(std::move(req));
}

void Bridge::hello(const QString& document) {
  // A document's script runs only after it committed, so the page's address is already its own.
  frame_.hello(document_name(document), local_document());
}

bool Bridge::local_document() const { return page_ && is_app_url(page_->url()); }

void Bridge::deliver_answer(const std::string& document, int id, bool ok, const QString& json) {
  // Dropped when the document that asked is gone (the page navigated or reloaded), or is not ours.
  QPointer<Bridge> self(this);
  frame_.send(document, [self, document, id, ok, json] {
    if (self && self->local_document()) Q_EMIT self->answered(QString::fromStdString(document), id, ok, json);
  });
}

void Bridge::deliver_event(const QString& name, const QString& json) {
  QPointer<Bridge> self(this);
  frame_.broadcast([self, name, json] {
    if (self && self->local_document()) Q_EMIT self->event(name, json);
  });
}

std::unique_ptr<Backend> make_backend(AppCore& core) { return std::make_unique<QtBackend>(core); }

}  // namespace qv::shell::qt
