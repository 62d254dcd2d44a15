#pragma once

#include <QObject>

#include <cstdint>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

#include "shell/app.h"
#include "shell/main_frame.h"

namespace qv::shell::qt {

// The one object a page sees on its web channel. The label is the host's, never the page's.
class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(AppCore& core, QString label, QWebEnginePage* page, MainFrame::Engine engine, std::string own_page,
         QObject* parent)
      : QObject(parent), core_(core), label_(std::move(label)), page_(page),
        frame_(label_.toStdString(), std::move(own_page), asking_hello(std::move(engine), this)) {}

  // Answers go to the document that made the call, by the name it gave; the frame knows when.
  MainFrame& frame() { return frame_; }
  // The page shows one of the application's own pages; no other page gets our messages.
  bool local_document() const;
  void deliver_answer(const std::string& document, int id, bool ok, const QString& json);
  void deliver_event(const QString& name, const QString& json);

 public Q_SLOTS:
  void hello(const QString& document);
  void invoke(const QString& document, int id, const QString& cmd, const QString& args_json);

 Q_SIGNALS:
  // Every document on the channel hears it; only the one named takes it.
  void answered(const QString& document, int id, bool ok, const QString& json);
  void event(const QString& name, const QString& payload_json);
  // The document on show is to say hello again.
  void helloAsked();

 private:
  static MainFrame::Engine asking_hello(MainFrame::Engine engine, Bridge* self) {
    engine.ask_hello = [self] {
      if (self->local_document()) Q_EMIT self->helloAsked();
    };
    return engine;
  }

  AppCore& core_;
  QString label_;
  QPointer<QWebEnginePage> page_;
  MainFrame frame_;  // loop thread only
};

}  // namespace qv::shell::qt
